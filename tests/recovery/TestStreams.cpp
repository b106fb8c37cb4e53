/*
 * Builds MPEG test streams for the recovery tests by running ffmpeg on lavfi generator inputs, and
 * caches them. It also has helpers to find programs, read files, probe durations and detect CI.
 * RecipeOf maps each TestStream to a file name and ffmpeg arguments. StreamPath makes that file in
 * the temp stream folder only when it is absent. StreamBytes reads each file once and keeps the
 * bytes in a process-wide map guarded by a mutex. A missing or failing ffmpeg gives callers
 * nullopt or an empty byte vector instead of an error.
 */
#include "TestStreams.h"

#include "ProgramRun.h"

#include <array>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Name becomes the .mpg file name in the stream folder. Arguments go between the fixed leading
// flags and the output format.
struct Recipe {
    const char* Name;
    std::vector<std::string> Arguments;
};

Recipe RecipeOf(TestStream stream)
{
    // Builds two lavfi inputs, a duration and a -target preset. For example, TestCard gives 3
    // seconds of 720x576 pictures at 25 fps with a 440 Hz sine under pal-dvd.
    const auto av = [](const std::string& picture, const std::string& tone, const std::string& seconds,
                       const std::string& target) {
        return std::vector<std::string> {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-t", seconds,
                                         "-target", target};
    };
    // PAL pictures at 25 a second, sound at 48 kHz, each as the judge's
    // tests want it.
    const auto judged = [](const std::string& picture, const std::string& sound, std::vector<std::string> coding) {
        // The sound string is an aevalsrc expression in t, and every judged stream lasts 4
        // seconds. The coding options are appended after the -target preset, for example -acodec
        // ac3.
        std::vector<std::string> arguments = {"-f", "lavfi", "-i", picture + ":rate=25", "-f", "lavfi", "-i",
                                              "aevalsrc=" + sound + ":s=48000", "-t", "4", "-target", "pal-dvd"};
        arguments.insert(arguments.end(), coding.begin(), coding.end());
        return arguments;
    };
    switch (stream) {
    case TestStream::TestCard:
        return {"testcard", av("testsrc=size=720x576:rate=25", "sine=frequency=440:sample_rate=48000", "3", "pal-dvd")};
    case TestStream::ColourBars:
        return {"bars", av("smptebars=size=720x576:rate=25", "sine=frequency=1000:sample_rate=48000", "3", "pal-dvd")};
    case TestStream::RgbCard:
        return {"rgbcard", av("rgbtestsrc=size=720x576:rate=25", "sine=frequency=880:sample_rate=48000", "3", "pal-dvd")};
    case TestStream::Ntsc:
        return {"ntsc",
                av("testsrc2=size=720x480:rate=30000/1001", "sine=frequency=660:sample_rate=48000", "2", "ntsc-dvd")};
    case TestStream::Widescreen: {
        Recipe wide {"wide", av("testsrc2=size=720x576:rate=25", "sine=frequency=770:sample_rate=48000", "2", "pal-dvd")};
        // The aspect flag comes after the preset options built by av.
        wide.Arguments.insert(wide.Arguments.end(), {"-aspect", "16:9"});
        return wide;
    }
    case TestStream::BPictures: {
        Recipe coded {"bpictures", av("testsrc2=size=720x576:rate=25", "sine=frequency=990:sample_rate=48000", "3", "pal-dvd")};
        // -bf 2 allows up to two B-frames in a row.
        coded.Arguments.insert(coded.Arguments.end(), {"-bf", "2"});
        return coded;
    }
    case TestStream::MovingChords:
        return {"chords", judged("testsrc2=size=720x576", "0.3*sin(2*PI*440*t)+0.2*sin(2*PI*1234*t)+0.1*sin(2*PI*3001*t)",
                                 {"-acodec", "ac3"})};
    case TestStream::OtherChords:
        return {"otherchords",
                judged("mandelbrot=size=720x576", "0.3*sin(2*PI*523*t)+0.2*sin(2*PI*1597*t)+0.1*sin(2*PI*2500*t)",
                       {"-acodec", "ac3"})};
    case TestStream::MovingSweepMp2:
        return {"sweepmp2", judged("life=size=352x288:mold=10:ratio=0.5", "0.4*sin(2*PI*(200*t+150*t*t))",
                                   {"-s", "352x288", "-acodec", "mp2", "-b:a", "224k"})};
    case TestStream::MovingSweepLpcm:
        return {"sweeplpcm", judged("testsrc2=size=352x576", "0.4*sin(2*PI*(300*t+80*t*t))+0.1*sin(2*PI*900*t)",
                                    {"-s", "352x576", "-acodec", "pcm_s16be"})};
    case TestStream::MovingSilent:
        return {"silent", judged("testsrc2=size=720x576", "0", {"-acodec", "ac3"})};
    case TestStream::ToneOnly:
        // Only a tone input is given, so the source has no pictures.
        return {"tone", {"-f", "lavfi", "-i", "sine=frequency=550:sample_rate=48000", "-t", "3", "-target", "pal-dvd"}};
    }
    return {"", {}};
}

