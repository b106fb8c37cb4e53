// The layers below the survey on their own: one sector recognised, the AC-3
// CRC taken apart and put together, and the joiner on hand-made chunks.

#include "Ac3Frame.h"
#include "Ac3Track.h"
#include "ChunkJoiner.h"
#include "CutJudge.h"
#include "ImageSource.h"
#include "Continuity.h"
#include "PackRecogniser.h"
#include "RecoveryImage.h"
#include "VideoStartCodes.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <utility>
#include <random>

namespace {

using Bytes = std::vector<std::byte>;

Bytes VideoPack(std::uint64_t scr = 27000000)
{
    const std::uint8_t sequence[] = {0, 0, 1, 0xB3, 0x2D, 0x02, 0x40, 0x33, 0, 0, 1, 0x01, 9, 9};
    return MakePack(scr, 25200,
                    std::vector<Bytes> {MakePesPacket(0xE0, std::as_bytes(std::span(sequence)), 90000)});
}

Bytes Ac3Pack(std::uint8_t frames, std::uint16_t pointer)
{
    Bytes payload = {std::byte {0x80}, std::byte {frames}, std::byte(pointer >> 8), std::byte(pointer & 0xFF)};
    payload.resize(4 + 1000, std::byte {0x5A});
    return MakePack(27000000, 25200, std::vector<Bytes> {MakePesPacket(0xBD, payload, 3600)});
}

struct SectorCase {
    const char* Name;
    std::function<Bytes()> Sector;
    bool IsPack;
};

void PrintTo(const SectorCase& sector, std::ostream* out) { *out << sector.Name; }

class RecognisedSector : public ::testing::TestWithParam<SectorCase> {};

TEST_P(RecognisedSector, IsAPackOnlyWhenEveryRuleHolds)
{
    const Bytes sector = GetParam().Sector();
    EXPECT_EQ(RecognisePack(sector).IsPack, GetParam().IsPack);
}

Bytes Changed(Bytes bytes, std::size_t at, std::uint8_t value)
{
    bytes[at] = std::byte {value};
    return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Sectors, RecognisedSector,
    ::testing::Values(
        SectorCase {"VideoPack", [] { return VideoPack(); }, true},
        SectorCase {"Zeros", [] { return Bytes(2048); }, false},
        SectorCase {"MarkerBitCleared", [] { return Changed(VideoPack(), 6, static_cast<std::uint8_t>(VideoPack()[6]) & ~4u); }, false},
        SectorCase {"MuxRateZero",
                    [] { return Changed(Changed(Changed(VideoPack(), 10, 0), 11, 0), 12, 3); }, false},
        SectorCase {"MpegOnePackHeader", [] { return Changed(VideoPack(), 4, 0x21); }, false},
        SectorCase {"StuffingThatIsNotFF", [] {
                        Bytes pack = VideoPack();
                        pack[13] = std::byte {0xF9};
                        pack.insert(pack.begin() + 14, std::byte {0x00});
                        pack.pop_back();
                        return pack;
                    }, false},
        SectorCase {"PacketLongerThanTheSector", [] { return Changed(VideoPack(), 18, 0x09); }, false},
        SectorCase {"TimeStampMarkerCleared", [] { return Changed(VideoPack(), 27, 0x20); }, false},
        SectorCase {"Ac3PointerPastItsData", [] { return Ac3Pack(1, 1200); }, false},
        SectorCase {"Ac3PointerZero", [] { return Ac3Pack(1, 0); }, false},
        SectorCase {"Ac3WithoutFrames", [] { return Ac3Pack(0, 0); }, true}),
    [](const ::testing::TestParamInfo<SectorCase>& info) { return info.param.Name; });

TEST(RecognisePack, ReadsClockRateStampsAndSettings)
{
    const PackInfo pack = RecognisePack(VideoPack(123456789));
    ASSERT_TRUE(pack.IsPack);
    EXPECT_EQ(pack.Scr, 123456789u);
    EXPECT_EQ(pack.MuxRate, 25200u);
    EXPECT_EQ(pack.Length, 2048u);
    EXPECT_FALSE(pack.EndsStream);
    EXPECT_EQ(pack.Streams, VideoStream);
    EXPECT_TRUE(pack.HasVideoStamp);
    EXPECT_EQ(pack.VideoStamp, 90000u);
    EXPECT_EQ(pack.Video, (VideoSettings {720, 576, 3, 3}));

    const PackInfo audio = RecognisePack(Ac3Pack(2, 17));
    ASSERT_TRUE(audio.IsPack);
    ASSERT_TRUE(audio.HasAc3);
    EXPECT_EQ(audio.Ac3.Substream, 0x80);
    EXPECT_EQ(audio.Ac3.Frames, 2);
    EXPECT_EQ(audio.Ac3.FirstFrame, 16);
    EXPECT_EQ(audio.Ac3.DataLength, 1000);
    EXPECT_EQ(audio.Ac3.Pts, 3600u);
}

TEST(RecognisePack, AStreamThatEndsInsideItsSectorGivesTheBytesUpToItsEndCode)
{
    Bytes sector = MakePack(0, 25200, std::vector<Bytes> {MakePesPacket(0xE0, Bytes(100))});
    const std::size_t end = 14 + 9 + 100;
    const std::uint8_t code[] = {0, 0, 1, 0xB9};
    std::copy(std::begin(code), std::end(code), reinterpret_cast<std::uint8_t*>(sector.data()) + end);
    std::fill(sector.begin() + static_cast<std::ptrdiff_t>(end + 4), sector.end(), std::byte {0xA5});
    const PackInfo pack = RecognisePack(sector);
    ASSERT_TRUE(pack.IsPack);
    EXPECT_TRUE(pack.EndsStream);
    EXPECT_EQ(pack.Length, end + 4);
}

TEST(FindStartCodes, FindsTheFirstAndLastCodeWhereverTheyLie)
{
    // Every length and place around the widths the scan takes at once.
    for (std::size_t size = 0; size < 200; ++size) {
        for (std::size_t first = 0; first + 4 <= size + 1; ++first) {
            Bytes bytes(size, std::byte {0x47});
            const auto put = [&](std::size_t at, std::uint8_t code) {
                const std::uint8_t start[] = {0, 0, 1, code};
                for (std::size_t i = 0; i < 4 && at + i < size; ++i)
                    bytes[at + i] = std::byte {start[i]};
            };
            put(first, 0x21);
            const std::size_t last = size > 7 ? size - 4 - (first * 7) % 4 : first;
            if (last > first + 3)
                put(last, 0x22);
            const video::StartCodes codes = video::FindStartCodes(bytes);
            const bool whole = first + 4 <= size;
            ASSERT_EQ(codes.HasFirst, whole) << size << " " << first;
            if (!whole)
                continue;
            EXPECT_EQ(codes.First, 0x21) << size << " " << first;
            EXPECT_EQ(codes.Last, last > first + 3 ? 0x22 : 0x21) << size << " " << first;
        }
    }
    // Bytes made mostly of zeros and ones, against a plain look at every place.
    std::mt19937 random(11);
    for (int round = 0; round < 20000; ++round) {
        Bytes bytes(random() % 300);
        for (std::byte& b : bytes)
            b = std::byte {static_cast<std::uint8_t>(random() % 4 == 0 ? random() : random() % 3)};
        video::StartCodes expected;
        unsigned pictures = 0;
        for (std::size_t at = 0; at + 4 <= bytes.size(); ++at) {
            if (bytes[at] != std::byte {0} || bytes[at + 1] != std::byte {0} || bytes[at + 2] != std::byte {1})
                continue;
            pictures += bytes[at + 3] == std::byte {0} ? 1 : 0;
            if (!expected.HasFirst)
                expected.First = static_cast<std::uint8_t>(bytes[at + 3]);
            expected.HasFirst = expected.HasLast = true;
            expected.Last = static_cast<std::uint8_t>(bytes[at + 3]);
        }
        const video::CodesSeen seen = video::ReadStartCodes(bytes);
        ASSERT_EQ(seen.Codes.HasFirst, expected.HasFirst) << round;
        ASSERT_EQ(seen.Codes.First, expected.First) << round;
        ASSERT_EQ(seen.Codes.Last, expected.Last) << round;
        ASSERT_EQ(seen.Pictures, pictures) << round;
    }
    // A code cut in two between packets counts for the second one, wherever
    // the cut falls in it.
    const Bytes stream = {std::byte {5}, std::byte {0}, std::byte {0}, std::byte {1}, std::byte {0xB3}, std::byte {7},
                          std::byte {7}};
    for (const std::size_t cut : {2u, 3u, 4u}) {
        const video::StartCodes across =
            video::FindStartCodesAfter(std::span(stream).first(cut), std::span(stream).subspan(cut));
        EXPECT_TRUE(across.HasFirst) << cut;
        EXPECT_EQ(across.First, 0xB3) << cut;
    }
    const video::StartCodes none = video::FindStartCodesAfter(std::span(stream).first(5), std::span(stream).subspan(5));
    EXPECT_FALSE(none.HasFirst);
}

std::uint16_t BitwiseCrc(std::span<const std::byte> bytes, std::uint16_t start = 0)
{
    unsigned crc = start;
    for (const std::byte b : bytes) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x8005) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return static_cast<std::uint16_t>(crc);
}

