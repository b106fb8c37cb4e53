/*
 * Lays recording pieces, junk and zeros one after another into an ImageBuilder, and builds the
 * MPEG-2 bytes that tests lay there. Each placing step advances the shared cursor Next_ and grows
 * the image to reach it, so pieces follow in call order. Piece fills a part-used last sector with
 * junk, while Zeros and Shift only move the cursor and put nothing. CutIntoPieces splits a sector
 * count into piece lengths, and MakePesPacket and MakePack build one PES packet and one full
 * 2048-byte pack.
 */
#include "RecoveryImage.h"

#include <algorithm>

namespace {

// Fill for junk sectors and for the unused tail of a piece's last sector.
constexpr std::byte JunkByte {0xA5};

} // namespace

std::uint64_t RecoveryImage::Piece(std::span<const std::byte> recording, std::uint64_t first, std::uint64_t count)
{
    // Both ends are clamped to the recording, so a range past its end lays fewer bytes; e.g. a
    // 5000-byte recording with first 2 and count 1 gives begin 4096, end 5000 and used 904.
    const std::uint64_t begin = std::min<std::uint64_t>(first * Sector, recording.size());
    const std::uint64_t end = std::min<std::uint64_t>((first + count) * Sector, recording.size());
    const std::uint64_t offset = Next_;
    const std::uint64_t used = end - begin;
    // The cursor moves by whole sectors: 904 bytes advance it 2048, and the other 1144 bytes are
    // put as junk below.
    Next_ += (used + Sector - 1) / Sector * Sector;
    // Growing the image first keeps the piece inside it when it is saved.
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
    // Only the cursor and the size move; no bytes are put for these sectors.
    Next_ += sectors * Sector;
    Image_.Resize(std::max(Image_.Size(), Next_));
    return *this;
}

RecoveryImage& RecoveryImage::Shift(std::uint64_t bytes)
{
    // Unlike Zeros, this can leave the cursor off a 2048-byte boundary, and later Piece and Junk
    // calls keep that offset because they advance by whole sectors.
    Next_ += bytes;
    Image_.Resize(std::max(Image_.Size(), Next_));
    return *this;
}

void RecoveryImage::Save(const std::string& path) { Image_.Save(path); }

std::vector<std::uint64_t> CutIntoPieces(std::uint64_t sectors, std::span<const std::uint64_t> lengths)
{
    std::vector<std::uint64_t> pieces;
    for (std::size_t i = 0; sectors > 0; ++i) {
        // An empty lengths list makes a single piece of all sectors; otherwise lengths repeat in
        // turn and the last is clipped to what is left, e.g. 10 sectors with {3, 4} gives 3, 4, 3.
        const std::uint64_t length = std::min(sectors, lengths.empty() ? sectors : lengths[i % lengths.size()]);
        pieces.push_back(length);
        sectors -= length;
    }
    return pieces;
}

std::vector<std::byte> MakePesPacket(std::uint8_t streamId, std::span<const std::byte> payload, long long pts)
{
    // Start code, stream id, a length filled in below, two flag bytes and the header-data length;
    // the PTS flag 0x80 and a header-data length of 5 are set only when pts is non-negative.
    std::vector<std::byte> packet = {std::byte {0}, std::byte {0}, std::byte {1}, std::byte {streamId},
                                     std::byte {0}, std::byte {0}, std::byte {0x81},
                                     std::byte {pts >= 0 ? std::uint8_t {0x80} : std::uint8_t {0}},
                                     std::byte {pts >= 0 ? std::uint8_t {5} : std::uint8_t {0}}};
    if (pts >= 0) {
        const auto stamp = static_cast<std::uint64_t>(pts);
        // The 33-bit PTS is spread over five bytes in groups of 3, 15 and 15 bits, each followed
        // by a marker bit of 1.
        packet.push_back(static_cast<std::byte>(0x21 | ((stamp >> 29) & 0x0E)));
        packet.push_back(static_cast<std::byte>(stamp >> 22));
        packet.push_back(static_cast<std::byte>(((stamp >> 14) & 0xFE) | 1));
        packet.push_back(static_cast<std::byte>(stamp >> 7));
        packet.push_back(static_cast<std::byte>(((stamp << 1) & 0xFE) | 1));
    }
    packet.insert(packet.end(), payload.begin(), payload.end());
    // The length field counts everything after itself, that is all but the first six bytes.
    const std::size_t length = packet.size() - 6;
    packet[4] = static_cast<std::byte>(length >> 8);
    packet[5] = static_cast<std::byte>(length);
    return packet;
}

std::vector<std::byte> MakePack(std::uint64_t scr, std::uint32_t muxRate,
                                std::span<const std::vector<std::byte>> packets)
{
    // The clock counts 27 MHz units: base is in 90 kHz ticks and extension is the remainder, e.g.
    // scr 27000301 gives base 90001 and extension 1.
    const std::uint64_t base = scr / 300;
    const std::uint64_t extension = scr % 300;
    // The 14-byte header spreads the 33-bit base and 9-bit extension between marker bits, then the
    // 22-bit mux rate, and its last byte declares no stuffing bytes.
    std::vector<std::byte> pack = {
        std::byte {0},
        std::byte {0},
        std::byte {1},
        std::byte {0xBA},
        static_cast<std::byte>(0x44 | ((base >> 27) & 0x38) | ((base >> 28) & 0x03)),
        static_cast<std::byte>(base >> 20),
        static_cast<std::byte>(((base >> 12) & 0xF8) | 0x04 | ((base >> 13) & 0x03)),
        static_cast<std::byte>(base >> 5),
        static_cast<std::byte>(((base << 3) & 0xF8) | 0x04 | ((extension >> 7) & 0x03)),
        static_cast<std::byte>(((extension << 1) & 0xFE) | 1),
        static_cast<std::byte>(muxRate >> 14),
        static_cast<std::byte>(muxRate >> 6),
        static_cast<std::byte>(((muxRate << 2) & 0xFC) | 0x03),
        std::byte {0xF8},
    };
    for (const std::vector<std::byte>& packet : packets)
        pack.insert(pack.end(), packet.begin(), packet.end());
    // A padding packet needs six header bytes, so it is added only when at least six are free;
    // e.g. a 2000-byte pack gives a padding length of 42 and ends exactly at 2048.
    if (pack.size() + 6 <= RecoveryImage::Sector) {
        const std::size_t fill = RecoveryImage::Sector - pack.size() - 6;
        for (const int b : {0x00, 0x00, 0x01, 0xBE})
            pack.push_back(static_cast<std::byte>(b));
        pack.push_back(static_cast<std::byte>(fill >> 8));
        pack.push_back(static_cast<std::byte>(fill));
        pack.resize(RecoveryImage::Sector, std::byte {0xFF});
    }
    // A pack longer than a sector is cut to 2048 bytes, and one that left fewer than six bytes
    // free is filled with zeros.
    pack.resize(RecoveryImage::Sector);
    return pack;
}
