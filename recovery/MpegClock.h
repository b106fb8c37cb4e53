#pragma once

#include <cstdint>

// Clocks of an MPEG-2 program stream. The system clock reference counts
// 27 MHz ticks in 42 bits (a 33-bit base at 90 kHz times 300 plus a 9-bit
// extension); time stamps count 90 kHz ticks in 33 bits. Both wrap, so
// "later by" is taken modulo their range.
inline constexpr std::uint64_t ScrRange = (std::uint64_t {1} << 33) * 300;
inline constexpr std::uint64_t TimeStampRange = std::uint64_t {1} << 33;
inline constexpr std::uint64_t ScrPerSecond = 27000000;
inline constexpr std::uint64_t TicksPerSecond = 90000;

// How far later is after earlier, assuming it is no more than half the range.
inline std::uint64_t ScrAdvance(std::uint64_t earlier, std::uint64_t later)
{
    return (later + ScrRange - earlier) % ScrRange;
}

inline std::uint64_t TimeStampAdvance(std::uint64_t earlier, std::uint64_t later)
{
    return (later - earlier) & (TimeStampRange - 1);
}

inline std::uint64_t TimeStampAdd(std::uint64_t stamp, std::uint64_t ticks)
{
    return (stamp + ticks) & (TimeStampRange - 1);
}

// The clock time one pack takes at the mux rate (in units of 50 bytes/s).
inline std::uint64_t PackTime(std::uint32_t muxRate, std::uint64_t bytes = 2048)
{
    return muxRate == 0 ? 0 : bytes * ScrPerSecond / (std::uint64_t {muxRate} * 50);
}
