// What recovering a whole disk costs: the survey's speed against plain
// reading of the same bytes, a whole run against copying the image, peak
// memory that stays flat however big the image, joining chunk records that
// grows with their number, not its square, and a picture for each recording
// in the desktop's list.

#include "Ac3Frame.h"
#include "BenchImagePath.h"
#include "BenchStream.h"
#include "BenchSupport.h"
#include "ChunkJoiner.h"
#include "CutJudge.h"
#include "ImageSource.h"
#include "ProgramPeakMemory.h"
#include "RecordingPicture.h"
#include "SectorSurvey.h"

#include <benchmark/benchmark.h>

#include <algorithm>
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

#include <sys/mount.h>
#include <sys/vfs.h>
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

bool InMemory(const std::string& folder)
{
    constexpr long TmpfsMagic = 0x01021994;
    struct statfs status {};
    return ::statfs(folder.c_str(), &status) == 0 && status.f_type == TmpfsMagic;
}

// A file system of its own in memory, mounted for as long as the object
// lives, so that writes into it never share a file system with the image.
class MemoryMount {
public:
    MemoryMount(const std::string& where, std::uint64_t bytes) : Where_(where)
    {
        fs::create_directories(Where_);
        const std::string size = "size=" + std::to_string(bytes);
        Mounted_ = ::mount("tmpfs", Where_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) == 0;
    }
    MemoryMount(const MemoryMount&) = delete;
    MemoryMount& operator=(const MemoryMount&) = delete;
    ~MemoryMount()
    {
        if (Mounted_)
            ::umount(Where_.c_str());
        fs::remove(Where_);
    }
    bool Mounted() const { return Mounted_; }

private:
    std::string Where_;
    bool Mounted_ = false;
};

// A whole run of kelvaro-recover (survey, joining, writing every recording)
// over a 2 GiB image of real packs in memory, timed against cp of the same
// image, both writing into a second file system in memory, side by side in
// every iteration. The image is the stream over and over: each copy is a
// recording of its own (some six hundred files of 3.4 MB), so the run pays
// for opening files too, as on a real disk. Wall times are what a user
// waits (medians, and the ratio of the quickest of each, least disturbed
// by other work); processor times are steadier while other work shares the
// machine, but count the run's two threads twice. The peak memory is of one more run, after the timed ones.
void WholeRunAgainstCp(benchmark::State& state)
{
    const std::string memory = InMemory("/dev/shm") ? "/dev/shm" : "";
    if (memory.empty()) {
        state.SkipWithError("no file system in memory at /dev/shm for the image");
        return;
    }
    const std::uint64_t size = 2 * GiB;
    const std::string tag = "kelvaro-bench-" + std::to_string(::getpid());
    const std::string image = memory + "/" + tag + "-whole.img";
    if (!WriteRepeated(image, size)) {
        state.SkipWithError("ffmpeg cannot make a stream here");
        return;
    }
    const MemoryMount output(fs::temp_directory_path() / (tag + "-out"), size + size / 4);
    if (!output.Mounted()) {
        fs::remove(image);
        state.SkipWithError("cannot mount a tmpfs for the output (needs root)");
        return;
    }
    const std::string into = fs::temp_directory_path() / (tag + "-out");
    const std::string cp = FindProgram("cp");
    std::vector<double> cpWall, runWall, cpCpu, runCpu;
    bool failed = false;
    for (auto _ : state) {
        const std::string copy = into + "/copy.img";
        const std::string folder = into + "/recovered";
        try {
            const ProgramTiming copied = RunTimed({cp, image, copy});
            fs::remove(copy);
            const ProgramTiming ran = RunTimed({KELVARO_RECOVER, image, folder});
            fs::remove_all(folder);
            cpWall.push_back(copied.WallSeconds);
            cpCpu.push_back(copied.CpuSeconds);
            runWall.push_back(ran.WallSeconds);
            runCpu.push_back(ran.CpuSeconds);
            state.SetIterationTime(ran.WallSeconds);
        } catch (const std::runtime_error& error) {
            failed = true;
            state.SkipWithError(error.what());
            break;
        }
    }
    const long peak = failed ? -1 : ProgramPeakKiB({KELVARO_RECOVER, image, into + "/recovered"});
    fs::remove_all(into + "/recovered");
    fs::remove(image);
    if (failed)
        return;
    state.SetBytesProcessed(static_cast<std::int64_t>(size) * state.iterations());
    const auto least = [](const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); };
    const auto range = [&](const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end()) - least(values);
    };
    state.counters["cp_s"] = Median(cpWall);
    state.counters["run_s"] = Median(runWall);
    state.counters["run_per_cp"] = Median(runWall) / Median(cpWall);
    // The quickest of each, nearest to what an idle machine gives.
    state.counters["run_per_cp_least"] = least(runWall) / least(cpWall);
    state.counters["cp_range_s"] = range(cpWall);
    state.counters["run_range_s"] = range(runWall);
    state.counters["cp_cpu_s"] = Median(cpCpu);
    state.counters["run_cpu_s"] = Median(runCpu);
    state.counters["run_per_cp_cpu"] = Median(runCpu) / Median(cpCpu);
    state.counters["peak_KiB"] = static_cast<double>(peak);
}
BENCHMARK(WholeRunAgainstCp)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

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
        chunk.SoundStream = 0x80;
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

