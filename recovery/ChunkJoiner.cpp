#include "ChunkJoiner.h"

#include "Ac3Frame.h"
#include "Continuity.h"
#include "VideoStartCodes.h"

#include <algorithm>
#include <numeric>
#include <tuple>

namespace {

constexpr int Impossible = -1;
constexpr int FrameAcrossCut = 100;
constexpr int FramesMeetAtCut = 5;
constexpr int AudioPtsRunsOn = 20;
constexpr int NextPicture = 3;
constexpr int SlicesRunOn = 4;
constexpr int ClockStepsPlainly = 2;
static_assert(ClockOnlyScore == 1 + ClockStepsPlainly);
static_assert(NextPicture > 0 && FramesMeetAtCut > 0 && SlicesRunOn > 0);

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
};

std::size_t Root(std::vector<std::size_t>& parent, std::size_t x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Calls visit for every start whose key lies in [low, low + width], which
// may wrap past range.
template <typename Visit>
void ForEachInWindow(const std::vector<StartKey>& starts, std::uint64_t low, std::uint64_t width, std::uint64_t range,
                     Visit visit)
{
    const auto scan = [&](std::uint64_t from, std::uint64_t to) {
        auto it = std::lower_bound(starts.begin(), starts.end(), StartKey {from, 0});
        for (; it != starts.end() && it->Key <= to; ++it)
            visit(it->Chunk);
    };
    low %= range;
    if (low + width < range) {
        scan(low, low + width);
    } else {
        scan(low, range - 1);
        scan(0, low + width - range);
    }
}

// Keeps the best score seen and how many pairs reached it.
void Tally(int& best, std::uint32_t& count, int score)
{
    if (score > best) {
        best = score;
        count = 1;
    } else if (score == best) {
        ++count;
    }
}

} // namespace

