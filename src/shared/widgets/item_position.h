#pragma once

#include <QList>
#include <QMetaType>

// One item of a positioned list as it lies in the viewport: its index and
// its leading and trailing edges as fractions of the viewport height
// (0.0 = top of the viewport, 1.0 = bottom). An item scrolled partly above
// the viewport has a negative leading edge; one reaching below it has a
// trailing edge above 1.0.
struct ItemPosition
{
    int index = 0;
    double itemLeadingEdge = 0.0;
    double itemTrailingEdge = 0.0;

    bool operator==(const ItemPosition &) const = default;
};

using ItemPositions = QList<ItemPosition>;

Q_DECLARE_METATYPE(ItemPosition)
