// Any bytes on both sides of a cut, as a hostile disk may hold them. The
// first byte says how many packs of the rest come before the cut (its low
// seven bits) and whether the pictures' settings are known (its high bit).
// Whatever comes back is a verdict with a measure that agrees with it.

#include "CutDecoding.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <span>

namespace {

void Check(CutVerdict verdict, double measure)
{
    const bool judged = verdict != CutVerdict::Unknown;
    if ((verdict != CutVerdict::Unknown && verdict != CutVerdict::Continues && verdict != CutVerdict::Breaks) ||
        !std::isfinite(measure) || judged != (measure >= 0) || (verdict == CutVerdict::Breaks && measure <= 0))
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::span<const std::byte> rest = std::as_bytes(std::span(data + 1, size - 1));
    const std::size_t cut = std::min<std::size_t>((data[0] & 0x7F) * PackBytes, rest.size());
    const VideoSettings video = (data[0] & 0x80) != 0 ? VideoSettings {720, 576, 2, 3} : VideoSettings {};
    DecodingCutJudge judge;
    const CutEvidence evidence = judge.Judge(rest.first(cut), rest.subspan(cut), video);
    Check(evidence.Pictures, evidence.PictureBreak);
    Check(evidence.Sound, evidence.SoundBreak);
    return 0;
}
