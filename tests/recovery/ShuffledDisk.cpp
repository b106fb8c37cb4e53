/*
 * Builds shuffled disk layouts from seeded draws. ShuffledPieces cuts each recording into runs of
 * sectors and shuffles them. LayWithJunk or LayEdgeToEdge then lays the pieces into a
 * RecoveryImage in that order, so one seed gives the same layout each time.
 */
#include "ShuffledDisk.h"

#include <algorithm>

std::uint64_t SeededDraws::Between(std::uint64_t low, std::uint64_t high)
{
    // A linear congruential step. The high bits left after the shift are used, and the modulo
    // makes the range inclusive: Between(0, 5) gives one of 6 values.
    State_ = State_ * 6364136223846793005ull + 1442695040888963407ull;
    return low + (State_ >> 33) % (high - low + 1);
}

std::vector<DiskPiece> ShuffledPieces(std::span<const std::vector<std::byte>* const> recordings, SeededDraws& draws,
                                      std::uint64_t minPacks, std::uint64_t maxPacks)
{
    std::vector<DiskPiece> pieces;
    for (const std::vector<std::byte>* recording : recordings)
        for (std::uint64_t first = 0; first < SectorsOf(*recording);) {
            // The last piece takes whatever is left, which may be fewer than minPacks: 250 sectors
            // drawn as 100s give 100, 100 and 50.
            const std::uint64_t count = std::min(draws.Between(minPacks, maxPacks), SectorsOf(*recording) - first);
            pieces.push_back({recording, first, count});
            first += count;
        }
    // Fisher–Yates: each position, from the end down, swaps with one drawn at or before it.
    for (std::size_t i = pieces.size(); i > 1; --i)
        std::swap(pieces[i - 1], pieces[draws.Between(0, i - 1)]);
    return pieces;
}

void LayWithJunk(RecoveryImage& image, std::span<const DiskPiece> pieces, SeededDraws& draws)
{
    for (const DiskPiece& piece : pieces) {
        // Of six equal outcomes, three lay the piece right after the one before. The others put
        // noise, zeros or junk first.
        switch (draws.Between(0, 5)) {
        case 0: {
            const std::uint64_t sectors = draws.Between(1, 8);
            std::vector<std::byte> noise(sectors * RecoveryImage::Sector);
            for (std::byte& b : noise)
                b = static_cast<std::byte>(draws.Between(0, 255));
            // Zeros are laid first to move End past the noise's sectors, and the noise is then
            // written over them.
            const std::uint64_t offset = image.End();
            image.Zeros(sectors);
            image.Image().Put(offset, noise);
            break;
        }
        case 1:
            image.Zeros(draws.Between(1, 40));
            break;
        case 2:
            image.Junk(draws.Between(1, 4));
            break;
        default:
            break; // right after the piece before
        }
        image.Piece(*piece.Recording, piece.First, piece.Count);
    }
}

void LayEdgeToEdge(RecoveryImage& image, std::span<const DiskPiece> pieces)
{
    for (const DiskPiece& piece : pieces)
        image.Piece(*piece.Recording, piece.First, piece.Count);
}
