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

// The same, and how many of the codes are pictures' headers, in one look
// at each byte.
struct CodesSeen {
    StartCodes Codes;
    unsigned Pictures = 0;
};
CodesSeen ReadStartCodes(std::span<const std::byte> bytes);

// The same for bytes that follow previous (its last few bytes suffice):
// a start code may begin in previous and end in bytes.
StartCodes FindStartCodesAfter(std::span<const std::byte> previous, std::span<const std::byte> bytes);

// Whether a piece whose first start code is `first` can follow a piece whose
// last start code was `last`; rows is the picture's height in macroblock
// rows, 0 when unknown, and then seenRows the lowest row a slice of the
// same stream showed (0 when none did) and the height one a DVD's pictures
// have.
bool CodesContinue(std::uint8_t last, std::uint8_t first, unsigned rows, unsigned seenRows = 0);

// Whether first, following last, goes on inside one picture: the next
// slice, or the first slice after the picture's header.
bool WithinPicture(std::uint8_t last, std::uint8_t first);

// The lowest picture row among codes, for seenRows.
inline unsigned LowestRow(unsigned seenRows, std::uint8_t code)
{
    return code >= 0x01 && code <= LastSliceCode && code > seenRows ? code : seenRows;
}

// Whether a piece whose last start code is `last` may stop inside a
// picture: at its header or at a slice above its last row (rows as above;
// when unknown, at any slice).
bool PictureUnfinished(std::uint8_t last, unsigned rows);

} // namespace video
