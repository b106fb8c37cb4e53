/*
 * Tests the image reader, which serves byte ranges of an image through a mapped window that it
 * moves as requests move. Images are built with Marker bytes at chosen offsets, so a read from the
 * wrong place, or from the wrong image, shows up as a mismatch. The tests cover opening and size
 * (including an empty file and a FIFO), where each window starts and ends, refusal of reads at or
 * past the end, a read that runs past the current window, one reader replacing another, and the
 * byte-swap and big-endian load helpers.
 */
#include "ImageReader.h"
#include "ScanError.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>

#include <sys/stat.h>

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Eight bytes that say where they lie, so a read from the wrong place or the
// wrong image cannot go unnoticed.
std::array<std::byte, 8> Marker(std::uint64_t offset, std::uint8_t image = 1)
{
    // Bytes 0 to 6 hold the offset, lowest byte first, and byte 7 holds the image number. For
    // example, offset 2106 (0x083A) in image 1 gives 3A 08 00 00 00 00 00 01.
    std::array<std::byte, 8> bytes {};
    for (int i = 0; i < 7; ++i)
        bytes[i] = std::byte((offset >> (8 * i)) & 0xFF);
    bytes[7] = std::byte(image);
    return bytes;
}

bool HasMarker(std::span<const std::byte> bytes, std::uint64_t offset, std::uint8_t image = 1)
{
    const auto expected = Marker(offset, image);
    // The size test comes first, so a span shorter than eight bytes is reported as no match
    // without being read past its end.
    return bytes.size() >= expected.size() && std::memcmp(bytes.data(), expected.data(), expected.size()) == 0;
}

class ImageReaderTest : public ::testing::Test {
protected:
    // Markers at every offset the tests ask for.
    std::string SaveImage(std::uint64_t size, std::initializer_list<std::uint64_t> offsets, std::uint8_t image = 1,
                          const std::string& name = "image.img")
    {
        ImageBuilder builder(size);
        for (const std::uint64_t offset : offsets)
            builder.Put(offset, Marker(offset, image));
        return Folder.Save(builder, name);
    }

    // Returns the reader by value, moved out of the optional, so each test owns it directly.
    static ImageReader MappedReader(const std::string& path)
    {
        std::optional<ImageReader> reader = ImageReader::Open(path);
        EXPECT_TRUE(reader.has_value());
        reader->MapImage();
        return std::move(*reader);
    }

    TempFolder Folder;
};

TEST_F(ImageReaderTest, ReportsSizeAndOpensOnlyWhatExists)
{
    const std::string path = SaveImage(35000000, {});
    ASSERT_TRUE(ImageReader::Open(path));
    EXPECT_EQ(ImageReader::Open(path)->Size(), 35000000u);
    // A path that does not exist gives an empty optional.
    EXPECT_FALSE(ImageReader::Open(Folder.PathOf("missing.img")));

    const std::string empty = SaveImage(0, {}, 1, "empty.img");
    // A zero-byte file still opens and reports size 0.
    EXPECT_EQ(ImageReader::Open(empty)->Size(), 0u);
}

