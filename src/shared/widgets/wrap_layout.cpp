/*
 * Arranges items in left-to-right runs, with one private pass that serves both measuring and
 * placing. heightForWidth() runs that pass without moving anything and setGeometry() repeats it
 * with apply set, so the reported height matches the final arrangement. The layout owns its items
 * until takeAt() hands one out.
 */
#include "shared/widgets/wrap_layout.h"

#include <QWidget>

#include <algorithm>

WrapLayout::WrapLayout(QWidget *parent, int spacing, int runSpacing)
    : QLayout(parent)
    , _spacing(spacing)
    , _runSpacing(runSpacing)
{
}

WrapLayout::~WrapLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void WrapLayout::addItem(QLayoutItem *item)
{
    _items.append(item);
}

QLayoutItem *WrapLayout::itemAt(int index) const
{
    return index >= 0 && index < _items.size() ? _items.at(index) : nullptr;
}

QLayoutItem *WrapLayout::takeAt(int index)
{
    return index >= 0 && index < _items.size() ? _items.takeAt(index) : nullptr;
}

int WrapLayout::heightForWidth(int width) const
{
    return _place(QRect(0, 0, width, 0), false);
}

QSize WrapLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem *item : _items)
        size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void WrapLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    _place(rect, true);
}

int WrapLayout::_place(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int runHeight = 0;
    for (QLayoutItem *item : _items) {
        // A hidden widget takes neither room nor spacing.
        if (item->widget() && item->widget()->isHidden())
            continue;
        const QSize hint = item->sizeHint();
        // QRect::right() is x + width - 1, hence the + 1. With width 100, spacing 8 and items 40
        // wide, the second ends at 88 and stays, while the third would end at 136 and wraps. An
        // item wider than the area stays first in its run, without an empty run above it.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += runHeight + _runSpacing;
            runHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + _spacing;
        runHeight = std::max(runHeight, hint.height());
    }
    return y + runHeight - rect.y() + contentsMargins().bottom();
}
