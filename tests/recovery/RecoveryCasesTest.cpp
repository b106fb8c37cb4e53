// Recordings cut up and laid on a disk the way a recorder leaves them, got
// back through the survey, the joiner and the pack copier, and compared byte
// for byte with what was laid down.

#include "ChunkJoiner.h"
#include "ImageSource.h"
#include "RecordingWriter.h"
#include "RecoveryImage.h"
#include "SectorSurvey.h"
#include "TempImage.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <new>
#include <numeric>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<std::byte>;

struct Expected {
    Bytes Recording;
    double Seconds = -1; // as ffprobe reads the original; negative: not checked
};

// A disk laid out for one case, and what must come back from it.
struct LaidOut {
    std::string Image;
    std::vector<Expected> Recordings; // in the order of their first piece on the disk
    std::vector<UnreadableRange> Unreadable; // the injected source fails here
    std::uint64_t ShrinksTo = 0;             // the file shrinks to this many bytes once the survey has begun
    std::uint32_t Alignment = 0;             // where most packs lie, modulo a sector
};

// Fails every read that touches a bad stretch, as a failing disk does.
class FailingSource final : public ImageSource {
public:
    FailingSource(ImageSource& inner, std::vector<UnreadableRange> bad) : Inner_(inner), Bad_(std::move(bad)) {}
    std::uint64_t Size() const override { return Inner_.Size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        for (const UnreadableRange& range : Bad_)
            if (offset < range.Offset + range.Bytes && range.Offset < offset + destination.size())
                return {0, EIO};
        return Inner_.ReadAt(offset, destination);
    }

private:
    ImageSource& Inner_;
    std::vector<UnreadableRange> Bad_;
};

// Keeps its size from when it was opened, but past the first piece the
// survey reads its bytes end early, as a file truncated once the survey has
// begun.
class ShrinkingSource final : public ImageSource {
public:
    ShrinkingSource(ImageSource& inner, std::uint64_t shrunk) : Inner_(inner), Shrunk_(shrunk) {}
    std::uint64_t Size() const override { return Inner_.Size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        if (offset < SectorSurvey::PieceBytes)
            return Inner_.ReadAt(offset, destination);
        if (offset >= Shrunk_)
            return {0, 0};
        return Inner_.ReadAt(offset, destination.first(std::min<std::uint64_t>(destination.size(), Shrunk_ - offset)));
    }

private:
    ImageSource& Inner_;
    std::uint64_t Shrunk_;
};

const Bytes& Stream(TestStream stream) { return StreamBytes(stream); }

double Seconds(TestStream stream)
{
    const std::optional<std::string> path = StreamPath(stream);
    return path ? ProbeDuration(*path) : -1;
}

Bytes Sectors(const Bytes& recording, std::uint64_t first, std::uint64_t count)
{
    const std::uint64_t begin = std::min<std::uint64_t>(first * RecoveryImage::Sector, recording.size());
    const std::uint64_t end = std::min<std::uint64_t>((first + count) * RecoveryImage::Sector, recording.size());
    return Bytes(recording.begin() + static_cast<std::ptrdiff_t>(begin), recording.begin() + static_cast<std::ptrdiff_t>(end));
}

struct Piece {
    const Bytes* Recording;
    std::uint64_t First;
    std::uint64_t Count;
};

std::vector<Piece> PiecesOf(const Bytes& recording, std::initializer_list<std::uint64_t> lengths)
{
    std::vector<Piece> pieces;
    std::uint64_t first = 0;
    for (const std::uint64_t count : CutIntoPieces(SectorsOf(recording), std::vector<std::uint64_t>(lengths))) {
        pieces.push_back({&recording, first, count});
        first += count;
    }
    return pieces;
}

// Lays the pieces in the given order and lists the recordings in the order
// their first piece landed.
LaidOut Lay(const TempFolder& folder, RecoveryImage& image, const std::vector<Piece>& pieces,
            const std::vector<std::pair<const Bytes*, double>>& recordings,
            const std::function<void(RecoveryImage&, std::size_t)>& between = {})
{
    std::vector<std::pair<std::uint64_t, std::size_t>> firstPlace;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (between)
            between(image, i);
        const std::uint64_t offset = image.Piece(*pieces[i].Recording, pieces[i].First, pieces[i].Count);
        if (pieces[i].First == 0)
            for (std::size_t r = 0; r < recordings.size(); ++r)
                if (recordings[r].first == pieces[i].Recording)
                    firstPlace.push_back({offset, r});
    }
    std::sort(firstPlace.begin(), firstPlace.end());
    LaidOut laid;
    for (const auto& [offset, r] : firstPlace)
        laid.Recordings.push_back({*recordings[r].first, recordings[r].second});
    laid.Image = folder.PathOf("disk.img");
    image.Save(laid.Image);
    return laid;
}