// A frame of size bytes whose CRC word checks.
Bytes Ac3Frame(std::size_t size, std::uint8_t seed)
{
    Bytes frame(size);
    frame[0] = std::byte {0x0B};
    frame[1] = std::byte {0x77};
    for (std::size_t i = 2; i + 2 < size; ++i)
        frame[i] = static_cast<std::byte>((i * 131 + seed * 7) & 0xFF);
    const std::uint16_t crc = ac3::Crc(0, std::span(frame).subspan(2, size - 4));
    frame[size - 2] = static_cast<std::byte>(crc >> 8);
    frame[size - 1] = static_cast<std::byte>(crc & 0xFF);
    return frame;
}

// A frame that ends with its packet leaves none open: the next packet's
// frame begins at its first byte, and anything before it is out of place.
TEST(FollowAc3, AFrameEndingWithItsPacketLeavesNothingToFinish)
{
    Ac3Track track;
    Ac3Packet ending;
    ending.Substream = 0x80;
    ending.Frames = 1;
    ending.FirstFrame = 223;
    ending.DataLength = 2015;
    ending.FrameBytes = 1792;
    ending.FrameTicks = 2880;
    ending.TailStart = 223;
    ASSERT_TRUE(FollowAc3(track, ending));
    EXPECT_EQ(track.Have, 0u);

    Ac3Packet next = ending;
    next.Frames = 2;
    next.FirstFrame = 0;
    next.TailStart = 1792;
    Ac3Track following = track;
    EXPECT_TRUE(FollowAc3(following, next));
    EXPECT_EQ(following.Have, 2015u - 1792u);

    next.FirstFrame = 5;
    next.TailStart = 1797;
    following = track;
    EXPECT_FALSE(FollowAc3(following, next)) << "five bytes of no frame";
}

TEST(Ac3Crc, AgreesWithTheBitwiseRegisterAndJoinsHalvesSeenApart)
{
    const Bytes frame = Ac3Frame(1792, 1);
    // Every length around the widths taken at once, from any register.
    std::mt19937 random(5);
    Bytes noise(4000);
    for (std::byte& b : noise)
        b = std::byte {static_cast<std::uint8_t>(random())};
    for (std::size_t length = 0; length < noise.size(); length += length < 300 ? 1 : 97) {
        for (const std::uint16_t start : {0x0000, 0x0001, 0x8000, 0xFFFF, 0x1D0F}) {
            const std::span<const std::byte> bytes = std::span(noise).first(length);
            const std::uint16_t expected = BitwiseCrc(bytes, start);
            ASSERT_EQ(ac3::Crc(start, bytes), expected) << length << " " << start;
            ASSERT_EQ(ac3::detail::TableCrc(start, bytes), expected) << length << " " << start;
            ASSERT_EQ(ac3::Shift(start, length), BitwiseCrc(Bytes(length), start)) << length << " " << start;
        }
    }
    EXPECT_EQ(ac3::Crc(0, std::span(frame).subspan(2)), 0);
    EXPECT_EQ(ac3::Crc(0, frame), ac3::WholeFrameCrc(1792));
    for (const std::size_t cut : {1u, 2u, 700u, 1791u}) {
        const std::uint16_t head = ac3::Crc(0, std::span(frame).first(cut));
        const std::uint16_t tail = ac3::Crc(0, std::span(frame).subspan(cut));
        EXPECT_EQ(ac3::Shift(head, frame.size() - cut) ^ tail, ac3::WholeFrameCrc(1792)) << cut;
    }
    EXPECT_EQ(ac3::FrameBytes(0x1E), 1792);  // 48 kHz, 448 kbit/s
    EXPECT_EQ(ac3::FrameBytes(0x40 | 0x1E), 1950); // 44.1 kHz
    EXPECT_EQ(ac3::FrameBytes(0x80 | 0x1E), 2688); // 32 kHz
    EXPECT_EQ(ac3::FrameBytes(0xC0), 0);
    EXPECT_EQ(ac3::FrameBytes(0x26), 0);
}

// A chunk whose last frame is cut at `cut` bytes and whose clock and audio
// time run on to the chunk made by Next.
ChunkRecord Chunk(std::uint64_t sector, std::uint64_t scr, const Bytes& frameBefore, std::size_t leadCut,
                  const Bytes& frameAfter, std::size_t tailCut, std::uint64_t pts)
{
    ChunkRecord chunk;
    chunk.Offset = sector * PackBytes;
    chunk.Sectors = 10;
    chunk.FirstScr = scr;
    chunk.LastScr = scr + 9 * 43800;
    chunk.MuxRate = 25200;
    chunk.Streams = Ac3Stream;
    chunk.SoundStream = 0x80;
    chunk.HasAudioPts = true;
    chunk.FirstAudioPts = pts;
    chunk.HasNextAudioPts = true;
    chunk.NextAudioPts = pts + 3 * 2880;
    chunk.Lead = {1792, static_cast<std::uint16_t>(frameBefore.size() - leadCut),
                  ac3::Crc(0, std::span(frameBefore).subspan(leadCut)), true};
    chunk.Tail = {1792, static_cast<std::uint16_t>(tailCut), ac3::Crc(0, std::span(frameAfter).first(tailCut)), true};
    return chunk;
}

TEST(JoinChunks, FollowsTheFrameAcrossEachCutAndNotTheClockAlone)
{
    const Bytes f1 = Ac3Frame(1792, 1);
    const Bytes f2 = Ac3Frame(1792, 2);
    const Bytes f3 = Ac3Frame(1792, 3);
    const Bytes other = Ac3Frame(1792, 9);
    // In disk order: a recording's first chunk, a stranger with the same
    // clock and time stamps as the recording's second chunk, the third
    // chunk, then the second.
    const std::vector<ChunkRecord> chunks = {
        Chunk(100, 0, f1, 0, f1, 900, 0),
        Chunk(200, 10 * 43800, other, 900, other, 500, 3 * 2880),
        Chunk(300, 2 * 10 * 43800, f2, 500, f3, 100, 6 * 2880),
        Chunk(400, 10 * 43800, f1, 900, f2, 500, 3 * 2880),
    };
    EXPECT_GT(ContinuationScore(chunks[0], chunks[3]), ClockOnlyScore);
    EXPECT_GT(ContinuationScore(chunks[3], chunks[2]), ClockOnlyScore);
    // Same clock, same time stamps, but the frame open at the first chunk's
    // end does not check with the stranger's first bytes.
    EXPECT_LT(ContinuationScore(chunks[0], chunks[1]), 0);
    EXPECT_EQ(JoinChunks(chunks), (std::vector<std::vector<std::size_t>> {{0, 3, 2}, {1}}));
}

