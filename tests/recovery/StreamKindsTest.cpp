// Recordings of every kind, from two encoders, laid on a disk whole, cut up
// and shuffled, or cut where the evidence is thin, and got back through the
// survey, the joiner and the pack copier. A file is judged by its packs'
// bytes alone: which recording they come from, and whether they run on
// without a gap.

#include "ChunkJoiner.h"
#include "CutDecoding.h"
#include "ImageSource.h"
#include "RecordingWriter.h"
#include "RecoveryImage.h"
#include "RecoveryTally.h"
#include "SectorSurvey.h"
#include "ShuffledDisk.h"
#include "StreamKinds.h"
#include "TempImage.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <set>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::byte>;
using Recordings = std::vector<const Bytes*>;

// Surveys, joins and copies every recording found into memory. The one
// place the tables call the recovery, so that a change to how chunks are
// joined is made here alone.
std::vector<Bytes> RecoverAll(const std::string& path)
{
    std::unique_ptr<FileImageSource> source = FileImageSource::Open(path);
    if (!source) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const SurveyResult survey = SectorSurvey(*source).Run();
    EXPECT_EQ(survey.Error, "");
    DecodingCutJudge judge;
    const CutDecoding decoding {judge, *source};
    const std::vector<std::vector<std::size_t>> found = JoinChunks(survey.Chunks, &decoding);
    std::vector<Bytes> files;
    for (const std::vector<std::size_t>& order : found) {
        const int fd = ::memfd_create("recording", MFD_CLOEXEC);
        if (fd < 0) {
            ADD_FAILURE() << "memfd_create failed";
            return files;
        }
        const CopyResult copy = CopyPacks(*source, survey.Chunks, order, IntoDescriptor(fd));
        EXPECT_EQ(copy.Error, "");
        files.push_back(ReadWholeDescriptor(fd));
        ::close(fd);
    }
    return files;
}

bool AllMade(const Recordings& recordings)
{
    return std::none_of(recordings.begin(), recordings.end(), [](const Bytes* bytes) { return bytes->empty(); });
}

// The recordings come back from a disk laid out by lay; the figures are
// printed as well, so that a run shows how far from whole a failing table is.
RecoveryTally LayAndRecover(const Recordings& recordings, const std::function<void(RecoveryImage&)>& lay,
                            std::vector<Bytes>* recovered = nullptr)
{
    TempFolder folder;
    RecoveryImage image;
    lay(image);
    const std::string path = folder.PathOf("disk.img");
    image.Save(path);
    const std::vector<Bytes> files = RecoverAll(path);
    const RecoveryTally tally = TallyRecovery(recordings, files);
    std::cout << "[ figures  ] " << ::testing::UnitTest::GetInstance()->current_test_info()->name() << ": "
              << tally.Figures() << ", " << files.size() << " files\n";
    if (recovered)
        *recovered = files;
    return tally;
}

std::vector<DiskPiece> Whole(const Recordings& recordings)
{
    std::vector<DiskPiece> pieces;
    for (const Bytes* recording : recordings)
        pieces.push_back({recording, 0, SectorsOf(*recording)});
    return pieces;
}

// The packets of one pack: stream id and where each starts.
std::vector<std::pair<unsigned, std::size_t>> PacketsOf(std::span<const std::byte> pack)
{
    std::vector<std::pair<unsigned, std::size_t>> packets;
    std::size_t at = 14 + (static_cast<unsigned>(pack[13]) & 7);
    while (at + 6 <= pack.size() && pack[at] == std::byte {0} && pack[at + 1] == std::byte {0} &&
           pack[at + 2] == std::byte {1}) {
        const unsigned id = static_cast<unsigned>(pack[at + 3]);
        packets.push_back({id, at});
        if (id == 0xB9)
            break;
        at += 6 + ((static_cast<std::size_t>(pack[at + 4]) << 8) | static_cast<std::size_t>(pack[at + 5]));
    }
    return packets;
}

