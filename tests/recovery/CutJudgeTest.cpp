// The decoding judge on real streams cut at many places: what follows a
// cut is the stream's own continuation, another recording of the same
// settings from the same moment, or the same recording a few packs or a
// second further on. And the cuts it must not decide: silence, too little
// of either side, bytes that are no stream at all.

#include "CutDecoding.h"
#include "PackRecogniser.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Bytes = std::vector<std::byte>;

constexpr std::size_t Side = 64; // packs handed over on each side, as the joiner will
constexpr std::size_t NearJump = 3;
constexpr std::size_t FarJump = 300; // about a second at these rates

const char* Name(CutVerdict verdict)
{
    switch (verdict) {
    case CutVerdict::Continues: return "Continues";
    case CutVerdict::Breaks: return "Breaks";
    case CutVerdict::Unknown: break;
    }
    return "Unknown";
}

std::size_t Packs(const Bytes& stream) { return stream.size() / PackBytes; }

std::span<const std::byte> PacksOf(const Bytes& stream, std::size_t first, std::size_t count = Side)
{
    return std::span(stream).subspan(first * PackBytes, count * PackBytes);
}

// What the packs' headers say about the pictures, as the joiner knows it.
VideoSettings SettingsOf(const Bytes& stream)
{
    for (std::size_t pack = 0; pack < Packs(stream); ++pack) {
        const PackInfo info = RecognisePack(PacksOf(stream, pack, 1));
        if (info.Video.Known())
            return info.Video;
    }
    return {};
}

// Cuts spread over the stream, with room for the sides and the far jump.
// The multiplexer sends the first second's sound ahead of its pictures, and
// then a while none: cuts there have no sound on one side.
std::vector<std::size_t> CutPlaces(const Bytes& stream)
{
    constexpr std::size_t First = 4 * Side;
    std::vector<std::size_t> places;
    const std::size_t packs = Packs(stream);
    if (packs < First + Side + FarJump + 60)
        return places;
    for (std::size_t place = First; place + Side + FarJump <= packs; place += (packs - First - Side - FarJump) / 6)
        places.push_back(place);
    return places;
}

struct StreamCase {
    const char* Name;
    TestStream Stream;
    // Another recording of the same settings and the same length, or the
    // stream itself when there is none.
    TestStream Other;
    // Whether the sound predicts itself well enough to say it runs on.
    bool SoundDecides;
};

void PrintTo(const StreamCase& param, std::ostream* out) { *out << param.Name; }

class CutJudgeStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(CutJudgeStreams, TrueCutsContinueAndFalseOnesBreak)
{
    const StreamCase& param = GetParam();
    const Bytes& stream = StreamBytes(param.Stream);
    const Bytes& other = StreamBytes(param.Other);
    if (stream.empty() || other.empty())
        REQUIRE_TEST_STREAMS();
    const VideoSettings video = SettingsOf(stream);
    ASSERT_TRUE(video.Known());
    const std::vector<std::size_t> places = CutPlaces(stream);
    ASSERT_GE(places.size(), 4u);

