#include "FolderDialog.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// The desktop's folder dialog turns a typed folder away when it does not
// exist. A new folder for the recordings is the usual choice, so it is
// taken, to be made with any folders missing above it.
class NewFolderDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (chosen.size() == 1 && !QFileInfo::exists(chosen.front())) {
            QDialog::accept();
            return;
        }
        QFileDialog::accept();
    }
};

} // namespace

FolderDialog::FolderDialog(QWidget* owner) : QObject(owner), Owner_(owner) {}

bool FolderDialog::Execute()
{
    const std::optional<QString> chosen = Chooser_ ? Chooser_(*this) : AskUser();
    if (!chosen || chosen->isEmpty())
        return false;
    Folder = QDir::cleanPath(QDir(InitialDir).absoluteFilePath(*chosen));
    return true;
}

FolderDialog::Chooser FolderDialog::SetChooser(Chooser chooser)
{
    Chooser previous = std::move(Chooser_);
    Chooser_ = std::move(chooser);
    return previous;
}

std::unique_ptr<QFileDialog> FolderDialog::MakeDesktopDialog() const
{
    auto dialog = std::make_unique<NewFolderDialog>(Owner_, Title, InitialDir);
    // The main window's small font suits its own fixed layout only.
    dialog->setFont(QApplication::font());
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    // Only this dialog can take a folder that does not exist yet.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Choose"));
    return dialog;
}

QString FolderDialog::VideosFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (!videos.isEmpty() && QFileInfo(videos).isDir())
        return videos;
    return QDir::homePath();
}

std::optional<QString> FolderDialog::AskUser() const
{
    const std::unique_ptr<QFileDialog> dialog = MakeDesktopDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().constFirst();
}
