#include "ChunkBuilder.h"

#include "Ac3Frame.h"
#include "Continuity.h"
#include "VideoStartCodes.h"

#include <algorithm>
#include <cstdint>

namespace {

std::uint64_t FrameTicks(std::uint8_t rateAndSizeCode)
{
    // Only 48 kHz frames last a whole number of 90 kHz ticks; DVD-style
    // streams use nothing else.
    return (rateAndSizeCode >> 6) == 0 ? ac3::FrameTicks48k : 0;
}

// The sound decoder's buffer holds a fraction of a second, so once a
// recording's sound runs its multiplexer never falls silent for longer.
constexpr std::uint64_t LongestQuiet = ScrPerSecond / 10;

} // namespace

bool ChunkBuilder::FollowAc3(Ac3Track& track, const Ac3Packet& packet, std::span<const std::byte> sector)
{
    if (track.Substream != 0 && packet.Substream != track.Substream)
        return true;
    track.Substream = packet.Substream;
    const std::span<const std::byte> data = sector.subspan(packet.DataOffset, packet.DataLength);
    const std::size_t lead = packet.Frames > 0 ? packet.FirstFrame : data.size();

    if (track.Synced) {
        // The leading bytes finish the frame left open, exactly.
        const std::size_t need = std::size_t {track.FrameBytes} - track.Have;
        if (packet.Frames > 0 ? lead != need : lead > need)
            return false;
        track.Crc = static_cast<std::uint16_t>(ac3::Shift(track.Crc, lead) ^ packet.LeadCrc);
        track.Have = static_cast<std::uint16_t>(track.Have + lead);
        if (track.Have == track.FrameBytes) {
            if (track.Crc != ac3::WholeFrameCrc(track.FrameBytes))
                return false;
            track.Have = 0;
            track.Crc = 0;
        }
    } else if (track.LeadOpen) {
        track.LeadCrc = static_cast<std::uint16_t>(ac3::Shift(track.LeadCrc, lead) ^ packet.LeadCrc);
        if (track.LeadLength + lead > ac3::MaxFrameBytes)
            track.LeadValid = false;
        else
            track.LeadLength = static_cast<std::uint16_t>(track.LeadLength + lead);
    }
    if (packet.Frames == 0)
        return true;

    std::size_t start = packet.FirstFrame;
    std::uint16_t frameBytes = track.FrameBytes;
    std::uint64_t ticks = track.FrameTicks;
    for (unsigned frame = 0; frame < packet.Frames; ++frame) {
        if (start + 2 <= data.size() && (data[start] != std::byte {0x0B} || data[start + 1] != std::byte {0x77}))
            return false;
        if (start + ac3::HeaderBytes <= data.size()) {
            const auto code = static_cast<std::uint8_t>(data[start + 4]);
            const std::uint16_t bytes = ac3::FrameBytes(code);
            if (bytes == 0 || (frameBytes != 0 && bytes != frameBytes))
                return false;
            frameBytes = bytes;
            ticks = FrameTicks(code);
        }
        if (frameBytes == 0)
            return false;
        if (frame + 1 < packet.Frames)
            start += frameBytes;
        if (start >= data.size())
            return false;
    }
    const std::size_t have = data.size() - start;
    if (have > frameBytes)
        return false;

    if (track.LeadOpen && packet.HasPts) {
        track.HasFirstPts = true;
        track.FirstPts = packet.Pts;
    }
    if (packet.HasPts && ticks != 0) {
        if (track.HasNextPts && packet.Pts != track.NextPts)
            return false;
        track.HasNextPts = true;
        track.NextPts = packet.Pts;
    }
    track.HasNextPts = track.HasNextPts && ticks != 0;
    if (track.HasNextPts)
        track.NextPts = TimeStampAdd(track.NextPts, ticks * packet.Frames);

    track.LeadOpen = false;
    track.Synced = true;
    track.FrameBytes = frameBytes;
    track.FrameTicks = ticks;
    if (have == frameBytes) {
        track.Have = 0;
        track.Crc = 0;
    } else {
        track.Have = static_cast<std::uint16_t>(have);
        track.Crc = start == packet.TailStart ? packet.TailCrc : ac3::Crc(0, data.subspan(start));
    }
    return true;
}