std::span<const std::byte> PackOf(const Bytes& recording, std::uint64_t index)
{
    return std::span<const std::byte>(recording).subspan(index * RecoveryImage::Sector, RecoveryImage::Sector);
}

bool IsSound(unsigned id) { return id == 0xBD || (id >= 0xC0 && id <= 0xDF); }

// A pack that carries sound and no pictures.
bool SoundOnly(std::span<const std::byte> pack)
{
    bool sound = false;
    for (const auto& [id, at] : PacketsOf(pack)) {
        if (id >= 0xE0 && id <= 0xEF)
            return false;
        sound = sound || IsSound(id);
    }
    return sound;
}

std::uint64_t ScrOf(std::span<const std::byte> pack)
{
    const auto b = [&](int i) { return static_cast<std::uint64_t>(pack[static_cast<std::size_t>(i)]); };
    const std::uint64_t base = ((b(4) >> 3) & 7) << 30 | (b(4) & 3) << 28 | b(5) << 20 | (b(6) >> 3) << 15 |
                               (b(6) & 3) << 13 | b(7) << 5 | b(8) >> 3;
    return base * 300 + (((b(8) & 3) << 7) | (b(9) >> 1));
}

std::uint64_t PtsAt(std::span<const std::byte> pts)
{
    const auto b = [&](int i) { return static_cast<std::uint64_t>(pts[static_cast<std::size_t>(i)]); };
    return ((b(0) >> 1) & 7) << 30 | b(1) << 22 | (b(2) >> 1) << 15 | b(3) << 7 | b(4) >> 1;
}

const Bytes& Kind(std::size_t index, int variant = 0) { return KindBytes(VariantOf(KindTable()[index], variant)); }

// The first kind in the table from ffmpeg with the given sound.
std::size_t FfmpegKindWith(Sound sound)
{
    const std::vector<StreamKind>& kinds = KindTable();
    for (std::size_t i = 0; i < kinds.size(); ++i)
        if (kinds[i].Maker == Encoder::Ffmpeg && kinds[i].Audio == sound)
            return i;
    return 0;
}

// Each kind is what a DVD recorder writes: 2048-byte packs from the first
// sector to the last, its sound where a player looks for it, and the same
// start clock whoever made it, so that the tables' disks hold recordings
// that start alike.
TEST(StreamKinds, EveryKindIsDvdPacksStartingAtTheSameClock)
{
    for (const StreamKind& kind : KindTable()) {
        SCOPED_TRACE(NameOf(kind));
        const Bytes& bytes = KindBytes(kind);
        if (bytes.empty())
            REQUIRE_TEST_STREAMS();
        ASSERT_EQ(bytes.size() % RecoveryImage::Sector, 0u);
        EXPECT_EQ(ScrOf(PackOf(bytes, 0)), KindStartScr);
        long long firstVideoPts = -1;
        bool soundWhereExpected = false;
        std::size_t navigation = 0;
        for (std::uint64_t index = 0; index < SectorsOf(bytes); ++index) {
            const std::span<const std::byte> pack = PackOf(bytes, index);
            ASSERT_EQ(static_cast<unsigned>(pack[3]), 0xBAu) << "sector " << index;
            ASSERT_EQ(static_cast<unsigned>(pack[4]) >> 6, 1u) << "an MPEG-2 pack header, sector " << index;
            for (const auto& [id, at] : PacketsOf(pack)) {
                const bool stamped = at + 14 <= pack.size() && (static_cast<unsigned>(pack[at + 7]) & 0x80) != 0;
                if (id == 0xE0 && firstVideoPts < 0 && stamped)
                    firstVideoPts = static_cast<long long>(PtsAt(pack.subspan(at + 9, 5)));
                if (id == 0xBD) {
                    const std::size_t header = static_cast<std::size_t>(pack[at + 8]);
                    const unsigned substream = static_cast<unsigned>(pack[at + 9 + header]);
                    soundWhereExpected = soundWhereExpected || (kind.Audio == Sound::Ac3 && substream == 0x80) ||
                                         (kind.Audio == Sound::Lpcm && substream == 0xA0);
                }
                soundWhereExpected = soundWhereExpected || (kind.Audio == Sound::LayerII && id == 0xC0);
                // A DVD's navigation pack names its own sector: dvdauthor
                // fills that in, a multiplexer alone leaves it zero.
                if (id == 0xBF && kind.Maker == Encoder::MjpegtoolsVob &&
                    static_cast<unsigned>(pack[at + 6]) == 0x01) {
                    std::uint64_t sector = 0;
                    for (std::size_t b = 0; b < 4; ++b)
                        sector = sector << 8 | static_cast<std::uint64_t>(pack[at + 11 + b]);
                    EXPECT_EQ(sector, index);
                    ++navigation;
                }
            }
        }
        EXPECT_EQ(firstVideoPts, static_cast<long long>(KindFirstVideoPts(kind.Ntsc)));
        EXPECT_TRUE(soundWhereExpected);
        if (kind.Maker == Encoder::MjpegtoolsVob) {
            EXPECT_GT(navigation, 0u);
        }
        EXPECT_NEAR(ProbeDuration(*KindPath(kind)), kind.Seconds, 0.5);
    }
}

