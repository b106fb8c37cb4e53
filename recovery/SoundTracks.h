#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// MPEG audio (Layers I-III in streams 0xC0-0xDF) and LPCM (private stream 1,
// substreams 0xA0-0xA7) as DVD-style streams carry them, and how one of each
// is followed through the packs of a chunk. AC-3 has its own home
// (Ac3Track.h): its frames carry a check word, these do not.

// What the recogniser reads of one MPEG audio packet. Frames start with a
// sync word that sound data can hold by chance too, so every place where a
// well-formed header lies is given, and the track picks the one where the
// frame left open before ends.
struct MpegAudioPacket {
    static constexpr std::size_t MaxHeaders = 24;
    std::uint8_t Stream = 0;
    std::uint16_t DataLength = 0;
    bool HasPts = false;
    std::uint64_t Pts = 0; // of the first frame that begins here
    std::uint8_t Headers = 0;
    // Where well-formed headers begin in the data, in order, and their four
    // bytes; a header cut off by the packet's end is not among them.
    std::array<std::uint16_t, MaxHeaders> HeaderAt {};
    std::array<std::uint32_t, MaxHeaders> HeaderWord {};
    bool TooManyHeaders = false; // more than MaxHeaders: the list is not whole
};

// What the recogniser reads of one LPCM packet's header.
struct LpcmPacket {
    std::uint8_t Substream = 0;
    std::uint16_t DataLength = 0;
    bool HasPts = false;
    std::uint64_t Pts = 0;
    // Quantisation, sample rate and channels, as the header's fifth byte
    // holds them; packets of one stream all say the same.
    std::uint8_t Format = 0;
    // The header's first access unit pointer: the unit the stamp is of
    // begins this many bytes, less 4, into the samples.
    std::uint16_t FirstUnit = 0;
};

namespace mpegaudio {

// The frame's length in bytes from its header, 0 where the header is not
// one a frame can have (free format, reserved values).
std::uint16_t FrameBytes(std::uint32_t header);
// The frame's length in 90 kHz ticks, 0 where it is no whole number of them.
std::uint16_t FrameTicks(std::uint32_t header);
// The header's fields that stay the same from frame to frame of a stream:
// version, layer, check word, sample rate and channel mode. (The bit rate
// may change where the stream's rate varies; padding changes by design.)
inline constexpr std::uint32_t SteadyFields = 0xFFFF0CC0u;

} // namespace mpegaudio

namespace lpcm {

// Bytes and samples of the smallest whole group of samples of all channels,
// from the format byte; 0 bytes for a format the stream cannot have.
struct Grouping {
    std::uint16_t Bytes = 0;
    std::uint16_t Samples = 0;
    std::uint32_t Rate = 0;
};
Grouping GroupOf(std::uint8_t format);

} // namespace lpcm

// One MPEG audio stream followed through the packs of a chunk: the frame
// begun last is carried as its size and the bytes of it so far; the next
// packet must have a header right where it ends, and the time stamp of the
// first frame that begins there must be the last one's plus the frames
// between.
struct MpegAudioTrack {
    std::uint8_t Stream = 0;
    bool Synced = false;
    std::uint32_t Steady = 0; // the stream's steady header fields
    std::uint16_t FrameBytes = 0; // of the frame open at the end
    std::uint16_t Have = 0;       // bytes of it so far; 0 when none is open
    std::uint16_t FrameTicks = 0;
    bool LeadOpen = true;
    bool LeadValid = true;
    std::uint16_t LeadLength = 0;
    // LeadLength counts every byte of the stream before the first frame
    // placed, though frames that could not be placed (a lone header, which
    // sound data may hold by chance) may begin among them; PlacedPts is the
    // stamp of that first frame placed.
    bool LeadCounted = true;
    bool HasPlacedPts = false;
    std::uint64_t PlacedPts = 0;
    // The first header of the lead that could not be placed (0 where none):
    // where it begins, counted as LeadLength counts, and the stamp of its
    // frame where its packet has one. Where no frame follows it in the
    // chunk, only the chunks on both sides can show whether it is a frame's.
    std::uint32_t LoneHeader = 0;
    std::uint16_t LoneAt = 0;
    bool HasLonePts = false;
    std::uint64_t LonePts = 0;
    bool HasNextPts = false;
    std::uint64_t NextPts = 0;
    bool HasFirstPts = false;
    std::uint64_t FirstPts = 0;
};

// Follows one packet; false when it cannot continue the track. A packet of
// another stream leaves the track as it is.
bool FollowMpegAudio(MpegAudioTrack& track, const MpegAudioPacket& packet);

// One LPCM stream followed through the packs of a chunk. Its samples run on
// without headers, so what shows a packet continues the track is the format
// and the time: each packet's stamp is of a frame that begins in it, so the
// time of the packet's first sample lies between its stamp less the
// packet's own length and the stamp. Packets in step narrow that down; one
// whose stamp cannot be in step with the ones before skips samples or
// belongs to another recording.
struct LpcmTrack {
    std::uint8_t Substream = 0;
    bool Synced = false;
    std::uint8_t Format = 0;
    // The time of the next packet's first sample, in sixteenths of a tick
    // (a sample at 48 kHz lasts 30 of them): no earlier than Earliest and no
    // later than Latest, once a stamp was seen.
    bool Timed = false;
    std::uint64_t Earliest = 0;
    std::uint64_t Latest = 0;
    std::uint32_t PartialBytes = 0; // of a group begun and not finished
    // Where the multiplexer stamps the unit the header's pointer names, the
    // time of each sample is exact: Next is the time of the next packet's
    // first sample (in sixteenths of a tick), once a stamp gave it, and
    // First that of the track's first sample. A stamp that does not agree
    // shows the multiplexer stamps otherwise, and the track is no longer
    // exact (some stamp the sound they were given, not the units they
    // send).
    bool ExactSeen = false;  // a stamp gave the times
    bool Exact = true;       // and every stamp since agreed to them
    bool ExactChecked = false; // by a second stamp at least
    std::uint64_t First = 0;
    std::uint64_t Next = 0;
    std::uint64_t SamplesBefore = 0; // before the first stamp, while none was seen
};

// The times a track's samples have, in 90 kHz ticks: of its first sample and
// of the one after its last, where the track is exact.
struct LpcmTimes {
    bool Known = false;
    std::uint64_t First = 0;
    std::uint64_t Next = 0;
};
LpcmTimes ExactTimes(const LpcmTrack& track);

bool FollowLpcm(LpcmTrack& track, const LpcmPacket& packet);
