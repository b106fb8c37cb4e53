// kelvaro-recover as a user runs it: the files and the report it leaves,
// and what it refuses to do to the disk being recovered or to what is
// already in the output folder.

#include "ImageKinds.h"
#include "ProgramRun.h"
#include "RecoveryImage.h"
#include "TempImage.h"
#include "TestStreams.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <iostream>
#include <optional>
#include <fstream>
#include <regex>
#include <sstream>

#include <sys/mount.h>
#include <csignal>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::byte>;

// Reads the whole file as raw bytes with no newline translation; a path that cannot be opened
// gives an empty string, because the stream yields nothing.
std::string Text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Creates or truncates the file and writes the text as it stands; the temporary stream is flushed
// and closed at the end of the statement, so the bytes are on disk before the next line runs.
void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A disk with the test card cut in three and the colour bars whole, and a
// catalogue whose first two descriptors point at them in their unused
// bytes: one in 2048-byte sectors, big-endian, at byte 92; the other in
// 512-byte sectors, little-endian, at byte 7.
class RecoverProgram : public ::testing::Test {
protected:
    // Lays the card out of order: its second chunk (sectors 100 to 149) is placed first, then its
    // first chunk, three junk sectors, the whole bars, ten zero sectors and the card's remainder.
    // Each Piece call returns the byte offset where that piece landed. CardChunks keeps the chunks
    // in playing order, which is the order the report must list them in.
    void SetUp() override
    {
        Card = StreamBytes(TestStream::TestCard);
        Bars = StreamBytes(TestStream::ColourBars);
        // Both streams must have bytes before any disk is built from them.
        if (Card.empty() || Bars.empty())
            REQUIRE_TEST_STREAMS();
        RecoveryImage disk(16);
        const std::uint64_t cardSectors = SectorsOf(Card);
        const std::uint64_t second = disk.Piece(Card, 100, 50);
        CardStart = disk.Piece(Card, 0, 100);
        disk.Junk(3);
        BarsStart = disk.Piece(Bars, 0, SectorsOf(Bars));
        disk.Zeros(10);
        const std::uint64_t third = disk.Piece(Card, 150, cardSectors - 150);
        // Each pair is a byte offset and a count of sectors; the third count is whatever is left
        // of the card after its first 150 sectors.
        CardChunks = {{CardStart, 100}, {second, 50}, {third, cardSectors - 150}};

        ImageBuilder& image = disk.Image();
        image.Resize(36 * 1024 * 1024);
        const std::vector<RecordingFields> fields = {{.Title = "Test card"}, {.Title = "Bars"}};
        PutCatalogue(image, fields, 2, 4, 1, 16);
        // The first descriptor lies in 2048-byte sector 4, so at byte 8192 of the image. The
        // second descriptor follows 128 bytes later, which the expected catalogue links in the
        // first test also use.
        const std::uint64_t first = 4 * 2048;
        // Stores the card's start as a 2048-byte sector number. For example, a start at byte
        // 1048576 is stored as 512, written most significant byte first.
        image.PutBigEndian32(first + 92, static_cast<std::uint32_t>(CardStart / 2048));
        const std::uint32_t barsSector = static_cast<std::uint32_t>(BarsStart / 512);
        // Spells the number out least significant byte first. For example, sector 0x00012345
        // becomes the bytes 45 23 01 00.
        const std::byte little[4] = {std::byte(barsSector & 0xFF), std::byte((barsSector >> 8) & 0xFF),
                                     std::byte((barsSector >> 16) & 0xFF), std::byte(barsSector >> 24)};
        // Byte 7 of the second descriptor, which is 128 bytes after the first descriptor.
        image.Put(first + 128 + 7, little);
        Image = Folder.PathOf("disk.img");
        disk.Save(Image);
    }

    // Runs the built program with the given arguments and collects its exit status, standard
    // output and standard error.
    ProgramResult Recover(std::vector<std::string> arguments)
    {
        return RunProgram(KELVARO_RECOVER, std::move(arguments));
    }

