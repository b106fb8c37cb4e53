#pragma once

#include "CutJudge.h"

#include <cstddef>

// Judges a cut by decoding across it with the MPEG-2 video, AC-3 and MPEG
// audio decoders (LPCM is read as it is).
//
// Pictures: the video of both sides is joined and the picture the cut lies
// in is decoded with one or two pictures after it, from the last key
// picture before it when that is near, else from that picture alone. The
// bits of another recording run into a slice and the decoder soon finds
// codes that mean nothing; where they happen to decode, the rows below the
// cut do not go on from the rows above it; and where the cut falls between
// pictures, the next picture's place in its group shows a missing stretch.
// `before` must reach back to the header of the picture the cut lies in,
// and to a sequence header unless `video` is known (one is then made up
// with the default matrices, and pictures that brought their own decode
// less well); `after` must hold the rest of that picture and one more.
//
// Sound: the samples of both sides are joined, and how well the samples
// before the cut predict the ones after it is set against how well they
// predict one another. Silence, or noise that no past foretells, decides
// nothing.
//
// Any bytes are safe: only the first MaxPacks packs of each side are read,
// decoding stops after a few pictures and a few hundred milliseconds of
// sound, and bytes that are no packs give Unknown.
class DecodingCutJudge final : public CutJudge {
public:
    // The packs of each side the judge looks at: a DVD's rate at most puts
    // one picture in about 25 packs, and a group of pictures farther back
    // than this is not worth its decoding.
    static constexpr std::size_t MaxPacks = 128;

    CutEvidence Judge(std::span<const std::byte> before, std::span<const std::byte> after,
                      const VideoSettings& video) override;
};