ChunkBuilder::VideoEdges ChunkBuilder::EdgesOf(const PackInfo& pack, std::span<const std::byte> sector)
{
    VideoEdges edges;
    if (pack.VideoLength == 0)
        return edges;
    const std::span<const std::byte> payload = sector.subspan(pack.VideoOffset, pack.VideoLength);
    edges.Codes = video::FindStartCodes(payload);
    edges.HeadLength = static_cast<std::uint8_t>(std::min<std::size_t>(3, payload.size()));
    std::copy_n(payload.begin(), edges.HeadLength, edges.Head.begin());
    edges.TailLength = edges.HeadLength;
    std::copy_n(payload.end() - edges.TailLength, edges.TailLength, edges.Tail.begin());
    return edges;
}

namespace {

// The start codes of a video payload that follows the chunk's video,
// counting one that the packet boundary cut in two.
video::StartCodes CodesAfter(const ChunkRecord& chunk, const video::StartCodes& own,
                             std::span<const std::byte> head)
{
    const video::StartCodes across =
        video::FindStartCodesAfter(std::span(chunk.VideoTail).first(chunk.VideoTailLength), head);
    video::StartCodes codes = own;
    if (across.HasFirst) {
        codes.HasFirst = true;
        codes.First = across.First;
        if (!codes.HasLast) {
            codes.HasLast = true;
            codes.Last = across.First;
        }
    }
    return codes;
}

} // namespace

bool ChunkBuilder::ClockContinues(const PackInfo& pack) const
{
    const ChunkRecord& chunk = State_.Chunk;
    return !chunk.EndsStream && pack.MuxRate == chunk.MuxRate &&
           continuity::ClockContinues(chunk.LastScr, pack.Scr, pack.MuxRate, 1) &&
           continuity::SettingsAgree(chunk.Video, pack.Video);
}

bool ChunkBuilder::MeetsDeadlines(const PackInfo& pack) const
{
    const ChunkRecord& chunk = State_.Chunk;
    if (chunk.HasLastCode && State_.HasLastVideoStamp &&
        !continuity::ArrivesBeforeDecoding(pack.Scr, chunk.LastCode, chunk.LastVideoStamp,
                                           chunk.Video.Known() ? chunk.Video : pack.Video))
        return false;
    const Ac3Track& ac3 = State_.Ac3;
    return !ac3.Synced || ac3.Have == 0 || !ac3.HasNextPts ||
           continuity::FinishesFrameInTime(pack.Scr, ac3.NextPts, ac3.FrameTicks);
}

bool ChunkBuilder::StreamsContinue(const PackInfo& pack, const VideoEdges& video, std::span<const std::byte> sector,
                                   Ac3Track& ac3, bool& proven, int& doubt, bool& late) const
{
    const ChunkRecord& chunk = State_.Chunk;
    proven = false;
    doubt = 0;
    late = !MeetsDeadlines(pack);
    if (late)
        return false;
    const std::uint64_t unprovenSince = UnprovenCount_ == 0 ? NotYet : Unproven_[0].Offset;
    if (pack.HasVideoStamp && State_.HasLastVideoStamp &&
        !continuity::StampMovesOn(chunk.LastVideoStamp, pack.VideoStamp))
        return false;
    if (pack.HasMpegAudioPts && State_.HasLastMpegAudioPts &&
        !continuity::StampMovesOn(State_.LastMpegAudioPts, pack.MpegAudioPts))
        return false;
    if (pack.VideoLength != 0 && chunk.HasLastCode) {
        const video::StartCodes codes = CodesAfter(chunk, video.Codes, std::span(video.Head).first(video.HeadLength));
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
            if (codes.First == chunk.LastCode)
                doubt = 2;
            else if (!video::WithinPicture(chunk.LastCode, codes.First))
                doubt = 1;
            proven = doubt == 0 && State_.VideoSince < unprovenSince;
        }
    }
    if (pack.HasAc3) {
        // Only a frame left open before is evidence; a stream picked up
        // here proves nothing yet.
        const bool wasSynced = ac3.Synced;
        if (!FollowAc3(ac3, pack.Ac3, sector))
            return false;
        proven = proven || (wasSynced && State_.Ac3Since < unprovenSince);
    }
    return true;
}