TEST(JoinChunks, EndsTheRecordingWhereTwoChunksFitEqually)
{
    ChunkRecord first;
    first.Sectors = 5;
    first.MuxRate = 25200;
    first.LastScr = 1000000;
    first.HasVideoStamps = true;
    first.LastVideoStamp = 90000;
    first.Video = {720, 576, 2, 3};
    ChunkRecord twin = first;
    twin.FirstScr = first.LastScr + 43800;
    twin.FirstVideoStamp = 93600;
    twin.LastScr = twin.FirstScr + 4 * 43800;
    twin.LastVideoStamp = 100000;
    std::vector<ChunkRecord> chunks = {first, twin, twin};
    for (std::size_t i = 0; i < chunks.size(); ++i)
        chunks[i].Offset = i * 100 * PackBytes;
    EXPECT_GT(ContinuationScore(chunks[0], chunks[1]), ClockOnlyScore);
    EXPECT_EQ(JoinChunks(chunks), (std::vector<std::vector<std::size_t>> {{0}, {1}, {2}}));

    chunks.pop_back();
    EXPECT_EQ(JoinChunks(chunks), (std::vector<std::vector<std::size_t>> {{0, 1}}));

    // The clock alone never joins, even stepping on by exactly one pack.
    chunks[1].HasVideoStamps = false;
    chunks[0].PlainStep = 43800;
    EXPECT_EQ(ContinuationScore(chunks[0], chunks[1]), ClockOnlyScore);
    EXPECT_EQ(JoinChunks(chunks), (std::vector<std::vector<std::size_t>> {{0}, {1}}));

    // Nothing follows a chunk whose stream ended.
    chunks[1].HasVideoStamps = true;
    chunks[0].EndsStream = true;
    EXPECT_EQ(JoinChunks(chunks), (std::vector<std::vector<std::size_t>> {{0}, {1}}));
}

// A chunk of packs from firstScr on, each at the plain step.
ChunkRecord PlainChunk(std::uint64_t sector, std::uint64_t firstScr, std::uint64_t packs, std::uint8_t streams)
{
    ChunkRecord chunk;
    chunk.Offset = sector * PackBytes;
    chunk.Sectors = packs;
    chunk.MuxRate = 25200;
    chunk.PlainStep = 43800;
    chunk.FirstScr = firstScr;
    chunk.LastScr = firstScr + (packs - 1) * 43800;
    chunk.Streams = streams;
    return chunk;
}

// A chunk of plain video packs ending inside a picture.
ChunkRecord VideoChunk(std::uint64_t sector, std::uint64_t firstScr, std::uint8_t firstCode, std::uint8_t lastCode)
{
    ChunkRecord chunk = PlainChunk(sector, firstScr, 5, VideoStream);
    chunk.HasVideoHead = true;
    chunk.VideoHeadLength = 3;
    chunk.VideoHead = {std::byte {0x47}, std::byte {0x47}, std::byte {0x47}};
    chunk.HasFirstCode = true;
    chunk.FirstCode = firstCode;
    chunk.HasLastCode = true;
    chunk.LastCode = lastCode;
    chunk.HasVideoTail = true;
    chunk.VideoTailLength = 3;
    chunk.VideoTail = chunk.VideoHead;
    return chunk;
}

// Two chunks joined as one recording, or left as two.
std::vector<std::vector<std::size_t>> TwoChunks(bool joined)
{
    return joined ? std::vector<std::vector<std::size_t>> {{0, 1}} : std::vector<std::vector<std::size_t>> {{0}, {1}};
}

TEST(JoinChunks, NothingFollowsOnceAFrameStillArrivingWasDue)
{
    // A picture's bytes all arrive before it is decoded, and an AC-3
    // frame's before it plays: a chunk that starts any later cannot carry
    // the rest of them.
    struct Case {
        const char* Name;
        std::function<void(ChunkRecord& last)> Set;
        std::uint64_t DueAt; // 90 kHz; 0 when nothing is due
    };
    const std::uint64_t stamp = 400000;
    const std::vector<Case> cases = {
        {"picture begun, size known",
         [](ChunkRecord& last) {
             last.Video = {720, 576, 2, 3};
             last.LastCode = 0x10;
         },
         stamp + 3600},
        {"picture begun, size unknown: one more picture may have begun unstamped",
         [](ChunkRecord& last) { last.LastCode = 0x10; }, stamp + 2 * 3753},
        {"picture begun three unstamped pictures after the stamped one",
         [](ChunkRecord& last) {
             last.Video = {720, 576, 2, 3};
             last.LastCode = 0x10;
             last.PicturesSinceStamp = 3;
         },
         stamp + 4 * 3600},
        {"picture finished at its last row",
         [](ChunkRecord& last) {
             last.Video = {720, 576, 2, 3};
             last.LastCode = 36;
         },
         0},
        {"picture begun by a chunk whose packs all came late",
         [](ChunkRecord& last) {
             last.Video = {720, 576, 2, 3};
             last.LastCode = 0x10;
             last.Lateness = 5000;
         },
         stamp + 3600 + 5000},
        {"AC-3 frame open",
         [](ChunkRecord& last) {
             last.Video = {720, 576, 2, 3};
             last.LastCode = 36;
             last.SoundStream = 0x80;
             last.Tail = {1792, 700, 0x1234, true};
             last.HasNextAudioPts = true;
             last.NextAudioPts = stamp - 10000 + 2880;
         },
         stamp - 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ChunkRecord last = VideoChunk(100, (stamp - 20000) * 300, 0x08, 0x10);
        last.HasVideoStamps = true;
        last.FirstVideoStamp = last.LastVideoStamp = stamp;
        c.Set(last);
        for (const std::uint64_t at : {stamp - 12000, stamp - 9000, stamp + 3500, stamp + 3700, stamp + 7400,
                                       stamp + 7600, stamp + 8500, stamp + 8700, stamp + 14300, stamp + 14500}) {
            ChunkRecord next = VideoChunk(200, at * 300, last.LastCode == 36 ? 0x00 : last.LastCode + 1, 0x20);
            next.SeenRows = 0;
            const bool late = c.DueAt != 0 && at > c.DueAt;
            EXPECT_EQ(ContinuationScore(last, next) == -1, late) << "next starting at " << at;
        }
    }
}

TEST(JoinChunks, LatenessSaysNothingOfThePackRightAfterAtThePlainStep)
{
    // A multiplexer that sends late: the last chunk's open AC-3 frame was
    // due before its own last pack. A chunk at the plain step after it is
    // the very pack its recording sends next, as late; one a pack later
    // left the frame's rest unsent past its time.
    ChunkRecord last = VideoChunk(100, 27000000, 0x08, 0x10);
    last.SoundStream = 0x80;
    last.Tail = {1792, 700, 0x1234, true};
    last.HasNextAudioPts = true;
    last.NextAudioPts = last.LastScr / 300 - 2000;
    for (const std::uint64_t steps : {1, 2}) {
        SCOPED_TRACE(steps);
        const ChunkRecord next = VideoChunk(200, last.LastScr + steps * last.PlainStep, 0x11, 0x20);
        EXPECT_EQ(ContinuationScore(last, next) < 0, steps == 2);
    }
}

// Cuts one AC-3 frame across the end of last and the start of next, 900
// bytes before the cut, so that its check word holds across them.
void FrameAcross(ChunkRecord& last, ChunkRecord& next)
{
    const Bytes frame = Ac3Frame(1792, 1);
    for (ChunkRecord* chunk : {&last, &next}) {
        chunk->Streams |= Ac3Stream;
        chunk->SoundStream = 0x80;
    }
    last.Tail = {1792, 900, ac3::Crc(0, std::span(frame).first(900)), true};
    next.Lead = {1792, 1792 - 900, ac3::Crc(0, std::span(frame).subspan(900)), true};
}

// An image whose every sector is filled with its own number, so that a
// judge can tell which cut it is shown.
class NumberedSectors final : public ImageSource {
public:
    std::uint64_t Size() const override { return 4096 * PackBytes; }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        for (std::size_t i = 0; i < destination.size(); ++i)
            destination[i] = std::byte((offset + i) / PackBytes & 0xFF);
        return {destination.size(), 0};
    }
};

