// kelvaro-list: the recordings in a recorder's disk image, without a desktop.
// It opens the image read-only, never writes anything and never blocks.

#include "AnsiCodePage.h"
#include "OptionChecks.h"
#include "ListingOutput.h"
#include "ListingWriter.h"
#include "OpenImageFlow.h"
#include "RowPresentation.h"
#include "ScanError.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

namespace {

enum ExitStatus {
    Listed = 0,
    FileNotFound = 1,
    ImageTooSmall = 2,
    ScanStopped = 3,
    BadUsage = 64,
    WriteFailed = 74,
};

constexpr std::array<std::pair<std::string_view, ListFormat>, 4> FormatNames = {{
    {"text", ListFormat::Text},
    {"tsv", ListFormat::Tsv},
    {"csv", ListFormat::Csv},
    {"json", ListFormat::Json},
}};

void Complain(const std::string& message) { std::fputs((message + '\n').c_str(), stderr); }

// A listing that did not reach its reader is a failure, whatever else
// happened.
int Finish(ListingOutput& out, int status)
{
    if (out.Flush())
        return status;
    Complain(std::string("kelvaro-list: cannot write the listing: ") + std::strerror(out.Error()));
    return WriteFailed;
}

// The listing as the open-image command goes: rows to standard output in
// the chosen format, what the desktop would show in a message box, and the
// reasons behind failures, to standard error.
class ListingSink : public OpenImageSink {
public:
    explicit ListingSink(ListingWriter& writer) : Writer_(writer) {}

    // The log's lines are the desktop's; the writer makes the lister's own.
    void LogLine(const std::string&) override {}
    void MessageBox(const std::string& text, const std::string&, Icon) override { Messages_.push_back(text); }
    void OpenRefused(const std::string& reason) override { Reason_ = reason; }
    void Opened(const std::string& path, std::uint64_t size) override { Writer_.Opened(path, size); }
    void Row(std::int32_t, const RowTexts& row, const TRecordingDesc& descriptor, std::uint64_t offset) override
    {
        Writer_.Recording(row, descriptor, offset);
    }
    void ScanStopped(const ScanError& error) override
    {
        Writer_.Stopped(error.what(), error.Offset());
        Messages_.push_back(ScanStoppedLine(error));
        if (!error.Detail().empty())
            Messages_.push_back("kelvaro-list: " + error.Detail());
    }
    void Listed(std::int32_t recordingCount) override { Writer_.Finished(recordingCount); }

    // What goes to standard error, after the listing has gone out.
    void Complain(const std::string& path) const
    {
        for (const std::string& message : Messages_)
            ::Complain(message);
        if (Reason_)
            ::Complain("kelvaro-list: cannot open " + path + ": " + *Reason_);
    }

private:
    ListingWriter& Writer_;
    std::vector<std::string> Messages_;
    std::optional<std::string> Reason_;
};

int List(const std::string& path, ListFormat format)
{
    // Only the text listing groups digits; the locale is not worth looking
    // up for the others.
    const NumberSeparators separators = format == ListFormat::Text ? ReadLocaleSeparators() : NumberSeparators {};
    ListingOutput out(STDOUT_FILENO);
    const std::unique_ptr<ListingWriter> writer = MakeListingWriter(format, out, separators, TitleCodePage());
    ListingSink sink(*writer);
    // The reader is left to the end of the process: an EWF image's reader
    // takes longer to tear down its tables than a whole listing of a raw
    // image takes.
    static OpenImageState& state = *new OpenImageState;
    const OpenResult result = RunOpenImage(path, state, {separators, {}}, sink);
    if (result.Outcome == OpenOutcome::TooSmall)
        writer->TooSmall();
    out.Flush();
    sink.Complain(path);
    switch (result.Outcome) {
    case OpenOutcome::NoImage:
    case OpenOutcome::NotFound:
    case OpenOutcome::CannotOpen:
        return FileNotFound;
    case OpenOutcome::TooSmall:
        return Finish(out, ImageTooSmall);
    case OpenOutcome::ScanStopped:
        return Finish(out, ScanStopped);
    case OpenOutcome::Listed:
        break;
    }
    return Finish(out, Listed);
}

// A descriptor among 0, 1 and 2 that the caller left closed is held on
// /dev/null, so the image never takes its number. Standard output is held
// read-only: writing the listing then fails and says so.
void HoldStandardDescriptors()
{
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int held = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (held >= 0 && held != fd) {
            ::dup2(held, fd);
            ::close(held);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    HoldStandardDescriptors();

    CLI::App app("Lists the recordings in the catalogue of a video recorder's disk image.\n"
                 "The image is only read, never written.",
                 "kelvaro-list");
    app.set_version_flag("--version", "kelvaro-list " KELVARO_VERSION);

    std::string path;
    std::string formatName = "text";
    app.add_option("--format", formatName, "How to write the listing: text (the default), tsv, csv or json")
        ->type_name("FORMAT")
        ->transform(OneOf("format", {"text", "tsv", "csv", "json"}));
    std::optional<int> codePage;
    app.add_option("--codepage", codePage,
                   "The code page the titles are in, instead of the one of your locale: 874, 932, 936, 949, 950 "
                   "or 1250 to 1258")
        ->type_name("N")
        ->check(CodePageNumber());
    app.add_option("IMAGE", path, "The image of the recorder's disk: a raw image, a disk device, the first piece "
                                  "of a split image (NAME.001) or an EWF image (.E01)")
        ->type_name("")
        ->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        if (status != 0)
            return BadUsage;
        std::cout.flush();
        if (!std::cout) {
            Complain(std::string("kelvaro-list: cannot write to standard output: ") + std::strerror(errno));
            return WriteFailed;
        }
        return Listed;
    }
    if (codePage)
        SetTitleCodePage(*codePage);
    const auto format = std::find_if(FormatNames.begin(), FormatNames.end(),
                                     [&](const auto& entry) { return entry.first == formatName; });
    return List(path, format->second);
}
