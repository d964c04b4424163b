/*
 * Hashes a MenuAnchorInfo and turns one into the menu's top-left corner: a wished position is
 * worked out first and then clamped into the area.
 */
#include "features/lookup/selection_menu_layout_delegate.h"

#include <QHash>

#include <algorithm>

size_t qHash(const MenuAnchorInfo &info, size_t seed) noexcept
{
    const auto rectHash = [](const std::optional<QRectF> &rect) -> size_t {
        if (!rect)
            return 0;
        return qHashMulti(0, rect->x(), rect->y(), rect->width(), rect->height());
    };
    const size_t edge = info.contentLeftEdge ? qHash(*info.contentLeftEdge) : 0;
    return seed ^ qHashMulti(0, info.anchor.x(), info.anchor.y()) ^ qHash(info.lineHeight) ^ rectHash(info.selectionRect)
           ^ edge;
}

QPointF SelectionMenuLayoutDelegate::getPositionForChild(const QSizeF &area, const QSizeF &child) const
{
    const double W = area.width();
    const double H = area.height();
    const double w = child.width();
    const double h = child.height();

    // std::clamp needs its low bound not above its high one. With W and w both 300 the plain
    // result would be -12, so it is raised to 12.
    const double rightLimit = std::max(kMargin, W - w - kMargin);
    const double left = std::clamp(_anchor.contentLeftEdge.value_or(kMargin), kMargin, rightLimit);
    const double right = std::max(W - w - kMargin, left);
    const double bottom = std::max(kMargin, H - h - kMargin);

    double x = 0;
    double y = 0;
    if (_anchor.selectionRect) {
        const QRectF &rect = *_anchor.selectionRect;
        x = rect.center().x() - w / 2;
        const double below = rect.bottom() + kGap;
        const double above = rect.top() - h - kGap;
        // With H 600, h 200 and a selection from 300 to 420, below is 428 and would end at 628,
        // past 588; above is 92, so the menu goes there.
        if (below + h <= H - kMargin)
            y = below;
        else if (above >= kMargin)
            y = above;
        else
            y = rect.top() > H - rect.bottom() ? above : below;
    } else {
        x = _anchor.anchor.x() - w / 2;
        y = _anchor.anchor.y() + kGap;
        if (y + h > H - kMargin)
            y = _anchor.anchor.y() - h - kGap;
    }
    return QPointF(std::clamp(x, left, right), std::clamp(y, kMargin, bottom));
}
