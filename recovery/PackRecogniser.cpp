/*
 * Turns one sector into a PackInfo. RecognisePack checks the pack header through ReadPackHeader,
 * then walks the PES packets end to end and hands each one to ReadPacket. ReadPacket sets a bit
 * for every kind of stream it meets, and for the first packet of each kind it records what the
 * later stages need: stamps, a sequence header and payload edges for video, and frame placement
 * and CRCs for AC-3. MPEG audio and LPCM get their own records in the same way. A broken rule
 * anywhere returns an empty PackInfo, so the whole sector counts as no pack.
 */
#include "PackRecogniser.h"

#include "Ac3Frame.h"
#include "MpegCodes.h"
#include "VideoStartCodes.h"

#include <cstring>

namespace {

std::uint8_t At(std::span<const std::byte> bytes, std::size_t index) { return static_cast<std::uint8_t>(bytes[index]); }

bool StartCodeAt(std::span<const std::byte> bytes, std::size_t index)
{
    // Checks only the three prefix bytes. Callers that then read the code byte at index + 3 bound
    // it themselves, as RecognisePack does with index + 4 or index + 6.
    return index + 3 <= bytes.size() && At(bytes, index) == 0 && At(bytes, index + 1) == 0 && At(bytes, index + 2) == 1;
}

// A 33-bit time stamp in its five bytes with three marker bits; the first
// four bits are the prefix the caller expects.
bool ReadTimeStamp(std::span<const std::byte> bytes, std::size_t index, std::uint8_t prefix, std::uint64_t& stamp)
{
    const std::uint8_t b0 = At(bytes, index);
    // The marker bits are bit 0 of bytes 0, 2 and 4. Callers pass prefix 2 for a PTS alone, 3 for
    // a PTS followed by a DTS, and 1 for that DTS.
    if ((b0 >> 4) != prefix || (b0 & 1) == 0 || (At(bytes, index + 2) & 1) == 0 || (At(bytes, index + 4) & 1) == 0)
        return false;
    // The 33 bits are split as 3 from byte 0, 15 from bytes 1 and 2, and 15 from bytes 3 and 4;
    // the marker bit is dropped at each split.
    stamp = (static_cast<std::uint64_t>(b0 & 0x0Eu) << 29) | (std::uint64_t {At(bytes, index + 1)} << 22) |
            (static_cast<std::uint64_t>(At(bytes, index + 2) & 0xFEu) << 14) | (std::uint64_t {At(bytes, index + 3)} << 7) |
            (At(bytes, index + 4) >> 1);
    return true;
}

// The MPEG-2 pack header: '01', SCR base and extension with marker bits,
// the mux rate with its two markers, and up to seven stuffing bytes.
bool ReadPackHeader(std::span<const std::byte> s, PackInfo& pack, std::size_t& next)
{
    // RecognisePack has already cut the span to exactly 2048 bytes, so every fixed offset here, up
    // to byte 20, is in range.
    if (!StartCodeAt(s, 0) || At(s, 3) != mpeg::PackStartCode)
        return false;
    const std::uint8_t b4 = At(s, 4);
    // Top bits '01' mark an MPEG-2 pack header; other prefixes fail here. The marker bits tested
    // are bit 2 of bytes 4, 6 and 8, bit 0 of byte 9, and both low bits of byte 12.
    if ((b4 >> 6) != 1 || (b4 & 0x04) == 0 || (At(s, 6) & 0x04) == 0 || (At(s, 8) & 0x04) == 0 || (At(s, 9) & 1) == 0 ||
        (At(s, 12) & 0x03) != 0x03)
        return false;
    const std::uint64_t base = (static_cast<std::uint64_t>((b4 >> 3) & 7u) << 30) | (static_cast<std::uint64_t>(b4 & 3u) << 28) |
                               (std::uint64_t {At(s, 5)} << 20) | (static_cast<std::uint64_t>(At(s, 6) >> 3) << 15) |
                               (static_cast<std::uint64_t>(At(s, 6) & 3u) << 13) | (std::uint64_t {At(s, 7)} << 5) |
                               static_cast<std::uint64_t>(At(s, 8) >> 3);
    // The 9-bit extension counts 27 MHz ticks within one 90 kHz tick, so it must be below 300. For
    // example, base 2 with extension 5 gives Scr 605.
    const std::uint64_t extension = (static_cast<std::uint64_t>(At(s, 8) & 3u) << 7) | (At(s, 9) >> 1);
    if (extension >= 300)
        return false;
    pack.Scr = base * 300 + extension;
    // The 22-bit mux rate sits in bytes 10 to 12 above the two marker bits; zero is refused.
    pack.MuxRate = (std::uint32_t {At(s, 10)} << 14) | (std::uint32_t {At(s, 11)} << 6) | (At(s, 12) >> 2);
    if (pack.MuxRate == 0)
        return false;
    // The low three bits of byte 13 give the stuffing length. For example, 0xFA means 2 stuffing
    // bytes, so bytes 14 and 15 must both be 0xFF and the first packet starts at 16.
    next = 14 + (At(s, 13) & 7u);
    for (std::size_t i = 14; i < next; ++i)
        if (At(s, i) != 0xFF)
            return false;
    return true;
}

// A header is seen only when it starts right at the payload. A later video packet's header
// replaces an earlier one in the same pack, and it is kept only with a nonzero size and a rate
// code PicturePeriod knows.
void ReadSequenceHeader(std::span<const std::byte> s, std::size_t at, std::size_t end, PackInfo& pack)
{
    if (at + 8 > end || !StartCodeAt(s, at) || At(s, at + 3) != video::SequenceCode)
        return;
    VideoSettings video;
    video.Width = static_cast<std::uint16_t>((At(s, at + 4) << 4) | (At(s, at + 5) >> 4));
    video.Height = static_cast<std::uint16_t>(((At(s, at + 5) & 0x0F) << 8) | At(s, at + 6));
    video.Aspect = At(s, at + 7) >> 4;
    video.RateCode = At(s, at + 7) & 0x0F;
    if (video.Width != 0 && video.Height != 0 && PicturePeriod(video.RateCode) != 0)
        pack.Video = video;
}

// Walks the frames that begin in an AC-3 packet. A frame's header can be
// cut off by the packet's end only for the last frame: every other one ends
// inside the packet where the next begins.
void ReadAc3Frames(std::span<const std::byte> data, Ac3Packet& ac3)
{
    // Starts false and is set true only after every frame has been checked.
    ac3.FramesLineUp = false;
    std::size_t start = ac3.FirstFrame;
    for (unsigned frame = 0; frame < ac3.Frames; ++frame) {
        // A sync word cut off by the packet's end cannot be checked, so it is let through.
        if (start + 2 <= data.size() && ((At(data, start) << 8) | At(data, start + 1)) != ac3::SyncWord)
            return;
        if (start + ac3::HeaderBytes <= data.size()) {
            const std::uint8_t code = At(data, start + 4);
            const std::uint16_t bytes = ac3::FrameBytes(code);
            // Every whole header in one packet must give the same size.
            if (bytes == 0 || (ac3.FrameBytes != 0 && bytes != ac3.FrameBytes))
                return;
            ac3.FrameBytes = bytes;
            // Only 48 kHz frames last a whole number of 90 kHz ticks; DVD-style
            // streams use nothing else.
            ac3.FrameTicks = (code >> 6) == 0 ? static_cast<std::uint16_t>(ac3::FrameTicks48k) : 0;
        }
        if (frame + 1 < ac3.Frames) {
            // Without a known size the next frame's start cannot be found.
            if (ac3.FrameBytes == 0)
                return;
            start += ac3.FrameBytes;
        }
        if (start >= data.size())
            return;
    }
    // The last frame may run on into the next packet but may not be longer than one frame. For
    // example, with 2000 data bytes, FirstFrame 100, two frames and 1536-byte frames, the second
    // frame starts at 1636 and leaves 364 bytes, which is allowed.
    if (ac3.FrameBytes != 0 && data.size() - start > ac3.FrameBytes)
        return;
    ac3.FramesLineUp = true;
    ac3.TailStart = static_cast<std::uint16_t>(start);
    // The CRC register runs from zero over the last frame's bytes inside this packet.
    ac3.TailCrc = ac3::Crc(0, data.subspan(start));
}

// Every place in an MPEG audio packet's data where a well-formed frame
// header lies.
MpegAudioPacket ReadMpegAudio(std::span<const std::byte> data, std::uint8_t stream, bool hasPts, std::uint64_t pts)
{
    MpegAudioPacket packet {.Stream = stream,
                            .DataLength = static_cast<std::uint16_t>(data.size()),
                            .HasPts = hasPts,
                            .Pts = pts};
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t at = 0;
    while (at + 4 <= data.size()) {
        // The search is limited to data.size() - 3 so a whole four-byte word follows each 0xFF
        // found. The loop condition keeps that subtraction from wrapping.
        const void* found = std::memchr(bytes + at, 0xFF, data.size() - 3 - at);
        if (found == nullptr)
            break;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - bytes);
        const std::uint32_t word = (std::uint32_t {bytes[at]} << 24) | (std::uint32_t {bytes[at + 1]} << 16) |
                                   (std::uint32_t {bytes[at + 2]} << 8) | bytes[at + 3];
        // Every 0xFF is tried, overlapping ones included, so a header-like pattern inside frame
        // data is recorded too.
        if (mpegaudio::FrameBytes(word) != 0) {
            // After MaxHeaders places the scan stops and flags the overflow, without recording
            // more.
            if (packet.Headers == MpegAudioPacket::MaxHeaders) {
                packet.TooManyHeaders = true;
                break;
            }
            packet.HeaderAt[packet.Headers] = static_cast<std::uint16_t>(at);
            packet.HeaderWord[packet.Headers] = word;
            ++packet.Headers;
        }
        ++at;
    }
    return packet;
}

