// What one judgment of a doubtful cut costs, by how many packs each side
// holds: the true continuation, and a jump of a second within the stream
// (which decodes into errors and may stop sooner or later than a true cut).

#include "BenchStream.h"
#include "CutDecoding.h"
#include "PackRecogniser.h"

#include <benchmark/benchmark.h>

#include <span>

namespace {

VideoSettings SettingsOf(std::span<const std::byte> stream)
{
    for (std::size_t at = 0; at + PackBytes <= stream.size(); at += PackBytes) {
        const PackInfo pack = RecognisePack(stream.subspan(at, PackBytes));
        if (pack.Video.Known())
            return pack.Video;
    }
    return {};
}

void Judge(benchmark::State& state, std::size_t jump)
{
    const std::vector<char>& made = MadeStream();
    const std::span<const std::byte> stream = std::as_bytes(std::span(made));
    const auto side = static_cast<std::size_t>(state.range(0));
    const std::size_t packs = stream.size() / PackBytes;
    // Cut places spread over the stream, past the sound sent ahead at its
    // start, taken in turn.
    constexpr std::size_t Places = 16;
    const std::size_t first = 256;
    if (packs < first + 2 * side + jump + Places) {
        state.SkipWithError("ffmpeg cannot make a stream here");
        return;
    }
    const std::size_t step = (packs - first - side - jump) / Places;
    const VideoSettings video = SettingsOf(stream);
    DecodingCutJudge judge;
    std::size_t place = 0;
    int decided = 0;
    for (auto _ : state) {
        const std::size_t cut = first + (place++ % Places) * step;
        const CutEvidence evidence = judge.Judge(stream.subspan((cut - side) * PackBytes, side * PackBytes),
                                                 stream.subspan((cut + jump) * PackBytes, side * PackBytes), video);
        decided += evidence.Pictures != CutVerdict::Unknown ? 1 : 0;
        benchmark::DoNotOptimize(evidence);
    }
    state.counters["pictures_decided"] =
        benchmark::Counter(decided, benchmark::Counter::kAvgIterations);
}

void TrueCut(benchmark::State& state) { Judge(state, 0); }
void JumpOfASecond(benchmark::State& state) { Judge(state, 350); }

} // namespace

BENCHMARK(TrueCut)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);
BENCHMARK(JumpOfASecond)->Arg(16)->Arg(32)->Arg(64)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
