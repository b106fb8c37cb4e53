/*
 * Runs the lister as a child process against images made by the demo-image tool or by
 * ImageBuilder, and checks its exit status, its exact error output and its standard output, as
 * lines or as parsed JSON. The ListerTest fixture gives each test its own TempFolder and helpers
 * that save images into it. Single tests cover the text, TSV, CSV and JSON formats, escaping, code
 * pages, help and a slow pipe reader. Tables cover write failures and every other way the lister
 * ends. The statuses checked are 0, 1 when the image cannot be opened, 2 when it is too small, 3
 * for scan errors, 64 for bad usage and 74 when output cannot be written.
 */
#include "LocaleOverride.h"
#include "ProgramRun.h"
#include "TempImage.h"
#include "Utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

// std::getline splits on '\n' only and yields no empty last piece after a trailing newline, so CSV
// lines keep their '\r'.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

ProgramResult List(const std::vector<std::string>& arguments) { return RunProgram(KELVARO_LIST, arguments); }

class ListerTest : public ::testing::Test {
public:
    // Always writes demo.img, and the demo tool refuses to replace an existing file, so a test may
    // call this only once.
    std::string DemoImagePath(int recordings = 24)
    {
        const std::string path = Folder.PathOf("demo.img");
        const ProgramResult made = RunProgram(KELVARO_DEMO_IMAGE, {path, "--recordings", std::to_string(recordings)});
        EXPECT_EQ(made.ExitStatus, 0) << made.Err;
        EXPECT_EQ(made.Err, "");
        return path;
    }

    // A catalogue of one block with recordings titled as given.
    std::string ImageWithTitles(const std::vector<std::string>& titles)
    {
        ImageBuilder image(40 * MiB);
        std::vector<RecordingFields> recordings;
        for (const std::string& title : titles) {
            RecordingFields fields;
            fields.Year = 2010;
            fields.Month = 7;
            fields.Day = 22;
            fields.Title = title;
            recordings.push_back(fields);
        }
        PutCatalogue(image, recordings, 300, 500, 1, 16);
        return Folder.Save(image, "titles.img");
    }

    // Two recordings, then a table entry naming a block past the image's end.
    std::string ImageCutShort()
    {
        ImageBuilder image(MinimumSize);
        image.SetAnchor(300);
        // The second entry names block 60000, beyond a MinimumSize image, so the scan fails after
        // listing both recordings of block 500.
        const std::uint32_t blocks[] = {500, 60000};
        image.PutBlockTable(300, blocks);
        image.PutDescriptor(500, 0, MakeDescriptor({.Title = "First"}));
        image.PutDescriptor(500, 1, MakeDescriptor({.Title = "Second"}));
        return Folder.Save(image, "cut.img");
    }

    // The smallest size the lister accepts: one byte less gives "Image file too small" with status
    // 2.
    static constexpr std::uint64_t MinimumSize = 35000000;
    TempFolder Folder;
};

TEST_F(ListerTest, TextListsTheDemoCatalogueAsAnAlignedTable)
{
    const std::string path = DemoImagePath();
    const ProgramResult result = List({path});
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_EQ(result.Err, "");

    const std::vector<std::string> lines = Lines(result.Out);
    // Opened-file and size lines, the header, 24 rows and the closing "Found 24 recordings." line.
    ASSERT_EQ(lines.size(), 2u + 1 + 24 + 1);
    EXPECT_EQ(lines[0], "Opened file : " + path);
    EXPECT_EQ(lines[1], "File size: 0.06 GB (67,108,864 bytes)");
    EXPECT_EQ(lines[2], "Index  Date        Time      Source  Name  Title                                 "
                        "Genre  Locked  Mode  Size  Length");
    EXPECT_EQ(lines[3].substr(0, 44), "01     2009/01/02  18:00:00  L1/AV2  ?     T");
    EXPECT_EQ(lines.back(), "Found 24 recordings.");

    // Every column starts at the same character on every line, accented
    // titles included.
    const std::size_t genreColumn = Utf8Length(lines[2].substr(0, lines[2].find("Genre")));
    // Rows only: the header and the closing line are left out.
    for (std::size_t i = 3; i < lines.size() - 1; ++i) {
        const std::string& line = lines[i];
        // Cutting from each row a tail as wide as the text from Genre onward should leave exactly
        // the text before the Genre column. Utf8Length counts characters rather than bytes, so an
        // accented title that takes more bytes still lines up.
        EXPECT_EQ(Utf8Length(line.substr(0, line.size() - std::string("00     O       ?     ?     ?").size())),
                  genreColumn)
            << line;
    }
}

