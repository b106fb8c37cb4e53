#pragma once

#include "MpegClock.h"
#include "PackRecogniser.h"

#include <cstdint>

// The tests that say whether one pack (or chunk) can follow another in the
// same recording. The survey applies them between neighbouring sectors, the
// joiner between a chunk's end and another chunk's start.
namespace continuity {

// A program stream's clock may stand still while the multiplexer waits for
// data, but not for long.
inline constexpr std::uint64_t MaxScrGapPerPack = ScrPerSecond;
// Pictures and audio frames follow one another within this many ticks.
inline constexpr std::uint64_t MaxStampGap = TicksPerSecond;

// The clock advances by at least most of one pack's time at the mux rate
// for each pack between, and not by more than the longest pause.
inline bool ClockContinues(std::uint64_t lastScr, std::uint64_t nextScr, std::uint32_t muxRate, std::uint64_t packs)
{
    const std::uint64_t advance = ScrAdvance(lastScr, nextScr);
    const std::uint64_t least = PackTime(muxRate) * 9 / 10;
    return advance >= packs * least && advance <= packs * MaxScrGapPerPack;
}

inline bool SettingsAgree(const VideoSettings& a, const VideoSettings& b)
{
    return !a.Known() || !b.Known() || a == b;
}

inline bool StampMovesOn(std::uint64_t last, std::uint64_t next)
{
    const std::uint64_t advance = TimeStampAdvance(last, next);
    return advance > 0 && advance <= MaxStampGap;
}

// Exactly one picture later, allowing for rates that are not whole ticks.
inline bool OnePictureLater(std::uint64_t last, std::uint64_t next, std::uint32_t period)
{
    const std::uint64_t advance = TimeStampAdvance(last, next);
    return period != 0 && advance + 1 >= period && advance <= period + 1;
}

} // namespace continuity
