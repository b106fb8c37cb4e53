/*
 * Lays the three test streams out on a recovery image in a fixed order, with junk and zeros
 * between pieces, and sizes the image to 36 MiB. It then writes a catalogue of the three
 * recordings and, when linked, stores each recording's first-piece position in its catalogue
 * entry.
 */
#include "RecoveryDisk.h"

#include "ImageBuilder.h"
#include "RecoveryImage.h"
#include "TestStreams.h"

#include <QFile>

RecoveryDisk RecoveryDisk::Make(const QString& path, bool linked)
{
    RecoveryDisk made;
    made.Card = StreamBytes(TestStream::TestCard);
    made.Bars = StreamBytes(TestStream::ColourBars);
    made.Rgb = StreamBytes(TestStream::RgbCard);
    // Without every stream the disk is not saved and Path stays empty, so Made reports false.
    if (made.Card.empty() || made.Bars.empty() || made.Rgb.empty())
        return made;

    RecoveryImage disk(16);
    const std::uint64_t cardSectors = SectorsOf(made.Card);
    // The card's middle sectors go down first, then its start, whose position is what the
    // catalogue links to.
    disk.Piece(made.Card, 100, 50);
    const std::uint64_t cardStart = disk.Piece(made.Card, 0, 100);
    disk.Junk(3);
    const std::uint64_t barsStart = disk.Piece(made.Bars, 0, SectorsOf(made.Bars));
    made.Zeros = disk.End();
    disk.Zeros(10);
    disk.Piece(made.Card, 150, cardSectors - 150);
    disk.Junk(2);
    const std::uint64_t rgbStart = disk.Piece(made.Rgb, 0, SectorsOf(made.Rgb));

    ImageBuilder& image = disk.Image();
    image.Resize(36 * 1024 * 1024);
    const std::vector<RecordingFields> fields = {
        {.Year = 2009, .Month = 1, .Day = 14, .Hour = 20, .Minute = 15, .Title = "Test card"},
        {.Year = 2009, .Month = 2, .Day = 3, .Hour = 9, .Minute = 5, .Title = "Bars"},
        {.Year = 2010, .Month = 12, .Day = 31, .Hour = 23, .Minute = 59, .Title = "RGB card"},
    };
    PutCatalogue(image, fields, 2, 4, 1, 16);
    if (linked) {
        // Catalogue entries start at byte 4 × 2048 and lie 128 bytes apart; each stored position
        // is a byte offset divided by its sector size.
        const std::uint64_t first = 4 * 2048;
        image.PutBigEndian32(first + 92, static_cast<std::uint32_t>(cardStart / 2048));
        const auto barsSector = static_cast<std::uint32_t>(barsStart / 512);
        // Written byte by byte, lowest first, because this entry holds its sector number
        // little-endian.
        const std::byte little[4] = {std::byte(barsSector & 0xFF), std::byte((barsSector >> 8) & 0xFF),
                                     std::byte((barsSector >> 16) & 0xFF), std::byte(barsSector >> 24)};
        image.Put(first + 128 + 7, little);
        image.PutBigEndian32(first + 2 * 128 + 92, static_cast<std::uint32_t>(rgbStart / 2048));
    }
    disk.Save(QFile::encodeName(path).toStdString());
    made.Path = path;
    return made;
}
