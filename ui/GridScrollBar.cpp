/*
 * Makes a vertical scroll bar and reports its slider's rectangle as the current style lays it out.
 */
#include "GridScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

GridScrollBar::GridScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {}

QRect GridScrollBar::SliderRect() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
}
