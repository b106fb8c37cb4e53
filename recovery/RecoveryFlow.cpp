/*
 * Drives a recovery through its steps on one shared report: Open sets up the image source and
 * output folder, Survey fills the recordings, KeepFrom marks what an earlier run left intact, and
 * Write copies the rest. Open must succeed before the other steps, since they all read through
 * Source_. Survey turns the sector survey's chunks into recordings with JoinChunks, and optionally
 * a CutJudge, and links each recording to the catalogue. Write feeds each wanted recording through
 * one RecordingWriter, naming its files with PartNames. Interrupted files get a ".part" name, and
 * a cancel or a full disk ends the run.
 */
#include "RecoveryFlow.h"

#include "ChunkJoiner.h"
#include "MpegClock.h"
#include "OutputFolder.h"
#include "RowPresentation.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace {

// The playing time as a player shows it: from the first picture's time
// stamp to the last picture's (pictures after the last stamp a period
// each), and that last picture's own time. The pack clock
// runs ahead of the pictures by the decoder's buffer, so its span is longer
// by a fraction of a second; it stands in only where there are no pictures.
double Duration(std::span<const ChunkRecord> chunks, const std::vector<std::size_t>& order)
{
    // first keeps the first chunk in play order that has video stamps; last is overwritten each
    // time, so it ends at the final such chunk.
    const ChunkRecord* first = nullptr;
    const ChunkRecord* last = nullptr;
    for (const std::size_t chunk : order)
        if (chunks[chunk].HasVideoStamps) {
            first = first != nullptr ? first : &chunks[chunk];
            last = &chunks[chunk];
        }
    // A zero picture period (an unknown rate code) falls back to the pack clock, as if there were
    // no pictures.
    if (first != nullptr && PicturePeriod(first->Video.RateCode) != 0) {
        const std::uint64_t period = PicturePeriod(first->Video.RateCode);
        // The last picture and those after the last stamp each add one period: with 2 pictures
        // after the stamp and a period of 3600 ticks, 3 · 3600 = 10800 ticks are added.
        const std::uint64_t ticks = TimeStampAdvance(first->FirstVideoStamp, last->LastVideoStamp) +
                                    (std::uint64_t {last->PicturesSinceStamp} + 1) * period;
        return static_cast<double>(ticks) / static_cast<double>(TicksPerSecond);
    }
    // order must hold at least one chunk; front and back are read without a check.
    const ChunkRecord& head = chunks[order.front()];
    const ChunkRecord& tail = chunks[order.back()];
    // PackTime for the tail's mux rate is added on top of the span between the first and last SCR.
    const std::uint64_t ticks = ScrAdvance(head.FirstScr, tail.LastScr) + PackTime(tail.MuxRate);
    return static_cast<double>(ticks) / static_cast<double>(ScrPerSecond);
}

// Running out of space and exceeding a quota both count as full; in Write either one stops the
// recordings still to come.
bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT; }

// Opens the file for part `part` of a recording: for part 1 the first free
// name, by number (from `number` on) or from the catalogue's stem (adding
// " (2)", " (3)", … where it is taken); the parts after it take the same
// name with their part number.
class PartNames {
public:
    PartNames(std::string folder, bool split, std::string stem)
        : Folder_(std::move(folder)), Split_(split), Stem_(std::move(stem))
    {
    }

    int Open(int& number, std::size_t part, std::string& name, std::string& error)
    {
        NewFile file;
        // Later parts reuse Chosen_, which part 1 set on this same object; Write makes one
        // PartNames per recording.
        if (part > 1) {
            file = CreateNewFile(Folder_, Chosen_ + " part " + std::to_string(part) + ".mpg");
        } else if (!Stem_.empty()) {
            file = FreeStem();
        } else {
            // Chosen_ is built from number after the call, so the later parts share the stem of
            // whatever number part 1 got.
            file = CreateNumberedFile(Folder_, Split_ ? "recording-%03d part 1.mpg" : "recording-%03d.mpg", number);
            char buffer[32];
            std::snprintf(buffer, sizeof buffer, "recording-%03d", number);
            Chosen_ = buffer;
        }
        name = std::move(file.Name);
        error = std::move(file.Error);
        // The system error number is passed on through errno along with the descriptor, which is
        // -1 on failure.
        errno = file.ErrorNumber;
        return file.Fd;
    }

private:
    NewFile FreeStem()
    {
        NewFile file;
        // With "News" and "News (2)" taken, the third try gives "News (3).mpg", or "News (3) part
        // 1.mpg" when split. Any result other than EEXIST, failures included, is returned at once.
        for (int copy = 1; copy < 1000; ++copy) {
            Chosen_ = copy == 1 ? Stem_ : Stem_ + " (" + std::to_string(copy) + ")";
            file = CreateNewFile(Folder_, Chosen_ + (Split_ ? " part 1.mpg" : ".mpg"));
            if (file.ErrorNumber != EEXIST)
                return file;
        }
        // This is reached only after 999 names are all taken.
        file.Error = "no free name";
        return file;
    }

