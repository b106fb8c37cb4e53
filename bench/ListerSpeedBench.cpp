// The lister against a bare walk of the same catalogue (bare_walk: mmap and
// printf), whole process each, start-up included. Each pair of runs is
// interleaved, so a busy neighbour slows both alike; the ratios are of the
// medians. Every case first checks that both write the same bytes, so the
// floor does the same work.
//
// Counters: lister_ms and bare_ms (median wall time), ratio (their quotient),
// cpu_ratio (the same from user + system time), limit (the most the ratio
// may be).

#include "BenchImagePath.h"
#include "BenchSupport.h"
#include "CatalogueImages.h"
#include "ImageBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The children run in one known locale, so both print the same separators.
const std::vector<std::string>& ChildEnvironment()
{
    static const std::vector<std::string> entries = [] {
        std::vector<std::string> kept;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string_view(*entry).rfind("LC_ALL=", 0) != 0)
                kept.emplace_back(*entry);
        kept.emplace_back("LC_ALL=C.UTF-8");
        return kept;
    }();
    return entries;
}

// Runs program on image in format with its output going to outPath.
ProgramTiming Run(const std::string& program, const std::string& format, const std::string& image,
                  const std::string& outPath)
{
    return RunTimed({program, "--format", format, image},
                    {.Out = outPath, .QuietErrors = false, .Environment = ChildEnvironment()});
}

std::string Contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

CatalogueImages Images("speed-");

void Compare(benchmark::State& state, const std::string& format, int recordings, double limit);

void CompareWithBareWalk(benchmark::State& state, const std::string& format, int recordings, double limit)
{
    try {
        Compare(state, format, recordings, limit);
    } catch (const std::runtime_error& error) {
        state.SkipWithError(error.what());
    }
}

void Compare(benchmark::State& state, const std::string& format, int recordings, double limit)
{
    const std::string& image = Images.ForRecordings(recordings);
    const std::string listerOut = BenchImagePath("lister-out");
    const std::string bareOut = BenchImagePath("bare-out");
    Run(KELVARO_LIST, format, image, listerOut);
    Run(BARE_WALK, format, image, bareOut);
    const bool same = Contents(listerOut) == Contents(bareOut);
    std::filesystem::remove(listerOut);
    std::filesystem::remove(bareOut);
    if (!same) {
        state.SkipWithError("the lister and the bare walk write different bytes");
        return;
    }

    std::vector<double> listerWall, bareWall, listerCpu, bareCpu;
    bool listerFirst = true;
    for (auto _ : state) {
        ProgramTiming lister {}, bare {};
        if (listerFirst) {
            lister = Run(KELVARO_LIST, format, image, "/dev/null");
            bare = Run(BARE_WALK, format, image, "/dev/null");
        } else {
            bare = Run(BARE_WALK, format, image, "/dev/null");
            lister = Run(KELVARO_LIST, format, image, "/dev/null");
        }
        listerFirst = !listerFirst;
        state.SetIterationTime(lister.WallSeconds);
        listerWall.push_back(lister.WallSeconds);
        bareWall.push_back(bare.WallSeconds);
        listerCpu.push_back(lister.CpuSeconds);
        bareCpu.push_back(bare.CpuSeconds);
    }
    state.counters["lister_ms"] = Median(listerWall) * 1e3;
    state.counters["bare_ms"] = Median(bareWall) * 1e3;
    state.counters["ratio"] = Median(listerWall) / Median(bareWall);
    state.counters["cpu_ratio"] = Median(listerCpu) / std::max(Median(bareCpu), 1e-6);
    state.counters["limit"] = limit;
}

struct SpeedCase {
    const char* Format;
    int Recordings;
    double Limit;
    int Runs;
};

// The lister may take this much longer than the bare walk: start-up weighs
// most on a short catalogue, the JSON's extra fields on a long one.
const SpeedCase SpeedCases[] = {
    {"text", 1000, 2.0, 101},  {"tsv", 1000, 2.0, 101},  {"csv", 1000, 2.0, 101},  {"json", 1000, 2.0, 101},
    {"text", 100000, 1.5, 15}, {"tsv", 100000, 1.3, 15}, {"csv", 100000, 1.3, 15}, {"json", 100000, 2.5, 15},
};

} // namespace

int main(int argc, char** argv)
{
    for (const SpeedCase& c : SpeedCases) {
        const std::string name = std::string("ListerAgainstBareWalk/") + c.Format + "/" + std::to_string(c.Recordings);
        benchmark::RegisterBenchmark(name.c_str(),
                                     [c](benchmark::State& state) { CompareWithBareWalk(state, c.Format, c.Recordings, c.Limit); })
            ->Iterations(c.Runs)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return RunBenchmarks(argc, argv);
}
