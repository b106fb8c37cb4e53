/*
 * Drives the open-image command through a sink that records each callback as a short text, then
 * compares the whole sequence. Setup writes three images: a two-recording catalogue, one a byte
 * below MinImageSize, and one whose block table names block 65536. Run passes a chosen path, or
 * nullopt for a cancelled choice, together with State_, which remembers the last image across
 * runs. RunHandedOver opens a path itself and passes the descriptor under a shown name. The tests
 * cover listing, each kind of refusal, a stopped scan, a handed-over descriptor, and refusal of
 * descriptors that could write.
 */
#include "OpenImageFlow.h"
#include "ProcessView.h"
#include "RowPresentation.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes down everything the command tells it, in order, as short texts.
class RecordingSink : public OpenImageSink {
public:
    std::vector<std::string> Events;

    void LogLine(const std::string& line) override { Events.push_back("log " + line); }
    void MessageBox(const std::string& text, const std::string& caption, Icon icon) override
    {
        // Any icon other than Warning is recorded as "error".
        Events.push_back("box " + caption + "|" + text + "|" + (icon == Icon::Warning ? "warning" : "error"));
    }
    void OpenRefused(const std::string& reason) override { Events.push_back("refused " + reason); }
    void Opened(const std::string&, std::uint64_t size) override { Events.push_back("opened " + std::to_string(size)); }
    void Listed(std::int32_t count) override { Events.push_back("listed " + std::to_string(count)); }
    void ScanStarting(const std::string&) override { Events.push_back("scan"); }
    void Row(std::int32_t number, const RowTexts& row, const TRecordingDesc&, std::uint64_t offset) override
    {
        // Records the recording number, the text of the ColIndex column and the byte offset of the
        // descriptor.
        Events.push_back("row " + std::to_string(number) + " " + row[ColIndex] + " at " + std::to_string(offset));
    }
    void ScanStopped(const ScanError& error) override
    {
        Events.push_back(std::string("stopped ") + error.what() + " at " + std::to_string(error.Offset()));
    }
};

// Lines logged at the end of a run that lists nothing. They are appended after the refusal lines
// in the tests below.
const std::vector<std::string> Failure = {"log ", "log Mmmh, this didnt work out :-(",
                                          "log I need your feedback: help@example.org", "log -= Thank you ! =-"};
// Lines logged after a successful listing, following the count.
const std::vector<std::string> Success = {"log ",
                                          "log Great, this seems to work already !!!",
                                          "log Please send me your feedback: help@example.org",
                                          "log Dont forget to include your exact model number.",
                                          "log -= Thank you ! =-",
                                          "log ",
                                          "log Now we only need to link this data to the actual recordings.",
                                          "log But where is this link, where is that pointer ?"};

// Takes the first vector by value and appends the second, so expected sequences can be joined with
// +.
std::vector<std::string> operator+(std::vector<std::string> first, const std::vector<std::string>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

class OpenImageFlow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ImageBuilder image(MinImageSize);
        PutCatalogue(image, DemoRecordings(2), 300, 400, 1, 16);
        Listed_ = Folder_.Save(image, "two.img");
        Small_ = Folder_.Save(ImageBuilder(MinImageSize - 1), "small.img");
        ImageBuilder broken(MinImageSize);
        // The table names block 400 and then block 65536. The scan stops at 614,408 (300 × 2048 +
        // 8), inside the table's sector.
        broken.SetAnchor(300).PutBlockTable(300, std::vector<std::uint32_t> {400, 65536});
        Broken_ = Folder_.Save(broken, "broken.img");
    }

    std::vector<std::string> Run(const std::optional<std::string>& chosen)
    {
        RecordingSink sink;
        // Fixed separators and a fixed feedback address keep the logged lines the same on every
        // system.
        Result_ = RunOpenImage(chosen, State_, {{".", ","}, "help@example.org"}, sink);
        return sink.Events;
    }

    // Opens path with flags, as a service with the right to would, and runs
    // the command on the descriptor under the name shown.
    std::vector<std::string> RunHandedOver(const std::string& path, int flags, const std::string& shown)
    {
        // The test opens the descriptor and closes it itself once the command has returned.
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
        EXPECT_GE(fd, 0) << path;
        RecordingSink sink;
        Result_ = RunOpenImageFromDescriptor(fd, shown, State_, {{".", ","}, "help@example.org"}, sink);
        ::close(fd);
        return sink.Events;
    }

    TempFolder Folder_;
    std::string Listed_, Small_, Broken_;
    OpenImageState State_;
    OpenResult Result_;
};

TEST_F(OpenImageFlow, ListsTheRecordingsThenCloses)
{
    const std::vector<std::string> expected =
        std::vector<std::string> {"opened 35000000", "log Opened file : " + Listed_,
                                  "log File size: 0.03 GB (35,000,000 bytes)", "scan", "row 1 01 at 819200",
                                  "row 2 02 at 819328", "listed 2", "log Found 2 recordings."}
        + Success;
    EXPECT_EQ(Run(Listed_), expected);
    EXPECT_EQ(Result_.Outcome, OpenOutcome::Listed);
    EXPECT_EQ(Result_.RecordingCount, 2);
    // Cancelling the next time lists the same image again.
    EXPECT_EQ(Run(std::nullopt), expected);
    EXPECT_EQ(State_.ImageFileName, Listed_);
}