// Pieces of several recordings taken in turn, edge to edge.
std::vector<Piece> Interleaved(const std::vector<std::vector<Piece>>& recordings)
{
    std::vector<Piece> pieces;
    for (std::size_t round = 0;; ++round) {
        bool any = false;
        for (const std::vector<Piece>& recording : recordings)
            if (round < recording.size()) {
                pieces.push_back(recording[round]);
                any = true;
            }
        if (!any)
            return pieces;
    }
}

// A fixed shuffle, so every run lays the same disk.
std::vector<Piece> Shuffled(std::vector<Piece> pieces)
{
    std::uint32_t state = 12345;
    for (std::size_t i = pieces.size(); i > 1; --i) {
        state = state * 1103515245u + 12345u;
        std::swap(pieces[i - 1], pieces[(state >> 8) % i]);
    }
    return pieces;
}

// The stream with its last pack cut short: it ends with an end code in the
// middle of its last sector.
Bytes EndingMidSector(const Bytes& stream)
{
    Bytes bytes = stream;
    const std::size_t last = bytes.size() - RecoveryImage::Sector;
    std::size_t at = last + 14 + (static_cast<unsigned>(bytes[last + 13]) & 7);
    std::size_t packet = at;
    while (at + 6 <= bytes.size()) {
        packet = at;
        at += 6 + ((static_cast<std::size_t>(bytes[at + 4]) << 8) | static_cast<std::size_t>(bytes[at + 5]));
    }
    // Keep the last packet's header and a few bytes of its payload.
    const std::size_t keep = 24;
    bytes[packet + 4] = std::byte {0};
    bytes[packet + 5] = std::byte {keep};
    bytes.resize(packet + 6 + keep);
    for (const int b : {0x00, 0x00, 0x01, 0xB9})
        bytes.push_back(static_cast<std::byte>(b));
    return bytes;
}

// Pieces laid in the given order, with a stretch that cannot be read after
// piece `before`; the recordings are listed in the order given.
LaidOut LostAfter(const TempFolder& folder, const std::vector<Piece>& pieces, std::size_t before, std::uint64_t lost,
                  std::vector<Expected> recordings)
{
    RecoveryImage image;
    LaidOut laid;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        image.Piece(*pieces[i].Recording, pieces[i].First, pieces[i].Count);
        if (i == before) {
            laid.Unreadable.push_back({image.End(), lost * RecoveryImage::Sector});
            image.Zeros(lost);
        }
    }
    laid.Image = folder.PathOf("disk.img");
    image.Save(laid.Image);
    laid.Recordings = std::move(recordings);
    return laid;
}

// The test card laid whole, shift bytes off the grid, with the given runs
// of its sectors (first, count) unreadable; holed is what comes back.
LaidOut Holed(const TempFolder& folder, std::uint32_t shift,
              const std::vector<std::pair<std::uint64_t, std::uint64_t>>& lost, Bytes& holed)
{
    RecoveryImage image;
    image.Shift(shift);
    const Bytes& card = Stream(TestStream::TestCard);
    LaidOut laid = Lay(folder, image, PiecesOf(card, {}), {{&card, Seconds(TestStream::TestCard)}});
    const std::uint64_t start = 16 * RecoveryImage::Sector + shift;
    holed.clear();
    std::uint64_t kept = 0;
    for (const auto& [first, count] : lost) {
        laid.Unreadable.push_back({start + first * RecoveryImage::Sector, count * RecoveryImage::Sector});
        const Bytes part = Sectors(card, kept, first - kept);
        holed.insert(holed.end(), part.begin(), part.end());
        kept = first + count;
    }
    const Bytes rest = Sectors(card, kept, SectorsOf(card));
    holed.insert(holed.end(), rest.begin(), rest.end());
    laid.Recordings = {{holed, Seconds(TestStream::TestCard)}};
    laid.Alignment = shift;
    return laid;
}

