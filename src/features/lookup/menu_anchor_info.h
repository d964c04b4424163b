#pragma once

#include <QPointF>
#include <QRectF>

#include <optional>

// Where the selection menu hangs: the selection's bounding rectangle when
// there is one, else a point (the EPUB reader passes the pointer position
// of the menu request, the PDF reader the selection's bottom centre). All
// values are in the coordinates of the area the menu is laid over.
// lineHeight is not read by the placement; it only takes part in equality,
// so a change of it alone lays the menu out again.
struct MenuAnchorInfo
{
    QPointF anchor;
    double lineHeight = 0.0;
    std::optional<QRectF> selectionRect;
    std::optional<double> contentLeftEdge;

    bool operator==(const MenuAnchorInfo &) const = default;
};

size_t qHash(const MenuAnchorInfo &info, size_t seed = 0) noexcept;