TEST_F(OpenImageFlow, TurnsAwayWhatItCannotList)
{
    // Nothing has been chosen yet, so only the closing lines are logged, and the outcome is
    // NoImage.
    EXPECT_EQ(Run(std::nullopt), Failure);
    EXPECT_EQ(Result_.Outcome, OpenOutcome::NoImage);

    const std::vector<std::string> missing = {"refused No such file or directory", "box ERROR|File not found !|warning"};
    EXPECT_EQ(Run(Folder_.PathOf("missing.img")), missing + Failure);
    EXPECT_EQ(Result_.Outcome, OpenOutcome::NotFound);
    const std::vector<std::string> folder = {"refused Is a directory", "box ERROR|File not found !|warning"};
    EXPECT_EQ(Run(Folder_.Path()), folder + Failure);
    // A path that was refused is not remembered.
    EXPECT_EQ(State_.ImageFileName, "");

    // ImageBuilder(MinImageSize) opens at 35,000,000 bytes, so Small_ is 34,999,999 bytes. It
    // opens, but is turned away as too small.
    EXPECT_EQ(Run(Small_), (std::vector<std::string> {"opened 34999999", "log Opened file : " + Small_,
                                                      "log File size: 0.03 GB (34,999,999 bytes)",
                                                      "log ERROR: Image file too small",
                                                      "box ERROR !|Image file too small !|error"}));
    EXPECT_EQ(Result_.Outcome, OpenOutcome::TooSmall);

    // The image chosen last has gone by the time it is opened again.
    std::filesystem::remove(Small_);
    const std::vector<std::string> gone = {"refused No such file or directory", "box ERROR !|File not found !|error"};
    // Small_ was remembered even though it was too small. Once it is gone, reopening it gives
    // CannotOpen with an error box, not the NotFound warning given for a newly chosen missing
    // path.
    EXPECT_EQ(Run(std::nullopt), gone + Failure);
    EXPECT_EQ(Result_.Outcome, OpenOutcome::CannotOpen);
}

TEST_F(OpenImageFlow, StoppedScanEndsWithoutClosingLines)
{
    // A stopped scan logs no count and none of the closing lines.
    EXPECT_EQ(Run(Broken_), (std::vector<std::string> {"opened 35000000", "log Opened file : " + Broken_,
                                                       "log File size: 0.03 GB (35,000,000 bytes)", "scan",
                                                       "stopped Range check error at 614408"}));
    EXPECT_EQ(Result_.Outcome, OpenOutcome::ScanStopped);
}

// A disk opened for the user by a service with the right to: the lines
// name the disk, only what was handed over is read, and a rescan reads it
// again where the path itself could not be opened.
TEST_F(OpenImageFlow, ListsAnImageHandedOverAsADescriptor)
{
    const std::vector<std::string> expected =
        std::vector<std::string> {"opened 35000000", "log Opened file : /dev/sdz",
                                  "log File size: 0.03 GB (35,000,000 bytes)", "scan", "row 1 01 at 819200",
                                  "row 2 02 at 819328", "listed 2", "log Found 2 recordings."}
        + Success;
    EXPECT_EQ(RunHandedOver(Listed_, O_RDONLY, "/dev/sdz"), expected);
    EXPECT_EQ(Result_.Outcome, OpenOutcome::Listed);
    // The shown name, not the real path, becomes the remembered image.
    EXPECT_EQ(State_.ImageFileName, "/dev/sdz");
    EXPECT_EQ(ReadOnlyUseProblems(Listed_), "");

    // The rescan must again read only what was handed over, still read-only.
    EXPECT_EQ(Run(std::nullopt), expected);
    EXPECT_EQ(ReadOnlyUseProblems(Listed_), "");

    // A path chosen after it is opened as a path.
    Run(Small_);
    EXPECT_EQ(Result_.Outcome, OpenOutcome::TooSmall);
    // Choosing a path lets go of the handed-over image, so the process no longer holds Listed_
    // open. The next rescan opens Small_.
    EXPECT_EQ(HowThisProcessUses(Listed_).OpenFlags.size(), 0U);
    EXPECT_EQ(Run(std::nullopt).at(1), "log Opened file : " + Small_);
}

// Whatever could write the image is turned away as an image that cannot be
// opened, and the image chosen before stays chosen.
TEST_F(OpenImageFlow, RefusesADescriptorThatCouldWrite)
{
    // Listing Listed_ first gives the image that must stay chosen through every refusal below.
    Run(Listed_);
    struct Case {
        const char* Name;
        int Flags;
        const char* Reason;
    };
    for (const Case& refused : {Case {"read and write", O_RDWR, "the descriptor is open for writing"},
                                Case {"write only", O_WRONLY, "the descriptor is open for writing"},
                                Case {"path only", O_PATH, "Bad file descriptor"}}) {
        SCOPED_TRACE(refused.Name);
        EXPECT_EQ(RunHandedOver(Listed_, refused.Flags, "/dev/sdz"),
                  std::vector<std::string>({std::string("refused ") + refused.Reason,
                                            "box ERROR !|File not found !|error"})
                      + Failure);
        EXPECT_EQ(Result_.Outcome, OpenOutcome::CannotOpen);
        // Each refusal leaves the earlier choice in State_.
        EXPECT_EQ(State_.ImageFileName, Listed_);
    }
}

} // namespace
