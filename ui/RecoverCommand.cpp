/*
 * Drives one recovery from the choice of folder to the written files. Run asks for a folder,
 * checks whether it shares the image's disk, opens a RecoveryFlow and calls StartSurvey, whose
 * worker thread surveys the image and posts its end back to SurveyDone as a queued call. When
 * recordings were found, SurveyDone opens the found window, whose WriteAsked leads to
 * StartWriting, a second worker whose end reaches WritingDone. Stage_ says which step holds, Run_
 * tags each worker so that the result of a stopped run is dropped, and Cancel_ is the flag the
 * flow reads to stop early. Worker_ is joined in SurveyDone, WritingDone and Stop before it can be
 * given another thread.
 */
#include "RecoverCommand.h"

#include "FolderDialog.h"
#include "FoundRecordingsWindow.h"
#include "ModalMessageBox.h"
#include "OutputFolder.h"
#include "ProgressFigures.h"
#include "RecordingPicture.h"
#include "SurveyProgressWindow.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace {

// Paths and image names are held in the system's 8-bit file-name encoding, so they are decoded the
// way Qt decodes file names; message texts go through FromUtf8 instead.
QString FromSystem(const std::string& text) { return QFile::decodeName(QByteArray::fromStdString(text)); }
QString FromUtf8(const std::string& text)
{
    // The length is passed, so the whole string is converted and not only the part before a first
    // zero byte.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Plural(1, "stretch", "stretches") gives "1 stretch" and Plural(3, ...) gives "3 stretches"; a
// count of zero takes the plural form.
std::string Plural(std::size_t count, const char* one, const char* many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// One row per recording, in the report's order, so a row index of the found window is also an
// index into report.Recordings. Start is the offset of the first chunk, or 0 for a recording with
// no chunks.
std::vector<FoundRow> RowsOf(const RecoveryReport& report)
{
    std::vector<FoundRow> rows;
    rows.reserve(report.Recordings.size());
    for (const RecoveredRecording& recording : report.Recordings)
        rows.push_back({.Seconds = recording.Duration,
                        .Bytes = recording.ExpectedBytes,
                        .Start = recording.Chunks.empty() ? 0 : recording.Chunks.front().Offset,
                        .Entry = recording.Entry,
                        .EntryRow = recording.EntryRow,
                        .State = recording.State,
                        .File = recording.File,
                        .Error = recording.Error});
    return rows;
}

// The box is modal, so the caller goes on only once the user has answered it.
void ErrorBox(const std::string& text)
{
    ModalMessageBox::Show(FromUtf8(text), QStringLiteral("ERROR !"), ModalMessageBox::Icon::Error);
}

void WarningBox(const std::string& text)
{
    ModalMessageBox::Show(FromUtf8(text), QStringLiteral("WARNING !"), ModalMessageBox::Icon::Warning);
}

} // namespace

// The mailboxes hand the progress posted by a worker to these lambdas. Progress_ and Found_ are
// QPointers, which turn null once their window is deleted, so progress that arrives after a window
// has gone is dropped.
RecoverCommand::RecoverCommand(QWidget* owner, const NumberSeparators& separators, LogLine log)
    : Owner_(owner), Separators_(separators), Log_(std::move(log)),
      Folders_(new FolderDialog(owner)),
      SurveyProgress_(this,
                      [this](const SurveyProgress& progress) {
                          if (Progress_)
                              Progress_->Show(progress);
                      }),
      WriteProgress_(this, [this](const RecoveryFlow::WriteProgress& progress) {
          if (Found_)
              Found_->ShowWriting(progress);
      })
{
}

// Stop joins the worker before the members its lambda uses are destroyed.
RecoverCommand::~RecoverCommand() { Stop(); }

SurveyProgressWindow* RecoverCommand::ProgressWindow() const { return Progress_; }
FoundRecordingsWindow* RecoverCommand::FoundWindow() const { return Found_; }

void RecoverCommand::Log(const std::string& line) const { Log_(FromUtf8(line)); }

// BusyChanged fires only when Busy() or Surveying() changes. Going from Found to Idle emits
// nothing, while going from Found to Writing does.
void RecoverCommand::SetStage(Stage stage)
{
    const bool wasBusy = Busy();
    const bool wasSurveying = Surveying();
    Stage_ = stage;
    if (wasBusy != Busy() || wasSurveying != Surveying())
        emit BusyChanged();
}

void RecoverCommand::JoinWorker()
{
    // Joining a thread that is not joinable throws, so this check makes JoinWorker harmless when
    // no worker ever ran or it was already joined.
    if (Worker_.joinable())
        Worker_.join();
}

void RecoverCommand::Stop()
{
    // Cancel_ is raised before the join so that the flow can stop early instead of running to its
    // end. Run_ is raised after the join, so the worker's queued result no longer matches Run_ and
    // is dropped. The folder is removed only while surveying.
    Cancel_ = true;
    JoinWorker();
    ++Run_;
    if (Stage_ == Stage::Surveying)
        RemoveFolderMadeForNothing();
    Discard();
}

// The windows go before the flow: the pictures they show are read through it.
void RecoverCommand::Discard()
{
    // Deleting a null pointer does nothing, so either window may already be gone.
    delete Progress_.data();
    delete Found_.data();
    Flow_.reset();
    SetStage(Stage::Idle);
}

void RecoverCommand::RemoveFolderMadeForNothing()
{
    // From the folder up to the first that was there before, each one if
    // it is still empty.
    const QString before = FromSystem(FolderMadeIn_);
    // The climb stops at the folder that existed before, at a path no longer under it, or at the
    // first rmdir that fails, such as on a folder that is not empty. With before "/d" and Folder_
    // "/d/a/b", it removes "/d/a/b" and then "/d/a". An empty before removes nothing.
    for (QString folder = FromSystem(Folder_); !before.isEmpty() && folder != before && folder.startsWith(before);
         folder = QFileInfo(folder).absolutePath())
        if (!QDir().rmdir(folder))
            break;
    // Cleared so that a second call removes nothing.
    FolderMadeIn_.clear();
}

void RecoverCommand::Run(const Target& target, TickedEntry ticked)
{
    // A Run while a search or writing runs is ignored; otherwise a found window left from an
    // earlier run is discarded first.
    if (Busy())
        return;
    Discard();

    Folders_->Title = QStringLiteral("Please select the folder for the recordings ...");
    Folders_->InitialDir = LastFolder_.isEmpty() ? FolderDialog::VideosFolder() : LastFolder_;
    // If the dialog is cancelled, nothing else changes.
    if (!Folders_->Execute())
        return;
    LastFolder_ = Folders_->Folder;
    Target_ = target;
    Ticked_ = std::move(ticked);
    // Folder_ is kept in the system's encoding, like Target_.Image, since both are passed to the
    // flow and to the file system as they are.
    Folder_ = QFile::encodeName(Folders_->Folder).toStdString();

    RecoveryFlow::Options options {.Image = Target_.Image,
                                   .Folder = Folder_,
                                   .SameDisk = false,
                                   .LargestFile = 0,
                                   .Names = FileNames::Catalogue,
                                   .Cancel = &Cancel_,
                                   .Judge = &Judge_};
    // Asked here rather than left to the flow, so that the user can be
    // asked whether to write there all the same.
    if (const std::string reason = SameDiskReason(Target_.Image, Folder_); !reason.empty()) {
        Log("Refused folder " + Folder_ + ": " + reason + ".");
        WarningBox("Refusing to write into " + Folder_ + ": " + reason +
                   ".\n\nEvery file written there may overwrite a recording that is still to be found. "
                   "Choose a folder on another disk.");
        const ModalMessageBox::Answer answer = ModalMessageBox::Show(
            FromUtf8("Write into " + Folder_ + " all the same?\n\nOnly do this if the recordings cannot go "
                     "anywhere else: what is written there may destroy recordings that are still to be found."),
            QStringLiteral("WARNING !"), ModalMessageBox::Icon::Warning, ModalMessageBox::Buttons::YesNo);
        if (answer != ModalMessageBox::Answer::Yes) {
            Log("Nothing was written: choose a folder on another disk.");
            return;
        }
        Log("Writing onto the disk being recovered, as confirmed.");
        // SameDisk is set only after the user answered Yes; any other answer returns before the
        // flow is made.
        options.SameDisk = true;
    }

    FolderMadeIn_.clear();
    // Walks up from the chosen folder to the nearest ancestor that exists. Choosing "/d/a/b" where
    // only "/d" exists gives FolderMadeIn_ "/d", which RemoveFolderMadeForNothing later climbs
    // back to.
    if (!QFileInfo::exists(Folders_->Folder)) {
        QString existing = Folders_->Folder;
        while (!QFileInfo::exists(existing))
            existing = QFileInfo(existing).absolutePath();
        FolderMadeIn_ = QFile::encodeName(existing).toStdString();
    }
    // The flow reads the image through a SharedImageSource built over the target's source.
    Flow_ = std::make_unique<RecoveryFlow>(options, std::make_unique<SharedImageSource>(Target_.Source));
    const RecoveryFlow::OpenResult opened = Flow_->Open();
    // On a failed open, the flow and the record of made folders are dropped and Stage_ stays Idle.
    if (opened.Problem != RecoveryFlow::OpenProblem::None) {
        Log(opened.Message);
        ErrorBox(opened.Message);
        Flow_.reset();
        FolderMadeIn_.clear();
        return;
    }
    Log("Folder for the recordings: " + Folder_);
    StartSurvey();
}

void RecoverCommand::StartSurvey()
{
    Log("Searching the whole of " + Target_.Image + " for the recordings' video ...");
    // Reset because a cancel or a stop in an earlier run leaves it true.
    Cancel_ = false;
    SurveyProgress_.Restart();
    const unsigned run = Run_;
    // The thread takes copies of the run number, the folder and the image, and the flow's raw
    // pointer. The flow outlives the thread because Stop joins before Discard resets it, and
    // otherwise Discard runs only when nothing is busy.
    Worker_ = std::thread([this, run, flow = Flow_.get(), folder = Folder_, image = Target_.Image] {
        std::string error;
        try {
            flow->Survey([this](const SurveyProgress& progress) { SurveyProgress_.Post(progress); });
            // Recordings an earlier run wrote whole into this folder are
            // not written again, as the program does.
            if (!flow->Report().Interrupted)
                if (const std::optional<RecoveryReport> earlier = EarlierReport(folder, image, flow->Report().Bytes))
                    flow->KeepFrom(*earlier);
        } catch (const std::exception& failure) {
            // Only the message survives into SurveyDone; an empty error there means the survey
            // succeeded.
            error = failure.what();
        }
        // The result reaches this object as a queued call. A Run_ changed by Stop makes the call
        // do nothing.
        QMetaObject::invokeMethod(
            this,
            [this, run, error] {
                if (run == Run_)
                    SurveyDone(error);
            },
            Qt::QueuedConnection);
    });
    // Made while the disk is already being read: the window's first
    // showing costs the search nothing.
    SetStage(Stage::Surveying);
    // Made after the thread was started.
    Progress_ = new SurveyProgressWindow(FromSystem(Target_.Image), Separators_, Owner_);
    // Cancel only raises the flag. The window goes when SurveyDone deletes it.
    connect(Progress_, &SurveyProgressWindow::CancelAsked, this, [this] { Cancel_ = true; });
    Progress_->show();
}

void RecoverCommand::SurveyDone(const std::string& error)
{
    // The worker posted this call as its last step, so the join waits only for it to return.
    JoinWorker();
    delete Progress_.data();
    SetStage(Stage::Idle);
    const RecoveryReport& report = Flow_->Report();
    // Sectors are counted at 2048 bytes each and capped at the image's size. Reading 10 sectors of
    // a 15000-byte image gives min(20480, 15000) = 15000.
    const std::uint64_t read = std::min<std::uint64_t>(report.SectorsRead * 2048, report.Bytes);

    // Nothing to write: the folder made for the recordings goes too.
    const auto endWithout = [this](const std::string& line, void (*box)(const std::string&), const std::string& text) {
        Log(line);
        box(text);
        RemoveFolderMadeForNothing();
        Flow_.reset();
        emit SurveyEnded();
    };
    if (!error.empty()) {
        endWithout("The search failed: " + error, ErrorBox,
                   "The search for the recordings' video failed: " + error + "\n\nNothing was written.");
        return;
    }
    if (report.Interrupted) {
        endWithout("Search cancelled after " + ShortSize(read, Separators_.Decimal) + " of " +
                       ShortSize(report.Bytes, Separators_.Decimal) + ": nothing was written.",
                   WarningBox, "The search was cancelled. Nothing was written.");
        return;
    }

    std::string summary = "Found the video of " + Plural(report.Recordings.size(), "recording", "recordings") + ": " +
                          ShortSize(read, Separators_.Decimal) + " read, ";
    const std::uint64_t unreadable = UnreadableBytes(report.Unreadable);
    summary += report.Unreadable.empty()
                   ? std::string("every sector readable.")
                   : Plural(report.Unreadable.size(), "stretch", "stretches") + " (" +
                         std::to_string(unreadable) + " bytes) could not be read.";
    Log(summary);
    // A survey that stopped on an error still goes on to list the recordings found until then.
    if (report.Error) {
        Log("The search stopped early: " + *report.Error);
        ErrorBox("The search stopped before the end of the image: " + *report.Error +
                 "\n\nThe recordings found until then are listed.");
    }
    if (!report.Unreadable.empty())
        WarningBox(std::to_string(unreadable) + " bytes of the image, in " +
                   Plural(report.Unreadable.size(), "stretch", "stretches") +
                   ", could not be read. A recording that lay there lacks them; the report kept with the "
                   "recordings says where they are.");
    if (report.CatalogueError)
        Log("The catalogue could not be read to its end: " + *report.CatalogueError);
    if (report.Recordings.empty()) {
        endWithout("No video was found.", WarningBox, "No recording's video was found on " + Target_.Image + ".");
        return;
    }

    // The grid's ticks choose where the catalogue says which recording is
    // which; where it says nothing, every recording is offered.
    const bool linked = std::any_of(report.Recordings.begin(), report.Recordings.end(),
                                    [](const RecoveredRecording& recording) { return recording.Entry != 0; });
    std::vector<bool> ticks;
    for (const RecoveredRecording& recording : report.Recordings)
        ticks.push_back(!linked || (recording.Entry != 0 && Ticked_ && Ticked_(recording.Entry)));

    RecoveryFlow* flow = Flow_.get();
    // The model reads pictures through the flow's raw pointer; Discard deletes the windows before
    // it resets the flow.
    auto pictures = [flow](std::size_t row) { return PictureOf(*flow, row); };
    auto* model = new FoundRecordingsModel(RowsOf(report), std::move(ticks), Separators_, std::move(pictures));
    Found_ = new FoundRecordingsWindow(model, FromSystem(Target_.Image), FromSystem(Folder_), Separators_, Owner_);
    connect(Found_, &FoundRecordingsWindow::WriteAsked, this, &RecoverCommand::StartWriting);
    connect(Found_, &FoundRecordingsWindow::PlayAsked, this, &RecoverCommand::Play);
    connect(Found_, &FoundRecordingsWindow::StopAsked, this, [this] { Cancel_ = true; });
    // A closed window is let go after the signal that closed it has returned.
    connect(Found_, &QDialog::finished, this, [this] {
        QTimer::singleShot(0, this, [this] {
            // Checked again when the timer fires, since by then writing may have begun or the
            // window may have been shown again.
            if (Stage_ == Stage::Found && Found_ && !Found_->isVisible())
                Discard();
        });
    });
    SetStage(Stage::Found);
    Found_->show();
    Found_->raise();
    Found_->activateWindow();
    emit SurveyEnded();
}

void RecoverCommand::StartWriting(const std::vector<bool>& chosen)
{
    // WriteAsked is honoured only while the found window is up and nothing is being written.
    if (Stage_ != Stage::Found || !Found_)
        return;
    Cancel_ = false;
    Chosen_ = chosen;
    // The states from before the writing let WritingDone tell recordings written by an earlier
    // writing from those written by this one.
    StatesBefore_.clear();
    for (const RecoveredRecording& recording : Flow_->Report().Recordings)
        StatesBefore_.push_back(recording.State);
    SetStage(Stage::Writing);
    Found_->WritingStarted();
    WriteProgress_.Restart();
    const unsigned run = Run_;
    // The flow gets a pointer to the lambda's own copy of chosen, which lives as long as the
    // thread runs.
    Worker_ = std::thread([this, run, flow = Flow_.get(), chosen = Chosen_, folder = Folder_, image = Target_.Image] {
        SavedReport saved;
        std::string error;
        try {
            flow->Write([this](const RecoveryFlow::WriteProgress& progress) { WriteProgress_.Post(progress); },
                        &chosen);
            // The report replaces the one of an earlier run of the same
            // image only, as the program's does; that run is where this one
            // went on from.
            saved = SaveReport(folder, flow->Report(), EarlierReport(folder, image, flow->Report().Bytes).has_value());
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        QMetaObject::invokeMethod(
            this,
            [this, run, saved, error] {
                if (run == Run_)
                    WritingDone(saved, error);
            },
            Qt::QueuedConnection);
    });
}

void RecoverCommand::WritingDone(const SavedReport& saved, const std::string& error)
{
    JoinWorker();
    // Back to Found, so the same window can start another writing.
    SetStage(Stage::Found);
    const RecoveryReport& report = Flow_->Report();
    const std::string& decimal = Separators_.Decimal;

    std::size_t written = 0;
    std::uint64_t bytes = 0;
    std::vector<std::string> failed;
    bool partial = false;
    std::size_t gaps = 0;
    std::uint64_t missing = 0;
    for (std::size_t index = 0; index < report.Recordings.size(); ++index) {
        // Where Chosen_ is shorter than the recordings, the extra recordings count as not chosen.
        if (index >= Chosen_.size() || !Chosen_[index])
            continue;
        const RecoveredRecording& recording = report.Recordings[index];
        // Written from this window before: the flow left it as it was.
        if (StatesBefore_[index] == RecordingState::Written || StatesBefore_[index] == RecordingState::Gaps) {
            Log("Already written: " + recording.File);
            continue;
        }
        // A Kept recording counts neither as written nor as failed.
        switch (recording.State) {
        case RecordingState::Written:
        case RecordingState::Gaps:
            for (const WrittenPart& part : recording.Parts)
                Log("Written: " + part.File + " (" + ShortSize(part.Bytes, decimal) + ")");
            ++written;
            bytes += recording.Bytes;
            if (recording.State == RecordingState::Gaps) {
                ++gaps;
                missing += recording.Missing();
            }
            break;
        case RecordingState::Kept: Log("Already written whole before: " + recording.File); break;
        case RecordingState::Partial:
        case RecordingState::NotWritten:
            // A Partial or NotWritten recording with no error text is left out of the failures.
            if (recording.Error.empty())
                break;
            Log("Recording " + std::to_string(index + 1) + ": " + recording.Error +
                (recording.File.empty() ? "" : " (" + recording.File + ")"));
            failed.push_back(std::to_string(index + 1) + ": " + recording.Error);
            partial = partial || recording.State == RecordingState::Partial;
            break;
        }
    }
    if (!error.empty()) {
        Log("Writing failed: " + error);
        ErrorBox("Writing the recordings failed: " + error);
    }
    // A report error takes the place of the list of failures, and an interrupted writing shows no
    // list either.
    if (report.Error) {
        Log(*report.Error);
        ErrorBox(*report.Error + "\n\nFree some space, or choose another folder, and write again: the recordings "
                                 "already written whole are kept.");
    } else if (!failed.empty() && !report.Interrupted) {
        std::string list;
        for (const std::string& line : failed)
            list += "\nRecording " + line;
        ErrorBox(Plural(failed.size(), "recording was", "recordings were") + " not written whole:" + list +
                 (partial ? "\n\nWhat was written of them is kept as ….part." : ""));
    }
    if (gaps != 0) {
        const std::string text = Plural(gaps, "recording lacks", "recordings lack") +
                                 " packs that could not be read: " +
                                 std::to_string(missing) + " bytes missing.";
        Log(text);
        WarningBox(text);
    }
    if (report.Interrupted)
        Log("Writing stopped: what was written is kept.");
    if (!saved.Error.empty()) {
        const std::string text = "Cannot write the report " + Folder_ + "/" + saved.Name + ": " + saved.Error;
        Log(text);
        ErrorBox(text);
    }
    const std::string outcome = "Wrote " + Plural(written, "recording", "recordings") + " (" +
                                ShortSize(bytes, decimal) + ") into " + Folder_ +
                                (saved.Error.empty() ? "; the report is " + saved.Name : "") + ".";
    Log("Done: " + outcome);
    if (Found_)
        Found_->WritingEnded(RowsOf(report), FromUtf8(outcome));
    emit WritingEnded();
}

void RecoverCommand::Play(int row)
{
    // The row must be one of the model's, and its recording must have a file.
    if (!Found_ || row < 0 || row >= Found_->Model().rowCount())
        return;
    const std::string& file = Found_->Model().Row(row).File;
    if (file.empty())
        return;
    const std::string path = Folder_ + "/" + file;
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(FromSystem(path)))) {
        Log("No player opened " + path);
        WarningBox("The desktop has no program that plays " + path + ".");
    }
}

std::optional<QImage> RecoverCommand::PictureOf(RecoveryFlow& flow, std::size_t row)
{
    // The picture is taken PictureSeconds into the recording, at the found model's picture size.
    const std::optional<Picture> picture =
        PictureFrom(flow.Source(), flow.SurveyDone().Chunks, flow.ChunkOrder(row), PictureSeconds,
                    FoundRecordingsModel::PictureWidth, FoundRecordingsModel::PictureHeight);
    if (!picture)
        return std::nullopt;
    // The QImage is built over the picture's buffer with 3 bytes a pixel and does not own it, so
    // copy() gives an image that outlives the picture, which goes on return.
    return QImage(picture->Rgb.data(), picture->Width, picture->Height, picture->Width * 3, QImage::Format_RGB888)
        .copy();
}
