/*
 * Checks that one catalogue lists the same from each kind of image a user may bring: a raw file, a
 * split set, EWF sets, a loop device and a file that refuses to be mapped. The suite builds the
 * raw image once and lists it with ListImage into Expected_. Each test converts that raw file,
 * lists the result and compares the Listing, including whether the reader mapped or buffered and
 * how many bytes it buffered. Damaged variants (a corrupted EWF chunk, missing segments, a missing
 * split piece) must stop with a read error and keep only the rows found before it.
 */
#include "CatalogueScan.h"
#include "ImageKinds.h"
#include "ImageReader.h"
#include "RowPresentation.h"
#include "ScanError.h"
#include "SizeLine.h"
#include "SplitImageSource.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include <sys/mman.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t ImageSize = 40000000;
// The first block starts at sector 1000; a piece of this length ends inside
// its first descriptor, so that descriptor straddles two pieces.
constexpr std::uint64_t SplitPieceBytes = 1000 * 2048 + 100;

// What one open and scan produced. Error stays empty on success, and Access and BytesBuffered
// describe how the reader got the bytes.
struct Listing {
    std::uint64_t Size = 0;
    std::vector<RowTexts> Rows;
    std::string Error;       // the scan's text, when it stopped
    std::string ErrorDetail; // and the reason behind it
    ImageReader::Access Access = ImageReader::Access::Mapped;
    std::uint64_t BytesBuffered = 0;
};

// If the open fails, the listing carries only Error, made from "cannot open: " and the reason, and
// Size stays 0. Otherwise it records the size, maps and scans. A ScanError is caught, so rows
// delivered before the stop are kept next to the error text and its detail. Access and
// BytesBuffered are read after the scan, so they cover all of its reads.
Listing ListImage(const std::string& path)
{
    Listing listing;
    std::string whyNot;
    std::optional<ImageReader> reader = ImageReader::Open(path, &whyNot);
    if (!reader) {
        listing.Error = "cannot open: " + whyNot;
        return listing;
    }
    listing.Size = reader->Size();
    reader->MapImage();
    try {
        ScanCatalogue(*reader, [&](std::int32_t number, const TRecordingDesc& descriptor, std::uint64_t) {
            listing.Rows.push_back(FormatRow(number, descriptor));
        });
    } catch (const ScanError& error) {
        listing.Error = error.what();
        listing.ErrorDetail = error.Detail();
    }
    listing.Access = reader->HowRead();
    listing.BytesBuffered = reader->BytesBuffered();
    return listing;
}

// One raw image with a catalogue spread over the first 33 MB, and the same
// image made into each kind a user may bring.
class ImageKinds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        Folder_ = std::make_unique<TempFolder>();
        ImageBuilder image(ImageSize);
        PutCatalogue(image, DemoRecordings(40), 300, 1000, 3000, 7);
        Raw_ = Folder_->Save(image, "disk.img");
        // Every other test compares against this listing of the raw image rather than against
        // fixed texts.
        Expected_ = ListImage(Raw_);
    }

    // Releasing the folder here, after the last test of the suite, keeps the raw image available
    // to every test that converts it.
    static void TearDownTestSuite() { Folder_.reset(); }

    static std::string Split() { return MakeSplitImage(Raw_, Folder_->PathOf("split.img."), SplitPieceBytes); }

    static std::string Ewf(const std::string& name, std::uint64_t segmentBytes)
    {
        return MakeEwfImage(Raw_, Folder_->PathOf(name), segmentBytes);
    }

    static std::unique_ptr<TempFolder> Folder_;
    static std::string Raw_;
    static Listing Expected_;
};

std::unique_ptr<TempFolder> ImageKinds::Folder_;
std::string ImageKinds::Raw_;
Listing ImageKinds::Expected_;

TEST_F(ImageKinds, RawImageListsItsCatalogue)
{
    ASSERT_EQ(Expected_.Error, "");
    EXPECT_EQ(Expected_.Rows.size(), 40u);
    EXPECT_EQ(Expected_.Size, ImageSize);
    EXPECT_EQ(Expected_.Access, ImageReader::Access::Mapped);
}

TEST_F(ImageKinds, SplitImageListsLikeTheRawOne)
{
    const std::string first = Split();
    // 40,000,000 bytes in pieces of 2,048,100 bytes make 20 pieces (19 full ones and a short last
    // one), well above 15.
    EXPECT_GT(FindSplitSet(first).Pieces.size(), 15u);
    const Listing listing = ListImage(first);
    EXPECT_EQ(listing.Error, "");
    EXPECT_EQ(listing.Size, Expected_.Size);
    // The size line built from the same size, with the default separators, must read the same.
    EXPECT_EQ(FormatSizeLine(listing.Size, {}), FormatSizeLine(Expected_.Size, {}));
    EXPECT_EQ(listing.Rows, Expected_.Rows);
    // The split set has no single file to map, so the reader buffers it.
    EXPECT_EQ(listing.Access, ImageReader::Access::Buffered);
    // The anchor, the table and seven blocks: a granule each at most.
    EXPECT_LE(listing.BytesBuffered, 9 * ImageReader::BufferGranularity);
}

