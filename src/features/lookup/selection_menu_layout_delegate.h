#pragma once

#include "features/lookup/menu_anchor_info.h"

#include <QPointF>
#include <QSizeF>

// Places the selection menu over the reading area from a MenuAnchorInfo:
// under the selection when it fits, else over it, else on the side with more
// room (under at equal room); never left of the reading content's left edge
// and 12 inside the area whenever the menu fits at all.
class SelectionMenuLayoutDelegate
{
public:
    static constexpr double kMargin = 12.0;
    static constexpr double kGap = 8.0;

    explicit SelectionMenuLayoutDelegate(MenuAnchorInfo anchor) : _anchor(std::move(anchor)) {}

    // Top-left of a menu of `child` size in an area of `area` size.
    QPointF getPositionForChild(const QSizeF &area, const QSizeF &child) const;
    bool shouldRelayout(const SelectionMenuLayoutDelegate &old) const { return !(old._anchor == _anchor); }

    const MenuAnchorInfo &anchor() const { return _anchor; }

private:
    MenuAnchorInfo _anchor;
};
