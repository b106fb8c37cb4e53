/*
 * Runs the demo-image maker and the lister as child processes through RunProgram, each test in its
 * own TempFolder from the DemoImageTool fixture. One test checks that an existing file, or a
 * symbolic link to one, is left alone unless --force is given. A table of bad argument lists
 * checks for exit status 64 with nothing written. A table of recording counts checks that each
 * image made lists in full as TSV.
 */
#include "ProgramRun.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

ProgramResult MakeDemo(const std::vector<std::string>& arguments)
{
    return RunProgram(KELVARO_DEMO_IMAGE, arguments);
}

class DemoImageTool : public ::testing::Test {
protected:
    TempFolder Folder;
};

TEST_F(DemoImageTool, NeverReplacesWhatIsAtPathUnlessForced)
{
    const std::string precious = Folder.PathOf("recorder.img");
    std::ofstream(precious) << "a user's real image";
    // The link points at the real file, so a refusal must also cover writing through a link.
    const std::string link = Folder.PathOf("link.img");
    ASSERT_EQ(::symlink(precious.c_str(), link.c_str()), 0);

    for (const std::string& path : {precious, link}) {
        SCOPED_TRACE(path);
        const ProgramResult refused = MakeDemo({path});
        EXPECT_EQ(refused.ExitStatus, 1);
        EXPECT_EQ(refused.Err, "kelvaro-demo-image: " + path + " already exists; add --force to replace it\n");
        EXPECT_EQ(refused.Out, "");
        // 19 is the length of the text written above, so the file kept its size as well as its
        // bytes after each refused run.
        ASSERT_EQ(std::filesystem::file_size(precious), 19u);
        EXPECT_EQ(FileContents(precious), "a user's real image");
    }

    // --force may come before the path; the forced image replaces the file and has the 64 MiB size
    // of a default image.
    const ProgramResult forced = MakeDemo({"--force", precious});
    EXPECT_EQ(forced.ExitStatus, 0) << forced.Err;
    EXPECT_EQ(forced.Err, "");
    EXPECT_EQ(std::filesystem::file_size(precious), 64 * MiB);
}

struct UsageCase {
    const char* Name;
    std::vector<std::string> Arguments; // $PATH: where an image would go
};

void PrintTo(const UsageCase& c, std::ostream* out) { *out << c.Name; }

class DemoImageUsage : public DemoImageTool, public ::testing::WithParamInterface<UsageCase> {};

// Bad usage ends as the lister's does, and writes nothing.
TEST_P(DemoImageUsage, IsRefusedWithStatus64)
{
    std::vector<std::string> arguments = GetParam().Arguments;
    const std::string path = Folder.PathOf("demo.img");
    // std::replace swaps every element equal to "$PATH", so TwoPaths names the same path twice.
    std::replace(arguments.begin(), arguments.end(), std::string("$PATH"), path);
    const ProgramResult result = MakeDemo(arguments);
    EXPECT_EQ(result.ExitStatus, 64);
    EXPECT_NE(result.Err.find("Run with --help for more information."), std::string::npos) << result.Err;
    // A refused run must not create the file, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(path));
}

const UsageCase UsageCases[] = {
    {"NoPath", {}},
    {"NegativeCount", {"--recordings", "-1", "$PATH"}},
    {"CountAboveTheMost", {"--recordings", "583759", "$PATH"}},
    {"CountNotANumber", {"--recordings", "many", "$PATH"}},
    {"UnknownOption", {"--bogus", "$PATH"}},
    {"TwoPaths", {"$PATH", "$PATH"}},
};

INSTANTIATE_TEST_SUITE_P(, DemoImageUsage, ::testing::ValuesIn(UsageCases),
                         [](const auto& info) { return std::string(info.param.Name); });

class DemoImageSizes : public DemoImageTool, public ::testing::WithParamInterface<int> {};

// Every count the tool accepts makes an image the lister reads to its end.
TEST_P(DemoImageSizes, ListCompletely)
{
    const int recordings = GetParam();
    const std::string path = Folder.PathOf("demo.img");
    const ProgramResult made = MakeDemo({path, "--recordings", std::to_string(recordings)});
    ASSERT_EQ(made.ExitStatus, 0) << made.Err;
    EXPECT_EQ(made.Err, "");
    // At least 64 MiB, since the image may grow with the count but never falls below that size.
    EXPECT_GE(std::filesystem::file_size(path), 64 * MiB);

    const ProgramResult listed = RunProgram(KELVARO_LIST, {"--format", "tsv", path});
    EXPECT_EQ(listed.ExitStatus, 0);
    EXPECT_EQ(listed.Err, "");
    // The header plus one line per recording, so zero recordings give one line.
    EXPECT_EQ(std::count(listed.Out.begin(), listed.Out.end(), '\n'), recordings + 1);
    if (recordings > 0) {
        // size - 2 skips the final newline, so rfind finds the newline ending the line before
        // last, and +1 is where the last row starts. Its text up to the first tab is the index,
        // padded to two digits: 7 gives "07", and 7875 stays "7875".
        const std::size_t lastLine = listed.Out.rfind('\n', listed.Out.size() - 2) + 1;
        EXPECT_EQ(listed.Out.substr(lastLine, listed.Out.find('\t', lastLine) - lastLine),
                  (recordings < 10 ? "0" : "") + std::to_string(recordings));
    }
}

// Zero, one, counts around 7875, a large count and the largest the tool accepts, so each must list
// to its end.
INSTANTIATE_TEST_SUITE_P(, DemoImageSizes, ::testing::Values(0, 1, 7875, 7876, 100000, MaxDemoRecordings()));

} // namespace
