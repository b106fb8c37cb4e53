// Scan plus row texts, per recording, on catalogues of different lengths.
// The cost per recording must not grow with the catalogue.

#include "BenchImagePath.h"
#include "CatalogueImages.h"
#include "CatalogueScan.h"
#include "ImageBuilder.h"
#include "RowPresentation.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <map>

namespace {


CatalogueImages Images("");

void BM_ScanAndFormat(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string& path = Images.ForRecordings(count);
    for (auto _ : state) {
        std::optional<ImageReader> reader = ImageReader::Open(path);
        reader->MapImage();
        const std::int32_t found =
            ScanCatalogue(*reader, [](std::int32_t number, const TRecordingDesc& descriptor, std::uint64_t) {
                RowTexts row = FormatRow(number, descriptor);
                benchmark::DoNotOptimize(row);
            });
        if (found != count)
            state.SkipWithError("catalogue not read whole");
    }
    state.SetItemsProcessed(state.iterations() * count);
    // Seconds per recording; shown with an SI prefix (n for nanoseconds).
    state.counters["per_recording"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_ScanAndFormat)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
