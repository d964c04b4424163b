/*
 * Computes picture box sizes and drawing rectangles by arithmetic alone, keeping no state. boxSize
 * narrows the bounds by the declared sizes and then fits the picture's aspect ratio into them;
 * fittedRect later places the picture inside such a box.
 */
#include "layout/picture_sizing.h"

#include <QRectF>

#include <algorithm>
#include <cmath>

namespace {

qreal clampTo(qreal value, qreal low, qreal high)
{
    return std::max(low, std::min(value, high));
}

} // namespace

QSizeF PictureSizing::boxSize(std::optional<qreal> width, std::optional<qreal> height, qreal minWidth,
                              qreal maxWidth, qreal maxHeight, const QSizeF &pictureSize)
{
    // The minimum wins when the two width bounds cross, so clampTo gets an ordered range.
    maxWidth = std::max(maxWidth, minWidth);
    qreal minW = minWidth;
    qreal maxW = maxWidth;
    qreal minH = 0;
    qreal maxH = std::max<qreal>(0, maxHeight);
    if (width) {
        minW = maxW = clampTo(*width, minWidth, maxWidth);
    }
    if (height) {
        minH = maxH = clampTo(*height, 0, std::max<qreal>(0, maxHeight));
    }
    const bool tight = minW == maxW && minH == maxH;
    // With both axes fixed, or no ratio to keep, the lower bounds are the answer; an infinite one
    // becomes 0.
    if (tight || pictureSize.width() <= 0 || pictureSize.height() <= 0)
        return QSizeF(std::isfinite(minW) ? minW : 0, std::isfinite(minH) ? minH : 0);

    qreal w = pictureSize.width();
    qreal h = pictureSize.height();
    const qreal ratio = w / h;
    if (w > maxW) {
        w = maxW;
        h = w / ratio;
    }
    if (h > maxH) {
        h = maxH;
        w = h * ratio;
    }
    if (w < minW) {
        w = minW;
        h = w / ratio;
    }
    if (h < minH) {
        h = minH;
        w = h * ratio;
    }
    // Bounds beat the ratio: a 400x200 picture with width 100 and maxHeight 30 goes 100x50, 60x30,
    // 100x50, and ends here as 100x30.
    return QSizeF(clampTo(w, minW, maxW), clampTo(h, minH, maxH));
}

QRectF PictureSizing::fittedRect(const QRectF &box, const QSizeF &pictureSize, PictureFit fit)
{
    if (pictureSize.width() <= 0 || pictureSize.height() <= 0 || box.isEmpty())
        return box;
    // The smaller scale keeps both sides inside the box.
    qreal scale = std::min(box.width() / pictureSize.width(), box.height() / pictureSize.height());
    if (fit == PictureFit::scaleDown)
        scale = std::min<qreal>(scale, 1.0);
    const QSizeF drawn(pictureSize.width() * scale, pictureSize.height() * scale);
    return QRectF(box.center().x() - drawn.width() / 2, box.center().y() - drawn.height() / 2, drawn.width(),
                  drawn.height());
}
