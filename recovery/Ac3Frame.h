#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// AC-3 sync frames as DVD-style streams carry them in private stream 1.
// Each frame starts with the sync word 0B 77 and ends with a CRC word chosen
// so that the CRC-16 (x^16 + x^15 + x^2 + 1, register starting at zero) of
// the frame without its sync word is zero.
namespace ac3 {

inline constexpr std::uint16_t SyncWord = 0x0B77;
inline constexpr std::size_t HeaderBytes = 5;
inline constexpr std::size_t MaxFrameBytes = 3840;
// 1536 samples at 48 kHz, in 90 kHz ticks.
inline constexpr std::uint64_t FrameTicks48k = 2880;

// The frame's length in bytes from the sample rate and frame size codes of
// its fifth byte, or 0 for codes the format does not define.
std::uint16_t FrameBytes(std::uint8_t rateAndSizeCode);

// Feeds bytes through the CRC register. The CRC is linear: the register of
// a||b is Shift(Crc(a), b.size()) ^ Crc(b), so two halves of a frame seen at
// different times can be checked without keeping either.
std::uint16_t Crc(std::uint16_t crc, std::span<const std::byte> bytes);
// The register after length more zero bytes.
std::uint16_t Shift(std::uint16_t crc, std::size_t length);
// The register over a whole frame of frameBytes that checks: its sync word
// followed by a remainder of zero.
std::uint16_t WholeFrameCrc(std::uint16_t frameBytes);

namespace detail {
// The same as Crc, by table alone, on any processor.
std::uint16_t TableCrc(std::uint16_t crc, std::span<const std::byte> bytes);
} // namespace detail

} // namespace ac3