// One PES packet at index whose 6-byte head was checked. Returns false for
// a packet that breaks the rules.
bool ReadPacket(std::span<const std::byte> s, std::size_t index, std::size_t end, PackInfo& pack)
{
    const std::uint8_t id = At(s, index + 3);
    const bool video = id >= mpeg::FirstVideoStream && id <= mpeg::LastVideoStream;
    const bool mpegAudio = id >= mpeg::FirstAudioStream && id <= mpeg::LastAudioStream;
    // Navigation packets are only noted, never parsed.
    if (id == mpeg::PrivateStream2) {
        pack.Streams |= NavigationStream;
        return true;
    }
    if (!video && !mpegAudio && id != mpeg::PrivateStream1)
        return true; // system header, padding, other streams: nothing to follow
    // The fixed part covers the two flag bytes and the header-length byte read next.
    if (index + mpeg::PesFixedBytes > end)
        return false;
    const std::uint8_t flags0 = At(s, index + 6);
    const std::uint8_t flags1 = At(s, index + 7);
    const std::size_t headerLength = At(s, index + 8);
    const std::size_t payload = index + mpeg::PesFixedBytes + headerLength;
    // '10' in the top bits of the first flag byte marks an MPEG-2 PES header.
    if ((flags0 >> 6) != 2 || payload > end)
        return false;
    const unsigned stampFlags = flags1 >> 6;
    // Flag value 1 would mean a DTS without a PTS, which is forbidden.
    if (stampFlags == 1)
        return false;
    std::uint64_t pts = 0;
    std::uint64_t dts = 0;
    if (stampFlags >= 2) {
        // A PTS alone needs 5 header bytes; a PTS with a DTS needs 10.
        if (headerLength < (stampFlags == 3 ? 10u : 5u) || !ReadTimeStamp(s, index + 9, stampFlags == 3 ? 3 : 2, pts))
            return false;
        if (stampFlags == 3 && !ReadTimeStamp(s, index + 14, 1, dts))
            return false;
    }

    if (video) {
        pack.Streams |= VideoStream;
        if (stampFlags >= 2 && !pack.HasVideoStamp) {
            pack.HasVideoStamp = true;
            // The DTS is preferred because it gives decode order. Only the first stamped video
            // packet of the pack sets it.
            pack.VideoStamp = stampFlags == 3 ? dts : pts;
        }
        ReadSequenceHeader(s, payload, end, pack);
        // A zero length means no payload has been recorded yet. A first video packet with an empty
        // payload leaves it zero, so the next video packet fills it.
        if (pack.VideoLength == 0) {
            pack.VideoOffset = static_cast<std::uint16_t>(payload);
            pack.VideoLength = static_cast<std::uint16_t>(end - payload);
            pack.VideoEdge = EdgesOf(s.subspan(payload, end - payload));
        }
        return true;
    }
    if (mpegAudio) {
        pack.Streams |= MpegAudioStream;
        if (!pack.HasMpegAudio) {
            pack.HasMpegAudio = true;
            pack.MpegAudio = ReadMpegAudio(s.subspan(payload, end - payload), id, stampFlags >= 2, pts);
        }
        return true;
    }
    // Private stream 1 must carry at least its substream byte.
    if (payload >= end)
        return false;
    const std::uint8_t substream = At(s, payload);
    if (substream >= mpeg::FirstLpcmSubstream && substream <= mpeg::LastLpcmSubstream) {
        // The LPCM head is checked before its format and first-unit pointer bytes are read.
        if (payload + mpeg::LpcmHeadBytes > end)
            return false;
        pack.Streams |= LpcmStream;
        if (!pack.HasLpcm) {
            pack.HasLpcm = true;
            pack.Lpcm = {.Substream = substream,
                         .DataLength = static_cast<std::uint16_t>(end - payload - mpeg::LpcmHeadBytes),
                         .HasPts = stampFlags >= 2,
                         .Pts = pts,
                         .Format = At(s, payload + mpeg::LpcmFormatByte),
                         .FirstUnit = static_cast<std::uint16_t>(At(s, payload + mpeg::LpcmUnitPointerByte) << 8 |
                                                                 At(s, payload + mpeg::LpcmUnitPointerByte + 1))};
        }
        return true;
    }
    // Substreams outside the LPCM and AC-3 ranges only set OtherPrivate.
    if (substream < mpeg::FirstAc3Substream || substream > mpeg::LastAc3Substream) {
        pack.Streams |= OtherPrivate;
        return true;
    }
    // Substream id, frame count, first-frame pointer, then the frames.
    if (payload + mpeg::Ac3HeadBytes > end)
        return false;
    pack.Streams |= Ac3Stream;
    // Later AC-3 packets are still checked for a whole head before this return, but only set the
    // bit.
    if (pack.HasAc3)
        return true;
    Ac3Packet ac3;
    ac3.Substream = substream;
    ac3.Frames = At(s, payload + 1);
    const std::size_t pointer = (std::size_t {At(s, payload + 2)} << 8) | At(s, payload + 3);
    ac3.DataOffset = static_cast<std::uint16_t>(payload + mpeg::Ac3HeadBytes);
    ac3.DataLength = static_cast<std::uint16_t>(end - (payload + mpeg::Ac3HeadBytes));
    if (ac3.Frames > 0) {
        // The pointer counts from the last byte of its own field.
        if (pointer == 0 || pointer > ac3.DataLength)
            return false;
        // A pointer of 1 names the first data byte, so FirstFrame becomes 0.
        ac3.FirstFrame = static_cast<std::uint16_t>(pointer - 1);
    }
    ac3.HasPts = stampFlags >= 2;
    ac3.Pts = pts;
    const std::span<const std::byte> data = s.subspan(ac3.DataOffset, ac3.DataLength);
    // With no frame beginning here, the lead covers all the data and TailStart stays at
    // DataLength.
    const std::size_t lead = ac3.Frames > 0 ? ac3.FirstFrame : data.size();
    ac3.LeadCrc = ac3::Crc(0, data.first(lead));
    ac3.TailStart = ac3.DataLength;
    if (ac3.Frames > 0)
        ReadAc3Frames(data, ac3);
    pack.HasAc3 = true;
    pack.Ac3 = ac3;
    return true;
}

} // namespace