// Says of each cut what it was told to, by the sectors on both sides: of
// the pictures, or of the sound alone.
class TellingJudge final : public CutJudge {
public:
    std::map<std::pair<unsigned, unsigned>, CutVerdict> Verdicts;
    bool OfSound = false;
    int Asked = 0;
    CutEvidence Judge(std::span<const std::byte> before, std::span<const std::byte> after, const VideoSettings&) override
    {
        ++Asked;
        const auto found = Verdicts.find({static_cast<unsigned>(before.back()), static_cast<unsigned>(after.front())});
        const CutVerdict verdict = found == Verdicts.end() ? CutVerdict::Unknown : found->second;
        return OfSound ? CutEvidence {.Sound = verdict} : CutEvidence {.Pictures = verdict};
    }
};

TEST(JoinChunks, LeavesRoomForAChunkThatFitsBetween)
{
    // The sound runs on from the first chunk to the last, but the pictures
    // sent meanwhile, a whole picture's worth, lie in a chunk of their own
    // whose clock fits between. The last chunk's video goes on from the
    // first one's row as well, a picture later.
    ChunkRecord first = VideoChunk(100, 27000000, 0x02, 0x10);
    ChunkRecord between = VideoChunk(300, first.LastScr + 43800, 0x11, 0x10);
    ChunkRecord last = VideoChunk(200, between.LastScr + 43800, 0x11, 0x16);
    FrameAcross(first, last);

    EXPECT_GT(ContinuationScore(first, last), 100);
    EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, last, between}),
              (std::vector<std::vector<std::size_t>> {{0, 2, 1}}));
    EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, last}), (std::vector<std::vector<std::size_t>> {{0, 1}}));
    // A chunk that fits between by the clock and whose slices go on from
    // the first chunk's, but which the last chunk cannot follow, may belong
    // elsewhere, or more may lie between it and the last: only decoded
    // pictures that show the cut runs on join the two (the sound runs on
    // across pictures left out as well). Otherwise the first goes on where
    // its slices do.
    const ChunkRecord stranger = VideoChunk(300, first.LastScr + 43800, 0x11, 0x05);
    ASSERT_GT(ContinuationScore(first, stranger), ClockOnlyScore);
    ASSERT_LT(ContinuationScore(stranger, last), 0);
    const std::vector<ChunkRecord> inDoubt = {first, last, stranger};
    EXPECT_EQ(JoinChunks(inDoubt), (std::vector<std::vector<std::size_t>> {{0, 2}, {1}}));
    NumberedSectors image;
    struct Case {
        CutVerdict Verdict;
        bool OfSound;
        bool Joined;
    };
    for (const auto& [verdict, ofSound, joined] : {Case {CutVerdict::Continues, false, true},
                                                   Case {CutVerdict::Unknown, false, false},
                                                   Case {CutVerdict::Continues, true, false}}) {
        TellingJudge judge;
        judge.OfSound = ofSound;
        judge.Verdicts[{104, 200}] = verdict;
        const CutDecoding decoding {judge, image};
        const std::vector<std::vector<std::size_t>> expected =
            joined ? std::vector<std::vector<std::size_t>> {{0, 1}, {2}}
                   : std::vector<std::vector<std::size_t>> {{0, 2}, {1}};
        EXPECT_EQ(JoinChunks(inDoubt, &decoding), expected);
    }
}

TEST(JoinChunks, JoinsAChunkThatFillsTheRoomInPlace)
{
    // The sound runs on from the first chunk to the last, and between them
    // on the disk, edge to edge with both, lie the pictures sent meanwhile,
    // which show nothing but the clock towards the sound after them: the
    // recording as it was written.
    ChunkRecord first = VideoChunk(100, 27000000, 0x02, 0x10);
    const ChunkRecord pictures = VideoChunk(105, first.LastScr + 43800, 0x11, 0x16);
    ChunkRecord sound = PlainChunk(110, pictures.LastScr + 3 * 43800, 2, Ac3Stream);
    FrameAcross(first, sound);
    ASSERT_GT(ContinuationScore(first, pictures), ClockOnlyScore);
    ASSERT_EQ(ContinuationScore(pictures, sound), 1);
    using Recordings = std::vector<std::vector<std::size_t>>;
    EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, pictures, sound}), (Recordings {{0, 1, 2}}));
    // Elsewhere on the disk, nothing but the clock leads from the pictures
    // to the sound, and more may lie between: the first chunk goes on where
    // its slices do, and the sound stays apart.
    ChunkRecord apart = pictures;
    apart.Offset = 300 * PackBytes;
    EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, sound, apart}), (Recordings {{0, 2}, {1}}));
    // Where it lies right before the sound on the disk, and the clock steps
    // into it from the first chunk as from pack to pack, it is in place on
    // each side all the same.
    ChunkRecord soundAfterIt = sound;
    soundAfterIt.Offset = apart.End();
    EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, apart, soundAfterIt}), (Recordings {{0, 1, 2}}));
    // Unless the clock steps into it and on from it as from pack to pack:
    // then it fills the room in place as well, where no other chunk could.
    ChunkRecord soundRightOn = sound;
    soundRightOn.FirstScr = apart.LastScr + 43800;
    soundRightOn.LastScr = soundRightOn.FirstScr + 43800;
    EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, soundRightOn, apart}), (Recordings {{0, 2, 1}}));
    ChunkRecord twin = apart;
    twin.Offset = 400 * PackBytes;
    const std::vector<ChunkRecord> withTwin = {first, soundRightOn, apart, twin};
    for (const std::vector<std::size_t>& recording : JoinChunks(withTwin)) {
        const auto sounding = std::find(recording.begin(), recording.end(), 1);
        EXPECT_TRUE(sounding == recording.end() || sounding == recording.begin()) << "the sound stays apart";
    }
}

TEST(JoinChunks, JoinsChunksThatFillTheRoomInPlaceBetweenThem)
{
    // The pictures go on from the first chunk into the last, and the room
    // the clock leaves between them holds two packs of sound, which the
    // sound's frames join to the first: the last of them lies right before
    // the last chunk on the disk, as the recording was written. Elsewhere
    // on the disk, nothing shows the pictures come next.
    ChunkRecord first = VideoChunk(100, 27000000, 0x02, 0x10);
    ChunkRecord sound = PlainChunk(300, first.LastScr + 5 * 43800, 1, Ac3Stream);
    ChunkRecord more = PlainChunk(301, sound.LastScr + 3 * 43800, 1, Ac3Stream);
    FrameAcross(first, sound);
    FrameAcross(sound, more);
    using Recordings = std::vector<std::vector<std::size_t>>;
    for (const bool rightAfter : {true, false}) {
        SCOPED_TRACE(rightAfter);
        ChunkRecord pictures = VideoChunk(rightAfter ? 302 : 400, more.LastScr + 2 * 43800, 0x11, 0x16);
        ASSERT_GT(ContinuationScore(first, pictures), ClockOnlyScore);
        ASSERT_LE(ContinuationScore(more, pictures), ClockOnlyScore);
        const Recordings expected = rightAfter ? Recordings {{0, 1, 2, 3}} : Recordings {{0, 1, 2}, {3}};
        EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, sound, more, pictures}), expected);
    }
}

