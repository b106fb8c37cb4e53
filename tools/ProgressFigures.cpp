/*
 * Turns byte counts and elapsed time into the figures a progress display shows: a rounded size,
 * minutes and seconds, a percentage and a speed with time left.
 */
#include "ProgressFigures.h"

#include <algorithm>

#include <fmt/format.h>

std::string ShortSize(std::uint64_t bytes, std::string_view decimal)
{
    const double value = static_cast<double>(bytes);
    std::string text = bytes >= 1000000000 ? fmt::format("{:.1f} GB", value / 1e9)
                       : bytes >= 1000000  ? fmt::format("{:.1f} MB", value / 1e6)
                                           : fmt::format("{:.1f} kB", value / 1e3);
    if (decimal != ".")
        text.replace(text.find('.'), 1, decimal);
    return text;
}

std::string MinutesSeconds(std::uint64_t seconds) { return fmt::format("{}:{:02}", seconds / 60, seconds % 60); }

int Percent(std::uint64_t done, std::uint64_t total)
{
    // done is capped at total so an overshoot reads 100, and an empty total counts as done.
    return total == 0 ? 100 : static_cast<int>(std::min(done, total) * 100 / total);
}

Pace PaceOf(std::uint64_t done, std::uint64_t total, double seconds)
{
    Pace pace;
    if (seconds <= 0 || done == 0)
        return pace;
    pace.Known = true;
    pace.BytesPerSecond = static_cast<double>(done) / seconds;
    // 100 MB done in 10 s gives 10 MB/s; with a 400 MB total, 30 s are left.
    pace.SecondsLeft =
        static_cast<std::uint64_t>(static_cast<double>(total - std::min(done, total)) / pace.BytesPerSecond);
    return pace;
}
