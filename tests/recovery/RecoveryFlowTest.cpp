// The recovery's steps from image to files, with sources that fail or are
// interrupted while the recordings are written, and output that must be cut
// into parts: every byte found is either written or accounted for.

#include "ChunkJoiner.h"
#include "ImageSource.h"
#include "OutputFolder.h"
#include "RecordingNames.h"
#include "RecordingWriter.h"
#include "RecoveryFlow.h"
#include "RecoveryImage.h"
#include "TempImage.h"
#include "TestStreams.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// Reads like the image it wraps until armed, then, on every read touching
// the bad stretch, fails or raises the cancel flag, as a disk that starts
// failing after the survey, or a user pressing Ctrl+C, would.
class TurningSource final : public ImageSource {
public:
    // Fail answers every overlapping read with no bytes and EIO. Cancel raises the shared flag but
    // still serves the read from the wrapped image, so the read that brings the signal delivers
    // its bytes.
    enum class Turn { Fail, Cancel };
    TurningSource(std::unique_ptr<ImageSource> inner, UnreadableRange bad, Turn turn, std::atomic<bool>* cancel)
        : Inner_(std::move(inner)), Bad_(bad), Turn_(turn), Cancel_(cancel)
    {
    }
    std::uint64_t Size() const override { return Inner_->Size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        // Half-open ranges overlap when each starts before the other ends. With Bad_ {4096, 2048},
        // a 2048-byte read at 2048 or at 6144 passes through, while one at 5000 turns. An empty
        // range {0, 0} fails the first test for every offset, so such a source never turns.
        if (Armed && offset < Bad_.Offset + Bad_.Bytes && Bad_.Offset < offset + destination.size()) {
            if (Turn_ == Turn::Fail)
                return {0, EIO};
            Cancel_->store(true);
        }
        return Inner_->ReadAt(offset, destination);
    }
    // Left false while the flow surveys, so the survey sees the whole image and its Unreadable
    // list stays empty.
    std::atomic<bool> Armed {false};

private:
    std::unique_ptr<ImageSource> Inner_;
    UnreadableRange Bad_;
    Turn Turn_;
    // Points at the fixture's flag, which outlives every flow made in a test.
    std::atomic<bool>* Cancel_;
};

// The test card in three pieces, its second one first, and the colour bars
// whole between them.
class RecoveryFlowTest : public ::testing::Test {
protected:
    // Lays out the image in this order: card sectors 100..199, card sectors 0..99, three junk
    // sectors, the colour bars whole, four zero sectors, then the card from sector 200 to its end.
    // The card must therefore be put back in order from pieces stored out of it.
    void SetUp() override
    {
        Card = StreamBytes(TestStream::TestCard);
        Bars = StreamBytes(TestStream::ColourBars);
        if (Card.empty() || Bars.empty())
            REQUIRE_TEST_STREAMS();
        RecoveryImage disk;
        // Piece gives back the image offset the piece was laid at, and the tests aim bad ranges at
        // these offsets.
        CardSecond = disk.Piece(Card, 100, 100);
        CardStart = disk.Piece(Card, 0, 100);
        disk.Junk(3);
        disk.Piece(Bars, 0, SectorsOf(Bars));
        disk.Zeros(4);
        disk.Piece(Card, 200, SectorsOf(Card) - 200);
        Image = Folder.PathOf("disk.img");
        disk.Save(Image);
        Out = Folder.PathOf("out");
    }

    // A flow over the image, reading through a source that turns once armed.
    std::unique_ptr<RecoveryFlow> Flow(UnreadableRange bad, TurningSource::Turn turn, TurningSource*& source,
                                       std::uint64_t largestFile = 0)
    {
        // source is set to the wrapper before the wrapper is moved into the flow, so Flow can
        // still arm it after the survey.
        auto turning = std::make_unique<TurningSource>(FileImageSource::Open(Image), bad, turn, &Cancel);
        source = turning.get();
        auto flow = std::make_unique<RecoveryFlow>(
            RecoveryFlow::Options {.Image = Image, .Folder = Out, .SameDisk = true, .LargestFile = largestFile,
                                   .Cancel = &Cancel},
            std::move(turning));
        EXPECT_EQ(flow->Open().Problem, RecoveryFlow::OpenProblem::None);
        flow->Survey();
        source->Armed = true;
        return flow;
    }