TEST(JoinChunks, JoinsAPackThatFillsTheRoomWhereThePicturesRunOnThroughIt)
{
    // A pack holding the end of a picture's last slice, and no start code,
    // lies right before the next picture on the disk, the clock stepping
    // plainly into it from the chunk whose slice it ends. Alone it shows
    // the decoder nothing whole; shown after that chunk, the pictures run
    // on through it into the next.
    class ThroughJudge final : public CutJudge {
    public:
        CutVerdict Through = CutVerdict::Continues;
        CutEvidence Judge(std::span<const std::byte> before, std::span<const std::byte>, const VideoSettings&) override
        {
            return {.Pictures = before.size() > PackBytes ? Through : CutVerdict::Unknown};
        }
    };
    const ChunkRecord first = VideoChunk(100, 27000000, 0x02, 0x10);
    ChunkRecord slice = PlainChunk(300, first.LastScr + 43800, 1, VideoStream);
    slice.PlainStep = 0;
    const ChunkRecord pictures = VideoChunk(301, slice.LastScr + 43800, 0x11, 0x16);
    ASSERT_GT(ContinuationScore(first, pictures), ClockOnlyScore);
    NumberedSectors image;
    using Recordings = std::vector<std::vector<std::size_t>>;
    for (const CutVerdict through : {CutVerdict::Continues, CutVerdict::Unknown}) {
        SCOPED_TRACE(static_cast<int>(through));
        ThroughJudge judge;
        judge.Through = through;
        const CutDecoding decoding {judge, image};
        const Recordings expected =
            through == CutVerdict::Continues ? Recordings {{0, 1, 2}} : Recordings {{0}, {1}, {2}};
        EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, slice, pictures}, &decoding), expected);
    }
}

TEST(JoinChunks, NeverJumpsAChunkThatFitsTheClockBetween)
{
    // The pictures run on from the first chunk to the last, but the clock
    // leaves room for five packs between them, and a chunk of the same
    // kind fits there: of sound alone, which the pictures say nothing of,
    // or one the clock steps to and from as it steps from pack to pack.
    // Either may be what was sent meanwhile, so the two are not joined
    // across it (and with the clock alone, nor to it).
    const ChunkRecord first = VideoChunk(100, 27000000, 0x02, 0x10);
    const std::uint64_t room = first.LastScr + 43800;
    const ChunkRecord last = VideoChunk(200, room + 5 * 43800, 0x11, 0x16);
    ASSERT_GT(ContinuationScore(first, last), ClockOnlyScore);
    ASSERT_EQ(JoinChunks(std::vector<ChunkRecord> {first, last}), (std::vector<std::vector<std::size_t>> {{0, 1}}));

    const ChunkRecord sound = PlainChunk(300, room + 6200, 4, LpcmStream);
    ChunkRecord stepping = VideoChunk(300, room, 0x11, 0x16);
    stepping.HasFirstCode = stepping.HasLastCode = false;
    for (const ChunkRecord& between : {sound, stepping}) {
        SCOPED_TRACE((between.Streams & VideoStream) != 0 ? "stepping in" : "sound alone");
        ASSERT_GE(ContinuationScore(first, between), 0);
        ASSERT_LE(ContinuationScore(first, between), ClockOnlyScore);
        EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, last, between}),
                  (std::vector<std::vector<std::size_t>> {{0}, {1}, {2}}));
    }
}

TEST(JoinChunks, PlacesLpcmSoundAloneOnlyWhereItsWaveformRunsOn)
{
    // A recording with LPCM sound ends in packs of sound alone, lying apart
    // from the rest: nothing in their headers shows more than the clock, so
    // only the waveform decoded across the cut joins them, and a second
    // chunk that it runs on into as well leaves the end open.
    ChunkRecord first = VideoChunk(100, 27000000, 0x02, 0x10);
    ChunkRecord sound = PlainChunk(300, first.LastScr + 43800, 4, LpcmStream);
    for (ChunkRecord* chunk : {&first, &sound}) {
        chunk->Streams |= LpcmStream;
        chunk->SoundStream = 0xA0;
        chunk->SoundFormat = 0x101;
    }
    ChunkRecord rival = sound;
    rival.Offset = 400 * PackBytes;
    ASSERT_GE(ContinuationScore(first, sound), 0);
    ASSERT_LE(ContinuationScore(first, sound), ClockOnlyScore);
    EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, sound}), TwoChunks(false));

    NumberedSectors image;
    struct Case {
        const char* Name;
        CutVerdict Verdict;
        bool WithRival;
        std::vector<std::vector<std::size_t>> Expected;
    };
    for (const Case& c : {Case {"runs on", CutVerdict::Continues, false, {{0, 1}}},
                          Case {"not judged", CutVerdict::Unknown, false, {{0}, {1}}},
                          Case {"breaks", CutVerdict::Breaks, false, {{0}, {1}}},
                          Case {"runs on into two", CutVerdict::Continues, true, {{0}, {1}, {2}}}}) {
        SCOPED_TRACE(c.Name);
        TellingJudge judge;
        judge.OfSound = true;
        judge.Verdicts[{104, 300 & 0xFF}] = c.Verdict;
        judge.Verdicts[{104, 400 & 0xFF}] = c.Verdict;
        const CutDecoding decoding {judge, image};
        std::vector<ChunkRecord> chunks = {first, sound};
        if (c.WithRival)
            chunks.push_back(rival);
        EXPECT_EQ(JoinChunks(chunks, &decoding), c.Expected);
    }
}

TEST(JoinChunks, PlacesTheFramesANextChunkCouldNotPlaceFromTheLastOnesOpenFrame)
{
    // MPEG audio at 384 kb/s: the last chunk leaves 600 bytes of a frame
    // open; the next one could not place the lone header its first packet
    // held, and placed frames only after 1152 - 600 + 2 * 1152 bytes. The
    // open frame and two frames of its size reach exactly there, and the
    // stamp of the frame placed is two frames on from the one due.
    ChunkRecord first = VideoChunk(100, 27000000, 0x02, 0x10);
    ChunkRecord sound = PlainChunk(300, first.LastScr + 5 * 43800, 4, MpegAudioStream);
    first.Streams |= MpegAudioStream;
    for (ChunkRecord* chunk : {&first, &sound}) {
        chunk->SoundStream = 0xC0;
        chunk->SoundFormat = 0xFFFD0400;
    }
    first.Tail = {1152, 600, 0, true};
    first.HasNextAudioPts = true;
    first.NextAudioPts = 100000;
    struct Case {
        const char* Name;
        std::uint16_t Lead;
        std::uint64_t Stamp;
        bool Joined;
    };
    for (const Case& c : {Case {"placed", 1152 - 600 + 2 * 1152, 100000 + 2 * 2160, true},
                          Case {"a frame's stamp off", 1152 - 600 + 2 * 1152, 100000 + 3 * 2160, false},
                          Case {"off the frames' grid", 1152 - 600 + 2 * 1152 + 4, 100000 + 2 * 2160, false}}) {
        SCOPED_TRACE(c.Name);
        sound.Lead = {1152, c.Lead, 0, false};
        sound.HasPlacedAudioPts = true;
        sound.PlacedAudioPts = c.Stamp;
        EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, sound}), TwoChunks(c.Joined));
    }
}

