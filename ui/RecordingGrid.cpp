#include "RecordingGrid.h"

#include "GridCellDelegate.h"
#include "GridScrollBar.h"
#include "GridTitleRow.h"
#include "RecordingGridModel.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <array>

namespace {

constexpr std::array<int, GridColumnCount> ColumnWidths = {24, 34, 69, 57, 39, 60, 255, 54, 40, 38, 48, 48};

} // namespace

RecordingGrid::RecordingGrid(QWidget* parent)
    : QTableView(parent), Model_(new RecordingGridModel(this)), ScrollBar_(new GridScrollBar(this))
{
    setVerticalScrollBar(ScrollBar_);
    setHorizontalHeader(new GridTitleRow(*this));
    setItemDelegate(new GridCellDelegate(*this));
    setModel(Model_);

    QPalette colours = palette();
    colours.setColor(QPalette::Base, GridCellDelegate::CellColour);
    colours.setColor(QPalette::Text, Qt::white);
    setPalette(colours);

    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(1);
    verticalHeader()->setDefaultSectionSize(RowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setFixedHeight(RowHeight);
    for (int column = 0; column < GridColumnCount; ++column)
        setColumnWidth(column, ColumnWidths[static_cast<std::size_t>(column)]);

    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The current cell shows where the space bar ticks; nothing is selected.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab moves on to the next control, as in every other control of the window.
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
    setWordWrap(false);
    // A drag near the edge must not scroll rows away under the pointer.
    setAutoScroll(false);
    setDragEnabled(false);
}

int RecordingGrid::RowCount() const { return Model_->rowCount() + FixedRows(); }

int RecordingGrid::ColCount() const { return Model_->columnCount(); }

QPoint RecordingGrid::ViewportToClient(const QPoint& viewportPoint) const
{
    return viewportPoint + QPoint(0, horizontalHeader()->height());
}

QPoint RecordingGrid::ClientToViewport(const QPoint& clientPoint) const
{
    return clientPoint - QPoint(0, horizontalHeader()->height());
}

RecordingGrid::Cell RecordingGrid::MouseToCell(const QPoint& clientPoint) const
{
    const QPoint point = ClientToViewport(clientPoint);

    int column = 0;
    if (point.x() >= 0) {
        column = columnAt(point.x());
        if (column < 0)
            column = ColCount() - 1;
    }

    int row = 0;
    if (point.y() >= 0) {
        const int modelRow = rowAt(point.y());
        row = modelRow < 0 ? RowCount() - 1 : modelRow + FixedRows();
    }
    return {column, row};
}

QRect RecordingGrid::CellRect(int column, int row) const
{
    const int left = columnViewportPosition(column);
    const int width = columnWidth(column);
    if (row < FixedRows())
        return {left, 0, width, horizontalHeader()->height()};
    const int top = rowViewportPosition(row - FixedRows());
    return {ViewportToClient(QPoint(left, top)), QSize(width, rowHeight(row - FixedRows()))};
}

RecordingGrid::Cell RecordingGrid::CurrentCell() const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return {0, FixedRows()};
    return CellOf(current);
}

void RecordingGrid::SetCurrentCell(int column, int row)
{
    setCurrentIndex(Model_->index(row - FixedRows(), column));
}

void RecordingGrid::SetRowTexts(int row, RowTexts texts) { Model_->SetRowTexts(row - FixedRows(), std::move(texts)); }

bool RecordingGrid::Ticked(int row) const { return row >= FixedRows() && Model_->Ticked(row - FixedRows()); }

void RecordingGrid::ToggleTick(int row)
{
    if (row >= FixedRows())
        Model_->ToggleTick(row - FixedRows());
}

void RecordingGrid::RepaintNow()
{
    updateGeometries();
    viewport()->repaint();
    ScrollBar_->repaint();
    PaintedSlider_ = ScrollBar_->SliderRect();
}

int RecordingGrid::WholeRowsShown() const { return std::max(1, viewport()->height() / RowHeight); }

void RecordingGrid::RepaintRowNow(int row)
{
    // Rows all have one height, so the scroll range and the row's place
    // follow from counts alone; asking the view would walk every row.
    const int shown = WholeRowsShown();
    {
        // The scroll area hears of a new range through a queued call; one
        // per row would pile up until the list is complete. A growing range
        // moves nothing, and the view's own layout catches up afterwards.
        const QSignalBlocker quiet(ScrollBar_);
        ScrollBar_->setPageStep(shown);
        ScrollBar_->setRange(0, std::max(0, Model_->rowCount() - shown));
    }
    const QRect slider = ScrollBar_->SliderRect();
    if (slider != PaintedSlider_) {
        ScrollBar_->repaint();
        PaintedSlider_ = slider;
    }

    const int top = (row - FixedRows() - ScrollBar_->value()) * RowHeight;
    if (top + RowHeight > 0 && top < viewport()->height())
        viewport()->repaint(0, top, viewport()->width(), RowHeight);
}

void RecordingGrid::DrawCell(QPainter& canvas, int column, int row, const QRect& cellRect, DrawState state) const
{
    if (OnDrawCell)
        OnDrawCell(canvas, column, row, cellRect, state);
}

void RecordingGrid::mousePressEvent(QMouseEvent* event)
{
    LeftPressedInside_ = event->button() == Qt::LeftButton;
    QTableView::mousePressEvent(event);
}

// The second press of a quick pair arrives as a double click; to the user
// it is one more click.
void RecordingGrid::mouseDoubleClickEvent(QMouseEvent* event)
{
    LeftPressedInside_ = event->button() == Qt::LeftButton;
    QTableView::mouseDoubleClickEvent(event);
}

void RecordingGrid::mouseReleaseEvent(QMouseEvent* event)
{
    const bool clicked = LeftPressedInside_ && event->button() == Qt::LeftButton;
    LeftPressedInside_ = false;
    QTableView::mouseReleaseEvent(event);
    if (clicked && OnClick)
        OnClick(ViewportToClient(event->position().toPoint()));
}

void RecordingGrid::keyPressEvent(QKeyEvent* event)
{
    if (OnKeyPress && !event->text().isEmpty()) {
        QChar key = event->text().front();
        OnKeyPress(key);
        if (key.isNull()) {
            event->accept();
            return;
        }
    }
    MovingByKey_ = true;
    QTableView::keyPressEvent(event);
    MovingByKey_ = false;
}

void RecordingGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // A cell the keyboard moves to is brought into view. A clicked cell is
    // not: scrolling between press and release would put another row under
    // the pointer when the click is taken.
    if (MovingByKey_ && current.isValid())
        scrollTo(current);
}
