#pragma once

#include <QStyledItemDelegate>

class RecordingGrid;

// Paints one data cell of the grid: its background, whatever the window
// draws into it, its text, and the focus frame of the current cell. It
// takes no clicks and no keys: the window decides what they mean.
class GridCellDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    static inline const QColor CellColour {111, 111, 255};
    // Room between a cell's edge and its text.
    static constexpr int TextMargin = 2;

    explicit GridCellDelegate(RecordingGrid& grid);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static void DrawCellText(QPainter& painter, const QRect& cellRect, const QString& text, Qt::Alignment alignment);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    RecordingGrid& Grid_;
};
