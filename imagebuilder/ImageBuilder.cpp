/*
 * Builds synthetic recorder disk images for tests and fuzz seeds. ImageBuilder only records
 * patches, each an offset with its bytes, in call order. Save lays them into a file sized by
 * ftruncate, or Bytes lays them into a zeroed vector; either way later patches overwrite earlier
 * ones where they overlap, and anything past the size is cut. Free helpers turn recording fields
 * into descriptors and lay out a catalogue as an anchor, a block table and blocks of descriptors.
 * They also make demo recordings and a demo image whose blocks stay within the sectors the table
 * can name.
 */
#include "ImageBuilder.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

// The year is stored big-endian in two bytes, so 2009 becomes 0x07 0xD9. A title longer than the
// field is cut, and a shorter one leaves the rest of the field zero.
TRecordingDesc MakeDescriptor(const RecordingFields& fields)
{
    TRecordingDesc descriptor {};
    descriptor.Year.Bytes = {std::byte(fields.Year >> 8), std::byte(fields.Year & 0xFF)};
    descriptor.Month = fields.Month;
    descriptor.Day = fields.Day;
    descriptor.Hour = fields.Hour;
    descriptor.Minute = fields.Minute;
    descriptor.Second = fields.Second;
    descriptor.SourceCode = fields.SourceCode;
    std::copy_n(fields.Title.begin(), std::min(fields.Title.size(), descriptor.Title.size()), descriptor.Title.begin());
    descriptor.LockFlag = fields.LockFlag;
    descriptor.GenreCode = fields.GenreCode;
    return descriptor;
}

ImageBuilder::ImageBuilder(std::uint64_t size) : Size_(size) {}

ImageBuilder& ImageBuilder::Resize(std::uint64_t size)
{
    Size_ = size;
    return *this;
}

ImageBuilder& ImageBuilder::Put(std::uint64_t offset, std::span<const std::byte> bytes)
{
    // The bytes are copied here, so the caller's span may end after the call. Nothing is applied
    // until Save or Bytes.
    Patches_.push_back({offset, std::vector<std::byte>(bytes.begin(), bytes.end())});
    return *this;
}

ImageBuilder& ImageBuilder::PutBigEndian16(std::uint64_t offset, std::uint16_t value)
{
    const std::array<std::byte, 2> bytes = {std::byte(value >> 8), std::byte(value & 0xFF)};
    return Put(offset, bytes);
}

ImageBuilder& ImageBuilder::PutBigEndian32(std::uint64_t offset, std::uint32_t value)
{
    const std::array<std::byte, 4> bytes = {std::byte(value >> 24), std::byte((value >> 16) & 0xFF),
                                            std::byte((value >> 8) & 0xFF), std::byte(value & 0xFF)};
    return Put(offset, bytes);
}

// The anchor is a big-endian 16-bit sector number, so the table must sit at sector 65535 or below.
ImageBuilder& ImageBuilder::SetAnchor(std::uint16_t tableSector) { return PutBigEndian16(AnchorOffset, tableSector); }

ImageBuilder& ImageBuilder::PutBlockTable(std::uint64_t tableSector, std::span<const std::uint32_t> entries,
                                          bool terminated)
{
    // When terminated is set, one extra entry is left zero after the listed ones.
    std::vector<std::byte> table((entries.size() + (terminated ? 1 : 0)) * BlockTableEntrySize);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint32_t value = entries[i];
        std::byte* entry = table.data() + i * BlockTableEntrySize;
        // The first four bytes of each entry hold the block's sector, big-endian.
        entry[0] = std::byte(value >> 24);
        entry[1] = std::byte((value >> 16) & 0xFF);
        entry[2] = std::byte((value >> 8) & 0xFF);
        entry[3] = std::byte(value & 0xFF);
    }
    return Put(tableSector * SectorSize, table);
}

ImageBuilder& ImageBuilder::PutDescriptor(std::uint64_t blockSector, int slot, const TRecordingDesc& descriptor)
{
    // Slot k starts k descriptors past the first byte of the block's sector.
    return Put(blockSector * SectorSize + static_cast<std::uint64_t>(slot) * DescriptorSize, descriptor.Bytes());
}