TEST_F(ImageReaderTest, FifoOpensAtOnceWithSizeZero)
{
    // Nobody writes to this FIFO: a blocking open would hang here forever.
    const std::string fifo = Folder.PathOf("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::optional<ImageReader> reader = ImageReader::Open(fifo);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->Size(), 0u);
}

// Each step is one request and the window the reader must then hold.
struct WindowStep {
    std::uint64_t Offset;
    bool NewView;
    std::uint64_t Start;
};

TEST_F(ImageReaderTest, WindowsFollowTheRequests)
{
    const std::uint64_t W = ImageReader::WindowSize;
    // firstEnd is the last offset the first window serves, because End = Start + Length −
    // ReadMargin, which leaves ReadMargin readable bytes behind any offset it serves.
    const std::uint64_t firstEnd = W - ImageReader::ReadMargin;
    const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // The extra 12,345 bytes keep the end off a page boundary, so the last window is short and
    // stops exactly at the image's end.
    const std::uint64_t size = 100 * MiB + 12345;

    const WindowStep steps[] = {
        {2106, true, 0},                                       // the anchor maps the first window
        {300 * 2048, false, 0},                                // a table inside it needs no new view
        {firstEnd, false, 0},                                  // End itself is still served
        {firstEnd + 1, true, firstEnd + 1 - (firstEnd + 1) % page}, // one byte further is not
        {5, true, 0},                                          // going back maps again
        {40 * MiB, true, 40 * MiB},                            // on a granule: Lead 0
        {40 * MiB + W - ImageReader::ReadMargin, false, 40 * MiB},
        {size - 100, true, (size - 100) - (size - 100) % page}, // near the end: a short window
    };
    // Only these offsets carry markers. Steps such as firstEnd + 1 and size − 100 are checked for
    // their window alone.
    std::initializer_list<std::uint64_t> offsets = {2106, 300 * 2048, firstEnd, 40 * MiB, 5};
    const std::string path = SaveImage(size, offsets);
    ImageReader reader = MappedReader(path);
    EXPECT_EQ(reader.Granularity(), page);
    EXPECT_FALSE(reader.CurrentWindow());

    std::uint64_t views = 0;
    for (const WindowStep& step : steps) {
        SCOPED_TRACE(step.Offset);
        const std::span<const std::byte> bytes = reader.PointerAt(step.Offset);
        // Each pointer must reach at least ReadMargin bytes, or up to the image's end when less is
        // left. At size − 100 the bound is the smaller of ReadMargin and 100.
        EXPECT_GE(bytes.size(), std::min(ImageReader::ReadMargin, size - step.Offset));
        views += step.NewView ? 1 : 0;
        EXPECT_EQ(reader.ViewsMapped(), views);
        const ImageReader::Window& window = *reader.CurrentWindow();
        EXPECT_EQ(window.Start, step.Start);
        EXPECT_EQ(window.Start % page, 0u);
        EXPECT_LE(window.Start, step.Offset);
        EXPECT_LE(step.Offset, window.End);
        if (step.NewView) {
            // Origin and Lead are checked only for a new view. A reused window keeps the Origin of
            // the request that mapped it.
            EXPECT_EQ(window.Origin, step.Offset);
            EXPECT_EQ(window.Lead, step.Offset - window.Start);
        }
        EXPECT_EQ(window.End, window.Start + window.Length - ImageReader::ReadMargin);
        EXPECT_LE(window.Start + window.Length, size);
        if (std::find(offsets.begin(), offsets.end(), step.Offset) != offsets.end()) {
            EXPECT_TRUE(HasMarker(bytes, step.Offset));
        }
    }
    // After the last step, the window reaches exactly to the image's end.
    EXPECT_EQ(reader.CurrentWindow()->Start + reader.CurrentWindow()->Length, size);
    EXPECT_EQ(reader.CurrentWindow()->End, size - ImageReader::ReadMargin);
}

TEST_F(ImageReaderTest, NothingAtOrPastTheEndIsRead)
{
    const std::uint64_t size = 35000000;
    ImageReader reader = MappedReader(SaveImage(size, {size - 8}));
    EXPECT_TRUE(HasMarker(reader.PointerAt(size - 8), size - 8));
    // The last byte has nothing behind it, and says so.
    const std::span<const std::byte> last = reader.PointerAt(size - 1);
    ASSERT_EQ(last.size(), 1u);
    // The marker at size − 8 ends with image number 1, so the last byte of the image is 1.
    EXPECT_EQ(last.front(), std::byte {1}); // the marker's last byte
    std::array<std::byte, 8> piece {};
    reader.Read(size - 8, piece);
    EXPECT_TRUE(HasMarker(piece, size - 8));

    // The end itself, one past it, a far offset and the largest 64-bit offset must all be refused
    // with ReadBeyondEnd.
    for (const std::uint64_t offset : {size, size + 1, std::uint64_t {1} << 40, ~std::uint64_t {0}}) {
        SCOPED_TRACE(offset);
        try {
            (void)reader.PointerAt(offset);
            ADD_FAILURE() << "read past the end";
        } catch (const ScanError& error) {
            EXPECT_EQ(error.Fault(), ScanFault::ReadBeyondEnd);
            EXPECT_STREQ(error.what(), "Read beyond end of image");
        }
    }
    // A piece that starts inside but ends outside is refused as a whole.
    EXPECT_THROW(reader.Read(size - 4, piece), ScanError);
    // Starting two bytes below the largest offset, an 8-byte piece would wrap past zero if its end
    // were computed by plain addition. It must be refused as well.
    EXPECT_THROW(reader.Read(~std::uint64_t {0} - 2, piece), ScanError);
}

TEST_F(ImageReaderTest, PieceRunningPastTheViewGetsAViewOfItsOwn)
{
    // end is the last offset the first window serves, so the 16-byte read from there runs past
    // that window.
    const std::uint64_t end = ImageReader::WindowSize - ImageReader::ReadMargin;
    ImageReader reader = MappedReader(SaveImage(64 * MiB, {end, end + 8}));
    (void)reader.PointerAt(0);

    std::array<std::byte, 16> bytes {};
    reader.Read(end, bytes);
    EXPECT_TRUE(HasMarker(std::span(bytes).first(8), end));
    EXPECT_TRUE(HasMarker(std::span(bytes).subspan(8), end + 8));
    // The first view came from PointerAt(0), and the straddling read made the second, whose Origin
    // is the read's start.
    EXPECT_EQ(reader.ViewsMapped(), 2u);
    EXPECT_EQ(reader.CurrentWindow()->Origin, end);
}

TEST_F(ImageReaderTest, NewImageNeverShowsTheOldImagesBytes)
{
    const std::uint64_t offset = 2106;
    const std::string first = SaveImage(40 * MiB, {offset}, 1, "first.img");
    const std::string second = SaveImage(40 * MiB, {offset}, 2, "second.img");

    ImageReader current = MappedReader(first);
    EXPECT_TRUE(HasMarker(current.PointerAt(offset), offset, 1));

    // What the desktop does on the next open: the new reader takes the place
    // of the old one.
    current = MappedReader(second);
    // The replacing reader starts with no window, so nothing mapped for the first image can be
    // served from it.
    EXPECT_FALSE(current.CurrentWindow());
    EXPECT_TRUE(HasMarker(current.PointerAt(offset), offset, 2));
}

TEST_F(ImageReaderTest, SwapsReverseByteOrder)
{
    EXPECT_EQ(Swap16(0x07D9), 0xD907);
    EXPECT_EQ(Swap32(0x00010203), 0x03020100u);
    const std::array<std::byte, 4> bytes = {std::byte {0x07}, std::byte {0xD9}, std::byte {0x00}, std::byte {0x01}};
    // The bytes 07 D9 read big-endian give 0x07D9, which is 2009.
    EXPECT_EQ(LoadBigEndian16(bytes.data()), 2009);
    EXPECT_EQ(LoadBigEndian32(bytes.data()), 0x07D90001u);
}

} // namespace
