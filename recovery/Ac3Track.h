#pragma once

#include "PackRecogniser.h"

#include <cstdint>

// One AC-3 substream followed through the packs of a chunk. Frames cross
// packet boundaries, so the frame begun last is carried as its length so
// far and the CRC register over those bytes; the next packet's leading
// bytes must finish it exactly, and the CRC over the whole frame must check.
// The bytes before the chunk's first frame (its lead) are kept the same way,
// for the joiner to finish a frame that another chunk began.
struct Ac3Track {
    std::uint8_t Substream = 0;
    bool Synced = false;
    std::uint16_t FrameBytes = 0;
    std::uint16_t Have = 0; // bytes of the current frame so far
    std::uint16_t Crc = 0;
    std::uint64_t FrameTicks = 0;
    bool LeadOpen = true;
    bool LeadValid = true;
    std::uint16_t LeadLength = 0;
    std::uint16_t LeadCrc = 0;
    bool HasNextPts = false;
    std::uint64_t NextPts = 0;
    bool HasFirstPts = false;
    std::uint64_t FirstPts = 0;
};

// Follows one AC-3 packet; false when it cannot continue the track. A
// packet of another substream leaves the track as it is.
bool FollowAc3(Ac3Track& track, const Ac3Packet& packet);
