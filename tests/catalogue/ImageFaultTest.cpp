#include "CatalogueScan.h"
#include "ImageFaultGuard.h"
#include "ScanError.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// Someone else shrinks the image after Kelvaro has mapped it: the first
// block is still there, the second is gone.
class ShrunkImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImageBuilder image(64 * MiB);
        image.SetAnchor(300);
        const std::uint32_t blocks[] = {500, 20000};
        image.PutBlockTable(300, blocks);
        for (int slot = 0; slot < 3; ++slot)
            image.PutDescriptor(500, slot, MakeDescriptor({.Title = "Kept"}));
        image.PutDescriptor(20000, 0, MakeDescriptor({.Title = "Gone"}));
        Path = Folder.Save(image);
    }

    void Shrink() { ASSERT_EQ(::truncate(Path.c_str(), 2 * MiB), 0); }

    TempFolder Folder;
    std::string Path;
};

TEST_F(ShrunkImage, ScanStopsWithAReadErrorAndKeepsWhatItFound)
{
    std::optional<ImageReader> reader = ImageReader::Open(Path);
    reader->MapImage();
    Shrink();

    std::vector<std::int32_t> delivered;
    try {
        ScanCatalogue(*reader, [&](std::int32_t number, const TRecordingDesc&, std::uint64_t) {
            delivered.push_back(number);
        });
        FAIL() << "the scan read bytes that are no longer in the file";
    } catch (const ScanError& error) {
        EXPECT_EQ(error.Fault(), ScanFault::ImageRead);
        EXPECT_STREQ(error.what(), "Image read error");
        EXPECT_EQ(error.Offset(), 20000 * SectorSize);
    }
    EXPECT_EQ(delivered, (std::vector<std::int32_t> {1, 2, 3}));

    // The program runs on: the next scan of a sound image works.
    reader = ImageReader::Open(Folder.Save(ImageBuilder(40 * MiB), "sound.img"));
    reader->MapImage();
    EXPECT_EQ(ScanCatalogue(*reader, [](std::int32_t, const TRecordingDesc&, std::uint64_t) {}), 0);
}

// Not only a scan: whoever reads from the reader gets the error, not the end
// of the program.
TEST_F(ShrunkImage, ReadOutsideAScanIsAReadErrorToo)
{
    std::optional<ImageReader> reader = ImageReader::Open(Path);
    reader->MapImage();
    Shrink();
    std::array<std::byte, 128> bytes {};
    try {
        reader->Read(20000 * SectorSize, bytes);
        FAIL() << "read bytes that are no longer in the file";
    } catch (const ScanError& error) {
        EXPECT_EQ(error.Fault(), ScanFault::ImageRead);
        EXPECT_EQ(error.Offset(), 20000 * SectorSize);
    }
    reader->Read(500 * SectorSize, bytes); // what is still there reads as before
}

TEST_F(ShrunkImage, FaultOutsideTheGuardedCopyStillEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            const int fd = ::open(Path.c_str(), O_RDONLY);
            const auto* view = static_cast<const volatile char*>(::mmap(nullptr, 8 * MiB, PROT_READ, MAP_SHARED, fd, 0));
            Shrink();
            const ImageFaultGuard guard;
            char copy = 0;
            if (!GuardedCopy(&copy, const_cast<const char*>(view) + 4 * MiB, 1))
                std::fputs("copy refused\n", stderr);
            (void)view[4 * MiB]; // not ours to catch
        },
        "copy refused");
}

} // namespace