void ImageBuilder::Save(const std::string& path) const
{
    // O_TRUNC followed by ftruncate to Size_ gives a file of exactly that size, zero wherever no
    // patch lands.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "cannot create " + path);
    // fail saves errno before close can change it, then closes the file and throws.
    const auto fail = [&](const char* what) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), what + (" " + path));
    };
    if (::ftruncate(fd, static_cast<off_t>(Size_)) != 0)
        fail("cannot size");
    for (const Patch& patch : Patches_) {
        // Patches that start at or past the size are skipped, and those that cross it are cut,
        // just as Bytes does.
        if (patch.Offset >= Size_)
            continue;
        const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(patch.Bytes.size(), Size_ - patch.Offset));
        std::size_t written = 0;
        while (written < length) {
            const ssize_t step = ::pwrite(fd, patch.Bytes.data() + written, length - written,
                                          static_cast<off_t>(patch.Offset + written));
            // pwrite may be interrupted or write less than asked. The loop retries after EINTR and
            // resumes after short writes, and it treats a zero-byte write as failure so it cannot
            // spin.
            if (step < 0 && errno == EINTR)
                continue;
            if (step <= 0)
                fail("cannot write");
            written += static_cast<std::size_t>(step);
        }
    }
    // close can report a deferred write error, so a failed close also throws.
    if (::close(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "cannot write " + path);
}

std::vector<std::byte> ImageBuilder::Bytes(std::uint64_t length) const
{
    // The result's length is the smaller of length and the image size, so asking for SeedBytes
    // from a larger image keeps only that prefix.
    std::vector<std::byte> bytes(static_cast<std::size_t>(std::min(length, Size_)));
    for (const Patch& patch : Patches_) {
        if (patch.Offset >= bytes.size())
            continue;
        const std::size_t count = std::min(patch.Bytes.size(), static_cast<std::size_t>(bytes.size() - patch.Offset));
        std::copy_n(patch.Bytes.begin(), count, bytes.begin() + static_cast<std::ptrdiff_t>(patch.Offset));
    }
    return bytes;
}

// Recordings fill blocks in order, perBlock to a block, with block b at firstBlockSector + b ×
// blockStride. For example, 24 recordings with 9 per block, first sector 4 and stride 2 go to
// sectors 4, 6 and 8, filling slots 0-8, 0-8 and 0-5.
void PutCatalogue(ImageBuilder& image, std::span<const RecordingFields> recordings, std::uint16_t tableSector,
                  std::uint32_t firstBlockSector, std::uint32_t blockStride, int perBlock)
{
    std::vector<std::uint32_t> blocks;
    for (std::size_t i = 0; i < recordings.size(); ++i) {
        const std::size_t block = i / static_cast<std::size_t>(perBlock);
        // A new block starts whenever i reaches a multiple of perBlock, so perBlock must be
        // positive.
        if (block == blocks.size())
            blocks.push_back(firstBlockSector + static_cast<std::uint32_t>(block) * blockStride);
        image.PutDescriptor(blocks.back(), static_cast<int>(i % static_cast<std::size_t>(perBlock)),
                            MakeDescriptor(recordings[i]));
    }
    // With no recordings, this still writes the anchor and a table for zero blocks.
    image.SetAnchor(tableSector);
    image.PutBlockTable(tableSector, blocks);
}

std::vector<RecordingFields> DemoRecordings(int count)
{
    // Windows-1252 bytes, as the recorder stores them.
    static const char* const Titles[] = {
        "Tagesschau",
        "Les Mis\xE9rables",
        "Die Br\xFC" "cke am Fluss",
        "Sm\xF8rrebr\xF8" "d & Co.",
        "Fu\xDF" "ball-Bundesliga \x96 Zusammenfassung",
        "Aktenzeichen XY\x85 ungel\xF6st",
        "Caf\xE9 Ol\xE9",
        "\x80uro-Magazin",
        "\xC7" "a commence aujourd'hui",
        "Se\xF1orita Bonita",
        "Tatort: M\xFCnchner Nacht",
        "Zo\xEB's Kitchen",
        "Naturdoku \x96 Die Alpen im Winter",
        "Der Bergdoktor",
        "\xC9lys\xE9" "e en direct",
        "Quiz: Wer wei\xDF es?",
    };
    // Codes 128 to 131 come first, followed by small codes, so successive rows cycle through both
    // kinds.
    static const std::uint8_t Sources[] = {128, 129, 130, 131, 1, 2, 3, 5, 7, 12, 23, 42};

    std::vector<RecordingFields> recordings;
    recordings.reserve(static_cast<std::size_t>(std::max(count, 0)));
    int day = 0;
    for (int i = 0; i < count; ++i) {
        RecordingFields fields;
        // day grows by 1, 2 and 3 in turn, and the date uses 28-day months and 336-day years, so
        // every date is a real calendar date. For example, i = 0 gives day 1, which is 2009/01/02.
        day += 1 + i % 3;
        fields.Year = static_cast<std::uint16_t>(2009 + day / 336);
        fields.Month = static_cast<std::uint8_t>(1 + day / 28 % 12);
        fields.Day = static_cast<std::uint8_t>(1 + day % 28);
        // Hour steps by 5 from 18, wrapping at 24, and minute steps by 15. Every fourth recording
        // (i = 3, 7, ...) gets 30 seconds.
        fields.Hour = static_cast<std::uint8_t>((18 + i * 5) % 24);
        fields.Minute = static_cast<std::uint8_t>(i * 15 % 60);
        fields.Second = static_cast<std::uint8_t>(i % 4 == 3 ? 30 : 0);
        fields.SourceCode = Sources[static_cast<std::size_t>(i) % std::size(Sources)];
        fields.Title = Titles[static_cast<std::size_t>(i) % std::size(Titles)];
        // Recordings with i % 5 == 2, such as 2, 7 and 12, are locked.
        fields.LockFlag = static_cast<std::uint8_t>(i % 5 == 2 ? 1 : 0);
        fields.GenreCode = static_cast<std::uint8_t>(i * 7 % 16);
        recordings.push_back(std::move(fields));
    }
    return recordings;
}

