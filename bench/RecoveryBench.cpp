// What recovering a whole disk costs: the survey's speed against plain
// reading of the same bytes, peak memory that stays flat however big the
// image, joining chunk records that grows with their number, not its
// square, and a picture for each recording in the desktop's list.

#include "Ac3Frame.h"
#include "BenchImagePath.h"
#include "BenchStream.h"
#include "BenchSupport.h"
#include "ChunkJoiner.h"
#include "ProgramPeakMemory.h"
#include "RecordingPicture.h"
#include "SectorSurvey.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The survey of a 2 GiB image of real packs, in the page cache, timed
// against cat reading the same file in the same iteration.
void SurveyAgainstCat(benchmark::State& state)
{
    const std::string path = BenchImagePath("survey");
    const std::uint64_t size = 2 * GiB;
    if (!WriteRepeated(path, size)) {
        state.SkipWithError("ffmpeg cannot make a stream here");
        return;
    }
    const std::string cat = FindProgram("cat");
    Succeeds({cat, path}); // into the page cache
    double catTotal = 0;
    double surveyTotal = 0;
    std::size_t chunks = 0;
    for (auto _ : state) {
        catTotal += RunTimed({cat, path}).WallSeconds;
        const double survey = Seconds([&] {
            std::unique_ptr<FileImageSource> source = FileImageSource::Open(path);
            const SurveyResult result = SectorSurvey(*source).Run();
            chunks = result.Chunks.size();
            benchmark::DoNotOptimize(result);
        });
        surveyTotal += survey;
        state.SetIterationTime(survey);
    }
    fs::remove(path);
    const double iterations = static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    state.counters["cat_s"] = catTotal / iterations;
    state.counters["survey_s"] = surveyTotal / iterations;
    state.counters["cat_MBps"] = static_cast<double>(size) / 1e6 / (catTotal / iterations);
    state.counters["survey_MBps"] = static_cast<double>(size) / 1e6 / (surveyTotal / iterations);
    state.counters["survey_per_cat"] = surveyTotal / catTotal;
    state.counters["chunks"] = static_cast<double>(chunks);
}
BENCHMARK(SurveyAgainstCat)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

// Sparse images of 2 and 16 GiB with the same recording at the start and
// near the end: the survey keeps nothing per sector, so the peaks match.
void PeakMemoryFlatInImageSize(benchmark::State& state)
{
    const std::vector<char>& stream = MadeStream();
    if (stream.empty()) {
        state.SkipWithError("ffmpeg cannot make a stream here");
        return;
    }
    std::map<std::uint64_t, long> peaks;
    for (auto _ : state) {
        for (const std::uint64_t size : {2 * GiB, 16 * GiB}) {
            const std::string path = BenchImagePath("sparse-" + std::to_string(size / GiB));
            const std::string folder = path + ".out";
            {
                std::ofstream out(path, std::ios::binary);
                out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
                out.seekp(static_cast<std::streamoff>(size - 64 * 1024 * 1024));
                out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
            }
            fs::resize_file(path, size);
            peaks[size] = ProgramPeakKiB({KELVARO_RECOVER, "--same-disk", path, folder});
            fs::remove(path);
            fs::remove_all(folder);
        }
    }
    if (peaks[2 * GiB] < 0 || peaks[16 * GiB] < 0) {
        state.SkipWithError("kelvaro-recover failed");
        return;
    }
    state.counters["peak_2GiB_KiB"] = static_cast<double>(peaks[2 * GiB]);
    state.counters["peak_16GiB_KiB"] = static_cast<double>(peaks[16 * GiB]);
    state.counters["difference_KiB"] = static_cast<double>(peaks[16 * GiB] - peaks[2 * GiB]);
}
BENCHMARK(PeakMemoryFlatInImageSize)->Iterations(1)->Unit(benchmark::kSecond);