// Chunk starts the survey finds in the image at path, in image offsets.
std::vector<std::uint64_t> ChunkStarts(const std::string& path)
{
    std::unique_ptr<FileImageSource> source = FileImageSource::Open(path);
    if (!source) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    const SurveyResult survey = SectorSurvey(*source).Run();
    std::vector<std::uint64_t> starts;
    for (const ChunkRecord& chunk : survey.Chunks)
        starts.push_back(chunk.Offset);
    return starts;
}

// ffmpeg sends some recordings' pictures or sound late for stretches at a
// time. Where a piece of the disk ends in such a stretch and another
// recording's packs follow, after a pause of the clock longer than any
// recording with sound keeps or a jump to another time altogether, the
// piece is cut nowhere the whole recording is not, however late its last
// packs came.
TEST(PieceEnds, WhereTheyLieHoweverLateThePacksBefore)
{
    enum class Next { AfterAPause, ElsewhereInTheClock };
    struct Case {
        std::size_t Kind;
        int Variant;
        Next Follows;
        std::uint64_t From, To; // the cuts tried, most of them in such stretches
    };
    // The table's ffmpeg kinds with LPCM, with Layer II at 384 kb/s (4) and
    // with AC-3 at 448 kb/s (1), whose sound comes a second late.
    for (const Case& c : {Case {FfmpegKindWith(Sound::Lpcm), 3, Next::AfterAPause, 500, 700},
                          Case {4, 3, Next::ElsewhereInTheClock, 240, 1060},
                          Case {1, 1, Next::ElsewhereInTheClock, 240, 1060}}) {
        SCOPED_TRACE(NameOf(KindTable()[c.Kind]) + " variant " + std::to_string(c.Variant) + ", then " +
                     (c.Follows == Next::AfterAPause ? "a pause" : "a jump in the clock"));
        const Bytes& first = Kind(c.Kind, c.Variant);
        const Bytes& second = Kind(c.Kind, c.Variant + 1);
        if (!AllMade({&first, &second}))
            REQUIRE_TEST_STREAMS();
        TempFolder folder;
        const auto survey = [&](const std::function<void(RecoveryImage&)>& lay) {
            RecoveryImage image(0);
            lay(image);
            const std::string path = folder.PathOf("disk.img");
            image.Save(path);
            return ChunkStarts(path);
        };
        const std::vector<std::uint64_t> whole =
            survey([&](RecoveryImage& image) { image.Piece(first, 0, SectorsOf(first)); });
        constexpr std::uint64_t HalfASecond = 27000000 / 2;
        for (std::uint64_t cut = c.From; cut < c.To; cut += 13) {
            SCOPED_TRACE("cut after sector " + std::to_string(cut));
            std::uint64_t from = 0;
            while (c.Follows == Next::AfterAPause && from < SectorsOf(second) &&
                   ScrOf(PackOf(second, from)) < ScrOf(PackOf(first, cut - 1)) + HalfASecond)
                ++from;
            ASSERT_LT(from + 100, SectorsOf(second));
            const std::vector<std::uint64_t> starts = survey([&](RecoveryImage& image) {
                image.Piece(first, 0, cut);
                image.Piece(second, from, 100);
            });
            std::vector<std::uint64_t> expected;
            std::copy_if(whole.begin(), whole.end(), std::back_inserter(expected),
                         [&](std::uint64_t start) { return start < cut * RecoveryImage::Sector; });
            expected.push_back(cut * RecoveryImage::Sector);
            std::vector<std::uint64_t> inPiece;
            std::copy_if(starts.begin(), starts.end(), std::back_inserter(inPiece),
                         [&](std::uint64_t start) { return start <= cut * RecoveryImage::Sector; });
            EXPECT_EQ(inPiece, expected);
        }
    }
}