namespace {

constexpr std::uint16_t DemoTableSector = 300;
constexpr int DemoPerBlock = 9;

std::uint32_t DemoFirstBlockSector(int recordings)
{
    // The table is sized for recordings/9 + 1 blocks plus one more entry, rounded up to whole
    // sectors. Blocks then start 120 sectors after it.
    const std::uint64_t blocks = static_cast<std::uint64_t>(recordings) / DemoPerBlock + 1;
    const std::uint64_t tableSectors = ((blocks + 1) * BlockTableEntrySize + SectorSize - 1) / SectorSize;
    return static_cast<std::uint32_t>(DemoTableSector + tableSectors + 120);
}

} // namespace

int MaxDemoRecordings()
{
    // Every block must lie below sector 65536, which the table cannot name past.
    int low = 0, high = static_cast<int>(MaxSectorNumber) * DemoPerBlock;
    // This binary search finds the largest count whose blocks still fit at stride 1. middle rounds
    // up so that setting low = middle always makes progress. The test is monotonic, because more
    // recordings need both more blocks and a later first block.
    while (low < high) {
        const int middle = low + (high - low + 1) / 2;
        const std::uint64_t blocks = (static_cast<std::uint64_t>(middle) + DemoPerBlock - 1) / DemoPerBlock;
        // At stride 1, the blocks span firstBlock to firstBlock + blocks - 1, and that last sector
        // must not pass MaxSectorNumber.
        if (DemoFirstBlockSector(middle) + blocks <= MaxSectorNumber + 1ull)
            low = middle;
        else
            high = middle - 1;
    }
    return low;
}

ImageBuilder DemoImage(int recordings, std::uint64_t size)
{
    const std::uint32_t firstBlock = DemoFirstBlockSector(recordings);
    // Rounds up, so 10 recordings need 2 blocks, while zero or a negative count needs none.
    const std::uint64_t blocks = (static_cast<std::uint64_t>(std::max(recordings, 0)) + DemoPerBlock - 1) / DemoPerBlock;
    // Blocks scattered the way a recorder that has deleted and re-recorded
    // leaves them, each partly filled; packed closer on a large catalogue so
    // that all of them stay within the sectors the table can name.
    const std::uint64_t room = MaxSectorNumber + 1ull - firstBlock;
    // The stride spreads the blocks evenly over the remaining room, clamped to between 1 and 37.
    // For example, 100 blocks in 65,000 sectors give 650, which is capped to 37, while 5,000
    // blocks give 13. Since stride ≤ room/blocks, the last block stays at or below
    // MaxSectorNumber.
    const auto stride = static_cast<std::uint32_t>(std::clamp<std::uint64_t>(blocks ? room / blocks : 1, 1, 37));
    // The image reaches at least to the end of the last block it lists.
    const std::uint64_t lastBlock = firstBlock + (blocks ? blocks - 1 : 0) * stride;
    // The image is never made smaller than the end of the last block, even if size asks for less.
    ImageBuilder image(std::max(size, (lastBlock + 1) * SectorSize));
    PutCatalogue(image, DemoRecordings(recordings), DemoTableSector, firstBlock, stride, DemoPerBlock);
    return image;
}
