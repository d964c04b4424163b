/*
 * Computes a card's top-left corner from the selection, the preferred side and both sizes, without
 * touching any widget.
 */
#include "features/lookup/furigana_hint_layout_delegate.h"

#include <algorithm>

QPointF FuriganaHintLayoutDelegate::getPositionForChild(const QSizeF &area, const QSizeF &card) const
{
    const qreal w = card.width();
    const qreal h = card.height();
    qreal x = _selectionRect.center().x() - w / 2.0;
    qreal y = 0;
    if (!_preferBelow) {
        y = _selectionRect.top() - h - kGap;
        if (y < kMargin)
            y = _selectionRect.bottom() + kGap;
    } else {
        y = _selectionRect.bottom() + kGap;
        if (y + h > area.height() - kMargin)
            y = _selectionRect.top() - h - kGap;
    }
    // std::clamp needs its upper bound to be no less than its lower one. For a card 200 wide in an
    // area of 100 the bound would be -112, so max() lifts it to 12.
    x = std::clamp(x, kMargin, std::max(kMargin, area.width() - w - kMargin));
    y = std::clamp(y, kMargin, std::max(kMargin, area.height() - h - kMargin));
    return {x, y};
}
