/*
 * Flattens nested layouts: each merge shifts copies of paint items into the receiver's
 * coordinates, so a finished formula is one plain list.
 */
#include "shared/math/math_box.h"

#include <algorithm>

void MathBox::place(const MathBox &other, qreal dx, qreal dy)
{
    items.reserve(items.size() + other.items.size());
    for (MathPaintItem item : other.items) {
        item.position += QPointF(dx, dy);
        item.rect.translate(dx, dy);
        items.append(std::move(item));
    }
    // A positive dy lowers other, which costs height and adds depth.
    height = std::max(height, other.height - dy);
    depth = std::max(depth, other.depth + dy);
    singleGlyph = false;
}

void MathBox::addRule(const QRectF &rect)
{
    MathPaintItem item;
    item.kind = MathPaintItem::Kind::rule;
    item.rect = rect;
    items.append(item);
    height = std::max(height, -rect.top());
    depth = std::max(depth, rect.bottom());
}