int ContinuationScore(const ChunkRecord& last, const ChunkRecord& next)
{
    if (last.EndsStream || last.MuxRate != next.MuxRate ||
        !continuity::ClockContinues(last.LastScr, next.FirstScr, last.MuxRate, 1) ||
        !continuity::SettingsAgree(last.Video, next.Video))
        return Impossible;
    if (last.Ac3Substream != 0 && next.Ac3Substream != 0 && last.Ac3Substream != next.Ac3Substream)
        return Impossible;
    const VideoSettings& video = last.Video.Known() ? last.Video : next.Video;
    if (last.Tail.Known && last.Tail.Length != 0 && last.HasNextAudioPts &&
        !continuity::FinishesFrameInTime(next.FirstScr, last.NextAudioPts, ac3::FrameTicks48k))
        return Impossible;
    if (last.HasLastCode && last.HasVideoStamps &&
        !continuity::ArrivesBeforeDecoding(next.FirstScr, last.LastCode, last.LastVideoStamp, video))
        return Impossible;

    int score = 1;
    if (last.PlainStep != 0 && ScrAdvance(last.LastScr, next.FirstScr) == last.PlainStep)
        score += ClockStepsPlainly;
    if (last.Tail.Known && next.Lead.Known) {
        const std::uint16_t frameBytes = last.Tail.FrameBytes;
        if (next.Lead.FrameBytes != 0 && next.Lead.FrameBytes != frameBytes)
            return Impossible;
        if (last.Tail.Length == 0 && next.Lead.Length == 0) {
            score += FramesMeetAtCut;
        } else {
            if (last.Tail.Length + next.Lead.Length != frameBytes)
                return Impossible;
            const std::uint16_t whole = ac3::Shift(last.Tail.Crc, next.Lead.Length) ^ next.Lead.Crc;
            if (whole != ac3::WholeFrameCrc(frameBytes))
                return Impossible;
            score += FrameAcrossCut;
        }
    }
    if (last.HasNextAudioPts && next.HasAudioPts) {
        if (last.NextAudioPts != next.FirstAudioPts)
            return Impossible;
        score += AudioPtsRunsOn;
    }
    if (last.HasVideoStamps && next.HasVideoStamps) {
        if (!continuity::StampMovesOn(last.LastVideoStamp, next.FirstVideoStamp))
            return Impossible;
        if (continuity::OnePictureLater(last.LastVideoStamp, next.FirstVideoStamp, PicturePeriod(video.RateCode)))
            score += NextPicture;
    }
    if (last.HasLastCode && next.HasVideoHead) {
        // A start code cut in two by the cut comes first; else the first
        // one the next chunk holds.
        const video::StartCodes across = video::FindStartCodesAfter(
            std::span(last.VideoTail).first(last.VideoTailLength),
            std::span(next.VideoHead).first(next.VideoHeadLength));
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

std::vector<std::vector<std::size_t>> JoinChunks(std::span<const ChunkRecord> chunks)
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

    std::vector<Candidate> candidates;
    std::vector<int> bestOut(count, Impossible);
    std::vector<int> bestIn(count, Impossible);
    std::vector<std::uint32_t> bestOutCount(count, 0);
    std::vector<std::uint32_t> bestInCount(count, 0);
    // Where the clock leaves room between two chunks, a chunk that fits in
    // it and shows it continues the first may be what lies between them:
    // audio that runs on across the gap says nothing of the pictures sent
    // meanwhile. The two are then not joined directly.
    const auto roomFilled = [&](std::size_t from, std::size_t to) {
        const ChunkRecord& last = chunks[from];
        const ChunkRecord& next = chunks[to];
        const std::uint64_t least = PackTime(last.MuxRate) * 9 / 10;
        const std::uint64_t gap = ScrAdvance(last.LastScr, next.FirstScr);
        if (gap < 2 * least)
            return false;
        bool filled = false;
        std::size_t looked = 0;
        ForEachInWindow(byScr, last.LastScr + least, gap - 2 * least, ScrRange, [&](std::size_t between) {
            if (filled || looked++ >= MaxChunksBetween || between == from || between == to)
                return;
            const ChunkRecord& chunk = chunks[between];
            if (ScrAdvance(last.LastScr, chunk.LastScr) + least > gap)
                return;
            const int after = ContinuationScore(last, chunk);
            const int before = ContinuationScore(chunk, next);
            filled = after > ClockOnlyScore || before > ClockOnlyScore;
        });
        return filled;
    };
    const auto consider = [&](std::size_t from, std::size_t to) {
        if (from == to)
            return;
        const int score = ContinuationScore(chunks[from], chunks[to]);
        if (score <= ClockOnlyScore || roomFilled(from, to))
            return;
        candidates.push_back({from, to, score});
        Tally(bestOut[from], bestOutCount[from], score);
        Tally(bestIn[to], bestInCount[to], score);
    };

    for (std::size_t from = 0; from < count; ++from) {
        const ChunkRecord& last = chunks[from];
        if (last.EndsStream)
            continue;
        const std::uint64_t least = PackTime(last.MuxRate) * 9 / 10;
        const std::uint64_t low = last.LastScr + least;
        const std::uint64_t width = continuity::MaxScrGapPerPack - least;
        if (last.Tail.Known && last.Tail.FrameBytes != 0) {
            const std::uint16_t frameBytes = last.Tail.FrameBytes;
            const std::uint16_t need = last.Tail.Length == 0 ? 0 : static_cast<std::uint16_t>(frameBytes - last.Tail.Length);
            const std::uint16_t crc = last.Tail.Length == 0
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
            ForEachInWindow(byScrWithoutLead, low, width, ScrRange, [&](std::size_t to) { consider(from, to); });
        } else {
            ForEachInWindow(byScr, low, width, ScrRange, [&](std::size_t to) { consider(from, to); });
        }
    }

    std::vector<std::size_t> next(count, count);
    std::vector<bool> hasPrevious(count, false);
    std::vector<std::size_t> parent(count);
    std::iota(parent.begin(), parent.end(), 0);
    for (const Candidate& candidate : candidates) {
        if (candidate.Score != bestOut[candidate.From] || bestOutCount[candidate.From] != 1 ||
            candidate.Score != bestIn[candidate.To] || bestInCount[candidate.To] != 1)
            continue;
        const std::size_t a = Root(parent, candidate.From);
        const std::size_t b = Root(parent, candidate.To);
        if (a == b)
            continue; // would close a loop
        parent[a] = b;
        next[candidate.From] = candidate.To;
        hasPrevious[candidate.To] = true;
    }

    std::vector<std::vector<std::size_t>> recordings;
    for (std::size_t first = 0; first < count; ++first) {
        if (hasPrevious[first])
            continue;
        std::vector<std::size_t>& recording = recordings.emplace_back();
        for (std::size_t chunk = first; chunk != count; chunk = next[chunk])
            recording.push_back(chunk);
    }
    return recordings;
}
