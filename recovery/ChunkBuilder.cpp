#include "ChunkBuilder.h"

#include "Continuity.h"
#include "VideoStartCodes.h"

#include <algorithm>
#include <cstdint>

namespace {

// The sound decoder's buffer holds a fraction of a second, so once a
// recording's sound runs its multiplexer never falls silent for longer.
constexpr std::uint64_t LongestQuiet = ScrPerSecond / 10;

// The doubt of a pack later than a frame still arriving in the chunk was
// due: the likeliest place of a cut among the unproven packs, more than
// any slice that goes on doubtfully.
constexpr int LateDoubt = 4;
// Of one past that time by less than the leeway between neighbours: not a
// reason to cut, but a likely place where there is one.
constexpr int SlightlyLateDoubt = 3;
// Of a pack whose first slice begins the row the chunk's last slice began:
// encoders that write one slice to a row never do so.
constexpr int SameRowDoubt = 2;
// Packs after which a chunk has shown the pauses its multiplexer makes.
constexpr std::uint64_t KnownPauses = 32;

// The chunk's video stream so far, as the edge of a stream to follow.
std::span<const std::byte> TailOf(const ChunkRecord& chunk) { return std::span(chunk.VideoTail).first(chunk.VideoTailLength); }

} // namespace

bool ChunkBuilder::ClockContinues(const PackInfo& pack) const
{
    const ChunkRecord& chunk = State_.Chunk;
    return !chunk.EndsStream && pack.MuxRate == chunk.MuxRate &&
           continuity::ClockContinues(chunk.LastScr, pack.Scr, pack.MuxRate, 1) &&
           continuity::SettingsAgree(chunk.Video, pack.Video);
}

std::int64_t ChunkBuilder::Lateness(const PackInfo& pack) const
{
    const ChunkRecord& chunk = State_.Chunk;
    std::int64_t late = continuity::NothingDue;
    if (chunk.HasLastCode && State_.HasLastVideoStamp)
        late = continuity::LateForPicture(pack.Scr, chunk.LastCode, chunk.LastVideoStamp, chunk.PicturesSinceStamp,
                                          chunk.Video.Known() ? chunk.Video : pack.Video);
    const Ac3Track& ac3 = State_.Sound.Ac3;
    if (ac3.Synced && ac3.Have != 0 && ac3.HasNextPts)
        late = std::max(late, continuity::LateForFrame(pack.Scr, ac3.NextPts, ac3.FrameTicks));
    const MpegAudioTrack& mpeg = State_.Sound.Mpeg;
    if (mpeg.Synced && mpeg.Have != 0 && mpeg.HasNextPts)
        late = std::max(late, continuity::LateForFrame(pack.Scr, mpeg.NextPts, mpeg.FrameTicks));
    return late;
}

