#pragma once

#include "OpenImageFlow.h"
#include "RecordingGrid.h"
#include "RowTexts.h"
#include "NumberSeparators.h"
#include "RecoverCommand.h"

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class OpenDriveCommand;
class OpenFileDialog;
class QFrame;
class QPixmap;
class QPlainTextEdit;
class QPushButton;
class TfrmAbout;

// Kelvaro's main window: the recording grid, the log under it and the
// buttons that open an image, get the recordings' video back and show the
// About window.
class TFormMain : public QWidget, private OpenImageSink {
    Q_OBJECT

public:
    // separators are the user's, read once when the program starts.
    explicit TFormMain(const NumberSeparators& separators, QWidget* parent = nullptr);
    ~TFormMain() override;

    // The About window that "About" shows; it lives as long as this window.
    void SetAboutWindow(TfrmAbout* aboutWindow);
    TfrmAbout* AboutWindow() const { return frmAbout_; }

    // The lines of the log, first to last.
    QStringList LogLines() const;
    QString ImageFileName() const;
    const QPixmap& CheckedPicture() const { return *CheckedImage; }
    const QPixmap& UncheckedPicture() const { return *UncheckedImage; }
    // What "Open DRIVE" runs, with where it looks for drives and whom it asks.
    OpenDriveCommand& DriveCommand() { return *DriveCommand_; }
    // What "Recover !" runs, with the folder dialog it asks and the windows it shows.
    RecoverCommand& Recovery() { return *Recovery_; }

    QPushButton* btnExit;
    QPushButton* btnOpen;
    QPushButton* btnOpen1;
    QPushButton* btnOpen2;
    QPushButton* btnAbout;
    QPlainTextEdit* Memo1;
    OpenFileDialog* OpenDialog1;
    QFrame* Panel1;
    RecordingGrid* StringGrid1;

    void btnOpenClick();
    void btnOpen1Click();
    void btnOpen2Click();
    void btnExitClick();
    void btnAboutClick();

    void ShowRow(std::int32_t number, RowTexts texts);
    void ToggleTick(int column, int row);
    void StringGrid1Click(const QPoint& clientPoint);
    void StringGrid1DrawCell(QPainter& canvas, int column, int row, const QRect& cellRect,
                             RecordingGrid::DrawState state);
    void StringGrid1KeyPress(QChar& key);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // A search or writing still running is stopped first, and waited for.
    void closeEvent(QCloseEvent* event) override;

private:
    void FormMainCreate();
    void FormMainDestroy();
    void FormShow();

    void AppendLog(const QString& line);
    // Runs an open command; a listed catalogue ends with a line about "Recover !".
    void RunOpenCommand(const std::function<void()>& command);
    void UpdateRecoverButton();

    // How the open-image command shows itself in this window.
    void LogLine(const std::string& line) override;
    void MessageBox(const std::string& text, const std::string& caption, Icon icon) override;
    void Opened(const std::string& path, std::uint64_t size) override;
    void Listed(std::int32_t recordingCount) override;
    void ScanStarting(const std::string& path) override;
    void Row(std::int32_t number, const RowTexts& row, const TRecordingDesc& descriptor,
             std::uint64_t offset) override;
    void ScanStopped(const ScanError& error) override;

    std::unique_ptr<QPixmap> CheckedImage;
    std::unique_ptr<QPixmap> UncheckedImage;

    const OpenImageSettings Settings_;
    TfrmAbout* frmAbout_ = nullptr;
    std::unique_ptr<OpenDriveCommand> DriveCommand_;
    // The image chosen last, which a cancelled dialog opens again, and its reader.
    OpenImageState OpenState_;
    // The image whose recordings the grid shows, if any.
    std::optional<std::string> ShownImage_;
    // The image "Recover !" searches: the one opened last, if it is large
    // enough to be a recorder's disk.
    std::optional<RecoverCommand::Target> RecoverTarget_;
    bool Listed_ = false;
    std::unique_ptr<RecoverCommand> Recovery_;
};