TEST_F(ListerTest, TextKeepsTerminalControlsOutOfTheOutput)
{
    // Each title holds control bytes that a terminal would act on.
    const ProgramResult result = List({ImageWithTitles({"Evil\x1B]0;owned\x07Title", "Bell\x9B" "31m"})});
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Out.find('\x1B'), std::string::npos);
    EXPECT_EQ(result.Out.find('\x07'), std::string::npos);
    // Neither ESC, nor BEL, nor the two-byte UTF-8 form of the third control byte may reach the
    // output.
    EXPECT_EQ(result.Out.find("\xC2\x9B"), std::string::npos);
    // The text around ESC and BEL is kept, with each control replaced by the same three-byte
    // sequence.
    EXPECT_NE(result.Out.find("Evil\xEF\xBF\xBD]0;owned\xEF\xBF\xBDTitle"), std::string::npos);
}

TEST_F(ListerTest, SeparatedFormatsEscapeWhatWouldBreakARow)
{
    const std::string path = ImageWithTitles({"Tab\there", "Back\\slash", "Comma, \"quoted\""});

    const ProgramResult tsv = List({"--format", "tsv", path});
    ASSERT_EQ(tsv.ExitStatus, 0) << tsv.Err;
    EXPECT_EQ(tsv.Err, "");
    // TSV writes a tab in a title as backslash-t and doubles a backslash, leaves commas and quotes
    // alone, and ends rows with '\n'.
    EXPECT_EQ(tsv.Out, "Index\tDate\tTime\tSource\tName\tTitle\tGenre\tLocked\tMode\tSize\tLength\n"
                       "01\t2010/07/22\t00:00:00\tL1/AV2\t?\tTab\\there\t00\tO\t?\t?\t?\n"
                       "02\t2010/07/22\t00:00:00\tL1/AV2\t?\tBack\\\\slash\t00\tO\t?\t?\t?\n"
                       "03\t2010/07/22\t00:00:00\tL1/AV2\t?\tComma, \"quoted\"\t00\tO\t?\t?\t?\n");

    const ProgramResult csv = List({"--format", "csv", path});
    ASSERT_EQ(csv.ExitStatus, 0) << csv.Err;
    EXPECT_EQ(csv.Err, "");
    // CSV keeps tabs and backslashes as they are, quotes a field that holds a comma or a quote
    // while doubling the quotes inside, and ends rows with "\r\n".
    EXPECT_EQ(csv.Out, "Index,Date,Time,Source,Name,Title,Genre,Locked,Mode,Size,Length\r\n"
                       "01,2010/07/22,00:00:00,L1/AV2,?,Tab\there,00,O,?,?,?\r\n"
                       "02,2010/07/22,00:00:00,L1/AV2,?,Back\\slash,00,O,?,?,?\r\n"
                       "03,2010/07/22,00:00:00,L1/AV2,?,\"Comma, \"\"quoted\"\"\",00,O,?,?,?\r\n");
}

TEST_F(ListerTest, JsonCarriesTextsOffsetsAndRawBytes)
{
    const std::string path = DemoImagePath();
    const ProgramResult result = List({"--format", "json", path});
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    const nlohmann::json listing = nlohmann::json::parse(result.Out);
    EXPECT_EQ(listing["file"], path);
    EXPECT_EQ(listing["bytes"], 67108864);
    EXPECT_FALSE(listing.contains("error"));
    ASSERT_EQ(listing["recordings"].size(), 24u);

    const nlohmann::json& second = listing["recordings"][1];
    EXPECT_EQ(second["index"], "02");
    EXPECT_EQ(second["date"], "2009/01/04");
    EXPECT_EQ(second["title"], "Les Mis\xC3\xA9rables");
    for (const char* key : {"time", "source", "name", "genre", "locked", "mode", "size", "length"})
        EXPECT_TRUE(second.contains(key)) << key;

    // raw is the descriptor exactly as it lies at offset in the image.
    const std::string raw = second["raw"];
    // 256 hex digits are 128 bytes, the same as the step between the offsets of consecutive
    // recordings checked below.
    ASSERT_EQ(raw.size(), 256u);
    EXPECT_EQ(raw.substr(0, 14), "07d90104170f00"); // 2009-01-04 23:15:00
    EXPECT_EQ(raw.substr(48, 28), "4c6573204d6973e97261626c6573"); // the title in Windows-1252
    const std::uint64_t offset = second["offset"];
    EXPECT_EQ(offset % 128, 0u);
    // The second descriptor lies right after the first, so offsets locate each one exactly in the
    // image.
    EXPECT_EQ(offset, listing["recordings"][0]["offset"].get<std::uint64_t>() + 128);
}