// The period is 90000 divided by the frame rate. For example, 25 frames per second gives 3600, and
// 24000/1001 gives 3753.75, kept as 3753.
std::uint32_t PicturePeriod(std::uint8_t rateCode)
{
    switch (rateCode) {
    case 1: return 3753; // 24000/1001
    case 2: return 3750;
    case 3: return 3600;
    case 4: return 3003;
    case 5: return 3000;
    case 6: return 1800;
    case 7: return 1501; // 60000/1001
    case 8: return 1500;
    default: return 0;
    }
}

PackInfo RecognisePack(std::span<const std::byte> sector)
{
    PackInfo pack;
    // A short sector yields a PackInfo with IsPack false.
    if (sector.size() < PackBytes)
        return pack;
    sector = sector.first(PackBytes);
    std::size_t index = 0;
    if (!ReadPackHeader(sector, pack, index))
        return {};
    bool packets = false;
    while (index < PackBytes) {
        // An end code stops the walk, and the pack's length includes its four bytes.
        if (index + 4 <= PackBytes && StartCodeAt(sector, index) && At(sector, index + 3) == mpeg::ProgramEndCode) {
            pack.EndsStream = true;
            index += 4;
            break;
        }
        // No start code, or an id below the stream range, where a packet should begin.
        if (index + 6 > PackBytes || !StartCodeAt(sector, index) || At(sector, index + 3) < mpeg::LowestStreamId) {
            // What follows the last packet of a stream that stops inside
            // the sector is whatever the disk held there.
            if (!packets)
                return {};
            pack.EndsStream = true;
            break;
        }
        // The PES length excludes the six head bytes.
        const std::size_t length = (std::size_t {At(sector, index + 4)} << 8) | At(sector, index + 5);
        const std::size_t end = index + 6 + length;
        if (end > PackBytes || !ReadPacket(sector, index, end, pack))
            return {};
        packets = true;
        index = end;
    }
    pack.IsPack = true;
    // Length is 2048 when the packets exactly fill the sector; otherwise it is where the stream
    // stopped.
    pack.Length = static_cast<std::uint16_t>(index);
    return pack;
}
