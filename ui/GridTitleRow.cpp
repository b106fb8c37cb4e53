/*
 * Paints each title cell flat: grey fill, the grid's own drawing for row 0 as a title cell, the
 * model's title in white at the model's alignment, then dark lines down the right and along the
 * bottom. The constructor turns off clicking, moving, highlighting and sorting, and fills the
 * background with the same grey.
 */
#include "GridTitleRow.h"

#include "GridCellDelegate.h"
#include "RecordingGrid.h"

#include <QPainter>

GridTitleRow::GridTitleRow(RecordingGrid& grid) : QHeaderView(Qt::Horizontal, &grid), Grid_(grid)
{
    setSectionsClickable(false);
    setSectionsMovable(false);
    setHighlightSections(false);
    setSortIndicatorShown(false);
    setStretchLastSection(false);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, TitleColour);
    colours.setColor(QPalette::Button, TitleColour);
    setPalette(colours);
    setAutoFillBackground(true);
}

void GridTitleRow::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const
{
    if (!rect.isValid())
        return;
    // Saved and restored so the font and pens set here do not carry into the next section.
    painter->save();
    painter->fillRect(rect, TitleColour);
    Grid_.DrawCell(*painter, logicalIndex, 0, rect, {true, false});

    painter->setFont(font());
    painter->setPen(Qt::white);
    const auto alignment = model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole).value<Qt::Alignment>();
    const QString title = model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString();
    GridCellDelegate::DrawCellText(*painter, rect, title, alignment);

    painter->setPen(LineColour);
    painter->drawLine(rect.topRight(), rect.bottomRight());
    painter->drawLine(rect.bottomLeft(), rect.bottomRight());
    painter->restore();
}
