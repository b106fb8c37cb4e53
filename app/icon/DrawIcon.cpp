// kelvaro-draw-icon: draws Kelvaro's icon, a disk platter with a tick, as
// PNG files of every size the desktop may ask for. Run by hand when the
// design changes; its output is kept with the sources.

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>

namespace {

QImage DrawIcon(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 16-unit canvas so that every size shows the same picture.
    painter.scale(size / 16.0, size / 16.0);

    // The platter: brushed metal, darker at its rim.
    const QRectF platter(0.5, 0.5, 14.0, 14.0);
    QRadialGradient metal(platter.center(), 7.0, QPointF(5.5, 5.0));
    metal.setColorAt(0.0, QColor(236, 240, 245));
    metal.setColorAt(0.7, QColor(168, 178, 192));
    metal.setColorAt(1.0, QColor(110, 120, 138));
    painter.setPen(QPen(QColor(58, 66, 82), 0.9));
    painter.setBrush(metal);
    painter.drawEllipse(platter);

    // A recorded track and the spindle.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(96, 106, 124, 150), 0.6));
    painter.drawEllipse(platter.center(), 4.6, 4.6);
    painter.setPen(QPen(QColor(58, 66, 82), 0.7));
    painter.setBrush(QColor(88, 98, 116));
    painter.drawEllipse(platter.center(), 1.6, 1.6);

    // The tick: a recording found and chosen.
    QPainterPath tick;
    tick.moveTo(7.6, 11.0);
    tick.lineTo(10.2, 13.6);
    tick.lineTo(15.2, 7.2);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(255, 255, 255), 3.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
    painter.setPen(QPen(QColor(32, 150, 60), 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
    return image;
}

} // namespace

int main(int argc, char** argv)
{
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString path = QDir(folder).filePath(QStringLiteral("kelvaro-%1.png").arg(size));
        if (!DrawIcon(size).save(path)) {
            std::fprintf(stderr, "kelvaro-draw-icon: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
