#pragma once

#include "ChunkRecord.h"
#include "ImageSource.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A stretch of the image that could not be read, in bytes aligned to the
// sector size.
struct UnreadableRange {
    std::uint64_t Offset = 0;
    std::uint64_t Bytes = 0;
};

// The bytes the stretches add up to.
inline std::uint64_t UnreadableBytes(const std::vector<UnreadableRange>& ranges)
{
    std::uint64_t bytes = 0;
    for (const UnreadableRange& range : ranges)
        bytes += range.Bytes;
    return bytes;
}

struct SurveyProgress {
    std::uint64_t BytesDone = 0;
    std::uint64_t BytesTotal = 0;
    std::size_t Chunks = 0;
};

// How the survey ended: it read the whole image, or stopped early because
// the image shrank, something failed (an error the survey could not go on
// from, such as running out of memory), or it was asked to stop.
enum class SurveyEnd { Complete, Shrank, Failed, Cancelled };

struct SurveyResult {
    std::vector<ChunkRecord> Chunks; // in disk order
    std::vector<UnreadableRange> Unreadable;
    std::uint64_t SectorsRead = 0;
    std::uint64_t PacksFound = 0;     // sectors that were packs, at the alignment used
    std::uint32_t Alignment = 0;      // byte offset of the packs modulo 2048: 0, 512, 1024 or 1536
    SurveyEnd End = SurveyEnd::Complete;
    std::string Error; // empty unless the survey had to stop early (Shrank or Failed: why, in words for the user)
};

// Reads the whole image once, front to back, in large pieces (read and
// recognised on two threads; the chunks are built in disk order). A piece
// that fails is read again sector by sector; what still fails is listed and
// skipped. A read that comes up short of the size the image had when opened
// means it shrank: the survey stops there with an error and what it found.
//
// Packs lie on a grid of 2048-byte sectors, but the grid need not start at
// the image's first byte: an image of a whole disk whose recorder area
// starts at an odd 512-byte sector, or of one partition, moves it by 512,
// 1024 or 1536 bytes. The survey starts on the image's own grid and moves
// to another where that one shows pack after pack and its own shows none,
// going back only to where the other grid's packs began.
class SectorSurvey {
public:
    // Small enough that a piece is still in the processor's cache when it
    // is looked at.
    static constexpr std::size_t PieceBytes = 256 << 10;

    explicit SectorSurvey(ImageSource& source) : Source_(source) {}

    // progress is called after each piece, on either thread but never on
    // both at once. cancel, when given and set (from a signal handler or
    // another thread), stops the survey within a piece. Whatever stops the
    // survey early, an exception from progress or from the image included,
    // the chunks found until then are kept and End says why it stopped.
    SurveyResult Run(const std::function<void(const SurveyProgress&)>& progress = {},
                     const std::atomic<bool>* cancel = nullptr);

private:
    ImageSource& Source_;
};
