#pragma once

#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

// A recorder's disk with the video of three recordings on it, made from
// ffmpeg's test streams: the test card in three pieces out of order, then
// the colour bars and the RGB test card, each whole, with junk and zeros
// between them. Its catalogue lists "Test card", "Bars" and "RGB card",
// and, when linked, each entry holds the place of its recording's first
// piece in bytes the recorder leaves unexplained: the first and third in
// 2048-byte sectors, big-endian, at byte 92; the second in 512-byte
// sectors, little-endian, at byte 7.
struct RecoveryDisk {
    std::vector<std::byte> Card;
    std::vector<std::byte> Bars;
    std::vector<std::byte> Rgb;
    QString Path;
    // Where the ten sectors of zeros between the bars and the card's last
    // piece begin.
    std::uint64_t Zeros = 0;

    // Empty streams when ffmpeg cannot make them here.
    static RecoveryDisk Make(const QString& path, bool linked = true);
    bool Made() const { return !Path.isEmpty(); }
};