bool ChunkBuilder::StreamsContinue(const PackInfo& pack, SoundTracks& sound, bool& proven, int& doubt,
                                   bool& late, Broken& broken) const
{
    const ChunkRecord& chunk = State_.Chunk;
    proven = false;
    doubt = 0;
    broken = Broken::Rows;
    // A pack later than the buffer model allows only doubts the join:
    // multiplexers do send packs late, and players play them.
    const std::int64_t due = Lateness(pack);
    const std::int64_t lateness =
        due == continuity::NothingDue ? due : due - static_cast<std::int64_t>(State_.Chunk.Lateness);
    late = lateness > continuity::LateMargin;
    const std::uint64_t unprovenSince = UnprovenCount_ == 0 ? NotYet : Recent(UnprovenCount_ - 1).Offset;
    bool audioProof = false;
    if (pack.HasVideoStamp && State_.HasLastVideoStamp) {
        // The stamp is of the first picture whose code begins in the pack.
        const unsigned straddled =
            pack.VideoLength != 0 ? PicturesAfter(TailOf(chunk), pack.VideoEdge) - pack.VideoEdge.Pictures : 0;
        const VideoSettings& settings = chunk.Video.Known() ? chunk.Video : pack.Video;
        if (!continuity::StampFollowsPictures(chunk.LastVideoStamp, pack.VideoStamp,
                                              std::uint64_t {chunk.PicturesSinceStamp} + 1 + straddled,
                                              PicturePeriod(settings.RateCode))) {
            broken = Broken::Stamp;
            return false;
        }
    }
    if (pack.VideoLength != 0 && chunk.HasLastCode) {
        const video::StartCodes codes = CodesAfter(TailOf(chunk), pack.VideoEdge);
        const VideoSettings& settings = chunk.Video.Known() ? chunk.Video : pack.Video;
        if (codes.HasFirst) {
            if (!video::CodesContinue(chunk.LastCode, codes.First, settings.Rows(), chunk.SeenRows))
                return false;
            // Encoders rarely cut a row into several slices, so another
            // slice of the same row is allowed but doubtful; a new picture
            // after a finished one proves nothing either, as any recording
            // may be at a picture's start. Only going on inside a picture
            // shows a pack follows the one before, and the chain of such
            // packs proves the chunk from where it began.
            // Nor does a row going on after a longer silence than a
            // recording with sound keeps: there another recording's
            // pictures, laid out alike, go on from this one's by chance.
            // (Unless an AC-3 frame left open will show it: some
            // multiplexers do pause so, early in a recording.)
            const Ac3Track& ac3 = State_.Sound.Ac3;
            const bool frameWillShow = ac3.Synced && ac3.Have != 0;
            if (codes.First == chunk.LastCode)
                doubt = SameRowDoubt;
            else if (!video::WithinPicture(chunk.LastCode, codes.First) ||
                     (ScrAdvance(chunk.LastScr, pack.Scr) > LongestQuiet && !frameWillShow))
                doubt = 1;
            proven = doubt == 0 && State_.VideoSince < unprovenSince;
        }
    }
    // Only a frame left open before is evidence; a stream picked up here
    // proves nothing yet. LPCM has no frames to finish: its format and time
    // can break with the chunk, but a pack of another recording with the
    // same settings and clock passes them as well.
    broken = Broken::Sound;
    if (pack.HasAc3) {
        const bool wasSynced = sound.Ac3.Synced;
        if (!FollowAc3(sound.Ac3, pack.Ac3))
            return false;
        audioProof = audioProof || (wasSynced && State_.Ac3Since < unprovenSince);
    }
    // MPEG audio frames carry no check over their sound, and recordings
    // made with the same settings and clock lay theirs out alike, frame for
    // frame: where they go on is no proof, only where they do not.
    if (pack.HasMpegAudio && !FollowMpegAudio(sound.Mpeg, pack.MpegAudio))
        return false;
    if (pack.HasLpcm && !FollowLpcm(sound.Lpcm, pack.Lpcm))
        return false;
    broken = Broken::Nothing;
    proven = proven || audioProof;
    if (late) {
        // Of a late pack, only sound running on shows it continues the
        // chunk; a slice row can go on by chance.
        doubt = LateDoubt;
        proven = audioProof;
    } else if (lateness > 0) {
        // Late within the leeway: where another recording's packs follow,
        // their lateness grows pack by pack from about here.
        doubt = std::max(doubt, SlightlyLateDoubt);
    }
    return true;
}

