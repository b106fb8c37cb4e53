/*
 * Checks that the catalogue scanner ends in an orderly way on images made to mislead it. A
 * parameterised suite fills the first 4 MiB with seeded random bytes, points the anchor into them
 * and expects a RangeCheck ScanError. The Scan helper saves, maps and scans an image, checking
 * that every formatted cell is valid UTF-8. A second test walks a 50,000-entry block table that
 * reuses four full blocks all the way to its end. A third checks that the image is opened and
 * mapped for reading only, and that nothing of it is held once the reader is reset.
 */
#include "CatalogueScan.h"
#include "ProcessView.h"
#include "RowPresentation.h"
#include "ScanError.h"
#include "TempImage.h"
#include "Utf8.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <random>

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

class HostileCatalogue : public ::testing::TestWithParam<unsigned> {
protected:
    // Saves the image into the fixture's folder, opens and maps it, then scans it, formatting each
    // delivered recording into a row. The count is written to delivered only after ScanCatalogue
    // returns, so a scan that throws leaves the caller's value as it was. The return value is the
    // scanner's own count, not the helper's.
    std::int32_t Scan(const ImageBuilder& image, std::int32_t* delivered = nullptr)
    {
        std::optional<ImageReader> reader = ImageReader::Open(Folder.Save(image));
        reader->MapImage();
        std::int32_t count = 0;
        const std::int32_t found = ScanCatalogue(*reader, [&](std::int32_t number, const TRecordingDesc& descriptor,
                                                              std::uint64_t) {
            const RowTexts row = FormatRow(number, descriptor);
            for (const std::string& text : row)
                ASSERT_TRUE(IsValidUtf8(text));
            ++count;
        });
        if (delivered)
            *delivered = count;
        return found;
    }

    TempFolder Folder;
};

// A disk of some other recorder, or of no recorder at all: the anchor points
// into noise.
TEST_P(HostileCatalogue, AnchorIntoRandomDataStopsWithARangeError)
{
    // The test parameter runs from 1 to 5 and seeds the generator, so each case sees the same
    // noise on every run and a failure can be repeated.
    std::mt19937 noise(GetParam());
    std::vector<std::byte> bytes(4 * MiB);
    for (std::byte& byte : bytes)
        byte = std::byte(noise() & 0xFF);
    ImageBuilder image(64 * MiB);
    image.Put(0, bytes);
    // 1 + noise() % 2047 gives an anchor sector between 1 and 2047, never 0.
    image.SetAnchor(static_cast<std::uint16_t>(1 + noise() % 2047));

    std::int32_t delivered = -1;
    try {
        Scan(image, &delivered);
        FAIL() << "noise read as a catalogue";
    } catch (const ScanError& error) {
        EXPECT_EQ(error.Fault(), ScanFault::RangeCheck);
    }
    // Still -1 means Scan never reached its write-back, which happens only when ScanCatalogue
    // returns normally.
    EXPECT_EQ(delivered, -1) << "a recording was delivered before the table was read whole";
}

INSTANTIATE_TEST_SUITE_P(, HostileCatalogue, ::testing::Range(1u, 6u));

TEST(HostileTable, EndlessTableOfFullBlocksIsWalkedToItsEnd)
{
    // 50,000 entries naming the same four full blocks: 800,000 recordings,
    // each delivered and forgotten.
    constexpr int entries = 50000;
    TempFolder folder;
    ImageBuilder image(256 * MiB); // the table runs on past the first 128 MiB
    image.SetAnchor(65535 - 200);
    std::vector<std::uint32_t> blocks(entries);
    for (int i = 0; i < entries; ++i)
        blocks[i] = 1000 + i % 4;
    image.PutBlockTable(65535 - 200, blocks);
    for (std::uint32_t block = 1000; block < 1004; ++block)
        for (int slot = 0; slot < DescriptorsPerBlock; ++slot)
            image.PutDescriptor(block, slot, MakeDescriptor({.Title = "Loop"}));

    std::optional<ImageReader> reader = ImageReader::Open(folder.Save(image));
    reader->MapImage();
    std::int64_t delivered = 0;
    // Every slot of each block holds a descriptor, so the scanner must report entries ×
    // DescriptorsPerBlock and deliver just as many.
    EXPECT_EQ(ScanCatalogue(*reader, [&](std::int32_t, const TRecordingDesc&, std::uint64_t) { ++delivered; }),
              entries * DescriptorsPerBlock);
    EXPECT_EQ(delivered, entries * DescriptorsPerBlock);
}

TEST(ReadOnly, ImageIsHeldOpenForReadingOnlyAndMappedWithoutWrite)
{
    TempFolder folder;
    const std::string path = folder.Save(DemoImage(24));
    std::optional<ImageReader> reader = ImageReader::Open(path);
    reader->MapImage();
    EXPECT_EQ(ScanCatalogue(*reader, [](std::int32_t, const TRecordingDesc&, std::uint64_t) {}), 24);

    // An empty text means ReadOnlyUseProblems found nothing to object to in how the path is open
    // or mapped.
    EXPECT_EQ(ReadOnlyUseProblems(path), "");

    // Dropping the reader must release both the descriptor and the mapping, which the two checks
    // below confirm.
    reader.reset();
    EXPECT_TRUE(HowThisProcessUses(path).OpenFlags.empty());
    EXPECT_TRUE(HowThisProcessUses(path).Mappings.empty());
}

} // namespace
