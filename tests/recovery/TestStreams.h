#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

// DVD-style program streams made with ffmpeg, a few seconds each, once for
// all the tests: they are kept in the tests' temporary folder and made
// again only when missing.
enum class TestStream {
    TestCard,     // 3 s PAL test card, 440 Hz tone
    ColourBars,   // 3 s PAL colour bars, 1000 Hz tone
    RgbCard,      // 3 s PAL RGB test card, 880 Hz tone
    Ntsc,         // 2 s NTSC moving test card, 660 Hz tone
    ToneOnly,     // 3 s of a 550 Hz tone and no pictures
    Widescreen,   // 2 s PAL moving test card shown 16:9, 770 Hz tone
    BPictures,    // 3 s PAL moving test card with two B-pictures between references, as
                  // recorders code them; open GOPs; 990 Hz tone
    // Moving pictures and sound that is no pure tone, for judging cuts:
    // two of the same settings with different pictures and sound, one of
    // each other sound, and one silent.
    MovingChords,    // 4 s PAL moving test card, three tones in AC-3
    OtherChords,     // 4 s PAL fractal zoom, three other tones in AC-3
    MovingSweepMp2,  // 4 s PAL 352x288 game of life, a rising tone in MPEG audio
    MovingSweepLpcm, // 4 s PAL 352x576 moving test card, a rising tone in 16-bit LPCM
    MovingSilent,    // 4 s PAL moving test card, silence in AC-3
};

// Where made streams are kept between runs.
std::string TestStreamFolder();

// Empty when ffmpeg is not installed or could not make the stream.
std::optional<std::string> StreamPath(TestStream stream);
// The stream's bytes; empty when it could not be made.
const std::vector<std::byte>& StreamBytes(TestStream stream);

// Seconds of playing time as ffprobe reads them; negative when it cannot.
double ProbeDuration(const std::string& path);

// Where a program lies on PATH, or empty.
std::string FindProgram(const std::string& name);

std::vector<std::byte> ReadWholeFile(const std::string& path);
// All an open file holds, read from its start (a memory file's, say).
std::vector<std::byte> ReadWholeDescriptor(int fd);

// True on a CI run (CI=true), where everything the tests need was installed
// by the scripts: a missing tool is then a fault, not a reason to skip.
bool InContinuousIntegration();

// Leaves the test when ffmpeg could not make the test streams: skipped on a
// developer's machine, failed on CI, so a suite never passes having checked
// nothing.
#define REQUIRE_TEST_STREAMS()                                                                            \
    do {                                                                                                  \
        if (InContinuousIntegration())                                                                    \
            FAIL() << "ffmpeg cannot make the test streams here, and CI must have it";                   \
        GTEST_SKIP() << "ffmpeg cannot make the test streams here";                                       \
    } while (false)