std::size_t ChunkBuilder::CutAmong(std::span<const Kept> packs, const PackInfo& breaking, bool& sure,
                                   std::uint64_t& tied) const
{
    // The cut lies before one of the packs kept or before the pack
    // that broke with the chunk. Where video went on only doubtfully (or at
    // a new picture, a little less so) is the likeliest place; then where
    // the clock stepped unusually: within a recording the multiplexer mostly
    // sends pack after pack at its plain step, while across a cut the step
    // is whatever two clocks differ by, often a longer silence than a
    // recording with sound keeps. Such a silence outweighs a pack that came
    // late: some multiplexers send late for stretches at a time, and a piece
    // of the disk may end in one. Of equally likely places the earliest is
    // taken, and the caller is told it was not sure.
    const auto likelihood = [&](const State& before, std::uint64_t scr, int doubt) {
        const std::uint64_t step = ScrAdvance(before.Chunk.LastScr, scr);
        const bool unusual = !continuity::StepsPlainly(step, State_.PlainStep);
        // Longer than any the chunk took in a good run of packs: its own
        // pauses are of a few lengths, another clock's jump of any.
        const bool longest = unusual && before.Chunk.Sectors >= KnownPauses && step > before.LongestStep;
        return doubt + (unusual ? 1 : 0) + (longest ? 1 : 0) + (step > LongestQuiet ? LateDoubt : 0);
    };
    std::size_t cut = packs.size();
    int best = likelihood(State_, breaking.Scr, 0);
    sure = true;
    tied = 0;
    for (std::size_t i = packs.size(); i-- > 0;) {
        const Kept& pack = packs[i];
        const int here = likelihood(pack.Before, pack.Pack.Scr, pack.Doubt);
        if (here > best)
            tied = 0;
        if (here >= best) {
            sure = here > best;
            best = here;
            cut = i;
            tied |= std::uint64_t {1} << i;
        }
    }
    return cut;
}

std::size_t ChunkBuilder::SuspectCount(Broken broken) const
{
    std::uint64_t since = NotYet;
    if (broken == Broken::Sound)
        since = LastSoundAt_;
    else if (broken == Broken::Stamp)
        since = LastStampAt_; // the pictures were counted from there
    else if (broken == Broken::Rows)
        since = LastVideoAt_;
    std::size_t count = 0;
    while (count < RecentCount_ && Recent(count).Offset > since)
        ++count;
    // Where the packs kept do not reach back to it, where the cut lies is
    // not known; it is sought among the unproven packs, as for any break.
    if (count == RecentCount_)
        count = 0;
    return std::max(count, UnprovenCount_);
}

std::span<const ChunkBuilder::Kept> ChunkBuilder::Suspects(std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        Suspects_[i] = Recent(count - 1 - i);
    return std::span(Suspects_).first(count);
}

std::size_t ChunkBuilder::SoundAloneBefore(std::span<const Kept> packs, std::size_t cut) const
{
    while (cut > 0) {
        const Kept& pack = packs[cut - 1];
        // (A navigation pack alone carries no sound to be placed by: it
        // stays with the packs it came after.)
        const bool framedSoundAlone =
            pack.Pack.VideoLength == 0 && !pack.Pack.HasLpcm && (pack.Pack.HasAc3 || pack.Pack.HasMpegAudio);
        if (pack.Proven || !framedSoundAlone ||
            continuity::StepsPlainly(ScrAdvance(pack.Before.Chunk.LastScr, pack.Pack.Scr), State_.PlainStep))
            break;
        --cut;
    }
    return cut;
}

std::size_t ChunkBuilder::FirstSuspect(bool atEnd) const
{
    for (std::size_t i = 0; i < UnprovenCount_; ++i) {
        const Kept& pack = Recent(UnprovenCount_ - 1 - i);
        const std::uint64_t step = ScrAdvance(pack.Before.Chunk.LastScr, pack.Pack.Scr);
        const bool quiet = step > LongestQuiet;
        // A pack late after a plain step is one the multiplexer sent late,
        // as it goes on sending them; after a jump of the clock, the late
        // pack is another recording's.
        const bool lateAfterJump = pack.Doubt == LateDoubt && !continuity::StepsPlainly(step, State_.PlainStep);
        if (atEnd ? lateAfterJump || quiet : quiet || RowBegunAgain(pack))
            return i;
    }
    return UnprovenCount_;
}

bool ChunkBuilder::RowBegunAgain(const Kept& pack)
{
    return pack.Doubt == SameRowDoubt && !pack.Before.RepeatsRows;
}