std::size_t ChunkBuilder::CutAmongUnproven(const PackInfo& breaking, bool& sure) const
{
    // The cut lies before one of the unproven packs or before the pack
    // that broke with the chunk. Where video went on only doubtfully (or at
    // a new picture, a little less so) is the likeliest place; then where
    // the clock stepped unusually: within a recording the multiplexer mostly
    // sends pack after pack at its plain step, while across a cut the step
    // is whatever two clocks differ by, often a longer silence than a
    // recording with sound keeps. Of equally likely places the earliest is
    // taken, and the caller is told it was not sure.
    const auto likelihood = [&](std::uint64_t lastScr, std::uint64_t scr, int doubt) {
        const std::uint64_t step = ScrAdvance(lastScr, scr);
        return doubt + (step != State_.PlainStep ? 1 : 0) + (step > LongestQuiet ? 2 : 0);
    };
    std::size_t cut = UnprovenCount_;
    int best = likelihood(State_.Chunk.LastScr, breaking.Scr, 0);
    sure = true;
    for (std::size_t i = UnprovenCount_; i-- > 0;) {
        const Unproven& pack = Unproven_[i];
        const int here = likelihood(pack.Before.Chunk.LastScr, pack.Pack.Scr, pack.Doubt);
        if (here >= best) {
            sure = here > best;
            best = here;
            cut = i;
        }
    }
    return cut;
}

void ChunkBuilder::Pack(std::uint64_t offset, const PackInfo& pack, std::span<const std::byte> sector)
{
    Pack(offset, pack, EdgesOf(pack, sector), sector);
}

void ChunkBuilder::Pack(std::uint64_t offset, const PackInfo& pack, const VideoEdges& video,
                        std::span<const std::byte> sector)
{
    if (!Open_) {
        Start(offset, pack, video, sector);
        return;
    }
    if (!ClockContinues(pack)) {
        Finish();
        Start(offset, pack, video, sector);
        return;
    }
    Ac3Track ac3 = State_.Ac3;
    bool proven = false;
    int doubt = 0;
    bool late = false;
    if (StreamsContinue(pack, video, sector, ac3, proven, doubt, late)) {
        Add(offset, pack, video, proven, doubt, sector, &ac3);
        return;
    }
    bool sure = true;
    const std::size_t cut = CutAmongUnproven(pack, sure);
    if (cut == UnprovenCount_) {
        // The unproven packs stay: the cut is right here.
        Open_ = false;
        Emit(State_);
        Start(offset, pack, video, sector);
        return;
    }
    RestartFrom(cut);
    if (late || !sure) {
        // Where the pack came too late for the chunk's frames, or two places
        // were as likely, nothing says where among the unproven packs the
        // cut lies: they stand alone, for the joiner to place.
        Finish();
        Start(offset, pack, video, sector);
        return;
    }
    Pack(offset, pack, sector);
}

void ChunkBuilder::Start(std::uint64_t offset, const PackInfo& pack, const VideoEdges& video,
                         std::span<const std::byte> sector)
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
    UnprovenCount_ = 0;
    if (pack.HasAc3 && !FollowAc3(State_.Ac3, pack.Ac3, sector))
        State_.Ac3 = Ac3Track {.LeadValid = false};
    Add(offset, pack, video, true);
}