std::string StreamFolder() { return TestStreamFolder(); }

} // namespace

std::string TestStreamFolder()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. For example, TMPDIR=/var/t gives
    // /var/t/kelvaro-recovery-streams.
    return std::string(base && *base ? base : "/tmp") + "/kelvaro-recovery-streams";
}

std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // The loop runs while start <= size, so an empty entry after a trailing colon is tried too.
    // With PATH "/a:" it tries /a/name, then /name.
    while (start <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, end - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    // No executable match anywhere gives an empty string, which callers treat as not found.
    return {};
}

std::vector<std::byte> ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector rather than an error.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> result(bytes.size());
    // Skipping memcpy on empty input avoids passing a possibly null data pointer.
    if (!bytes.empty())
        std::memcpy(result.data(), bytes.data(), bytes.size());
    return result;
}

std::vector<std::byte> ReadWholeDescriptor(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return {};
    // The size comes from fstat, and pread reads at explicit offsets, so the descriptor's file
    // position is left unchanged.
    std::vector<std::byte> file(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < file.size()) {
        const ssize_t got = ::pread(fd, file.data() + done, file.size() - done, static_cast<off_t>(done));
        if (got <= 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    // A read error or early end shrinks the result to the bytes actually read.
    file.resize(done);
    return file;
}

std::optional<std::string> StreamPath(TestStream stream)
{
    const Recipe recipe = RecipeOf(stream);
    const std::string path = StreamFolder() + "/" + recipe.Name + ".mpg";
    // An existing file is reused without checking its contents.
    if (fs::exists(path))
        return path;
    const std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty())
        return std::nullopt;
    std::error_code ignored;
    fs::create_directories(StreamFolder(), ignored);
    // Tests run side by side: each makes its own file and the first to
    // finish puts it in place.
    const std::string partial = path + "." + std::to_string(::getpid());
    // -v error limits ffmpeg's output to errors, -y allows overwriting and -nostdin keeps it from
    // reading input.
    std::vector<std::string> arguments = {"-v", "error", "-y", "-nostdin"};
    arguments.insert(arguments.end(), recipe.Arguments.begin(), recipe.Arguments.end());
    arguments.insert(arguments.end(), {"-f", "dvd", partial});
    const ProgramResult made = RunProgram(ffmpeg, arguments);
    if (made.ExitStatus != 0) {
        fs::remove(partial, ignored);
        return std::nullopt;
    }
    // The rename error is ignored, and the path is still returned.
    fs::rename(partial, path, ignored);
    return path;
}

const std::vector<std::byte>& StreamBytes(TestStream stream)
{
    static std::mutex lock;
    static std::map<TestStream, std::vector<std::byte>> streams;
    // The lock is held while a stream is generated, so other threads wait rather than run ffmpeg
    // twice.
    const std::scoped_lock hold(lock);
    auto found = streams.find(stream);
    if (found == streams.end()) {
        const std::optional<std::string> path = StreamPath(stream);
        // A failed generation is cached as an empty vector and is not retried. The returned
        // reference stays valid because map nodes never move.
        found = streams.emplace(stream, path ? ReadWholeFile(*path) : std::vector<std::byte> {}).first;
    }
    return found->second;
}

double ProbeDuration(const std::string& path)
{
    const std::string ffprobe = FindProgram("ffprobe");
    if (ffprobe.empty())
        return -1;
    const ProgramResult probe =
        RunProgram(ffprobe, {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path});
    if (probe.ExitStatus != 0)
        return -1;
    try {
        // Returns -1 for a missing ffprobe, a nonzero exit or unparsable output.
        return std::stod(probe.Out);
    } catch (...) {
        return -1;
    }
}

bool InContinuousIntegration()
{
    const char* ci = std::getenv("CI");
    // Only the exact value "true" counts. "1" or "TRUE" do not.
    return ci != nullptr && std::string(ci) == "true";
}
