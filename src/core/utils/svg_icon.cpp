/*
 * Puts the colour into the SVG text and draws it on a transparent pixmap sized in device pixels.
 */
#include "core/utils/svg_icon.h"

#include <QPainter>
#include <QSvgRenderer>

QPixmap svgIconPixmap(const QByteArray &svgTemplate, int size, const QColor &color, qreal devicePixelRatio)
{
    const QByteArray svg = QString::fromUtf8(svgTemplate).arg(color.name(QColor::HexRgb)).toUtf8();
    // Size 16 at ratio 1.5 gives 24 pixels; the minimum of 1 avoids a null pixmap.
    const int pixels = qMax(1, qRound(size * devicePixelRatio));
    QPixmap pixmap(pixels, pixels);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svg);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}