// Pieces of two recordings shuffled, with junk and zeros between, laid
// shift bytes off the image's sector grid.
LaidOut ShuffledWithJunk(const TempFolder& folder, std::uint32_t shift)
{
    RecoveryImage image;
    image.Shift(shift);
    const Bytes& card = Stream(TestStream::TestCard);
    const Bytes& ntsc = Stream(TestStream::Ntsc);
    std::vector<Piece> pieces = PiecesOf(card, {23, 41, 17});
    const std::vector<Piece> more = PiecesOf(ntsc, {64, 100});
    pieces.insert(pieces.end(), more.begin(), more.end());
    LaidOut laid = Lay(folder, image, Shuffled(pieces),
                       {{&card, Seconds(TestStream::TestCard)}, {&ntsc, Seconds(TestStream::Ntsc)}},
                       [](RecoveryImage& disk, std::size_t i) {
                           if (i % 3 == 1)
                               disk.Junk(2);
                           if (i % 4 == 2)
                               disk.Zeros(5);
                       });
    laid.Alignment = shift;
    return laid;
}

struct RecoveryCase {
    const char* Name;
    std::function<LaidOut(const TempFolder&)> Lay;
};

void PrintTo(const RecoveryCase& recoveryCase, std::ostream* out) { *out << recoveryCase.Name; }

