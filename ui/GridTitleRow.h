#pragma once

#include <QHeaderView>

class RecordingGrid;

// The grid's title row: plain flat grey cells with white titles, edged by
// dark lines. It never highlights, sorts, moves or resizes: the titles are
// labels, not buttons.
class GridTitleRow : public QHeaderView {
    Q_OBJECT

public:
    static inline const QColor TitleColour {128, 128, 128};
    static inline const QColor LineColour {64, 64, 64};

    explicit GridTitleRow(RecordingGrid& grid);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;

private:
    RecordingGrid& Grid_;
};
