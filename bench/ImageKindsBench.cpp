// Listing 1,000 recordings from a 1 GiB disk brought as each kind of image,
// against the raw image file: whole process, start-up included, runs of the
// two interleaved so that a busy neighbour slows both alike.
//
// Counters: kind_ms and raw_ms (median wall time), ratio (their quotient),
// limit (the most the ratio may be), kind_peak_kib and raw_peak_kib (the
// lister's peak resident memory), and the same peak for a 4 GiB image of the
// same kind (peak_4gib_kib), which must not grow with the image.

#include "BenchImagePath.h"
#include "BenchSupport.h"
#include "ImageBuilder.h"
#include "ProgramPeakMemory.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t GiB = 1024ull * 1024 * 1024;

// The raw images and every kind made from them, removed at exit.
class KindImages {
public:
    ~KindImages()
    {
        for (const int fd : Held_)
            ::close(fd);
        for (const std::string& device : Devices_)
            RunTimed({"/usr/sbin/losetup", "--detach", device});
        fs::remove_all(Folder_);
    }

    std::string Raw(std::uint64_t size)
    {
        const std::string path = Folder() + "/raw-" + std::to_string(size >> 30) + ".img";
        if (!fs::exists(path))
            DemoImage(1000, size).Save(path);
        return path;
    }

    std::string Make(const std::string& kind, std::uint64_t size)
    {
        const std::string raw = Raw(size);
        const std::string stem = Folder() + "/" + kind + "-" + std::to_string(size >> 30);
        if (kind == "raw")
            return raw;
        if (kind == "split") {
            if (!fs::exists(stem + ".001"))
                RunTimed({"/usr/bin/split", "-d", "-a", "3", "--numeric-suffixes=1", "-b", "256M", raw, stem + "."});
            return stem + ".001";
        }
        if (kind == "ewf") {
            if (!fs::exists(stem + ".E01"))
                RunTimed({"/usr/bin/ewfacquire", "-u", "-q", "-c", "deflate:fast", "-t", stem, raw});
            return stem + ".E01";
        }
        if (kind == "device") {
            const std::string listing = Folder() + "/loop";
            RunTimed({"/bin/sh", "-c", "/usr/sbin/losetup --read-only --find --show '" + raw + "' > '" + listing + "'"});
            std::string device;
            std::ifstream(listing) >> device;
            Devices_.push_back(device);
            // The kernel drops a disk's cache when its last user closes it,
            // so every run would read the catalogue from the disk again,
            // while the raw image's runs read it from memory. Held open
            // here, both are read from memory and the ratio is the lister's.
            Held_.push_back(::open(device.c_str(), O_RDONLY | O_CLOEXEC));
            return device;
        }
        throw std::logic_error("no such kind " + kind);
    }

private:
    std::string Folder()
    {
        if (Folder_.empty()) {
            Folder_ = BenchImagePath("kinds");
            fs::create_directories(Folder_);
        }
        return Folder_;
    }

    std::string Folder_;
    std::vector<std::string> Devices_;
    std::vector<int> Held_;
};

KindImages Images;

void CompareWithRaw(benchmark::State& state, const std::string& kind, double limit)
{
    try {
        const std::string raw = Images.Make("raw", GiB);
        const std::string image = Images.Make(kind, GiB);
        std::vector<double> kindWall, rawWall;
        bool kindFirst = true;
        for (auto _ : state) {
            const auto list = [](const std::string& path) { return RunTimed({KELVARO_LIST, path}); };
            ProgramTiming ofKind {}, ofRaw {};
            if (kindFirst) {
                ofKind = list(image);
                ofRaw = list(raw);
            } else {
                ofRaw = list(raw);
                ofKind = list(image);
            }
            kindFirst = !kindFirst;
            state.SetIterationTime(ofKind.WallSeconds);
            kindWall.push_back(ofKind.WallSeconds);
            rawWall.push_back(ofRaw.WallSeconds);
        }
        state.counters["kind_ms"] = Median(kindWall) * 1e3;
        state.counters["raw_ms"] = Median(rawWall) * 1e3;
        state.counters["ratio"] = Median(kindWall) / Median(rawWall);
        state.counters["limit"] = limit;
        state.counters["kind_peak_kib"] = static_cast<double>(ProgramPeakKiB({KELVARO_LIST, image}));
        state.counters["raw_peak_kib"] = static_cast<double>(ProgramPeakKiB({KELVARO_LIST, raw}));
        state.counters["peak_4gib_kib"] = static_cast<double>(ProgramPeakKiB({KELVARO_LIST, Images.Make(kind, 4 * GiB)}));
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

struct KindCase {
    const char* Kind;
    double Limit;
};

// EWF chunks are checksummed and compressed, so they may cost more; the
// others are the same bytes in another place.
const KindCase KindCases[] = {{"ewf", 3.0}, {"split", 1.2}, {"device", 1.2}};

} // namespace

int main(int argc, char** argv)
{
    for (const KindCase& c : KindCases) {
        if (std::string(c.Kind) == "device" && ::geteuid() != 0)
            continue; // loop devices need root
        const std::string name = std::string("ListKindAgainstRaw/") + c.Kind;
        benchmark::RegisterBenchmark(name.c_str(),
                                     [c](benchmark::State& state) { CompareWithRaw(state, c.Kind, c.Limit); })
            ->Iterations(51)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return RunBenchmarks(argc, argv);
}