const std::vector<RecoveryCase>& Cases()
{
    static const std::vector<RecoveryCase> cases = {
        {"OneContiguousRecording",
         [](const TempFolder& folder) {
             RecoveryImage image;
             const Bytes& card = Stream(TestStream::TestCard);
             return Lay(folder, image, PiecesOf(card, {}), {{&card, Seconds(TestStream::TestCard)}});
         }},
        {"ShuffledChunksWithJunkAndZerosBetween", [](const TempFolder& folder) { return ShuffledWithJunk(folder, 0); }},
        {"PacksStart512BytesIntoTheImagesSectors",
         [](const TempFolder& folder) { return ShuffledWithJunk(folder, 512); }},
        {"PacksStart1024BytesIntoTheImagesSectors",
         [](const TempFolder& folder) { return ShuffledWithJunk(folder, 1024); }},
        {"PacksStart1536BytesIntoTheImagesSectors",
         [](const TempFolder& folder) { return ShuffledWithJunk(folder, 1536); }},
        {"RecordingsOnDifferentGrids",
         [](const TempFolder& folder) {
             // As an image of a whole disk with two partitions on it might
             // be: the survey moves to the second grid and back.
             RecoveryImage image;
             const Bytes& card = Stream(TestStream::TestCard);
             const Bytes& ntsc = Stream(TestStream::Ntsc);
             const Bytes& bars = Stream(TestStream::ColourBars);
             LaidOut laid = Lay(folder, image,
                                {{&card, 0, SectorsOf(card)}, {&ntsc, 0, SectorsOf(ntsc)}, {&bars, 0, SectorsOf(bars)}},
                                {{&card, Seconds(TestStream::TestCard)},
                                 {&ntsc, Seconds(TestStream::Ntsc)},
                                 {&bars, Seconds(TestStream::ColourBars)}},
                                [](RecoveryImage& disk, std::size_t i) {
                                    if (i == 1)
                                        disk.Shift(1536);
                                    if (i == 2)
                                        disk.Shift(512);
                                });
             laid.Alignment = 1536;
             return laid;
         }},
        {"SameSettingsAndStartClockEdgeToEdge",
         [](const TempFolder& folder) {
             RecoveryImage image;
             const Bytes& card = Stream(TestStream::TestCard);
             const Bytes& bars = Stream(TestStream::ColourBars);
             const Bytes& rgb = Stream(TestStream::RgbCard);
             return Lay(folder, image,
                        Interleaved({PiecesOf(card, {40}), PiecesOf(bars, {40}), PiecesOf(rgb, {40})}),
                        {{&card, Seconds(TestStream::TestCard)},
                         {&bars, Seconds(TestStream::ColourBars)},
                         {&rgb, Seconds(TestStream::RgbCard)}});
         }},
        {"DeletedRecordingLeavesAChunkWithoutContinuation",
         [](const TempFolder& folder) {
             // Sectors 40-79 of the bars are all that is left of them: the
             // same settings and clock as the test card, but no recording
             // continues into or out of them.
             static const Bytes leftover = Sectors(Stream(TestStream::ColourBars), 40, 40);
             RecoveryImage image;
             const Bytes& card = Stream(TestStream::TestCard);
             std::vector<Piece> pieces = PiecesOf(card, {40});
             pieces.insert(pieces.begin() + 1, Piece {&leftover, 0, SectorsOf(leftover)});
             return Lay(folder, image, pieces, {{&card, Seconds(TestStream::TestCard)}, {&leftover, -1}});
         }},
        {"StreamEndsInTheMiddleOfASector",
         [](const TempFolder& folder) {
             static const Bytes cut = EndingMidSector(Stream(TestStream::TestCard));
             RecoveryImage image;
             const Bytes& bars = Stream(TestStream::ColourBars);
             std::vector<Piece> pieces = PiecesOf(cut, {100});
             std::swap(pieces[0], pieces[1]);
             const std::vector<Piece> more = PiecesOf(bars, {});
             pieces.insert(pieces.begin() + 1, more.begin(), more.end());
             return Lay(folder, image, pieces,
                        {{&cut, Seconds(TestStream::TestCard)}, {&bars, Seconds(TestStream::ColourBars)}});
         }},
        {"NoPicturesOnlySound",
         [](const TempFolder& folder) {
             RecoveryImage image;
             const Bytes& tone = Stream(TestStream::ToneOnly);
             return Lay(folder, image, Shuffled(PiecesOf(tone, {7, 12})), {{&tone, Seconds(TestStream::ToneOnly)}});
         }},
        {"NoVideoAtAll",
         [](const TempFolder& folder) {
             RecoveryImage image;
             image.Junk(30).Zeros(100).Junk(3);
             return Lay(folder, image, {}, {});
         }},
        {"UnreadableSectorsLeaveAHoleNotACut",
         [](const TempFolder& folder) {
             static Bytes holed;
             return Holed(folder, 0, {{50, 3}, {120, 1}}, holed);
         }},
        {"UnreadableSectorBeforeTheSurveyFindsTheGrid",
         [](const TempFolder& folder) {
             // Lost on the image's own grid first, then again on the
             // packs' grid: it is told once.
             static Bytes holed;
             return Holed(folder, 1024, {{10, 1}}, holed);
         }},
        {"UnreadableStretchBetweenRecordingsWithTheSameStartClock",
         [](const TempFolder& folder) {
             static const Bytes head = Sectors(Stream(TestStream::TestCard), 0, 100);
             const Bytes& bars = Stream(TestStream::ColourBars);
             return LostAfter(folder, {{&head, 0, 100}, {&bars, 0, SectorsOf(bars)}}, 0, 20000,
                              {{head, -1}, {bars, Seconds(TestStream::ColourBars)}});
         }},
        {"UnreadableSectorsBeforeALaterPieceOfAnotherRecording",
         [](const TempFolder& folder) {
             // The bars' clock is ahead of the card's by less than a second,
             // far more than eight lost packs take at either one's pace.
             static const Bytes head = Sectors(Stream(TestStream::TestCard), 0, 100);
             const Bytes& bars = Stream(TestStream::ColourBars);
             static const Bytes rest = Sectors(bars, 60, SectorsOf(bars));
             return LostAfter(folder, {{&head, 0, 100}, {&rest, 0, SectorsOf(rest)}}, 0, 8, {{head, -1}, {rest, -1}});
         }},
        {"UnreadableSectorsBetweenPiecesOfOneRecordingLaidApart",
         [](const TempFolder& folder) {
             // As many lost sectors lie between the first and third pieces
             // as the second piece, laid after them, has: the clock fits
             // across them, but the cuts seen whole say more.
             const Bytes& card = Stream(TestStream::TestCard);
             std::vector<Piece> pieces = PiecesOf(card, {40});
             std::rotate(pieces.begin() + 1, pieces.begin() + 2, pieces.end());
             return LostAfter(folder, pieces, 0, 40, {{card, Seconds(TestStream::TestCard)}});
         }},
        {"FileShrinksDuringTheSurvey",
         [](const TempFolder& folder) {
             RecoveryImage image(0);
             const Bytes& card = Stream(TestStream::TestCard);
             // Big enough that the survey needs a second read to reach the end.
             image.Zeros(SectorSurvey::PieceBytes / RecoveryImage::Sector);
             static Bytes kept;
             LaidOut laid = Lay(folder, image, PiecesOf(card, {}), {{&card, -1}});
             laid.ShrinksTo = SectorSurvey::PieceBytes + 100 * RecoveryImage::Sector + 1000;
             kept = Sectors(card, 0, 100);
             laid.Recordings = {{kept, -1}};
             return laid;
         }},
    };
    return cases;
}