    std::string Folder_;
    bool Split_;
    std::string Stem_;
    std::string Chosen_;
};

// The one catalogue entry the matches name, or 0.
std::int32_t OnlyEntry(const std::vector<CatalogueMatch>& matches)
{
    // Matches 5, 5 give 5; matches 5, 7 give 0; no matches give 0.
    std::int32_t entry = 0;
    for (const CatalogueMatch& match : matches) {
        if (entry != 0 && match.Index != entry)
            return 0;
        entry = match.Index;
    }
    return entry;
}

// Keeps a file that was not written to its end under a name that says so,
// never over another file.
std::string MarkPartial(const std::string& folder, const std::string& file)
{
    const std::string from = folder + "/" + file;
    for (int attempt = 1; attempt < 100; ++attempt) {
        // Tries "a.mpg.part", then "a.mpg.2.part", and so on up to "a.mpg.99.part".
        const std::string name = attempt == 1 ? file + ".part" : file + "." + std::to_string(attempt) + ".part";
        const std::string error = RenameNoReplace(from, folder + "/" + name);
        if (error.empty())
            return name;
        // The error is compared as text, so any failure other than the name being taken ends the
        // attempts.
        if (error != std::strerror(EEXIST))
            break;
    }
    return file; // it stays under its own name; the report says it is partial
}

} // namespace

std::optional<std::uint64_t> FileChecksum(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt;
    XXH3_state_t* state = XXH3_createState();
    XXH3_64bits_reset(state);
    // Reads in 1 MiB blocks, retries reads cut short by a signal, and treats any read error as no
    // checksum.
    std::vector<std::byte> buffer(1 << 20);
    bool ok = true;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        XXH3_64bits_update(state, buffer.data(), static_cast<std::size_t>(got));
    }
    // The digest is taken and the state freed even after a failed read; the sum is then dropped.
    const std::uint64_t sum = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return sum;
}

RecoveryFlow::RecoveryFlow(Options options) : Options_(std::move(options))
{
    // The report names the image even before anything is opened.
    Report_.Image = Options_.Image;
}

RecoveryFlow::RecoveryFlow(Options options, std::unique_ptr<ImageSource> source)
    : Options_(std::move(options)), Source_(std::move(source))
{
    Report_.Image = Options_.Image;
}

RecoveryFlow::OpenResult RecoveryFlow::Open()
{
    // The image is opened only when no source was handed to the constructor.
    if (!Source_)
        if (OpenResult opened = OpenImage(); opened.Problem != OpenProblem::None)
            return opened;
    Report_.Bytes = Source_->Size();
    // The same-disk check comes before MakeFolder, so no folder is created on the disk being
    // recovered unless SameDisk is set.
    if (!Options_.SameDisk) {
        const std::string reason = SameDiskReason(Options_.Image, Options_.Folder);
        if (!reason.empty())
            return {OpenProblem::Folder,
                    "Refusing to write into " + Options_.Folder + ": " + reason +
                        ". Writing there can overwrite recordings that are still to be found. "
                        "Choose a folder on another disk, or give --same-disk if you are sure."};
    }
    if (const std::string error = MakeFolder(Options_.Folder); !error.empty())
        return {OpenProblem::Folder, "Cannot create the folder " + Options_.Folder + ": " + error};
    return {};
}

RecoveryFlow::OpenResult RecoveryFlow::OpenImage()
{
    struct stat status {};
    // stat comes first so a missing path or a folder gets a plain message before any image reader
    // tries it.
    if (::stat(Options_.Image.c_str(), &status) != 0)
        return {OpenProblem::Image, "Cannot open the image " + Options_.Image + ": " + std::strerror(errno)};
    if (S_ISDIR(status.st_mode))
        return {OpenProblem::Image, "Cannot open the image " + Options_.Image + ": it is a folder"};
    std::string whyNot;
    // Every kind of image the catalogue reader opens: raw files, disks,
    // split and EWF images.
    Source_ = OpenImageSource(Options_.Image, &whyNot);
    if (!Source_)
        return {OpenProblem::Image, "Cannot open the image " + Options_.Image + ": " + whyNot};
    // A source of size zero is refused, since there would be nothing to survey.
    if (Source_->Size() == 0)
        return {OpenProblem::Image, "The image " + Options_.Image + " is empty or not a file or disk."};
    return {};
}

