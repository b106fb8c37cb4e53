#include "RecoveryImage.h"

#include <algorithm>

namespace {

constexpr std::byte JunkByte {0xA5};

} // namespace

std::uint64_t RecoveryImage::Piece(std::span<const std::byte> recording, std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t begin = std::min<std::uint64_t>(first * Sector, recording.size());
    const std::uint64_t end = std::min<std::uint64_t>((first + count) * Sector, recording.size());
    const std::uint64_t offset = Next_;
    const std::uint64_t used = end - begin;
    Next_ += (used + Sector - 1) / Sector * Sector;
    Image_.Resize(std::max(Image_.Size(), Next_));
    Image_.Put(offset, recording.subspan(begin, used));
    if (used % Sector != 0)
        Image_.Put(offset + used, std::vector<std::byte>(Sector - used % Sector, JunkByte));
    return offset;
}

RecoveryImage& RecoveryImage::Junk(std::uint64_t sectors)
{
    const std::uint64_t offset = Next_;
    Next_ += sectors * Sector;
    Image_.Resize(std::max(Image_.Size(), Next_));
    Image_.Put(offset, std::vector<std::byte>(sectors * Sector, JunkByte));
    return *this;
}

RecoveryImage& RecoveryImage::Zeros(std::uint64_t sectors)
{
    Next_ += sectors * Sector;
    Image_.Resize(std::max(Image_.Size(), Next_));
    return *this;
}

void RecoveryImage::Save(const std::string& path) { Image_.Save(path); }

std::vector<std::uint64_t> CutIntoPieces(std::uint64_t sectors, std::span<const std::uint64_t> lengths)
{
    std::vector<std::uint64_t> pieces;
    for (std::size_t i = 0; sectors > 0; ++i) {
        const std::uint64_t length = std::min(sectors, lengths.empty() ? sectors : lengths[i % lengths.size()]);
        pieces.push_back(length);
        sectors -= length;
    }
    return pieces;
}
