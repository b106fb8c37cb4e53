#include "OpenFileDialog.h"

#include <QApplication>
#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>
#include <QWidget>

OpenFileDialog::OpenFileDialog(QWidget* owner) : QObject(owner), Owner_(owner) {}

bool OpenFileDialog::Execute()
{
    const std::optional<QString> chosen = Chooser_ ? Chooser_(*this) : AskUser();
    if (!chosen)
        return false;
    FileName = *chosen;
    return true;
}

QStringList OpenFileDialog::NameFilters() const
{
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // "*.*" means every file to a Windows user; here it would skip every
        // name without a dot, and disk images often have none.
        for (QString& pattern : patterns)
            if (pattern == QLatin1String("*.*"))
                pattern = QStringLiteral("*");
        filters.append(parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return filters;
}

OpenFileDialog::Chooser OpenFileDialog::SetChooser(Chooser chooser)
{
    Chooser previous = std::move(Chooser_);
    Chooser_ = std::move(chooser);
    return previous;
}

std::unique_ptr<QFileDialog> OpenFileDialog::MakeDesktopDialog() const
{
    auto dialog = std::make_unique<QFileDialog>(Owner_, Title, InitialDir);
    // The main window's small font suits its own fixed layout only.
    dialog->setFont(QApplication::font());
    // The list sizes its columns for short texts; sizes such as "64.0 MiB"
    // and long type names were cut. The columns follow what they show, and
    // the name takes the room that is left.
    if (auto* list = dialog->findChild<QTreeView*>()) {
        QHeaderView* titles = list->header();
        titles->setStretchLastSection(false);
        titles->setSectionResizeMode(QHeaderView::ResizeToContents);
        titles->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name that does not exist is let through: the command itself
    // tells the user it was not found.
    dialog->setFileMode(QFileDialog::AnyFile);
    // The descriptions already show their patterns.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilters(NameFilters());
    if (!FileName.isEmpty())
        dialog->selectFile(FileName);
    return dialog;
}

std::optional<QString> OpenFileDialog::AskUser() const
{
    const std::unique_ptr<QFileDialog> dialog = MakeDesktopDialog();
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return std::nullopt;
    return dialog->selectedFiles().constFirst();
}