TEST(JoinChunks, PlacesALoneHeaderByTheFramesOnBothSidesOfIt)
{
    // A pack of Layer II alone (384 kb/s, 1152-byte frames) finishes the
    // frame the chunk before left open after 253 bytes, then begins a frame
    // that it cannot finish: its header stands alone, as a sync word in the
    // sound data could, so the pack places no frame. The frame left open
    // ending right at the header, and the header's frame ending where the
    // next chunk's lead does, show it is a frame's on each side.
    constexpr std::uint32_t Header = 0xFFFDE400; // 384 kb/s at 48 kHz
    ChunkRecord first = VideoChunk(100, 27000000, 0x02, 0x10);
    ChunkRecord lone = PlainChunk(105, first.LastScr + 5 * 43800, 1, MpegAudioStream);
    ChunkRecord next = VideoChunk(300, lone.LastScr + 13 * 43800, 0x11, 0x18);
    for (ChunkRecord* chunk : {&first, &lone, &next}) {
        chunk->Streams |= MpegAudioStream;
        chunk->SoundStream = 0xC0;
    }
    first.SoundFormat = next.SoundFormat = Header & mpegaudio::SteadyFields;
    first.Tail = {1152, 253, 0, true};
    first.HasNextAudioPts = true;
    first.NextAudioPts = 100000;
    next.Lead = {1152, 31, 0, true};
    next.HasAudioPts = true;
    next.FirstAudioPts = 100000 + 2160;
    lone.Lead = {0, 899 + 1121, 0, false};
    lone.LoneHeader = Header;
    lone.HasLonePts = true;
    lone.PlacedAudioPts = 100000;
    using Files = std::vector<std::vector<std::size_t>>;
    struct Case {
        const char* Name;
        std::uint16_t LoneAt;
        std::uint16_t NextLead;
        Files Expected;
    };
    for (const Case& c : {Case {"both sides show it", 899, 31, {{0, 1, 2}}},
                          Case {"the next lead is longer", 899, 40, {{0, 1}, {2}}},
                          Case {"it begins a frame's middle", 900, 31, {{0}, {1}, {2}}}}) {
        SCOPED_TRACE(c.Name);
        lone.LoneAt = c.LoneAt;
        next.Lead.Length = c.NextLead;
        EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, lone, next}), c.Expected);
    }
}

TEST(JoinChunks, JoinsALoneLastPackOfSoundToTheFrameItFinishes)
{
    // A recording's last pack of sound often begins no frame: it holds the
    // end of the frame the chunk before left open, and nothing else.
    const Bytes frame = Ac3Frame(1792, 1);
    const Bytes stranger = Ac3Frame(1792, 2);
    struct Case {
        const char* Name;
        std::uint8_t Stream;
        std::uint16_t Lead;        // sound bytes in the lone pack
        const Bytes* FrameOfLead;  // whose bytes they are (AC-3)
        bool Joined;
        bool Impossible;
    };
    for (const Case& c : {Case {"AC-3, the frame's check word holds", 0x80, 1792 - 784, &frame, true, false},
                          Case {"AC-3, another frame's end", 0x80, 1792 - 784, &stranger, false, true},
                          Case {"AC-3, more than the frame's rest", 0x80, 1792 - 784 + 16, &frame, false, true},
                          Case {"AC-3, its middle only", 0x80, 500, &frame, false, false},
                          Case {"Layer II, the lengths add up", 0xC0, 1152 - 784, nullptr, true, false},
                          Case {"Layer II, a header cut off may begin", 0xC0, 1152 - 784 + 2, nullptr, false, false},
                          Case {"Layer II, its middle only", 0xC0, 100, nullptr, false, false}}) {
        SCOPED_TRACE(c.Name);
        const bool ac3 = c.Stream == 0x80;
        const std::uint16_t frameBytes = ac3 ? 1792 : 1152;
        ChunkRecord last = VideoChunk(100, 27000000, 0x02, 0x10);
        ChunkRecord lone = PlainChunk(300, last.LastScr + 5 * 43800, 1, ac3 ? Ac3Stream : MpegAudioStream);
        last.Streams |= lone.Streams;
        for (ChunkRecord* chunk : {&last, &lone})
            chunk->SoundStream = c.Stream;
        last.Tail = {frameBytes, 784, ac3 ? ac3::Crc(0, std::span(frame).first(784)) : std::uint16_t {0}, true};
        const std::uint16_t crc =
            ac3 ? ac3::Crc(0, std::span(*c.FrameOfLead).subspan(784, std::min<std::size_t>(c.Lead, 1792 - 784)))
                : std::uint16_t {0};
        lone.Lead = {.FrameBytes = 0, .Length = c.Lead, .Crc = crc, .Known = false, .Open = true};
        EXPECT_EQ(ContinuationScore(last, lone) < 0, c.Impossible);
        EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {last, lone}), TwoChunks(c.Joined));
    }
}

TEST(JoinChunks, JoinsThePacksThatCloseARecordingAfterItsLastPicture)
{
    // Some multiplexers close a recording with a pack of padding alone, sent
    // at the plain step after the pack that ends the sequence of pictures.
    struct Case {
        const char* Name;
        std::uint8_t LastCode;
        std::uint64_t Step;
        std::uint16_t OpenSound; // bytes of a sound frame left open
        std::uint8_t Streams;    // of the closing chunk
        bool Joined;
    };
    constexpr std::uint8_t end = video::SequenceEndCode;
    for (const Case& c : {Case {"closing pack", end, 43800, 0, 0, true},
                          Case {"closing pack with navigation", end, 43800, 0, NavigationStream, true},
                          Case {"after a pause", end, 3 * 43800, 0, 0, false},
                          Case {"pictures still going", 0x10, 43800, 0, 0, false},
                          Case {"a sound frame still open", end, 43800, 300, 0, false},
                          Case {"a chunk that plays", end, 43800, 0, Ac3Stream, false}}) {
        SCOPED_TRACE(c.Name);
        ChunkRecord last = VideoChunk(100, 27000000, 0x02, c.LastCode);
        if (c.OpenSound != 0) {
            last.Streams |= Ac3Stream;
            last.SoundStream = 0x80;
            last.Tail = {1792, c.OpenSound, 0, true};
        }
        const ChunkRecord closing = PlainChunk(300, last.LastScr + c.Step, 1, c.Streams);
        EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {last, closing}), TwoChunks(c.Joined));
    }
}

TEST(JoinChunks, JoinsLpcmWhereItsSamplesTimesMeet)
{
    // LPCM whose stamps tell its samples' times: the next chunk's first
    // sample is due when the last one's sound stops, within the ticks a
    // sample's time is rounded to.
    ChunkRecord first = VideoChunk(100, 27000000, 0x02, 0x10);
    ChunkRecord sound = PlainChunk(300, first.LastScr + 5 * 43800, 4, 0);
    for (ChunkRecord* chunk : {&first, &sound}) {
        chunk->Streams |= LpcmStream;
        chunk->SoundStream = 0xA0;
        chunk->SoundFormat = 0x101;
        chunk->HasAudioPts = chunk->HasNextAudioPts = true;
    }
    first.FirstAudioPts = 90000;
    first.NextAudioPts = 97500;
    sound.NextAudioPts = 99000;
    for (const auto& [firstSample, joined] : {std::pair {97501, true}, std::pair {97498, true},
                                              std::pair {97510, false}, std::pair {97300, false}}) {
        SCOPED_TRACE(firstSample);
        sound.FirstAudioPts = static_cast<std::uint64_t>(firstSample);
        EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {first, sound}), TwoChunks(joined));
    }
}

