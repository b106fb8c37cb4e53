#include "SoundTracks.h"

#include "MpegClock.h"
#include "MpegCodes.h"

#include <algorithm>
#include <cstdlib>

namespace mpegaudio {
namespace {

struct Fields {
    unsigned Version; // 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
    unsigned Layer;   // 1, 2 or 3
    unsigned RateIndex;
    unsigned SampleIndex;
    unsigned Padding;
};

Fields Read(std::uint32_t header)
{
    return {(header >> 19) & 3u, 4u - ((header >> 17) & 3u), (header >> 12) & 15u, (header >> 10) & 3u,
            (header >> 9) & 1u};
}

unsigned SampleRate(const Fields& f)
{
    static constexpr unsigned Rates[3] = {44100, 48000, 32000};
    if (f.SampleIndex == 3 || f.Version == 1)
        return 0;
    const unsigned rate = Rates[f.SampleIndex];
    return f.Version == 3 ? rate : (f.Version == 2 ? rate / 2 : rate / 4);
}

// kbit/s by layer (MPEG-1) and for MPEG-2's lower rates.
unsigned BitRate(const Fields& f)
{
    static constexpr unsigned Mpeg1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
    };
    static constexpr unsigned Mpeg2[2][15] = {
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
        {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
    };
    if (f.RateIndex == 0 || f.RateIndex == 15 || f.Layer == 4)
        return 0;
    if (f.Version == 3)
        return Mpeg1[f.Layer - 1][f.RateIndex];
    return Mpeg2[f.Layer == 1 ? 0 : 1][f.RateIndex];
}

unsigned Samples(const Fields& f)
{
    if (f.Layer == 1)
        return 384;
    return f.Layer == 3 && f.Version != 3 ? 576 : 1152;
}

} // namespace

std::uint16_t FrameBytes(std::uint32_t header)
{
    if ((header >> 21) != 0x7FF)
        return 0;
    const Fields f = Read(header);
    const unsigned rate = SampleRate(f);
    const unsigned bits = BitRate(f);
    if (rate == 0 || bits == 0 || (header & 3u) == 2) // emphasis 2 is reserved
        return 0;
    if (f.Layer == 1)
        return static_cast<std::uint16_t>((12000 * bits / rate + f.Padding) * 4);
    return static_cast<std::uint16_t>(Samples(f) / 8 * 1000 * bits / rate + f.Padding);
}

std::uint16_t FrameTicks(std::uint32_t header)
{
    const Fields f = Read(header);
    const unsigned rate = SampleRate(f);
    if (rate == 0 || (Samples(f) * TicksPerSecond) % rate != 0)
        return 0;
    return static_cast<std::uint16_t>(Samples(f) * TicksPerSecond / rate);
}

} // namespace mpegaudio

namespace lpcm {

Grouping GroupOf(std::uint8_t format)
{
    const unsigned quantisation = format >> 6;
    const unsigned rateCode = (format >> 4) & 3u;
    const unsigned channels = (format & 7u) + 1;
    if (quantisation == 3 || rateCode > 1)
        return {};
    const std::uint32_t rate = rateCode == 0 ? 48000 : 96000;
    // 20- and 24-bit samples come in pairs: the high 16 bits of both, then
    // the low bits.
    if (quantisation == 0)
        return {static_cast<std::uint16_t>(2 * channels), 1, rate};
    return {static_cast<std::uint16_t>((quantisation == 1 ? 5 : 6) * channels), 2, rate};
}

} // namespace lpcm

namespace {

// Where frames begin in the packet from `at` on, each header where the one
// before ends: false when one is missing or not of the stream. frames counts
// the frames that begin, lastStart and lastBytes tell the one begun last.
bool WalkFrames(const MpegAudioPacket& packet, std::size_t at, std::uint32_t steady, unsigned& frames,
                std::size_t& lastStart, std::uint16_t& lastBytes)
{
    std::size_t index = 0;
    const std::size_t length = packet.DataLength;
    while (at < length) {
        // A header cut off by the packet's end cannot be read: the frame
        // begun there is taken to be as long as the one before.
        if (at + 4 > length) {
            ++frames;
            lastStart = at;
            return lastBytes != 0;
        }
        while (index < packet.Headers && packet.HeaderAt[index] < at)
            ++index;
        if (index == packet.Headers || packet.HeaderAt[index] != at)
            return false;
        const std::uint32_t header = packet.HeaderWord[index];
        if ((header & mpegaudio::SteadyFields) != steady)
            return false;
        lastBytes = mpegaudio::FrameBytes(header);
        if (lastBytes == 0)
            return false;
        ++frames;
        lastStart = at;
        at += lastBytes;
    }
    return true;
}

// The first header of a packet that placed no frame whose frame runs on
// past the packet's end, as a frame begun in a chunk's last packet does.
// (One that ends inside the packet with no header after it is no frame's.)
void KeepLoneHeader(MpegAudioTrack& track, const MpegAudioPacket& packet)
{
    for (std::size_t i = 0; i < packet.Headers; ++i) {
        const std::uint32_t header = packet.HeaderWord[i];
        unsigned frames = 0;
        std::size_t start = 0;
        std::uint16_t bytes = 0;
        if (!WalkFrames(packet, packet.HeaderAt[i], header & mpegaudio::SteadyFields, frames, start, bytes))
            continue;
        track.LoneHeader = header;
        track.LoneAt = static_cast<std::uint16_t>(track.LeadLength + packet.HeaderAt[i]);
        // A packet's stamp is of the first frame begun in it: where the
        // header is a frame's, the headers before it are not.
        track.HasLonePts = packet.HasPts;
        track.LonePts = packet.Pts;
        return;
    }
}

} // namespace

