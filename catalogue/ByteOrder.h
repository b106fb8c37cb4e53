#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The recorder writes every multi-byte number most significant byte first.
// These are the only places where such a number becomes a host value.

constexpr std::uint16_t Swap16(std::uint16_t value)
{
    return static_cast<std::uint16_t>((value >> 8) | (value << 8));
}

constexpr std::uint32_t Swap32(std::uint32_t value)
{
    return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) | (value << 24);
}

inline std::uint16_t LoadBigEndian16(const std::byte* bytes)
{
    std::uint16_t value;
    std::memcpy(&value, bytes, sizeof value);
    return std::endian::native == std::endian::little ? Swap16(value) : value;
}

inline std::uint32_t LoadBigEndian32(const std::byte* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return std::endian::native == std::endian::little ? Swap32(value) : value;
}

// True when the first four bytes are zero: the recorder's end mark for
// block tables and descriptor blocks. Byte order does not matter here.
inline bool FirstFourBytesZero(const std::byte* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value == 0;
}