TEST(JoinChunks, JoinsAPairALittleLateOnlyWhereDecodingShowsItRunsOn)
{
    // Multiplexers send the last packs of a picture up to two pictures
    // after it was due now and then, and a short chunk shows no such habit
    // of its own: so late, the pair is joined where decoding shows the cut
    // runs on. Later than that, never.
    const std::uint64_t stamp = 400000;
    ChunkRecord last = VideoChunk(100, (stamp - 20000) * 300, 0x08, 0x10);
    last.Video = {720, 576, 2, 3};
    last.HasVideoStamps = true;
    last.FirstVideoStamp = last.LastVideoStamp = stamp;
    NumberedSectors image;
    // Neighbours on the disk, though, may be as late as their multiplexer
    // likes: a recorder writes on.
    constexpr std::uint64_t apart = 200;
    constexpr std::uint64_t rightAfter = 105;
    struct Case {
        std::uint64_t Late; // 90 kHz past the picture's time
        CutVerdict Verdict;
        bool Joined;
        std::uint64_t Sector = apart;
    };
    for (const Case& c : {Case {2000, CutVerdict::Continues, true}, Case {7000, CutVerdict::Continues, true},
                          Case {2000, CutVerdict::Unknown, false}, Case {2000, CutVerdict::Breaks, false},
                          Case {7300, CutVerdict::Continues, false},
                          Case {40000, CutVerdict::Continues, true, rightAfter},
                          Case {40000, CutVerdict::Unknown, false, rightAfter},
                          Case {40000, CutVerdict::Breaks, false, rightAfter}}) {
        const std::vector<ChunkRecord> chunks = {last,
                                                 VideoChunk(c.Sector, (stamp + 3600 + c.Late) * 300, 0x11, 0x20)};
        ASSERT_EQ(ContinuationScore(chunks[0], chunks[1]), -1);
        EXPECT_EQ(JoinChunks(chunks).size(), 2u);
        TellingJudge judge;
        judge.Verdicts[{104, static_cast<unsigned>(c.Sector)}] = c.Verdict;
        const CutDecoding decoding {judge, image};
        EXPECT_EQ(JoinChunks(chunks, &decoding).size(), c.Joined ? 1u : 2u)
            << c.Late << " ticks late, judged " << static_cast<int>(c.Verdict);
    }
}

TEST(JoinChunks, GivesDecodingTheSizesOnTheDiskWhereNeitherSideTellsItsOwn)
{
    // Short chunks often carry no sequence header, and a judge cannot read
    // pictures whose size it does not know. Where neither side of a cut
    // tells it, the sizes other chunks on the disk show are tried; pictures
    // that run on at one of them join the pair.
    class KnowingJudge final : public CutJudge {
    public:
        VideoSettings Size;
        CutEvidence Judge(std::span<const std::byte>, std::span<const std::byte>, const VideoSettings& video) override
        {
            return {.Pictures = video == Size ? CutVerdict::Continues : CutVerdict::Unknown};
        }
    };
    const std::uint64_t stamp = 400000;
    ChunkRecord last = VideoChunk(100, (stamp - 20000) * 300, 0x08, 0x10);
    last.HasVideoStamps = true;
    last.FirstVideoStamp = last.LastVideoStamp = stamp;
    // Late for the picture begun, which only decoding can forgive.
    const ChunkRecord next = VideoChunk(200, (stamp + 2 * 3753 + 2000) * 300, 0x11, 0x20);
    ChunkRecord elsewhere = VideoChunk(1000, 27000000ull * 100, 0x01, 0x24);
    elsewhere.Video = {720, 576, 2, 3};
    const std::vector<ChunkRecord> chunks = {last, next, elsewhere};
    ASSERT_EQ(ContinuationScore(last, next), -1);
    NumberedSectors image;
    for (const auto& [size, joined] :
         {std::pair {VideoSettings {720, 576, 2, 3}, true}, std::pair {VideoSettings {704, 576, 2, 3}, false}}) {
        KnowingJudge judge;
        judge.Size = size;
        const CutDecoding decoding {judge, image};
        EXPECT_EQ(JoinChunks(chunks, &decoding).size(), joined ? 2u : 3u) << size.Width << " wide";
    }
}

TEST(JoinChunks, JoinsAcrossLostSectorsOnlyWhatTheyCouldHold)
{
    // Five sectors could not be read after the first chunk. Its frame left
    // open and the frames that begin among the lost sectors are gone, so
    // the pair is judged by what those sectors could hold: the clock moved
    // on by about six packs at the chunks' own pace, the audio by whole
    // frames that fit in their bytes, the pictures by about the clock.
    const Bytes f1 = Ac3Frame(1792, 1);
    const Bytes f2 = Ac3Frame(1792, 2);
    constexpr std::uint64_t Lost = 5;
    struct Case {
        const char* Name;
        std::function<void(ChunkRecord& next)> Change;
        bool Joined;
    };
    const std::vector<Case> cases = {
        {"everything fits", [](ChunkRecord&) {}, true},
        {"the clock a second on for each lost sector",
         [](ChunkRecord& next) { next.FirstScr = next.FirstScr - 6 * 43800 + 6 * 27000000; }, false},
        {"the clock only a pack on", [](ChunkRecord& next) { next.FirstScr -= 5 * 43800; }, false},
        {"audio off the grid of frames", [](ChunkRecord& next) { next.FirstAudioPts += 1000; }, false},
        {"more frames than the lost bytes hold", [](ChunkRecord& next) { next.FirstAudioPts += 2 * 2880; }, false},
        {"audio earlier than the frame still due", [](ChunkRecord& next) { next.FirstAudioPts -= 6 * 2880; }, false},
        {"pictures far ahead of the clock",
         [](ChunkRecord& next) { next.FirstVideoStamp += 2 * continuity::MaxStampGap; }, false},
        {"not right after the lost sectors", [](ChunkRecord& next) { next.Offset += PackBytes; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ChunkRecord last = Chunk(100, 0, f1, 0, f1, 900, 0);
        last.HasVideoStamps = true;
        last.FirstVideoStamp = 30000;
        last.LastVideoStamp = 33600;
        // Five frames begin among the lost sectors; the fifth runs 1292
        // bytes into the next chunk.
        ChunkRecord next =
            Chunk(110 + Lost, last.LastScr + (Lost + 1) * 43800, f2, 500, f2, 300, last.NextAudioPts + 5 * 2880);
        next.UnreadableBefore = Lost;
        next.HasVideoStamps = true;
        next.FirstVideoStamp = 37200;
        next.LastVideoStamp = 40800;
        c.Change(next);
        EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {last, next}).size(), c.Joined ? 1u : 2u);
    }
}

TEST(CodesContinue, AnUnknownPictureSizeIsADvdsAndNoLessThanTheRowsSeen)
{
    // Without a sequence header a new picture may follow only a slice of a
    // row a DVD's pictures end at (576, 480, 288 or 240 lines, as frames or
    // as fields), and not one above rows the chunk has shown further down.
    struct Case {
        std::uint8_t Last;
        unsigned SeenRows;
        bool Ends;
    };
    for (const Case& c : {Case {0x24, 0, true}, Case {0x1E, 0, true}, Case {0x12, 0, true}, Case {0x0F, 0, true},
                          Case {0x09, 0, true}, Case {0x08, 0, true}, Case {0x07, 0, false}, Case {0x18, 0, false},
                          Case {0x18, 0x1E, false}, Case {0x0F, 0x1E, true}, Case {0x0F, 0x24, false},
                          Case {0x12, 0x24, true}, Case {0x24, 0x24, true}})
        EXPECT_EQ(video::CodesContinue(c.Last, video::PictureCode, 0, c.SeenRows), c.Ends)
            << "row " << int {c.Last} << " after rows down to " << c.SeenRows;
    EXPECT_FALSE(video::CodesContinue(0x07, video::PictureCode, 36, 0));
    EXPECT_TRUE(video::CodesContinue(36, video::PictureCode, 36, 0));
}

