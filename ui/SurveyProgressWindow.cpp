/*
 * A non-modal window that shows how far a search has got. Its owner passes each SurveyProgress to
 * Show and deletes the window when the search has ended. Speed and time left come from the bytes
 * done against the time since the window was made. The Cancel button, the close button and Escape
 * all reach reject, which asks once for the search to stop and leaves the window open.
 */
#include "SurveyProgressWindow.h"

#include "ProgressFigures.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// fromStdString takes the bytes as UTF-8.
QString Text(const std::string& text) { return QString::fromStdString(text); }

} // namespace

SurveyProgressWindow::SurveyProgressWindow(const QString& image, const NumberSeparators& separators,
                                           QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      Separators_(separators), Start_(std::chrono::steady_clock::now())
{
    setWindowTitle(QStringLiteral("Finding the recordings' video ..."));
    // The main window's small font suits its own fixed layout only.
    setFont(QApplication::font());
    setModal(false);

    auto* heading = new QLabel(QStringLiteral("Reading the whole of %1 once, from start to end.").arg(image), this);
    heading->setWordWrap(true);
    Bar_ = new QProgressBar(this);
    // The range of 0 to 100 matches the percentages that Show sets.
    Bar_->setRange(0, 100);
    Bar_->setValue(0);
    Read_ = new QLabel(this);
    Speed_ = new QLabel(this);
    TimeLeft_ = new QLabel(this);
    Pieces_ = new QLabel(this);
    auto* figures = new QFormLayout;
    figures->addRow(QStringLiteral("Read:"), Read_);
    figures->addRow(QStringLiteral("Speed:"), Speed_);
    figures->addRow(QStringLiteral("Time left:"), TimeLeft_);
    figures->addRow(QStringLiteral("Pieces of video found:"), Pieces_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    Cancel_ = buttons->button(QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::rejected, this, &SurveyProgressWindow::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(Bar_);
    layout->addLayout(figures);
    layout->addWidget(buttons);
    setMinimumWidth(420);

    // Fills every label from an empty progress, so that none is blank before the first report
    // arrives.
    Show({});
}

void SurveyProgressWindow::Show(const SurveyProgress& progress)
{
    Bar_->setValue(Percent(progress.BytesDone, progress.BytesTotal));
    const std::string& decimal = Separators_.Decimal;
    Read_->setText(Text(ShortSize(progress.BytesDone, decimal) + " of " + ShortSize(progress.BytesTotal, decimal)));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start_).count();
    const Pace pace = PaceOf(progress.BytesDone, progress.BytesTotal, seconds);
    // Speed and time left show "-" until the pace is known.
    Speed_->setText(pace.Known ? Text(ShortSize(static_cast<std::uint64_t>(pace.BytesPerSecond), decimal) + "/s")
                               : QStringLiteral("-"));
    TimeLeft_->setText(pace.Known ? Text(MinutesSeconds(pace.SecondsLeft)) : QStringLiteral("-"));
    Pieces_->setText(QString::number(progress.Chunks));
}

// The window goes when the search has stopped, not before: until then it
// says that it is stopping.
void SurveyProgressWindow::reject()
{
    // A disabled button means a cancel was already asked for, so a second Escape or close emits
    // nothing. QDialog::reject is never called, so the window stays until it is deleted.
    if (!Cancel_->isEnabled())
        return;
    Cancel_->setEnabled(false);
    Cancel_->setText(QStringLiteral("Stopping ..."));
    emit CancelAsked();
}