    TempFolder Folder;
    Bytes Card;
    Bytes Bars;
    std::uint64_t CardStart = 0;
    std::uint64_t CardSecond = 0;
    std::string Image;
    std::string Out;
    std::atomic<bool> Cancel {false};
};

TEST_F(RecoveryFlowTest, PacksThatFailWhenWrittenAreNamedAndCounted)
{
    TurningSource* source = nullptr;
    // The bad stretch is packs 40..89 of the card's first piece, which holds packs 0..99, so it
    // lies inside a single piece.
    const std::uint64_t from = CardStart + 40 * PackBytes;
    const std::unique_ptr<RecoveryFlow> flow = Flow({from, 50 * PackBytes}, TurningSource::Turn::Fail, source);
    flow->Write();

    const RecoveryReport& report = flow->Report();
    EXPECT_TRUE(report.Unreadable.empty()) << "the survey read everything";
    ASSERT_EQ(report.Recordings.size(), 2u);
    const RecoveredRecording& card = report.Recordings[0];
    EXPECT_EQ(card.State, RecordingState::Gaps);
    EXPECT_EQ(card.ExpectedBytes, Card.size());
    EXPECT_EQ(card.Bytes, Card.size() - 50 * PackBytes);
    EXPECT_EQ(card.Missing(), 50 * PackBytes);
    ASSERT_EQ(card.Unreadable.size(), 1u);
    EXPECT_EQ(card.Unreadable[0].Offset, from);
    EXPECT_EQ(card.Unreadable[0].Bytes, 50 * PackBytes);

    // The file closes up the gap rather than filling it: packs 0..39 are followed directly by
    // packs 90 onward.
    Bytes expected(Card.begin(), Card.begin() + 40 * PackBytes);
    expected.insert(expected.end(), Card.begin() + 90 * PackBytes, Card.end());
    EXPECT_TRUE(ReadWholeFile(Out + "/recording-001.mpg") == expected);
    EXPECT_EQ(report.Recordings[1].State, RecordingState::Written);
    EXPECT_TRUE(ReadWholeFile(Out + "/recording-002.mpg") == Bars);
}

TEST_F(RecoveryFlowTest, InterruptedWhileWritingKeepsAPartFileAndTheNextRunGoesOn)
{
    TurningSource* source = nullptr;
    // The signal comes while the card's second piece is read.
    const std::unique_ptr<RecoveryFlow> flow = Flow({CardSecond, PackBytes}, TurningSource::Turn::Cancel, source);
    // Cancel turns while the second piece is read, and that read still delivers its bytes. The
    // checks below expect the first two pieces, 200 packs, in the .part file, and the bars left
    // unwritten with an error text.
    flow->Write();

    const RecoveryReport& first = flow->Report();
    EXPECT_TRUE(first.Interrupted);
    ASSERT_EQ(first.Recordings.size(), 2u);
    EXPECT_EQ(first.Recordings[0].State, RecordingState::Partial);
    EXPECT_EQ(first.Recordings[0].File, "recording-001.mpg.part");
    EXPECT_EQ(first.Recordings[0].Bytes, 200 * PackBytes) << "what was read before the signal is kept";
    EXPECT_FALSE(fs::exists(Out + "/recording-001.mpg")) << "a cut-off file never keeps the final name";
    EXPECT_EQ(fs::file_size(Out + "/recording-001.mpg.part"), first.Recordings[0].Bytes);
    EXPECT_EQ(first.Recordings[1].State, RecordingState::NotWritten);
    EXPECT_FALSE(first.Recordings[1].Error.empty());

    // The same run again, with the whole card written by hand as an earlier
    // run would have: it is kept, the bars are written.
    Cancel = false;
    // A copy of the first report, edited so that the first recording looks written whole. Its
    // part's name, size and checksum describe the file made just above.
    RecoveryReport earlier = first;
    {
        std::ofstream(Out + "/recording-001.mpg", std::ios::binary)
            .write(reinterpret_cast<const char*>(Card.data()), static_cast<std::streamsize>(Card.size()));
        earlier.Recordings[0].State = RecordingState::Written;
        earlier.Recordings[0].Bytes = Card.size();
        earlier.Recordings[0].Parts = {{"recording-001.mpg", Card.size(), *FileChecksum(Out + "/recording-001.mpg")}};
    }
    // An empty bad range means this source never turns, so only the kept record decides what is
    // skipped.
    const std::unique_ptr<RecoveryFlow> again = Flow({0, 0}, TurningSource::Turn::Fail, source);
    again->KeepFrom(earlier);
    again->Write();
    const RecoveryReport& second = again->Report();
    EXPECT_FALSE(second.Interrupted);
    EXPECT_EQ(second.Recordings[0].State, RecordingState::Kept);
    EXPECT_EQ(second.Recordings[0].File, "recording-001.mpg");
    EXPECT_EQ(second.Recordings[1].State, RecordingState::Written);
    EXPECT_EQ(second.Recordings[1].File, "recording-002.mpg");
    EXPECT_TRUE(ReadWholeFile(Out + "/recording-002.mpg") == Bars);

    // A kept file that changed since is written again, beside it.
    std::filesystem::resize_file(Out + "/recording-001.mpg", 4096);
    // The 4096-byte truncation leaves the file unlike its record, so the card is written again
    // under a new name, recording-003.mpg, and the changed file stays. The bars' file still
    // matches its record and is kept.
    const std::unique_ptr<RecoveryFlow> third = Flow({0, 0}, TurningSource::Turn::Fail, source);
    third->KeepFrom(second);
    third->Write();
    EXPECT_EQ(third->Report().Recordings[0].State, RecordingState::Written);
    EXPECT_EQ(third->Report().Recordings[0].File, "recording-003.mpg");
    EXPECT_EQ(third->Report().Recordings[1].State, RecordingState::Kept);
}

