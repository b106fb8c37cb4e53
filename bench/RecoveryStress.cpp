// recovery_stress: many disks of shuffled recordings of every stream kind,
// recovered, and every file judged by its packs: how many recordings came
// back whole, split or mixed with others. A test checks a few disks; this
// checks as many as it is given time for, and says how far from whole the
// recovery is for each kind.

#include "ChunkJoiner.h"
#include "CutDecoding.h"
#include "ImageSource.h"
#include "RecordingWriter.h"
#include "RecoveryImage.h"
#include "RecoveryTally.h"
#include "SectorSurvey.h"
#include "ShuffledDisk.h"
#include "StreamKinds.h"
#include "TestStreams.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

namespace {

using Bytes = std::vector<std::byte>;

enum ExitStatus {
    Clean = 0,
    MixedOrSkipping = 1,
    NoStreams = 2,
    BadUsage = 64,
};

// The disk in memory: the stress reads the same bytes as the tests' files
// hold, without a file system under them.
class MemoryImage final : public ImageSource {
public:
    explicit MemoryImage(Bytes bytes) : Bytes_(std::move(bytes)) {}
    std::uint64_t Size() const override { return Bytes_.size(); }
    SourceRead ReadAt(std::uint64_t offset, std::span<std::byte> destination) override
    {
        if (offset >= Bytes_.size())
            return {};
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(destination.size(), Bytes_.size() - offset));
        std::memcpy(destination.data(), Bytes_.data() + offset, count);
        return {count, 0};
    }

private:
    Bytes Bytes_;
};

// Surveys, joins and copies every recording found into memory: the one
// place the stress calls the recovery, so that a change to how chunks are
// joined is made here alone.
std::vector<Bytes> RecoverAll(ImageSource& source)
{
    const SurveyResult survey = SectorSurvey(source).Run();
    if (!survey.Error.empty())
        std::cerr << "recovery_stress: the survey stopped: " << survey.Error << '\n';
    std::vector<Bytes> files;
    DecodingCutJudge judge;
    const CutDecoding decoding {judge, source};
    for (const std::vector<std::size_t>& order : JoinChunks(survey.Chunks, &decoding)) {
        const int fd = ::memfd_create("recording", MFD_CLOEXEC);
        if (fd < 0) {
            std::cerr << "recovery_stress: memfd_create: " << std::strerror(errno) << '\n';
            return files;
        }
        const CopyResult copy = CopyPacks(source, survey.Chunks, order, IntoDescriptor(fd));
        if (!copy.Error.empty())
            std::cerr << "recovery_stress: copying failed: " << copy.Error << '\n';
        files.push_back(ReadWholeDescriptor(fd));
        ::close(fd);
    }
    return files;
}

struct Row {
    std::string Kind;
    RecoveryTally Sum;
    std::size_t Disks = 0;
};

void Add(RecoveryTally& sum, const RecoveryTally& tally)
{
    sum.Recordings += tally.Recordings;
    sum.Whole += tally.Whole;
    sum.Split += tally.Split;
    sum.SplitFiles += tally.SplitFiles;
    sum.Mixed += tally.Mixed;
    sum.Skipping += tally.Skipping;
    sum.PacksLost += tally.PacksLost;
}

// A disk's recordings: variants of one kind, made with the same settings
// and starting at the same clock as one recorder's, or for the mixed disk
// one each of as many kinds, taken in turn through the table.
std::vector<const Bytes*> RecordingsOf(int kind, int disk, int count)
{
    const std::vector<StreamKind>& table = KindTable();
    std::vector<const Bytes*> recordings;
    for (int r = 0; r < count; ++r) {
        const StreamKind made = kind >= 0 ? VariantOf(table[static_cast<std::size_t>(kind)], r)
                                          : table[static_cast<std::size_t>(disk * count + r) % table.size()];
        recordings.push_back(&KindBytes(made));
    }
    return recordings;
}

} // namespace