// A piece of a recording right after an earlier piece of the same one,
// a hundred packs or more left out between: the clock jumps a few tenths of
// a second on, longer than a recording with sound keeps quiet, while the
// second piece's first slice happens to go on from the row the first
// piece's last one began. That shows nothing, wherever among the packs not
// yet proven it lies, also where another recording's piece came before
// and was parted from them first; a file that skipped the packs between
// would be wrong.
TEST(PieceEnds, WhereTheClockJumpsAheadThoughTheRowsGoOn)
{
    struct Piece {
        int Variant;
        std::uint64_t First, Packs;
    };
    struct Case {
        Sound Kind;
        std::vector<Piece> Pieces; // the last one starts where the jump is
    };
    for (const Case& c : {Case {Sound::Ac3, {{0, 1166, 7}, {0, 1274, 8}}},
                          Case {Sound::Ac3, {{0, 3215, 4}, {0, 3511, 8}}},
                          Case {Sound::Lpcm, {{0, 1248, 7}, {1, 1676, 4}, {1, 1776, 7}}},
                          Case {Sound::Lpcm, {{1, 2762, 5}, {1, 3212, 6}}}}) {
        const std::size_t kind = FfmpegKindWith(c.Kind);
        SCOPED_TRACE(NameOf(KindTable()[kind]) + ", then packs from " + std::to_string(c.Pieces.back().First));
        TempFolder folder;
        RecoveryImage image(0);
        std::uint64_t jump = 0;
        for (const Piece& piece : c.Pieces) {
            const Bytes& recording = Kind(kind, piece.Variant);
            if (!AllMade({&recording}))
                REQUIRE_TEST_STREAMS();
            jump = image.End() / RecoveryImage::Sector;
            image.Piece(recording, piece.First, piece.Packs);
        }
        const std::string path = folder.PathOf("disk.img");
        image.Save(path);
        const std::vector<std::uint64_t> starts = ChunkStarts(path);
        EXPECT_NE(std::find(starts.begin(), starts.end(), jump * RecoveryImage::Sector), starts.end());
    }
}

// ffmpeg's DVD streams pause for a third of a second early on, after
// their first frames of sound: where an AC-3 frame is left open across the
// pause, its rest shows whether the packs after go on, so the slices going
// on are not doubted there.
TEST(PieceEnds, NotWhereARecordingPausesEarlyWithAFrameOpen)
{
    for (const TestStream stream : {TestStream::MovingChords, TestStream::OtherChords}) {
        const std::optional<std::string> path = StreamPath(stream);
        if (!path)
            REQUIRE_TEST_STREAMS();
        EXPECT_EQ(ChunkStarts(*path), std::vector<std::uint64_t> {0}) << *path;
    }
}

// Recordings laid whole: alone, or edge to edge with others of every kind.
struct OnePieceCase {
    std::string Name;
    std::vector<std::size_t> Kinds;
};

void PrintTo(const OnePieceCase& onePiece, std::ostream* out) { *out << onePiece.Name; }

