/*
 * Runs ScanCatalogue over images built with ImageBuilder. An anchor names the sector of a block
 * table, the table lists block sectors, and each block holds up to sixteen descriptor slots, read
 * until an empty one. The fixture saves the image, opens and maps it, and records each delivered
 * number, offset and genre byte. It turns a ScanError into a fault and message, so a test can
 * check what arrived before the stop. ViewsMapped tells how many windows the reader mapped.
 */
#include "CatalogueScan.h"
#include "ScanError.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

struct Found {
    std::int32_t Number;
    std::uint64_t Offset;
    std::uint8_t Genre; // which recording it was, as the test put it in

    bool operator==(const Found&) const = default;
};

struct ScanResult {
    std::vector<Found> Recordings;
    // Stays -1 when ScanCatalogue throws, since the assignment never happens.
    std::int32_t Count = -1;
    std::optional<ScanFault> Fault;
    std::string Message;
    std::uint64_t ViewsMapped = 0;
};

// A recording whose genre byte tells the tests apart; never an empty slot.
TRecordingDesc Recording(std::uint8_t genre)
{
    RecordingFields fields;
    fields.GenreCode = genre;
    fields.Title = "Recording";
    return MakeDescriptor(fields);
}

// Fills slots 0 to used-1 with genres firstGenre, firstGenre+1 and so on; the cast wraps genres
// past 255.
void PutBlock(ImageBuilder& image, std::uint64_t sector, int used, std::uint8_t firstGenre = 0)
{
    for (int slot = 0; slot < used; ++slot)
        image.PutDescriptor(sector, slot, Recording(static_cast<std::uint8_t>(firstGenre + slot)));
}

std::uint64_t SlotOffset(std::uint64_t sector, int slot) { return sector * SectorSize + slot * DescriptorSize; }

class CatalogueScanTest : public ::testing::Test {
protected:
    ScanResult Scan(const ImageBuilder& image)
    {
        // Saved under the default name each time, so a second Scan in one test overwrites the
        // first image.
        std::optional<ImageReader> reader = ImageReader::Open(Folder.Save(image));
        reader->MapImage();
        ScanResult result;
        try {
            result.Count = ScanCatalogue(*reader, [&](std::int32_t number, const TRecordingDesc& descriptor,
                                                      std::uint64_t offset) {
                result.Recordings.push_back({number, offset, descriptor.GenreCode});
            });
        } catch (const ScanError& error) {
            result.Fault = error.Fault();
            result.Message = error.what();
        }
        // Recorded whether or not the scan threw.
        result.ViewsMapped = reader->ViewsMapped();
        return result;
    }

    TempFolder Folder;
};