    DecodingCutJudge judge;
    // Sound decides less often than pictures do: where a side holds too
    // few of its frames it says nothing; but it never says the wrong thing.
    int picturesContinue = 0;
    int soundContinues = 0;
    int soundBreaks = 0;
    int soundRivals = 0;
    for (const std::size_t place : places) {
        SCOPED_TRACE("cut at pack " + std::to_string(place));
        const std::span<const std::byte> before = PacksOf(stream, place - Side);

        const CutEvidence own = judge.Judge(before, PacksOf(stream, place), video);
        // A cut right before a group of pictures that starts afresh shows
        // no seam even when it is one: that one may stay undecided.
        EXPECT_NE(Name(own.Pictures), std::string("Breaks")) << own.PictureBreak;
        picturesContinue += own.Pictures == CutVerdict::Continues ? 1 : 0;
        EXPECT_NE(Name(own.Sound), std::string("Breaks")) << own.SoundBreak;
        soundContinues += own.Sound == CutVerdict::Continues ? 1 : 0;

        for (const std::size_t jump : {NearJump, FarJump}) {
            SCOPED_TRACE("the same recording " + std::to_string(jump) + " packs on");
            const CutEvidence gap = judge.Judge(before, PacksOf(stream, place + jump), video);
            EXPECT_EQ(Name(gap.Pictures), std::string("Breaks"));
            EXPECT_GT(gap.PictureBreak, own.PictureBreak);
            if (jump == FarJump && param.SoundDecides) {
                EXPECT_NE(Name(gap.Sound), std::string("Continues")) << gap.SoundBreak;
                soundBreaks += gap.Sound == CutVerdict::Breaks ? 1 : 0;
                ++soundRivals;
            }
        }
        if (param.Other != param.Stream && place + Side <= Packs(other)) {
            SCOPED_TRACE("another recording from the same place");
            const CutEvidence rival = judge.Judge(before, PacksOf(other, place), video);
            EXPECT_EQ(Name(rival.Pictures), std::string("Breaks"));
            EXPECT_NE(Name(rival.Sound), std::string("Continues")) << rival.SoundBreak;
            soundBreaks += rival.Sound == CutVerdict::Breaks ? 1 : 0;
            ++soundRivals;
            EXPECT_GT(rival.PictureBreak, own.PictureBreak);
        }
    }
    EXPECT_GE(picturesContinue + 1, static_cast<int>(places.size()));
    if (param.SoundDecides) {
        EXPECT_GE(2 * soundContinues, static_cast<int>(places.size())) << "true cuts whose sound ran on";
        EXPECT_GE(2 * soundBreaks, soundRivals) << "false cuts whose sound broke";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, CutJudgeStreams,
    testing::Values(StreamCase {"ChordsInAc3", TestStream::MovingChords, TestStream::OtherChords, true},
                    StreamCase {"OtherChordsInAc3", TestStream::OtherChords, TestStream::MovingChords, true},
                    StreamCase {"SweepInMpegAudio", TestStream::MovingSweepMp2, TestStream::MovingSweepMp2, true},
                    StreamCase {"SweepInLpcm", TestStream::MovingSweepLpcm, TestStream::MovingSweepLpcm, true},
                    StreamCase {"Silence", TestStream::MovingSilent, TestStream::MovingSilent, false},
                    // B-pictures between the references, as recorders code
                    // them: the order of pictures after a jump differs.
                    StreamCase {"BPictures", TestStream::BPictures, TestStream::BPictures, false}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.Name); });

// A recording's last packs of sound, or what a multiplexer sends between
// two long pictures, may be one LPCM packet of a few hundred samples: with
// nothing to decode and no decoder to settle, that is enough to hear a seam.
TEST(CutJudge, OneLpcmPacketAfterTheCutIsEnough)
{
    const Bytes& stream = StreamBytes(TestStream::MovingSweepLpcm);
    if (stream.empty())
        REQUIRE_TEST_STREAMS();
    const VideoSettings video = SettingsOf(stream);
    // The packs from `first` up to the first that carries sound.
    const auto toFirstSound = [&](std::size_t first) {
        std::size_t count = 1;
        while (first + count < Packs(stream) &&
               (RecognisePack(PacksOf(stream, first + count - 1, 1)).Streams & LpcmStream) == 0)
            ++count;
        return PacksOf(stream, first, count);
    };
    DecodingCutJudge judge;
    const std::vector<std::size_t> places = CutPlaces(stream);
    int continues = 0;
    for (const std::size_t place : places) {
        SCOPED_TRACE("cut at pack " + std::to_string(place));
        const std::span<const std::byte> before = PacksOf(stream, place - Side);
        const CutEvidence own = judge.Judge(before, toFirstSound(place), video);
        EXPECT_NE(Name(own.Sound), std::string("Breaks")) << own.SoundBreak;
        continues += own.Sound == CutVerdict::Continues ? 1 : 0;
        const CutEvidence far = judge.Judge(before, toFirstSound(place + FarJump), video);
        EXPECT_NE(Name(far.Sound), std::string("Continues")) << far.SoundBreak;
    }
    EXPECT_GE(2 * continues, static_cast<int>(places.size()));
}