class RecoveryCases : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(RecoveryCases, EveryRecordingComesBackByteForByte)
{
    for (const TestStream stream : {TestStream::TestCard, TestStream::ColourBars, TestStream::RgbCard,
                                    TestStream::Ntsc, TestStream::ToneOnly})
        if (StreamBytes(stream).empty())
            REQUIRE_TEST_STREAMS();
    TempFolder folder;
    const LaidOut laid = GetParam().Lay(folder);

    std::unique_ptr<FileImageSource> file = FileImageSource::Open(laid.Image);
    ASSERT_TRUE(file);
    FailingSource failing(*file, laid.Unreadable);
    ShrinkingSource shrinking(*file, laid.ShrinksTo);
    ImageSource& source = laid.ShrinksTo != 0 ? static_cast<ImageSource&>(shrinking) : failing;

    const SurveyResult survey = SectorSurvey(source).Run();
    const std::vector<std::vector<std::size_t>> recordings = JoinChunks(survey.Chunks);

    ASSERT_EQ(recordings.size(), laid.Recordings.size());
    for (std::size_t r = 0; r < recordings.size(); ++r) {
        SCOPED_TRACE("recording " + std::to_string(r + 1));
        const std::string path = folder.PathOf("recording-" + std::to_string(r + 1) + ".mpg");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const CopyResult copy = CopyPacks(source, survey.Chunks, recordings[r], IntoDescriptor(fd));
        ::close(fd);
        EXPECT_EQ(copy.Error, "");
        const Bytes written = ReadWholeFile(path);
        EXPECT_EQ(written.size(), laid.Recordings[r].Recording.size());
        EXPECT_TRUE(written == laid.Recordings[r].Recording) << "the recovered bytes differ";
        if (laid.Recordings[r].Seconds > 0) {
            EXPECT_NEAR(ProbeDuration(path), laid.Recordings[r].Seconds, 0.25);
        }
    }

    std::vector<UnreadableRange> expectedHoles = laid.Unreadable;
    ASSERT_EQ(survey.Unreadable.size(), expectedHoles.size());
    for (std::size_t i = 0; i < expectedHoles.size(); ++i) {
        EXPECT_EQ(survey.Unreadable[i].Offset, expectedHoles[i].Offset);
        EXPECT_EQ(survey.Unreadable[i].Bytes, expectedHoles[i].Bytes);
    }
    if (laid.ShrinksTo != 0) {
        EXPECT_EQ(survey.End, SurveyEnd::Shrank);
        EXPECT_NE(survey.Error.find("shrank"), std::string::npos) << survey.Error;
    } else {
        EXPECT_EQ(survey.End, SurveyEnd::Complete);
        EXPECT_EQ(survey.Error, "");
    }
    EXPECT_EQ(survey.Alignment, laid.Alignment);
}

INSTANTIATE_TEST_SUITE_P(Disks, RecoveryCases, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RecoveryCase>& info) { return info.param.Name; });

// Throws what it is given from every read past the first piece, as a
// source whose buffers ran out or whose medium went away might.
class ThrowingSource final : public ImageSource {
public:
    ThrowingSource(ImageSource& inner, std::function<void()> fail) : Inner_(inner), Fail_(std::move(fail)) {}
    std::uint64_t Size() const override { return Inner_.Size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        if (offset >= SectorSurvey::PieceBytes)
            Fail_();
        return Inner_.ReadAt(offset, destination);
    }

private:
    ImageSource& Inner_;
    std::function<void()> Fail_;
};

struct StopCase {
    const char* Name;
    // Surveys source; stop is set by whoever wants the survey to stop.
    std::function<SurveyResult(ImageSource& source, std::atomic<bool>& stop)> Survey;
    SurveyEnd End;
    const char* Told;      // part of the error; empty when none is told
    bool AfterFirstPiece;  // the chunks of the first piece are all there
};

void PrintTo(const StopCase& stopCase, std::ostream* out) { *out << stopCase.Name; }

// Progress, told first after the first piece, that does what it is given.
std::function<void(const SurveyProgress&)> AfterFirstPiece(std::function<void()> action)
{
    return [action = std::move(action)](const SurveyProgress&) { action(); };
}