// Chunk records of many recordings made with the same settings: every one
// has the same clock and audio time stamps at every cut, so only the AC-3
// frames across the cuts tell them apart. Laid out in a random order.
std::vector<ChunkRecord> HardChunks(std::size_t count)
{
    constexpr std::size_t PerRecording = 50;
    constexpr std::uint16_t Frame = 1792;
    std::mt19937_64 random(7);
    std::vector<ChunkRecord> chunks(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t k = i % PerRecording;
        ChunkRecord& chunk = chunks[i];
        chunk.Sectors = 64;
        chunk.MuxRate = 25200;
        chunk.FirstScr = k * 64 * 43800;
        chunk.LastScr = chunk.FirstScr + 63 * 43800;
        chunk.Streams = Ac3Stream | VideoStream;
        chunk.Ac3Substream = 0x80;
        chunk.HasAudioPts = true;
        chunk.FirstAudioPts = k * 35 * 2880;
        chunk.HasNextAudioPts = true;
        chunk.NextAudioPts = (k + 1) * 35 * 2880;
        chunk.Lead.Known = k != 0;
        chunk.Lead.FrameBytes = Frame;
        if (k != 0) {
            const ChunkRecord& before = chunks[i - 1];
            chunk.Lead.Length = static_cast<std::uint16_t>(Frame - before.Tail.Length);
            chunk.Lead.Crc = static_cast<std::uint16_t>(ac3::WholeFrameCrc(Frame) ^
                                                        ac3::Shift(before.Tail.Crc, chunk.Lead.Length));
        }
        chunk.Tail = {Frame, static_cast<std::uint16_t>(1 + random() % (Frame - 1)),
                      static_cast<std::uint16_t>(random()), true};
        chunk.EndsStream = k + 1 == PerRecording;
    }
    std::shuffle(chunks.begin(), chunks.end(), random);
    for (std::size_t i = 0; i < count; ++i)
        chunks[i].Offset = i * 64 * PackBytes;
    return chunks;
}

void JoinHardChunks(benchmark::State& state)
{
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const std::vector<ChunkRecord> chunks = HardChunks(count);
    std::size_t recordings = 0;
    for (auto _ : state) {
        const std::vector<std::vector<std::size_t>> joined = JoinChunks(chunks);
        recordings = joined.size();
        benchmark::DoNotOptimize(joined);
    }
    state.counters["recordings"] = static_cast<double>(recordings);
    state.counters["record_bytes"] = static_cast<double>(sizeof(ChunkRecord) * count);
    state.SetComplexityN(static_cast<std::int64_t>(count));
}
BENCHMARK(JoinHardChunks)->RangeMultiplier(2)->Range(12500, 100000)->Complexity()->Unit(benchmark::kMillisecond);

// Copies of the busy stream with zeros between, each a recording of its
// own, as a disk full of short recordings.
constexpr int PictureRecordings = 10;

bool WriteRecordings(const std::string& path)
{
    const std::vector<char>& stream = MadeStream();
    if (stream.empty())
        return false;
    std::ofstream out(path, std::ios::binary);
    const std::vector<char> zeros(64 * PackBytes);
    for (int i = 0; i < PictureRecordings; ++i) {
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
        out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    }
    return static_cast<bool>(out);
}

// Pictures for 1,000 recordings, 3 s into each (0 s: the first picture),
// taken one after another from an image in the page cache: the time per
// picture, and the peak memory of a program taking 10 of them and one
// taking 1,000, which must be the same, against one that only surveys.
void PicturesForAThousandRecordings(benchmark::State& state)
{
    const double seconds = static_cast<double>(state.range(0));
    const std::string path = BenchImagePath("pictures");
    if (!WriteRecordings(path)) {
        state.SkipWithError("ffmpeg cannot make a stream here");
        return;
    }
    std::unique_ptr<FileImageSource> source = FileImageSource::Open(path);
    const SurveyResult survey = SectorSurvey(*source).Run();
    const std::vector<std::vector<std::size_t>> recordings = JoinChunks(survey.Chunks);
    constexpr int Pictures = 1000;
    bool all = !recordings.empty();
    double total = 0;
    for (auto _ : state) {
        total += Seconds([&] {
            for (int i = 0; i < Pictures && all; ++i) {
                const std::optional<Picture> picture = PictureFrom(
                    *source, survey.Chunks, recordings[static_cast<std::size_t>(i) % recordings.size()], seconds);
                all = picture.has_value();
                benchmark::DoNotOptimize(picture);
            }
        });
    }
    const std::string wanted = std::to_string(seconds);
    const long none = ProgramPeakKiB({PICTURE_PEAK, path, "0", wanted});
    const long few = ProgramPeakKiB({PICTURE_PEAK, path, "10", wanted});
    const long many = ProgramPeakKiB({PICTURE_PEAK, path, std::to_string(Pictures), wanted});
    fs::remove(path);
    if (!all || none < 0 || few < 0 || many < 0) {
        state.SkipWithError("a recording gave no picture");
        return;
    }
    state.SetItemsProcessed(state.iterations() * Pictures);
    state.counters["recordings_on_image"] = static_cast<double>(recordings.size());
    state.counters["ms_per_picture"] = total * 1000 / static_cast<double>(state.iterations() * Pictures);
    state.counters["peak_survey_only_KiB"] = static_cast<double>(none);
    state.counters["peak_10_KiB"] = static_cast<double>(few);
    state.counters["peak_1000_KiB"] = static_cast<double>(many);
}
BENCHMARK(PicturesForAThousandRecordings)->Arg(0)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
