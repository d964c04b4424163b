/*
 * Stacks the block boxes of a column from the top down, each starting where the one above it
 * ended, and notifies the view once the whole stack has new positions. The full pass is the range
 * pass over all children plus that notice.
 */
#include "layout/views/flow_chapter_layout_delegate.h"

#include "layout/layout_box.h"

FlowChapterLayoutDelegate::FlowChapterLayoutDelegate(QStringList childIds, qreal contentHeight,
                                                     std::function<void()> scheduleCompute)
    : _childIds(std::move(childIds)), _contentHeight(contentHeight), _scheduleCompute(std::move(scheduleCompute))
{
}

qreal FlowChapterLayoutDelegate::performLayout(const Children &children, qreal width) const
{
    const qreal y = layoutRange(children, width, 0, children.size(), 0);
    if (_scheduleCompute)
        _scheduleCompute();
    return y;
}

qreal FlowChapterLayoutDelegate::layoutRange(const Children &children, qreal width, size_t from, size_t to, qreal y)
{
    for (size_t i = from; i < to && i < children.size(); ++i) {
        LayoutBox *box = children[i].second;
        if (!box)
            continue;
        // The height follows from the width, so the box must be laid out before its size moves y
        // on.
        box->layout(width);
        box->setPosition(QPointF(0, y));
        y += box->size().height();
    }
    return y;
}

bool FlowChapterLayoutDelegate::shouldRelayout(const FlowChapterLayoutDelegate &old) const
{
    return _contentHeight != old._contentHeight || _childIds != old._childIds;
}