TEST(CutJudge, SilenceOnBothSidesDecidesNothing)
{
    const Bytes& stream = StreamBytes(TestStream::MovingSilent);
    if (stream.empty())
        REQUIRE_TEST_STREAMS();
    const VideoSettings video = SettingsOf(stream);
    DecodingCutJudge judge;
    for (const std::size_t place : CutPlaces(stream))
        for (const std::size_t jump : {std::size_t {0}, FarJump}) {
            const CutEvidence evidence = judge.Judge(PacksOf(stream, place - Side), PacksOf(stream, place + jump), video);
            EXPECT_EQ(Name(evidence.Sound), std::string("Unknown")) << "cut at " << place << ", jump " << jump;
            EXPECT_LT(evidence.SoundBreak, 0);
        }
}

// Too little of either side, or pictures whose sequence header is neither
// in the packs nor known: nothing to decode, nothing decided.
TEST(CutJudge, TooLittleDecidesNothing)
{
    const Bytes& stream = StreamBytes(TestStream::MovingChords);
    if (stream.empty())
        REQUIRE_TEST_STREAMS();
    const VideoSettings video = SettingsOf(stream);
    const std::size_t place = CutPlaces(stream).at(2);
    struct Sides {
        const char* Name;
        std::size_t Before;
        std::size_t After;
        bool Settings;
    };
    for (const Sides sides : {Sides {"one pack each", 1, 1, true}, Sides {"nothing before", 0, Side, true},
                              Sides {"nothing after", Side, 0, true}, Sides {"settings unknown", Side, Side, false}}) {
        SCOPED_TRACE(sides.Name);
        DecodingCutJudge judge;
        const CutEvidence evidence = judge.Judge(PacksOf(stream, place - sides.Before, sides.Before),
                                                 PacksOf(stream, place, sides.After),
                                                 sides.Settings ? video : VideoSettings {});
        EXPECT_EQ(Name(evidence.Pictures), std::string("Unknown"));
        EXPECT_LT(evidence.PictureBreak, 0);
        if (sides.Settings) {
            EXPECT_EQ(Name(evidence.Sound), std::string("Unknown"));
        }
    }
}

// A hostile disk: junk on both sides of the cut, or a stream cut off mid-pack,
// never crashes the judge nor makes it decide.
TEST(CutJudge, JunkDecidesNothing)
{
    const Bytes& stream = StreamBytes(TestStream::MovingChords);
    if (stream.empty())
        REQUIRE_TEST_STREAMS();
    const VideoSettings video = SettingsOf(stream);
    std::mt19937 random(7);
    Bytes noise(Side * PackBytes);
    for (std::byte& value : noise)
        value = static_cast<std::byte>(random());
    // Start codes everywhere: the most work a scan can be given.
    Bytes codes(Side * PackBytes);
    for (std::size_t at = 0; at + 4 <= codes.size(); at += 4)
        codes[at + 2] = std::byte {1};
    // Real packs with their payloads scrambled keep every header right.
    Bytes scrambled(PacksOf(stream, 200).begin(), PacksOf(stream, 200).end());
    for (std::size_t at = 0; at < scrambled.size(); ++at)
        if (at % PackBytes > 40)
            scrambled[at] ^= static_cast<std::byte>(random() | 1);
    const Bytes zeros(Side * PackBytes);
    const Bytes misaligned(stream.begin() + 1000, stream.begin() + 1000 + Side * PackBytes);

    struct Junk {
        const char* Name;
        const Bytes* Before;
        const Bytes* After;
    };
    for (const Junk junk : {Junk {"noise", &noise, &noise}, Junk {"start codes", &codes, &codes},
                            Junk {"zeros", &zeros, &zeros}, Junk {"scrambled payloads", &scrambled, &scrambled},
                            Junk {"not on pack boundaries", &misaligned, &misaligned}}) {
        SCOPED_TRACE(junk.Name);
        DecodingCutJudge judge;
        const CutEvidence evidence = judge.Judge(*junk.Before, *junk.After, video);
        EXPECT_EQ(Name(evidence.Pictures), std::string("Unknown"));
        EXPECT_EQ(Name(evidence.Sound), std::string("Unknown"));
    }
    // Sides that are no whole number of packs are read as far as they are.
    DecodingCutJudge judge;
    const CutEvidence ragged = judge.Judge(std::span(stream).subspan(100 * PackBytes + 5, Side * PackBytes - 5),
                                           std::span(stream).subspan((100 + Side) * PackBytes, 3 * PackBytes + 17), video);
    EXPECT_NE(Name(ragged.Pictures), std::string("Breaks"));
}

} // namespace
