/*
 * Builds the non-modal window that lists the found recordings from a FoundRecordingsModel it takes
 * over, with buttons to play, write and close. The window itself only emits WriteAsked, PlayAsked
 * and StopAsked. Its owner does the work and reports back through WritingStarted, ShowWriting and
 * WritingEnded, which lock the ticks, drive the progress bar and hand the written rows to the
 * model. While Writing_ is set, Close becomes Stop, and reject asks for a stop instead of closing.
 * Scrolling, resizing and showing tell the model which rows are in sight.
 */
#include "FoundRecordingsWindow.h"

#include "ProgressFigures.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int CellMargin = 4;

// Pictures sit in the middle of their cells, not at the left edge where
// an icon beside a text would go.
class PictureDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        // Clearing the text and its display feature leaves only the picture, which AlignCenter at
        // the Top position centres in the whole cell.
        option->decorationAlignment = Qt::AlignCenter;
        option->decorationPosition = QStyleOptionViewItem::Top;
        option->text.clear();
        option->features &= ~QStyleOptionViewItem::HasDisplay;
    }
};

} // namespace

FoundRecordingsWindow::FoundRecordingsWindow(FoundRecordingsModel* model, const QString& image, const QString& folder,
                                             const NumberSeparators& separators, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      Model_(model), Separators_(separators)
{
    // The window becomes the model's parent, so the model and its picture queue go when the window
    // is deleted.
    Model_->setParent(this);
    setWindowTitle(QStringLiteral("Recordings found"));
    // The main window's small font suits its own fixed layout only.
    setFont(QApplication::font());
    setModal(false);

    Heading_ = new QLabel(this);
    Heading_->setWordWrap(true);
    // With three rows the heading reads "3 recordings were found on" the image, followed by the
    // folder on a second line.
    Heading_->setText(QStringLiteral("%1 found on %2.\nThe ticked ones are written into %3.")
                          .arg(QString::fromLatin1(Model_->rowCount() == 1 ? "One recording was"
                                                                           : "%1 recordings were")
                                   .arg(Model_->rowCount()),
                               image, folder));

    Table_ = new QTableView(this);
    Table_->setModel(Model_);
    Table_->setItemDelegateForColumn(FoundRecordingsModel::ColPicture, new PictureDelegate(Table_));
    Table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    Table_->setSelectionMode(QAbstractItemView::SingleSelection);
    Table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Table_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    Table_->setWordWrap(false);
    Table_->setIconSize(QSize(FoundRecordingsModel::PictureWidth, FoundRecordingsModel::PictureHeight));
    // Every row as tall as a picture, set once: rows sized to their
    // contents would ask for every row's picture.
    QHeaderView* rows = Table_->verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    // With 96-pixel pictures and a margin of 4 on each side, every row is 104 pixels tall.
    rows->setDefaultSectionSize(FoundRecordingsModel::PictureHeight + 2 * CellMargin);
    rows->hide();
    QHeaderView* columns = Table_->horizontalHeader();
    columns->setHighlightSections(false);
    columns->setStretchLastSection(true);
    const QFontMetrics metrics = Table_->fontMetrics();
    // A column fits its sample text plus four margins, 16 pixels in all.
    const auto width = [&](const char* sample) {
        return metrics.horizontalAdvance(QString::fromLatin1(sample)) + 4 * CellMargin;
    };
    using Model = FoundRecordingsModel;
    Table_->setColumnWidth(Model::ColTick, 28);
    Table_->setColumnWidth(Model::ColPicture, Model::PictureWidth + 2 * CellMargin);
    Table_->setColumnWidth(Model::ColLength, width("00:00:00"));
    Table_->setColumnWidth(Model::ColSize, width("000.0 MB"));
    // The header text may be wider than the values, so the wider of the two sets the column.
    Table_->setColumnWidth(Model::ColStart, std::max(width("000.0 GB"), width("Found at")));
    Table_->setColumnWidth(Model::ColEntry, width("No.00"));
    Table_->setColumnWidth(Model::ColDate, width("0000/00/00"));
    Table_->setColumnWidth(Model::ColTime, width("00:00:00"));
    Table_->setColumnWidth(Model::ColTitle, width("A title of a usual length here"));

    Status_ = new QLabel(this);
    Bar_ = new QProgressBar(this);
    Bar_->setRange(0, 100);
    Bar_->hide();

    Play_ = new QPushButton(QStringLiteral("Play"), this);
    // Only Write is the default button, so Enter writes rather than playing or closing.
    Play_->setAutoDefault(false);
    Play_->setToolTip(QStringLiteral("Play the chosen recording's file in the desktop's player"));
    Write_ = new QPushButton(QStringLiteral("Write ticked recordings"), this);
    Write_->setDefault(true);
    Close_ = new QPushButton(QStringLiteral("Close"), this);
    Close_->setAutoDefault(false);

    // The bar stands between the buttons while writing and keeps its room
    // when it goes, so the window does not change its size for it.
    QSizePolicy barPolicy = Bar_->sizePolicy();
    barPolicy.setRetainSizeWhenHidden(true);
    Bar_->setSizePolicy(barPolicy);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Play_);
    buttons->addSpacing(2 * CellMargin);
    buttons->addWidget(Bar_, 1);
    buttons->addSpacing(2 * CellMargin);
    buttons->addWidget(Write_);
    buttons->addWidget(Close_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Heading_);
    layout->addWidget(Table_, 1);
    layout->addWidget(Status_);
    layout->addLayout(buttons);

    connect(Write_, &QPushButton::clicked, this, [this] {
        // Writing_ is checked as well as the button's state, so no second write can be asked for
        // while one runs.
        if (!Writing_)
            emit WriteAsked(Model_->Ticks());
    });
    connect(Play_, &QPushButton::clicked, this, [this] {
        if (CurrentRow() >= 0)
            emit PlayAsked(CurrentRow());
    });
    connect(Close_, &QPushButton::clicked, this, &FoundRecordingsWindow::reject);
    // The tick column is left out so that clicking ticks does not also play; a row without a
    // written file has nothing to play.
    connect(Table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.column() != FoundRecordingsModel::ColTick && !Model_->Row(index.row()).File.empty())
            emit PlayAsked(index.row());
    });
    connect(Model_, &FoundRecordingsModel::TicksChanged, this, [this] {
        UpdateButtons();
        ShowTicked();
    });
    connect(Table_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &FoundRecordingsWindow::UpdateButtons);
    // Scrolling changes which rows are in sight, so the model is told each time.
    connect(Table_->verticalScrollBar(), &QScrollBar::valueChanged, this, &FoundRecordingsWindow::TellRowsInView);

    // Wide enough for every column and a file name, and as tall as the
    // rows found, up to a few: the window can be made larger for more.
    int tableWidth = Table_->frameWidth() * 2 + Table_->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < Model::ColFile; ++column)
        tableWidth += Table_->columnWidth(column);
    tableWidth += width("000 0000-00-00 00.00 A title of a usual length.mpg");
    // One row found still gets room for 3 rows, and eight rows get 5; each row adds 104 pixels to
    // the minimum height.
    const int rowsShown = std::clamp(Model_->rowCount(), 3, 5);
    const int frames = 2 * Table_->frameWidth() + columns->sizeHint().height();
    // This first minimum is what sizeHint below reads; the wide table is capped at 1200 pixels.
    Table_->setMinimumSize(std::min(tableWidth, 1200), frames + rowsShown * rows->defaultSectionSize());
    // The heading wraps long paths: its height follows the width the
    // window takes, not the narrower one its own size hint assumes. A small
    // screen gets a narrower window, and a window may be made smaller.
    int windowWidth = sizeHint().width();
    if (const QScreen* shownOn = screen())
        windowWidth = std::min(windowWidth, shownOn->availableGeometry().width() * 9 / 10);
    // The height is asked for at the chosen width, so the wrapped heading gets all of its lines.
    const int windowHeight = layout->totalHeightForWidth(windowWidth);
    // Once the size is taken, the minimum drops to two title widths and one row, so the user can
    // shrink the window.
    Table_->setMinimumSize(width("A title of a usual length here") * 2, frames + rows->defaultSectionSize());
    resize(windowWidth, windowHeight);
    UpdateButtons();
    ShowTicked();
}

