#pragma once

#include "Ac3Track.h"
#include "SoundTracks.h"
#include "ChunkRecord.h"
#include "PackRecogniser.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

// Groups the survey's sectors into chunks, one sector at a time, keeping
// only the chunk being built. It decides from what the recogniser says of
// each pack and never sees a sector's bytes. A chunk is a run of neighbouring packs: a
// sector that is not a pack, or cannot be read, ends it. A pack joins the
// current chunk when it continues it: same mux rate and picture settings,
// the clock running on, time stamps moving on, the video's slices going on
// row by row, and the AC-3 frame left open by the chunk finished by this
// pack's leading bytes with a CRC that checks. A pack that breaks the clock starts a new chunk
// there; one that breaks what the streams say may show the cut late, so
// the cut goes before the packs since the last one that proved itself
// where the evidence points (see CutAmongUnproven).
class ChunkBuilder {
public:
    explicit ChunkBuilder(std::vector<ChunkRecord>& chunks) : Chunks_(chunks) {}

    void Pack(std::uint64_t offset, const PackInfo& pack);
    void NotPack();
    // Sectors that could not be read. They end the chunk: nothing says the
    // next pack continues it. A chunk that starts right after them records
    // how many were lost, when a chunk ended right before them, so the
    // joiner can weigh the pair as it weighs any other cut.
    void Unreadable(std::uint64_t sectors);
    // Closes the chunk being built.
    void Finish();

private:
    // The sound streams followed, one of each kind: the first seen.
    struct SoundTracks {
        Ac3Track Ac3;
        MpegAudioTrack Mpeg;
        LpcmTrack Lpcm;
    };
    // Follows the pack's sound where it continues; a track it breaks starts
    // again from this pack, as at a chunk's start.
    static void PickUpSound(SoundTracks& sound, const PackInfo& pack);

    // Everything known about the chunk being built; small, so it can be
    // kept aside and taken back.
    struct State {
        ChunkRecord Chunk;
        SoundTracks Sound;
        bool HasLastVideoStamp = false;
        std::uint64_t PlainStep = 0; // the smallest clock step between neighbours seen
        // Where the AC-3 and the video evidence each began in this chunk:
        // only evidence older than the unproven packs proves them.
        std::uint64_t Ac3Since = NotYet;
        std::uint64_t VideoSince = NotYet;
    };
    static constexpr std::uint64_t NotYet = ~std::uint64_t {0};

    // Packs added since the last one whose streams showed they continue the
    // chunk (an AC-3 packet that finished the open frame, video whose first
    // start code followed on). A pack that breaks with the chunk by what its
    // streams say may have been preceded by some of these from the same
    // recording, so the cut may go before them.
    static constexpr std::size_t MaxUnproven = 32;
    static_assert(MaxUnproven <= 32, "places among the unproven packs are kept as bits");
    struct Unproven {
        std::uint64_t Offset;
        PackInfo Pack;
        State Before;
        // 2 where its video went on only as another slice of the same row,
        // 1 at a new picture after a finished one, 4 where it came later
        // than a frame still arriving was due, 3 where only a little later
        std::uint8_t Doubt;
    };

    bool ClockContinues(const PackInfo& pack) const;
    // How many ticks the pack comes past the time a picture or audio frame
    // still arriving in the chunk was due; continuity::NothingDue when
    // nothing is.
    std::int64_t Lateness(const PackInfo& pack) const;
    // False when the streams break with the chunk (late when the pack came
    // too late for it); proven tells whether they showed evidence of
    // continuing it.
    bool StreamsContinue(const PackInfo& pack, SoundTracks& sound, bool& proven, int& doubt, bool& late) const;
    void Start(std::uint64_t offset, const PackInfo& pack);
    // followed, when given, is the chunk's AC-3 track with this pack's
    // packet followed.
    void Add(std::uint64_t offset, const PackInfo& pack, bool proven, int doubt = 0,
             const SoundTracks* followed = nullptr);
    // The first unproven pack that may as well start another recording: as
    // the chunk ends, the first that came late, or the first unproven one
    // where it came after a longer silence than a recording with sound
    // keeps; where too many went unproven, the first after such a silence.
    // (Lateness alone does not settle those: some multiplexers are late
    // for a while, and nothing ends the run to show otherwise.)
    // UnprovenCount_ when there is none.
    std::size_t FirstSuspect(bool atEnd) const;
    // Where the unproven packs must be settled without a pack that breaks
    // with the chunk, they stand apart from the first suspect on, for the
    // joiner to place; true when they did.
    bool SettleUnproven(bool atEnd);
    // tied: the unproven packs before which the cut is as likely.
    std::size_t CutAmongUnproven(const PackInfo& breaking, bool& sure, std::uint32_t& tied) const;
    // Ends the chunk before unproven pack cut and builds a new one of the
    // unproven packs from there on, ending it again before each unproven
    // pack whose bit is set in alsoBefore.
    void RestartFrom(std::size_t cut, std::uint32_t alsoBefore = 0);
    void Emit(const State& state);

    std::vector<ChunkRecord>& Chunks_;
    bool Open_ = false;
    State State_;
    std::array<Unproven, MaxUnproven> Unproven_ {};
    std::array<Unproven, MaxUnproven> Moved_ {};
    std::size_t UnprovenCount_ = 0;
    // Unreadable sectors since the last chunk ended, while nothing else
    // came between.
    std::uint64_t LostSinceChunk_ = 0;
};
