/*
 * Reads the recorder catalogue's descriptors from an image and searches their uninterpreted bytes
 * for a number naming a chunk's offset. ReadCatalogueEntries collects entries through
 * ScanCatalogue's callback and keeps those read before a ScanError; MatchCatalogue tries every
 * 32-bit window in both byte orders and both sector sizes.
 */
#include "CatalogueLink.h"

#include "ByteOrder.h"
#include "CatalogueScan.h"
#include "ImageReader.h"
#include "OpenImageFlow.h"
#include "ScanError.h"

#include <array>
#include <memory>
#include <utility>

namespace {

// Byte ranges of a descriptor that the catalogue reader does not interpret,
// as [first, last]. Bytes 88-89 are too short for a 32-bit number alone.
constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 3> Uninterpreted = {{{7, 22}, {88, 89}, {92, 127}}};
constexpr std::array<std::uint32_t, 2> Units = {512, 2048};

} // namespace

CatalogueRead ReadCatalogueEntries(ImageSource& source)
{
    CatalogueRead read;
    // Too small for a catalogue: the read comes back empty and without an error.
    if (source.Size() < MinImageSize)
        return read;
    ImageReader reader(std::make_unique<BorrowedImageSource>(source));
    reader.MapImage();
    try {
        ScanCatalogue(reader, [&](std::int32_t number, const TRecordingDesc& descriptor, std::uint64_t offset) {
            read.Entries.push_back({number, offset, descriptor});
        });
    } catch (const ScanError& error) {
        // What was read before the catalogue broke off still counts.
        read.Error = ScanStoppedLine(error);
        if (!error.Detail().empty())
            read.Error += ": " + error.Detail();
    }
    return read;
}

std::vector<CatalogueMatch> MatchCatalogue(std::span<const CatalogueEntry> entries, std::uint64_t chunkOffset)
{
    std::vector<CatalogueMatch> matches;
    for (const CatalogueEntry& entry : entries) {
        const std::span<const std::byte, DescriptorSize> bytes = entry.Descriptor.Bytes();
        for (const auto& [first, last] : Uninterpreted) {
            // Every start whose four bytes stay within the range; the 88-89 range yields no start,
            // since 88 + 3 > 89.
            for (std::uint32_t field = first; field + 3 <= last; ++field) {
                const std::uint32_t big = LoadBigEndian32(bytes.data() + field);
                for (const bool bigEndian : {true, false}) {
                    const std::uint64_t value = bigEndian ? big : Swap32(big);
                    // A value of zero is skipped; e.g. a field holding 1000 matches chunk offset
                    // 2048000 in 2048-byte sectors and 512000 in 512-byte ones.
                    for (const std::uint32_t unit : Units)
                        if (value != 0 && value * unit == chunkOffset)
                            matches.push_back({entry.Index, entry.Offset, field, unit, bigEndian});
                }
            }
        }
    }
    return matches;
}
