#pragma once

// A real program stream, as a recorder makes them, for the benchmarks that
// read recordings: made once with ffmpeg, and images filled with it.

#include "BenchImagePath.h"
#include "BenchSupport.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

inline std::string FindProgram(const std::string& name)
{
    for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin"}) {
        const std::string path = std::string(folder) + "/" + name;
        if (::access(path.c_str(), X_OK) == 0)
            return path;
    }
    return {};
}

// Runs command and waits; false unless it exits with 0.
inline bool Succeeds(const std::vector<std::string>& command)
{
    try {
        RunTimed(command);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

// A real program stream with a busy picture, as a recorder makes them.
inline const std::vector<char>& MadeStream()
{
    static const std::vector<char> stream = [] {
        const std::string ffmpeg = FindProgram("ffmpeg");
        const std::string path = BenchImagePath("stream");
        std::vector<char> bytes;
        if (!ffmpeg.empty() &&
            Succeeds({ffmpeg, "-v", "error", "-y", "-nostdin", "-f", "lavfi", "-i", "mandelbrot=size=720x576:rate=25",
                      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-target", "pal-dvd",
                      "-f", "dvd", path})) {
            std::ifstream in(path, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        std::filesystem::remove(path);
        return bytes;
    }();
    return stream;
}

// An image of size bytes filled with the stream over and over.
inline bool WriteRepeated(const std::string& path, std::uint64_t size)
{
    const std::vector<char>& stream = MadeStream();
    if (stream.empty())
        return false;
    std::ofstream out(path, std::ios::binary);
    for (std::uint64_t written = 0; written < size;) {
        const std::uint64_t count = std::min<std::uint64_t>(stream.size(), size - written);
        out.write(stream.data(), static_cast<std::streamsize>(count));
        written += count;
    }
    return static_cast<bool>(out);
}
