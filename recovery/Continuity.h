#pragma once

#include "MpegClock.h"
#include "PackRecogniser.h"
#include "VideoStartCodes.h"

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

// The least the clock advances from one pack to the next: a pack takes its
// time at the mux rate to be sent, and multiplexers round their clock
// stamps, so most of that time (nine tenths) and not all of it.
inline std::uint64_t LeastStep(std::uint32_t muxRate) { return PackTime(muxRate) * 9 / 10; }

// The clock advances by at least LeastStep for each pack between, and not
// by more than the longest pause.
inline bool ClockContinues(std::uint64_t lastScr, std::uint64_t nextScr, std::uint32_t muxRate, std::uint64_t packs)
{
    const std::uint64_t advance = ScrAdvance(lastScr, nextScr);
    return advance >= packs * LeastStep(muxRate) && advance <= packs * MaxScrGapPerPack;
}

// Whether the clock stepped as it does from one pack to the next while the
// multiplexer sends without pause: a pack's time at the mux rate is seldom
// a whole number of ticks, so the step it is rounded to wavers by one.
inline bool StepsPlainly(std::uint64_t step, std::uint64_t plain)
{
    return plain != 0 && (step > plain ? step - plain : plain - step) <= 1;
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

// The next stamped picture decodes `pictures` pictures after the last
// stamped one: a period each as a rule, half of one for a field coded as a
// picture of its own, one and a half where a frame repeats a field. A stamp
// outside that skips pictures or goes back: another recording, or a stretch
// of this one that is missing. A tick a picture allows for rates that are
// not whole ticks.
inline bool StampFollowsPictures(std::uint64_t last, std::uint64_t next, std::uint64_t pictures, std::uint32_t period)
{
    if (period == 0)
        return StampMovesOn(last, next);
    const std::uint64_t advance = TimeStampAdvance(last, next);
    const std::uint64_t n = pictures == 0 ? 1 : pictures;
    return advance + n >= n * period / 2 && advance <= n * period * 3 / 2 + n;
}
// Exactly a period a picture on.
inline bool StampExactlyPicturesOn(std::uint64_t last, std::uint64_t next, std::uint64_t pictures, std::uint32_t period)
{
    const std::uint64_t advance = TimeStampAdvance(last, next);
    return period != 0 && pictures != 0 && advance + pictures >= pictures * period &&
           advance <= pictures * period + pictures;
}

// Every byte of a picture or audio frame reaches the decoder by the time
// the frame is decoded, so the clock of a pack that still carries part of
// it stays short of that time stamp: by how many ticks a pack at scr is past
// it, negative when it is not.
inline std::int64_t TicksPast(std::uint64_t scr, std::uint64_t stamp)
{
    const std::uint64_t past = TimeStampAdvance(stamp, scr / 300 % TimeStampRange);
    return past < TimeStampRange / 2 ? static_cast<std::int64_t>(past)
                                     : -static_cast<std::int64_t>(TimeStampRange - past);
}
inline constexpr std::int64_t NothingDue = INT64_MIN;
// Past the slack each deadline allows, a multiplexer that rounds its clock
// may be a little late now and then, which between neighbouring packs is
// no reason to doubt them; a pack of another recording is late by whatever
// two clocks differ by, mostly far more. Between chunks found apart the
// leeway only leaves the pair in doubt: a wrong join costs more than a
// split, so decoding must show the cut runs on.
inline constexpr std::int64_t LateMargin = TicksPerSecond / 25;
// While a picture is still arriving, how late a pack at scr comes for it.
// The picture decodes a picture period after the one before it, counted
// from the last stamped picture, as multiplexers may stamp only a few;
// slack of a picture allows for a picture code miscounted or a period
// rounded. Where the picture's size is unknown, one that ended at the
// piece's end has a successor due at most a picture and a half later (more
// with pulldown). NothingDue when no picture is unfinished.
inline std::int64_t LateForPicture(std::uint64_t scr, std::uint8_t lastCode, std::uint64_t stamp,
                                   std::uint64_t picturesSinceStamp, const VideoSettings& video)
{
    if (!video::PictureUnfinished(lastCode, video.Rows()))
        return NothingDue;
    const std::uint32_t known = PicturePeriod(video.RateCode);
    const std::uint64_t period = known != 0 ? known : PicturePeriod(1); // the longest
    const std::uint64_t slack = video.Known() ? period : 2 * period;
    return TicksPast(scr, TimeStampAdd(stamp, picturesSinceStamp * period + slack));
}
// Likewise for an audio frame begun and not finished, whose stamp is one
// frame before the next frame's.
inline std::int64_t LateForFrame(std::uint64_t scr, std::uint64_t nextFrameStamp, std::uint64_t frameTicks)
{
    return TicksPast(scr, (nextFrameStamp + TimeStampRange - frameTicks) & (TimeStampRange - 1));
}

} // namespace continuity
