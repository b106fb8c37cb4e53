#pragma once

#include <QScrollBar>

// The grid's vertical scroll bar. It tells where its slider is drawn, so
// that the grid repaints it only when the slider has moved or changed size:
// a long list grows it by one row at a time, and mostly nothing shows.
class GridScrollBar : public QScrollBar {
    Q_OBJECT

public:
    explicit GridScrollBar(QWidget* parent = nullptr);

    QRect SliderRect() const;
};
