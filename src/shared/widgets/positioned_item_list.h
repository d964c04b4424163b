#pragma once

// A lazily built vertical list positioned by an anchor instead of a scroll
// offset.
//
// Position model
// --------------
//   The list never knows the total height of its content: only items near
//   the viewport exist, and the heights of the others are estimates (the
//   average of the heights measured so far). Its position is therefore the
//   anchor
//
//       (_anchorIndex, _anchorOffset) = the item at the top edge of the
//       viewport, and how far the viewport top lies below that item's top
//
//   and everything else is placed around it. Consequences:
//   - a jump to an item is exact: the item is built and placed directly,
//     whatever the estimates of the items before it say. The jump holds
//     until the list is scrolled: each layout takes it again, so an item
//     the end of the content held lower (the items after it still short,
//     say pages whose text is loading, or a viewport not yet at its size)
//     reaches its place once they grow;
//   - an item above the viewport that changes height moves nothing on
//     screen: it lies above the anchor, and items are placed from the anchor
//     outwards;
//   - a scroll by a distance walks the anchor item by item, using measured
//     heights where known and estimates where not.
//
// Invariants after every layout (_layout):
//   1. 0 <= _anchorIndex < item count, and 0 <= _anchorOffset < height of
//      the anchor item, except at the very top (item 0, where the offset may
//      be -padding top) and at the very bottom (the last item, which may be
//      scrolled past by the bottom padding).
//   2. The content is clamped: no gap above item 0's padding and, unless the
//      whole content is shorter than the viewport, none below the last
//      item's bottom padding.
//   3. Exactly the items that intersect [-cacheExtent, viewport height +
//      cacheExtent] exist (cacheExtent = 2 × the window's height); the
//      others have been handed to deleteLater() and forgotten.
//   4. Every existing item has the width of the viewport minus the left and
//      right padding and the height its heightForWidth() answers for it
//      (or its size hint when it has none), never less than its minimum
//      height.
//
// Items tell the list that their height changed the Qt way: updateGeometry(),
// which posts QEvent::LayoutRequest to their parent, the viewport; the list
// then lays itself out again in the next event-loop turn (coalesced).
//
// Scrolling: the wheel scrolls at once; scrollBy/scrollTo with a duration run
// a QVariantAnimation and are framed by scrollStarted()/scrollEnded(). The
// list scrolls even when its content is shorter than the viewport (it then
// snaps back to the top). A new animation or a jump stops a running one.

#include "shared/widgets/item_position.h"

#include <QAbstractScrollArea>
#include <QEasingCurve>
#include <QMarginsF>
#include <QPointer>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class ItemPositionsListener;
class ItemScrollController;
class QVariantAnimation;
class ScrollOffsetController;

class PositionedItemList : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // Makes the widget of item `index`; the list parents it to its viewport
    // and deletes it when it leaves the cache extent.
    using ItemBuilder = std::function<QWidget *(int index)>;

    explicit PositionedItemList(QWidget *parent = nullptr);
    ~PositionedItemList() override;

    void setItemBuilder(ItemBuilder builder);
    // A new item count (or a new builder) drops every item; the anchor is kept
    // (clamped to the new count).
    void setItemCount(int count);
    int itemCount() const { return _itemCount; }
    // Left and right pad the items; top lies above item 0, bottom below the
    // last item.
    void setPadding(const QMarginsF &padding);
    QMarginsF padding() const { return _padding; }

    void setItemScrollController(ItemScrollController *controller);
    void setScrollOffsetController(ScrollOffsetController *controller);
    void setItemPositionsListener(ItemPositionsListener *listener);

    // --- positioning ----------------------------------------------------------
    void jumpTo(int index, double alignment = 0.0);
    void scrollTo(int index, double alignment, int durationMs,
                  const QEasingCurve &curve = QEasingCurve(QEasingCurve::Linear));
    // Positive offsets scroll towards the end; a duration of 0 scrolls at once.
    void scrollBy(double offset, int durationMs = 0, const QEasingCurve &curve = QEasingCurve(QEasingCurve::Linear));
    bool isScrolling() const;
    // Runs a pending layout now (after item changes, for queries and tests).
    void layoutNow();

    // --- state ----------------------------------------------------------------
    int anchorIndex() const { return _anchorIndex; }
    // The item of the last jump while it holds (until the list is scrolled).
    std::optional<int> heldJumpIndex() const;
    double anchorOffset() const { return _anchorOffset; }
    double cacheExtent() const;
    ItemPositions itemPositions() const { return _positions; }
    // The widget of an item that exists now, or null.
    QWidget *itemWidget(int index) const;
    // Indices of the items that exist now, ascending.
    QList<int> builtItems() const;
    // An existing item's rectangle in viewport coordinates.
    std::optional<QRectF> itemRect(int index) const;
    // The measured height of an item, or the estimate used for it.
    double itemExtent(int index) const;

signals:
    void itemPositionsChanged();
    void scrollStarted();
    void scrollEnded();

protected:
    bool viewportEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    struct Item
    {
        QPointer<QWidget> widget;
        double top = 0.0;
        double height = 0.0;
    };

    void _layout();
    void _jumpNow(int index, double alignment);
    void _scheduleLayout();
    void _scrollByNow(double offset);
    void _dropAllItems();
    void _destroyItem(int index);
    QWidget *_ensureBuilt(int index);
    double _measure(int index);
    double _knownOrEstimated(int index) const;
    double _estimate() const;
    void _recordHeight(int index, double height);
    double _itemWidth() const;
    void _stopAnimation();
    void _startAnimation(int durationMs, const QEasingCurve &curve, std::function<void(double eased, double previous)> step,
                         std::function<void()> finish);
    void _publishPositions();

    ItemBuilder _builder;
    int _itemCount = 0;
    QMarginsF _padding;
    int _anchorIndex = 0;
    double _anchorOffset = 0.0;
    // The last jump, until the list is scrolled.
    struct HeldJump
    {
        int index = 0;
        double alignment = 0.0;
    };
    std::optional<HeldJump> _heldJump;

    std::map<int, Item> _items;
    std::vector<double> _heights; // measured at _measuredWidth; < 0 unknown
    double _knownHeightSum = 0.0;
    int _knownHeightCount = 0;
    double _measuredWidth = -1.0;

    ItemPositions _positions;
    bool _layoutPending = false;
    bool _inLayout = false;

    QVariantAnimation *_animation = nullptr;
    std::function<void(double, double)> _animationStep;
    std::function<void()> _animationFinish;
    double _animationPrevious = 0.0;

    QPointer<ItemScrollController> _itemScrollController;
    QPointer<ScrollOffsetController> _scrollOffsetController;
    QPointer<ItemPositionsListener> _itemPositionsListener;
};