TEST_F(CatalogueScanTest, DeliversEveryUsedSlotInTableOrder)
{
    ImageBuilder image(64 * MiB);
    image.SetAnchor(300);
    const std::uint32_t blocks[] = {500, 410, 600};
    image.PutBlockTable(300, blocks);
    // Block 500 is listed first, so its sixteen recordings precede block 410's three: table order,
    // not sector order, decides.
    PutBlock(image, 500, 16, 0);
    PutBlock(image, 410, 3, 100);
    image.PutDescriptor(600, 1, Recording(200)); // behind an empty first slot: never read
    image.PutDescriptor(501, 0, Recording(201)); // a full block ends after its sixteenth slot

    const ScanResult result = Scan(image);
    ASSERT_FALSE(result.Fault) << result.Message;
    // 16 from block 500 plus 3 from block 410 give 19; the descriptors at 600 and 501 are not
    // counted.
    EXPECT_EQ(result.Count, 19);
    ASSERT_EQ(result.Recordings.size(), 19u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(result.Recordings[i], (Found {i + 1, SlotOffset(500, i), static_cast<std::uint8_t>(i)}));
    // Numbers run on across blocks, so block 410's first slot is number 17.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(result.Recordings[16 + i], (Found {17 + i, SlotOffset(410, i), static_cast<std::uint8_t>(100 + i)}));
    // The catalogue lies in a handful of sectors of the first window.
    EXPECT_EQ(result.ViewsMapped, 1u);
}

// Catalogues the recorder can write, and what the scan must make of them.
struct CatalogueCase {
    const char* Name;
    std::function<void(ImageBuilder&)> Build;
    std::vector<Found> Expected;
};

void PrintTo(const CatalogueCase& c, std::ostream* out) { *out << c.Name; }

class CatalogueShapes : public CatalogueScanTest, public ::testing::WithParamInterface<CatalogueCase> {};

TEST_P(CatalogueShapes, FindsExactlyTheListedRecordings)
{
    ImageBuilder image(64 * MiB);
    GetParam().Build(image);
    const ScanResult result = Scan(image);
    ASSERT_FALSE(result.Fault) << result.Message;
    EXPECT_EQ(result.Recordings, GetParam().Expected);
    EXPECT_EQ(result.Count, static_cast<std::int32_t>(GetParam().Expected.size()));
}

const CatalogueCase CatalogueCases[] = {
    {"EmptyTable",
     [](ImageBuilder& image) {
         image.SetAnchor(300);
         image.PutBlockTable(300, std::vector<std::uint32_t> {});
         PutBlock(image, 301, 2); // right behind the terminator, but not listed
     },
     {}},
    {"AnchorZeroReadsTheTableFromTheFirstSector",
     [](ImageBuilder& image) {
         // Without SetAnchor the anchor stays zero, and the table is written at sector 0 to match.
         const std::uint32_t blocks[] = {700};
         image.PutBlockTable(0, blocks);
         PutBlock(image, 700, 1, 7);
     },
     {{1, SlotOffset(700, 0), 7}}},
    {"EmptySlotEndsTheBlock",
     [](ImageBuilder& image) {
         image.SetAnchor(300);
         const std::uint32_t blocks[] = {500};
         image.PutBlockTable(300, blocks);
         PutBlock(image, 500, 16);
         // Zeroing slot 2's first four bytes ends the block there; slots 3 to 15, though filled,
         // are never delivered.
         image.Put(SlotOffset(500, 2), std::array<std::byte, 4> {}); // year, month, day zero
     },
     {{1, SlotOffset(500, 0), 0}, {2, SlotOffset(500, 1), 1}}},
    {"SlotWithDataAfterZeroDateIsStillEmpty",
     [](ImageBuilder& image) {
         image.SetAnchor(300);
         const std::uint32_t blocks[] = {500};
         image.PutBlockTable(300, blocks);
         TRecordingDesc undated = Recording(9);
         // Only the date is cleared; genre and title remain, yet the slot is empty and ends the
         // block at once.
         undated.Year = {};
         undated.Month = 0;
         undated.Day = 0;
         image.PutDescriptor(500, 0, undated);
     },
     {}},
    {"BlockListedTwiceIsDeliveredTwice",
     [](ImageBuilder& image) {
         image.SetAnchor(300);
         // A repeated entry is not rejected: block 500 is read twice, numbered 1 to 4.
         const std::uint32_t blocks[] = {500, 500};
         image.PutBlockTable(300, blocks);
         PutBlock(image, 500, 2, 40);
     },
     {{1, SlotOffset(500, 0), 40}, {2, SlotOffset(500, 1), 41}, {3, SlotOffset(500, 0), 40},
      {4, SlotOffset(500, 1), 41}}},
    {"EntryWithOnlyItsSecondHalfSetEndsTheTable",
     [](ImageBuilder& image) {
         image.SetAnchor(300);
         const std::uint32_t blocks[] = {500, 0, 501};
         image.PutBlockTable(300, blocks);
         // Entries are eight bytes (216 fill 1728 bytes), so byte 12 is the second half of the
         // second entry, whose block is 0. The table ends there despite that half, and block 501
         // is never read.
         image.PutBigEndian32(300 * SectorSize + 12, 0xFFFFFFFF); // the uninterpreted half
         PutBlock(image, 500, 1, 1);
         PutBlock(image, 501, 1, 2);
     },
     {{1, SlotOffset(500, 0), 1}}},
};

// Each case's name becomes its test name's suffix.
INSTANTIATE_TEST_SUITE_P(, CatalogueShapes, ::testing::ValuesIn(CatalogueCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CatalogueScanTest, LastNameableSectorIsAcceptedAndTheNextStopsBeforeAnyRecording)
{
    // 65536 sectors: exactly big enough to hold a block at sector 65535.
    ImageBuilder image(65536 * SectorSize);
    image.SetAnchor(300);
    std::vector<std::uint32_t> blocks = {500, 65535};
    image.PutBlockTable(300, blocks);
    PutBlock(image, 500, 2);
    // Block 500 gives 2 and sector 65535 gives 16, so 18 in all; the last has genre 50 + 15 = 65.
    PutBlock(image, 65535, 16, 50);

    ScanResult result = Scan(image);
    ASSERT_FALSE(result.Fault) << result.Message;
    EXPECT_EQ(result.Count, 18);
    EXPECT_EQ(result.Recordings.back(), (Found {18, SlotOffset(65535, 15), 65}));

    // 65536 is one sector past the image; the fault comes before any recording, even block 500's,
    // is delivered.
    blocks.push_back(65536);
    // Rewriting the table and rescanning saves over the same file.
    image.PutBlockTable(300, blocks);
    result = Scan(image);
    EXPECT_EQ(result.Fault, ScanFault::RangeCheck);
    EXPECT_EQ(result.Message, "Range check error");
    EXPECT_TRUE(result.Recordings.empty());
}

TEST_F(CatalogueScanTest, TableThatCrossesTheWindowEndIsReadOnInTheNextWindow)
{
    // The table starts in the last sector of the first window and runs 600
    // entries into the second.
    constexpr std::uint16_t tableSector = ImageReader::WindowSize / SectorSize - 1;
    ImageBuilder image(64 * MiB);
    image.SetAnchor(tableSector);
    std::vector<std::uint32_t> blocks;
    for (std::uint32_t i = 0; i < 600; ++i)
        blocks.push_back(1000 + i % 3);
    image.PutBlockTable(tableSector, blocks);
    PutBlock(image, 1000, 1, 10);
    PutBlock(image, 1001, 1, 11);
    PutBlock(image, 1002, 1, 12);

    const ScanResult result = Scan(image);
    ASSERT_FALSE(result.Fault) << result.Message;
    ASSERT_EQ(result.Count, 600);
    for (int i = 0; i < 600; ++i)
        ASSERT_EQ(result.Recordings[i].Genre, 10 + i % 3) << i;
    // First window, the table's continuation, then back to the blocks.
    EXPECT_EQ(result.ViewsMapped, 3u);
}

// Images that end too soon for their catalogue.
struct TruncatedCase {
    const char* Name;
    std::uint64_t Size;
    std::function<void(ImageBuilder&)> Build;
    std::size_t DeliveredBeforeStop;
};

void PrintTo(const TruncatedCase& c, std::ostream* out) { *out << c.Name; }

class TruncatedImages : public CatalogueScanTest, public ::testing::WithParamInterface<TruncatedCase> {};

TEST_P(TruncatedImages, StopWithReadBeyondEnd)
{
    ImageBuilder image(GetParam().Size);
    GetParam().Build(image);
    const ScanResult result = Scan(image);
    EXPECT_EQ(result.Fault, ScanFault::ReadBeyondEnd);
    EXPECT_EQ(result.Message, "Read beyond end of image");
    EXPECT_EQ(result.Recordings.size(), GetParam().DeliveredBeforeStop);
}

// 35000000 is not a multiple of SectorSize, so the image ends inside sector CutSector.
constexpr std::uint64_t SmallImage = 35000000;
constexpr std::uint64_t CutSector = SmallImage / SectorSize; // only its first 1728 bytes are in the image
constexpr std::uint64_t LastWholeSector = CutSector - 1;

// 2107 bytes cannot hold the anchor. TableBeyondTheEnd points the anchor at sector 60000, beyond
// this image, so nothing is delivered.
const TruncatedCase TruncatedCases[] = {
    {"ImageTooShortForTheAnchor", 2107, [](ImageBuilder&) {}, 0},
    {"TableBeyondTheEnd", SmallImage, [](ImageBuilder& image) { image.SetAnchor(60000); }, 0},
    {"TableRunsOffTheEnd", SmallImage,
     [](ImageBuilder& image) {
         image.SetAnchor(CutSector);
         const std::vector<std::uint32_t> blocks(216, 500); // 1728 bytes: up to the end, no terminator
         // false leaves the terminator out, so reading the table runs past the end before block
         // 500 is visited.
         image.PutBlockTable(CutSector, blocks, false);
         PutBlock(image, 500, 1);
     },
     0},
    {"BlockBeyondTheEnd", SmallImage,
     [](ImageBuilder& image) {
         image.SetAnchor(300);
         // Block 500's three recordings arrive before block 20000, beyond the end, stops the scan.
         const std::uint32_t blocks[] = {500, 20000};
         image.PutBlockTable(300, blocks);
         PutBlock(image, 500, 3);
     },
     3},
    {"SlotCutByTheEnd", SmallImage,
     [](ImageBuilder& image) {
         image.SetAnchor(300);
         const std::uint32_t blocks[] = {static_cast<std::uint32_t>(CutSector)};
         image.PutBlockTable(300, blocks);
         PutBlock(image, CutSector, 13); // slots 0..12 fit, slot 13 is cut
     },
     13},
};

INSTANTIATE_TEST_SUITE_P(, TruncatedImages, ::testing::ValuesIn(TruncatedCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CatalogueScanTest, BlockEndingExactlyAtTheImageEndIsReadWhole)
{
    // The image ends exactly where LastWholeSector does, so all sixteen slots fit and no fault
    // arises.
    ImageBuilder image((LastWholeSector + 1) * SectorSize);
    image.SetAnchor(300);
    const std::uint32_t blocks[] = {static_cast<std::uint32_t>(LastWholeSector)};
    image.PutBlockTable(300, blocks);
    PutBlock(image, LastWholeSector, 16);
    const ScanResult result = Scan(image);
    ASSERT_FALSE(result.Fault) << result.Message;
    EXPECT_EQ(result.Count, 16);
}

} // namespace
