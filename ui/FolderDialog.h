#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

// The dialog that asks which folder the recordings go into. A folder typed
// that does not exist yet is taken as it is: it is made when the recordings
// are written. Who actually asks is replaceable, as for the open-file
// dialog, so that "Recover !" can be driven without a person at the desktop.
class FolderDialog : public QObject {
    Q_OBJECT

public:
    // The chosen folder, or nothing when the user cancelled.
    using Chooser = std::function<std::optional<QString>(const FolderDialog& dialog)>;

    explicit FolderDialog(QWidget* owner);

    QString Title;
    // The folder the dialog opens in.
    QString InitialDir;
    // The folder chosen last.
    QString Folder;

    // True when the user chose a folder; Folder then holds its path.
    bool Execute();

    // Returns the chooser it replaced.
    Chooser SetChooser(Chooser chooser);

    // The desktop's dialog as Execute shows it when no chooser is set.
    std::unique_ptr<QFileDialog> MakeDesktopDialog() const;

    // Where videos belong on this desktop, or the home folder where it names none.
    static QString VideosFolder();

private:
    std::optional<QString> AskUser() const;

    QWidget* Owner_;
    Chooser Chooser_;
};
