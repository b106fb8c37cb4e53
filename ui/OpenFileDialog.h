#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QFileDialog;
class QWidget;

// The window's open-file dialog: the caller sets its filter, title and file
// name, and Execute asks the user. Who actually asks is replaceable, so that
// the window's commands can be driven without a person at the desktop.
class OpenFileDialog : public QObject {
    Q_OBJECT

public:
    // The chosen path, or nothing when the user cancelled.
    using Chooser = std::function<std::optional<QString>(const OpenFileDialog& dialog)>;

    explicit OpenFileDialog(QWidget* owner);

    // Description and patterns in turn, separated by '|'; patterns by ';'.
    QString Filter;
    QString Title;
    QString FileName;
    // The folder the dialog opens in; the working folder when empty.
    QString InitialDir;

    // True when the user chose a file; FileName then holds its path.
    bool Execute();

    // The filter as the desktop's file dialog takes it.
    QStringList NameFilters() const;

    // Returns the chooser it replaced.
    Chooser SetChooser(Chooser chooser);

    // The desktop's dialog as Execute shows it when no chooser is set.
    std::unique_ptr<QFileDialog> MakeDesktopDialog() const;

private:
    std::optional<QString> AskUser() const;

    QWidget* Owner_;
    Chooser Chooser_;
};
