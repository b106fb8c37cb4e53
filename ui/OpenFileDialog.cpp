#include "OpenFileDialog.h"

#include <QFileDialog>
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

std::optional<QString> OpenFileDialog::AskUser() const
{
    QFileDialog dialog(Owner_, Title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    // A typed name that does not exist is let through: the command itself
    // tells the user it was not found.
    dialog.setFileMode(QFileDialog::AnyFile);
    // The descriptions already show their patterns.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(NameFilters());
    if (!FileName.isEmpty())
        dialog.selectFile(FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}
