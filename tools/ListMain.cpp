// kelvaro-list: the recordings in a recorder's disk image, without a desktop.
// It opens the image read-only, never writes anything and never blocks.

#include "CatalogueScan.h"
#include "ImageReader.h"
#include "ListingOutput.h"
#include "ListingWriter.h"
#include "OpenImageFlow.h"
#include "RowPresentation.h"
#include "ScanError.h"
#include "SizeLine.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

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

int List(const std::string& path, ListFormat format)
{
    // Only the text listing groups digits; the locale is not worth looking
    // up for the others.
    const NumberSeparators separators = format == ListFormat::Text ? ReadLocaleSeparators() : NumberSeparators {};
    std::optional<ImageReader> reader;
    // The system's reason is taken from errno as each step leaves it; a
    // folder is the one thing turned down without a failed call.
    errno = 0;
    if (!NamesExistingFile(path))
        errno = errno != 0 ? errno : EISDIR;
    else
        reader = ImageReader::Open(path);
    if (!reader) {
        const int reason = errno;
        Complain("File not found !");
        Complain("kelvaro-list: cannot open " + path + ": " + std::strerror(reason));
        return FileNotFound;
    }

    ListingOutput out(STDOUT_FILENO);
    const std::unique_ptr<ListingWriter> writer = MakeListingWriter(format, out, separators);
    writer->Opened(path, reader->Size());
    if (reader->Size() < MinImageSize) {
        writer->TooSmall();
        out.Flush();
        Complain("Image file too small !");
        return Finish(out, ImageTooSmall);
    }

    reader->MapImage();
    try {
        const std::int32_t count =
            ScanCatalogue(*reader, [&](std::int32_t number, const TRecordingDesc& descriptor, std::uint64_t offset) {
                writer->Recording(FormatRow(number, descriptor), descriptor, offset);
            });
        writer->Finished(count);
        return Finish(out, Listed);
    } catch (const ScanError& error) {
        writer->Stopped(error.what());
        out.Flush();
        Complain(error.what());
        return Finish(out, ScanStopped);
    }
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
        ->transform(CLI::Validator(
            [](std::string& value) -> std::string {
                std::transform(value.begin(), value.end(), value.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                for (const auto& [name, format] : FormatNames)
                    if (value == name)
                        return {};
                return "unknown format \"" + value + "\"; use text, tsv, csv or json";
            },
            "", "format"));
    app.add_option("IMAGE", path, "The raw image of the recorder's disk")->type_name("")->required();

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
    const auto format = std::find_if(FormatNames.begin(), FormatNames.end(),
                                     [&](const auto& entry) { return entry.first == formatName; });
    return List(path, format->second);
}
