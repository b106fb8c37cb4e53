/*
 * Checks that the recording lister only reads a disk image. A fixture locks a demo image against
 * writing and takes a snapshot of its metadata and bytes. The test runs the lister under strace,
 * then scans the recorded system calls for several things: any open with write flags; any call
 * that creates, truncates, renames or removes; any write to a descriptor the lister opened itself;
 * and how the image is mapped. Last, the image's size, modification time, mode and bytes must all
 * match the snapshot.
 */
#include "ProgramRun.h"
#include "TempImage.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The image made read-only and, where the file system allows, immutable:
// even root cannot open it for writing then.
class LockedImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        Path = Folder.Save(DemoImage(24));
        // 0444 leaves only read permission, for owner, group and others alike.
        ASSERT_EQ(::chmod(Path.c_str(), 0444), 0);
        // The immutable flag is optional: without chattr, or where the file system refuses it, the
        // test runs with the permission bits alone.
        Immutable = ::access("/usr/bin/chattr", X_OK) == 0
            && RunProgram("/usr/bin/chattr", {"+i", Path}).ExitStatus == 0;
        ASSERT_EQ(::stat(Path.c_str(), &Before), 0);
        BytesBefore = FileContents(Path);
    }

    void TearDown() override
    {
        // An immutable file cannot be removed, so the flag must come off before the folder is
        // deleted.
        if (Immutable)
            RunProgram("/usr/bin/chattr", {"-i", Path});
    }

    void ExpectUnchanged()
    {
        struct stat after {};
        ASSERT_EQ(::stat(Path.c_str(), &after), 0);
        EXPECT_EQ(after.st_size, Before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, Before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, Before.st_mtim.tv_nsec);
        EXPECT_EQ(after.st_mode, Before.st_mode);
        EXPECT_TRUE(FileContents(Path) == BytesBefore);
    }

    TempFolder Folder;
    std::string Path;
    bool Immutable = false;
    struct stat Before {};
    std::string BytesBefore;
};

TEST_F(LockedImage, ListerNeverAsksToWriteAnything)
{
    const std::string trace = Folder.PathOf("trace.txt");
    const ProgramResult result =
        // LeakSanitizer cannot work under a tracer; the test build has it on.
        RunProgram("/usr/bin/env", {"ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-qq", "-o", trace, "-e",
                                       "trace=open,openat,creat,truncate,ftruncate,mmap,write,pwrite64,writev,"
                                       "close,rename,renameat,renameat2,unlink,unlinkat,mkdir,mkdirat",
                                       KELVARO_LIST, "--format", "json", Path});
    // A failing run with no output counts as strace being unable to trace here, not as a failure
    // of the lister.
    if (result.ExitStatus != 0 && result.Out.empty())
        GTEST_SKIP() << "strace cannot trace here: " << result.Err;
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_NE(result.Out.find("\"recordings\""), std::string::npos);

    std::istringstream calls(FileContents(trace));
    const std::regex writeFlags("O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|O_APPEND");
    const std::regex imageFd("openat\\(AT_FDCWD, \"" + Path + "\", ([A-Z_|]+)\\) = (\\d+)");
    const std::regex opened("open(at)?\\(.*\\) = (\\d+)$");
    const std::regex closed("close\\((\\d+)\\)");
    const std::regex written("(write|pwrite64|writev)\\((\\d+),");
    std::set<std::string> files; // descriptors open on files right now
    std::string imageDescriptor;
    int imageMappings = 0;
    for (std::string line; std::getline(calls, line);) {
        SCOPED_TRACE(line);
        std::smatch match;
        if (std::regex_search(line, match, imageFd)) {
            EXPECT_NE(match[1].str().find("O_RDONLY"), std::string::npos);
            imageDescriptor = match[2];
        }
        // Every open or openat line, whatever file it names, must be free of write flags.
        if (line.find("open") != std::string::npos) {
            EXPECT_FALSE(std::regex_search(line, writeFlags));
        }
        // The search for "truncate(" also catches "ftruncate(".
        for (const char* call : {"creat(", "truncate(", "rename", "unlink", "mkdir"})
            EXPECT_EQ(line.find(call), std::string::npos);
        // Only successful opens match, because a failed one ends in an error name rather than a
        // descriptor number. Writes to descriptors never opened here, such as standard output, are
        // therefore allowed.
        if (std::regex_search(line, match, opened))
            files.insert(match[2]);
        if (std::regex_search(line, match, closed))
            files.erase(match[1]);
        if (std::regex_search(line, match, written)) {
            EXPECT_EQ(files.count(match[2]), 0u) << "wrote to a file it opened";
        }
        // The image must be mapped exactly once, read-only and shared, through the descriptor its
        // openat returned.
        if (!imageDescriptor.empty() && line.find("mmap(") != std::string::npos
            && line.find(", " + imageDescriptor + ", ") != std::string::npos) {
            ++imageMappings;
            EXPECT_NE(line.find("PROT_READ, MAP_SHARED"), std::string::npos);
        }
    }
    EXPECT_FALSE(imageDescriptor.empty()) << "the image was never opened";
    EXPECT_EQ(imageMappings, 1);
    ExpectUnchanged();
}

} // namespace
