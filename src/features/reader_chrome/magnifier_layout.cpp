/*
 * Derives the magnifier's rectangle from the pointer position. The clamp comes last, so staying
 * inside the box outranks keeping the gap to the pointer.
 */
#include "features/reader_chrome/magnifier_layout.h"

#include <algorithm>

namespace {

// Clamps without asserting on crossed bounds (a box smaller than the
// magnifier): the lower bound wins.
qreal clampTo(qreal value, qreal low, qreal high)
{
    return std::max(low, std::min(value, high));
}

} // namespace

MagnifierLayout MagnifierLayout::fromLocalPosition(const QSizeF &box, const QPointF &local, bool vertical)
{
    const qreal width = vertical ? kShort : kLong;
    const qreal height = vertical ? kLong : kShort;
    const qreal x = local.x();
    const qreal y = local.y();
    qreal left;
    qreal top;
    if (vertical) {
        left = x - width - kGap;
        // With x = 115 the left edge would be 115 - 90 - 20 = 5, so it moves to 135.
        if (left < 10)
            left = x + kGap;
        left = clampTo(left, 0, box.width() - width);
        top = clampTo(y - height / 2, 0, box.height() - height);
    } else {
        top = y - height - kGap;
        if (top < 10)
            top = y + kGap;
        top = clampTo(top, 0, box.height() - height);
        left = clampTo(x - width / 2, 0, box.width() - width);
    }
    MagnifierLayout layout;
    layout.rect = QRectF(left, top, width, height);
    // Measured after clamping: horizontally at x = 30, left goes from -50 to 0 and the focal x is
    // 30 - 80 = -50.
    layout.focalPoint = local - layout.rect.center();
    return layout;
}