// An image of zeros as large as the chunks ask, read as a disk would be.
class ZeroImage final : public ImageSource {
public:
    explicit ZeroImage(std::uint64_t size) : Size_(size) {}
    std::uint64_t Size() const override { return Size_; }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        if (offset >= Size_)
            return {0, 0};
        const std::size_t bytes = static_cast<std::size_t>(std::min<std::uint64_t>(destination.size(), Size_ - offset));
        std::fill_n(destination.begin(), bytes, std::byte {0});
        return {bytes, 0};
    }

private:
    std::uint64_t Size_;
};

// Counts the cuts it is asked about and says nothing of them: the joiner's
// own work around decoding, with the cost of decoding itself measured apart
// (cut_judge_bench) and multiplied by the count.
class CountingJudge final : public CutJudge {
public:
    std::size_t Asked = 0;
    CutEvidence Judge(std::span<const std::byte>, std::span<const std::byte>, const VideoSettings&) override
    {
        ++Asked;
        return {};
    }
};

// The hard chunks with one cut in ten left without the frame across it, so
// that only decoding could tell.
std::vector<ChunkRecord> DoubtfulChunks(std::size_t count)
{
    std::vector<ChunkRecord> chunks = HardChunks(count);
    std::mt19937_64 random(11);
    for (ChunkRecord& chunk : chunks)
        if (chunk.Lead.Known && random() % 10 == 0)
            chunk.Lead.Known = false;
    return chunks;
}

// The joining around doubtful cuts grows with the chunks, not their square.
void JoinWithDoubtfulCuts(benchmark::State& state)
{
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const std::vector<ChunkRecord> chunks = DoubtfulChunks(count);
    ZeroImage image(chunks.back().End() + 64 * PackBytes);
    CountingJudge judge;
    const CutDecoding decoding {judge, image};
    std::size_t recordings = 0;
    for (auto _ : state) {
        judge.Asked = 0;
        const std::vector<std::vector<std::size_t>> joined = JoinChunks(chunks, &decoding);
        recordings = joined.size();
        benchmark::DoNotOptimize(joined);
    }
    state.counters["recordings"] = static_cast<double>(recordings);
    state.counters["judged"] = static_cast<double>(judge.Asked);
    state.SetComplexityN(static_cast<std::int64_t>(count));
}
BENCHMARK(JoinWithDoubtfulCuts)->RangeMultiplier(2)->Range(12500, 100000)->Complexity()->Unit(benchmark::kMillisecond);

// The same without decoding: what the doubtful cuts cost the joiner alone.
void JoinDoubtfulCutsUndecoded(benchmark::State& state)
{
    const std::size_t count = static_cast<std::size_t>(state.range(0));
    const std::vector<ChunkRecord> chunks = DoubtfulChunks(count);
    for (auto _ : state)
        benchmark::DoNotOptimize(JoinChunks(chunks));
    state.SetComplexityN(static_cast<std::int64_t>(count));
}
BENCHMARK(JoinDoubtfulCutsUndecoded)->RangeMultiplier(2)->Range(12500, 100000)->Complexity()->Unit(benchmark::kMillisecond);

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
