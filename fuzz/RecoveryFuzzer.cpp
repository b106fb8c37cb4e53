// Two ways in, chosen by the first byte. Even: the rest is a disk image,
// surveyed sector by sector (with one stretch that cannot be read when the
// second bit is set), its chunks joined and copied out again. Odd: the rest
// describes chunk records directly, for the joiner alone. Whatever comes
// out, every chunk must lie in exactly one recording and inside the image.

#include "ChunkJoiner.h"
#include "MemorySource.h"
#include "MpegClock.h"
#include "RecordingWriter.h"
#include "SectorSurvey.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

void CheckPartition(const std::vector<std::vector<std::size_t>>& recordings, std::size_t chunks)
{
    std::vector<int> seen(chunks, 0);
    for (const std::vector<std::size_t>& recording : recordings) {
        if (recording.empty())
            std::abort();
        for (const std::size_t chunk : recording)
            if (chunk >= chunks || seen[chunk]++ != 0)
                std::abort();
    }
    if (std::count(seen.begin(), seen.end(), 1) != static_cast<std::ptrdiff_t>(chunks))
        std::abort();
}

int NullDescriptor()
{
    static const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    return fd;
}

void SurveyImage(const std::uint8_t* data, std::size_t size, bool failing)
{
    MemorySource source(data, size, failing);
    const SurveyResult survey = SectorSurvey(source).Run();
    for (const ChunkRecord& chunk : survey.Chunks)
        if (chunk.Sectors == 0 || chunk.End() > size || chunk.Bytes > chunk.Sectors * PackBytes)
            std::abort();
    const std::vector<std::vector<std::size_t>> recordings = JoinChunks(survey.Chunks);
    CheckPartition(recordings, survey.Chunks.size());
    for (const std::vector<std::size_t>& recording : recordings)
        (void)CopyPacks(source, survey.Chunks, recording, IntoDescriptor(NullDescriptor()));
}

// 40 bytes make one record; every field comes from them, so the joiner sees
// any combination of clocks, settings and edges.
void JoinRecords(const std::uint8_t* data, std::size_t size)
{
    std::vector<ChunkRecord> chunks;
    const auto u16 = [](const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); };
    const auto u32 = [](const std::uint8_t* p) {
        return (std::uint32_t {p[0]} << 24) | (std::uint32_t {p[1]} << 16) | (std::uint32_t {p[2]} << 8) | p[3];
    };
    for (std::size_t at = 0; at + 40 <= size; at += 40) {
        const std::uint8_t* p = data + at;
        ChunkRecord chunk;
        chunk.Offset = chunks.size() * 64 * PackBytes;
        chunk.Sectors = 1 + p[0] % 64;
        chunk.FirstScr = std::uint64_t {u32(p + 1)} * 300 % ScrRange;
        chunk.LastScr = (chunk.FirstScr + std::uint64_t {u16(p + 5)} * 43800) % ScrRange;
        chunk.MuxRate = (p[7] & 1) != 0 ? 25200 : 1 + p[7];
        chunk.EndsStream = (p[8] & 1) != 0;
        chunk.Video = {static_cast<std::uint16_t>(720), static_cast<std::uint16_t>((p[8] & 2) != 0 ? 576 : 480),
                       2, static_cast<std::uint8_t>(p[9] % 9)};
        chunk.HasVideoStamps = (p[8] & 4) != 0;
        chunk.FirstVideoStamp = u32(p + 10) % TimeStampRange;
        chunk.LastVideoStamp = (chunk.FirstVideoStamp + u16(p + 14)) % TimeStampRange;
        chunk.SoundStream = 0x80 + (p[16] & 1);
        chunk.HasAudioPts = (p[8] & 8) != 0;
        chunk.FirstAudioPts = u32(p + 17) % 4096 * 2880;
        chunk.HasNextAudioPts = (p[8] & 16) != 0;
        chunk.NextAudioPts = u32(p + 21) % 4096 * 2880;
        const std::uint16_t frame = (p[8] & 32) != 0 ? 1792 : 2 + p[25] % 64 * 2;
        chunk.Lead = {frame, static_cast<std::uint16_t>(u16(p + 26) % frame), u16(p + 28), (p[8] & 64) != 0,
                      (p[16] & 2) != 0 && (p[8] & 64) == 0};
        chunk.Tail = {frame, static_cast<std::uint16_t>(u16(p + 30) % frame), u16(p + 32), (p[8] & 128) != 0};
        chunk.HasVideoHead = (p[34] & 1) != 0;
        chunk.VideoHeadLength = p[34] >> 6;
        chunk.VideoHead = {std::byte {p[35]}, std::byte {p[36]}, std::byte {0x01}};
        chunk.HasFirstCode = (p[34] & 2) != 0;
        chunk.FirstCode = p[37];
        chunk.HasVideoTail = (p[34] & 4) != 0;
        chunk.VideoTailLength = (p[34] >> 3) & 3;
        chunk.VideoTail = {std::byte {0}, std::byte {0}, std::byte {p[38]}};
        chunk.HasLastCode = (p[34] & 32) != 0;
        chunk.LastCode = p[39];
        // The first byte's top bits put unreadable sectors between the
        // chunk before and this one.
        if ((p[0] >> 6) != 0 && !chunks.empty())
            chunk.UnreadableBefore = static_cast<std::uint32_t>((chunk.Offset - chunks.back().End()) / PackBytes);
        chunks.push_back(chunk);
    }
    CheckPartition(JoinChunks(chunks), chunks.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    if ((data[0] & 1) != 0)
        JoinRecords(data + 1, size - 1);
    else
        SurveyImage(data + 1, size - 1, (data[0] & 2) != 0);
    return 0;
}
