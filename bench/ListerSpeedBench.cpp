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
#include "CatalogueImages.h"
#include "ImageBuilder.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Timing {
    double WallSeconds;
    double CpuSeconds;
};

// The children run in one known locale, so both print the same separators.
std::vector<char*> ChildEnvironment()
{
    static std::vector<std::string> entries;
    if (entries.empty()) {
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::string_view(*entry).rfind("LC_ALL=", 0) != 0)
                entries.emplace_back(*entry);
        entries.emplace_back("LC_ALL=C.UTF-8");
    }
    std::vector<char*> pointers;
    for (std::string& entry : entries)
        pointers.push_back(entry.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Runs program on image in format with its output going to outPath.
Timing Run(const std::string& program, const std::string& format, const std::string& image, const std::string& outPath)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> arguments = {program, "--format", format, image};
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> environment = ChildEnvironment();

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environment.data());
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program);
    int status = 0;
    rusage usage {};
    ::wait4(pid, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(program + " failed");
    const auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
    return {std::chrono::duration<double>(end - start).count(), seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

std::string Contents(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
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
        Timing lister {}, bare {};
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
