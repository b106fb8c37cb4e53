#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// How far a long read or write has come, in the figures that the program's
// progress line and the desktop's progress windows both show.

// "1.2 GB", "340.5 MB", "12.0 kB": a size to be taken in at a glance, with
// decimal between the whole and the tenths.
std::string ShortSize(std::uint64_t bytes, std::string_view decimal = ".");

// "4:07": minutes and seconds, the minutes going on past an hour.
std::string MinutesSeconds(std::uint64_t seconds);

int Percent(std::uint64_t done, std::uint64_t total);

// The speed so far, and the time the rest takes at that speed. Nothing is
// known until some bytes were done in some time.
struct Pace {
    bool Known = false;
    double BytesPerSecond = 0;
    std::uint64_t SecondsLeft = 0;
};
Pace PaceOf(std::uint64_t done, std::uint64_t total, double seconds);
