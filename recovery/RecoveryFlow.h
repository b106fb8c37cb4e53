#pragma once

#include "CatalogueLink.h"
#include "ImageSource.h"
#include "RecordingNames.h"
#include "RecordingWriter.h"
#include "RowTexts.h"
#include "SectorSurvey.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

struct ChunkPlace {
    std::uint64_t Offset = 0;
    std::uint64_t Sectors = 0;
    friend bool operator==(const ChunkPlace&, const ChunkPlace&) = default;
};

// How far a recording got into its file.
enum class RecordingState {
    NotWritten, // not tried: the run stopped first, or the disk was full
    Written,    // every pack found is in the file
    Gaps,       // written to the end, but packs that failed when read again are missing
    Partial,    // stopped by a write error or an interruption; the file is kept as ….part
    Kept,       // written whole by an earlier run into the same folder, and still there
};

struct RecoveredRecording {
    std::string File; // the first part's name inside the output folder; empty when nothing was written
    std::vector<WrittenPart> Parts;
    std::uint64_t Bytes = 0;         // written
    std::uint64_t ExpectedBytes = 0; // of its packs, as the survey found them
    double Duration = 0;             // seconds of playing time
    // A piece that joins nothing and plays for less than FragmentSeconds:
    // more likely a left-over of a deleted recording, or a piece whose place
    // could not be proven, than a recording of its own.
    bool Fragment = false;
    std::vector<ChunkPlace> Chunks;  // the stretches of the disk it lies in, in play order
    std::vector<CatalogueMatch> Catalogue;
    // The catalogue entry that points at it, when exactly one does (0 when
    // none or several), and that entry's row as the grid shows it.
    std::int32_t Entry = 0;
    RowTexts EntryRow {};
    RecordingState State = RecordingState::NotWritten;
    // Packs that failed when read again for writing, and packs that read
    // back as something else: what Missing() counts.
    std::vector<UnreadableRange> Unreadable;
    std::uint64_t ChangedSectors = 0;
    std::string Error; // why it is not whole, in words for the user

    std::uint64_t Missing() const { return ExpectedBytes > Bytes ? ExpectedBytes - Bytes : 0; }
};

inline constexpr double FragmentSeconds = 1.0;

// What a recovery found and wrote: printed, and kept as recordings.json
// beside the recordings.
struct RecoveryReport {
    std::string Image;
    std::uint64_t Bytes = 0;
    std::uint64_t SectorsRead = 0;
    std::uint64_t PacksFound = 0;
    std::uint32_t Alignment = 0;
    std::vector<UnreadableRange> Unreadable;
    std::vector<RecoveredRecording> Recordings;
    std::optional<std::string> Error;          // what stopped the survey or the writing
    std::optional<std::string> CatalogueError; // why the catalogue could not be read to its end
    bool Interrupted = false;
    // The room on the output disk before writing, and what the recordings
    // to be written needed.
    std::uint64_t FreeBytes = 0;
    std::uint64_t NeededBytes = 0;
    std::uint64_t LargestFile = 0; // parts were cut below this; 0 for no limit
};

// The steps of getting recordings back, shared by every front end: open,
// survey, join, write. Each step says what went wrong in the report or in
// its result; none prints.
class CutJudge;

class RecoveryFlow {
public:
    struct Options {
        std::string Image;
        std::string Folder;
        bool SameDisk = false;     // write even onto the disk being recovered
        std::uint64_t LargestFile = 0; // 0: as the folder's file system allows
        FileNames Names = FileNames::Numbered;
        const std::atomic<bool>* Cancel = nullptr;
        // Decodes across the cuts the packs' headers leave in doubt; none:
        // the headers alone decide, and more recordings may come back in
        // several files.
        CutJudge* Judge = nullptr;
    };

    enum class OpenProblem { None, Image, Folder };
    struct OpenResult {
        OpenProblem Problem = OpenProblem::None;
        std::string Message; // for the user, when there is a problem
    };

    explicit RecoveryFlow(Options options);
    // Reads source instead of opening Options::Image (which still names it
    // in the report and for the same-disk check).
    RecoveryFlow(Options options, std::unique_ptr<ImageSource> source);

    // Opens the image read-only and makes sure the folder is safe to write
    // into and exists.
    [[nodiscard]] OpenResult Open();

    // Reads the whole image; then joins the chunks into recordings and
    // links them to the catalogue. The report then lists every recording
    // found, none written yet.
    const SurveyResult& Survey(const std::function<void(const SurveyProgress&)>& progress = {});

    // Marks every recording that an earlier run into the same folder wrote
    // whole (same pieces, same size and checksum on the disk now) as kept,
    // so it is not written again. previous is that run's report.
    void KeepFrom(const RecoveryReport& previous);

    struct WriteProgress {
        std::size_t Recording = 0; // index into the report's recordings
        std::size_t Recordings = 0;
        std::uint64_t BytesDone = 0; // over all recordings being written
        std::uint64_t BytesTotal = 0;
    };
    // Writes every recording not kept, each into a new file (or parts of
    // one). A write error ends only that recording; a full disk or a cancel
    // ends the writing.
    // chosen, when given, says which recordings to write (one flag per
    // recording of the report); the others are left as they are. A
    // recording already written whole is not written again.
    void Write(const std::function<void(const WriteProgress&)>& progress = {},
               const std::vector<bool>* chosen = nullptr);

    RecoveryReport& Report() { return Report_; }
    const SurveyResult& SurveyDone() const { return Survey_; }

    // What a picture of recording `recording` of the report is taken from:
    // the image, and the indexes into SurveyDone().Chunks in playing order.
    // Both stay as they are from the survey on, so pictures may be taken on
    // another thread while the recordings are written.
    ImageSource& Source() { return *Source_; }
    std::span<const std::size_t> ChunkOrder(std::size_t recording) const { return Recordings_[recording]; }

private:
    OpenResult OpenImage();

    Options Options_;
    std::unique_ptr<ImageSource> Source_;
    SurveyResult Survey_;
    std::vector<std::vector<std::size_t>> Recordings_;
    RecoveryReport Report_;
};

// The XXH3 checksum of a whole file, when it can be read.
std::optional<std::uint64_t> FileChecksum(const std::string& path);
