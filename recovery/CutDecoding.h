#pragma once

#include "CutJudge.h"

#include <cstddef>

// Judges a cut by decoding across it with the MPEG-2 video, AC-3 and MPEG
// audio decoders (LPCM is read as it is).
//
// Pictures: the video of both sides is joined, and the picture the cut lies
// in is decoded with the one before it and the one after it. The bits of
// another recording run into a slice and the decoder soon finds codes that
// mean nothing; where they happen to decode, the slices stop covering the
// picture from top to bottom, or the next pictures are out of their place
// in the group (a missing stretch of the same recording shows so too). A
// cut right before a group header shows none of that, and is left Unknown.
// `before` must reach back to the header of the picture the cut lies in,
// and to a sequence header unless `video` is known: one is then made up
// with the default matrices (recorders send none of their own; pictures
// that did would decode less well, but a slice still reads or does not).
// `after` must hold the rest of that picture, and for a cut between two
// pictures the whole next one.
//
// Sound: the frames are walked from both sides; one that the other side
// does not finish, or that does not decode, breaks. Otherwise the samples
// are joined and how well the samples before the cut foretell the ones
// after it is set against how well they foretell one another. Silence, or
// noise that no past foretells, decides nothing. One whole frame before the
// cut is the least it needs (LPCM, read as it was sent, a few hundred
// samples on each side); DVD streams carry the sound of a second in a few
// dozen of their packs, bunched, so a side of 64 packs usually holds it.
//
// Any bytes are safe: only the last MaxPacks packs before the cut and the
// first after it are read, a few pictures and frames at most are decoded,
// and bytes that are no packs give Unknown.
class DecodingCutJudge final : public CutJudge {
public:
    // The packs of each side the judge looks at: at a DVD's highest rate a
    // picture takes up to about 30 packs, and the judge needs one and a bit
    // on each side.
    static constexpr std::size_t MaxPacks = 64;

    CutEvidence Judge(std::span<const std::byte> before, std::span<const std::byte> after,
                      const VideoSettings& video) override;
};
