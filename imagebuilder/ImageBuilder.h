#pragma once

#include "RecordingDesc.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// What one recording's descriptor says, before it is laid out in bytes.
struct RecordingFields {
    std::uint16_t Year = 2010;
    std::uint8_t Month = 1;
    std::uint8_t Day = 1;
    std::uint8_t Hour = 0;
    std::uint8_t Minute = 0;
    std::uint8_t Second = 0;
    std::uint8_t SourceCode = 128;
    std::string Title; // Windows-1252 bytes; at most 64 are kept
    std::uint8_t LockFlag = 0;
    std::uint8_t GenreCode = 0;
};

TRecordingDesc MakeDescriptor(const RecordingFields& fields);

// Composes a raw recorder-disk image and writes it as a sparse file: only
// the bytes that were put in take space on the disk.
class ImageBuilder {
public:
    explicit ImageBuilder(std::uint64_t size);

    std::uint64_t Size() const { return Size_; }
    ImageBuilder& Resize(std::uint64_t size);

    // Bytes that fall past the image's size are dropped when it is saved.
    ImageBuilder& Put(std::uint64_t offset, std::span<const std::byte> bytes);
    ImageBuilder& PutBigEndian16(std::uint64_t offset, std::uint16_t value);
    ImageBuilder& PutBigEndian32(std::uint64_t offset, std::uint32_t value);

    ImageBuilder& SetAnchor(std::uint16_t tableSector);
    // Entries are raw 32-bit sector numbers, so a test may list any value.
    ImageBuilder& PutBlockTable(std::uint64_t tableSector, std::span<const std::uint32_t> entries,
                                bool terminated = true);
    ImageBuilder& PutDescriptor(std::uint64_t blockSector, int slot, const TRecordingDesc& descriptor);

    // Writes the image to path, replacing what was there.
    void Save(const std::string& path) const;

    // The image's first length bytes (at most its size), in memory.
    std::vector<std::byte> Bytes(std::uint64_t length) const;

private:
    struct Patch {
        std::uint64_t Offset;
        std::vector<std::byte> Bytes;
    };

    std::uint64_t Size_;
    std::vector<Patch> Patches_; // applied in the order they were put
};

// Puts a catalogue of the given recordings: the anchor names tableSector,
// the table lists one block per perBlock recordings starting at
// firstBlockSector and spaced blockStride sectors apart.
void PutCatalogue(ImageBuilder& image, std::span<const RecordingFields> recordings, std::uint16_t tableSector,
                  std::uint32_t firstBlockSector, std::uint32_t blockStride, int perBlock);

// A plausible recorder's recordings: dates and times going forward, every
// kind of source, accented titles, both lock states.
std::vector<RecordingFields> DemoRecordings(int count);

inline constexpr std::uint64_t DemoImageSize = 64ull * 1024 * 1024;

// The most recordings a demo catalogue can hold.
int MaxDemoRecordings();

// The demo catalogue in an image of size bytes, or more where the catalogue's
// blocks reach further; recordings is at most MaxDemoRecordings().
ImageBuilder DemoImage(int recordings, std::uint64_t size = DemoImageSize);
