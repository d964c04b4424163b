#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <utility>
#include <vector>

class LayoutBox;

// Lays the measured column of a chapter out: its block boxes stacked top to
// bottom, each as wide as the column, no gaps; then asks its view for a
// page computation. Holds the child ids the column was built with and the
// page content height, which decide whether a new delegate needs a new
// layout.
class FlowChapterLayoutDelegate
{
public:
    // (child id, box); a null box is an id without a child and is skipped.
    using Children = std::vector<std::pair<QString, LayoutBox *>>;

    FlowChapterLayoutDelegate(QStringList childIds, qreal contentHeight, std::function<void()> scheduleCompute);

    const QStringList &childIds() const { return _childIds; }
    qreal contentHeight() const { return _contentHeight; }

    // Lays every child out at `width`, places it at (0, y) and answers the
    // column height; then schedules the computation.
    qreal performLayout(const Children &children, qreal width) const;
    // Lays children [from, to) out at `width`, the first at (0, y), and
    // answers the bottom of the last; schedules nothing (a column laid out
    // in part, from the top, is measured by its view at once).
    static qreal layoutRange(const Children &children, qreal width, size_t from, size_t to, qreal y);
    // A new layout is needed when the content height or the ids differ.
    bool shouldRelayout(const FlowChapterLayoutDelegate &old) const;

private:
    QStringList _childIds;
    qreal _contentHeight;
    std::function<void()> _scheduleCompute;
};
