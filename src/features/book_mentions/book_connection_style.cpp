#include "features/book_mentions/book_connection_style.h"

#include "core/theme/color_scheme.h"

#include <QPainter>

QColor BookConnectionStyle::nodeColor(const BookConnectionGraphModel::GraphNode &node, const ColorScheme &scheme)
{
    if (node.isBook())
        return node.isFavoredBook ? favoredBook() : scheme.primary;
    return node.isFavored ? favoredMention() : scheme.secondary;
}

QPixmap BookConnectionStyle::dot(const QColor &fill, int diameter, int margin, const QPen &outline)
{
    const int side = diameter + 2 * margin;
    QPixmap pixmap(QSize(side, side) * 2);
    pixmap.setDevicePixelRatio(2.0);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(outline);
    painter.setBrush(fill);
    painter.drawEllipse(QRectF(margin, margin, diameter, diameter));
    return pixmap;
}
