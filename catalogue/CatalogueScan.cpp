/*
 * Walks a recorder catalogue in an image. A big-endian 16-bit sector number at AnchorOffset
 * locates the block table. ReadBlockTable turns the table's entries into byte offsets until it
 * reaches a zero entry. ScanCatalogue then reads each block's descriptor slots straight into one
 * TRecordingDesc and hands each to the consumer, stopping at a zero slot or after
 * DescriptorsPerBlock slots. Overflowing offsets or counts and out-of-range sectors throw
 * ScanError carrying the image offset where they occurred.
 */
#include "CatalogueScan.h"

#include "ScanError.h"

#include <array>
#include <limits>
#include <span>

namespace {

// Because sectors above MaxSectorNumber are rejected, sector * SectorSize always fits, and the
// cast when pushing the block offset loses nothing.
static_assert(MaxSectorNumber * SectorSize <= std::numeric_limits<std::uint32_t>::max(),
              "every accepted block offset fits a TDwordArray element");

// Throws rather than wrapping, which would otherwise send the walk back to offset 0 to reread
// earlier data.
std::uint64_t NextOffset(std::uint64_t offset, std::uint64_t step)
{
    std::uint64_t next = 0;
    if (__builtin_add_overflow(offset, step, &next))
        throw ScanError(ScanFault::ArithmeticOverflow, offset);
    return next;
}

// The whole table is read before any block, so a bad entry stops the scan
// before a single recording has been shown.
TDwordArray ReadBlockTable(ImageReader& reader, std::uint64_t tableOffset)
{
    TDwordArray BlockOffsets;
    std::array<std::byte, BlockTableEntrySize> entry {};
    // There is no fixed length: the loop ends only at a zero entry or at one of the throws below.
    for (std::uint64_t entryOffset = tableOffset;; entryOffset = NextOffset(entryOffset, BlockTableEntrySize)) {
        reader.Read(entryOffset, entry);
        if (FirstFourBytesZero(entry.data()))
            return BlockOffsets;
        // The table's length is a 32-bit count; a longer one is a forgery.
        if (BlockOffsets.size() == static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
            throw ScanError(ScanFault::ArithmeticOverflow, entryOffset);
        const std::uint32_t sector = LoadBigEndian32(entry.data());
        if (sector > MaxSectorNumber)
            throw ScanError(ScanFault::RangeCheck, entryOffset);
        BlockOffsets.push_back(static_cast<std::uint32_t>(sector * SectorSize));
    }
}

} // namespace

std::int32_t ScanCatalogue(ImageReader& reader, const RecordingConsumer& consumer)
{
    std::array<std::byte, 2> anchor {};
    reader.Read(AnchorOffset, anchor);
    // For example, anchor bytes 00 02 name sector 2, so the table starts at 2 * SectorSize.
    const std::uint64_t tableOffset = LoadBigEndian16(anchor.data()) * SectorSize;

    const TDwordArray BlockOffsets = ReadBlockTable(reader, tableOffset);

    std::int32_t RecordingCount = 0;
    TRecordingDesc descriptor {};
    // The descriptor is overwritten byte for byte through this view for every slot. The consumer
    // sees the same object each time and must copy whatever it keeps.
    const std::span<std::byte> descriptorBytes = std::as_writable_bytes(std::span(&descriptor, 1));
    for (const std::uint32_t blockOffset : BlockOffsets) {
        std::uint64_t slotOffset = blockOffset;
        for (int slot = 0; slot < DescriptorsPerBlock; ++slot, slotOffset += DescriptorSize) {
            reader.Read(slotOffset, descriptorBytes);
            if (FirstFourBytesZero(descriptorBytes.data()))
                break;
            // The count rises before the call, so the first recording delivered is number 1, and
            // the value returned equals the number of calls made.
            if (__builtin_add_overflow(RecordingCount, 1, &RecordingCount))
                throw ScanError(ScanFault::ArithmeticOverflow, slotOffset);
            consumer(RecordingCount, descriptor, slotOffset);
        }
    }
    return RecordingCount;
}
