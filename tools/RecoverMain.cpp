// kelvaro-recover: finds every recording's video on a recorder's disk image
// and writes each to a file of its own. The image is only read; the output
// never goes to the disk being recovered unless the user insists.

#include "CatalogueLink.h"
#include "ChunkJoiner.h"
#include "ImageSource.h"
#include "MpegClock.h"
#include "OutputFolder.h"
#include "RecordingWriter.h"
#include "RecoveryReport.h"
#include "SectorSurvey.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace {

enum ExitStatus {
    Recovered = 0,
    ImageUnreadable = 1,
    OutputProblem = 2,
    SomeSectorsUnreadable = 3,
    BadUsage = 64,
};

enum class ReportFormat { Text, Json };

struct Options {
    std::string Image;
    std::string Folder;
    ReportFormat Format = ReportFormat::Text;
    bool SameDisk = false;
};

std::string Size(std::uint64_t bytes)
{
    if (bytes >= 1000000000)
        return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1e9);
    return fmt::format("{:.1f} MB", static_cast<double>(bytes) / 1e6);
}

// One line on standard error, rewritten a few times a second, only when a
// person is watching it.
class ProgressLine {
public:
    ProgressLine() : Shown_(::isatty(2) == 1), Start_(Clock::now()), Last_(Start_) {}

    void Survey(const SurveyProgress& progress)
    {
        if (!Shown_)
            return;
        const Clock::time_point now = Clock::now();
        if (now - Last_ < std::chrono::milliseconds(250) && progress.BytesDone < progress.BytesTotal)
            return;
        Last_ = now;
        const double seconds = std::chrono::duration<double>(now - Start_).count();
        const double speed = seconds > 0 ? static_cast<double>(progress.BytesDone) / seconds : 0;
        const double left =
            speed > 0 ? static_cast<double>(progress.BytesTotal - progress.BytesDone) / speed : 0;
        const int percent = progress.BytesTotal == 0 ? 100 : static_cast<int>(progress.BytesDone * 100 / progress.BytesTotal);
        std::cerr << fmt::format("\r{:3}%  {} of {}  {}/s  {}:{:02} left  {} pieces of video found ", percent,
                                 Size(progress.BytesDone), Size(progress.BytesTotal),
                                 Size(static_cast<std::uint64_t>(speed)), static_cast<int>(left) / 60,
                                 static_cast<int>(left) % 60, progress.Chunks)
                  << std::flush;
    }

    void Writing(std::size_t done, std::size_t total)
    {
        if (!Shown_)
            return;
        const Clock::time_point now = Clock::now();
        if (done != 0 && now - Last_ < std::chrono::milliseconds(250))
            return;
        Last_ = now;
        std::cerr << fmt::format("\r\033[KWriting recording {} of {}", done + 1, total) << std::flush;
    }

    void Clear()
    {
        if (Shown_)
            std::cerr << "\r\033[K" << std::flush;
    }

private:
    using Clock = std::chrono::steady_clock;
    bool Shown_;
    Clock::time_point Start_;
    Clock::time_point Last_;
};

