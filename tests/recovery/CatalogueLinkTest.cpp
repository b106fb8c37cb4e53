// The catalogue as the recovery reads it: through the image it already has
// open, as far as the catalogue goes, and saying why and where it stopped.

#include "CatalogueLink.h"
#include "ImageKinds.h"
#include "OpenImageFlow.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t FirstBlock = 1000 * SectorSize;
constexpr std::uint64_t SecondBlock = 1100 * SectorSize;

// Two blocks of two recordings each: the first at sector 1000, the second
// wherever the table says, which a case may put out of reach.
ImageBuilder TwoBlocks(std::uint32_t secondSector, std::uint64_t size = 40 * MiB)
{
    ImageBuilder image(size);
    image.SetAnchor(300);
    const std::uint32_t blocks[] = {1000, secondSector};
    image.PutBlockTable(300, blocks);
    image.PutDescriptor(1000, 0, MakeDescriptor({.Title = "First"}));
    image.PutDescriptor(1000, 1, MakeDescriptor({.Title = "Second"}));
    image.PutDescriptor(secondSector, 0, MakeDescriptor({.Title = "Damaged here"}));
    image.PutDescriptor(secondSector, 1, MakeDescriptor({.Title = "Fourth"}));
    return image;
}

// Fails every read that touches one stretch, as a failing disk does, and
// offers no descriptor, so the catalogue is read through it piece by piece.
class FailingSource final : public ImageSource {
public:
    FailingSource(std::unique_ptr<ImageSource> inner, std::uint64_t bad) : Inner_(std::move(inner)), Bad_(bad) {}
    std::uint64_t Size() const override { return Inner_->Size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        if (offset < Bad_ + SectorSize && Bad_ < offset + destination.size())
            return {0, EIO};
        return Inner_->ReadAt(offset, destination);
    }

private:
    std::unique_ptr<ImageSource> Inner_;
    std::uint64_t Bad_;
};

struct DamageCase {
    const char* Name;
    std::function<std::string(TempFolder&)> Make; // the image's path
    std::uint64_t Unreadable;                     // a sector whose reads fail; 0 for none
    std::vector<std::uint64_t> Offsets;           // of the entries that come back
    const char* Error;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.Name; }

class CatalogueDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(CatalogueDamage, KeepsTheEntriesBeforeItAndSaysWhereItIs)
{
    const DamageCase& c = GetParam();
    TempFolder folder;
    std::string whyNot;
    std::unique_ptr<ImageSource> source = OpenImageSource(c.Make(folder), &whyNot);
    ASSERT_TRUE(source) << whyNot;
    if (c.Unreadable != 0)
        source = std::make_unique<FailingSource>(std::move(source), c.Unreadable);

    const CatalogueRead read = ReadCatalogueEntries(*source);
    EXPECT_EQ(read.Error, c.Error);
    std::vector<std::uint64_t> offsets;
    for (std::size_t i = 0; i < read.Entries.size(); ++i) {
        EXPECT_EQ(read.Entries[i].Index, static_cast<std::int32_t>(i + 1));
        offsets.push_back(read.Entries[i].Offset);
    }
    EXPECT_EQ(offsets, c.Offsets);

    // The caller goes on reading the image through the same source.
    std::byte first[16];
    const SourceRead after = source->ReadAt(0, first);
    EXPECT_FALSE(after.Failed()) << source->ErrorText(after);
    EXPECT_EQ(after.Bytes, sizeof first);
}

INSTANTIATE_TEST_SUITE_P(
    , CatalogueDamage,
    ::testing::Values(
        DamageCase {"ReadToItsEnd", [](TempFolder& f) { return f.Save(TwoBlocks(1100)); }, 0,
                    {FirstBlock, FirstBlock + 128, SecondBlock, SecondBlock + 128}, ""},
        DamageCase {"NoCatalogue", [](TempFolder& f) { return f.Save(ImageBuilder(40 * MiB)); }, 0, {}, ""},
        // The lister turns such an image away; the recovery still finds its
        // recordings and has merely nothing to link them to.
        DamageCase {"TooSmallToHoldOne", [](TempFolder& f) { return f.Save(TwoBlocks(1100, MinImageSize - 1)); },
                    0, {}, ""},
        DamageCase {"BlockPastTheImagesEnd", [](TempFolder& f) { return f.Save(TwoBlocks(30000)); }, 0,
                    {FirstBlock, FirstBlock + 128}, "Read beyond end of image at byte 61440000"},
        // The table is read whole before any block, so nothing comes back.
        DamageCase {"BlockNoSectorNumberCanName", [](TempFolder& f) { return f.Save(TwoBlocks(65536)); }, 0, {},
                    "Range check error at byte 614408"},
        DamageCase {"UnreadableSector", [](TempFolder& f) { return f.Save(TwoBlocks(1100)); }, SecondBlock,
                    {FirstBlock, FirstBlock + 128}, "Image read error at byte 2252800: Input/output error"},
        DamageCase {"EwfChunkFailingItsChecksum",
                    [](TempFolder& f) {
                        const std::string ewf = MakeEwfImage(f.Save(TwoBlocks(1100)), f.PathOf("ewf"), MiB);
                        EXPECT_TRUE(CorruptEwfImage(ewf, "Damaged here"));
                        return ewf;
                    },
                    0, {FirstBlock, FirstBlock + 128},
                    "Image read error at byte 2252800: a chunk of the EWF image fails its checksum"}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
