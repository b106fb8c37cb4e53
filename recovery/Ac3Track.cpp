/*
 * Advances an Ac3Track by one packet and decides whether the packet's bytes can continue the
 * stream. Leading bytes either finish the open frame, whose CRC register is extended with Shift
 * and compared with that of a checking frame, or, before the first frame, extend the lead's length
 * and register. The packet's own frames must then agree in size with the track and meet the
 * predicted PTS, and their tail is carried into the next call.
 */
#include "Ac3Track.h"

#include "Ac3Frame.h"
#include "MpegClock.h"

bool FollowAc3(Ac3Track& track, const Ac3Packet& packet)
{
    // A track whose Substream is still 0 takes on the first packet's substream.
    if (track.Substream != 0 && packet.Substream != track.Substream)
        return true;
    track.Substream = packet.Substream;
    // Without a frame start, every byte of the packet is leading.
    const std::size_t lead = packet.Frames > 0 ? packet.FirstFrame : packet.DataLength;

    if (track.Synced) {
        // The leading bytes finish the frame left open, exactly; where the
        // last frame ended with the packet before, none is open and a frame
        // must begin right away.
        const std::size_t need = track.Have == 0 ? 0 : std::size_t {track.FrameBytes} - track.Have;
        // With frames, the lead must equal the need exactly; without, it may fall short and the
        // frame stays open. E.g. a 1536-byte frame with 1000 bytes so far needs a lead of 536.
        if (packet.Frames > 0 ? lead != need : lead > need)
            return false;
        // The CRC's linearity joins the halves: the old register shifted past the lead, xor the
        // lead's own register.
        track.Crc = static_cast<std::uint16_t>(ac3::Shift(track.Crc, lead) ^ packet.LeadCrc);
        track.Have = static_cast<std::uint16_t>(track.Have + lead);
        if (track.Have == track.FrameBytes) {
            if (track.Crc != ac3::WholeFrameCrc(track.FrameBytes))
                return false;
            track.Have = 0;
            track.Crc = 0;
        }
    } else if (track.LeadOpen) {
        track.LeadCrc = static_cast<std::uint16_t>(ac3::Shift(track.LeadCrc, lead) ^ packet.LeadCrc);
        // A lead longer than any frame cannot end one, so it is marked invalid and its length
        // stops growing.
        if (track.LeadLength + lead > ac3::MaxFrameBytes)
            track.LeadValid = false;
        else
            track.LeadLength = static_cast<std::uint16_t>(track.LeadLength + lead);
    }
    if (packet.Frames == 0)
        return true;

    // The packet's frames line up among themselves; their size is their own
    // where a whole header shows it, otherwise the stream's so far.
    if (!packet.FramesLineUp || (packet.FrameBytes != 0 && track.FrameBytes != 0 && packet.FrameBytes != track.FrameBytes))
        return false;
    const std::uint16_t frameBytes = packet.FrameBytes != 0 ? packet.FrameBytes : track.FrameBytes;
    const std::uint64_t ticks = packet.FrameBytes != 0 ? packet.FrameTicks : track.FrameTicks;
    // Bytes of the last frame begun in the packet; more than a frame means its frames do not line
    // up.
    const std::size_t have = std::size_t {packet.DataLength} - packet.TailStart;
    if (frameBytes == 0 || have > frameBytes)
        return false;

    // The first PTS is taken only when a valid lead ends at this packet's first frame.
    if (track.LeadOpen && track.LeadValid && packet.HasPts) {
        track.HasFirstPts = true;
        track.FirstPts = packet.Pts;
    }
    if (packet.HasPts && ticks != 0) {
        if (track.HasNextPts && packet.Pts != track.NextPts)
            return false;
        track.HasNextPts = true;
        track.NextPts = packet.Pts;
    }
    // Without a frame duration the prediction is dropped; with one it moves past the packet's
    // frames, e.g. PTS 90000 and 3 frames of 2880 ticks predict 98640.
    track.HasNextPts = track.HasNextPts && ticks != 0;
    if (track.HasNextPts)
        track.NextPts = TimeStampAdd(track.NextPts, ticks * packet.Frames);

    track.LeadOpen = false;
    track.Synced = true;
    track.FrameBytes = frameBytes;
    track.FrameTicks = ticks;
    // A tail of exactly one frame completes it, so no frame is left open.
    if (have == frameBytes) {
        track.Have = 0;
        track.Crc = 0;
    } else {
        track.Have = static_cast<std::uint16_t>(have);
        track.Crc = packet.TailCrc;
    }
    return true;
}