int main(int argc, char** argv)
{
    CLI::App app("Lays disks of shuffled recordings of every stream kind, recovers them and tells, for each kind, "
                 "how many came back whole, split or mixed with others.",
                 "recovery_stress");
    int disks = 3;
    std::uint32_t seed = 1;
    int recordingsPerDisk = 5;
    std::uint64_t minPack = 16;
    std::uint64_t maxPack = 200;
    std::vector<std::string> kindNames;
    bool list = false;
    bool eachDisk = false;
    app.add_option("--disks", disks, "Disks laid for each kind")->check(CLI::Range(1, 10000))->capture_default_str();
    app.add_option("--seed", seed, "Seed of the first disk; the next disks take the seeds after it")
        ->capture_default_str();
    app.add_option("--recordings", recordingsPerDisk, "Recordings on each disk")
        ->check(CLI::Range(1, 50))
        ->capture_default_str();
    app.add_option("--min-pack", minPack, "Fewest packs in a piece")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--max-pack", maxPack, "Most packs in a piece")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_option("--kinds", kindNames,
                   "Kinds to stress, by number in --list or 'mixed'; all of them and the mixed disk when not given")
        ->delimiter(',');
    app.add_flag("--list", list, "List the kinds with their numbers and stop");
    app.add_flag("--each-disk", eachDisk,
                 "Also tell, for each disk not all whole, its seed and where its recordings were cut");
    try {
        app.parse(argc, argv);
        if (minPack > maxPack)
            throw CLI::ValidationError("--min-pack", "must not be more than --max-pack");
    } catch (const CLI::ParseError& error) {
        return app.exit(error) == 0 ? Clean : BadUsage;
    }

    const std::vector<StreamKind>& table = KindTable();
    if (list) {
        for (std::size_t i = 0; i < table.size(); ++i)
            std::cout << i << '\t' << NameOf(table[i]) << '\n';
        return Clean;
    }
    std::vector<int> kinds;
    if (kindNames.empty()) {
        for (std::size_t i = 0; i < table.size(); ++i)
            kinds.push_back(static_cast<int>(i));
        kinds.push_back(-1);
    }
    for (const std::string& name : kindNames) {
        if (name == "mixed") {
            kinds.push_back(-1);
            continue;
        }
        std::size_t used = 0;
        int number = -1;
        try {
            number = std::stoi(name, &used);
        } catch (...) {
        }
        if (used != name.size() || number < 0 || static_cast<std::size_t>(number) >= table.size()) {
            std::cerr << "recovery_stress: no kind " << name << "; --list shows them\n";
            return BadUsage;
        }
        kinds.push_back(number);
    }

    std::vector<Row> rows;
    bool allMade = true;
    for (const int kind : kinds) {
        Row row {kind >= 0 ? SettingsName(table[static_cast<std::size_t>(kind)]) : "mixed", {}, 0};
        for (int disk = 0; disk < disks; ++disk) {
            const std::vector<const Bytes*> recordings = RecordingsOf(kind, disk, recordingsPerDisk);
            if (std::any_of(recordings.begin(), recordings.end(), [](const Bytes* bytes) { return bytes->empty(); })) {
                // The other kinds still say something; the exit status
                // tells that this one was left out.
                std::cerr << "recovery_stress: the streams of " << row.Kind
                          << " cannot be made here (ffmpeg, mjpegtools and dvdauthor are needed)\n";
                allMade = false;
                break;
            }
            RecoveryImage image;
            SeededDraws draws(seed + static_cast<std::uint32_t>(disk));
            LayWithJunk(image, ShuffledPieces(recordings, draws, minPack, maxPack), draws);
            MemoryImage source(image.Image().Bytes(image.End()));
            const RecoveryTally tally = TallyRecovery(recordings, RecoverAll(source));
            if (eachDisk && !tally.AllWhole()) {
                std::cerr << row.Kind << ", seed " << seed + static_cast<std::uint32_t>(disk) << ": "
                          << tally.Figures() << '\n';
            }
            Add(row.Sum, tally);
            ++row.Disks;
        }
        if (row.Disks > 0)
            std::cerr << row.Kind << ": " << row.Sum.Figures() << '\n';
        rows.push_back(row);
    }

    std::size_t width = 4;
    for (const Row& row : rows)
        width = std::max(width, row.Kind.size());
    std::printf("%-*s %6s %10s %6s %6s %11s %6s %8s %10s\n", static_cast<int>(width), "kind", "disks", "recordings",
                "whole", "split", "split files", "mixed", "skipping", "packs lost");
    bool clean = true;
    for (const Row& row : rows) {
        const RecoveryTally& sum = row.Sum;
        std::printf("%-*s %6zu %10zu %6zu %6zu %11zu %6zu %8zu %10zu\n", static_cast<int>(width), row.Kind.c_str(),
                    row.Disks, sum.Recordings, sum.Whole, sum.Split, sum.SplitFiles, sum.Mixed, sum.Skipping,
                    sum.PacksLost);
        clean = clean && sum.Mixed == 0 && sum.Skipping == 0;
    }
    if (!clean)
        return MixedOrSkipping;
    return allMade ? Clean : NoStreams;
}
