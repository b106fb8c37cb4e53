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

// A forged block table of a million entries, each naming one of four full
// blocks, with no terminator until deep into the image: sixteen million rows
// that the lister must stream without keeping them.
void BM_ListerHostileTable(benchmark::State& state)
{
    const auto entries = static_cast<std::uint32_t>(state.range(0));
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvaro-bench-" + std::to_string(::getpid())
        + "-table.img";
    constexpr std::uint16_t tableSector = 65535;
    ImageBuilder image(std::uint64_t {1} << 30);
    std::vector<std::uint32_t> blocks(entries);
    for (std::uint32_t i = 0; i < entries; ++i)
        blocks[i] = 1000 + i % 4;
    image.SetAnchor(tableSector);
    image.PutBlockTable(tableSector, blocks);
    for (std::uint32_t block = 1000; block < 1004; ++block)
        for (int slot = 0; slot < DescriptorsPerBlock; ++slot)
            image.PutDescriptor(block, slot, MakeDescriptor({.Title = "Again and again"}));
    image.Save(path);

    long peak = 0;
    for (auto _ : state) {
        peak = ListerPeakKiB(path);
        if (peak < 0) {
            state.SkipWithError("the lister failed");
            break;
        }
    }
    std::filesystem::remove(path);
    state.counters["recordings"] = static_cast<double>(entries) * DescriptorsPerBlock;
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

BENCHMARK(BM_ListerHostileTable)->Arg(1000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