    // Holds the image and every output folder, so each test starts from an empty place.
    TempFolder Folder;
    Bytes Card;
    Bytes Bars;
    std::uint64_t CardStart = 0;
    std::uint64_t BarsStart = 0;
    // Byte offset and sector count of each card chunk, in playing order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> CardChunks;
    std::string Image;
};

TEST_F(RecoverProgram, WritesEachRecordingAndTheReportItPrints)
{
    const std::string out = Folder.PathOf("out");
    // Both the image and the output are in Folder, so --same-disk is needed, as the refusal test
    // below shows.
    const ProgramResult result = Recover({"--format", "json", "--same-disk", Image, out});
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_NE(result.Err.find("Wrote 2 recordings"), std::string::npos) << result.Err;

    // The report printed on standard output must match, field for field, the copy kept beside the
    // recordings.
    const nlohmann::json printed = nlohmann::json::parse(result.Out);
    EXPECT_EQ(printed, nlohmann::json::parse(Text(out + "/recordings.json")));
    EXPECT_EQ(printed["image"], Image);
    EXPECT_EQ(printed["bytes"], fs::file_size(Image));
    // Only whole 2048-byte sectors are counted, so the division drops any tail that is shorter
    // than a sector.
    EXPECT_EQ(printed["sectors_read"], fs::file_size(Image) / 2048);
    EXPECT_EQ(printed["unreadable"], nlohmann::json::array());
    EXPECT_TRUE(printed["error"].is_null());

    const nlohmann::json& recordings = printed["recordings"];
    ASSERT_EQ(recordings.size(), 2u);
    // Numbered by where the first chunk lies: the card's first chunk comes
    // after its second one but before the bars.
    EXPECT_EQ(recordings[0]["file"], "recording-001.mpg");
    EXPECT_EQ(recordings[1]["file"], "recording-002.mpg");
    // The card is rebuilt in playing order from its three scattered chunks, byte for byte.
    EXPECT_TRUE(ReadWholeFile(out + "/recording-001.mpg") == Card);
    EXPECT_TRUE(ReadWholeFile(out + "/recording-002.mpg") == Bars);
    EXPECT_EQ(recordings[0]["bytes"], Card.size());
    EXPECT_EQ(recordings[1]["bytes"], Bars.size());
    ASSERT_EQ(recordings[0]["chunks"].size(), 3u);
    // The offsets must come out in playing order, not in disk order. The first chunk listed is the
    // one at CardStart, even though the chunk at `second` lies lower on the disk.
    for (std::size_t i = 0; i < CardChunks.size(); ++i) {
        EXPECT_EQ(recordings[0]["chunks"][i]["offset"], CardChunks[i].first);
        EXPECT_EQ(recordings[0]["chunks"][i]["sectors"], CardChunks[i].second);
    }
    // Playing time as a player shows it, not the pack clock's longer span.
    EXPECT_NEAR(recordings[0]["duration"].get<double>(), ProbeDuration(out + "/recording-001.mpg"), 0.05);
    EXPECT_FALSE(recordings[0]["fragment"].get<bool>());

    // Zeros after a big-endian number read as the same number little-endian
    // three bytes on: both places are listed, as the bytes allow both.
    const nlohmann::json cardLink = {{{"index", 1}, {"offset", 4 * 2048}, {"field", 92}, {"unit", 2048}, {"order", "big"}},
                                     {{"index", 1}, {"offset", 4 * 2048}, {"field", 95}, {"unit", 2048}, {"order", "little"}}};
    const nlohmann::json barsLink = {{{"index", 2}, {"offset", 4 * 2048 + 128}, {"field", 7}, {"unit", 512}, {"order", "little"}}};
    EXPECT_EQ(recordings[0]["catalogue"], cardLink);
    EXPECT_EQ(recordings[1]["catalogue"], barsLink);

    // Without --format the report is printed as text. A fresh folder is used, so numbering starts
    // again at 001.
    const ProgramResult text = Recover({"--same-disk", Image, Folder.PathOf("again")});
    ASSERT_EQ(text.ExitStatus, 0) << text.Err;
    EXPECT_NE(text.Out.find("recording-001.mpg"), std::string::npos) << text.Out;
    // The text report names the catalogue entry that points at the bars.
    EXPECT_NE(text.Out.find("catalogue entry 2"), std::string::npos) << text.Out;
}

