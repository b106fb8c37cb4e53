#pragma once

#include "PackRecogniser.h"

#include <cstddef>
#include <span>

// What decoding the bytes on both sides of a cut says about it.
enum class CutVerdict { Unknown, Continues, Breaks };

struct CutEvidence {
    CutVerdict Pictures = CutVerdict::Unknown;
    CutVerdict Sound = CutVerdict::Unknown;
    // How badly each breaks at the cut, for ranking rivals: 0 runs on as
    // inside a recording, larger breaks more; negative when not judged.
    double PictureBreak = -1;
    double SoundBreak = -1;
};

// Where the packs' headers cannot tell which of two pieces follows a
// chunk, decoding across the cut can: the joiner holds a judge without
// needing to know how it decodes.
class CutJudge {
public:
    virtual ~CutJudge() = default;
    // before: whole 2048-byte packs in play order ending at the cut;
    // after: whole packs starting at it. video: the pictures' settings as the
    // packs' sequence headers said (width, height, aspect, rate code; may be
    // unknown).
    virtual CutEvidence Judge(std::span<const std::byte> before, std::span<const std::byte> after,
                              const VideoSettings& video) = 0;
};
