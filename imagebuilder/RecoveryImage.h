#pragma once

#include "ImageBuilder.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

// A disk as a recorder leaves it for recovery: pieces of recordings laid one
// after another in whatever order the test says, edge to edge or with junk
// and zeros between. Saved as a sparse file.
class RecoveryImage {
public:
    static constexpr std::uint64_t Sector = 2048;

    // Pieces are laid from firstSector on; the sectors before it stay
    // zero (or hold a catalogue).
    explicit RecoveryImage(std::uint64_t firstSector = 16) : Next_(firstSector * Sector) {}

    // Lays sectors [first, first + count) of recording next; a recording
    // that ends inside its last sector leaves the rest of that sector as
    // junk, as a disk would. Returns the image offset of the piece.
    std::uint64_t Piece(std::span<const std::byte> recording, std::uint64_t first, std::uint64_t count);
    // Bytes no pack begins with.
    RecoveryImage& Junk(std::uint64_t sectors);
    RecoveryImage& Zeros(std::uint64_t sectors);
    // Zero bytes that need not fill a sector: what follows lies off the
    // image's own sector grid, as on a disk whose recorder area starts at
    // an odd 512-byte sector.
    RecoveryImage& Shift(std::uint64_t bytes);

    std::uint64_t End() const { return Next_; }
    // The image, for a catalogue or a bigger size; its size follows End()
    // unless made larger.
    ImageBuilder& Image() { return Image_; }
    void Save(const std::string& path);

private:
    std::uint64_t Next_;
    ImageBuilder Image_ {0};
};

// Sector counts of a recording's pieces: lengths taken in turn, the last
// piece whatever is left.
std::vector<std::uint64_t> CutIntoPieces(std::uint64_t sectors, std::span<const std::uint64_t> lengths);

inline std::uint64_t SectorsOf(std::span<const std::byte> recording)
{
    return (recording.size() + RecoveryImage::Sector - 1) / RecoveryImage::Sector;
}

// A PES packet of stream id with an optional PTS and the given payload;
// for private stream 1 the payload starts with the substream header.
std::vector<std::byte> MakePesPacket(std::uint8_t streamId, std::span<const std::byte> payload, long long pts = -1);

// One 2048-byte MPEG-2 pack: the header with the clock and mux rate, the
// packets, and a padding packet to fill the sector.
std::vector<std::byte> MakePack(std::uint64_t scr, std::uint32_t muxRate,
                                std::span<const std::vector<std::byte>> packets);
