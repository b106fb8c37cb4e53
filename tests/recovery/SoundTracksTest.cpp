// MPEG audio and LPCM followed through packets cut the way a multiplexer
// cuts them: every packet of a stream continues it, and a packet missing,
// out of place or of another stream breaks it.

#include "PackRecogniser.h"
#include "RecoveryImage.h"
#include "SoundTracks.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Bytes = std::vector<std::byte>;

// Layer II, 48 kHz, no check word: 224 kbit/s frames are 672 bytes,
// 192 kbit/s ones 576; each lasts 1152 samples, 2160 ticks.
constexpr std::uint32_t Layer2At224 = 0xFFFDB404;
constexpr std::uint32_t Layer2At192 = 0xFFFDA404;

// Frames of sound whose data holds sync-like bytes too, as real sound does.
Bytes MpegAudioStream(std::uint32_t header, std::size_t frames, unsigned seed)
{
    std::mt19937 random(seed);
    const std::size_t size = mpegaudio::FrameBytes(header);
    Bytes stream;
    for (std::size_t f = 0; f < frames; ++f) {
        for (int shift = 24; shift >= 0; shift -= 8)
            stream.push_back(std::byte(header >> shift));
        for (std::size_t i = 4; i < size; ++i)
            stream.push_back(std::byte(random() % 64 == 0 ? 0xFF : random()));
    }
    return stream;
}

struct Packet {
    std::size_t Start;
    std::size_t Length;
};

// The stream cut into packets of irregular lengths.
std::vector<Packet> CutIntoPackets(std::size_t total, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Packet> packets;
    for (std::size_t at = 0; at < total;) {
        const std::size_t length = std::min<std::size_t>(1200 + random() % 800, total - at);
        packets.push_back({at, length});
        at += length;
    }
    return packets;
}

// The packet as the recogniser reads it out of a pack, stamped with the
// time of the first frame that begins in it.
MpegAudioPacket RecognisedMpegAudio(const Bytes& stream, const Packet& packet, std::size_t frameBytes,
                                    std::uint64_t firstPts)
{
    const std::size_t firstFrame = (packet.Start + frameBytes - 1) / frameBytes;
    const bool frameBegins = firstFrame * frameBytes < packet.Start + packet.Length;
    const auto payload = std::span(stream).subspan(packet.Start, packet.Length);
    const Bytes pack = MakePack(27000000, 25200,
                                std::vector<Bytes> {MakePesPacket(
                                    0xC0, payload, frameBegins ? static_cast<long long>(firstPts + firstFrame * 2160) : -1)});
    const PackInfo info = RecognisePack(pack);
    EXPECT_TRUE(info.IsPack && info.HasMpegAudio);
    return info.MpegAudio;
}

TEST(FollowMpegAudio, FollowsEveryPacketOfAStreamAndNothingOutOfPlace)
{
    const std::uint64_t pts = 90000;
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        const Bytes stream = MpegAudioStream(Layer2At224, 40, seed);
        const std::vector<Packet> packets = CutIntoPackets(stream.size(), seed);
        std::vector<MpegAudioPacket> read;
        for (const Packet& packet : packets)
            read.push_back(RecognisedMpegAudio(stream, packet, 672, pts));

        MpegAudioTrack track;
        for (const MpegAudioPacket& packet : read)
            ASSERT_TRUE(FollowMpegAudio(track, packet));
        EXPECT_TRUE(track.Synced);
        EXPECT_EQ(track.Have, 0u) << "the last frame ends with the stream";
        EXPECT_EQ(track.NextPts, pts + 40 * 2160);

        // Each packet after the first few, taken away, leaves the frames
        // after it out of place (seen at the latest where one begins).
        for (std::size_t gap = 3; gap + 2 < read.size(); ++gap) {
            MpegAudioTrack skipping;
            bool followed = true;
            for (std::size_t i = 0; i < read.size() && followed; ++i)
                if (i != gap)
                    followed = FollowMpegAudio(skipping, read[i]);
            EXPECT_FALSE(followed) << "packet " << gap << " missing went unseen";
        }
    }
}