bool ChunkBuilder::SettleUnproven(bool atEnd)
{
    const std::size_t cut = FirstSuspect(atEnd);
    if (cut == UnprovenCount_)
        return false;
    // Packs of sound alone before the cut stand apart, for the joiner to
    // place by decoding them against both sides.
    const std::span<const Kept> packs = Suspects(UnprovenCount_);
    const bool rowAgain = RowBegunAgain(packs[cut]);
    const std::size_t apart = SoundAloneBefore(packs, cut);
    RestartFrom(packs, apart, apart != cut ? std::uint64_t {1} << cut : 0);
    // Cut once for a row begun again, the packs after may be of an encoder
    // that writes several slices to a row: they are not cut so again.
    if (rowAgain)
        State_.RepeatsRows = true;
    return true;
}

void ChunkBuilder::Pack(std::uint64_t offset, const PackInfo& pack)
{
    if (!Open_) {
        Start(offset, pack);
        return;
    }
    if (!ClockContinues(pack)) {
        Finish();
        Start(offset, pack);
        return;
    }
    SoundTracks sound = State_.Sound;
    bool proven = false;
    int doubt = 0;
    bool late = false;
    Broken broken = Broken::Nothing;
    if (StreamsContinue(pack, sound, proven, doubt, late, broken)) {
        if (!proven && UnprovenCount_ == MaxUnproven && SettleUnproven(false)) {
            Pack(offset, pack);
            return;
        }
        Add(offset, pack, proven, doubt, &sound);
        return;
    }
    const std::span<const Kept> kept = Suspects(SuspectCount(broken));
    bool sure = true;
    std::uint64_t tied = 0;
    const std::size_t cut = CutAmong(kept, pack, sure, tied);
    const std::size_t apart = SoundAloneBefore(kept, cut);
    if (cut == kept.size()) {
        // The cut is right here; the unproven packs stay, but for those of
        // sound alone right before it, which stand apart.
        if (apart != cut) {
            RestartFrom(kept, apart);
            Finish();
        } else {
            Open_ = false;
            EmitWithUnproven();
        }
        Start(offset, pack);
        return;
    }
    // A pack late for the chunk may be late for the unproven packs as well,
    // unless the first of them came late too: there another recording's
    // packs began.
    const bool lateSince = kept[cut].Doubt == LateDoubt;
    // Where several places were as likely, the packs are cut at each of
    // them: pieces the joiner can put together, rather than one that may
    // hold the end of one recording and the start of another.
    RestartFrom(kept, apart, (sure ? 0 : tied) | (apart != cut ? std::uint64_t {1} << cut : 0));
    if ((late && !lateSince) || !sure) {
        // Where the pack came late for the chunk, or two places were as
        // likely, nothing says where among the unproven packs the cut lies:
        // they stand alone, for the joiner to place.
        Finish();
        Start(offset, pack);
        return;
    }
    Pack(offset, pack);
}

void ChunkBuilder::Start(std::uint64_t offset, const PackInfo& pack)
{
    Open_ = true;
    State_ = State {};
    State_.Chunk.Offset = offset;
    // Beyond what 32 bits count the lost stretch says nothing anyway.
    State_.Chunk.UnreadableBefore =
        LostSinceChunk_ <= UINT32_MAX ? static_cast<std::uint32_t>(LostSinceChunk_) : 0;
    LostSinceChunk_ = 0;
    State_.Chunk.FirstScr = pack.Scr;
    State_.Chunk.LastScr = pack.Scr;
    State_.Chunk.MuxRate = pack.MuxRate;
    RecentCount_ = 0;
    UnprovenCount_ = 0;
    LastSoundAt_ = NotYet;
    LastVideoAt_ = NotYet;
    LastStampAt_ = NotYet;
    PickUpSound(State_.Sound, pack);
    Add(offset, pack, true);
}

