// Writes the fuzzers' seed inputs: the demo catalogue and the catalogue
// shapes the tests care about, each cut to the bytes that matter.

#include "ImageBuilder.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Everything a seed holds lies in the first 32 sectors, so inputs stay small.
constexpr std::uint64_t SeedBytes = 32 * SectorSize;
constexpr std::uint16_t TableSector = 2;

void Write(const fs::path& path, std::vector<std::byte> bytes)
{
    while (!bytes.empty() && bytes.back() == std::byte {0})
        bytes.pop_back();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

void PutFull(ImageBuilder& image, std::uint32_t sector, int used)
{
    for (int slot = 0; slot < used; ++slot)
        image.PutDescriptor(sector, slot, MakeDescriptor({.Day = static_cast<std::uint8_t>(slot + 1), .Title = "Seed"}));
}

std::vector<std::uint32_t> Table(std::initializer_list<std::uint32_t> blocks) { return blocks; }

void WriteImageSeeds(const fs::path& folder)
{
    const std::vector<std::pair<const char*, std::function<void(ImageBuilder&)>>> seeds = {
        {"demo", [](ImageBuilder& image) { PutCatalogue(image, DemoRecordings(24), TableSector, 4, 2, 9); }},
        {"empty-table", [](ImageBuilder& image) { image.SetAnchor(TableSector); }},
        {"anchor-zero",
         [](ImageBuilder& image) {
             image.PutBlockTable(0, Table({5, 6}));
             PutFull(image, 5, 16);
             PutFull(image, 6, 3);
         }},
        {"range-error",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             image.PutBlockTable(TableSector, Table({5, 65536}));
             PutFull(image, 5, 2);
         }},
        {"empty-slot-in-the-middle",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             image.PutBlockTable(TableSector, Table({5}));
             PutFull(image, 5, 16);
             image.Put(5 * SectorSize + 2 * DescriptorSize, std::vector<std::byte>(4));
         }},
        {"block-listed-twice",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             image.PutBlockTable(TableSector, Table({7, 7, 8}));
             PutFull(image, 7, 16);
             PutFull(image, 8, 1);
         }},
        {"block-past-the-end",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             image.PutBlockTable(TableSector, Table({5, 17089, 60000}));
             PutFull(image, 5, 1);
         }},
        {"odd-fields",
         [](ImageBuilder& image) {
             image.SetAnchor(TableSector);
             image.PutBlockTable(TableSector, Table({5}));
             image.PutDescriptor(5, 0, MakeDescriptor({.Year = 65535, .Month = 255, .Day = 255, .SourceCode = 131,
                                                       .Title = std::string(64, '\x81'), .LockFlag = 2,
                                                       .GenreCode = 255}));
         }},
    };
    for (const auto& [name, build] : seeds) {
        ImageBuilder image(SeedBytes);
        build(image);
        Write(folder / name, image.Bytes(SeedBytes));
    }
}

void WriteRowSeeds(const fs::path& folder)
{
    std::vector<RecordingFields> recordings = DemoRecordings(16);
    recordings.push_back({.Year = 0, .Month = 0, .Day = 0, .SourceCode = 0, .Title = "", .LockFlag = 2});
    recordings.push_back({.Year = 65535, .Month = 99, .Day = 99, .Hour = 255, .SourceCode = 255,
                     .Title = "  \t Spaced out \x1F ", .LockFlag = 255, .GenreCode = 255});
    recordings.push_back({.Title = std::string(64, 'W')});
    recordings.push_back({.Title = "\x81\x8D\x8F\x90\x9D\x80\xFF"});
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const TRecordingDesc descriptor = MakeDescriptor(recordings[i]);
        Write(folder / ("row-" + std::to_string(i)),
              std::vector<std::byte>(descriptor.Bytes().begin(), descriptor.Bytes().end()));
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelvaro-fuzz-seeds FOLDER\n");
        return 64;
    }
    const fs::path root = argv[1];
    fs::create_directories(root / "image_scan");
    fs::create_directories(root / "format_row");
    WriteImageSeeds(root / "image_scan");
    WriteRowSeeds(root / "format_row");
    return 0;
}
