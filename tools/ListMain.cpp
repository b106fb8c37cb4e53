// kelvaro-list: the recordings in a recorder's disk image, without a desktop.
// It opens the image read-only, never writes anything and never blocks.

#include "CatalogueScan.h"
#include "ImageReader.h"
#include "ListingWriter.h"
#include "OpenImageFlow.h"
#include "RowPresentation.h"
#include "ScanError.h"
#include "SizeLine.h"

#include <iostream>
#include <map>

#include <CLI/CLI.hpp>

namespace {

enum ExitStatus {
    Listed = 0,
    FileNotFound = 1,
    ImageTooSmall = 2,
    ScanStopped = 3,
    BadUsage = 64,
};

int List(const std::string& path, ListFormat format)
{
    const NumberSeparators separators = ReadLocaleSeparators();
    std::optional<ImageReader> reader;
    if (NamesExistingFile(path))
        reader = ImageReader::Open(path);
    if (!reader) {
        std::cerr << "File not found !\n";
        return FileNotFound;
    }

    const std::unique_ptr<ListingWriter> writer = MakeListingWriter(format, std::cout, separators);
    writer->Opened(path, reader->Size());
    if (reader->Size() < MinImageSize) {
        writer->TooSmall();
        std::cout.flush();
        std::cerr << "Image file too small !\n";
        return ImageTooSmall;
    }

    reader->MapImage();
    try {
        const std::int32_t count =
            ScanCatalogue(*reader, [&](std::int32_t number, const TRecordingDesc& descriptor, std::uint64_t offset) {
                writer->Recording(FormatRow(number, descriptor), descriptor, offset);
            });
        writer->Finished(count);
        std::cout.flush();
        return Listed;
    } catch (const ScanError& error) {
        writer->Stopped(error.what());
        std::cout.flush();
        std::cerr << error.what() << '\n';
        return ScanStopped;
    }
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("Lists the recordings in the catalogue of a video recorder's disk image.\n"
                 "The image is only read, never written.",
                 "kelvaro-list");
    app.set_version_flag("--version", "kelvaro-list " KELVARO_VERSION);

    std::string path;
    ListFormat format = ListFormat::Text;
    const std::map<std::string, ListFormat> formats = {
        {"text", ListFormat::Text}, {"tsv", ListFormat::Tsv}, {"csv", ListFormat::Csv}, {"json", ListFormat::Json}};
    app.add_option("--format", format, "How to write the listing: text, tsv, csv or json")
        ->transform(CLI::CheckedTransformer(formats, CLI::ignore_case))
        ->default_str("text");
    app.add_option("IMAGE", path, "The raw image of the recorder's disk")->required();

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error);
        return status == 0 ? Listed : BadUsage;
    }
    std::ios::sync_with_stdio(false);
    return List(path, format);
}