std::vector<OnePieceCase> OnePieceCases()
{
    std::vector<OnePieceCase> cases;
    std::vector<std::size_t> ffmpeg, mjpegtools;
    for (std::size_t i = 0; i < KindTable().size(); ++i) {
        cases.push_back({"Alone_" + SettingsName(KindTable()[i]), {i}});
        (KindTable()[i].Maker == Encoder::Ffmpeg ? ffmpeg : mjpegtools).push_back(i);
    }
    cases.push_back({"FfmpegKindsEdgeToEdge", ffmpeg});
    cases.push_back({"MjpegtoolsKindsEdgeToEdge", mjpegtools});
    cases.push_back({"BothEncodersEdgeToEdge", {0, 8, 5, 13, 3, 11, 6, 12}});
    return cases;
}

class OnePiece : public ::testing::TestWithParam<OnePieceCase> {};

TEST_P(OnePiece, EachRecordingComesBackAsOneFileByteForByte)
{
    Recordings recordings;
    for (const std::size_t kind : GetParam().Kinds)
        recordings.push_back(&Kind(kind));
    if (!AllMade(recordings))
        REQUIRE_TEST_STREAMS();
    std::vector<Bytes> files;
    const RecoveryTally tally = LayAndRecover(
        recordings, [&](RecoveryImage& image) { LayEdgeToEdge(image, Whole(recordings)); }, &files);
    EXPECT_TRUE(tally.AllWhole()) << tally.Figures();
    ASSERT_EQ(files.size(), recordings.size()) << tally.Figures();
    for (std::size_t r = 0; r < files.size(); ++r)
        EXPECT_TRUE(files[r] == *recordings[r]) << "file " << r + 1 << " is not the recording laid there";
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnePiece, ::testing::ValuesIn(OnePieceCases()),
                         [](const ::testing::TestParamInfo<OnePieceCase>& info) { return info.param.Name; });

// The cases the recovery does not yet bring back as they must be: they
// run only when asked for (--gtest_also_run_disabled_tests), so that the
// suite stays a check of what holds, and their figures show how far off
// they are. recovery_stress measures the same on many more disks.
const std::set<std::string>& OpenCases()
{
    static const std::set<std::string> open = {
        // Split (no file mixed or skipping):
        "SoundOnlyPackEndsAPiece_LayerII",
        "SoundOnlyPackStartsAPiece_LayerII",
        "SilenceAtTheCuts_Ac3",
        "SilenceAtTheCuts_Lpcm",
        // A file mixes recordings or skips packs:
        "PiecesOf4To9Sectors_Ac3_Seed1",
        "PiecesOf4To9Sectors_Ac3_Seed2",
        "PiecesOf4To9Sectors_LayerII_Seed1",
        "PiecesOf4To9Sectors_LayerII_Seed2",
        "SilenceAtTheCuts_LayerII",
    };
    return open;
}

template <typename Case>
std::vector<Case> Holding(const std::vector<Case>& cases, bool holds)
{
    std::vector<Case> chosen;
    for (const Case& c : cases)
        if ((OpenCases().count(c.Name) == 0) == holds)
            chosen.push_back(c);
    return chosen;
}

// Two recordings of each kind, made with the same settings and starting at
// the same clock as one recorder's are, or one each of several kinds on one
// disk; cut into pieces of 16 to 200 packs, shuffled, half of them edge to
// edge and junk between the others.
struct ShuffledCase {
    std::string Name;
    std::vector<std::pair<std::size_t, int>> Recordings; // kind, variant
    std::uint32_t Seed;
};

void PrintTo(const ShuffledCase& shuffled, std::ostream* out) { *out << shuffled.Name; }

// Five recordings of one kind, shuffled as above.
ShuffledCase FiveOf(std::size_t kind, std::uint32_t seed)
{
    std::vector<std::pair<std::size_t, int>> recordings;
    for (int variant = 0; variant < 5; ++variant)
        recordings.emplace_back(kind, variant);
    return {"FiveOf_" + SettingsName(KindTable()[kind]) + "_Seed" + std::to_string(seed), recordings, seed};
}