const SurveyResult& RecoveryFlow::Survey(const std::function<void(const SurveyProgress&)>& progress)
{
    Survey_ = SectorSurvey(*Source_).Run(progress, Options_.Cancel);
    // With a judge, the cuts left in doubt are decided by decoding across them from the same
    // source.
    if (Options_.Judge != nullptr) {
        const CutDecoding decoding {*Options_.Judge, *Source_};
        Recordings_ = JoinChunks(Survey_.Chunks, &decoding);
    } else {
        Recordings_ = JoinChunks(Survey_.Chunks);
    }
    const CatalogueRead catalogue = ReadCatalogueEntries(*Source_);

    Report_.SectorsRead = Survey_.SectorsRead;
    Report_.PacksFound = Survey_.PacksFound;
    Report_.Alignment = Survey_.Alignment;
    Report_.Unreadable = Survey_.Unreadable;
    Report_.Interrupted = Survey_.End == SurveyEnd::Cancelled;
    // The report's errors are set only when there is one, so an earlier message is not cleared.
    if (!Survey_.Error.empty())
        Report_.Error = Survey_.Error;
    if (!catalogue.Error.empty())
        Report_.CatalogueError = catalogue.Error;
    // Clearing lets Survey run again without doubling the list.
    Report_.Recordings.clear();
    for (const std::vector<std::size_t>& order : Recordings_) {
        RecoveredRecording recording;
        // The stretches of the disk it was found in: chunks that follow one
        // another on the disk are one stretch to the user, however the
        // survey grouped their packs.
        for (const std::size_t chunk : order) {
            const ChunkRecord& found = Survey_.Chunks[chunk];
            // A stretch at offset 0 of 10 sectors ends at 10 · PackBytes; a chunk starting exactly
            // there is added to it instead of becoming a new stretch.
            if (!recording.Chunks.empty() &&
                recording.Chunks.back().Offset + recording.Chunks.back().Sectors * PackBytes == found.Offset)
                recording.Chunks.back().Sectors += found.Sectors;
            else
                recording.Chunks.push_back({found.Offset, found.Sectors});
        }
        recording.ExpectedBytes = PackBytesOf(Survey_.Chunks, order);
        recording.Duration = Duration(Survey_.Chunks, order);
        // Only a recording in a single stretch that plays under FragmentSeconds is a fragment.
        recording.Fragment = recording.Chunks.size() == 1 && recording.Duration < FragmentSeconds;
        // The catalogue is matched by where the recording's first chunk in play order lies.
        recording.Catalogue = MatchCatalogue(catalogue.Entries, Survey_.Chunks[order.front()].Offset);
        recording.Entry = OnlyEntry(recording.Catalogue);
        for (const CatalogueEntry& entry : catalogue.Entries)
            if (entry.Index == recording.Entry)
                recording.EntryRow = FormatRow(entry.Index, entry.Descriptor);
        Report_.Recordings.push_back(std::move(recording));
    }
    return Survey_;
}

void RecoveryFlow::KeepFrom(const RecoveryReport& previous)
{
    for (RecoveredRecording& recording : Report_.Recordings) {
        for (const RecoveredRecording& before : previous.Recordings) {
            // Only a recording that earlier ended Written or Kept qualifies, and only with the
            // same stretches, at least one part, and written bytes equal to what the survey now
            // expects.
            if ((before.State != RecordingState::Written && before.State != RecordingState::Kept) ||
                before.Chunks != recording.Chunks || before.Parts.empty() || before.Bytes != recording.ExpectedBytes)
                continue;
            const bool intact = std::all_of(before.Parts.begin(), before.Parts.end(), [&](const WrittenPart& part) {
                const std::string path = Options_.Folder + "/" + part.File;
                struct stat status {};
                // Names with a slash are refused so paths stay inside the folder; the size is
                // checked before the checksum, so a file is read whole only when its size already
                // matches.
                return part.File.find('/') == std::string::npos && ::stat(path.c_str(), &status) == 0 &&
                       S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == part.Bytes &&
                       FileChecksum(path) == part.Checksum;
            });
            if (!intact)
                continue;
            recording.State = RecordingState::Kept;
            recording.Parts = before.Parts;
            recording.File = before.Parts.front().File;
            recording.Bytes = before.Bytes;
            // The first intact earlier recording wins.
            break;
        }
    }
}