const std::vector<StopCase>& StopCases()
{
    static const std::vector<StopCase> cases = {
        {"ProgressThrows",
         [](ImageSource& source, std::atomic<bool>&) {
             return SectorSurvey(source).Run(AfterFirstPiece([] { throw std::runtime_error("the screen went away"); }));
         },
         SurveyEnd::Failed, "the screen went away", true},
        {"ProgressRunsOutOfMemory",
         [](ImageSource& source, std::atomic<bool>&) {
             return SectorSurvey(source).Run(AfterFirstPiece([] { throw std::bad_alloc(); }));
         },
         SurveyEnd::Failed, "not enough memory", true},
        {"ReadThrows",
         [](ImageSource& source, std::atomic<bool>&) {
             ThrowingSource throwing(source, [] { throw std::bad_alloc(); });
             return SectorSurvey(throwing).Run();
         },
         SurveyEnd::Failed, "not enough memory", false},
        {"Cancelled",
         [](ImageSource& source, std::atomic<bool>& stop) {
             return SectorSurvey(source).Run(AfterFirstPiece([&stop] { stop = true; }), &stop);
         },
         SurveyEnd::Cancelled, "", true},
        {"CancelledWhileReadingSectorBySector",
         [](ImageSource& source, std::atomic<bool>& stop) {
             // Every read past the first piece fails, so each is tried
             // again sector by sector, slowly on a failing disk; the stop
             // comes during that and is heeded at the next sector.
             FailingSource failing(source, {{SectorSurvey::PieceBytes, source.Size()}});
             int readsAfterStop = 0;
             ThrowingSource stopping(failing, [&] { readsAfterStop += stop.exchange(true) ? 1 : 0; });
             const SurveyResult survey = SectorSurvey(stopping).Run({}, &stop);
             EXPECT_LE(readsAfterStop, 4);
             return survey;
         },
         SurveyEnd::Cancelled, "", false},
    };
    return cases;
}

class SurveyStopsEarly : public ::testing::TestWithParam<StopCase> {};

// Both threads stop, neither waits for the other for ever, and what was
// found before is kept, the chunk open at the stop finished.
TEST_P(SurveyStopsEarly, KeepsWhatItFoundAndTellsWhy)
{
    const Bytes& card = Stream(TestStream::TestCard);
    if (card.empty())
        GTEST_SKIP() << "ffmpeg cannot make the test streams here";
    TempFolder folder;
    RecoveryImage image;
    image.Piece(card, 0, SectorsOf(card));
    image.Zeros(3 * SectorSurvey::PieceBytes / RecoveryImage::Sector);
    const std::string path = folder.PathOf("disk.img");
    image.Save(path);
    std::unique_ptr<FileImageSource> source = FileImageSource::Open(path);
    ASSERT_TRUE(source);

    std::atomic<bool> stop = false;
    const SurveyResult survey = GetParam().Survey(*source, stop);
    EXPECT_EQ(survey.End, GetParam().End);
    if (*GetParam().Told == 0) {
        EXPECT_EQ(survey.Error, "");
    } else {
        EXPECT_NE(survey.Error.find(GetParam().Told), std::string::npos) << survey.Error;
    }
    // The card starts 16 sectors in; the first piece holds 112 of its sectors.
    const std::uint64_t inFirstPiece = SectorSurvey::PieceBytes / RecoveryImage::Sector - 16;
    if (GetParam().AfterFirstPiece) {
        // However the packs are grouped, all of them and nothing else.
        ASSERT_FALSE(survey.Chunks.empty());
        EXPECT_EQ(survey.Chunks[0].Offset, 16 * RecoveryImage::Sector);
        std::uint64_t sectors = 0;
        for (const ChunkRecord& chunk : survey.Chunks)
            sectors += chunk.Sectors;
        EXPECT_EQ(sectors, inFirstPiece);
        EXPECT_EQ(survey.Chunks.back().End(), survey.Chunks[0].Offset + inFirstPiece * RecoveryImage::Sector);
        EXPECT_EQ(survey.PacksFound, inFirstPiece);
    }
    for (const ChunkRecord& chunk : survey.Chunks)
        EXPECT_LE(chunk.End(), SectorSurvey::PieceBytes);
}

INSTANTIATE_TEST_SUITE_P(Surveys, SurveyStopsEarly, ::testing::ValuesIn(StopCases()),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.Name; });