void ChunkBuilder::PickUpSound(SoundTracks& sound, const PackInfo& pack)
{
    if (pack.HasAc3 && !FollowAc3(sound.Ac3, pack.Ac3))
        sound.Ac3 = Ac3Track {.LeadValid = false};
    if (pack.HasMpegAudio && !FollowMpegAudio(sound.Mpeg, pack.MpegAudio)) {
        sound.Mpeg = MpegAudioTrack {.LeadValid = false, .LeadCounted = false};
        FollowMpegAudio(sound.Mpeg, pack.MpegAudio);
    }
    if (pack.HasLpcm && !FollowLpcm(sound.Lpcm, pack.Lpcm)) {
        sound.Lpcm = LpcmTrack {};
        FollowLpcm(sound.Lpcm, pack.Lpcm);
    }
}

void ChunkBuilder::Add(std::uint64_t offset, const PackInfo& pack, bool proven, int doubt, const SoundTracks* followed)
{
    if (proven || UnprovenCount_ == MaxUnproven)
        UnprovenCount_ = 0;
    if (!proven)
        ++UnprovenCount_;
    Kept& kept = Recent_[RecentNext_];
    RecentNext_ = (RecentNext_ + 1) % MaxRecent;
    RecentCount_ = std::min(RecentCount_ + 1, MaxRecent);
    kept.Offset = offset;
    kept.Pack = pack;
    kept.Before = State_;
    kept.Doubt = static_cast<std::uint8_t>(doubt);
    kept.Proven = proven;
    kept.Late = offset != State_.Chunk.Offset ? Lateness(pack) : continuity::NothingDue;
    if (doubt == SameRowDoubt)
        State_.RepeatsRows = true;
    if (pack.HasAc3 || pack.HasMpegAudio || pack.HasLpcm)
        LastSoundAt_ = offset;
    if (pack.VideoLength != 0)
        LastVideoAt_ = offset;
    if (pack.HasVideoStamp)
        LastStampAt_ = offset;
    // A multiplexer that sends late does so all along: the chunk's habit,
    // learnt from packs whose streams showed they continue it, is what a
    // pack is late against. (An unproven pack may be another recording's,
    // and a habit learnt from those would creep on with them.)
    if (proven)
        LearnLateness(kept.Late);
    // A sound stream that begins inside the chunk may begin late: some
    // multiplexers send the sound a second behind its time all along, so
    // its first packet shows the habit its later ones are late against.
    // (Learnt once, it cannot creep on with another recording's packs.)
    if (followed != nullptr) {
        const auto begins = [&](bool wasSynced, const auto& track) {
            if (!wasSynced && track.Synced && track.Have != 0 && track.HasNextPts)
                LearnLateness(continuity::LateForFrame(pack.Scr, track.NextPts, track.FrameTicks));
        };
        begins(State_.Sound.Ac3.Synced, followed->Ac3);
        begins(State_.Sound.Mpeg.Synced, followed->Mpeg);
    }
    // The chunk kept aside above is as it was before this pack's audio.
    if (followed != nullptr)
        State_.Sound = *followed;

    ChunkRecord& chunk = State_.Chunk;
    const auto since = [offset](bool synced, std::uint64_t& from) {
        if (!synced)
            from = NotYet;
        else if (from == NotYet)
            from = offset;
    };
    since(State_.Sound.Ac3.Synced, State_.Ac3Since);
    if (offset != chunk.Offset) {
        const std::uint64_t step = ScrAdvance(chunk.LastScr, pack.Scr);
        if (State_.PlainStep == 0 || step < State_.PlainStep)
            State_.PlainStep = step;
        State_.LongestStep = std::max(State_.LongestStep, step);
        // Rows that go on across a longer silence than a recording with
        // sound keeps go on by chance: the chain of slices proves nothing
        // from before it.
        if (step > LongestQuiet)
            State_.VideoSince = offset;
    }
    chunk.Sectors = (offset - chunk.Offset) / PackBytes + 1;
    chunk.Bytes += pack.Length;
    chunk.LastScr = pack.Scr;
    chunk.Streams |= pack.Streams;
    chunk.EndsStream = pack.EndsStream;
    if (!chunk.Video.Known())
        chunk.Video = pack.Video;
    const bool stampedBefore = chunk.HasVideoStamps;
    if (pack.HasVideoStamp) {
        if (!chunk.HasVideoStamps)
            chunk.FirstVideoStamp = pack.VideoStamp;
        chunk.HasVideoStamps = true;
        chunk.LastVideoStamp = pack.VideoStamp;
        State_.HasLastVideoStamp = true;
    }
    if (pack.VideoLength == 0)
        return;
    const VideoEdges& video = pack.VideoEdge;
    const video::StartCodes codes = CodesAfter(TailOf(chunk), video);
    // The stamp belongs to the first picture whose code begins in the
    // packet, not to one whose code the packet boundary cut in two.
    const unsigned inside = video.Pictures;
    const unsigned straddled = PicturesAfter(TailOf(chunk), video) - inside;
    const auto saturated = [](unsigned count) { return static_cast<std::uint16_t>(std::min(count, 0xFFFFu)); };
    if (pack.HasVideoStamp) {
        if (!stampedBefore)
            chunk.PicturesBeforeStamp = saturated(chunk.PicturesBeforeStamp + straddled);
        chunk.PicturesSinceStamp = saturated(inside > 0 ? inside - 1 : 0);
    } else if (stampedBefore) {
        chunk.PicturesSinceStamp = saturated(chunk.PicturesSinceStamp + inside + straddled);
    } else {
        chunk.PicturesBeforeStamp = saturated(chunk.PicturesBeforeStamp + inside + straddled);
    }
    if (!chunk.HasVideoHead) {
        chunk.HasVideoHead = true;
        chunk.VideoHeadLength = video.HeadLength;
        chunk.VideoHead = video.Head;
    }
    if (codes.HasFirst && !chunk.HasFirstCode) {
        chunk.HasFirstCode = true;
        chunk.FirstCode = codes.First;
    }
    if (codes.HasFirst)
        chunk.SeenRows = static_cast<std::uint8_t>(video::LowestRow(video::LowestRow(chunk.SeenRows, codes.First), codes.Last));
    if (codes.HasLast) {
        chunk.HasLastCode = true;
        chunk.LastCode = codes.Last;
        if (State_.VideoSince == NotYet || (doubt != 0 && codes.HasFirst))
            State_.VideoSince = offset;
    }
    // The last bytes of the video so far, which may hold the start of a
    // code the next packet finishes.
    StreamTail tail {chunk.VideoTailLength, chunk.VideoTail};
    tail.Append(video);
    chunk.VideoTailLength = tail.Length;
    chunk.VideoTail = tail.Bytes;
    chunk.HasVideoTail = true;
}

