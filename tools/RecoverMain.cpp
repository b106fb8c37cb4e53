// kelvaro-recover: finds every recording's video on a recorder's disk image
// and writes each to a file of its own. The image is only read; the output
// never goes to the disk being recovered unless the user insists.

#include "OptionChecks.h"
#include "ProgressFigures.h"
#include "CutDecoding.h"
#include "RecoveryFlow.h"
#include "RowPresentation.h"
#include "RecoveryReport.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

namespace {

// 64 is EX_USAGE of the sysexits convention; an interrupted run leaves with 128 plus the signal
// number instead.
enum ExitStatus {
    Recovered = 0,
    ImageUnreadable = 1,
    OutputProblem = 2,
    SomeBytesMissing = 3,
    BadUsage = 64,
};

enum class ReportFormat { Text, Json };

struct Options {
    std::string Image;
    std::string Folder;
    ReportFormat Format = ReportFormat::Text;
    bool SameDisk = false;
    std::uint64_t LargestFile = 0;
    FileNames Names = FileNames::Numbered;
};

// Set by SIGINT, SIGTERM or SIGHUP: the run stops reading and writing,
// keeps what it has and says what that is.
std::atomic<bool> Interrupted {false};
std::atomic<int> InterruptSignal {0};
// A signal handler may only touch lock-free atomics, so the build fails wherever these are not
// lock-free.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// C linkage matches the handler type sigaction expects; the handler does nothing but store two
// atomics.
extern "C" void OnInterrupt(int signal)
{
    InterruptSignal.store(signal);
    Interrupted.store(true);
}

void CatchInterrupts()
{
    struct sigaction action {};
    // sa_flags stays zero, so SA_RESTART is not set and a blocking call that the signal interrupts
    // returns with EINTR instead of resuming.
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

std::string Plural(std::size_t count, const char* one, const char* many)
{
    // Plural(1, "piece", "pieces") gives "1 piece"; zero takes the plural form.
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

// One line on standard error, rewritten a few times a second, only when a
// person is watching it.
class ProgressLine {
public:
    // Only a terminal on descriptor 2 gets the line, so redirected error output holds no carriage
    // returns.
    ProgressLine() : Shown_(::isatty(2) == 1) {}

    void Survey(const SurveyProgress& progress)
    {
        // The update at the end of the survey, when all bytes are done, is always shown, even
        // within 250 ms of the last one.
        if (!Due(progress.BytesDone >= progress.BytesTotal))
            return;
        Show(fmt::format("{:3}%  {} of {}  {}  {} of video found", Percent(progress.BytesDone, progress.BytesTotal),
                         ShortSize(progress.BytesDone), ShortSize(progress.BytesTotal),
                         Rate(progress.BytesDone, progress.BytesTotal),
                         Plural(progress.Chunks, "piece", "pieces")));
    }

    void Writing(const RecoveryFlow::WriteProgress& progress)
    {
        // A new recording forces an update so its number shows at once; Recording_ starts at the
        // largest size_t, so the first call always counts as new.
        const bool next = Recording_ != progress.Recording;
        Recording_ = progress.Recording;
        if (!Due(next))
            return;
        Show(fmt::format("Writing recording {} of {}  {} of {}  {}", progress.Recording + 1, progress.Recordings,
                         ShortSize(progress.BytesDone), ShortSize(progress.BytesTotal),
                         Rate(progress.BytesDone, progress.BytesTotal)));
    }

    // Speed and time left are measured from the start of each phase.
    void Restart()
    {
        Start_ = Clock::now();
        // An empty Last_ makes the next update due at once.
        Last_ = {};
    }

    void Clear()
    {
        if (Shown_)
            std::cerr << "\r\033[K" << std::flush;
    }

private:
    using Clock = std::chrono::steady_clock;

    bool Due(bool last)
    {
        if (!Shown_)
            return false;
        const Clock::time_point now = Clock::now();
        // At most one update per 250 ms, except the one marked last.
        if (now - Last_ < std::chrono::milliseconds(250) && !last)
            return false;
        Last_ = now;
        return true;
    }

    std::string Rate(std::uint64_t done, std::uint64_t total) const
    {
        const Pace pace = PaceOf(done, total, std::chrono::duration<double>(Clock::now() - Start_).count());
        // Before any bytes are done, speed and time left are simply left off the line.
        if (!pace.Known)
            return "";
        return fmt::format("{}/s  {} left", ShortSize(static_cast<std::uint64_t>(pace.BytesPerSecond)),
                           MinutesSeconds(pace.SecondsLeft));
    }

    // A shorter line must not leave the end of a longer one behind.
    void Show(const std::string& line) { std::cerr << "\r\033[K" << line << std::flush; }

    bool Shown_;
    Clock::time_point Start_ = Clock::now();
    Clock::time_point Last_ {};
    std::size_t Recording_ = ~std::size_t {0};
};

void Print(const RecoveryReport& report, ReportFormat format)
{
    if (format == ReportFormat::Json)
        std::cout << ReportJson(report).dump(2) << '\n';
    else
        WriteReportText(std::cout, report);
    // Streams are unsynced from stdio in main, so the report is flushed before the summary on
    // standard error is written.
    std::cout.flush();
}

struct Tally {
    std::size_t Written = 0, Gaps = 0, Partial = 0, NotWritten = 0, Kept = 0, Split = 0;
    std::uint64_t Bytes = 0, Missing = 0;
};

Tally Count(const RecoveryReport& report)
{
    Tally tally;
    for (const RecoveredRecording& recording : report.Recordings) {
        switch (recording.State) {
        case RecordingState::Written: ++tally.Written; break;
        case RecordingState::Gaps: ++tally.Gaps; break;
        case RecordingState::Partial: ++tally.Partial; break;
        case RecordingState::NotWritten: ++tally.NotWritten; break;
        case RecordingState::Kept: ++tally.Kept; break;
        }
        // Kept recordings were written by an earlier run, so their bytes and missing bytes stay
        // out of this run's totals.
        if (recording.State != RecordingState::Kept) {
            tally.Bytes += recording.Bytes;
            tally.Missing += recording.Missing();
        }
        // Split counts recordings with more than one part, whatever their state.
        tally.Split += recording.Parts.size() > 1 ? 1 : 0;
    }
    return tally;
}

// The closing words on standard error: what was written, and everything
// that is not as it should be.
void Summarise(const RecoveryReport& report, const Options& options)
{
    const Tally tally = Count(report);
    const std::uint64_t lost = UnreadableBytes(report.Unreadable);
    // A read that was not interrupted yet found no packs means the image holds no video this
    // program knows; otherwise a nonzero alignment is worth telling.
    if (report.PacksFound == 0 && report.SectorsRead != 0 && !report.Interrupted)
        std::cerr << "No video was found in " << options.Image
                  << ": none of its sectors is a pack of a DVD-style program stream.\n";
    else if (report.Alignment != 0)
        std::cerr << fmt::format("The video's packs start {} bytes into the image's 2048-byte sectors.\n",
                                 report.Alignment);
    // Recordings with gaps were still written, so they count among the written ones.
    std::cerr << fmt::format("Wrote {} ({} bytes) into {}", Plural(tally.Written + tally.Gaps, "recording", "recordings"),
                             tally.Bytes, options.Folder);
    if (tally.Kept != 0)
        std::cerr << fmt::format("; kept {} written whole by an earlier run", Plural(tally.Kept, "recording", "recordings"));
    std::cerr << fmt::format("; {} bytes of the image could not be read.\n", lost);
    std::vector<std::string> fragments;
    // Only fragments that got a file are named.
    for (const RecoveredRecording& recording : report.Recordings)
        if (recording.Fragment && !recording.File.empty())
            fragments.push_back(recording.File);
    if (!fragments.empty())
        std::cerr << fmt::format("{} of less than a second that {} nothing, likely left-overs of deleted "
                                 "recordings: {}.\n",
                                 Plural(fragments.size(), "fragment", "fragments"),
                                 fragments.size() == 1 ? "joins" : "join", fmt::join(fragments, ", "));
    if (tally.Gaps != 0)
        std::cerr << fmt::format("{} lack packs that could not be read when written: {} bytes missing.\n",
                                 Plural(tally.Gaps, "recording", "recordings"), tally.Missing);
    if (tally.Split != 0)
        std::cerr << fmt::format("{} written in parts: the folder's file system holds no file of more than {} bytes.\n",
                                 Plural(tally.Split, "recording was", "recordings were"), report.LargestFile);
    if (tally.Partial != 0)
        std::cerr << fmt::format("{} not written to the end: kept as ….part.\n",
                                 Plural(tally.Partial, "recording was", "recordings were"));
    if (tally.NotWritten != 0)
        std::cerr << fmt::format("{} not written.\n", Plural(tally.NotWritten, "recording was", "recordings were"));
    if (report.CatalogueError)
        std::cerr << "The catalogue could not be read to its end: " << *report.CatalogueError << '\n';
}

int Recover(const Options& options)
{
    DecodingCutJudge judge;
    RecoveryFlow flow({.Image = options.Image,
                       .Folder = options.Folder,
                       .SameDisk = options.SameDisk,
                       .LargestFile = options.LargestFile,
                       .Names = options.Names,
                       .Cancel = &Interrupted,
                       .Judge = &judge});
    const RecoveryFlow::OpenResult opened = flow.Open();
    if (opened.Problem != RecoveryFlow::OpenProblem::None) {
        std::cerr << opened.Message << '\n';
        // An unreadable image exits 1; any other problem with opening is put down to the output.
        return opened.Problem == RecoveryFlow::OpenProblem::Image ? ImageUnreadable : OutputProblem;
    }
    RecoveryReport& report = flow.Report();

    ProgressLine progress;
    const SurveyResult& survey = flow.Survey([&](const SurveyProgress& step) { progress.Survey(step); });
    progress.Clear();
    // An earlier report in the folder, matched by the image's path and size, is passed to the flow
    // before anything is written.
    const std::optional<RecoveryReport> earlier = EarlierReport(options.Folder, options.Image, report.Bytes);
    if (earlier)
        flow.KeepFrom(*earlier);

    // The survey's interruption is captured here, before the writing phase can change the report.
    const bool surveyInterrupted = report.Interrupted;
    if (!surveyInterrupted) {
        // Speed and time left then measure the writing phase alone.
        progress.Restart();
        flow.Write([&](const RecoveryFlow::WriteProgress& step) { progress.Writing(step); });
        progress.Clear();
        if (report.FreeBytes < report.NeededBytes)
            std::cerr << fmt::format("The recordings needed {} bytes; {} had {} bytes free.\n", report.NeededBytes,
                                     options.Folder, report.FreeBytes);
    } else {
        // Nothing is written after an interrupted survey, so every recording that was not kept
        // gets this reason.
        for (RecoveredRecording& recording : report.Recordings)
            if (recording.State != RecordingState::Kept)
                recording.Error = "Not written: the run was interrupted while the image was read.";
    }

    // A survey cut short has not seen every recording: the earlier report
    // stays as it is, for the next run to go on from, and this one goes
    // beside it.
    const SavedReport saved = SaveReport(options.Folder, report, earlier.has_value() && !surveyInterrupted);
    Print(report, options.Format);

    for (const RecoveredRecording& recording : report.Recordings)
        if (recording.State == RecordingState::Partial || (recording.State == RecordingState::NotWritten &&
                                                           !recording.Error.empty() && !report.Interrupted))
            std::cerr << recording.Error << '\n';
    if (!saved.Error.empty())
        std::cerr << "Cannot write the report " << options.Folder << "/" << saved.Name << ": " << saved.Error
                  << ". It is printed above in full.\n";
    if (report.Error)
        std::cerr << *report.Error << '\n';
    Summarise(report, options);

    const Tally tally = Count(report);
    if (report.Interrupted) {
        std::cerr << "Interrupted: what was written is kept, and the report says how far each recording got. "
                     "Run the same command again to go on.\n";
        // A shell gives this status to a process killed by the signal: SIGINT, 2, gives 130.
        return 128 + InterruptSignal.load();
    }
    // The checks run from worst to mildest: interruption, then an unreadable image, then trouble
    // with the output, then missing bytes.
    if (survey.End == SurveyEnd::Failed)
        return ImageUnreadable;
    if (tally.Partial != 0 || tally.NotWritten != 0 || !saved.Error.empty())
        return OutputProblem;
    if (!report.Unreadable.empty() || tally.Gaps != 0 || survey.End == SurveyEnd::Shrank)
        return SomeBytesMissing;
    return Recovered;
}

// A part smaller than this would be a nuisance, not a help.
constexpr std::uint64_t MinimumPart = 64 << 10;

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("Finds the recordings on a video recorder's disk image and writes each to a file of its own.\n"
                 "The image is only read, never written.",
                 "kelvaro-recover");
    app.set_version_flag("--version", "kelvaro-recover " KELVARO_VERSION);

    Options options;
    std::string formatName = "text";
    app.add_option("--format", formatName, "How to print the report: text (the default) or json")
        ->type_name("FORMAT")
        ->transform(OneOf("format", {"text", "json"}));
    app.add_flag("--same-disk", options.SameDisk,
                 "Allow OUTDIR on the disk that holds the image (this can destroy what is still to be found)");
    app.add_option("--max-file-size", options.LargestFile,
                   "Write recordings larger than this many bytes in parts (default: as large as the folder's file "
                   "system allows; 4 GiB less one byte on FAT)")
        ->type_name("BYTES")
        ->check(CLI::Validator(
            [](std::string& value) -> std::string {
                std::uint64_t bytes = 0;
                const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), bytes);
                // The whole string must parse as an unsigned number of at least 65536, so "64k"
                // and "-1" are both refused.
                if (error == std::errc() && end == value.data() + value.size() && bytes >= MinimumPart)
                    return {};
                return "\"" + value + "\" is not a size in bytes of at least " + std::to_string(MinimumPart);
            },
            "", "size"));
    std::string namesName = "numbers";
    app.add_option("--names", namesName,
                   "How to name the files: numbers (the default, recording-001.mpg, ...) or catalogue (number, date, "
                   "time and title of the catalogue entry that points at the recording, where one does)")
        ->type_name("NAMES")
        ->transform(OneOf("naming", {"numbers", "catalogue"}));
    // Stays empty unless the option is given, and SetTitleCodePage is called only when it is.
    std::optional<int> codePage;
    app.add_option("--codepage", codePage,
                   "The code page the catalogue's titles are in, instead of the one of your locale: 874, 932, 936, "
                   "949, 950 or 1250 to 1258")
        ->type_name("N")
        ->check(CodePageNumber());
    app.add_option("IMAGE", options.Image, "The raw image of the recorder's disk, or the disk itself")
        ->type_name("")
        ->required();
    app.add_option("OUTDIR", options.Folder, "The folder for the recordings and the report")->type_name("")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        // app.exit prints the help, the version or the error, and returns 0 only for help or
        // version, which ends the run as a success.
        return status == 0 ? Recovered : BadUsage;
    }
    options.Format = formatName == "json" ? ReportFormat::Json : ReportFormat::Text;
    options.Names = namesName == "catalogue" ? FileNames::Catalogue : FileNames::Numbered;
    if (codePage)
        SetTitleCodePage(*codePage);
    // iostreams stop sharing stdio's buffers, which is why output that must be seen at once is
    // flushed explicitly.
    std::ios::sync_with_stdio(false);
    // Installed only after parsing, so from here on a signal stops the work and the run reports
    // instead of the process simply dying.
    CatchInterrupts();
    return Recover(options);
}
