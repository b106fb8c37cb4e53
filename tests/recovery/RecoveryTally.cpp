/*
 * Judges recovered files against the original recordings by pack bytes alone. TallyRecovery first
 * indexes every pack of every recording by its bytes. For each file it then looks for a place
 * where the file is one unbroken run of a recording's packs, and counts files that are not runs as
 * skipping or mixed. Every pack a file matches marks its places covered, and whatever stays
 * uncovered is counted lost. Figures renders the result, with CutsText adding where the splits
 * fell.
 */
#include "RecoveryTally.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace {

// Packs are compared in steps of this many bytes, one pack per sector.
constexpr std::size_t Sector = 2048;

// The last pack of a buffer whose size is not a multiple of Sector is shorter: 5000 bytes give
// packs of 2048, 2048 and 904.
std::string_view PackAt(const std::vector<std::byte>& bytes, std::size_t pack)
{
    const std::size_t begin = pack * Sector;
    return {reinterpret_cast<const char*>(bytes.data()) + begin, std::min(Sector, bytes.size() - begin)};
}

// Rounds up: 4097 bytes are 3 packs, and 0 bytes are none.
std::size_t PacksIn(const std::vector<std::byte>& bytes) { return (bytes.size() + Sector - 1) / Sector; }

struct Place {
    std::size_t Recording;
    std::size_t Pack;
};

// The first few cuts of each split recording: enough to find a pattern in.
std::string CutsText(const std::vector<std::vector<std::size_t>>& cuts)
{
    // Only recordings with cuts appear. The first gets the "; cut at packs " lead-in and later
    // ones "; ". A list longer than 12 cuts ends in " ...".
    std::string text;
    for (std::size_t r = 0; r < cuts.size(); ++r) {
        if (cuts[r].empty())
            continue;
        text += (text.empty() ? "; cut at packs " : "; ") + std::string("recording ") + std::to_string(r + 1) + ":";
        for (std::size_t i = 0; i < cuts[r].size() && i < 12; ++i)
            text += " " + std::to_string(cuts[r][i]);
        if (cuts[r].size() > 12)
            text += " ...";
    }
    return text;
}

} // namespace

// Per-recording counts are joined with commas, and that part is left out when there are no
// recordings.
std::string RecoveryTally::Figures() const
{
    std::string files;
    for (const std::size_t count : FilesPerRecording)
        files += (files.empty() ? "" : ",") + std::to_string(count);
    return std::to_string(Recordings) + " recordings: " + std::to_string(Whole) + " whole, " + std::to_string(Split) +
           " split (into " + std::to_string(SplitFiles) + " files), " + std::to_string(Mixed) + " files mixed, " +
           std::to_string(Skipping) + " files skipping packs, " + std::to_string(PacksLost) +
           " packs lost" + (files.empty() ? "" : "; files per recording " + files) + CutsText(Cuts);
}

RecoveryTally TallyRecovery(std::span<const std::vector<std::byte>* const> recordings,
                            std::span<const std::vector<std::byte>> files)
{
    // Silence or a still picture can make packs of two recordings equal,
    // so a pack's bytes may name several places.
    std::unordered_multimap<std::string_view, Place> places;
    // Keys are views into the recordings' own bytes, not copies, and equal packs share a key with
    // one place each.
    for (std::size_t r = 0; r < recordings.size(); ++r)
        for (std::size_t pack = 0; pack < PacksIn(*recordings[r]); ++pack)
            places.emplace(PackAt(*recordings[r], pack), Place {r, pack});

    RecoveryTally tally;
    tally.Recordings = recordings.size();
    tally.FilesPerRecording.assign(recordings.size(), 0);
    tally.Cuts.resize(recordings.size());
    std::vector<std::vector<bool>> covered(recordings.size());
    for (std::size_t r = 0; r < recordings.size(); ++r)
        covered[r].assign(PacksIn(*recordings[r]), false);
    std::vector<bool> wholeFile(recordings.size(), false);

    for (const std::vector<std::byte>& file : files) {
        const std::size_t packs = PacksIn(file);
        if (packs == 0)
            continue;
        bool run = false;
        // Each place holding the file's first pack is tried as a start until one gives a run. The
        // file must fit inside that recording from there, and each further pack must equal the
        // next one in it.
        const auto [from, to] = places.equal_range(PackAt(file, 0));
        for (auto start = from; start != to && !run; ++start) {
            const auto [r, first] = start->second;
            if (first + packs > PacksIn(*recordings[r]))
                continue;
            run = true;
            for (std::size_t k = 1; k < packs && run; ++k)
                run = PackAt(file, k) == PackAt(*recordings[r], first + k);
            if (run) {
                ++tally.FilesPerRecording[r];
                // A run that does not begin at pack 0 records its start as a cut, and the cuts are
                // sorted at the end.
                if (first != 0)
                    tally.Cuts[r].push_back(first);
                // A run counts as the whole recording only if it starts at pack 0 and holds all of
                // its packs.
                wholeFile[r] = wholeFile[r] || (first == 0 && packs == PacksIn(*recordings[r]));
            }
        }
        // Not a run: either its packs all belong to one recording, out of
        // their order or with gaps, or they come from several.
        std::vector<std::size_t> holding(recordings.size(), 0);
        // This pass runs for every file, run or not. Each place of each pack is marked covered,
        // and holding counts, per recording, how many of the file's packs occur in it at all.
        for (std::size_t k = 0; k < packs; ++k) {
            std::unordered_set<std::size_t> in;
            const auto [at, end] = places.equal_range(PackAt(file, k));
            for (auto place = at; place != end; ++place) {
                covered[place->second.Recording][place->second.Pack] = true;
                in.insert(place->second.Recording);
            }
            for (const std::size_t r : in)
                ++holding[r];
        }
        // A file whose every pack is found in one recording, but not as a run, is skipping;
        // otherwise it is mixed. For example, packs 0, 1 and 3 of the first recording make
        // holding[0] equal 3, the file's pack count, so the file is skipping. A file with any pack
        // found nowhere is mixed.
        if (!run) {
            if (std::find(holding.begin(), holding.end(), packs) != holding.end())
                ++tally.Skipping;
            else
                ++tally.Mixed;
        }
    }
    for (std::size_t r = 0; r < recordings.size(); ++r) {
        std::sort(tally.Cuts[r].begin(), tally.Cuts[r].end());
        tally.PacksLost += static_cast<std::size_t>(std::count(covered[r].begin(), covered[r].end(), false));
        // Whole needs exactly one run, and that run must cover the whole recording. A recording
        // with one partial run counts as neither whole nor split.
        if (tally.FilesPerRecording[r] == 1 && wholeFile[r])
            ++tally.Whole;
        else if (tally.FilesPerRecording[r] > 1) {
            ++tally.Split;
            tally.SplitFiles += tally.FilesPerRecording[r];
        }
    }
    return tally;
}