void ChunkBuilder::NotPack()
{
    Finish();
    LostSinceChunk_ = 0;
}

void ChunkBuilder::Unreadable(std::uint64_t sectors)
{
    if (Open_) {
        Finish();
        LostSinceChunk_ = sectors;
    } else if (LostSinceChunk_ != 0) {
        LostSinceChunk_ += sectors;
    }
}

void ChunkBuilder::Emit(const State& state)
{
    ChunkRecord chunk = state.Chunk;
    chunk.PlainStep = static_cast<std::uint32_t>(std::min<std::uint64_t>(state.PlainStep, UINT32_MAX));
    // The record describes one sound stream: AC-3 where there is any, as
    // its frames check themselves, else MPEG audio, else LPCM. Both framed
    // kinds keep their edges alike; MPEG audio's carry no check register.
    const auto framed = [&chunk](const auto& track, std::uint8_t stream, std::uint32_t format, std::uint16_t leadCrc,
                                 std::uint16_t tailCrc) {
        chunk.SoundStream = stream;
        chunk.SoundFormat = format;
        chunk.HasAudioPts = track.HasFirstPts;
        chunk.FirstAudioPts = track.FirstPts;
        chunk.HasNextAudioPts = track.HasNextPts;
        chunk.NextAudioPts = track.NextPts;
        chunk.Lead = {.FrameBytes = track.FrameBytes,
                      .Length = track.LeadLength,
                      .Crc = leadCrc,
                      .Known = !track.LeadOpen && track.LeadValid,
                      .Open = track.LeadOpen && track.LeadValid && track.LeadLength != 0};
        chunk.Tail = {.FrameBytes = track.FrameBytes, .Length = track.Have, .Crc = tailCrc, .Known = track.Synced};
    };
    const Ac3Track& ac3 = state.Sound.Ac3;
    const MpegAudioTrack& mpeg = state.Sound.Mpeg;
    if (ac3.Substream != 0) {
        framed(ac3, ac3.Substream, ac3.FrameBytes, ac3.LeadCrc, ac3.Crc);
    } else if (mpeg.Stream != 0) {
        framed(mpeg, mpeg.Stream, mpeg.Steady, 0, 0);
        chunk.HasPlacedAudioPts = !mpeg.LeadOpen && !mpeg.LeadValid && mpeg.LeadCounted && mpeg.HasPlacedPts;
        chunk.PlacedAudioPts = mpeg.PlacedPts;
        if (mpeg.LeadOpen && !mpeg.LeadValid && mpeg.LeadCounted) {
            chunk.LoneHeader = mpeg.LoneHeader;
            chunk.LoneAt = mpeg.LoneAt;
            chunk.HasLonePts = mpeg.HasLonePts;
            chunk.PlacedAudioPts = mpeg.LonePts;
        }
    } else if (state.Sound.Lpcm.Substream != 0) {
        chunk.SoundStream = state.Sound.Lpcm.Substream;
        chunk.SoundFormat = 0x100u | state.Sound.Lpcm.Format;
        // Its samples' times, where the stamps tell them exactly.
        const LpcmTimes times = ExactTimes(state.Sound.Lpcm);
        chunk.HasAudioPts = chunk.HasNextAudioPts = times.Known;
        chunk.FirstAudioPts = times.First;
        chunk.NextAudioPts = times.Next;
    }
    Chunks_.push_back(chunk);
}