// A Russian user's recorder writes its titles in Windows-1251.
TEST_F(ListerTest, TitlesFollowTheLocaleUnlessACodePageIsGiven)
{
    ImageBuilder image(35000000);
    const RecordingFields news {.Title = "\xCD\xEE\xE2\xEE\xF1\xF2\xE8"};
    PutCatalogue(image, std::span(&news, 1), 300, 400, 1, 16);
    // Saved under the helper's default name, since this test makes only one image.
    const std::string path = Folder.Save(image);
    struct Case {
        const char* Locale;
        std::vector<std::string> Options;
        int CodePage;
        const char* Title;
    };
    const Case cases[] = {
        {"ru_RU.UTF-8", {}, 1251, "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8"},
        {"ru_RU.UTF-8", {"--codepage", "1252"}, 1252, "\xC3\x8D\xC3\xAE\xC3\xA2\xC3\xAE\xC3\xB1\xC3\xB2\xC3\xA8"},
        {"C", {"--codepage", "1251"}, 1251, "\xD0\x9D\xD0\xBE\xD0\xB2\xD0\xBE\xD1\x81\xD1\x82\xD0\xB8"},
        {"C", {}, 1252, "\xC3\x8D\xC3\xAE\xC3\xA2\xC3\xAE\xC3\xB1\xC3\xB2\xC3\xA8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Locale + ::testing::PrintToString(c.Options));
        // LC_ALL is set in this process for the child lister to inherit, after all other locale
        // variables are cleared so none of them can override it.
        LocaleOverride locale;
        locale.ClearAll();
        locale.Set("LC_ALL", c.Locale);
        std::vector<std::string> arguments = c.Options;
        arguments.insert(arguments.end(), {"--format", "json", path});
        const ProgramResult result = List(arguments);
        ASSERT_EQ(result.ExitStatus, 0) << result.Err;
        EXPECT_EQ(result.Err, "");
        const nlohmann::json listing = nlohmann::json::parse(result.Out);
        // A UTF-8 Russian locale makes 1251 the default, the C locale gives 1252, and --codepage
        // overrides either.
        EXPECT_EQ(listing["codepage"], c.CodePage);
        EXPECT_EQ(listing["recordings"][0]["title"], c.Title);
    }
}

TEST_F(ListerTest, JsonEscapesWhatWouldBreakAString)
{
    const std::vector<std::string> titles = {"Tab\there", "Back\\slash", "Say \"cheese\"",
                                             "Bell\x07" "Form\x0C" "Unit\x1F" "end", "Caf\xE9 \x80"};
    const ProgramResult result = List({"--format", "json", ImageWithTitles(titles)});
    ASSERT_EQ(result.ExitStatus, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    EXPECT_NE(result.Out.find(R"("title":"Bell\u0007Form\fUnit\u001fend")"), std::string::npos) << result.Out;
    const nlohmann::json listing = nlohmann::json::parse(result.Out);
    ASSERT_EQ(listing["recordings"].size(), titles.size());
    // All titles but the last must come back byte for byte after parsing.
    for (std::size_t i = 0; i + 1 < titles.size(); ++i)
        EXPECT_EQ(listing["recordings"][i]["title"], titles[i]);
    // The last title holds bytes above 0x7F, which come back converted to UTF-8 rather than as
    // they were.
    EXPECT_EQ(listing["recordings"].back()["title"], "Caf\xC3\xA9 \xE2\x82\xAC");
}

TEST_F(ListerTest, JsonIsAWholeObjectEvenForAnImageTooSmall)
{
    const std::string path = Folder.Save(ImageBuilder(1000), "small.img");
    const ProgramResult result = List({"--format", "json", path});
    // Too small is status 2, yet standard output still holds a complete JSON object with the size,
    // no recordings and the error text.
    EXPECT_EQ(result.ExitStatus, 2);
    EXPECT_EQ(result.Err, "Image file too small !\n");
    const nlohmann::json listing = nlohmann::json::parse(result.Out);
    EXPECT_EQ(listing["bytes"], 1000);
    EXPECT_TRUE(listing["recordings"].empty());
    EXPECT_EQ(listing["error"], "Image file too small !");
}

TEST_F(ListerTest, ScanErrorKeepsWhatWasFound)
{
    const std::string path = ImageCutShort();

    const ProgramResult json = List({"--format", "json", path});
    EXPECT_EQ(json.ExitStatus, 3);
    // Status 3, with the failing byte position on the error output.
    EXPECT_EQ(json.Err, "Read beyond end of image at byte 122880000\n");
    const nlohmann::json listing = nlohmann::json::parse(json.Out);
    EXPECT_EQ(listing["error"], "Read beyond end of image");
    EXPECT_EQ(listing["error_offset"], 122880000);
    // Recordings listed before the error stay in the JSON along with error and error_offset.
    ASSERT_EQ(listing["recordings"].size(), 2u);
    EXPECT_EQ(listing["recordings"][1]["title"], "Second");

    const ProgramResult text = List({path});
    EXPECT_EQ(text.ExitStatus, 3);
    EXPECT_EQ(text.Err, "Read beyond end of image at byte 122880000\n");
    const std::vector<std::string> lines = Lines(text.Out);
    // Rows already found are printed, but the closing "Found" line is left out after an error.
    ASSERT_EQ(lines.size(), 5u); // opened, size, titles, two recordings; no found line
    EXPECT_NE(lines[4].find("Second"), std::string::npos);
}

TEST_F(ListerTest, HelpNamesTheFormatsInWords)
{
    const ProgramResult result = List({"--help"});
    ASSERT_EQ(result.ExitStatus, 0);
    EXPECT_EQ(result.Err, "");
    EXPECT_NE(result.Out.find("--format FORMAT"), std::string::npos) << result.Out;
    EXPECT_NE(result.Out.find("text (the default), tsv, csv or json"), std::string::npos) << result.Out;
    // The formats are words, not the numbers behind them.
    const std::size_t format = result.Out.find("--format");
    const std::string formatLine = result.Out.substr(format, result.Out.find('\n', format) - format);
    // Only the --format line is checked, so digits elsewhere in the help do not matter.
    EXPECT_EQ(formatLine.find_first_of("0123456789"), std::string::npos) << formatLine;
}

TEST_F(ListerTest, UnreadableImageSaysWhy)
{
    const std::string path = Folder.Save(DemoImage(24), "locked.img");
    // Mode 0 makes the file unreadable to anyone without the right to override permissions.
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    std::string program = KELVARO_LIST;
    std::vector<std::string> arguments = {path};
    if (::geteuid() == 0) {
        // Root reads anything by its right to override permissions, so the
        // lister runs without that right.
        if (::access("/usr/bin/setpriv", X_OK) != 0)
            GTEST_SKIP() << "running as root without setpriv to drop the right to override permissions";
        // setpriv drops both override capabilities from the bounding set and then runs the lister
        // with the path, so the open fails as it would for a normal user.
        arguments.insert(arguments.begin(), {"--bounding-set=-dac_override,-dac_read_search", program});
        program = "/usr/bin/setpriv";
    }
    const ProgramResult result = RunProgram(program, arguments);
    EXPECT_EQ(result.ExitStatus, 1);
    // An open failure is status 1 with two lines: a fixed one, then the path and the system's
    // reason.
    EXPECT_EQ(result.Err, "File not found !\nkelvaro-list: cannot open " + path + ": Permission denied\n");
    EXPECT_EQ(result.Out, "");
}

// A listing that never reached its reader, wherever the writing failed.
struct WriteFailureCase {
    const char* Name;
    StandardOutput Output;
    // Each "$IMAGE" argument is replaced by a demo image of ImageRecordings recordings, or by a
    // 1000-byte image when the count is zero.
    std::vector<std::string> Arguments; // $IMAGE: a demo image of ImageRecordings
    int ImageRecordings;
    std::string Err;
};

void PrintTo(const WriteFailureCase& c, std::ostream* out) { *out << c.Name; }

class ListerWriteFailures : public ListerTest, public ::testing::WithParamInterface<WriteFailureCase> {};

TEST_P(ListerWriteFailures, AreReportedAndFail)
{
    const WriteFailureCase& c = GetParam();
    // Cases writing to a file are skipped where that file is not writable, which includes where it
    // does not exist.
    if (c.Output.How == StandardOutput::ToFile && ::access(c.Output.Path.c_str(), W_OK) != 0)
        GTEST_SKIP() << c.Output.Path << " is not here";
    std::vector<std::string> arguments = c.Arguments;
    for (std::string& argument : arguments)
        if (argument == "$IMAGE")
            argument = c.ImageRecordings > 0 ? DemoImagePath(c.ImageRecordings) : Folder.Save(ImageBuilder(1000));
    const ProgramResult result = RunProgram(KELVARO_LIST, arguments, c.Output);
    // 74 for every write failure, whatever the format or where the writing failed.
    EXPECT_EQ(result.ExitStatus, 74);
    EXPECT_EQ(result.Err, c.Err);
}

// Every write to /dev/full fails with "No space left on device".
const StandardOutput FullDisk {StandardOutput::ToFile, "/dev/full"};
// Standard output not open at all, so writes fail with "Bad file descriptor".
const StandardOutput ClosedOutput {StandardOutput::Closed, ""};
const std::string NoSpace = "kelvaro-list: cannot write the listing: No space left on device\n";
const std::string NotOpen = "kelvaro-list: cannot write the listing: Bad file descriptor\n";

const WriteFailureCase WriteFailureCases[] = {
    {"TextToFullDisk", FullDisk, {"$IMAGE"}, 24, NoSpace},
    {"JsonToFullDisk", FullDisk, {"--format", "json", "$IMAGE"}, 24, NoSpace},
    // More than the output's buffer, so the first write fails mid-listing.
    {"LongTsvToFullDisk", FullDisk, {"--format", "tsv", "$IMAGE"}, 3000, NoSpace},
    {"TextToClosedOutput", ClosedOutput, {"$IMAGE"}, 24, NotOpen},
    {"LongCsvToClosedOutput", ClosedOutput, {"--format", "csv", "$IMAGE"}, 3000, NotOpen},
    {"TooSmallToFullDisk", FullDisk, {"$IMAGE"}, 0, "Image file too small !\n" + NoSpace},
    {"VersionToFullDisk", FullDisk, {"--version"}, 0,
     "kelvaro-list: cannot write to standard output: No space left on device\n"},
    {"HelpToClosedOutput", ClosedOutput, {"--help"}, 0,
     "kelvaro-list: cannot write to standard output: Bad file descriptor\n"},
};

INSTANTIATE_TEST_SUITE_P(, ListerWriteFailures, ::testing::ValuesIn(WriteFailureCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// Started with a non-blocking pipe for its output and a reader that comes
// late: the lister waits for the reader instead of giving up on a full pipe.
TEST_F(ListerTest, WaitsForASlowReaderOfANonBlockingPipe)
{
    const std::string path = DemoImagePath(3000); // far more than a pipe holds
    int out[2];
    // O_CLOEXEC keeps both ends out of the child; the duplicate onto fd 1 made by the spawn action
    // does not inherit it, so the child keeps only its standard output.
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    // O_NONBLOCK belongs to the open pipe, so the child's standard output is non-blocking too and
    // a full pipe makes its writes fail with EAGAIN instead of waiting.
    ASSERT_EQ(::fcntl(out[1], F_SETFL, O_NONBLOCK), 0);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const char* argv[] = {KELVARO_LIST, path.c_str(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, KELVARO_LIST, &actions, nullptr, const_cast<char**>(argv), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ASSERT_EQ(spawned, 0);

    // The delay lets the lister fill the pipe before anything reads it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::string listing;
    char buffer[65536];
    // Reads until end of file, retrying after EINTR and stopping on any other error.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            listing.append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // All 3000 rows must arrive, along with the two opening lines, the header and the closing
    // line.
    EXPECT_EQ(Lines(listing).size(), 2u + 1 + 3000 + 1);
}

// Every way the lister can end, with what it says.
struct OutcomeCase {
    const char* Name;
    std::function<std::vector<std::string>(ListerTest&, TempFolder&)> Arguments;
    int ExitStatus;
    // Err is compared in full, so an empty string means nothing may be written to the error
    // output.
    std::string Err; // all of it; empty where nothing may be said
    // nullopt leaves standard output unchecked, while an empty vector requires it to be empty.
    std::optional<std::vector<std::string>> Output; // every line, when it matters
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.Name; }

class ListerOutcomes : public ListerTest, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(ListerOutcomes, ExitWithTheirStatus)
{
    const OutcomeCase& c = GetParam();
    std::vector<std::string> arguments = c.Arguments(*this, Folder);
    const ProgramResult result = List(arguments);
    EXPECT_EQ(result.ExitStatus, c.ExitStatus);
    // Only the first "$PATH" is replaced, by the last argument, which is the image path in every
    // case that names one.
    const auto withPath = [&](std::string text) {
        if (const auto at = text.find("$PATH"); at != std::string::npos)
            text.replace(at, 5, arguments.empty() ? "" : arguments.back());
        return text;
    };
    EXPECT_EQ(result.Err, withPath(c.Err));
    if (!c.Output)
        return;
    std::vector<std::string> expected = *c.Output;
    for (std::string& line : expected)
        line = withPath(line);
    EXPECT_EQ(Lines(result.Out), expected);
}

// Saves an image of exactly the given size, zero included.
std::string Sized(TempFolder& folder, std::uint64_t size) { return folder.Save(ImageBuilder(size), "sized.img"); }

const OutcomeCase OutcomeCases[] = {
    {"Missing", [](ListerTest&, TempFolder& f) { return std::vector<std::string> {f.PathOf("none.img")}; }, 1,
     "File not found !\nkelvaro-list: cannot open $PATH: No such file or directory\n", std::vector<std::string> {}},
    {"Directory", [](ListerTest&, TempFolder& f) { return std::vector<std::string> {f.Path()}; }, 1,
     "File not found !\nkelvaro-list: cannot open $PATH: Is a directory\n", std::vector<std::string> {}},
    {"SymbolicLinkLoop",
     [](ListerTest&, TempFolder& f) {
         const std::string path = f.PathOf("loop");
         EXPECT_EQ(::symlink(path.c_str(), path.c_str()), 0);
         return std::vector<std::string> {path};
     },
     1, "File not found !\nkelvaro-list: cannot open $PATH: Too many levels of symbolic links\n",
     std::vector<std::string> {}},
    {"Socket",
     [](ListerTest&, TempFolder& f) {
         // A socket exists and is no directory, but cannot be opened as a file.
         const std::string path = f.PathOf("socket");
         const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un address {};
         address.sun_family = AF_UNIX;
         // Copies at most one byte less than sun_path, leaving the zero from the zeroed address as
         // its terminator.
         path.copy(address.sun_path, sizeof address.sun_path - 1);
         // bind creates the socket file; closing the socket afterwards leaves that file in place.
         EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
         return std::vector<std::string> {path};
     },
     1, "File not found !\nkelvaro-list: cannot open $PATH: No such device or address\n", std::vector<std::string> {}},
    {"Empty", [](ListerTest&, TempFolder& f) { return std::vector<std::string> {Sized(f, 0)}; }, 2,
     "Image file too small !\n",
     std::vector<std::string> {"Opened file : $PATH", "File size: 0.00 GB (0 bytes)", "ERROR: Image file too small"}},
    {"OneByteTooSmall", [](ListerTest&, TempFolder& f) { return std::vector<std::string> {Sized(f, 34999999)}; }, 2,
     "Image file too small !\n",
     std::vector<std::string> {"Opened file : $PATH", "File size: 0.03 GB (34,999,999 bytes)", "ERROR: Image file too small"}},
    {"Fifo",
     [](ListerTest&, TempFolder& f) {
         const std::string path = f.PathOf("fifo");
         // A FIFO has no size, so the lister reports 0 bytes and refuses it as too small rather
         // than failing to open it.
         EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
         return std::vector<std::string> {path};
     },
     2, "Image file too small !\n",
     std::vector<std::string> {"Opened file : $PATH", "File size: 0.00 GB (0 bytes)", "ERROR: Image file too small"}},
    {"SmallestImageWithEmptyCatalogue",
     [](ListerTest&, TempFolder& f) { return std::vector<std::string> {Sized(f, 35000000)}; }, 0, "",
     std::vector<std::string> {"Opened file : $PATH", "File size: 0.03 GB (35,000,000 bytes)",
      "Index  Date  Time  Source  Name  Title  Genre  Locked  Mode  Size  Length", "Found 0 recordings."}},
    {"RangeError",
     [](ListerTest&, TempFolder& f) {
         ImageBuilder image(40 * MiB);
         image.SetAnchor(300);
         // The second entry, 65536, is what makes the scan fail with a range error before any row
         // of block 500 is printed.
         const std::uint32_t blocks[] = {500, 65536};
         image.PutBlockTable(300, blocks);
         image.PutDescriptor(500, 0, MakeDescriptor({.Title = "Never shown"}));
         return std::vector<std::string> {f.Save(image)};
     },
     3, "Range check error at byte 614408\n",
     // nothing of the block before the bad entry, and no found line
     std::vector<std::string> {"Opened file : $PATH", "File size: 0.04 GB (41,943,040 bytes)",
                               "Index  Date  Time  Source  Name  Title  Genre  Locked  Mode  Size  Length"}},
    {"ReadBeyondEnd", [](ListerTest& t, TempFolder&) { return std::vector<std::string> {t.ImageCutShort()}; }, 3,
     "Read beyond end of image at byte 122880000\n", std::nullopt},
    {"UnknownCodePage",
     [](ListerTest&, TempFolder& f) { return std::vector<std::string> {"--codepage", "437", Sized(f, 35000000)}; },
     64,
     "--codepage: unknown code page \"437\"; use 874, 932, 936, 949, 950 or 1250 to 1258\n"
     "Run with --help for more information.\n",
     std::vector<std::string> {}},
    {"CodePageNotANumber",
     [](ListerTest&, TempFolder& f) { return std::vector<std::string> {"--codepage", "cp1251", Sized(f, 35000000)}; },
     64,
     "--codepage: unknown code page \"cp1251\"; use 874, 932, 936, 949, 950 or 1250 to 1258\n"
     "Run with --help for more information.\n",
     std::vector<std::string> {}},
    {"FormatInCapitals",
     [](ListerTest&, TempFolder& f) { return std::vector<std::string> {"--format", "CSV", Sized(f, 35000000)}; }, 0,
     "", std::vector<std::string> {"Index,Date,Time,Source,Name,Title,Genre,Locked,Mode,Size,Length\r"}},
    {"UnknownFormat",
     [](ListerTest&, TempFolder& f) { return std::vector<std::string> {"--format", "xml", Sized(f, 35000000)}; }, 64,
     "--format: unknown format \"xml\"; use text, tsv, csv or json\nRun with --help for more information.\n",
     std::vector<std::string> {}},
    // A format is a name; the numbers behind the names are nobody's business.
    {"FormatByNumber",
     [](ListerTest&, TempFolder& f) { return std::vector<std::string> {"--format", "2", Sized(f, 35000000)}; }, 64,
     "--format: unknown format \"2\"; use text, tsv, csv or json\nRun with --help for more information.\n",
     std::vector<std::string> {}},
    {"NoImage", [](ListerTest&, TempFolder&) { return std::vector<std::string> {}; }, 64,
     "IMAGE is required\nRun with --help for more information.\n", std::vector<std::string> {}},
    {"Help", [](ListerTest&, TempFolder&) { return std::vector<std::string> {"--help"}; }, 0, "", std::nullopt},
    {"Version", [](ListerTest&, TempFolder&) { return std::vector<std::string> {"--version"}; }, 0, "",
     std::vector<std::string> {"kelvaro-list 0.1.0"}},
};

INSTANTIATE_TEST_SUITE_P(, ListerOutcomes, ::testing::ValuesIn(OutcomeCases),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