// Where the report goes beside the recordings: recordings.json, or the
// first free recordings-N.json when an earlier report is there.
bool SaveReport(const std::string& folder, const RecoveryReport& report, std::string& name, std::string& error)
{
    int number = 1;
    int fd = CreateNumberedFile(folder, "recordings.json", number, name, error);
    if (fd < 0 && error.empty()) {
        number = 2;
        fd = CreateNumberedFile(folder, "recordings-%d.json", number, name, error);
    }
    if (fd < 0)
        return false;
    const std::string text = ReportJson(report).dump(2) + "\n";
    std::size_t written = 0;
    error = WriteAll(fd, std::as_bytes(std::span(text)), written);
    if (!error.empty()) {
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

double Duration(std::span<const ChunkRecord> chunks, const std::vector<std::size_t>& order)
{
    const ChunkRecord& first = chunks[order.front()];
    const ChunkRecord& last = chunks[order.back()];
    const std::uint64_t ticks = ScrAdvance(first.FirstScr, last.LastScr) + PackTime(last.MuxRate);
    return static_cast<double>(ticks) / static_cast<double>(ScrPerSecond);
}

void Print(const RecoveryReport& report, ReportFormat format)
{
    if (format == ReportFormat::Json)
        std::cout << ReportJson(report).dump(2) << '\n';
    else
        WriteReportText(std::cout, report);
    std::cout.flush();
}

int Recover(const Options& options)
{
    struct stat status {};
    if (::stat(options.Image.c_str(), &status) != 0) {
        std::cerr << "Cannot open the image " << options.Image << ": " << std::strerror(errno) << '\n';
        return ImageUnreadable;
    }
    if (S_ISDIR(status.st_mode)) {
        std::cerr << "Cannot open the image " << options.Image << ": it is a folder\n";
        return ImageUnreadable;
    }
    std::string whyNot;
    // Every kind of image the catalogue reader opens: raw files, disks,
    // split and EWF images.
    const std::unique_ptr<ImageSource> source = OpenImageSource(options.Image, &whyNot);
    if (!source) {
        std::cerr << "Cannot open the image " << options.Image << ": " << whyNot << '\n';
        return ImageUnreadable;
    }
    if (source->Size() == 0) {
        std::cerr << "The image " << options.Image << " is empty or not a file or disk.\n";
        return ImageUnreadable;
    }

    if (!options.SameDisk) {
        const std::string reason = SameDiskReason(options.Image, options.Folder);
        if (!reason.empty()) {
            std::cerr << "Refusing to write into " << options.Folder << ": " << reason
                      << ". Writing there can overwrite recordings that are still to be found. "
                         "Choose a folder on another disk, or give --same-disk if you are sure.\n";
            return OutputProblem;
        }
    }
    if (const std::string error = MakeFolder(options.Folder); !error.empty()) {
        std::cerr << "Cannot create the folder " << options.Folder << ": " << error << '\n';
        return OutputProblem;
    }

    ProgressLine progress;
    SurveyResult survey = SectorSurvey(*source).Run([&](const SurveyProgress& step) { progress.Survey(step); });
    const std::vector<std::vector<std::size_t>> recordings = JoinChunks(survey.Chunks);
    const std::vector<CatalogueEntry> catalogue = ReadCatalogueEntries(*source).Entries;

    RecoveryReport report;
    report.Image = options.Image;
    report.Bytes = source->Size();
    report.SectorsRead = survey.SectorsRead;
    report.Unreadable = survey.Unreadable;
    if (!survey.Error.empty())
        report.Error = survey.Error;

    std::string writeError;
    int number = 1;
    for (std::size_t index = 0; index < recordings.size() && writeError.empty(); ++index, ++number) {
        progress.Writing(index, recordings.size());
        const std::vector<std::size_t>& order = recordings[index];
        RecoveredRecording recording;
        for (const std::size_t chunk : order)
            recording.Chunks.push_back({survey.Chunks[chunk].Offset, survey.Chunks[chunk].Sectors});
        recording.Duration = Duration(survey.Chunks, order);
        recording.Catalogue = MatchCatalogue(catalogue, survey.Chunks[order.front()].Offset);

        std::string error;
        const int fd = CreateNumberedFile(options.Folder, "recording-%03d.mpg", number, recording.File, error);
        if (fd < 0) {
            writeError = "Cannot create " + options.Folder + "/" + recording.File + ": " + error;
            break;
        }
        const CopyResult copy = CopyPacks(*source, survey.Chunks, order, fd);
        recording.Bytes = copy.Bytes;
        std::string failure = copy.Error;
        if (::close(fd) != 0 && failure.empty())
            failure = std::strerror(errno);
        if (!failure.empty()) {
            writeError = "Cannot write " + options.Folder + "/" + recording.File + ": " + failure;
            // The partial file stays, marked as such, unless even that fails.
            const std::string path = options.Folder + "/" + recording.File;
            if (::link(path.c_str(), (path + ".part").c_str()) == 0)
                recording.File += ".part";
            ::unlink(path.c_str());
        }
        report.Recordings.push_back(std::move(recording));
    }
    progress.Clear();
    if (!writeError.empty())
        report.Error = writeError;

    std::string reportName;
    std::string reportError;
    const bool reportSaved = SaveReport(options.Folder, report, reportName, reportError);
    Print(report, options.Format);

    std::uint64_t written = 0;
    for (const RecoveredRecording& recording : report.Recordings)
        written += recording.Bytes;
    std::uint64_t lost = 0;
    for (const UnreadableRange& range : report.Unreadable)
        lost += range.Bytes;

    if (!writeError.empty())
        std::cerr << writeError << '\n';
    if (!reportSaved)
        std::cerr << "Cannot write the report " << options.Folder << "/" << reportName << ": " << reportError << '\n';
    if (!survey.Error.empty())
        std::cerr << survey.Error << '\n';
    std::cerr << fmt::format("{} {} recordings ({} bytes) into {}; {} bytes could not be read.\n",
                             writeError.empty() ? "Recovered" : "Stopped after", report.Recordings.size(), written,
                             options.Folder, lost);
    if (!writeError.empty() || !reportSaved)
        return OutputProblem;
    if (lost != 0 || !survey.Error.empty())
        return SomeSectorsUnreadable;
    return Recovered;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("Finds the recordings on a video recorder's disk image and writes each to a file of its own.\n"
                 "The image is only read, never written.",
                 "kelvaro-recover");
    app.set_version_flag("--version", "kelvaro-recover " KELVARO_VERSION);

    Options options;
    const std::map<std::string, ReportFormat> formats = {{"text", ReportFormat::Text}, {"json", ReportFormat::Json}};
    app.add_option("--format", options.Format, "How to print the report: text or json")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
        ->default_str("text");
    app.add_flag("--same-disk", options.SameDisk,
                 "Allow OUTDIR on the disk that holds the image (this can destroy what is still to be found)");
    app.add_option("IMAGE", options.Image, "The raw image of the recorder's disk, or the disk itself")->required();
    app.add_option("OUTDIR", options.Folder, "The folder for the recordings and the report")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? Recovered : BadUsage;
    }
    std::ios::sync_with_stdio(false);
    return Recover(options);
}