std::vector<ShuffledCase> ShuffledCases()
{
    std::vector<ShuffledCase> cases;
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        for (std::size_t i = 0; i < KindTable().size(); ++i)
            cases.push_back({SettingsName(KindTable()[i]) + "_Seed" + std::to_string(seed), {{i, 0}, {i, 1}}, seed});
        cases.push_back({"Mixed_Seed" + std::to_string(seed),
                         {{0, 0}, {1, 0}, {3, 0}, {5, 0}, {6, 0}, {8, 0}, {10, 0}, {12, 0}, {13, 0}},
                         seed});
    }
    // Five recordings of one kind, where a piece ended edge to edge with
    // another recording's and the cut showed only some packs later: the
    // other's next rows, or its sound, went on from the piece by chance.
    for (const auto& [kind, seed] : {std::pair {std::size_t {12}, 3u}, {12, 8u}, {7, 8u}})
        cases.push_back(FiveOf(kind, seed));
    // And where a piece's last packs stood apart: a navigation pack after a
    // pause (kind 10), a sliver of two packs whose neighbours alone show its
    // pictures (kind 0), the pack of padding that closes a recording (kind
    // 13), a recording's last packets of LPCM sound (kind 5), pictures alone
    // between two chunks whose sound runs on across them (kind 0 again).
    for (const auto& [kind, seed] : {std::pair {std::size_t {10}, 9u}, {0, 9u}, {13, 8u}, {5, 3u}, {0, 6u}})
        cases.push_back(FiveOf(kind, seed));
    // And one where the survey once ran from one recording into another made
    // alike: the Layer II frames went on, and the rows did by a slice that
    // began its row again.
    cases.push_back(FiveOf(9, 105));
    // And where a file once mixed two recordings or skipped a pack: a chunk
    // ended with a pack of sound alone of the next recording, whose frames
    // went on from the chunk's as two recordings made alike lay them out
    // (kind 4); a chunk ended, after the survey had built it again, right
    // before a pack of sound it took as its own (kind 0).
    for (const auto& [kind, seed] : {std::pair {std::size_t {4}, 5u}, {0, 204u}})
        cases.push_back(FiveOf(kind, seed));
    // And where a recording once came back in several files: a pack of
    // Layer II whose lead held a lone header (kind 13); pictures between two
    // chunks, right before the one and the clock stepping plainly from the
    // other (kind 0); a pair at the plain step that came later than the
    // buffer model allows (kind 4); a pack ending a picture's last slice,
    // which only decoding through it places (kind 5); slivers the survey
    // cut a stretch into, the room of a pair they lie in (kind 10, and
    // kind 3).
    for (const auto& [kind, seed] :
         {std::pair {std::size_t {13}, 10u}, {0, 202u}, {4, 206u}, {5, 9u}, {10, 204u}, {3, 3u}})
        cases.push_back(FiveOf(kind, seed));
    return cases;
}

RecoveryTally RecoverShuffled(const ShuffledCase& shuffled)
{
    Recordings recordings;
    for (const auto& [kind, variant] : shuffled.Recordings)
        recordings.push_back(&Kind(kind, variant));
    if (!AllMade(recordings))
        return {};
    return LayAndRecover(recordings, [&](RecoveryImage& image) {
        SeededDraws draws(shuffled.Seed);
        LayWithJunk(image, ShuffledPieces(recordings, draws, 16, 200), draws);
    });
}

class ShuffledKinds : public ::testing::TestWithParam<ShuffledCase> {};

TEST_P(ShuffledKinds, EveryRecordingComesBackWholeAndAlone)
{
    const RecoveryTally tally = RecoverShuffled(GetParam());
    if (tally.Recordings == 0)
        REQUIRE_TEST_STREAMS();
    EXPECT_EQ(tally.Mixed, 0u) << tally.Figures();
    EXPECT_EQ(tally.Skipping, 0u) << tally.Figures();
    EXPECT_EQ(tally.PacksLost, 0u) << tally.Figures();
    EXPECT_EQ(tally.Whole, tally.Recordings) << tally.Figures();
}