void RecoveryFlow::Write(const std::function<void(const WriteProgress&)>& progress, const std::vector<bool>* chosen)
{
    // A recording already out whole is not written twice.
    const auto wanted = [&](std::size_t index) {
        const RecordingState state = Report_.Recordings[index].State;
        // Partial and NotWritten recordings are tried again; a chosen list shorter than the report
        // leaves the unlisted ones out.
        return state != RecordingState::Kept && state != RecordingState::Written && state != RecordingState::Gaps &&
               (chosen == nullptr || (index < chosen->size() && (*chosen)[index]));
    };
    const FolderRoom room = RoomIn(Options_.Folder);
    // An explicit LargestFile overrides what the folder's file system allows.
    const std::uint64_t largest = Options_.LargestFile != 0 ? Options_.LargestFile : room.LargestFile;
    Report_.FreeBytes = room.FreeBytes;
    Report_.LargestFile = largest;
    Report_.NeededBytes = 0;
    for (std::size_t index = 0; index < Report_.Recordings.size(); ++index)
        if (wanted(index))
            Report_.NeededBytes += Report_.Recordings[index].ExpectedBytes;

    WriteProgress step {0, Report_.Recordings.size(), 0, Report_.NeededBytes};
    std::string stopped; // why the recordings still to come are not written
    // number carries across recordings so numbered names keep climbing.
    int number = 1;
    RecordingWriter writer(*Source_);
    for (std::size_t index = 0; index < Report_.Recordings.size(); ++index) {
        RecoveredRecording& recording = Report_.Recordings[index];
        if (!wanted(index))
            continue;
        // Once stopped is set, every remaining wanted recording gets a reason and keeps its state.
        if (stopped.empty() && Options_.Cancel != nullptr && Options_.Cancel->load()) {
            stopped = "the run was interrupted before it";
            Report_.Interrupted = true;
        }
        if (!stopped.empty()) {
            recording.Error = "Not written: " + stopped + ".";
            continue;
        }
        // Recording index 4 is named from recording-005 on, unless earlier recordings already
        // pushed number higher.
        number = std::max(number, static_cast<int>(index) + 1);
        const bool split = largest != 0 && recording.ExpectedBytes > largest;
        CopyTarget target;
        target.LargestFile = largest;
        target.Folder = Options_.Folder;
        target.Cancel = Options_.Cancel;
        PartNames names(Options_.Folder, split,
                        Options_.Names == FileNames::Catalogue && recording.Entry != 0 ? CatalogueStem(recording.EntryRow)
                                                                                       : std::string());
        // The lambdas capture names, number and step by reference, so they stay valid only during
        // this Copy.
        target.OpenPart = [&](std::size_t part, std::string& name, std::string& error) {
            return names.Open(number, part, name, error);
        };
        const std::uint64_t before = step.BytesDone;
        step.Recording = index;
        target.Progress = [&](std::uint64_t written) {
            step.BytesDone = before + written;
            if (progress)
                progress(step);
        };
        if (progress)
            progress(step);
        CopyResult copy = writer.Copy(Survey_.Chunks, Recordings_[index], target);
        // The total advances by the expected bytes, not by those written, so BytesDone ends at
        // BytesTotal even when packs were left out.
        step.BytesDone = before + recording.ExpectedBytes;
        recording.Bytes = copy.Bytes;
        recording.Unreadable = std::move(copy.Unreadable);
        recording.ChangedSectors = copy.ChangedSectors;
        recording.Parts = std::move(copy.Parts);
        if (copy.Finished()) {
            // A finished copy that lacks any expected bytes is Gaps rather than Written.
            recording.State = recording.Missing() == 0 ? RecordingState::Written : RecordingState::Gaps;
        } else {
            recording.State = recording.Parts.empty() ? RecordingState::NotWritten : RecordingState::Partial;
            if (!recording.Parts.empty()) {
                WrittenPart& last = recording.Parts.back();
                // The last part is the one cut short; its zero checksum and the Partial state keep
                // KeepFrom from treating it as whole.
                last.File = MarkPartial(Options_.Folder, last.File);
                last.Checksum = 0;
            }
            if (copy.Cancelled) {
                recording.Error = "Interrupted while writing.";
                stopped = "the run was interrupted before it";
                Report_.Interrupted = true;
            } else {
                recording.Error = copy.Error.empty() ? "Not written to its end." : copy.Error;
                // Any other write error ends only this recording; a full disk ends the whole run.
                if (DiskFull(copy.WriteErrno)) {
                    stopped = "the output disk was full";
                    Report_.Error = "The output disk is full: " + copy.Error;
                }
            }
        }
        // File is taken from the first part, including its renamed name when that part was the
        // only one.
        if (!recording.Parts.empty())
            recording.File = recording.Parts.front().File;
    }
}