TEST_F(RecoveryFlowTest, ARecordingLargerThanAFileMayBeIsWrittenInPartsCutAtPacks)
{
    TurningSource* source = nullptr;
    const std::uint64_t largest = 100 * PackBytes + 1000; // not a whole number of packs
    const std::unique_ptr<RecoveryFlow> flow = Flow({0, 0}, TurningSource::Turn::Fail, source, largest);
    flow->Write();

    const RecoveredRecording& card = flow->Report().Recordings[0];
    EXPECT_EQ(card.State, RecordingState::Written);
    // The part count is the card's size over 100 packs, rounded up, so the extra 1000 bytes never
    // take a 101st pack. A 250-pack card would give 3 parts.
    ASSERT_EQ(card.Parts.size(), (Card.size() + 100 * PackBytes - 1) / (100 * PackBytes));
    Bytes joined;
    for (std::size_t part = 0; part < card.Parts.size(); ++part) {
        SCOPED_TRACE(card.Parts[part].File);
        EXPECT_EQ(card.Parts[part].File, "recording-001 part " + std::to_string(part + 1) + ".mpg");
        const Bytes bytes = ReadWholeFile(Out + "/" + card.Parts[part].File);
        EXPECT_LE(bytes.size(), largest);
        EXPECT_EQ(bytes.size(), card.Parts[part].Bytes);
        EXPECT_EQ(FileChecksum(Out + "/" + card.Parts[part].File), card.Parts[part].Checksum);
        ASSERT_GE(bytes.size(), 4u);
        // The test takes byte 3 being 0xBA as the sign that a part begins at a pack boundary.
        EXPECT_EQ(bytes[3], std::byte {0xBA}) << "every part starts with a pack";
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    EXPECT_TRUE(joined == Card);
    // The recording's File names its first part.
    EXPECT_EQ(card.File, "recording-001 part 1.mpg");
    EXPECT_EQ(flow->Report().Recordings[1].Parts.size(), 2u);
}

TEST_F(RecoveryFlowTest, WritesTheChosenRecordingsAndNoneTwice)
{
    TurningSource* source = nullptr;
    const std::unique_ptr<RecoveryFlow> flow = Flow({0, 0}, TurningSource::Turn::Fail, source);
    // One flag per recording, in report order: only the bars are chosen.
    const std::vector<bool> barsOnly = {false, true};
    flow->Write({}, &barsOnly);
    EXPECT_EQ(flow->Report().Recordings[0].State, RecordingState::NotWritten);
    EXPECT_EQ(flow->Report().Recordings[1].File, "recording-002.mpg");
    // NeededBytes counts only the chosen recordings.
    EXPECT_EQ(flow->Report().NeededBytes, Bars.size());

    // Writing again without a selection adds the card. The bars keep their name and are not
    // written a second time, so the folder ends with exactly two files.
    flow->Write();
    EXPECT_EQ(flow->Report().Recordings[0].File, "recording-001.mpg");
    EXPECT_EQ(flow->Report().Recordings[1].File, "recording-002.mpg");
    EXPECT_TRUE(ReadWholeFile(Out + "/recording-001.mpg") == Card);
    std::size_t files = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(Out))
        ++files;
    EXPECT_EQ(files, 2u);
}

