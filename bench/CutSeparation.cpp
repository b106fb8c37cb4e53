// How well the decoding judge tells true cuts from false ones in real
// streams: each stream is cut at many packs, and what follows the cut is
// its own continuation, another stream from the same place, or itself a
// few packs or about a second later. Prints the verdicts' shares.
//
//   cut_separation [-v] [-step N] [-from PACK] [-side PACKS] A.mpg B.mpg [A2.mpg B2.mpg ...]

#include "CutDecoding.h"

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<std::byte> Read(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> bytes(chars.size());
    if (!chars.empty())
        std::memcpy(bytes.data(), chars.data(), chars.size());
    return bytes;
}

// A jump of three packs often leaves out no sound at all, and now and then
// no pictures: then they do run on, and their verdicts are counted apart.
enum Case { True, Other, NearGap, FarGap, NearGapWhole, Cases };
constexpr std::array<const char*, Cases> CaseNames = {"true", "other", "gap 3", "gap 400", "gap 3 none lost"};
constexpr int JudgedCases = NearGapWhole;

struct Tally {
    std::array<std::array<int, 3>, Cases> Pictures {};
    std::array<std::array<int, 3>, Cases> Sound {};
    // Rivals ranked: the true continuation breaks less than the false one.
    int RankedRight = 0;
    int Ranked = 0;
    double Micros = 0;
    int Judged = 0;
};

void Print(const char* name, const Tally& tally)
{
    std::printf("%s  (%.0f us per judgment; true ranked below other %d of %d)\n", name,
                tally.Micros / std::max(tally.Judged, 1), tally.RankedRight, tally.Ranked);
    for (int kind = 0; kind < 2; ++kind) {
        const auto& counts = kind == 0 ? tally.Pictures : tally.Sound;
        std::printf("  %-8s", kind == 0 ? "pictures" : "sound");
        for (int c = 0; c < Cases; ++c)
            std::printf(" | %s C%d B%d U%d", CaseNames[c], counts[c][1], counts[c][2], counts[c][0]);
        std::printf("\n");
    }
}

} // namespace

int main(int argc, char** argv)
{
    bool verbose = false;
    std::size_t step = 23;
    std::size_t side = 64; // packs on each side of the cut
    std::size_t from = 0;  // the first cut, when not the first place there is room for
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (std::strcmp(argv[arg], "-v") == 0)
            verbose = true;
        else if (std::strcmp(argv[arg], "-step") == 0 && arg + 1 < argc)
            step = std::stoul(argv[++arg]);
        else if (std::strcmp(argv[arg], "-from") == 0 && arg + 1 < argc)
            from = std::stoul(argv[++arg]);
        else if (std::strcmp(argv[arg], "-side") == 0 && arg + 1 < argc)
            side = std::stoul(argv[++arg]);
    }
    constexpr std::size_t Far = 400; // packs: about a second at a DVD's rate
    DecodingCutJudge judge;
    Tally all;
    for (; arg + 1 < argc; arg += 2) {
        const std::vector<std::byte> a = Read(argv[arg]);
        const std::vector<std::byte> b = Read(argv[arg + 1]);
        const std::size_t packsA = a.size() / PackBytes;
        const std::size_t packsB = b.size() / PackBytes;
        Tally tally;
        // What the caller would know from the packs' headers.
        VideoSettings video;
        for (std::size_t pack = 0; pack < packsA && !video.Known(); ++pack)
            video = RecognisePack(std::span(a).subspan(pack * PackBytes, PackBytes)).Video;
        for (std::size_t k = std::max(side, from); k + side + Far <= packsA && k + side <= packsB; k += step) {
            const auto packs = [&](const std::vector<std::byte>& s, std::size_t from) {
                return std::span(s).subspan(from * PackBytes, side * PackBytes);
            };
            const std::span<const std::byte> before = packs(a, k - side);
            std::array<std::span<const std::byte>, JudgedCases> afters = {packs(a, k), packs(b, k), packs(a, k + 3),
                                                                   packs(a, k + Far)};
            bool soundLost = false;
            bool picturesLost = false;
            for (std::size_t skipped = k; skipped < k + 3; ++skipped) {
                const std::uint8_t streams = RecognisePack(std::span(a).subspan(skipped * PackBytes, PackBytes)).Streams;
                soundLost = soundLost || (streams & (Ac3Stream | MpegAudioStream | OtherPrivate)) != 0;
                picturesLost = picturesLost || (streams & VideoStream) != 0;
            }
            std::array<CutEvidence, JudgedCases> evidence;
            for (int c = 0; c < JudgedCases; ++c) {
                const auto start = std::chrono::steady_clock::now();
                evidence[c] = judge.Judge(before, afters[c], video);
                tally.Micros += std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
                ++tally.Judged;
                ++tally.Pictures[c == NearGap && !picturesLost ? NearGapWhole : c][static_cast<int>(evidence[c].Pictures)];
                ++tally.Sound[c == NearGap && !soundLost ? NearGapWhole : c][static_cast<int>(evidence[c].Sound)];
            }
            const auto total = [](const CutEvidence& e) {
                return std::max(e.PictureBreak, 0.0) + std::max(e.SoundBreak, 0.0);
            };
            if (evidence[True].PictureBreak >= 0 || evidence[Other].PictureBreak >= 0) {
                ++tally.Ranked;
                if (total(evidence[True]) < total(evidence[Other]))
                    ++tally.RankedRight;
            }
            if (verbose)
                for (int c = 0; c < JudgedCases; ++c)
                    std::printf("k=%zu %-6s P%d %.2f S%d %.2f%s%s\n", k, CaseNames[c], static_cast<int>(evidence[c].Pictures),
                                evidence[c].PictureBreak, static_cast<int>(evidence[c].Sound), evidence[c].SoundBreak,
                                c == NearGap && picturesLost ? " pictures lost" : "",
                                c == NearGap && soundLost ? " sound lost" : "");
        }
        Print(argv[arg], tally);
        for (int c = 0; c < Cases; ++c)
            for (int v = 0; v < 3; ++v) {
                all.Pictures[c][v] += tally.Pictures[c][v];
                all.Sound[c][v] += tally.Sound[c][v];
            }
        all.Micros += tally.Micros;
        all.Judged += tally.Judged;
        all.Ranked += tally.Ranked;
        all.RankedRight += tally.RankedRight;
    }
    Print("all", all);
    return 0;
}
