#pragma once

#include "CutDecoding.h"
#include "FoundRecordingsModel.h"
#include "ImageSource.h"
#include "NumberSeparators.h"
#include "ProgressMailbox.h"
#include "RecoveryFlow.h"
#include "RecoveryReport.h"

#include <QImage>
#include <QObject>

#include <optional>
#include <QPointer>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class FolderDialog;
class FoundRecordingsWindow;
class QWidget;
class SurveyProgressWindow;

// "Recover !": asks for a folder, searches the whole disk for the
// recordings' video on a thread of its own while a progress window shows how
// far it is, lists what it found in the "Recordings found" window, and
// writes the recordings the user ticks there, again on a thread of its own.
// All of the work is the recovery flow's, as the program kelvaro-recover
// runs it; this only shows it, and keeps its report in the folder the way
// that program does.
//
// One search or writing runs at a time. The image is read through a source
// of its own, so the main window may open another image meanwhile.
class RecoverCommand : public QObject {
    Q_OBJECT

public:
    // The image the main window shows, as it was opened for listing.
    struct Target {
        std::string Image; // as the system names it
        std::shared_ptr<ImageSource> Source;
    };
    // Whether the user ticked the catalogue entry numbered entry.
    using TickedEntry = std::function<bool(std::int32_t entry)>;
    using LogLine = std::function<void(const QString& line)>;

    // How far into a recording its picture is taken.
    static constexpr double PictureSeconds = 3.0;
    // The found window's picture of recording `row`, or none where no
    // picture decodes.
    static std::optional<QImage> PictureOf(RecoveryFlow& flow, std::size_t row);

    RecoverCommand(QWidget* owner, const NumberSeparators& separators, LogLine log);
    // Stops whatever runs and waits for it.
    ~RecoverCommand() override;

    FolderDialog& Folders() const { return *Folders_; }

    // Asks for the folder, then searches target. A "Recordings found"
    // window left from before goes first.
    void Run(const Target& target, TickedEntry ticked);

    // A search or writing is running.
    bool Busy() const { return Stage_ == Stage::Surveying || Stage_ == Stage::Writing; }
    bool Surveying() const { return Stage_ == Stage::Surveying; }
    // Cancels the search or the writing, waits for its thread and closes
    // the windows: the program is ending.
    void Stop();

    // The windows while they are shown; null otherwise.
    SurveyProgressWindow* ProgressWindow() const;
    FoundRecordingsWindow* FoundWindow() const;

signals:
    // A search or writing started or ended.
    void BusyChanged();
    // The search ended, whatever its outcome; its boxes were answered.
    void SurveyEnded();
    // The writing ended; its boxes were answered.
    void WritingEnded();

private:
    enum class Stage { Idle, Surveying, Found, Writing };

    void StartSurvey();
    void SurveyDone(const std::string& error);
    void StartWriting(const std::vector<bool>& chosen);
    void WritingDone(const SavedReport& saved, const std::string& error);
    void Play(int row);
    void Discard();
    void SetStage(Stage stage);
    // Lets go of the folders this run made when it left them empty.
    void RemoveFolderMadeForNothing();
    void Log(const std::string& line) const;
    // The thread's end is waited for only once it has said it ended.
    void JoinWorker();

    QWidget* Owner_;
    NumberSeparators Separators_;
    LogLine Log_;
    FolderDialog* Folders_;
    QString LastFolder_;

    Stage Stage_ = Stage::Idle;
    // Which run a message from a thread belongs to: one from a run that was
    // stopped is dropped.
    unsigned Run_ = 0;
    Target Target_;
    TickedEntry Ticked_;
    std::string Folder_;
    // The folder that held the first folder this run made for the
    // recordings; empty when it made none.
    std::string FolderMadeIn_;
    std::atomic<bool> Cancel_ {false};
    // Used by the flow on the search's thread only.
    DecodingCutJudge Judge_;
    std::unique_ptr<RecoveryFlow> Flow_;
    std::vector<bool> Chosen_;
    std::vector<RecordingState> StatesBefore_; // of every recording, as the writing began
    std::thread Worker_;
    ProgressMailbox<SurveyProgress> SurveyProgress_;
    ProgressMailbox<RecoveryFlow::WriteProgress> WriteProgress_;
    QPointer<SurveyProgressWindow> Progress_;
    QPointer<FoundRecordingsWindow> Found_;
};
