#pragma once

#include "Ac3Track.h"
#include "SoundTracks.h"
#include "ChunkRecord.h"
#include "PackRecogniser.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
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
// where the evidence points (see CutAmong).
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
        std::uint64_t LongestStep = 0; // and the longest
        // A slice began again the row the one before began: the encoder
        // writes several slices to a row.
        bool RepeatsRows = false;
        // Where the AC-3 and the video evidence each began in this chunk:
        // only evidence older than the unproven packs proves them.
        std::uint64_t Ac3Since = NotYet;
        std::uint64_t VideoSince = NotYet;
    };
    static constexpr std::uint64_t NotYet = ~std::uint64_t {0};

    // The packs last added, each with the chunk as it was before it: a pack
    // that breaks with the chunk may show the cut some packs back, and the
    // chunk is then ended there and built again from the packs after.
    static constexpr std::size_t MaxRecent = 64;
    struct Kept {
        std::uint64_t Offset;
        PackInfo Pack;
        State Before;
        // 2 where its video went on only as another slice of the same row,
        // 1 at a new picture after a finished one, 4 where it came later
        // than a frame still arriving was due, 3 where only a little later
        std::uint8_t Doubt;
        bool Proven; // by its streams
        // How many ticks it came past what was due in the chunk before it
        // (continuity::NothingDue when nothing was).
        std::int64_t Late;
    };
    // The last packs whose streams did not show they continue the chunk
    // (an AC-3 packet that finished the open frame, video whose first start
    // code followed on) are the likeliest places of a cut, and no more than
    // this many are left unsettled.
    static constexpr std::size_t MaxUnproven = 32;
    static_assert(MaxUnproven <= MaxRecent && MaxRecent <= 64, "places among the packs kept are kept as bits");

    bool ClockContinues(const PackInfo& pack) const;
    // How many ticks the pack comes past the time a picture or audio frame
    // still arriving in the chunk was due; continuity::NothingDue when
    // nothing is.
    std::int64_t Lateness(const PackInfo& pack) const;
    // What broke with the chunk: the video's rows, the pictures' stamps or
    // the sound.
    enum class Broken { Nothing, Rows, Stamp, Sound };
    // False when the streams break with the chunk (late when the pack came
    // too late for it); proven tells whether they showed evidence of
    // continuing it.
    bool StreamsContinue(const PackInfo& pack, SoundTracks& sound, bool& proven, int& doubt, bool& late,
                         Broken& broken) const;
    void Start(std::uint64_t offset, const PackInfo& pack);
    // followed, when given, is the chunk's AC-3 track with this pack's
    // packet followed.
    void Add(std::uint64_t offset, const PackInfo& pack, bool proven, int doubt = 0,
             const SoundTracks* followed = nullptr);
    // The first unproven pack that may as well start another recording: as
    // the chunk ends, the first that came late after a jump of the clock
    // or after a longer silence than a recording with sound keeps; where
    // too many went unproven, the first after such a silence. (Lateness
    // alone settles nothing: some multiplexers send late for a while, pack
    // after pack at their plain step, and a piece of the disk may end while
    // they do.)
    // UnprovenCount_ when there is none.
    std::size_t FirstSuspect(bool atEnd) const;
    // Where the unproven packs must be settled without a pack that breaks
    // with the chunk, they stand apart from the first suspect on, for the
    // joiner to place; true when they did.
    bool SettleUnproven(bool atEnd);
    // A pack whose first slice began again the row the chunk's last slice
    // began, where the chunk never did so before: one recording's rows
    // going on into another's by chance, unless its encoder writes several
    // slices to a row. Where no pack breaks with the chunk, the unproven
    // packs are cut there, for decoding to join again if they run on.
    static bool RowBegunAgain(const Kept& pack);
    // How many of the last packs the cut may lie before, as far back as
    // what broke can show; at least the unproven ones.
    std::size_t SuspectCount(Broken broken) const;
    // The last count packs kept, copied aside where building the chunk
    // again leaves them be.
    std::span<const Kept> Suspects(std::size_t count);
    // Where among the suspects the cut lies (packs.size() for right before
    // the breaking pack); tied: the packs before which it is as likely.
    std::size_t CutAmong(std::span<const Kept> packs, const PackInfo& breaking, bool& sure, std::uint64_t& tied) const;
    // Where the unproven packs of sound alone right before a cut begin,
    // each come after an unusual step of the clock: they may end the one
    // recording as well as start the other, whose frames go on alike
    // where the two were made alike. (Not LPCM: its packs of sound alone
    // come often, and with no frames to be placed by they would stay
    // slivers.)
    std::size_t SoundAloneBefore(std::span<const Kept> packs, std::size_t cut) const;
    // Ends the chunk before suspect cut and builds a new one of the
    // suspects from there on, ending it again before each one whose bit is
    // set in alsoBefore.
    void RestartFrom(std::span<const Kept> packs, std::size_t cut, std::uint64_t alsoBefore = 0);
    // The pack kept back fromEnd from the last one.
    const Kept& Recent(std::size_t fromEnd) const
    {
        return Recent_[(RecentNext_ + MaxRecent - 1 - fromEnd) % MaxRecent];
    }
    void Emit(const State& state);
    // Takes a lateness as the chunk's habit where it is the most seen.
    void LearnLateness(std::int64_t late);
    // Ends the chunk with its unproven packs in it: what they came late by
    // is then the chunk's own habit, which the joiner judges the next
    // chunk against.
    void EmitWithUnproven();

    std::vector<ChunkRecord>& Chunks_;
    bool Open_ = false;
    State State_;
    std::array<Kept, MaxRecent> Recent_ {};
    std::size_t RecentNext_ = 0;
    std::size_t RecentCount_ = 0;
    std::size_t UnprovenCount_ = 0; // of the last packs kept
    // The last packs that carried sound, video, and a picture's stamp.
    // Video that goes on row by row proves a pack only by the odds:
    // recordings made with the same settings lay out their pictures
    // alike, so at a cut the next row may come from another recording, and
    // only the next stamp or sound shows the cut. Sound that goes on proves
    // no more where two recordings carry the same sound; only the next
    // picture shows the cut. Each may show a cut since the last pack that
    // carried it.
    std::uint64_t LastSoundAt_ = NotYet;
    std::uint64_t LastVideoAt_ = NotYet;
    std::uint64_t LastStampAt_ = NotYet;
    std::array<Kept, MaxRecent> Suspects_ {};
    // Unreadable sectors since the last chunk ended, while nothing else
    // came between.
    std::uint64_t LostSinceChunk_ = 0;
};
