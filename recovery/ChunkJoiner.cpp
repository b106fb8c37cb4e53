#include "ChunkJoiner.h"

#include "Ac3Frame.h"
#include "Continuity.h"
#include "CutJudge.h"
#include "ImageSource.h"
#include "MpegCodes.h"
#include "SoundTracks.h"
#include "VideoStartCodes.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <optional>
#include <tuple>

namespace {

// The weights of the evidence at a cut. Only their order and a few sums
// matter (see the static_asserts): a pair is joined on more than the clock,
// and one kind of evidence outweighs everything of a weaker kind.
constexpr int Impossible = -1;
// An AC-3 frame begun on one side and finished on the other with a CRC that
// checks: a 16-bit check over hundreds of bytes, wrong by chance once in
// 65,536, and outweighing all the rest together.
constexpr int FrameAcrossCut = 100;
// The sound's time stamps run on by exactly the frames between: exact to the
// tick, so a chance match needs two clocks that agree to 1/90,000 s.
constexpr int AudioPtsRunsOn = 20;
// An MPEG audio frame begun on one side and finished on the other, by
// length alone: it carries no check word, so one place in the frame's few
// hundred bytes.
constexpr int FrameLengthAcrossCut = 10;
// Frames that end and begin right at the cut: common at every pack, so it
// says the cut is at a frame boundary, not whose boundary it is.
constexpr int FramesMeetAtCut = 5;
// The picture rows going on from one side's last slice to the other's
// first: one of a few dozen rows, so weaker than any sound evidence.
constexpr int SlicesRunOn = 4;
// The next picture's time stamp one picture period on: any recording with
// the same rate has a picture due then, so it says little alone.
constexpr int NextPicture = 3;
// The clock stepping on by the multiplexer's plain step: what a busy
// multiplexer does at every pack, of any recording.
constexpr int ClockStepsPlainly = 2;
// Right after the unreadable sectors that follow the other chunk, with the
// clock having moved on by what the lost packs could carry: enough to join
// where nothing speaks against it, far less than what a cut seen whole
// shows.
constexpr int AcrossLostSectors = 3;
// Right after the other on the disk: a tie-breaker among pairs that the
// streams already join.
constexpr int LiesRightAfter = 1;
// Decoding across the cut found pictures or sound that run on as inside a
// recording and nothing that breaks: a few hundred bits of slices or
// samples that had to fit, more than any one field of a header.
constexpr int DecodedRunsOn = 30;
static_assert(DecodedRunsOn > AudioPtsRunsOn && DecodedRunsOn < FrameAcrossCut);
// The last chunk's pictures ended their sequence, and the next chunk holds
// neither pictures nor sound: the packs that close a recording (padding,
// the program's end), which follow at the plain step. Together with that
// step, enough to join where nothing else is as good; alone, no more than
// the clock.
constexpr int RecordingCloses = 1;
static_assert(1 + RecordingCloses <= ClockOnlyScore && 1 + ClockStepsPlainly + RecordingCloses > ClockOnlyScore);
constexpr int StampsFitLostSectors = 1;
// A chunk alone fills the room the clock leaves between two whose streams
// show they continue each other, edge to edge with both on the disk, or
// holding pictures alone while the sound runs on across it, in place on
// each side (right there on the disk, or at the plain step): enough to join
// it to both where nothing else is as good.
constexpr int FillsRoomInPlace = 1;
static_assert(ClockOnlyScore == 1 + ClockStepsPlainly);
static_assert(1 + AcrossLostSectors > ClockOnlyScore);
static_assert(NextPicture > 0 && FramesMeetAtCut > 0 && SlicesRunOn > 0);
static_assert(FrameLengthAcrossCut > FramesMeetAtCut && FrameLengthAcrossCut < AudioPtsRunsOn);

// Which chunk could start where; searched by the key the last chunk expects.
struct StartKey {
    std::uint64_t Key;
    std::size_t Chunk;
    friend bool operator<(const StartKey& a, const StartKey& b) { return a.Key < b.Key; }
};

constexpr std::uint64_t NoPts = ~std::uint64_t {0};
// How many chunks are looked at in the room between two; beyond that the
// room is taken as empty, so a crowded disk costs no more than this.
constexpr std::size_t MaxChunksBetween = 64;
// The most chunks looked at in the clock window after a chunk's end; a
// disk holds a few dozen chunk starts a second of clock even where its
// recordings all started at the same clock.
constexpr std::size_t MaxChunksInWindow = 256;
// The most pairs as good as each other for one end that decoding judges.
constexpr std::uint32_t MaxJudgedRivals = 4;
// How much later than the buffer model allows a chunk may come and still
// be judged by decoding: some multiplexers send the last packs of a
// picture up to two pictures late, and the sound as late all along as the
// next chunk's own packs show (a short chunk shows no habit of its own).
std::int64_t DoubtfulLateness(const ChunkRecord& next)
{
    return std::max<std::int64_t>(2 * continuity::LateMargin,
                                  static_cast<std::int64_t>(next.Lateness) + continuity::LateMargin);
}

// Neighbours on the disk may come as late as they like: a recorder writes
// on, and a multiplexer that sends late does so wherever it likes, so the
// buffer model only puts their cut in doubt, for decoding to judge.
constexpr std::int64_t NeighbourLateness = std::int64_t {ScrRange} / 300;

std::uint64_t EdgeKey(std::uint16_t length, std::uint16_t crc) { return (std::uint64_t {length} << 16) | crc; }

struct LeadKey {
    std::uint64_t Key;
    std::uint64_t Pts;
    std::size_t Chunk;
    friend bool operator<(const LeadKey& a, const LeadKey& b)
    {
        return std::tie(a.Key, a.Pts, a.Chunk) < std::tie(b.Key, b.Pts, b.Chunk);
    }
};

struct Candidate {
    std::size_t From;
    std::size_t To;
    int Score;
    bool Decoded = false; // decoding already judged the cut
    // A chunk fits between that may hold what was sent meanwhile, or the
    // next chunk comes later than the buffer model allows: only pictures
    // that decoding shows run on across the cut join the pair, as sound
    // that runs on says nothing of the pictures sent meanwhile (and two
    // recordings may carry the same sound).
    bool InDoubt = false;
    // Only the clock joins the pair, and only decoding can: LPCM sound
    // alone on one side (see LpcmAlone).
    bool ClockOnly = false;
};

// What the room the clock leaves between two chunks holds.
enum class Room { Empty, Filled, InDoubt };

std::size_t Root(std::vector<std::size_t>& parent, std::size_t x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Calls visit for every start whose key lies in [low, low + width], which
// may wrap past range, until it returns false.
template <typename Visit>
void ForEachInWindow(const std::vector<StartKey>& starts, std::uint64_t low, std::uint64_t width, std::uint64_t range,
                     Visit visit)
{
    const auto scan = [&](std::uint64_t from, std::uint64_t to) {
        auto it = std::lower_bound(starts.begin(), starts.end(), StartKey {from, 0});
        for (; it != starts.end() && it->Key <= to; ++it)
            if (!visit(it->Chunk))
                return false;
        return true;
    };
    low %= range;
    if (low + width < range) {
        scan(low, low + width);
    } else if (scan(low, range - 1)) {
        scan(0, low + width - range);
    }
}

constexpr std::uint8_t SoundStreams = Ac3Stream | MpegAudioStream | LpcmStream;
constexpr std::uint8_t PicturesOrSound = VideoStream | SoundStreams;

// Of a pair that can follow each other: the sound shows itself whole across
// the cut, by its time stamps or by a frame finished across it.
bool SoundRunsOn(const ChunkRecord& last, const ChunkRecord& next)
{
    return (last.HasNextAudioPts && next.HasAudioPts) ||
           (last.Tail.Known && next.Lead.Known && last.Tail.Length != 0 && next.Lead.Length != 0);
}

// The packs after the end of a sequence of pictures, with no sound frame
// left open, that hold nothing to play.
bool ClosesRecording(const ChunkRecord& last, const ChunkRecord& next)
{
    return last.HasLastCode && last.LastCode == video::SequenceEndCode && !(last.Tail.Known && last.Tail.Length != 0) &&
           (next.Streams & PicturesOrSound) == 0;
}

// What no cut of one recording can break, whatever lies between.
bool SameKind(const ChunkRecord& last, const ChunkRecord& next)
{
    return !last.EndsStream && last.MuxRate == next.MuxRate && continuity::SettingsAgree(last.Video, next.Video) &&
           (last.SoundStream == 0 || next.SoundStream == 0 ||
            (last.SoundStream == next.SoundStream &&
             (last.SoundFormat == 0 || next.SoundFormat == 0 || last.SoundFormat == next.SoundFormat)));
}

bool IsAc3(std::uint8_t stream) { return stream >= mpeg::FirstAc3Substream && stream <= mpeg::LastAc3Substream; }

bool SoundAlone(const ChunkRecord& chunk) { return (chunk.Streams & VideoStream) == 0; }

bool IsLpcm(std::uint8_t stream) { return stream >= mpeg::FirstLpcmSubstream && stream <= mpeg::LastLpcmSubstream; }

// LPCM's times are a sample's, rounded to ticks on both sides of a cut.
constexpr std::uint64_t LpcmTimesSlack = 2;

bool AudioTimesMeet(const ChunkRecord& last, const ChunkRecord& next)
{
    if (!IsLpcm(last.SoundStream))
        return last.NextAudioPts == next.FirstAudioPts;
    const std::uint64_t forward = TimeStampAdvance(last.NextAudioPts, next.FirstAudioPts);
    const std::uint64_t back = TimeStampAdvance(next.FirstAudioPts, last.NextAudioPts);
    return std::min(forward, back) <= LpcmTimesSlack;
}

// A pair of LPCM chunks, one of them holding sound alone: LPCM carries no
// frames to run across the cut, nor times exact to the sample where its
// multiplexer stamps it loosely, and there are no pictures on one side, so
// nothing in the packs' headers shows more than the clock. Such chunks are common where a recording ends (the
// multiplexer sends the sound left over) and after a long picture; only
// the waveform, decoded across the cut, can place them.
bool LpcmAlone(const ChunkRecord& last, const ChunkRecord& next)
{
    return IsLpcm(last.SoundStream) && IsLpcm(next.SoundStream) && (SoundAlone(last) || SoundAlone(next));
}

// The 90 kHz ticks of one frame of the sound the chunk followed, 0 where
// they are not known.
std::uint64_t FrameTicksOf(const ChunkRecord& chunk)
{
    if (IsAc3(chunk.SoundStream))
        return ac3::FrameTicks48k;
    if (chunk.SoundStream >= mpeg::FirstAudioStream && chunk.SoundStream <= mpeg::LastAudioStream)
        return mpegaudio::FrameTicks(chunk.SoundFormat);
    return 0;
}

// Where the next chunk could not place the frames its lead may hold, the
// last chunk's open frame places them: finished that many bytes on, frames of
// its size must reach the first frame the next chunk placed, with that
// frame's stamp exactly as many frames on. (MPEG audio at a DVD's 48 kHz
// keeps one frame size.)
bool FramesPlacedAcrossCut(const ChunkRecord& last, const ChunkRecord& next)
{
    if (!last.Tail.Known || last.Tail.Length == 0 || !last.HasNextAudioPts || !next.HasPlacedAudioPts ||
        next.Lead.Known || IsAc3(last.SoundStream) || last.SoundStream != next.SoundStream)
        return false;
    const std::uint16_t frameBytes = last.Tail.FrameBytes;
    const std::uint64_t frameTicks = FrameTicksOf(last);
    if (frameBytes == 0 || frameTicks == 0 || next.Lead.FrameBytes != frameBytes || last.Tail.Length >= frameBytes)
        return false;
    const std::uint16_t need = static_cast<std::uint16_t>(frameBytes - last.Tail.Length);
    if (next.Lead.Length < need || (next.Lead.Length - need) % frameBytes != 0)
        return false;
    const std::uint64_t frames = (next.Lead.Length - need) / frameBytes;
    return TimeStampAdd(last.NextAudioPts, frames * frameTicks) == next.PlacedAudioPts;
}

// Where one side's lead holds a lone header and no frame placed, the other
// side shows whether it is a frame's: the frame the last chunk left open
// must end right where the header begins, or the frame the header begins
// must end where the next chunk's lead does, with the stamps a frame apart.
// A header seen by chance says nothing either way, so this only adds.
int LoneFrameAcrossCut(const ChunkRecord& last, const ChunkRecord& next)
{
    if (IsAc3(last.SoundStream) || last.SoundStream != next.SoundStream)
        return 0;
    int score = 0;
    if (next.LoneHeader != 0 && last.Tail.Known && last.Tail.Length != 0 && !next.Lead.Known &&
        (next.LoneHeader & mpegaudio::SteadyFields) == last.SoundFormat) {
        if (last.Tail.FrameBytes - last.Tail.Length == next.LoneAt) {
            score += FrameLengthAcrossCut;
            if (last.HasNextAudioPts && next.HasLonePts && last.NextAudioPts == next.PlacedAudioPts)
                score += AudioPtsRunsOn;
        }
    }
    if (last.LoneHeader != 0 && !last.Tail.Known && next.Lead.Known && next.Lead.Length != 0 &&
        (last.LoneHeader & mpegaudio::SteadyFields) == next.SoundFormat) {
        const std::uint16_t frameBytes = mpegaudio::FrameBytes(last.LoneHeader);
        if (frameBytes == next.Lead.FrameBytes && last.Lead.Length - last.LoneAt + next.Lead.Length == frameBytes) {
            score += FrameLengthAcrossCut;
            if (last.HasLonePts && next.HasAudioPts &&
                TimeStampAdd(last.PlacedAudioPts, mpegaudio::FrameTicks(last.LoneHeader)) == next.FirstAudioPts)
                score += AudioPtsRunsOn;
        }
    }
    return score;
}

// The frame the last chunk left open, finished by exactly the next chunk's
// lead: AC-3's check word must hold over the whole frame; MPEG audio has
// only its length to show.
int FrameFinished(const ChunkRecord& last, const ChunkRecord& next)
{
    if (!IsAc3(last.SoundStream))
        return FrameLengthAcrossCut;
    const std::uint16_t whole = ac3::Shift(last.Tail.Crc, next.Lead.Length) ^ next.Lead.Crc;
    return whole == ac3::WholeFrameCrc(last.Tail.FrameBytes) ? FrameAcrossCut : Impossible;
}

// Where no frame begins in the next chunk, its sound is the rest of the
// frame the last chunk left open, or a part of it: the frame ends within it
// only where the lengths add up to the frame's, and then AC-3's check word
// must hold over the whole frame. Returns the weight of what it shows, or
// Impossible.
int OpenFrameFinished(const ChunkRecord& last, const ChunkRecord& next)
{
    const std::uint16_t frameBytes = last.Tail.FrameBytes;
    if (frameBytes == 0)
        return 0;
    const std::uint16_t need = last.Tail.Length == 0 ? 0 : static_cast<std::uint16_t>(frameBytes - last.Tail.Length);
    if (next.Lead.Length < need)
        return 0; // the frame goes on beyond the next chunk
    // A frame would have to begin where none does: AC-3's packets say where
    // theirs begin, but an MPEG audio header cut in two by a packet's end is
    // seen in neither packet.
    if (next.Lead.Length > need)
        return IsAc3(last.SoundStream) ? Impossible : 0;
    return need == 0 ? 0 : FrameFinished(last, next);
}

// A whole-disk clock runs for days, so products of counts and clock steps
// may not fit.
std::uint64_t Times(std::uint64_t a, std::uint64_t b)
{
    return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b;
}

// A pause the multiplexer may make anywhere, beyond what the recording's
// pace accounts for.
constexpr std::uint64_t PauseAmongLostPacks = ScrPerSecond / 10;

// The clock across lost sectors moves on by about what the recording spends
// on as many packs elsewhere: the two chunks' own pace, with half again for
// a busier or quieter stretch, and a pause. A second per sector, as allowed
// at a cut, would let a large stretch swallow any other recording.
bool ClockFitsLostSectors(const ChunkRecord& last, const ChunkRecord& next)
{
    const std::uint64_t packs = std::uint64_t {next.UnreadableBefore} + 1;
    const std::uint64_t steps =
        std::max<std::uint64_t>(last.Sectors, 1) - 1 + std::max<std::uint64_t>(next.Sectors, 1) - 1;
    if (steps == 0)
        return false; // no pace seen
    const std::uint64_t spent = ScrAdvance(last.FirstScr, last.LastScr) + ScrAdvance(next.FirstScr, next.LastScr);
    const std::uint64_t advance = ScrAdvance(last.LastScr, next.FirstScr);
    const std::uint64_t least = continuity::LeastStep(last.MuxRate);
    const std::uint64_t most = Times(packs, spent * 3 / (2 * steps)) + PauseAmongLostPacks;
    return advance < ScrRange / 2 && advance >= Times(packs, least) && advance <= most;
}

// Whether the AC-3 frames that must have begun among the lost sectors, with
// the rest of the frame left open before them and the part of the last one
// that reaches into the next chunk, fit in the lost sectors' bytes.
bool FramesFitLostSectors(const ChunkRecord& last, const ChunkRecord& next, std::uint64_t frames)
{
    const std::uint16_t frameBytes =
        last.Tail.Known ? last.Tail.FrameBytes : (next.Lead.Known ? next.Lead.FrameBytes : std::uint16_t {0});
    if (frameBytes == 0)
        return true;
    if (last.Tail.Known && next.Lead.Known && next.Lead.FrameBytes != 0 && next.Lead.FrameBytes != frameBytes)
        return false;
    const std::uint64_t room = std::uint64_t {next.UnreadableBefore} * PackBytes;
    if (frames > room / frameBytes + 2)
        return false;
    // An edge not seen leaves its share between none and all but a byte of
    // a frame.
    const auto whole = static_cast<std::int64_t>(frames * frameBytes);
    const std::int64_t openRest = last.Tail.Known ? (last.Tail.Length == 0 ? 0 : frameBytes - last.Tail.Length) : -1;
    const std::int64_t lead = next.Lead.Known ? next.Lead.Length : -1;
    const std::int64_t fewest = whole + std::max<std::int64_t>(openRest, 0) - (lead >= 0 ? lead : frameBytes - 1);
    const std::int64_t most = whole + (openRest >= 0 ? openRest : frameBytes - 1) - std::max<std::int64_t>(lead, 0);
    return most >= 0 && fewest <= static_cast<std::int64_t>(room);
}

// next begins on the disk right where last ends.
bool RightAfter(const ChunkRecord& last, const ChunkRecord& next) { return last.End() == next.Offset; }

// next begins right after the unreadable sectors that follow last.
bool AfterLostSectors(const ChunkRecord& last, const ChunkRecord& next)
{
    return next.UnreadableBefore != 0 && last.End() + std::uint64_t {next.UnreadableBefore} * PackBytes == next.Offset;
}

// The pair as neighbours across lost sectors: the clock, the pictures' time
// stamps and the audio PTS must each have moved on by what the lost packs
// could hold; audio stays on its grid of whole frames.
int ScoreAcrossLostSectors(const ChunkRecord& last, const ChunkRecord& next)
{
    if (!ClockFitsLostSectors(last, next))
        return Impossible;
    // Time stamps lead the clock by the decoder's buffer, which differs a
    // little from place to place in a recording.
    const std::uint64_t clockTicks = ScrAdvance(last.LastScr, next.FirstScr) / 300;
    const auto keepsPace = [&](std::uint64_t advance) {
        return advance + continuity::MaxStampGap >= clockTicks && advance <= clockTicks + continuity::MaxStampGap;
    };
    int score = 1 + AcrossLostSectors;
    // (LPCM's samples are no whole number of ticks: its times say nothing
    // of how many were lost.)
    if (last.HasNextAudioPts && next.HasAudioPts && !IsLpcm(last.SoundStream)) {
        const std::uint64_t advance = TimeStampAdvance(last.NextAudioPts, next.FirstAudioPts);
        const std::uint64_t frameTicks = FrameTicksOf(last);
        if (frameTicks == 0 || advance % frameTicks != 0 || !keepsPace(advance) ||
            !FramesFitLostSectors(last, next, advance / frameTicks))
            return Impossible;
        score += StampsFitLostSectors;
    }
    if (last.HasVideoStamps && next.HasVideoStamps) {
        const std::uint64_t advance = TimeStampAdvance(last.LastVideoStamp, next.FirstVideoStamp);
        if (advance == 0 || !keepsPace(advance))
            return Impossible;
        score += StampsFitLostSectors;
    }
    return score;
}

// The pair as a cut seen whole: the next chunk starts where the last one's
// streams left off, no later than leeway past how late the last chunk's own
// packs came.
int ScoreAcrossCut(const ChunkRecord& last, const ChunkRecord& next, std::int64_t leeway)
{
    if (!continuity::ClockContinues(last.LastScr, next.FirstScr, last.MuxRate, 1))
        return Impossible;
    const VideoSettings& video = last.Video.Known() ? last.Video : next.Video;
    // At the plain step no pack was sent between the two: the one that
    // follows the last in its own recording comes just as late, so lateness
    // tells nothing there.
    const bool nextPack = continuity::StepsPlainly(ScrAdvance(last.LastScr, next.FirstScr), last.PlainStep);
    const auto late = [&](std::int64_t ticks) {
        return !nextPack && ticks > static_cast<std::int64_t>(last.Lateness) + leeway;
    };
    if (last.Tail.Known && last.Tail.Length != 0 && last.HasNextAudioPts &&
        late(continuity::LateForFrame(next.FirstScr, last.NextAudioPts, FrameTicksOf(last))))
        return Impossible;
    if (last.HasLastCode && last.HasVideoStamps &&
        late(continuity::LateForPicture(next.FirstScr, last.LastCode, last.LastVideoStamp, last.PicturesSinceStamp,
                                        video)))
        return Impossible;

    int score = 1;
    if (nextPack)
        score += ClockStepsPlainly;
    if (ClosesRecording(last, next))
        score += RecordingCloses;
    if (last.Tail.Known && next.Lead.Known) {
        const std::uint16_t frameBytes = last.Tail.FrameBytes;
        if (next.Lead.FrameBytes != 0 && next.Lead.FrameBytes != frameBytes)
            return Impossible;
        if (last.Tail.Length == 0 && next.Lead.Length == 0) {
            score += FramesMeetAtCut;
        } else {
            if (last.Tail.Length + next.Lead.Length != frameBytes)
                return Impossible;
            const int finished = FrameFinished(last, next);
            if (finished < 0)
                return Impossible;
            score += finished;
        }
    } else if (last.Tail.Known && next.Lead.Open) {
        const int finished = OpenFrameFinished(last, next);
        if (finished < 0)
            return Impossible;
        score += finished;
    } else if (FramesPlacedAcrossCut(last, next)) {
        score += FrameLengthAcrossCut + AudioPtsRunsOn;
    } else {
        score += LoneFrameAcrossCut(last, next);
    }
    if (last.HasNextAudioPts && next.HasAudioPts) {
        if (!AudioTimesMeet(last, next))
            return Impossible;
        score += AudioPtsRunsOn;
    }
    // A start code cut in two by the cut comes first; else the first one
    // the next chunk holds.
    const video::StartCodes across =
        last.HasVideoTail && next.HasVideoHead
            ? video::FindStartCodesAfter(std::span(last.VideoTail).first(last.VideoTailLength),
                                         std::span(next.VideoHead).first(next.VideoHeadLength))
            : video::StartCodes {};
    if (last.HasVideoStamps && next.HasVideoStamps) {
        // The pictures between the two stamps: those after the last one,
        // one cut in two at the cut, those before the next one, and it.
        const std::uint64_t pictures = std::uint64_t {last.PicturesSinceStamp} + next.PicturesBeforeStamp + 1 +
                                       (across.HasFirst && across.First == video::PictureCode ? 1 : 0);
        const std::uint32_t period = PicturePeriod(video.RateCode);
        if (!continuity::StampFollowsPictures(last.LastVideoStamp, next.FirstVideoStamp, pictures, period))
            return Impossible;
        if (continuity::StampExactlyPicturesOn(last.LastVideoStamp, next.FirstVideoStamp, pictures, period))
            score += NextPicture;
    }
    if (last.HasLastCode && next.HasVideoHead) {
        const bool hasFirst = across.HasFirst || next.HasFirstCode;
        const std::uint8_t first = across.HasFirst ? across.First : next.FirstCode;
        if (hasFirst) {
            if (!video::CodesContinue(last.LastCode, first, video.Rows(), std::max(last.SeenRows, next.SeenRows)))
                return Impossible;
            score += SlicesRunOn;
        }
    }
    return score;
}

// What decoding across a cut says of the pair, from both the pictures and
// the sound: one that breaks outweighs one that runs on.
CutVerdict Verdict(const CutEvidence& evidence)
{
    if (evidence.Pictures == CutVerdict::Breaks || evidence.Sound == CutVerdict::Breaks)
        return CutVerdict::Breaks;
    if (evidence.Pictures == CutVerdict::Continues || evidence.Sound == CutVerdict::Continues)
        return CutVerdict::Continues;
    return CutVerdict::Unknown;
}

// The packs on both sides of a cut, as much as the judge looks at, read
// from the image; empty where they cannot be read.
struct CutSides {
    std::vector<std::byte> Before;
    std::vector<std::byte> After;
};

std::vector<std::byte> ReadPacks(ImageSource& source, std::uint64_t offset, std::uint64_t packs)
{
    std::vector<std::byte> bytes(packs * PackBytes);
    const SourceRead read = source.ReadAt(offset, bytes);
    if (read.Error != 0 || read.Bytes != bytes.size())
        return {};
    return bytes;
}

// The decoding, and the picture settings the chunks on the disk show, the
// commonest first: a short chunk often carries no sequence header, and
// neither side of a cut may.
struct Judging {
    static constexpr std::size_t MaxSettings = 3;
    const CutDecoding& Decoding;
    std::vector<VideoSettings> Settings;
};

std::vector<VideoSettings> SettingsOnDisk(std::span<const ChunkRecord> chunks)
{
    std::vector<std::pair<VideoSettings, std::size_t>> seen;
    for (const ChunkRecord& chunk : chunks) {
        if (!chunk.Video.Known())
            continue;
        const auto found = std::find_if(seen.begin(), seen.end(), [&](const auto& s) { return s.first == chunk.Video; });
        if (found != seen.end())
            ++found->second;
        else if (seen.size() < 4 * Judging::MaxSettings)
            seen.emplace_back(chunk.Video, 1);
    }
    std::stable_sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<VideoSettings> settings;
    for (std::size_t i = 0; i < seen.size() && i < Judging::MaxSettings; ++i)
        settings.push_back(seen[i].first);
    return settings;
}

bool BothHavePictures(const ChunkRecord& last, const ChunkRecord& next)
{
    return (last.Streams & next.Streams & VideoStream) != 0;
}

// The judge is shown each chunk's own packs around a cut, as many as it
// looks at. A chunk of a few packs often shows it nothing whole: where the
// survey could not tell at which of several packs another recording began,
// it cut before each of them. There the chunks lying edge to edge with it,
// each of which could go on from the one before, are shown too; but only
// what runs on is believed of that view, as another recording may lie
// among them.
constexpr std::uint64_t Sliver = 16;

// The packs shown on one side of a cut: chunk `at`'s, and beyond it, away
// from the cut, those of the chunks edge to edge with it.
std::uint64_t PacksShown(std::span<const ChunkRecord> chunks, std::size_t at, bool away, bool beyond)
{
    std::uint64_t packs = chunks[at].Sectors;
    while (beyond && packs < Sliver && (away ? at + 1 < chunks.size() : at > 0)) {
        const std::size_t other = away ? at + 1 : at - 1;
        const ChunkRecord& earlier = chunks[std::min(at, other)];
        const ChunkRecord& later = chunks[std::max(at, other)];
        if (!RightAfter(earlier, later) || ContinuationScore(earlier, later) < 0)
            break;
        packs += chunks[other].Sectors;
        at = other;
    }
    return std::min(packs, CutDecoding::PacksEachSide);
}

// The last `before` packs of chunk `last`, followed by all of chunk
// `through` where given, against the first `after` packs of `next`.
CutEvidence JudgeSides(const ChunkRecord& last, const ChunkRecord& next, std::uint64_t before, std::uint64_t after,
                       const Judging& judging, const ChunkRecord* through = nullptr)
{
    const CutDecoding& decoding = judging.Decoding;
    std::vector<std::byte> head = ReadPacks(decoding.Source, last.End() - before * PackBytes, before);
    const std::vector<std::byte> tail = ReadPacks(decoding.Source, next.Offset, after);
    if (head.empty() || tail.empty())
        return {};
    if (through != nullptr) {
        const std::vector<std::byte> filled = ReadPacks(decoding.Source, through->Offset, through->Sectors);
        if (filled.empty())
            return {};
        head.insert(head.end(), filled.begin(), filled.end());
    }
    if (last.Video.Known() || next.Video.Known())
        return decoding.Judge.Judge(head, tail, last.Video.Known() ? last.Video : next.Video);
    // Where neither side tells the pictures' size, the sizes recordings on
    // the disk have are tried. Only pictures that run on are believed: a
    // wrong size breaks them as surely as another recording does.
    CutEvidence evidence = decoding.Judge.Judge(head, tail, {});
    for (const VideoSettings& settings : judging.Settings) {
        if (evidence.Pictures != CutVerdict::Unknown)
            break;
        const CutEvidence tried = decoding.Judge.Judge(head, tail, settings);
        if (tried.Pictures == CutVerdict::Continues) {
            evidence.Pictures = tried.Pictures;
            evidence.PictureBreak = tried.PictureBreak;
        }
    }
    return evidence;
}

CutEvidence JudgeCut(std::span<const ChunkRecord> chunks, std::size_t from, std::size_t to, const Judging& judging)
{
    const ChunkRecord& last = chunks[from];
    const ChunkRecord& next = chunks[to];
    const std::uint64_t before = PacksShown(chunks, from, false, false);
    const std::uint64_t after = PacksShown(chunks, to, true, false);
    const CutEvidence own = JudgeSides(last, next, before, after, judging);
    if (Verdict(own) != CutVerdict::Unknown)
        return own;
    const std::uint64_t wideBefore = PacksShown(chunks, from, false, true);
    const std::uint64_t wideAfter = PacksShown(chunks, to, true, true);
    if (wideBefore == before && wideAfter == after)
        return own;
    const CutEvidence wide = JudgeSides(last, next, wideBefore, wideAfter, judging);
    return Verdict(wide) == CutVerdict::Continues ? wide : own;
}

// Whether the pictures or sound run on from chunk `from` through the chunk
// `filler` into chunk `to`, shown as one stream: a filler of a pack or two
// shows the decoder nothing whole of its own. Only what runs on is
// believed, as for any wider view.
bool RunsOnThrough(std::span<const ChunkRecord> chunks, std::size_t from, std::size_t filler, std::size_t to,
                   const Judging& judging)
{
    const ChunkRecord& between = chunks[filler];
    if (between.Sectors >= CutDecoding::PacksEachSide)
        return false;
    const std::uint64_t own = std::min(chunks[from].Sectors, CutDecoding::PacksEachSide - between.Sectors);
    const CutEvidence evidence =
        JudgeSides(chunks[from], chunks[to], own, PacksShown(chunks, to, true, false), judging, &between);
    return Verdict(evidence) == CutVerdict::Continues;
}

// Lets decoding decide where the packs' headers leave a cut in doubt:
// between two chunks that lie one right after the other on the disk but
// that only the clock joins (a recorder writes on, so they belong together
// unless what they show breaks), and at every pair not proven by a check
// word across the cut. A pair whose pictures or sound break is dropped;
// one that runs on gains what decoding showed. Even a pair the check word
// proves is dropped where its pictures break: the check word proves the
// sound, and two recordings may carry the same sound.
template <typename Allowed>
void DecideByDecoding(std::span<const ChunkRecord> chunks, const Judging& judging,
                      std::vector<Candidate>& candidates, Allowed allowed)
{
    const std::size_t count = chunks.size();
    // Neighbours on the disk that nothing but the clock joins (those the
    // clock alone leaves to decoding are judged just below, once).
    std::vector<bool> isCandidate(count, false);
    for (const Candidate& candidate : candidates)
        if (candidate.To == candidate.From + 1)
            isCandidate[candidate.From] = true;
    // Pairs that only the clock and decoding can join: what decoding shows
    // is all they have.
    std::erase_if(candidates, [&](Candidate& candidate) {
        if (!candidate.ClockOnly)
            return false;
        if (Verdict(JudgeCut(chunks, candidate.From, candidate.To, judging)) != CutVerdict::Continues)
            return true;
        candidate.Score += DecodedRunsOn;
        candidate.Decoded = true;
        return false;
    });
    for (std::size_t from = 0; from + 1 < count; ++from) {
        const ChunkRecord& last = chunks[from];
        const ChunkRecord& next = chunks[from + 1];
        if (isCandidate[from] || !RightAfter(last, next))
            continue;
        const int score = ContinuationScore(last, next);
        if (score < 0 || !allowed(from, from + 1))
            continue;
        if (Verdict(JudgeCut(chunks, from, from + 1, judging)) == CutVerdict::Continues)
            candidates.push_back({from, from + 1, score + DecodedRunsOn, true});
    }

    // Ties: every pair as good as the best for its end is judged.
    std::vector<int> bestOut(count, Impossible);
    std::vector<int> bestIn(count, Impossible);
    std::vector<std::uint32_t> outCount(count, 0);
    std::vector<std::uint32_t> inCount(count, 0);
    const auto tally = [](int& best, std::uint32_t& seen, int score) {
        if (score > best) {
            best = score;
            seen = 1;
        } else if (score == best) {
            ++seen;
        }
    };
    for (const Candidate& candidate : candidates) {
        tally(bestOut[candidate.From], outCount[candidate.From], candidate.Score);
        tally(bestIn[candidate.To], inCount[candidate.To], candidate.Score);
    }
    std::vector<Candidate> decided;
    decided.reserve(candidates.size());
    for (const Candidate& candidate : candidates) {
        // Only an AC-3 frame whose check word holds across the cut proves a
        // pair by what it carries; everything else two recordings made with
        // the same settings and clock may show alike.
        const bool tied = (candidate.Score == bestOut[candidate.From] && outCount[candidate.From] > 1) ||
                          (candidate.Score == bestIn[candidate.To] && inCount[candidate.To] > 1);
        // Where more than a few are as good for one end, the recordings are
        // too much alike for decoding a few of them to settle it, and
        // decoding them all would cost the square of their number: the end
        // stays open.
        const bool crowded = (candidate.Score == bestOut[candidate.From] && outCount[candidate.From] > MaxJudgedRivals) ||
                             (candidate.Score == bestIn[candidate.To] && inCount[candidate.To] > MaxJudgedRivals);
        // A pair worse than the best for both its ends cannot be taken
        // unless decoding drops those, which it is not asked to.
        const bool behind = candidate.Score < bestOut[candidate.From] && candidate.Score < bestIn[candidate.To];
        if (candidate.InDoubt) {
            const ChunkRecord& last = chunks[candidate.From];
            const ChunkRecord& next = chunks[candidate.To];
            const CutEvidence evidence = JudgeCut(chunks, candidate.From, candidate.To, judging);
            const bool runsOn = BothHavePictures(last, next)
                                    ? evidence.Pictures == CutVerdict::Continues && evidence.Sound != CutVerdict::Breaks
                                    : Verdict(evidence) == CutVerdict::Continues;
            if (runsOn)
                decided.push_back(candidate);
            continue;
        }
        if (crowded || behind || candidate.Decoded) {
            decided.push_back(candidate);
            continue;
        }
        if (!tied && candidate.Score >= FrameAcrossCut) {
            // The check word shows the sound runs on, which it does as well
            // into another recording whose sound is the same (silence, or
            // one programme recorded twice): where both sides hold
            // pictures, pictures that break still part them.
            const ChunkRecord& last = chunks[candidate.From];
            const ChunkRecord& next = chunks[candidate.To];
            if (!BothHavePictures(last, next) ||
                JudgeCut(chunks, candidate.From, candidate.To, judging).Pictures != CutVerdict::Breaks)
                decided.push_back(candidate);
            continue;
        }
        const CutVerdict verdict = Verdict(JudgeCut(chunks, candidate.From, candidate.To, judging));
        if (verdict == CutVerdict::Breaks)
            continue;
        decided.push_back(candidate);
        if (verdict == CutVerdict::Continues)
            decided.back().Score += DecodedRunsOn;
    }
    candidates = std::move(decided);
}

int ScoreWithLeeway(const ChunkRecord& last, const ChunkRecord& next, std::int64_t leeway)
{
    if (!SameKind(last, next))
        return Impossible;
    int cut = ScoreAcrossCut(last, next, leeway);
    // Recorders write on, so a chunk that lies right after another is its
    // likelier successor: enough to prefer it to a rival as good, never
    // enough to join on the clock alone.
    if (cut > ClockOnlyScore && RightAfter(last, next))
        cut += LiesRightAfter;
    // The lost sectors may also have held the end of one stretch of the
    // recording and the start of another elsewhere: then the pair is a cut
    // like any other.
    return AfterLostSectors(last, next) ? std::max(cut, ScoreAcrossLostSectors(last, next)) : cut;
}

} // namespace

int ContinuationScore(const ChunkRecord& last, const ChunkRecord& next) { return ScoreWithLeeway(last, next, 0); }

std::vector<std::vector<std::size_t>> JoinChunks(std::span<const ChunkRecord> chunks, const CutDecoding* decoding)
{
    const std::size_t count = chunks.size();
    // A chunk that shows the bytes before its first AC-3 frame is found by
    // what those bytes must be: their length and CRC follow from the frame
    // left open by the chunk before, so the lookup lands on the one chunk
    // whose bytes finish it. Chunks without such bytes are found in the
    // clock window in which they could follow.
    std::vector<LeadKey> byLead;
    std::vector<StartKey> byScrWithoutLead;
    std::vector<StartKey> byScr;
    for (std::size_t i = 0; i < count; ++i) {
        const ChunkRecord& chunk = chunks[i];
        if (chunk.Lead.Known)
            byLead.push_back({EdgeKey(chunk.Lead.Length, chunk.Lead.Crc),
                              chunk.HasAudioPts ? chunk.FirstAudioPts : NoPts, i});
        else
            byScrWithoutLead.push_back({chunk.FirstScr, i});
        byScr.push_back({chunk.FirstScr, i});
    }
    std::sort(byLead.begin(), byLead.end());
    std::sort(byScrWithoutLead.begin(), byScrWithoutLead.end());
    std::sort(byScr.begin(), byScr.end());

    std::optional<Judging> judging;
    if (decoding != nullptr)
        judging.emplace(Judging {*decoding, SettingsOnDisk(chunks)});
    std::vector<Candidate> candidates;
    // Pairs the streams join but whose room other chunks fill.
    std::vector<Candidate> filled;
    // Where the clock leaves room between two chunks, a chunk that fits in
    // it and shows it continues the first may be what lies between them:
    // audio that runs on across the gap says nothing of the pictures sent
    // meanwhile. The two are then not joined directly.
    const auto room = [&](std::size_t from, std::size_t to, std::size_t* filler = nullptr, bool* edgeToEdge = nullptr) {
        const ChunkRecord& last = chunks[from];
        const ChunkRecord& next = chunks[to];
        const std::uint64_t least = continuity::LeastStep(last.MuxRate);
        const std::uint64_t gap = ScrAdvance(last.LastScr, next.FirstScr);
        if (gap < 2 * least)
            return Room::Empty;
        Room found = Room::Empty;
        std::size_t looked = 0;
        // Where asked, the one chunk that fills the whole room in place: on
        // each side right there on the disk, or the clock stepping to it or
        // on from it as from pack to pack; none where another may fill it
        // too.
        std::size_t inPlace = count;
        bool others = false;
        ForEachInWindow(byScr, last.LastScr + least, gap - 2 * least, ScrRange, [&](std::size_t between) {
            if (looked++ >= MaxChunksBetween)
                return false;
            if (between == from || between == to)
                return true;
            const ChunkRecord& chunk = chunks[between];
            if (ScrAdvance(last.LastScr, chunk.LastScr) + least > gap)
                return true;
            // It fills the room where it can follow the one and precede the
            // other, and shows it does on one side at least: by its streams,
            // or by lying right after the one or right before the other on
            // the disk, where recorders write on. Where it shows so on one
            // side but cannot be the other's neighbour, more may lie between
            // (the rest of the room in a chunk of its own), or it belongs
            // elsewhere: the pair is in doubt.
            const int after = ContinuationScore(last, chunk);
            const int before = ContinuationScore(chunk, next);
            const bool shows = after > ClockOnlyScore || before > ClockOnlyScore;
            // A chunk of sound alone may be the sound sent meanwhile where
            // the pair's own sound cannot show none was: pictures that run
            // on across the cut say nothing of it. So may one the clock
            // steps to and from as it steps from pack to pack.
            const bool soundBetween = SoundAlone(chunk) && !(last.Tail.Known && next.Lead.Known);
            const bool stepsFrom = continuity::StepsPlainly(ScrAdvance(last.LastScr, chunk.FirstScr), last.PlainStep);
            const bool stepsTo = continuity::StepsPlainly(ScrAdvance(chunk.LastScr, next.FirstScr), chunk.PlainStep);
            const bool stepsIn = stepsFrom && stepsTo;
            if (after >= 0 && before >= 0 &&
                (shows || soundBetween || stepsIn || RightAfter(last, chunk) || RightAfter(chunk, next))) {
                found = Room::Filled;
                if (filler == nullptr)
                    return false;
                const bool edge = RightAfter(last, chunk) && RightAfter(chunk, next);
                // In place on each side: the clock steps as from pack to
                // pack, or it lies right there on the disk.
                const bool fits = (stepsFrom || RightAfter(last, chunk)) && (stepsTo || RightAfter(chunk, next));
                others = others || !fits || inPlace != count;
                if (fits) {
                    inPlace = between;
                    if (edgeToEdge != nullptr)
                        *edgeToEdge = edge;
                }
                return true;
            }
            if (shows && found != Room::Filled)
                found = Room::InDoubt;
            return true;
        });
        if (filler != nullptr && found == Room::Filled && !others)
            *filler = inPlace;
        return found;
    };
    // Neighbours across lost sectors are looked at once, by their place.
    const auto consider = [&](std::size_t from, std::size_t to, bool neighbours = false) {
        if (from == to || (!neighbours && AfterLostSectors(chunks[from], chunks[to])))
            return;
        int score = ContinuationScore(chunks[from], chunks[to]);
        const bool late = score < 0 && decoding != nullptr;
        if (late)
            score = ScoreWithLeeway(chunks[from], chunks[to],
                                    RightAfter(chunks[from], chunks[to]) ? NeighbourLateness
                                                                         : DoubtfulLateness(chunks[to]));
        if (score <= ClockOnlyScore) {
            if (decoding != nullptr && score >= 0 && LpcmAlone(chunks[from], chunks[to]) &&
                room(from, to) == Room::Empty)
                candidates.push_back({from, to, score, false, false, true});
            return;
        }
        // A pair whose room is in doubt is joined only where decoding shows
        // its pictures and sound run on.
        std::size_t filler = count;
        bool edgeToEdge = false;
        const Room between = room(from, to, &filler, &edgeToEdge);
        // One chunk fills the room in place: edge to edge with both on the
        // disk, the recording as it was written, which the survey cut where
        // it could not tell; or, where the sound runs on across it and it
        // holds pictures alone, the pictures sent meanwhile.
        // Elsewhere, decoding may show the streams run on through it.
        if (between == Room::Filled && filler != count &&
            (edgeToEdge || (SoundRunsOn(chunks[from], chunks[to]) && (chunks[filler].Streams & SoundStreams) == 0) ||
             (judging && RunsOnThrough(chunks, from, filler, to, *judging)))) {
            candidates.push_back({from, filler, ClockOnlyScore + FillsRoomInPlace});
            candidates.push_back({filler, to, ClockOnlyScore + FillsRoomInPlace});
        }
        if (between == Room::Filled) {
            filled.push_back({from, to, score});
            return;
        }
        if (between == Room::InDoubt && decoding == nullptr)
            return;
        candidates.push_back({from, to, score, false, late || between == Room::InDoubt});
    };

    // The chunks that could follow by the clock alone: where more of them
    // start in the window than could ever be told apart, the chunk's end
    // is left open, so that a crowd of recordings made alike costs no more
    // than a bounded look at each end.
    const auto considerWindow = [&](std::size_t from, const std::vector<StartKey>& starts, std::uint64_t low,
                                    std::uint64_t width) {
        const std::size_t before = candidates.size();
        std::size_t looked = 0;
        bool crowded = false;
        ForEachInWindow(starts, low, width, ScrRange, [&](std::size_t to) {
            if (++looked > MaxChunksInWindow) {
                crowded = true;
                return false;
            }
            consider(from, to);
            return true;
        });
        if (crowded)
            candidates.resize(before);
    };
    for (std::size_t from = 0; from < count; ++from) {
        const ChunkRecord& last = chunks[from];
        if (last.EndsStream)
            continue;
        const std::uint64_t least = continuity::LeastStep(last.MuxRate);
        const std::uint64_t low = last.LastScr + least;
        const std::uint64_t width = continuity::MaxScrGapPerPack - least;
        if (last.Tail.Known && last.Tail.FrameBytes != 0) {
            const std::uint16_t frameBytes = last.Tail.FrameBytes;
            const std::uint16_t need = last.Tail.Length == 0 ? 0 : static_cast<std::uint16_t>(frameBytes - last.Tail.Length);
            const std::uint16_t crc = last.Tail.Length == 0 || !IsAc3(last.SoundStream)
                ? 0
                : static_cast<std::uint16_t>(ac3::WholeFrameCrc(frameBytes) ^ ac3::Shift(last.Tail.Crc, need));
            const std::uint64_t key = EdgeKey(need, crc);
            // Frames that meet right at the cut say little by themselves;
            // there the audio time narrows the search.
            auto begin = std::lower_bound(byLead.begin(), byLead.end(), LeadKey {key, 0, 0});
            auto end = std::upper_bound(byLead.begin(), byLead.end(), LeadKey {key, NoPts, count});
            if (need == 0 && last.HasNextAudioPts) {
                begin = std::lower_bound(begin, end, LeadKey {key, last.NextAudioPts, 0});
                end = std::upper_bound(begin, end, LeadKey {key, last.NextAudioPts, count});
            }
            for (auto it = begin; it != end; ++it)
                consider(from, it->Chunk);
            considerWindow(from, byScrWithoutLead, low, width);
        } else {
            considerWindow(from, byScr, low, width);
        }
    }
    // Chunks come in disk order, so the one that ends right before a
    // chunk's lost sectors is the one before it.
    for (std::size_t to = 1; to < count; ++to)
        if (AfterLostSectors(chunks[to - 1], chunks[to]))
            consider(to - 1, to, true);

    // A pair may be found more than once: its best showing stands.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.From, a.To, b.Score) < std::tie(b.From, b.To, a.Score);
    });
    const auto samePair = [](const Candidate& a, const Candidate& b) { return a.From == b.From && a.To == b.To; };
    candidates.erase(std::unique(candidates.begin(), candidates.end(), samePair), candidates.end());

    if (decoding != nullptr)
        DecideByDecoding(chunks, *judging, candidates,
                         [&](std::size_t from, std::size_t to) { return room(from, to) == Room::Empty; });

    // The pairs are taken strongest first, so a chunk end that one chunk
    // continues with far better evidence is no rival to another; where two
    // are as good for an end still free, nothing says which, and that end
    // is left as a recording's end (or start) rather than risk a wrong join.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(b.Score, a.From, a.To) < std::tie(a.Score, b.From, b.To);
    });
    std::vector<std::size_t> next(count, count);
    std::vector<std::size_t> previous(count, count);
    std::vector<bool> outClosed(count, false);
    std::vector<bool> inClosed(count, false);
    std::vector<std::uint32_t> outRivals(count, 0);
    std::vector<std::uint32_t> inRivals(count, 0);
    std::vector<std::size_t> parent(count);
    std::iota(parent.begin(), parent.end(), 0);
    for (std::size_t level = 0; level < candidates.size();) {
        std::size_t end = level;
        while (end < candidates.size() && candidates[end].Score == candidates[level].Score)
            ++end;
        const auto open = [&](const Candidate& c) { return !outClosed[c.From] && !inClosed[c.To]; };
        for (std::size_t i = level; i < end; ++i)
            if (open(candidates[i])) {
                ++outRivals[candidates[i].From];
                ++inRivals[candidates[i].To];
            }
        for (std::size_t i = level; i < end; ++i) {
            const Candidate& candidate = candidates[i];
            if (!open(candidate))
                continue;
            if (outRivals[candidate.From] != 1 || inRivals[candidate.To] != 1)
                continue;
            const std::size_t a = Root(parent, candidate.From);
            const std::size_t b = Root(parent, candidate.To);
            if (a == b)
                continue; // would close a loop
            parent[a] = b;
            next[candidate.From] = candidate.To;
            previous[candidate.To] = candidate.From;
        }
        // Every end reached at this level is settled: joined, or left
        // because two were as good.
        for (std::size_t i = level; i < end; ++i) {
            outClosed[candidates[i].From] = outClosed[candidates[i].From] || outRivals[candidates[i].From] != 0;
            inClosed[candidates[i].To] = inClosed[candidates[i].To] || inRivals[candidates[i].To] != 0;
        }
        for (std::size_t i = level; i < end; ++i) {
            outRivals[candidates[i].From] = 0;
            inRivals[candidates[i].To] = 0;
        }
        level = end;
    }

    // Chunks joined one after the other from a chunk into the room the
    // clock leaves before another that its streams go on into best, the
    // last of them right before that one on the disk, where nothing else
    // was joined to either: the room filled in place, as the recording was
    // written, though by more chunks than one.
    std::sort(filled.begin(), filled.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.To, b.Score, a.From) < std::tie(b.To, a.Score, b.From);
    });
    for (std::size_t i = 0; i < filled.size();) {
        const std::size_t to = filled[i].To;
        std::size_t end = i;
        while (end < filled.size() && filled[end].To == to)
            ++end;
        const std::size_t from = filled[i].From;
        const bool rivalled = end - i > 1 && filled[i + 1].Score == filled[i].Score;
        const std::size_t last = to == 0 ? count : to - 1;
        i = end;
        if (rivalled || last == count || previous[to] != count || next[last] != count ||
            !RightAfter(chunks[last], chunks[to]) || ScoreWithLeeway(chunks[last], chunks[to], NeighbourLateness) < 0)
            continue;
        std::size_t chunk = previous[last];
        for (std::size_t steps = 0; chunk != count && chunk != from && steps < MaxChunksBetween; ++steps)
            chunk = previous[chunk];
        if (chunk == from && Root(parent, last) != Root(parent, to)) {
            parent[Root(parent, last)] = Root(parent, to);
            next[last] = to;
            previous[to] = last;
        }
    }

    std::vector<std::vector<std::size_t>> recordings;
    for (std::size_t first = 0; first < count; ++first) {
        if (previous[first] != count)
            continue;
        std::vector<std::size_t>& recording = recordings.emplace_back();
        for (std::size_t chunk = first; chunk != count; chunk = next[chunk])
            recording.push_back(chunk);
    }
    return recordings;
}