// Whether the packs of file appear in recording in the same order, some
// perhaps left out.
bool InOrderWithin(const Bytes& file, const Bytes& recording)
{
    std::size_t at = 0;
    for (std::size_t pack = 0; pack < file.size(); pack += RecoveryImage::Sector) {
        const auto wanted = file.begin() + static_cast<std::ptrdiff_t>(pack);
        const std::size_t length = std::min<std::size_t>(RecoveryImage::Sector, file.size() - pack);
        while (at < recording.size() &&
               !std::equal(wanted, wanted + static_cast<std::ptrdiff_t>(length),
                           recording.begin() + static_cast<std::ptrdiff_t>(at)))
            at += RecoveryImage::Sector;
        if (at >= recording.size())
            return false;
        at += RecoveryImage::Sector;
    }
    return true;
}

class SmallPieces : public ::testing::TestWithParam<std::uint32_t> {};

// Recordings with the same settings and the same start clock, cut into
// pieces of a few sectors and shuffled: little evidence at each cut, and
// recordings whose pictures and sound run in step. Where the evidence runs
// out a recording may come back in several files, but no file holds packs
// of two recordings or packs out of their order.
TEST_P(SmallPieces, NeverMixRecordingsWithTheSameSettings)
{
    const std::vector<const Bytes*> recordings = {&Stream(TestStream::TestCard), &Stream(TestStream::ColourBars),
                                                  &Stream(TestStream::RgbCard)};
    for (const Bytes* recording : recordings)
        if (recording->empty())
            REQUIRE_TEST_STREAMS();
    std::uint32_t state = GetParam();
    const auto next = [&](std::uint32_t below) {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % below;
    };
    std::vector<Piece> pieces;
    for (const Bytes* recording : recordings)
        for (std::uint64_t first = 0; first < SectorsOf(*recording);) {
            const std::uint64_t count = std::min<std::uint64_t>(5 + next(5), SectorsOf(*recording) - first);
            pieces.push_back({recording, first, count});
            first += count;
        }
    for (std::size_t i = pieces.size(); i > 1; --i)
        std::swap(pieces[i - 1], pieces[next(static_cast<std::uint32_t>(i))]);
    TempFolder folder;
    RecoveryImage image;
    for (const Piece& piece : pieces)
        image.Piece(*piece.Recording, piece.First, piece.Count);
    const std::string path = folder.PathOf("disk.img");
    image.Save(path);

    std::unique_ptr<FileImageSource> source = FileImageSource::Open(path);
    ASSERT_TRUE(source);
    const SurveyResult survey = SectorSurvey(*source).Run();
    const std::vector<std::vector<std::size_t>> found = JoinChunks(survey.Chunks);
    std::uint64_t bytes = 0;
    for (std::size_t r = 0; r < found.size(); ++r) {
        const std::string file = folder.PathOf("recording-" + std::to_string(r + 1) + ".mpg");
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(CopyPacks(*source, survey.Chunks, found[r], IntoDescriptor(fd)).Error, "");
        ::close(fd);
        const Bytes written = ReadWholeFile(file);
        bytes += written.size();
        EXPECT_TRUE(std::any_of(recordings.begin(), recordings.end(),
                                [&](const Bytes* recording) { return InOrderWithin(written, *recording); }))
            << "recording " << r + 1 << " of " << found.size() << " mixes recordings or their order";
    }
    EXPECT_EQ(bytes, recordings[0]->size() + recordings[1]->size() + recordings[2]->size());
}

INSTANTIATE_TEST_SUITE_P(Shuffles, SmallPieces, ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u));

TEST(TestStreams, EverySectorOfAMadeStreamIsAPack)
{
    for (const TestStream stream : {TestStream::TestCard, TestStream::Ntsc, TestStream::ToneOnly}) {
        const Bytes& bytes = StreamBytes(stream);
        if (bytes.empty())
            REQUIRE_TEST_STREAMS();
        ASSERT_EQ(bytes.size() % RecoveryImage::Sector, 0u);
        for (std::size_t at = 0; at < bytes.size(); at += RecoveryImage::Sector) {
            ASSERT_EQ(static_cast<unsigned>(bytes[at + 3]), 0xBAu) << "sector " << at / RecoveryImage::Sector;
            ASSERT_EQ(static_cast<unsigned>(bytes[at + 2]), 0x01u);
        }
    }
}

} // namespace
