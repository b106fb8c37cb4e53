// The lister's peak memory must not grow with the image: a 1 TiB image costs
// what a 35000000-byte one does, because only the catalogue's sectors are
// ever mapped. A forged, endless block table must stream through it too.

#include "BenchImagePath.h"
#include "ProgramPeakMemory.h"
#include "ImageBuilder.h"

#include <benchmark/benchmark.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

void MeasureLister(benchmark::State& state, const ImageBuilder& image)
{
    const std::string path = BenchImagePath("lister");
    image.Save(path);
    long peak = 0;
    for (auto _ : state) {
        peak = ProgramPeakKiB({KELVARO_LIST, path});
        if (peak < 0) {
            state.SkipWithError("the lister failed");
            break;
        }
    }
    std::filesystem::remove(path);
    state.counters["image_bytes"] = static_cast<double>(image.Size());
    state.counters["peak_rss_kib"] = static_cast<double>(peak);
}

void BM_ListerPeakMemory(benchmark::State& state)
{
    MeasureLister(state, DemoImage(24, static_cast<std::uint64_t>(state.range(0))));
}

BENCHMARK(BM_ListerPeakMemory)
    ->Arg(35000000)
    ->Arg(std::int64_t {1} << 40)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

// A forged block table of state.range(0) entries, each naming one of four
// full blocks, with no terminator until deep into the image: sixteen rows an
// entry, which the lister must stream without keeping them.
void BM_ListerHostileTable(benchmark::State& state)
{
    constexpr std::uint16_t tableSector = 65535;
    ImageBuilder image(std::uint64_t {1} << 30);
    std::vector<std::uint32_t> blocks(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < blocks.size(); ++i)
        blocks[i] = 1000 + i % 4;
    image.SetAnchor(tableSector);
    image.PutBlockTable(tableSector, blocks);
    for (std::uint32_t block = 1000; block < 1004; ++block)
        for (int slot = 0; slot < DescriptorsPerBlock; ++slot)
            image.PutDescriptor(block, slot, MakeDescriptor({.Title = "Again and again"}));
    MeasureLister(state, image);
    state.counters["recordings"] = static_cast<double>(blocks.size()) * DescriptorsPerBlock;
}

BENCHMARK(BM_ListerHostileTable)->Arg(1000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
