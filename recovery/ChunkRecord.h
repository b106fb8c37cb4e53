#pragma once

#include "PackRecogniser.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The sound frame that runs across a chunk's end, or into its start: its
// length so far and, for AC-3, the CRC register over those bytes.
struct SoundEdge {
    std::uint16_t FrameBytes = 0; // frame length; 0 when the chunk never showed one
    std::uint16_t Length = 0;     // bytes of the frame on this side of the cut
    std::uint16_t Crc = 0;
    bool Known = false;
    // No frame begins in the chunk: Length and Crc cover all its sound, the
    // middle or the end of a frame another chunk began (a recording's last
    // pack of sound often holds nothing else).
    bool Open = false;
};

// One run of consecutive pack sectors that continue one another: where it
// lies and what its first and last packs say. Fixed in size, so a disk with
// a hundred thousand chunks costs a few megabytes, and joining never needs
// the disk again.
struct ChunkRecord {
    std::uint64_t Offset = 0;   // of the first sector
    std::uint64_t Sectors = 0;  // from the first to the last pack, every one of them a pack
    std::uint64_t Bytes = 0;    // of the packs in it
    std::uint64_t FirstScr = 0;
    std::uint64_t LastScr = 0;
    // Video time stamps of the first and last stamped packets.
    std::uint64_t FirstVideoStamp = 0;
    std::uint64_t LastVideoStamp = 0;
    // The sound stream followed (its stream or substream id, which tells
    // AC-3, MPEG audio and LPCM apart): PTS of the first frame that begins
    // in the chunk, and the PTS the next frame after the chunk must have.
    // LPCM has no frames to run across a cut, and no edges; its times are
    // of its first sample and of the one after its last, to the tick,
    // where its stamps tell them exactly.
    std::uint64_t FirstAudioPts = 0;
    std::uint64_t NextAudioPts = 0;
    // MPEG audio whose lead may hold frames the chunk could not place (a
    // lone header, which sound data may hold by chance): Lead.Length still
    // counts every byte before the first frame placed, and this is its
    // stamp, so the chunk before can place them. Where the lead holds a
    // lone header and no frame was placed, it is the stamp of the header's
    // frame instead (see LoneHeader).
    std::uint64_t PlacedAudioPts = 0;
    // MPEG audio whose lead holds a lone header and no frame placed: the
    // header (0 where none) and where it begins in the lead. A frame
    // finished right where it begins, or begun at it and finished by the
    // next chunk's lead, shows it is a frame's.
    std::uint32_t LoneHeader = 0;
    std::uint16_t LoneAt = 0;
    bool HasLonePts = false;
    std::uint32_t MuxRate = 0;
    // The smallest clock step between neighbouring packs: a busy
    // multiplexer sends pack after pack at it.
    std::uint32_t PlainStep = 0;
    SoundEdge Lead; // bytes before the first frame that begins in the chunk
    SoundEdge Tail; // the frame begun last and not finished in the chunk
    VideoSettings Video;
    std::uint8_t Streams = 0;
    bool EndsStream = false; // its last pack ends the program stream
    bool HasVideoStamps = false;
    bool HasAudioPts = false;
    bool HasNextAudioPts = false;
    bool HasPlacedAudioPts = false;
    std::uint8_t SoundStream = 0;
    // The settings of the sound followed: AC-3's frame size code, MPEG
    // audio's steady header fields, LPCM's format byte; 0 when unknown.
    std::uint32_t SoundFormat = 0;

    // The video elementary stream at both edges: the start codes nearest
    // each edge and the bytes right at it, where a code may be cut in two.
    bool HasVideoHead = false;
    std::uint8_t VideoHeadLength = 0;
    std::array<std::byte, 3> VideoHead {};
    bool HasFirstCode = false;
    std::uint8_t FirstCode = 0;
    bool HasVideoTail = false;
    std::uint8_t VideoTailLength = 0;
    std::array<std::byte, 3> VideoTail {};
    bool HasLastCode = false;
    std::uint8_t LastCode = 0;
    // The lowest picture row a slice in the chunk showed, a floor to the
    // picture's height where no sequence header says it.
    std::uint8_t SeenRows = 0;
    // Pictures begun after the one LastVideoStamp belongs to: each decodes a
    // picture period later.
    std::uint16_t PicturesSinceStamp = 0;
    // Pictures begun in the chunk before the one FirstVideoStamp belongs to.
    std::uint16_t PicturesBeforeStamp = 0;
    // Sectors that could not be read right before the chunk, where another
    // chunk ends right before them; 0 when the chunk follows anything else.
    // What the lost sectors held cannot be checked, so the survey ends a
    // chunk there and leaves the joiner to weigh the pair.
    std::uint32_t UnreadableBefore = 0;
    // The most ticks any pack of the chunk came past the time a picture or
    // sound frame still arriving was due: 0 for a multiplexer that keeps to
    // the buffer model, more for one that sends late, whose packs are then
    // judged against its own habit.
    std::uint32_t Lateness = 0;

    std::uint64_t End() const { return Offset + Sectors * PackBytes; }
};

static_assert(std::is_trivially_copyable_v<ChunkRecord>);
static_assert(sizeof(ChunkRecord) <= 160);