int FoundRecordingsWindow::CurrentRow() const
{
    const QModelIndex current = Table_->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void FoundRecordingsWindow::UpdateButtons()
{
    const std::vector<bool>& ticks = Model_->Ticks();
    // Write needs at least one tick and no writing under way.
    Write_->setEnabled(!Writing_ && std::find(ticks.begin(), ticks.end(), true) != ticks.end());
    const int current = CurrentRow();
    // Play needs a current row whose recording has a file.
    Play_->setEnabled(current >= 0 && !Model_->Row(current).File.empty());
}

void FoundRecordingsWindow::ShowTicked()
{
    std::size_t ticked = 0;
    std::uint64_t bytes = 0;
    // Only ticked rows add their sizes: two ticked rows of 2 GB and 1 GB give "2 of" the total
    // ticked, with 3 GB in brackets.
    for (int row = 0; row < Model_->rowCount(); ++row)
        if (Model_->Ticked(row)) {
            ++ticked;
            bytes += Model_->Row(row).Bytes;
        }
    Status_->setText(QStringLiteral("%1 of %2 ticked (%3).")
                         .arg(ticked)
                         .arg(Model_->rowCount())
                         .arg(QString::fromStdString(ShortSize(bytes, Separators_.Decimal))));
}

void FoundRecordingsWindow::TellRowsInView()
{
    // rowAt gives -1 past the last row. A viewport taller than the rows therefore reaches down to
    // the last row, and an empty table starts at row 0.
    const int first = Table_->rowAt(0);
    const int last = Table_->rowAt(Table_->viewport()->height() - 1);
    Model_->SetRowsInView(first < 0 ? 0 : first, last < 0 ? Model_->rowCount() - 1 : last);
}

void FoundRecordingsWindow::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // A resize can bring more or fewer rows into sight.
    TellRowsInView();
}

void FoundRecordingsWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Showing lays out the view, so the rows in sight are told once it is shown.
    TellRowsInView();
}

void FoundRecordingsWindow::WritingStarted()
{
    Writing_ = true;
    // Locked ticks keep the chosen set fixed while it is written.
    Model_->LockTicks(true);
    Bar_->setValue(0);
    Bar_->show();
    // Close now means Stop: its click goes through reject, which asks for a stop.
    Close_->setText(QStringLiteral("Stop"));
    Close_->setToolTip(QStringLiteral("Stop writing: what was written is kept"));
    Status_->setText(QStringLiteral("Writing ..."));
    UpdateButtons();
}

void FoundRecordingsWindow::ShowWriting(const RecoveryFlow::WriteProgress& progress)
{
    Bar_->setValue(Percent(progress.BytesDone, progress.BytesTotal));
    const std::string& decimal = Separators_.Decimal;
    const QString done = QString::fromStdString(ShortSize(progress.BytesDone, decimal) + " of " +
                                                ShortSize(progress.BytesTotal, decimal));
    const int row = static_cast<int>(progress.Recording);
    // The title comes from the model's own display text, so it reads as it does in the Title
    // column; rows without an entry show none.
    const QString which = Model_->Row(row).Entry != 0
                              ? Model_->index(row, FoundRecordingsModel::ColTitle).data().toString()
                              : QString();
    // Row index 2 shows as recording 3, followed by its title in brackets and the bytes done out
    // of the total.
    Status_->setText(QStringLiteral("Writing recording %1 %2 ... %3")
                         .arg(row + 1)
                         .arg(which.isEmpty() ? QString() : QStringLiteral("(%1)").arg(which), done));
}

void FoundRecordingsWindow::WritingEnded(std::vector<FoundRow> rows, const QString& outcome)
{
    Writing_ = false;
    Model_->LockTicks(false);
    // The model ignores rows of another count and keeps the old ones.
    Model_->Update(std::move(rows));
    Bar_->hide();
    Close_->setText(QStringLiteral("Close"));
    Close_->setToolTip(QString());
    // reject disabled Close while stopping; it is enabled again here.
    Close_->setEnabled(true);
    UpdateButtons();
    Status_->setText(outcome);
}

void FoundRecordingsWindow::reject()
{
    if (!Writing_) {
        QDialog::reject();
        return;
    }
    // Disabling Close keeps it from being clicked again. The window stays open until WritingEnded,
    // and must be closed afterwards.
    Close_->setEnabled(false);
    Close_->setText(QStringLiteral("Stopping ..."));
    emit StopAsked();
}
