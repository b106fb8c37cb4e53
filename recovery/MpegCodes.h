#pragma once

#include <cstddef>
#include <cstdint>

// The codes of an MPEG-2 program stream as DVD-style recorders write it:
// each follows a start code prefix 00 00 01. Picture-level codes of the
// video stream are in VideoStartCodes.h.
namespace mpeg {

inline constexpr std::uint8_t ProgramEndCode = 0xB9;
inline constexpr std::uint8_t PackStartCode = 0xBA;
inline constexpr std::uint8_t SystemHeaderCode = 0xBB;
// Stream ids of PES packets: the lowest of them is the system header's.
inline constexpr std::uint8_t LowestStreamId = SystemHeaderCode;
inline constexpr std::uint8_t PrivateStream1 = 0xBD; // AC-3, LPCM, subpictures, behind a substream id
inline constexpr std::uint8_t PaddingStream = 0xBE;
inline constexpr std::uint8_t PrivateStream2 = 0xBF; // navigation packets
inline constexpr std::uint8_t FirstAudioStream = 0xC0; // MPEG audio
inline constexpr std::uint8_t LastAudioStream = 0xDF;
inline constexpr std::uint8_t FirstVideoStream = 0xE0;
inline constexpr std::uint8_t LastVideoStream = 0xEF;

// Substream ids, the first payload byte of a private stream 1 packet.
inline constexpr std::uint8_t FirstAc3Substream = 0x80;
inline constexpr std::uint8_t LastAc3Substream = 0x87;
inline constexpr std::uint8_t FirstLpcmSubstream = 0xA0;
inline constexpr std::uint8_t LastLpcmSubstream = 0xA7;

// The PES header's fixed part: start code, id, length, two flag bytes and
// the header data length.
inline constexpr std::size_t PesFixedBytes = 9;
// After the substream id of an AC-3 packet: frame count and the first
// frame's pointer.
inline constexpr std::size_t Ac3HeadBytes = 4;
// After the substream id of an LPCM packet: frame count, first unit's
// pointer, then emphasis and frame number, the format (quantisation,
// sample rate, channels) and the dynamic range control.
inline constexpr std::size_t LpcmHeadBytes = 7;
inline constexpr std::size_t LpcmFormatByte = 5;
// Where the header's first access unit pointer lies: it counts from its own
// last byte, so a unit right at the start of the samples is 4 bytes on.
inline constexpr std::size_t LpcmUnitPointerByte = 2;
inline constexpr std::size_t LpcmUnitPointerToSamples = 4;

} // namespace mpeg