TEST_F(RecoverProgram, RefusesAFolderOnTheImagesOwnFileSystem)
{
    const std::string out = Folder.PathOf("out");
    // The output folder is beside the image and --same-disk is missing, so the program must refuse
    // before it creates anything.
    const ProgramResult result = Recover({Image, out});
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_NE(result.Err.find("same file system"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("--same-disk"), std::string::npos) << result.Err;
    EXPECT_TRUE(result.Out.empty());
    EXPECT_FALSE(fs::exists(out)) << "nothing may be written there";
}

TEST_F(RecoverProgram, LeavesExistingFilesAsTheyWere)
{
    // An earlier recovery's recording and report are already in the folder under the names a fresh
    // run would use.
    const std::string out = Folder.PathOf("out");
    fs::create_directory(out);
    WriteText(out + "/recording-001.mpg", "an earlier recovery");
    WriteText(out + "/recordings.json", "{}");
    const ProgramResult result = Recover({"--format", "json", "--same-disk", Image, out});
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_EQ(Text(out + "/recording-001.mpg"), "an earlier recovery");
    EXPECT_EQ(Text(out + "/recordings.json"), "{}");
    const nlohmann::json printed = nlohmann::json::parse(result.Out);
    // The name recording-001 is taken, so numbering skips it: the card becomes 002 and the bars
    // 003.
    EXPECT_EQ(printed["recordings"][0]["file"], "recording-002.mpg");
    EXPECT_EQ(printed["recordings"][1]["file"], "recording-003.mpg");
    EXPECT_TRUE(ReadWholeFile(out + "/recording-002.mpg") == Card);
    // The report goes beside the existing recordings.json under the next free name, rather than
    // over it.
    EXPECT_EQ(nlohmann::json::parse(Text(out + "/recordings-2.json")), printed);
}

TEST_F(RecoverProgram, FullOutputDiskStopsWithExitTwoAndMarksThePartialFile)
{
    const std::string out = Folder.PathOf("small");
    fs::create_directory(out);
    // Mounting needs root. The || stops the mount from being tried at all when the test is not
    // running as root, and a 256k tmpfs holds 262144 bytes.
    if (::geteuid() != 0 || ::mount("tmpfs", out.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    const ProgramResult result = Recover({"--format", "json", "--same-disk", Image, out});
    // The folder is listed while it is still mounted; after unmounting, the listing would show the
    // empty directory underneath.
    std::vector<std::string> left;
    for (const fs::directory_entry& entry : fs::directory_iterator(out))
        left.push_back(entry.path().filename().string());
    ::umount(out.c_str());
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_NE(result.Err.find("Cannot write " + out + "/recording-001.mpg: No space left on device"),
              std::string::npos)
        << result.Err;
    // The free space reported, 262144 bytes, is the 256k given to the tmpfs.
    EXPECT_NE(result.Err.find("The recordings needed 768000 bytes; " + out + " had 262144 bytes free."),
              std::string::npos)
        << result.Err;
    // Nothing but the partial file: no report cut short, no file under its final name.
    EXPECT_EQ(left, std::vector<std::string> {"recording-001.mpg.part"});
    // The report itself could not be written to the full disk, so it goes to standard output
    // instead, and the error message says so.
    EXPECT_NE(result.Err.find("Cannot write the report"), std::string::npos) << result.Err;
    EXPECT_NE(result.Err.find("It is printed above in full"), std::string::npos) << result.Err;

    // The printed report names every recording found, and how far each got.
    const nlohmann::json printed = nlohmann::json::parse(result.Out);
    ASSERT_EQ(printed["recordings"].size(), 2u);
    EXPECT_EQ(printed["recordings"][0]["state"], "partial");
    EXPECT_EQ(printed["recordings"][0]["file"], "recording-001.mpg.part");
    // The partial file keeps what was written before the disk filled, so it is shorter than the
    // card.
    EXPECT_LT(printed["recordings"][0]["bytes"].get<std::uint64_t>(), Card.size());
    EXPECT_EQ(printed["recordings"][1]["state"], "not written");
    EXPECT_TRUE(printed["recordings"][1]["file"].is_null());
    EXPECT_NE(printed["error"].get<std::string>().find("The output disk is full"), std::string::npos);
}

TEST_F(RecoverProgram, SaysWhyTheCatalogueCouldNotBeReadAndStillWritesTheRecordings)
{
    // This second disk holds only the whole card and a catalogue with one entry, which is
    // described through a block table that cannot be followed to its end.
    RecoveryImage disk(16);
    disk.Piece(Card, 0, SectorsOf(Card));
    ImageBuilder& image = disk.Image();
    image.Resize(36 * 1024 * 1024);
    image.SetAnchor(2);
    // The second block lies where no sector number of the catalogue can reach.
    const std::uint32_t blocks[] = {4, 65536};
    image.PutBlockTable(2, blocks);
    image.PutDescriptor(4, 0, MakeDescriptor({.Title = "First"}));
    const std::string damaged = Folder.PathOf("damaged.img");
    disk.Save(damaged);

    const std::string out = Folder.PathOf("out");
    const ProgramResult result = Recover({"--same-disk", damaged, out});
    // A catalogue that cannot be read is reported but not fatal: the exit status stays 0 and the
    // recording is still written.
    EXPECT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_TRUE(ReadWholeFile(out + "/recording-001.mpg") == Card);
    // The same reason appears in three places: the text report, the warning on standard error and
    // the catalogue_error field of the JSON report.
    EXPECT_NE(result.Out.find("Catalogue  : could not be read to its end: Range check error at byte"), std::string::npos)
        << result.Out;
    EXPECT_NE(result.Err.find("The catalogue could not be read to its end: Range check error at byte"),
              std::string::npos)
        << result.Err;
    const nlohmann::json report = nlohmann::json::parse(Text(out + "/recordings.json"));
    EXPECT_NE(report["catalogue_error"].get<std::string>().find("Range check error at byte"), std::string::npos);
}

// Starts the program with its output in files, for a test that signals it
// while it runs.
pid_t StartProgram(const std::vector<std::string>& arguments, const std::string& out, const std::string& err)
{
    // In the child, standard output and error are pointed at the two files before exec, so the
    // parent can read them after the signal. The program path is also passed as argv[0]. The
    // const_cast is needed only because execv takes non-const pointers. If exec fails, _exit(127)
    // ends the child without running the test process's exit handlers. The parent gets the child's
    // pid, or -1 if fork fails, which the caller checks.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(outFd, 1);
        ::dup2(errFd, 2);
        std::vector<char*> argv {const_cast<char*>(KELVARO_RECOVER)};
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        ::execv(KELVARO_RECOVER, argv.data());
        ::_exit(127);
    }
    // Returns at once without waiting; the caller reaps the child.
    return pid;
}

// Sends SIGINT once the program catches it (its handlers are in place
// before it opens anything); its exit status, or -1 when the signal killed
// it outright.
int InterruptOnceCaught(pid_t pid)
{
    // SigCgt in /proc/<pid>/status is a hex mask of caught signals, where signal n is bit n-1. For
    // example, "SigCgt:\t0000000000000002" has bit 1 set, so SIGINT (signal 2) is caught. A
    // process that is gone, or a status without that line, counts as not catching.
    const auto catches = [&] {
        std::istringstream status(Text("/proc/" + std::to_string(pid) + "/status"));
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigCgt:", 0) == 0)
                return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
        return false;
    };
    // Polls every millisecond for up to 10000 tries, about ten seconds, and sends the signal
    // anyway once the time runs out.
    for (int tries = 0; tries < 10000 && !catches(); ++tries)
        ::usleep(1000);
    ::kill(pid, SIGINT);
    int status = 0;
    // A failed wait, or a child ended by a signal rather than by exit, both give -1, which never
    // equals the status a test expects.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(RecoverProgram, InterruptedSurveyKeepsAReportAndTheNextRunGoesOn)
{
    // Enough empty disk after the recordings that the survey is still
    // reading when the signal comes.
    fs::resize_file(Image, std::uint64_t {512} << 20);
    const std::string out = Folder.PathOf("out");
    const std::vector<std::string> arguments = {"--same-disk", Image, out};
    const pid_t pid = StartProgram(arguments, Folder.PathOf("stdout"), Folder.PathOf("stderr"));
    ASSERT_GT(pid, 0);
    // 130 is 128 plus SIGINT's number 2, the status the program must exit with after catching the
    // interrupt.
    EXPECT_EQ(InterruptOnceCaught(pid), 130);
    const std::string err = Text(Folder.PathOf("stderr"));
    EXPECT_NE(err.find("Interrupted"), std::string::npos) << err;
    // An interrupted survey must not be reported as having found nothing.
    EXPECT_EQ(err.find("No video was found"), std::string::npos) << err;
    const nlohmann::json interrupted = nlohmann::json::parse(Text(out + "/recordings.json"));
    EXPECT_TRUE(interrupted["interrupted"].get<bool>());
    // The survey stopped before the end of the image, and the report says how far it got.
    EXPECT_LT(interrupted["sectors_read"].get<std::uint64_t>(), fs::file_size(Image) / 2048);
    for (const nlohmann::json& recording : interrupted["recordings"])
        EXPECT_EQ(recording["state"], "not written");
    // No recording file may exist after the interrupt, not even the first one.
    EXPECT_FALSE(fs::exists(out + "/recording-001.mpg"));

    // The next run writes everything and keeps its report in place of the
    // interrupted one; the one after finds everything written and keeps it.
    const ProgramResult second = Recover({"--format", "json", "--same-disk", Image, out});
    EXPECT_EQ(second.ExitStatus, 0) << second.Err;
    EXPECT_TRUE(ReadWholeFile(out + "/recording-001.mpg") == Card);
    EXPECT_TRUE(ReadWholeFile(out + "/recording-002.mpg") == Bars);
    EXPECT_EQ(nlohmann::json::parse(second.Out), nlohmann::json::parse(Text(out + "/recordings.json")));
    // A third run over the now-complete folder must keep what is there rather than writing it
    // again.
    const ProgramResult third = Recover({"--format", "json", "--same-disk", Image, out});
    EXPECT_EQ(third.ExitStatus, 0) << third.Err;
    EXPECT_NE(third.Err.find("kept 2 recordings written whole by an earlier run"), std::string::npos) << third.Err;
    const nlohmann::json kept = nlohmann::json::parse(Text(out + "/recordings.json"));
    for (const nlohmann::json& recording : kept["recordings"])
        EXPECT_EQ(recording["state"], "kept");
    // Exactly three entries must be in the folder. A second report beside the first, or a second
    // copy of either recording, would make the count higher.
    std::size_t files = 0;
    for ([[maybe_unused]] const fs::directory_entry& entry : fs::directory_iterator(out))
        ++files;
    EXPECT_EQ(files, 3u) << "two recordings and one report";

    // Cut short again, the run has not seen everything: the report it goes
    // on from stays, and what it found goes beside it.
    const std::string whole = Text(out + "/recordings.json");
    // The interrupted run's report must not replace the whole one. It appears as recordings-2.json
    // instead.
    EXPECT_EQ(InterruptOnceCaught(StartProgram(arguments, Folder.PathOf("stdout"), Folder.PathOf("stderr"))), 130);
    EXPECT_EQ(Text(out + "/recordings.json"), whole);
    EXPECT_TRUE(nlohmann::json::parse(Text(out + "/recordings-2.json"))["interrupted"].get<bool>());
}

TEST_F(RecoverProgram, SaysWhereThePacksLieAndWhenThereAreNone)
{
    RecoveryImage shifted(16);
    // Every pack of the card starts 1536 bytes into a 2048-byte sector of this image.
    shifted.Shift(1536);
    shifted.Piece(Card, 0, SectorsOf(Card));
    const std::string image = Folder.PathOf("shifted.img");
    shifted.Save(image);
    const ProgramResult found = Recover({"--same-disk", image, Folder.PathOf("shifted")});
    EXPECT_EQ(found.ExitStatus, 0) << found.Err;
    EXPECT_TRUE(ReadWholeFile(Folder.PathOf("shifted/recording-001.mpg")) == Card);
    EXPECT_NE(found.Out.find("each starting 1536 bytes into a 2048-byte sector of the image"), std::string::npos)
        << found.Out;
    // The shift is also kept in the JSON report as the alignment field.
    EXPECT_EQ(nlohmann::json::parse(Text(Folder.PathOf("shifted/recordings.json")))["alignment"], 1536);

    const std::string empty = Folder.PathOf("empty.img");
    // 4 MiB of zeros holds no packs, so the program must say so and still exit 0.
    WriteText(empty, std::string(4 << 20, '\0'));
    const ProgramResult none = Recover({"--same-disk", empty, Folder.PathOf("none")});
    EXPECT_EQ(none.ExitStatus, 0) << none.Err;
    EXPECT_NE(none.Err.find("No video was found in " + empty), std::string::npos) << none.Err;
    EXPECT_NE(none.Err.find("Wrote 0 recordings"), std::string::npos) << none.Err;
}

TEST_F(RecoverProgram, ListsAPieceThatJoinsNothingApartAsAFragment)
{
    RecoveryImage disk(16);
    disk.Piece(Card, 0, SectorsOf(Card));
    disk.Junk(2);
    // Twenty sectors from inside the bars, after two junk sectors. The piece belongs to nothing
    // else on this disk.
    disk.Piece(Bars, 60, 20); // a left-over of a recording deleted since
    const std::string image = Folder.PathOf("sliver.img");
    disk.Save(image);
    const ProgramResult result = Recover({"--format", "json", "--same-disk", image, Folder.PathOf("out")});
    EXPECT_EQ(result.ExitStatus, 0) << result.Err;
    const nlohmann::json recordings = nlohmann::json::parse(result.Out)["recordings"];
    ASSERT_EQ(recordings.size(), 2u);
    // The whole card is not a fragment; the short left-over is listed second and is marked as a
    // fragment.
    EXPECT_FALSE(recordings[0]["fragment"].get<bool>());
    EXPECT_TRUE(recordings[1]["fragment"].get<bool>());
    EXPECT_LT(recordings[1]["duration"].get<double>(), 1.0);
    EXPECT_NE(result.Err.find("1 fragment of less than a second that joins nothing, likely left-overs of deleted "
                              "recordings: recording-002.mpg."),
              std::string::npos)
        << result.Err;
}

TEST_F(RecoverProgram, NamesTheFilesAfterTheCatalogueWhenAsked)
{
    const std::string out = Folder.PathOf("out");
    // One name is taken already: the recording goes beside it, never over it.
    fs::create_directory(out);
    WriteText(out + "/002 2010-01-01 00.00 Bars.mpg", "mine");
    // With --names catalogue, each file is named from its catalogue entry: the number, date, time
    // and title.
    const ProgramResult result = Recover({"--format", "json", "--names", "catalogue", "--same-disk", Image, out});
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;
    const nlohmann::json recordings = nlohmann::json::parse(result.Out)["recordings"];
    EXPECT_EQ(recordings[0]["file"], "001 2010-01-01 00.00 Test card.mpg");
    // The catalogue name for the bars is taken, so " (2)" is added before the extension and the
    // existing file stays as it was.
    EXPECT_EQ(recordings[1]["file"], "002 2010-01-01 00.00 Bars (2).mpg");
    // The entry is the catalogue's own record, with the date and time as it gives them.
    EXPECT_EQ(recordings[0]["entry"],
              nlohmann::json({{"index", 1}, {"date", "2010/01/01"}, {"time", "00:00:00"}, {"title", "Test card"}}));
    EXPECT_TRUE(ReadWholeFile(out + "/001 2010-01-01 00.00 Test card.mpg") == Card);
    EXPECT_TRUE(ReadWholeFile(out + "/002 2010-01-01 00.00 Bars (2).mpg") == Bars);
    EXPECT_EQ(Text(out + "/002 2010-01-01 00.00 Bars.mpg"), "mine");
}

TEST_F(RecoverProgram, WritesPartsWhereTheFolderTakesNoFileThatLarge)
{
    const std::string out = Folder.PathOf("out");
    // A 200000-byte limit splits each recording into parts no larger than that.
    const ProgramResult result = Recover({"--format", "json", "--same-disk", "--max-file-size", "200000", Image, out});
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_NE(result.Err.find("2 recordings were written in parts"), std::string::npos) << result.Err;
    const nlohmann::json card = nlohmann::json::parse(result.Out)["recordings"][0];
    ASSERT_EQ(card["parts"].size(), 3u);
    Bytes joined;
    // The parts, read in the order the report lists them and joined end to end, must give the card
    // back whole.
    for (const nlohmann::json& part : card["parts"]) {
        const Bytes bytes = ReadWholeFile(out + "/" + part["file"].get<std::string>());
        EXPECT_LE(bytes.size(), 200000u);
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    EXPECT_EQ(card["parts"][2]["file"], "recording-001 part 3.mpg");
    EXPECT_TRUE(joined == Card);
}

TEST_F(RecoverProgram, OpensTheImageOnlyForReadingAndLeavesItUnchanged)
{
    const std::string before = Text(Image);
    struct stat statusBefore {};
    ASSERT_EQ(::stat(Image.c_str(), &statusBefore), 0);
    // When chattr is present and allowed, the image is made immutable, so any write the program
    // attempted would fail. The flag is cleared afterwards so the temporary folder can be removed.
    const bool immutable =
        ::access("/usr/bin/chattr", X_OK) == 0 && RunProgram("/usr/bin/chattr", {"+i", Image}).ExitStatus == 0;
    const std::string trace = Folder.PathOf("trace.txt");
    // strace logs every open, openat and truncate call of the program and of any children it
    // starts. Leak detection is turned off because LeakSanitizer cannot run under a tracer.
    const ProgramResult result = RunProgram(
        "/usr/bin/env", {"ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-qq", "--seccomp-bpf", "-o", trace, "-e",
                         "trace=open,openat,truncate", KELVARO_RECOVER, "--same-disk", Image, Folder.PathOf("out")});
    if (immutable)
        RunProgram("/usr/bin/chattr", {"-i", Image});
    // A failure with nothing printed on standard output is taken to mean strace itself could not
    // run, not that the program failed.
    if (result.ExitStatus != 0 && result.Out.empty())
        GTEST_SKIP() << "strace cannot trace here: " << result.Err;
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;

    std::istringstream calls(Text(trace));
    int opens = 0;
    for (std::string line; std::getline(calls, line);) {
        // Only calls that name the image path, in quotes as strace prints it, are checked.
        if (line.find("\"" + Image + "\"") == std::string::npos)
            continue;
        SCOPED_TRACE(line);
        ++opens;
        EXPECT_NE(line.find("O_RDONLY"), std::string::npos);
        // Any flag that could write, create, truncate or append to the image fails the test, even
        // if the image is also opened read-only.
        EXPECT_FALSE(std::regex_search(line, std::regex("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND")));
        EXPECT_EQ(line.find("truncate"), std::string::npos);
    }
    EXPECT_GE(opens, 1);
    struct stat statusAfter {};
    ASSERT_EQ(::stat(Image.c_str(), &statusAfter), 0);
    // The modification time must match to the nanosecond, and the contents byte for byte, so
    // nothing was written.
    EXPECT_EQ(statusAfter.st_mtim.tv_sec, statusBefore.st_mtim.tv_sec);
    EXPECT_EQ(statusAfter.st_mtim.tv_nsec, statusBefore.st_mtim.tv_nsec);
    EXPECT_TRUE(Text(Image) == before);
}

TEST_F(RecoverProgram, EveryKindOfImageGivesTheSameRecordings)
{
    // The image path differs from kind to kind, and the free space shrinks as each output folder
    // fills, so both are removed before the reports are compared.
    const auto recover = [&](const std::string& image, const std::string& name) {
        const std::string out = Folder.PathOf(name);
        const ProgramResult result = Recover({"--format", "json", "--same-disk", image, out});
        EXPECT_EQ(result.ExitStatus, 0) << name << ": " << result.Err;
        // A failed run gives a null report, so the comparison below fails instead of parse
        // throwing on empty output.
        nlohmann::json report = result.ExitStatus == 0 ? nlohmann::json::parse(result.Out) : nlohmann::json();
        report.erase("image");
        report.erase("free_bytes"); // of the output folder, which fills as the kinds are tried
        return std::make_pair(report, ReadWholeFile(out + "/recording-001.mpg"));
    };
    const auto [raw, rawCard] = recover(Image, "raw");
    ASSERT_TRUE(rawCard == Card);
    // The same disk, split into 10000000-byte pieces and converted into an EWF image.
    std::vector<std::pair<std::string, std::string>> kinds = {
        {"split", MakeSplitImage(Image, Folder.PathOf("split."), 10000000)},
        {"ewf", MakeEwfImage(Image, Folder.PathOf("ewf"), 0)},
    };
    std::string whyNot;
    // A loop device is tried only when one can be attached here; otherwise the reason is printed
    // and the other kinds are still checked.
    std::optional<LoopDevice> loop = LoopDevice::Attach(Image, &whyNot);
    if (loop)
        kinds.push_back({"disk", loop->Path()});
    for (const auto& [name, image] : kinds) {
        SCOPED_TRACE(name);
        const auto [report, card] = recover(image, name);
        // Apart from the two dropped fields, every kind must give exactly the report that the raw
        // image gave.
        EXPECT_EQ(report, raw);
        EXPECT_TRUE(card == Card);
    }
    if (!loop)
        std::cout << "No disk device to read here: " << whyNot << '\n';
}

// One row of the argument table: the instance name, the arguments, the exit status expected and
// the text that must appear.
struct UsageCase {
    const char* Name;
    std::vector<std::string> Arguments;
    int ExitStatus;
    const char* Says; // on standard output or error
};

// Lets googletest print a case by its name in failure messages, instead of its raw bytes.
void PrintTo(const UsageCase& usage, std::ostream* out) { *out << usage.Name; }

class RecoverUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(RecoverUsage, AnswersWithTheListersConventions)
{
    TempFolder folder;
    // TMP in an argument stands for this test's own temporary folder.
    std::vector<std::string> arguments;
    for (const std::string& argument : GetParam().Arguments)
        arguments.push_back(std::regex_replace(argument, std::regex("TMP"), folder.Path()));
    const ProgramResult result = RunProgram(KELVARO_RECOVER, arguments);
    EXPECT_EQ(result.ExitStatus, GetParam().ExitStatus) << result.Err;
    EXPECT_NE((result.Out + result.Err).find(GetParam().Says), std::string::npos) << result.Out << result.Err;
    // No usage error, not even --help or --version, may create the output folder.
    EXPECT_FALSE(fs::exists(folder.PathOf("out")));
}

// Usage errors exit with 64, images that cannot be opened exit with 1, and the last argument names
// each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RecoverUsage,
    ::testing::Values(UsageCase {"Help", {"--help"}, 0, "--format FORMAT "},
                      UsageCase {"Version", {"--version"}, 0, "kelvaro-recover "},
                      UsageCase {"NoArguments", {}, 64, "IMAGE is required"},
                      UsageCase {"UnknownFormat", {"--format", "xml", "TMP/disk.img", "TMP/out"}, 64,
                                "unknown format \"xml\"; use text or json"},
                      UsageCase {"TinyParts", {"--max-file-size", "1000", "TMP/disk.img", "TMP/out"}, 64,
                                 "\"1000\" is not a size in bytes of at least 65536"},
                      UsageCase {"MissingImage", {"TMP/missing.img", "TMP/out"}, 1, "Cannot open the image"},
                      UsageCase {"FolderAsImage", {"TMP", "TMP/out"}, 1, "Cannot open the image"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.Name; });

} // namespace
