#include "GridCellDelegate.h"

#include "RecordingGrid.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>

GridCellDelegate::GridCellDelegate(RecordingGrid& grid) : QStyledItemDelegate(&grid), Grid_(grid) {}

void GridCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool focused = option.state.testFlag(QStyle::State_HasFocus) && Grid_.hasFocus();
    painter->save();
    painter->fillRect(option.rect, CellColour);
    // The tick comes from the cell itself, so drawing never goes back to
    // whoever owns the grid to ask.
    const bool ticked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    const RecordingGrid::Cell cell = Grid_.CellOf(index);
    Grid_.DrawCell(*painter, cell.Column, cell.Row, option.rect, {false, ticked});

    painter->setFont(option.font);
    painter->setPen(Qt::white);
    DrawCellText(*painter, option.rect, index.data(Qt::DisplayRole).toString(),
                 index.data(Qt::TextAlignmentRole).value<Qt::Alignment>());

    if (focused) {
        QStyleOptionFocusRect frame;
        frame.initFrom(&Grid_);
        frame.rect = option.rect.adjusted(1, 1, -1, -1);
        frame.state |= QStyle::State_KeyboardFocusChange;
        frame.backgroundColor = CellColour;
        Grid_.style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, painter, &Grid_);
    }
    painter->restore();
}

void GridCellDelegate::DrawCellText(QPainter& painter, const QRect& cellRect, const QString& text,
                                    Qt::Alignment alignment)
{
    if (text.isEmpty())
        return;
    // Long titles are cut at the cell's edge rather than shortened with an
    // ellipsis: what shows is the recorder's own text.
    // Centred texts get the whole cell: the narrow columns need every pixel.
    const QRect textRect = alignment.testFlag(Qt::AlignHCenter) ? cellRect
                                                                 : cellRect.adjusted(TextMargin, 0, -TextMargin, 0);
    painter.save();
    painter.setClipRect(cellRect.adjusted(0, 0, -1, -1));
    painter.drawText(textRect, static_cast<int>(alignment | Qt::TextSingleLine), text);
    painter.restore();
}

bool GridCellDelegate::editorEvent(QEvent*, QAbstractItemModel*, const QStyleOptionViewItem&, const QModelIndex&)
{
    return false;
}