struct NameCase {
    const char* Given;
    const char* Safe;
};

// Lets gtest show a parameter as its quoted input in failure output.
void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.Given << '"'; }

class SafeNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeNames, HoldOnEveryFileSystem)
{
    // 12 is a byte limit. "Café Café Café" is 17 bytes, since each é takes two, and the expected
    // result is its first 11 bytes, "Café Café".
    EXPECT_EQ(SafeFileName(GetParam().Given, 12), GetParam().Safe);
}

// Reserved characters and tabs become _, trailing dots and spaces are dropped, and a name left
// empty becomes _. Each byte that is not valid UTF-8 becomes one _.
INSTANTIATE_TEST_SUITE_P(
    , SafeNames,
    ::testing::Values(NameCase {"Tagesschau", "Tagesschau"},
                      NameCase {"AC/DC: Live?", "AC_DC_ Live_"},
                      NameCase {"a\\b\t\"c\"*<>|", "a_b__c_____"},
                      NameCase {"Ends here. ", "Ends here"},
                      NameCase {"...", "_"},
                      NameCase {"", "_"},
                      // Cut between characters, never inside one: "é" is two bytes.
                      NameCase {"Caf\xC3\xA9 Caf\xC3\xA9 Caf\xC3\xA9", "Caf\xC3\xA9 Caf\xC3\xA9"},
                      NameCase {"bad \xC3 byte \xFF", "bad _ byte _"}));

TEST(CatalogueStem, NumberDateTimeAndTitleAsTheGridShowsThem)
{
    RowTexts row {};
    // The stem pads the number to three digits, writes the date with dashes and keeps hours and
    // minutes joined by a dot. It also makes the title safe, so the multi-byte characters stay and
    // the "?" becomes _.
    row[ColIndex] = "07";
    row[ColDate] = "2009/01/14";
    row[ColTime] = "00:30:00";
    row[ColTitle] = "Aktenzeichen XY\xE2\x80\xA6 ungel\xC3\xB6st?";
    EXPECT_EQ(CatalogueStem(row), "007 2009-01-14 00.30 Aktenzeichen XY\xE2\x80\xA6 ungel\xC3\xB6st_");
    row[ColTitle] = "";
    // An empty title leaves no trailing space after the time.
    EXPECT_EQ(CatalogueStem(row), "007 2009-01-14 00.30");
    row[ColTitle] = std::string(300, 'x');
    // A 300-byte title is cut so that the whole stem is LongestStem bytes.
    EXPECT_EQ(CatalogueStem(row).size(), LongestStem);
}

