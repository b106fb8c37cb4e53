#pragma once

#include "RecoveryImage.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Sectors [First, First + Count) of a recording, as one piece on the disk.
struct DiskPiece {
    const std::vector<std::byte>* Recording = nullptr;
    std::uint64_t First = 0;
    std::uint64_t Count = 0;
};

// The same seed lays the same disk on every run and every machine.
class SeededDraws {
public:
    explicit SeededDraws(std::uint32_t seed) : State_(seed * 2654435761u + 1u) {}
    // In [low, high].
    std::uint64_t Between(std::uint64_t low, std::uint64_t high);

private:
    std::uint64_t State_;
};

// Each recording cut into pieces of minPacks to maxPacks sectors (its last
// piece perhaps shorter), all of them shuffled together.
std::vector<DiskPiece> ShuffledPieces(std::span<const std::vector<std::byte>* const> recordings, SeededDraws& draws,
                                      std::uint64_t minPacks, std::uint64_t maxPacks);

// Pieces laid as a recorder's disk holds what is left after many
// recordings were made and deleted: about half of them right after the one
// before, the others after junk (random bytes, zero sectors or filler
// bytes) of a few sectors.
void LayWithJunk(RecoveryImage& image, std::span<const DiskPiece> pieces, SeededDraws& draws);

// Pieces laid one right after the other.
void LayEdgeToEdge(RecoveryImage& image, std::span<const DiskPiece> pieces);