void ChunkBuilder::RestartFrom(std::span<const Kept> packs, std::size_t cut, std::uint64_t alsoBefore)
{
    Emit(packs[cut].Before);
    const std::span<const Kept> moved = packs.subspan(cut);
    Start(moved[0].Offset, moved[0].Pack);
    for (std::size_t i = 1; i < moved.size(); ++i) {
        const Kept& pack = moved[i];
        if ((alsoBefore >> (cut + i) & 1u) != 0) {
            Emit(State_);
            Start(pack.Offset, pack.Pack);
            continue;
        }
        // Each pack is kept with the chunk as it was before the pack's own
        // sound: a cut before it later must not end the chunk with it. What
        // it showed of continuing the pack before still holds, so a pack not
        // proven stays a place where a later break may cut again.
        SoundTracks sound = State_.Sound;
        PickUpSound(sound, pack.Pack);
        Add(pack.Offset, pack.Pack, pack.Proven, pack.Doubt, &sound);
    }
}

void ChunkBuilder::Finish()
{
    if (!Open_)
        return;
    // Packs at the end that never showed they continue the chunk, begun
    // after a longer silence than a recording with sound keeps or late, may
    // be the start of another stretch: the joiner puts them back where the
    // streams show they go on.
    SettleUnproven(true);
    Open_ = false;
    EmitWithUnproven();
}

void ChunkBuilder::EmitWithUnproven()
{
    for (std::size_t i = 0; i < UnprovenCount_; ++i)
        LearnLateness(Recent(i).Late);
    Emit(State_);
}

void ChunkBuilder::LearnLateness(std::int64_t late)
{
    if (late > static_cast<std::int64_t>(State_.Chunk.Lateness))
        State_.Chunk.Lateness = static_cast<std::uint32_t>(std::min<std::int64_t>(late, UINT32_MAX));
}
