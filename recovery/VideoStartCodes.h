#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// MPEG-2 video start codes (00 00 01 and a code byte) in a piece of the
// elementary stream. Slices carry their picture row in the code (1-175),
// so where one pack's video stops and the next one's starts tells whether
// the second continues the first: the next slice is on the same row or the
// one below, and a new picture or sequence follows only a picture's last row.
namespace video {

inline constexpr std::uint8_t PictureCode = 0x00;
inline constexpr std::uint8_t LastSliceCode = 0xAF;
inline constexpr std::uint8_t UserDataCode = 0xB2;
inline constexpr std::uint8_t SequenceCode = 0xB3;
inline constexpr std::uint8_t ExtensionCode = 0xB5;
inline constexpr std::uint8_t SequenceEndCode = 0xB7;
inline constexpr std::uint8_t GroupCode = 0xB8;

struct StartCodes {
    bool HasFirst = false;
    std::uint8_t First = 0;
    bool HasLast = false;
    std::uint8_t Last = 0;
};

// The first and last start codes wholly inside bytes.
StartCodes FindStartCodes(std::span<const std::byte> bytes);

// The same for bytes that follow previous (its last few bytes suffice):
// a start code may begin in previous and end in bytes.
StartCodes FindStartCodesAfter(std::span<const std::byte> previous, std::span<const std::byte> bytes);

// Whether a piece whose first start code is `first` can follow a piece whose
// last start code was `last`; rows is the picture's height in macroblock
// rows, 0 when unknown.
bool CodesContinue(std::uint8_t last, std::uint8_t first, unsigned rows);

} // namespace video
