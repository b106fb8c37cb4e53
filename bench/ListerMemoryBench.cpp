// The lister's peak memory must not grow with the image: a 1 TiB image costs
// what a 35000000-byte one does, because only the catalogue's sectors are
// ever mapped.

#include "ImageBuilder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Peak resident memory of one lister run, in KiB.
long ListerPeakKiB(const std::string& image)
{
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(KELVARO_LIST), const_cast<char*>(image.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, KELVARO_LIST, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

void BM_ListerPeakMemory(benchmark::State& state)
{
    const std::uint64_t size = static_cast<std::uint64_t>(state.range(0));
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvaro-bench-" + std::to_string(::getpid())
        + "-" + std::to_string(size) + ".img";
    DemoImage(24, size).Save(path);
    long peak = 0;
    for (auto _ : state) {
        peak = ListerPeakKiB(path);
        if (peak < 0) {
            state.SkipWithError("the lister failed");
            break;
        }
    }
    std::filesystem::remove(path);
    state.counters["image_bytes"] = static_cast<double>(size);
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

BENCHMARK(BM_ListerPeakMemory)
    ->Arg(35000000)
    ->Arg(std::int64_t {1} << 40)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
