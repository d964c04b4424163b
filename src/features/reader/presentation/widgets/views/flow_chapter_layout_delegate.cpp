/*
 * Stacks child boxes from top to bottom at one width, and compares ids and content height to tell
 * whether a new delegate needs another layout.
 */
#include "features/reader/presentation/widgets/views/flow_chapter_layout_delegate.h"

#include "features/reader/presentation/widgets/layout/layout_box.h"

FlowChapterLayoutDelegate::FlowChapterLayoutDelegate(QStringList childIds, qreal contentHeight,
                                                     std::function<void()> scheduleCompute)
    : _childIds(std::move(childIds)), _contentHeight(contentHeight), _scheduleCompute(std::move(scheduleCompute))
{
}

qreal FlowChapterLayoutDelegate::performLayout(const Children &children, qreal width) const
{
    qreal y = 0;
    for (const auto &[id, box] : children) {
        if (!box)
            continue;
        // Layout comes before the height is read: boxes 100 and 50 high land at y = 0 and 100, and
        // 150 is returned.
        box->layout(width);
        box->setPosition(QPointF(0, y));
        y += box->size().height();
    }
    if (_scheduleCompute)
        _scheduleCompute();
    return y;
}

bool FlowChapterLayoutDelegate::shouldRelayout(const FlowChapterLayoutDelegate &old) const
{
    return _contentHeight != old._contentHeight || _childIds != old._childIds;
}