TEST(FollowMpegAudio, NeedsTwoFramesInLineOrOneEndingThePacketBeforeItTrustsASyncWord)
{
    const Bytes stream = MpegAudioStream(Layer2At224, 6, 3);
    // A packet holding a single header and the rest of its frame: the sync
    // word could be sound data, so nothing is placed, and where the
    // chunk's first frame begins is no longer known.
    MpegAudioTrack track;
    ASSERT_TRUE(FollowMpegAudio(track, RecognisedMpegAudio(stream, {600, 600}, 672, 0)));
    EXPECT_FALSE(track.Synced);
    EXPECT_FALSE(track.LeadValid);
    // The header is kept, with where it begins and its stamp, for the
    // chunks on both sides to place.
    EXPECT_EQ(track.LoneHeader & mpegaudio::SteadyFields, Layer2At224 & mpegaudio::SteadyFields);
    EXPECT_EQ(track.LoneAt, 672u - 600u);
    EXPECT_TRUE(track.HasLonePts);
    EXPECT_EQ(track.LonePts, 2160u);
    // Nor is the stamp of the first frame placed later the chunk's first:
    // the unplaced one came before it.
    ASSERT_TRUE(FollowMpegAudio(track, RecognisedMpegAudio(stream, {1200, 1900}, 672, 0)));
    EXPECT_TRUE(track.Synced);
    EXPECT_FALSE(track.HasFirstPts);
    EXPECT_TRUE(track.HasNextPts);
    // Its bytes are counted all the same, up to the first frame placed,
    // whose stamp is kept: the chunk before may place the rest.
    EXPECT_TRUE(track.LeadCounted);
    EXPECT_EQ(track.LeadLength, 2 * 672u - 600u);
    EXPECT_TRUE(track.HasPlacedPts);
    EXPECT_EQ(track.PlacedPts, 2 * 2160u);
    // Two frames in line place them; the bytes before are the lead.
    MpegAudioTrack placed;
    ASSERT_TRUE(FollowMpegAudio(placed, RecognisedMpegAudio(stream, {500, 1500}, 672, 0)));
    EXPECT_TRUE(placed.Synced);
    EXPECT_TRUE(placed.LeadValid);
    EXPECT_EQ(placed.LeadLength, 672u - 500u);
    EXPECT_EQ(placed.Have, 2000u - 2 * 672u);
    // So does one frame that ends right where the packet does, as a
    // recording's last packet of sound often holds: a sync word in the
    // sound data lands there by chance once in hundreds of places.
    MpegAudioTrack last;
    ASSERT_TRUE(FollowMpegAudio(last, RecognisedMpegAudio(stream, {500, 672 - 500 + 672}, 672, 0)));
    EXPECT_TRUE(last.Synced);
    EXPECT_TRUE(last.LeadValid);
    EXPECT_EQ(last.LeadLength, 672u - 500u);
    EXPECT_EQ(last.Have, 0u);
    MpegAudioTrack cutOff;
    ASSERT_TRUE(FollowMpegAudio(cutOff, RecognisedMpegAudio(stream, {500, 672 - 500 + 671}, 672, 0)));
    EXPECT_FALSE(cutOff.Synced);
}

TEST(FollowMpegAudio, AStreamOfOtherSettingsOrTimeBreaksTheTrack)
{
    const Bytes first = MpegAudioStream(Layer2At224, 6, 4);
    MpegAudioTrack track;
    ASSERT_TRUE(FollowMpegAudio(track, RecognisedMpegAudio(first, {0, 1344}, 672, 0)));
    ASSERT_EQ(track.Have, 0u);
    // The bit rate may change in a stream that varies it; the channels may
    // not.
    MpegAudioTrack following = track;
    EXPECT_TRUE(FollowMpegAudio(following, RecognisedMpegAudio(MpegAudioStream(Layer2At192, 6, 5), {0, 1152}, 576, 4320)));
    following = track;
    EXPECT_FALSE(
        FollowMpegAudio(following, RecognisedMpegAudio(MpegAudioStream(Layer2At224 | 0xC0, 6, 5), {0, 1344}, 672, 4320)));
    following = track;
    EXPECT_TRUE(FollowMpegAudio(following, RecognisedMpegAudio(first, {1344, 1344}, 672, 0)));
    following = track;
    EXPECT_FALSE(FollowMpegAudio(following, RecognisedMpegAudio(first, {1344, 1344}, 672, 2160)))
        << "a stamp one frame off";
    MpegAudioPacket otherStream = RecognisedMpegAudio(first, {1344, 1344}, 672, 99999);
    otherStream.Stream = 0xC1;
    following = track;
    EXPECT_TRUE(FollowMpegAudio(following, otherStream)) << "a second sound stream is not the one followed";
    EXPECT_EQ(following.NextPts, track.NextPts);
}

// 16-bit stereo LPCM at 48 kHz: four bytes a sample, 15/8 ticks each.
LpcmPacket LpcmAt(std::uint64_t firstSample, std::uint16_t bytes, std::uint64_t startPts, std::uint8_t format = 0x01)
{
    // Stamped with the first 80-sample frame that begins in the packet,
    // which the header points at.
    const std::uint64_t frame = (firstSample + 79) / 80 * 80;
    return {.Substream = 0xA0,
            .DataLength = bytes,
            .HasPts = frame < firstSample + bytes / 4,
            .Pts = startPts + frame * 15 / 8,
            .Format = format,
            .FirstUnit = static_cast<std::uint16_t>(4 + (frame - firstSample) * 4)};
}