void ChunkBuilder::Add(std::uint64_t offset, const PackInfo& pack, const VideoEdges& video, bool proven,
                       int doubt, std::span<const std::byte> sector, const Ac3Track* followed)
{
    if (proven || UnprovenCount_ == MaxUnproven)
        UnprovenCount_ = 0;
    if (!proven) {
        Unproven& kept = Unproven_[UnprovenCount_++];
        kept.Offset = offset;
        kept.Pack = pack;
        kept.Video = video;
        kept.Before = State_;
        kept.Doubt = static_cast<std::uint8_t>(doubt);
        if (pack.HasAc3 && sector.size() >= PackBytes)
            std::copy_n(sector.begin(), PackBytes, kept.Sector.begin());
    }
    // The chunk kept aside above is as it was before this pack's audio.
    if (followed != nullptr)
        State_.Ac3 = *followed;

    ChunkRecord& chunk = State_.Chunk;
    if (!State_.Ac3.Synced)
        State_.Ac3Since = NotYet;
    else if (State_.Ac3Since == NotYet)
        State_.Ac3Since = offset;
    if (offset != chunk.Offset) {
        const std::uint64_t step = ScrAdvance(chunk.LastScr, pack.Scr);
        if (State_.PlainStep == 0 || step < State_.PlainStep)
            State_.PlainStep = step;
    }
    chunk.Sectors = (offset - chunk.Offset) / PackBytes + 1;
    chunk.Bytes += pack.Length;
    chunk.LastScr = pack.Scr;
    chunk.Streams |= pack.Streams;
    chunk.EndsStream = pack.EndsStream;
    if (!chunk.Video.Known())
        chunk.Video = pack.Video;
    if (pack.HasVideoStamp) {
        if (!chunk.HasVideoStamps)
            chunk.FirstVideoStamp = pack.VideoStamp;
        chunk.HasVideoStamps = true;
        chunk.LastVideoStamp = pack.VideoStamp;
        State_.HasLastVideoStamp = true;
    }
    if (pack.HasMpegAudioPts) {
        State_.HasLastMpegAudioPts = true;
        State_.LastMpegAudioPts = pack.MpegAudioPts;
    }
    if (pack.VideoLength == 0)
        return;
    const video::StartCodes codes = CodesAfter(chunk, video.Codes, std::span(video.Head).first(video.HeadLength));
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
    // The last three bytes of the video so far, which may hold the start
    // of a code the next packet finishes.
    std::array<std::byte, 6> joint {};
    std::copy_n(chunk.VideoTail.begin(), chunk.VideoTailLength, joint.begin());
    std::copy_n(video.Tail.begin(), video.TailLength, joint.begin() + chunk.VideoTailLength);
    const std::size_t total = std::size_t {chunk.VideoTailLength} + video.TailLength;
    chunk.VideoTailLength = static_cast<std::uint8_t>(std::min<std::size_t>(3, total));
    std::copy_n(joint.begin() + static_cast<std::ptrdiff_t>(total - chunk.VideoTailLength), chunk.VideoTailLength,
                chunk.VideoTail.begin());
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
    const Ac3Track& ac3 = state.Ac3;
    chunk.Ac3Substream = ac3.Substream;
    chunk.HasAudioPts = ac3.HasFirstPts;
    chunk.FirstAudioPts = ac3.FirstPts;
    chunk.HasNextAudioPts = ac3.HasNextPts;
    chunk.NextAudioPts = ac3.NextPts;
    chunk.Lead = {.FrameBytes = ac3.FrameBytes,
                  .Length = ac3.LeadLength,
                  .Crc = ac3.LeadCrc,
                  .Known = !ac3.LeadOpen && ac3.LeadValid};
    chunk.Tail = {.FrameBytes = ac3.FrameBytes, .Length = ac3.Have, .Crc = ac3.Crc, .Known = ac3.Synced};
    Chunks_.push_back(chunk);
}

void ChunkBuilder::RestartFrom(std::size_t cut)
{
    Emit(Unproven_[cut].Before);
    const std::size_t count = UnprovenCount_;
    std::copy_n(Unproven_.begin() + static_cast<std::ptrdiff_t>(cut), count - cut, Moved_.begin());
    const auto sectorOf = [](const Unproven& moved) {
        return moved.Pack.HasAc3 ? std::span<const std::byte>(moved.Sector) : std::span<const std::byte> {};
    };
    Start(Moved_[0].Offset, Moved_[0].Pack, Moved_[0].Video, sectorOf(Moved_[0]));
    for (std::size_t i = 1; i < count - cut; ++i) {
        const Unproven& moved = Moved_[i];
        if (moved.Pack.HasAc3 && !FollowAc3(State_.Ac3, moved.Pack.Ac3, moved.Sector))
            State_.Ac3.Synced = false;
        Add(moved.Offset, moved.Pack, moved.Video, true);
    }
}

void ChunkBuilder::Finish()
{
    if (!Open_)
        return;
    // Packs at the end that never showed they continue the chunk, begun
    // after a longer silence than a recording with sound keeps, may as well
    // be the start of another recording: they stand alone, for the joiner
    // to place.
    if (UnprovenCount_ != 0) {
        const Unproven& first = Unproven_[0];
        if (ScrAdvance(first.Before.Chunk.LastScr, first.Pack.Scr) > LongestQuiet)
            RestartFrom(0);
    }
    Open_ = false;
    Emit(State_);
}
