/*
 * Stacks children and redoes only the part of the stack from _firstDirty on: replacing children
 * lowers that index, and layoutContent() starts there and then moves it past the end.
 */
#include "shared/markdown/markdown_column_box.h"

#include <algorithm>

std::vector<std::unique_ptr<LayoutBox>> MarkdownColumnBox::takeFrom(int first)
{
    first = std::clamp(first, 0, int(_children.size()));
    std::vector<std::unique_ptr<LayoutBox>> out;
    for (size_t i = size_t(first); i < _children.size(); ++i)
        out.push_back(std::move(_children[i]));
    _children.resize(size_t(first));
    _firstDirty = std::min(_firstDirty, first);
    return out;
}

void MarkdownColumnBox::replaceFrom(int first, std::vector<std::unique_ptr<LayoutBox>> boxes)
{
    takeFrom(first);
    for (auto &box : boxes)
        appendChild(std::move(box));
}

qreal MarkdownColumnBox::layoutContent(qreal contentWidth)
{
    // A new width places every child again. At the same width, with start 3, child 2 at y 40 and
    // 20 high, and a gap of 12, child 3 goes to y 72.
    int start = contentWidth == _laidOutWidth ? std::min(_firstDirty, int(_children.size())) : 0;
    qreal y = 0;
    if (start > 0) {
        const LayoutBox *above = _children[size_t(start - 1)].get();
        y = above->position().y() + above->size().height() + _gap;
    }
    for (size_t i = size_t(start); i < _children.size(); ++i) {
        LayoutBox *child = _children[i].get();
        child->layout(contentWidth);
        child->setPosition(QPointF(0, y));
        y += child->size().height() + _gap;
    }
    _laidOutWidth = contentWidth;
    _firstDirty = int(_children.size());
    if (_children.empty())
        return 0;
    // The gap after the last child is left out of the height.
    const LayoutBox *last = _children.back().get();
    return last->position().y() + last->size().height();
}