TEST(FollowLpcm, KeepsInStepWithItsSamplesAndSeesThemSkip)
{
    const std::uint64_t start = 180000;
    LpcmTrack track;
    std::uint64_t sample = 0;
    for (int packet = 0; packet < 200; ++packet) {
        const std::uint16_t bytes = static_cast<std::uint16_t>(1600 + (packet * 97) % 400 / 4 * 4);
        ASSERT_TRUE(FollowLpcm(track, LpcmAt(sample, bytes, start))) << packet;
        sample += bytes / 4;
    }
    // Once in step, a packet after a missing one is out of it: a few
    // packets' worth of samples skipped, or another recording's later on.
    for (const std::uint64_t skipped : {500u, 1000u, 5000u}) {
        LpcmTrack skipping = track;
        EXPECT_FALSE(FollowLpcm(skipping, LpcmAt(sample + skipped, 2000, start))) << skipped;
    }
    LpcmTrack going = track;
    EXPECT_TRUE(FollowLpcm(going, LpcmAt(sample, 2000, start)));
    going = track;
    EXPECT_FALSE(FollowLpcm(going, LpcmAt(sample, 2000, start, 0x00))) << "mono after stereo";
}

TEST(FollowLpcm, TellsItsSamplesTimesExactlyWhereTheStampsAreOfTheUnitsPointedAt)
{
    const std::uint64_t start = 180000;
    struct Case {
        const char* Name;
        bool PointedAtRight;
    };
    for (const Case& c : {Case {"units pointed at", true}, Case {"every pointer at the first sample", false}}) {
        SCOPED_TRACE(c.Name);
        LpcmTrack track;
        std::uint64_t sample = 0;
        for (int packet = 0; packet < 20; ++packet) {
            const std::uint16_t bytes = static_cast<std::uint16_t>(1600 + (packet * 97) % 400 / 4 * 4);
            LpcmPacket read = LpcmAt(sample, bytes, start);
            if (!c.PointedAtRight)
                read.FirstUnit = 4;
            ASSERT_TRUE(FollowLpcm(track, read)) << packet;
            sample += bytes / 4;
        }
        const LpcmTimes times = ExactTimes(track);
        EXPECT_EQ(times.Known, c.PointedAtRight);
        if (times.Known) {
            EXPECT_EQ(times.First, start);
            EXPECT_EQ(times.Next, start + sample * 15 / 8);
        }
    }
    // One stamp alone does not show the pointer is the stamp's.
    LpcmTrack once;
    ASSERT_TRUE(FollowLpcm(once, LpcmAt(0, 2000, start)));
    EXPECT_FALSE(ExactTimes(once).Known);
}

TEST(RecognisePack, ReadsLpcmHeadersAndMpegAudioFrames)
{
    Bytes lpcm = {std::byte {0xA1}, std::byte {3}, std::byte {0}, std::byte {4},
                  std::byte {0},    std::byte {0x01}, std::byte {0x80}};
    lpcm.resize(7 + 1600, std::byte {0x12});
    const PackInfo read = RecognisePack(MakePack(27000000, 25200, std::vector<Bytes> {MakePesPacket(0xBD, lpcm, 4500)}));
    ASSERT_TRUE(read.IsPack && read.HasLpcm);
    EXPECT_EQ(read.Streams, LpcmStream);
    EXPECT_EQ(read.Lpcm.Substream, 0xA1);
    EXPECT_EQ(read.Lpcm.DataLength, 1600u);
    EXPECT_EQ(read.Lpcm.Format, 0x01);
    EXPECT_TRUE(read.Lpcm.HasPts);
    EXPECT_EQ(read.Lpcm.Pts, 4500u);
    EXPECT_EQ(read.Lpcm.FirstUnit, 4u);

    const Bytes stream = MpegAudioStream(Layer2At224, 3, 9);
    const MpegAudioPacket audio = RecognisedMpegAudio(stream, {100, 1900}, 672, 0);
    std::vector<std::uint16_t> frames;
    for (std::size_t i = 0; i < audio.Headers; ++i)
        if (audio.HeaderWord[i] == Layer2At224)
            frames.push_back(audio.HeaderAt[i]);
    EXPECT_EQ(frames, (std::vector<std::uint16_t> {572, 1244}));
    EXPECT_EQ(mpegaudio::FrameTicks(Layer2At224), 2160u);
    EXPECT_EQ(mpegaudio::FrameBytes(Layer2At192), 576u);
}

} // namespace
