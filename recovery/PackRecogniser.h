#pragma once

#include "SoundTracks.h"
#include "VideoEdge.h"

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t PackBytes = 2048;

// Which elementary streams a pack carries.
enum StreamBits : std::uint8_t {
    VideoStream = 1,    // MPEG video, 0xE0-0xEF
    Ac3Stream = 2,      // private stream 1, AC-3 substreams 0x80-0x87
    MpegAudioStream = 4, // 0xC0-0xDF
    OtherPrivate = 8,   // subpictures and the like in private stream 1
    NavigationStream = 16, // private stream 2
    LpcmStream = 32,    // private stream 1, LPCM substreams 0xA0-0xA7
};

// What a sequence header says about the pictures; zero where none was seen.
struct VideoSettings {
    std::uint16_t Width = 0;
    std::uint16_t Height = 0;
    std::uint8_t Aspect = 0;
    std::uint8_t RateCode = 0;

    bool Known() const { return RateCode != 0; }
    // The picture's height in rows of 16-line macroblocks, 0 when unknown.
    unsigned Rows() const { return (Height + 15u) / 16u; }
    friend bool operator==(const VideoSettings&, const VideoSettings&) = default;
};

// The 90 kHz ticks of one picture for a frame rate code, 0 when unknown.
// Rates that are not whole ticks round down; comparisons allow a tick.
std::uint32_t PicturePeriod(std::uint8_t rateCode);

// One AC-3 packet: where its frame bytes lie in the sector and where, among
// them, the first frame begins.
struct Ac3Packet {
    std::uint16_t DataOffset = 0;
    std::uint16_t DataLength = 0;
    std::uint16_t FirstFrame = 0; // index into the data; valid when Frames > 0
    std::uint8_t Frames = 0;      // frames that begin in this packet
    std::uint8_t Substream = 0;
    bool HasPts = false;
    std::uint64_t Pts = 0; // of the first frame that begins here
    // CRC registers (from zero) of the bytes before the first frame that
    // begins here, and of the bytes from the last one on, which begins at
    // TailStart (DataLength when no frame begins or its place is unclear).
    std::uint16_t LeadCrc = 0;
    std::uint16_t TailStart = 0;
    std::uint16_t TailCrc = 0;
    // The frames that begin here: each starts with the sync word where the
    // one before ends, all of one size, the last no longer than that.
    bool FramesLineUp = true;
    // Their size and length in 90 kHz ticks, as the first whole header
    // says (0 when the only frame's header is cut off by the packet's end;
    // ticks 0 also where a frame is no whole number of ticks long).
    std::uint16_t FrameBytes = 0;
    std::uint16_t FrameTicks = 0;
};

// Everything the survey and the linking need to know about one sector.
struct PackInfo {
    bool IsPack = false;
    // Bytes of the pack: 2048, or less for a last pack that ends the stream
    // inside its sector.
    std::uint16_t Length = 0;
    bool EndsStream = false;
    std::uint64_t Scr = 0;
    std::uint32_t MuxRate = 0;
    std::uint8_t Streams = 0;

    bool HasVideoStamp = false;
    std::uint64_t VideoStamp = 0; // DTS, or PTS where the packet has no DTS
    VideoSettings Video;          // when a sequence header starts a video packet
    // Where the first video packet's payload lies in the sector, and what
    // it holds at its edges.
    std::uint16_t VideoOffset = 0;
    std::uint16_t VideoLength = 0;
    VideoEdges VideoEdge;

    bool HasAc3 = false;
    Ac3Packet Ac3; // the first AC-3 packet of the pack

    bool HasMpegAudio = false;
    MpegAudioPacket MpegAudio; // the first MPEG audio packet of the pack

    bool HasLpcm = false;
    LpcmPacket Lpcm; // the first LPCM packet of the pack
};

// Reads one sector as a DVD-style MPEG-2 pack: the pack header with its
// marker bits, then PES packets end to end until the sector is full (or an
// end code). Anything else, or any packet that breaks the rules, is "not a
// pack". A pure function of the bytes, and everything the survey and the
// joiner need of them: nothing later looks at the sector again.
PackInfo RecognisePack(std::span<const std::byte> sector);
