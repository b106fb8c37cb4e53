#pragma once

#include "ChunkRecord.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// How well chunk `next` continues chunk `last`: below zero when it cannot,
// otherwise a score that grows with the evidence. The clock and equal
// settings make a pair possible, and a clock that steps on by exactly the
// plain step of `last` counts a little; what the streams say counts more:
// an AC-3 frame finished across the cut with a CRC that checks most (also
// where `next` holds only the rest of that frame, as a recording's last
// pack of sound often does), then the audio PTS running on by exactly the
// frames in between, the picture rows going on, and the next picture's time
// stamp; after the end of a sequence of pictures, a chunk holding nothing
// to play at the plain step (the packs that close a recording). Where
// `next` starts right after unreadable sectors that follow `last`, the pair
// may instead fit across them: the clock and time stamps moved on by what
// the lost packs could carry, which joins where no rival is as good.
int ContinuationScore(const ChunkRecord& last, const ChunkRecord& next);

// Pairs with no more than this score fit by the clock alone and are never
// joined: recordings made with the same settings share their clocks.
inline constexpr int ClockOnlyScore = 3;

class CutJudge;
class ImageSource;

// Where decoding decides the cuts that the packs' headers leave in doubt:
// the judge, and the image the chunks lie on, which the judge's packs are
// read from.
struct CutDecoding {
    // The packs of each side given to the judge.
    static constexpr std::uint64_t PacksEachSide = 64;
    CutJudge& Judge;
    ImageSource& Source;
};

// Puts the chunks back into recordings: each recording is a list of chunk
// indexes in play order; recordings come in the order of their first
// chunk's place on the disk (chunks are given in disk order). A chunk is
// joined to the one that continues it best only when that one has no equal
// rival, neither among the chunks that could follow nor among those that
// could precede; there the recording ends instead. Pairs are settled
// strongest first, so a rival already joined elsewhere with better evidence
// is no rival. With decoding, chunks that lie one right after the other
// but that only the clock joins, pairs not proven by an AC-3 check word
// across the cut, pairs whose room may hold what was sent meanwhile and
// pairs whose next chunk comes later than the buffer model allows, are
// judged by decoding across the cut (without it, those last two are not
// joined, and with it only where the pictures run on; neighbours on the
// disk, however late); pairs the check word proves are parted only by
// pictures that break. Where neither side of a cut tells the pictures'
// size, decoding tries the sizes the other chunks on the disk show, and
// where a side is a chunk of a few packs, the chunks edge to edge with it
// are shown too. A chunk of LPCM sound alone shows nothing but the clock:
// it joins only where decoding shows its waveform runs on. A chunk that
// alone fills the room between two that go on from each other joins both
// where it lies in place: edge to edge with both; or in place on each side
// (right there on the disk, or the clock stepping to it as from pack to
// pack) and either holding pictures alone while the sound runs on across
// it, or with decoding showing the streams run on through it. So does a
// run of chunks joined on from the one, the last of them right before the
// other on the disk, where the one goes on into the other better than any
// rival.
std::vector<std::vector<std::size_t>> JoinChunks(std::span<const ChunkRecord> chunks,
                                                 const CutDecoding* decoding = nullptr);