bool FollowMpegAudio(MpegAudioTrack& track, const MpegAudioPacket& packet)
{
    if (track.Stream != 0 && packet.Stream != track.Stream)
        return true;
    track.Stream = packet.Stream;
    const std::size_t length = packet.DataLength;
    if (packet.TooManyHeaders) {
        // Headers too many to list, of frames too short for a recorder's
        // sound: nothing here can be checked, so the track starts again.
        track.Synced = false;
        track.HasNextPts = false;
        track.LeadValid = track.LeadValid && !track.LeadOpen;
        // (The lead's bytes are no longer counted.)
        track.LeadCounted = track.LeadCounted && !track.LeadOpen;
        return true;
    }

    std::size_t first = length; // where the first frame that begins here begins
    unsigned frames = 0;
    std::size_t lastStart = 0;
    std::uint16_t lastBytes = track.FrameBytes;
    std::uint32_t steady = track.Steady;
    if (track.Synced) {
        first = track.Have == 0 ? 0 : std::size_t {track.FrameBytes} - track.Have;
        if (!WalkFrames(packet, first, steady, frames, lastStart, lastBytes))
            return false;
        if (frames == 0) {
            const std::size_t have = track.Have + length;
            track.Have = have >= track.FrameBytes ? 0 : static_cast<std::uint16_t>(have);
            return true;
        }
    } else {
        // The first header from which frames line up to the packet's end,
        // seen twice at least, or once with its frame ending right at the
        // packet's end (as a recording's last packet of sound often does),
        // so that a sync word in the sound data does not pass for one.
        for (std::size_t i = 0; i < packet.Headers && first == length; ++i) {
            const std::uint32_t header = packet.HeaderWord[i];
            unsigned count = 0;
            std::size_t start = 0;
            std::uint16_t bytes = 0;
            if (WalkFrames(packet, packet.HeaderAt[i], header & mpegaudio::SteadyFields, count, start, bytes) &&
                (count >= 2 || (count == 1 && start + bytes == length))) {
                first = packet.HeaderAt[i];
                frames = count;
                lastStart = start;
                lastBytes = bytes;
                steady = header & mpegaudio::SteadyFields;
            }
        }
        // Until then the bytes belong to the chunk's lead, the end of a
        // frame another chunk began. Where no frame could be placed, where
        // the lead ends is no longer known, unless no header began here.
        const std::size_t lead = first == length ? length : first;
        if (track.LeadOpen) {
            if (track.LeadLength + lead > UINT16_MAX) {
                track.LeadValid = false;
                track.LeadCounted = false;
            } else {
                if (first == length && packet.Headers != 0) {
                    track.LeadValid = false;
                    if (track.LoneHeader == 0)
                        KeepLoneHeader(track, packet);
                }
                track.LeadLength = static_cast<std::uint16_t>(track.LeadLength + lead);
            }
        }
        if (first == length)
            return true;
    }

    const std::uint16_t ticks = [&] {
        for (std::size_t i = 0; i < packet.Headers; ++i)
            if (packet.HeaderAt[i] == first)
                return mpegaudio::FrameTicks(packet.HeaderWord[i]);
        return track.FrameTicks;
    }();
    if (packet.HasPts && ticks != 0) {
        if (track.HasNextPts && packet.Pts != track.NextPts)
            return false;
        // The chunk's first frame only where no frame before it went
        // unplaced.
        if (track.LeadOpen && track.LeadValid) {
            track.HasFirstPts = true;
            track.FirstPts = packet.Pts;
        }
        if (track.LeadOpen) {
            track.HasPlacedPts = true;
            track.PlacedPts = packet.Pts;
        }
        track.HasNextPts = true;
        track.NextPts = packet.Pts;
    }
    track.HasNextPts = track.HasNextPts && ticks != 0;
    if (track.HasNextPts)
        track.NextPts = TimeStampAdd(track.NextPts, std::uint64_t {ticks} * frames);

    track.LeadOpen = false;
    track.Synced = true;
    track.Steady = steady;
    track.FrameTicks = ticks;
    track.FrameBytes = lastBytes;
    const std::size_t have = length - lastStart;
    track.Have = have >= lastBytes ? 0 : static_cast<std::uint16_t>(have);
    return true;
}

