/*
 * Stacks children downwards, laying out each one before its height places the next.
 */
#include "layout/column_box.h"

qreal ColumnBox::layoutContent(qreal contentWidth)
{
    qreal y = 0;
    for (const auto &child : _children) {
        child->layout(contentWidth);
        child->setPosition(QPointF(0, y));
        y += child->size().height();
    }
    return y;
}