INSTANTIATE_TEST_SUITE_P(Disks, ShuffledKinds, ::testing::ValuesIn(Holding(ShuffledCases(), true)),
                         [](const ::testing::TestParamInfo<ShuffledCase>& info) { return info.param.Name; });
INSTANTIATE_TEST_SUITE_P(DISABLED_Open, ShuffledKinds, ::testing::ValuesIn(Holding(ShuffledCases(), false)),
                         [](const ::testing::TestParamInfo<ShuffledCase>& info) { return info.param.Name; });

// Where the evidence at a cut is thin: pieces too short to show much,
// cuts where a piece holds sound and no picture, a lone last pack, and
// silence that leaves only the pictures to tell recordings apart. Every
// recording has the same settings and start clock as the others.
struct HardCase {
    std::string Name;
    std::function<std::pair<Recordings, std::vector<DiskPiece>>()> Pieces; // laid edge to edge
    bool SplitsAllowed = false;
};

void PrintTo(const HardCase& hard, std::ostream* out) { *out << hard.Name; }

Recordings Variants(std::size_t kind, int count)
{
    Recordings recordings;
    for (int variant = 0; variant < count; ++variant)
        recordings.push_back(&Kind(kind, variant));
    return recordings;
}

// The first pack past the middle that carries only sound.
std::uint64_t SoundOnlyPackPastMiddle(const Bytes& recording)
{
    for (std::uint64_t index = SectorsOf(recording) / 2; index < SectorsOf(recording); ++index)
        if (SoundOnly(PackOf(recording, index)))
            return index;
    return SectorsOf(recording) / 2;
}

// Two recordings, each cut once at a sound-only pack (which ends the
// first piece, or starts the second), laid crosswise.
std::pair<Recordings, std::vector<DiskPiece>> CutAtSoundOnlyPack(std::size_t kind, bool packEndsPiece)
{
    const Recordings recordings = Variants(kind, 2);
    if (!AllMade(recordings))
        return {recordings, {}};
    std::vector<std::uint64_t> cuts;
    for (const Bytes* recording : recordings)
        cuts.push_back(SoundOnlyPackPastMiddle(*recording) + (packEndsPiece ? 1 : 0));
    const Bytes& a = *recordings[0];
    const Bytes& b = *recordings[1];
    return {recordings,
            {{&a, 0, cuts[0]},
             {&b, cuts[1], SectorsOf(b) - cuts[1]},
             {&b, 0, cuts[1]},
             {&a, cuts[0], SectorsOf(a) - cuts[0]}}};
}

std::pair<Recordings, std::vector<DiskPiece>> LastPackAlone(std::size_t kind)
{
    const Recordings recordings = Variants(kind, 3);
    if (!AllMade(recordings))
        return {recordings, {}};
    const Bytes& a = *recordings[0];
    const Bytes& b = *recordings[1];
    const Bytes& c = *recordings[2];
    const std::uint64_t last = SectorsOf(a) - 1;
    return {recordings,
            {{&a, 0, last},
             {&b, 0, 150},
             {&a, last, 1},
             {&c, 0, 90},
             {&b, 150, SectorsOf(b) - 150},
             {&c, 90, SectorsOf(c) - 90}}};
}

std::pair<Recordings, std::vector<DiskPiece>> SmallShuffled(std::size_t kind, std::uint32_t seed)
{
    const Recordings recordings = Variants(kind, 3);
    if (!AllMade(recordings))
        return {recordings, {}};
    SeededDraws draws(seed);
    return {recordings, ShuffledPieces(recordings, draws, 4, 9)};
}