namespace {

// Sixteenths of a tick wrap with the time stamps.
constexpr std::uint64_t FineRange = TimeStampRange * 16;

std::int64_t FineDifference(std::uint64_t from, std::uint64_t to)
{
    const std::uint64_t forward = (to + FineRange - from) % FineRange;
    return forward < FineRange / 2 ? static_cast<std::int64_t>(forward)
                                   : -static_cast<std::int64_t>(FineRange - forward);
}

// The samples' exact times, where the stamps are of the units the header
// points at; partial: bytes of a group the packet finishes; duration: of the
// groups the packet finishes, and perSample of a sample, in sixteenths of a
// tick.
void FollowExactTime(LpcmTrack& track, const LpcmPacket& packet, const lpcm::Grouping& group, std::uint32_t partial,
                     std::uint64_t duration, std::uint64_t perSample)
{
    if (packet.HasPts && track.Exact) {
        const std::uint64_t unit = packet.FirstUnit;
        const std::uint64_t into = partial + unit - mpeg::LpcmUnitPointerToSamples;
        if (unit < mpeg::LpcmUnitPointerToSamples || unit - mpeg::LpcmUnitPointerToSamples >= packet.DataLength ||
            into % group.Bytes != 0) {
            // No unit begins where the pointer says.
            if (track.ExactSeen)
                track.Exact = false;
        } else {
            const std::uint64_t stamp = packet.Pts * 16 % FineRange;
            const std::uint64_t before = into / group.Bytes * group.Samples * perSample;
            const std::uint64_t next = (stamp + FineRange - before) % FineRange;
            if (!track.ExactSeen) {
                track.ExactSeen = true;
                track.Next = next;
                track.First = (next + FineRange - track.SamplesBefore * perSample % FineRange) % FineRange;
            } else if (std::abs(FineDifference(track.Next, next)) > 16) {
                // The stamp is a tick's rounding of the unit's time.
                track.Exact = false;
            } else {
                track.ExactChecked = true;
            }
        }
    }
    if (track.ExactSeen)
        track.Next = (track.Next + duration) % FineRange;
    else
        track.SamplesBefore += duration / perSample;
}

} // namespace

bool FollowLpcm(LpcmTrack& track, const LpcmPacket& packet)
{
    if (track.Substream != 0 && packet.Substream != track.Substream)
        return true;
    const lpcm::Grouping group = lpcm::GroupOf(packet.Format);
    if (group.Bytes == 0 || (track.Synced && packet.Format != track.Format))
        return false;
    track.Substream = packet.Substream;
    track.Format = packet.Format;
    track.Synced = true;
    // The packet's length in sixteenths of a tick, and a sample's, which
    // covers a group cut in two by the packet's edges and the rounding.
    const std::uint64_t perSample = TicksPerSecond * 16 / group.Rate;
    const std::uint32_t partial = track.PartialBytes;
    const std::uint64_t bytes = std::uint64_t {partial} + packet.DataLength;
    const std::uint64_t duration = bytes / group.Bytes * group.Samples * TicksPerSecond * 16 / group.Rate;
    track.PartialBytes = static_cast<std::uint32_t>(bytes % group.Bytes);
    if (packet.HasPts) {
        const std::uint64_t stamp = packet.Pts * 16 % FineRange;
        const std::uint64_t low = (stamp + FineRange - duration - perSample) % FineRange;
        if (!track.Timed) {
            track.Timed = true;
            track.Earliest = low;
            track.Latest = stamp;
        } else {
            const std::int64_t width = FineDifference(track.Earliest, track.Latest);
            const std::int64_t from = std::max<std::int64_t>(0, FineDifference(track.Earliest, low));
            const std::int64_t to = std::min(width, FineDifference(track.Earliest, stamp));
            if (from > to + static_cast<std::int64_t>(perSample))
                return false;
            const std::uint64_t earliest = track.Earliest;
            track.Earliest = (earliest + static_cast<std::uint64_t>(std::min(from, to))) % FineRange;
            track.Latest = (earliest + static_cast<std::uint64_t>(std::max(from, to))) % FineRange;
        }
    }
    if (track.Timed) {
        track.Earliest = (track.Earliest + duration) % FineRange;
        track.Latest = (track.Latest + duration + perSample) % FineRange;
    }
    FollowExactTime(track, packet, group, partial, duration, perSample);
    return true;
}

LpcmTimes ExactTimes(const LpcmTrack& track)
{
    if (!track.ExactSeen || !track.Exact || !track.ExactChecked)
        return {};
    return {true, track.First / 16, track.Next / 16};
}
