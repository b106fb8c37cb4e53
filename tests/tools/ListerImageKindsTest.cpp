/*
 * Checks that the lister gives the same listing whether the catalogue comes from a raw image file,
 * a split image, an EWF image in one file or in segments, or a loop device attached to the raw
 * file. It also checks that failures peculiar to these kinds are reported with the expected status
 * and message. One raw image with 40 demo recordings is built per suite in SetUpTestSuite and
 * shared through the static Folder_ and Raw_, and every other kind is made from it. ListComparably
 * runs the lister as JSON and as text, dropping the file name so that listings of different paths
 * compare equal.
 */
#include "ImageKinds.h"
#include "ProgramRun.h"
#include "TempImage.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <memory>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

ProgramResult List(const std::vector<std::string>& arguments) { return RunProgram(KELVARO_LIST, arguments); }

// What must be the same whatever kind of image holds the catalogue: the
// whole listing but the name of the file.
struct Comparable {
    int ExitStatus;
    std::string Err;
    nlohmann::json Json;
    std::string Text;
};

Comparable ListComparably(const std::string& path)
{
    const ProgramResult json = List({"--format", "json", path});
    const ProgramResult text = List({path});
    // The exit status is taken from the JSON run only, while both runs' error output is joined, so
    // a message from either run fails the comparison of Err with "".
    Comparable listing {json.ExitStatus, json.Err + text.Err, nlohmann::json(), text.Out};
    if (json.ExitStatus == 0) {
        // JSON is parsed only on success; after a failure Json stays null rather than making the
        // parse throw.
        listing.Json = nlohmann::json::parse(json.Out);
        listing.Json.erase("file");
    }
    // Erasing up to, but not including, the first newline drops the "Opened file" line, which
    // names the path; the newline itself stays at the front.
    listing.Text.erase(0, listing.Text.find('\n'));
    return listing;
}

class ListerImageKinds : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Built once for the whole suite so the 40,000,000-byte image is written only once;
        // TearDownTestSuite releases the folder after the last test.
        Folder_ = std::make_unique<TempFolder>();
        ImageBuilder image(40000000);
        PutCatalogue(image, DemoRecordings(40), 300, 1000, 3000, 7);
        Raw_ = Folder_->Save(image, "disk.img");
    }
    static void TearDownTestSuite() { Folder_.reset(); }

    static std::unique_ptr<TempFolder> Folder_;
    static std::string Raw_;
};

// Static members need these definitions at namespace scope.
std::unique_ptr<TempFolder> ListerImageKinds::Folder_;
std::string ListerImageKinds::Raw_;

TEST_F(ListerImageKinds, EveryKindListsWhatTheRawImageLists)
{
    const Comparable expected = ListComparably(Raw_);
    ASSERT_EQ(expected.ExitStatus, 0) << expected.Err;
    ASSERT_EQ(expected.Json["recordings"].size(), 40u);

    // Each entry pairs a label for SCOPED_TRACE with the path to list; the two EWF kinds differ
    // only in MakeEwfImage's third argument.
    std::vector<std::pair<std::string, std::string>> kinds = {
        {"split", MakeSplitImage(Raw_, Folder_->PathOf("split.img."), 2048100)},
        {"EWF", MakeEwfImage(Raw_, Folder_->PathOf("compressed"), 0)},
        {"EWF in segments", MakeEwfImage(Raw_, Folder_->PathOf("segments"), 1048576)},
    };
    std::string whyNot;
    // A loop device is optional: where none can be attached the reason is printed and the other
    // kinds are still compared, so the test is not skipped.
    const std::optional<LoopDevice> device = LoopDevice::Attach(Raw_, &whyNot);
    if (device)
        kinds.emplace_back("disk device", device->Path());
    else
        std::cout << "no loop device can be made here, so no disk device is listed: " << whyNot;

    for (const auto& [kind, path] : kinds) {
        SCOPED_TRACE(kind);
        const Comparable listing = ListComparably(path);
        EXPECT_EQ(listing.ExitStatus, 0);
        EXPECT_EQ(listing.Err, "");
        EXPECT_EQ(listing.Json, expected.Json);
        EXPECT_EQ(listing.Text, expected.Text);
    }
}

// The lister run by someone who is not root, and cannot read devices.
ProgramResult ListAsNobody(const std::string& path)
{
    // Runs the lister through setpriv with uid and gid 65534 and no supplementary groups, so the
    // device's permissions decide whether it opens.
    return RunProgram("/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", KELVARO_LIST, path});
}

struct FailureCase {
    const char* Name;
    // Null for the AsNobody case, where the test attaches a loop device itself instead of making a
    // path.
    std::function<std::string(const std::string& raw, TempFolder& folder)> Make; // the path to list
    int ExitStatus;
    std::string Err; // $PATH: the path listed
    bool AsNobody = false;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.Name; }

class ListerImageKindFailures : public ListerImageKinds, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ListerImageKindFailures, SayWhatWentWrong)
{
    const FailureCase& c = GetParam();
    TempFolder folder;
    std::string path;
    std::optional<LoopDevice> device;
    // Switching to another user needs root and setpriv, and the device path comes from a fresh
    // loop device instead of Make.
    if (c.AsNobody) {
        if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "needs root, to run the lister as somebody else";
        std::string whyNot;
        device = LoopDevice::Attach(Raw_, &whyNot);
        if (!device)
            GTEST_SKIP() << "no loop device can be made here: " << whyNot;
        path = device->Path();
    } else {
        path = c.Make(Raw_, folder);
    }
    const ProgramResult result = c.AsNobody ? ListAsNobody(path) : List({path});
    EXPECT_EQ(result.ExitStatus, c.ExitStatus);
    std::string err = c.Err;
    // Every occurrence is replaced; 5 and 7 are the lengths of "$PATH" and "$FOLDER".
    for (std::size_t at; (at = err.find("$PATH")) != std::string::npos;)
        err.replace(at, 5, path);
    for (std::size_t at; (at = err.find("$FOLDER")) != std::string::npos;)
        err.replace(at, 7, folder.Path());
    EXPECT_EQ(result.Err, err);
}

const FailureCase FailureCases[] = {
    {"CorruptEwfChunk",
     [](const std::string& raw, TempFolder& f) {
         const std::string path = MakeEwfImage(raw, f.PathOf("corrupt"), 1048576);
         // The corrupting helper is given the first demo recording's title, and the test expects
         // it to report success before the image is listed.
         EXPECT_TRUE(CorruptEwfImage(path, DemoRecordings(1).front().Title));
         return path;
     },
     3, "Image read error at byte 2048000\nkelvaro-list: a chunk of the EWF image fails its checksum\n"},
    {"GapInSplitImage",
     [](const std::string& raw, TempFolder& f) {
         const std::string first = MakeSplitImage(raw, f.PathOf("split.img."), 2048100);
         // The path listed is still the first piece, but the message names the missing piece.
         fs::remove(f.PathOf("split.img.004"));
         return first;
     },
     1, "File not found !\nkelvaro-list: cannot open $PATH: piece $FOLDER/split.img.004 of the split image is missing\n"},
    {"DeviceWithoutReadPermission", nullptr, 1,
     "File not found !\nkelvaro-list: cannot open $PATH: Permission denied\n", true},
};

INSTANTIATE_TEST_SUITE_P(, ListerImageKindFailures, ::testing::ValuesIn(FailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
