/*
 * Supplies the colours, dot pictures and label ink that graph nodes are drawn with, computed from
 * the arguments alone and with no state kept.
 */
#include "features/book_mentions/book_connection_style.h"

#include "core/theme/color_scheme.h"
#include "shared/widgets/scheme_colors.h"

#include <QPainter>

#include <algorithm>

QColor BookConnectionStyle::nodeColor(const BookConnectionGraphModel::GraphNode &node, const ColorScheme &scheme)
{
    if (node.isBook())
        return node.isFavoredBook ? favoredBook() : scheme.primary;
    return node.isFavored ? favoredMention() : scheme.secondary;
}

QPixmap BookConnectionStyle::dot(const QColor &fill, int diameter, int margin, const QPen &outline)
{
    const int side = diameter + 2 * margin;
    // The picture has two device pixels per logical one: diameter 12 with margin 1 gives a side of
    // 14, stored as 28 by 28. With the ratio set before the painter opens, the drawing below works
    // in logical units.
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

QColor BookConnectionStyle::labelInk(const ColorScheme &scheme, double emphasis)
{
    constexpr double kReadable = 4.5;
    double alpha = std::clamp(emphasis, 0.0, 1.0);
    QColor ink = SchemeColors::mix(scheme.surface, scheme.onSurface, alpha);
    // Raises the share of text colour by 0.02 at a time until the contrast suffices. At 1.0 the
    // loop ends whatever the contrast, so the plain text colour is the limit.
    while (alpha < 1.0 && SchemeColors::contrastRatio(ink, scheme.surface) < kReadable) {
        alpha = std::min(1.0, alpha + 0.02);
        ink = SchemeColors::mix(scheme.surface, scheme.onSurface, alpha);
    }
    return ink;
}