TEST_F(ImageKinds, EwfImagesListLikeTheRawOne)
{
    // The "compressed" case passes 0 segment bytes and the "segments" case 1,048,576. The check
    // after the loop relies on the latter producing at least a tenth segment file.
    for (const auto& [name, segmentBytes] : {std::pair {"compressed", 0ull}, std::pair {"segments", 1048576ull}}) {
        SCOPED_TRACE(name);
        const std::string path = Ewf(name, segmentBytes);
        const Listing listing = ListImage(path);
        EXPECT_EQ(listing.Error, "");
        EXPECT_EQ(listing.Size, Expected_.Size);
        EXPECT_EQ(listing.Rows, Expected_.Rows);
        EXPECT_EQ(listing.Access, ImageReader::Access::Buffered);
        EXPECT_LE(listing.BytesBuffered, 9 * ImageReader::BufferGranularity);
    }
    EXPECT_TRUE(fs::exists(Folder_->PathOf("segments.E10"))) << "the set is not in several segment files";
}

TEST_F(ImageKinds, DiskDeviceListsLikeTheRawOne)
{
    std::string whyNot;
    const std::optional<LoopDevice> device = LoopDevice::Attach(Raw_, &whyNot);
    // Attaching a loop device can fail where the process lacks the rights, so the test skips with
    // the reason instead of failing.
    if (!device)
        GTEST_SKIP() << "no loop device can be made here: " << whyNot;
    const Listing listing = ListImage(device->Path());
    EXPECT_EQ(listing.Error, "");
    EXPECT_EQ(listing.Size, Expected_.Size);
    EXPECT_EQ(listing.Rows, Expected_.Rows);
    EXPECT_EQ(listing.Access, ImageReader::Access::Mapped);
}

// Every call fails with ENODEV, whatever size, flags or offset it is given.
void* RefuseToMap(std::size_t, int, std::uint64_t)
{
    errno = ENODEV;
    return MAP_FAILED;
}

TEST_F(ImageKinds, FileThatCannotBeMappedIsReadInstead)
{
    // The previous map function is put back before any check runs, so tests that come later in the
    // run map normally again.
    const ImageReader::MapFunction previous = ImageReader::SetMapFunction(RefuseToMap);
    const Listing listing = ListImage(Raw_);
    ImageReader::SetMapFunction(previous);
    EXPECT_EQ(listing.Error, "");
    EXPECT_EQ(listing.Rows, Expected_.Rows);
    // When mapping is refused, the reader falls back to buffered reads, yet it lists the same
    // rows.
    EXPECT_EQ(listing.Access, ImageReader::Access::Buffered);
    EXPECT_LE(listing.BytesBuffered, 9 * ImageReader::BufferGranularity);
}

TEST_F(ImageKinds, CorruptEwfChunkIsAReadError)
{
    const std::string path = Ewf("corrupt", 1048576);
    ASSERT_TRUE(CorruptEwfImage(path, DemoRecordings(1).front().Title));
    const Listing listing = ListImage(path);
    EXPECT_EQ(listing.Error, "Image read error");
    // The detail must mention "checksum", and no row may be delivered.
    EXPECT_NE(listing.ErrorDetail.find("checksum"), std::string::npos) << listing.ErrorDetail;
    EXPECT_TRUE(listing.Rows.empty());
}

TEST_F(ImageKinds, MissingEwfSegmentIsAReadError)
{
    const std::string path = Ewf("gap", 1048576);
    // Segments of about a megabyte each: these hold the block at 14 MB.
    for (int segment = 12; segment <= 18; ++segment)
        ASSERT_TRUE(fs::remove(Folder_->PathOf("gap.E" + std::to_string(segment))));
    const Listing listing = ListImage(path);
    EXPECT_EQ(listing.Error, "Image read error");
    EXPECT_NE(listing.ErrorDetail, "");
    // Rows delivered before the missing segments are kept, even though the scan stops with a read
    // error.
    EXPECT_EQ(listing.Rows.size(), 14u); // the two blocks before the gap
}

TEST_F(ImageKinds, GapInASplitImageNamesTheMissingPiece)
{
    const std::string first = Split();
    const std::string third = Folder_->PathOf("split.img.003");
    const std::string aside = Folder_->PathOf("aside");
    // The piece is moved aside only for this listing and moved back right after, so the shared
    // split set is whole again for other tests.
    fs::rename(third, aside);
    const Listing listing = ListImage(first);
    fs::rename(aside, third);
    // The error must name the missing piece's file.
    EXPECT_NE(listing.Error.find("split.img.003"), std::string::npos) << listing.Error;
    EXPECT_TRUE(listing.Rows.empty());
}

TEST_F(ImageKinds, LoneFirstPieceIsAnOrdinaryFile)
{
    // A name ending in .001 with no further pieces beside it is opened and mapped as a plain file.
    const std::string lone = Folder_->PathOf("lone.001");
    fs::copy_file(Raw_, lone);
    const Listing listing = ListImage(lone);
    EXPECT_EQ(listing.Rows, Expected_.Rows);
    EXPECT_EQ(listing.Access, ImageReader::Access::Mapped);
}

} // namespace
