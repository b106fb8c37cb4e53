#pragma once

#include "ByteOrder.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Where the recorder keeps its catalogue, in image bytes.
inline constexpr std::uint64_t SectorSize = 2048;
inline constexpr std::uint64_t AnchorOffset = 2106; // sector 1, byte 58
inline constexpr std::uint64_t BlockTableEntrySize = 8;
inline constexpr std::uint64_t DescriptorSize = 128;
inline constexpr int DescriptorsPerBlock = 16;
inline constexpr std::uint32_t MaxSectorNumber = 65535;

// A big-endian 16-bit field as it lies on the disk.
struct BigEndian16 {
    std::array<std::byte, 2> Bytes;

    std::uint16_t Value() const { return LoadBigEndian16(Bytes.data()); }
};

// One recording as the recorder describes it: a plain copy of the 128 disk
// bytes. Fields are decoded only when a row is presented.
struct TRecordingDesc {
    BigEndian16 Year;
    std::uint8_t Month;
    std::uint8_t Day;
    std::uint8_t Hour;
    std::uint8_t Minute;
    std::uint8_t Second;
    std::array<std::byte, 16> Unused7;
    std::uint8_t SourceCode;
    std::array<std::uint8_t, 64> Title;
    std::array<std::byte, 2> Unused88;
    std::uint8_t LockFlag;
    std::uint8_t GenreCode;
    std::array<std::byte, 36> Unused92;

    static TRecordingDesc FromBytes(std::span<const std::byte, DescriptorSize> bytes);
    std::span<const std::byte, DescriptorSize> Bytes() const;
};

static_assert(sizeof(TRecordingDesc) == DescriptorSize);
static_assert(alignof(TRecordingDesc) == 1);
static_assert(offsetof(TRecordingDesc, Year) == 0);
static_assert(offsetof(TRecordingDesc, Month) == 2);
static_assert(offsetof(TRecordingDesc, Day) == 3);
static_assert(offsetof(TRecordingDesc, Hour) == 4);
static_assert(offsetof(TRecordingDesc, Minute) == 5);
static_assert(offsetof(TRecordingDesc, Second) == 6);
static_assert(offsetof(TRecordingDesc, SourceCode) == 23);
static_assert(offsetof(TRecordingDesc, Title) == 24);
static_assert(offsetof(TRecordingDesc, LockFlag) == 90);
static_assert(offsetof(TRecordingDesc, GenreCode) == 91);

inline TRecordingDesc TRecordingDesc::FromBytes(std::span<const std::byte, DescriptorSize> bytes)
{
    TRecordingDesc descriptor;
    std::memcpy(&descriptor, bytes.data(), DescriptorSize);
    return descriptor;
}

inline std::span<const std::byte, DescriptorSize> TRecordingDesc::Bytes() const
{
    return std::span<const std::byte, DescriptorSize>(reinterpret_cast<const std::byte*>(this), DescriptorSize);
}

// Byte offsets of the descriptor blocks, in block-table order.
using TDwordArray = std::vector<std::uint32_t>;