// The writing runs a piece behind the reading, so a write that fails is
// seen only after the next piece is read: that piece must not go out after
// the gap, the count must be what the file holds, and the same writer must
// write the next recording whole. The file stops taking bytes at a set
// length, in the card's first, second and third piece.
TEST_F(RecoveryFlowTest, AFileThatStopsTakingBytesKeepsWhatCameBeforeAndTheNextRecordingIsWhole)
{
    std::unique_ptr<FileImageSource> source = FileImageSource::Open(Image);
    const SurveyResult survey = SectorSurvey(*source).Run();
    const std::vector<std::vector<std::size_t>> recordings = JoinChunks(survey.Chunks);
    ASSERT_EQ(recordings.size(), 2u);
    // Which joined recording is the card is found by its size, since the join's order is not
    // assumed.
    const std::size_t card = PackBytesOf(survey.Chunks, recordings[0]) == Card.size() ? 0 : 1;
    ASSERT_EQ(PackBytesOf(survey.Chunks, recordings[card]), Card.size());

    // Limits of 0, 16, 140 and 230 packs stop the file before any byte, then in the card's first
    // piece (packs 0..99), its second (100..199) and its third (200 on), per the layout in SetUp.
    for (const std::uint64_t limit : {std::uint64_t {0}, 16 * PackBytes, 140 * PackBytes, 230 * PackBytes}) {
        SCOPED_TRACE("the file takes " + std::to_string(limit) + " bytes");
        ASSERT_LT(limit, Card.size());
        // The memory file is sized to the limit and then sealed against growing and shrinking, so
        // on Linux any write past the limit fails with EPERM. Sealing needs MFD_ALLOW_SEALING at
        // creation.
        const int stopping = ::memfd_create("stops", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        ASSERT_GE(stopping, 0);
        ASSERT_EQ(::ftruncate(stopping, static_cast<off_t>(limit)), 0);
        ASSERT_EQ(::fcntl(stopping, F_ADD_SEALS, F_SEAL_GROW | F_SEAL_SHRINK), 0);

        RecordingWriter writer(*source);
        const CopyResult stopped = writer.Copy(survey.Chunks, recordings[card], IntoDescriptor(stopping));
        EXPECT_FALSE(stopped.Finished());
        EXPECT_EQ(stopped.WriteErrno, EPERM);
        EXPECT_NE(stopped.Error.find(std::strerror(EPERM)), std::string::npos) << stopped.Error;
        // Bytes counts what the file took, not what was read. The piece read before the failing
        // write is seen must be neither counted nor written after the gap.
        EXPECT_EQ(stopped.Bytes, limit);
        ASSERT_EQ(stopped.Parts.size(), 1u);
        EXPECT_EQ(stopped.Parts[0].Bytes, stopped.Bytes);
        Bytes held(limit);
        EXPECT_EQ(::pread(stopping, held.data(), held.size(), 0), static_cast<ssize_t>(limit));
        EXPECT_TRUE(std::equal(held.begin(), held.end(), Card.begin())) << "the file holds the card's start";
        ::close(stopping);

        const std::string path = Folder.PathOf("bars-" + std::to_string(limit) + ".mpg");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        // The same writer, after the failure, copies the bars into a new file (O_EXCL), and they
        // must come out whole with a matching checksum.
        const CopyResult next = writer.Copy(survey.Chunks, recordings[1 - card], IntoDescriptor(fd));
        ::close(fd);
        EXPECT_TRUE(next.Finished()) << next.Error;
        EXPECT_EQ(next.Bytes, Bars.size());
        EXPECT_TRUE(ReadWholeFile(path) == Bars);
        ASSERT_EQ(next.Parts.size(), 1u);
        EXPECT_EQ(FileChecksum(path), next.Parts[0].Checksum);
    }
}

// A file system that cannot rename without replacing, as some cannot: the
// rename looks first, and still never replaces.
TEST(RenameNoReplace, FallsBackToLookingFirstWhereTheFileSystemCannot)
{
    TempFolder folder;
    // Swaps in a rename call that always fails with EINVAL, as on a file system without no-replace
    // renames; old holds the previous call so it can be restored.
    const RenameFunction old = SetRenameNoReplaceCall([](const char*, const char*) {
        errno = EINVAL;
        return -1;
    });
    std::ofstream(folder.PathOf("a")) << "a";
    std::ofstream(folder.PathOf("b")) << "b";
    // RenameNoReplace returns an empty string on success and the strerror text otherwise. Here b
    // exists, so the look-first path refuses with EEXIST's text.
    EXPECT_EQ(RenameNoReplace(folder.PathOf("a"), folder.PathOf("b")), std::strerror(EEXIST));
    EXPECT_EQ(RenameNoReplace(folder.PathOf("a"), folder.PathOf("c")), "");
    // Restored before the last check, so that check goes through the real call, which must also
    // refuse to replace.
    SetRenameNoReplaceCall(old);
    EXPECT_FALSE(fs::exists(folder.PathOf("a")));
    EXPECT_EQ(ReadWholeFile(folder.PathOf("b")).size(), 1u);
    EXPECT_EQ(ReadWholeFile(folder.PathOf("c")).size(), 1u);
    EXPECT_EQ(RenameNoReplace(folder.PathOf("c"), folder.PathOf("b")), std::strerror(EEXIST));
}

} // namespace
