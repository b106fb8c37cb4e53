#include "CheckBoxPictures.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

QPixmap CheckBoxPictures::Render(bool ticked, qreal devicePixelRatio)
{
    QStyle* style = QApplication::style();
    const int width = style->pixelMetric(QStyle::PM_IndicatorWidth);
    const int height = style->pixelMetric(QStyle::PM_IndicatorHeight);

    QPixmap picture(QSize(width, height) * devicePixelRatio);
    picture.setDevicePixelRatio(devicePixelRatio);
    picture.fill(Qt::transparent);

    QStyleOptionButton option;
    option.rect = QRect(0, 0, width, height);
    option.state = QStyle::State_Enabled | (ticked ? QStyle::State_On : QStyle::State_Off);
    // The desktop's palette, not the grid's: the box must look like a tick
    // box anywhere else, whatever colours the grid's cells have.
    option.palette = QApplication::palette("QCheckBox");
    QPainter painter(&picture);
    style->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
    return picture;
}