// Chunks with nothing but a clock that runs on, so that only decoding can
// say more.
ChunkRecord ClockOnlyChunk(std::uint64_t sector, std::uint64_t firstScr)
{
    ChunkRecord chunk;
    chunk.Offset = sector * PackBytes;
    chunk.Sectors = 5;
    chunk.Bytes = 5 * PackBytes;
    chunk.MuxRate = 25200;
    chunk.PlainStep = 43800;
    chunk.FirstScr = firstScr;
    chunk.LastScr = firstScr + 4 * 43800;
    return chunk;
}

TEST(JoinChunks, DecodingDecidesWhatTheHeadersLeaveOpen)
{
    NumberedSectors image;
    using Recordings = std::vector<std::vector<std::size_t>>;
    // Two neighbours on the disk that only the clock joins: decoding joins
    // them where the pictures run on, and only there.
    const std::vector<ChunkRecord> neighbours = {ClockOnlyChunk(100, 0), ClockOnlyChunk(105, 5 * 43800 + 7)};
    for (const auto& [verdict, joined] : {std::pair {CutVerdict::Continues, true}, std::pair {CutVerdict::Unknown, false},
                                         std::pair {CutVerdict::Breaks, false}}) {
        TellingJudge judge;
        judge.Verdicts[{104, 105}] = verdict;
        const CutDecoding decoding {judge, image};
        const Recordings expected = joined ? Recordings {{0, 1}} : Recordings {{0}, {1}};
        EXPECT_EQ(JoinChunks(neighbours, &decoding), expected);
        EXPECT_EQ(judge.Asked, 1);
    }
    EXPECT_EQ(JoinChunks(neighbours), (Recordings {{0}, {1}}));

    // Two chunks as good as each other after the first: the one whose
    // pictures run on across the cut follows it.
    ChunkRecord first = VideoChunk(200, 27000000, 0x02, 0x10);
    ChunkRecord one = VideoChunk(300, first.LastScr + 43800, 0x11, 0x20);
    ChunkRecord other = VideoChunk(400, first.LastScr + 43800, 0x11, 0x20);
    ASSERT_EQ(ContinuationScore(first, one), ContinuationScore(first, other));
    const std::vector<ChunkRecord> rivals = {first, one, other};
    EXPECT_EQ(JoinChunks(rivals), (Recordings {{0}, {1}, {2}})) << "a tie ends the recording";
    TellingJudge judge;
    judge.Verdicts[{204, static_cast<unsigned>(400 & 0xFF)}] = CutVerdict::Continues;
    judge.Verdicts[{204, static_cast<unsigned>(300 & 0xFF)}] = CutVerdict::Breaks;
    const CutDecoding decoding {judge, image};
    EXPECT_EQ(JoinChunks(rivals, &decoding), (Recordings {{0, 2}, {1}}));

    // An AC-3 frame across the cut proves the sound runs on, as it does into
    // another recording with the same sound (silence, say): pictures that
    // break still part the two.
    ChunkRecord sounding = VideoChunk(500, 27000000, 0x02, 0x10);
    ChunkRecord same = VideoChunk(600, sounding.LastScr + 43800, 0x11, 0x20);
    FrameAcross(sounding, same);
    const std::vector<ChunkRecord> sameSound = {sounding, same};
    for (const auto& [verdict, joined] : {std::pair {CutVerdict::Breaks, false}, std::pair {CutVerdict::Unknown, true}}) {
        TellingJudge pictures;
        pictures.Verdicts[{static_cast<unsigned>(504 & 0xFF), static_cast<unsigned>(600 & 0xFF)}] = verdict;
        const CutDecoding seen {pictures, image};
        const Recordings expected = joined ? Recordings {{0, 1}} : Recordings {{0}, {1}};
        EXPECT_EQ(JoinChunks(sameSound, &seen), expected);
    }
}

// A chunk end that one chunk continues with far stronger evidence is no
// rival to another end that a weaker pair joins.
// Sees whole pictures around a cut only where both sides hold enough packs:
// as a decoder does, which a chunk of two packs shows nothing whole.
class WholePicturesJudge final : public CutJudge {
public:
    std::uint64_t Needed = 8;
    CutVerdict Seen = CutVerdict::Continues;
    CutEvidence Judge(std::span<const std::byte> before, std::span<const std::byte> after, const VideoSettings&) override
    {
        const bool whole = before.size() >= Needed * PackBytes && after.size() >= Needed * PackBytes;
        return {.Pictures = whole ? Seen : CutVerdict::Unknown};
    }
};

TEST(JoinChunks, ShowsTheDecoderTheNeighboursOfAChunkTooShortToShowAnything)
{
    // A piece of one recording that the survey cut in three, a sliver of
    // two packs in the middle, only the clock between them.
    NumberedSectors image;
    using Recordings = std::vector<std::vector<std::size_t>>;
    ChunkRecord first = ClockOnlyChunk(100, 0);
    first.Sectors = 40;
    first.LastScr = 39 * 43800;
    ChunkRecord sliver = ClockOnlyChunk(140, first.LastScr + 43800 + 7);
    sliver.Sectors = 2;
    sliver.LastScr = sliver.FirstScr + 43800;
    ChunkRecord rest = ClockOnlyChunk(142, sliver.LastScr + 43800 + 7);
    rest.Sectors = 30;
    rest.LastScr = rest.FirstScr + 29 * 43800;
    const std::vector<ChunkRecord> chunks = {first, sliver, rest};
    for (const auto& [seen, expected] : {std::pair {CutVerdict::Continues, Recordings {{0, 1, 2}}},
                                         std::pair {CutVerdict::Breaks, Recordings {{0}, {1}, {2}}}}) {
        WholePicturesJudge judge;
        judge.Seen = seen;
        const CutDecoding decoding {judge, image};
        EXPECT_EQ(JoinChunks(chunks, &decoding), expected);
    }
    // A neighbour that cannot go on from the sliver (another multiplexer
    // rate) is no part of the view.
    std::vector<ChunkRecord> stranger = chunks;
    stranger[2].MuxRate = 20000;
    WholePicturesJudge judge;
    const CutDecoding decoding {judge, image};
    EXPECT_EQ(JoinChunks(stranger, &decoding), (Recordings {{0}, {1}, {2}}));
}

TEST(JoinChunks, TakesTheStrongestPairsFirst)
{
    ChunkRecord a = VideoChunk(100, 27000000, 0x02, 0x10);
    ChunkRecord b = VideoChunk(200, a.LastScr + 43800, 0x11, 0x20);
    FrameAcross(a, b);
    // c follows a by its slices, and e just as well; but a's frame goes on
    // in b, so a is no rival of e's.
    const ChunkRecord c = VideoChunk(300, a.LastScr + 43800, 0x11, 0x20);
    const ChunkRecord e = VideoChunk(400, a.FirstScr, 0x02, 0x10);
    ASSERT_GT(ContinuationScore(a, b), ContinuationScore(a, c));
    ASSERT_EQ(ContinuationScore(a, c), ContinuationScore(e, c));
    ASSERT_GT(ContinuationScore(e, c), ClockOnlyScore);
    EXPECT_EQ(JoinChunks(std::vector<ChunkRecord> {a, b, c, e}),
              (std::vector<std::vector<std::size_t>> {{0, 1}, {3, 2}}));
}

} // namespace