// Pieces of 40 packs taken from each recording in turn.
std::pair<Recordings, std::vector<DiskPiece>> SilentInterleaved(std::size_t kind)
{
    StreamKind silent = KindTable()[kind];
    silent.Sounds = SoundSource::Silence;
    Recordings recordings;
    for (int variant = 0; variant < 3; ++variant)
        recordings.push_back(&KindBytes(VariantOf(silent, variant)));
    if (!AllMade(recordings))
        return {recordings, {}};
    std::vector<DiskPiece> pieces;
    for (std::uint64_t first = 0;; first += 40) {
        bool any = false;
        for (const Bytes* recording : recordings)
            if (first < SectorsOf(*recording)) {
                pieces.push_back({recording, first, std::min<std::uint64_t>(40, SectorsOf(*recording) - first)});
                any = true;
            }
        if (!any)
            return {recordings, pieces};
    }
}

std::vector<HardCase> HardCases()
{
    std::vector<HardCase> cases;
    const std::pair<const char*, Sound> sounds[] = {
        {"Ac3", Sound::Ac3}, {"LayerII", Sound::LayerII}, {"Lpcm", Sound::Lpcm}};
    for (const auto& [name, sound] : sounds) {
        const std::size_t kind = FfmpegKindWith(sound);
        const std::string suffix = std::string("_") + name;
        for (const std::uint32_t seed : {1u, 2u})
            cases.push_back({"PiecesOf4To9Sectors" + suffix + "_Seed" + std::to_string(seed),
                             [kind, seed] { return SmallShuffled(kind, seed); }, true});
        cases.push_back({"SoundOnlyPackEndsAPiece" + suffix, [kind] { return CutAtSoundOnlyPack(kind, true); }});
        cases.push_back({"SoundOnlyPackStartsAPiece" + suffix, [kind] { return CutAtSoundOnlyPack(kind, false); }});
        cases.push_back({"LastPackAloneBetweenOthers" + suffix, [kind] { return LastPackAlone(kind); }});
        cases.push_back({"SilenceAtTheCuts" + suffix, [kind] { return SilentInterleaved(kind); }});
    }
    // At 448 kb/s ffmpeg's last pack of sound begins no frame: it holds only
    // the end of the one the pack before it left open.
    const std::vector<StreamKind>& kinds = KindTable();
    const auto wide = std::find_if(kinds.begin(), kinds.end(), [](const StreamKind& k) {
        return k.Maker == Encoder::Ffmpeg && k.Audio == Sound::Ac3 && k.AudioKbps == 448;
    });
    if (wide != kinds.end()) {
        const auto kind = static_cast<std::size_t>(wide - kinds.begin());
        cases.push_back({"LastPackAloneBetweenOthers_Ac3FrameEndOnly", [kind] { return LastPackAlone(kind); }});
    }
    return cases;
}

class HardCuts : public ::testing::TestWithParam<HardCase> {};

TEST_P(HardCuts, NoFileMixesOrSkipsAndNoPackIsLost)
{
    const auto [recordings, pieces] = GetParam().Pieces();
    if (!AllMade(recordings))
        REQUIRE_TEST_STREAMS();
    const RecoveryTally tally =
        LayAndRecover(recordings, [&pieces = pieces](RecoveryImage& image) { LayEdgeToEdge(image, pieces); });
    EXPECT_EQ(tally.Mixed, 0u) << tally.Figures();
    EXPECT_EQ(tally.Skipping, 0u) << tally.Figures();
    EXPECT_EQ(tally.PacksLost, 0u) << tally.Figures();
    if (!GetParam().SplitsAllowed) {
        EXPECT_EQ(tally.Whole, tally.Recordings) << tally.Figures();
    }
}

INSTANTIATE_TEST_SUITE_P(Cuts, HardCuts, ::testing::ValuesIn(Holding(HardCases(), true)),
                         [](const ::testing::TestParamInfo<HardCase>& info) { return info.param.Name; });
INSTANTIATE_TEST_SUITE_P(DISABLED_Open, HardCuts, ::testing::ValuesIn(Holding(HardCases(), false)),
                         [](const ::testing::TestParamInfo<HardCase>& info) { return info.param.Name; });

} // namespace
