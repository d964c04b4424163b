/*
 * Places lazily built item widgets around an anchor item and keeps the live widgets matched to the
 * viewport. Changes to items or padding queue a layout, while jumps, scrolls, resizes and showing
 * ask for _layout directly. _layout settles the anchor, measures and places the items around it,
 * drops the others and publishes the visible positions. Measured heights feed an average that
 * stands in for unmeasured items. Animations are repeated small scrolls, each with its own layout.
 */
#include "shared/widgets/positioned_item_list.h"

#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"
#include "shared/widgets/scroll_offset_controller.h"

#include <QApplication>
#include <QEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Pixels per wheel line; a notch scrolls wheelScrollLines() lines.
constexpr double kWheelLinePixels = 20.0;

} // namespace

PositionedItemList::PositionedItemList(QWidget *parent) : QAbstractScrollArea(parent)
{
    qRegisterMetaType<ItemPosition>();
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::NoFocus);
}

// Disconnecting first keeps the animation from calling into a list that is being destroyed. A
// controller's back pointer is cleared only while it still names this list, since the controller
// may have moved to another one.
PositionedItemList::~PositionedItemList()
{
    if (_animation) {
        _animation->disconnect(this);
        _animation->stop();
    }
    if (_itemScrollController && _itemScrollController->_list == this)
        _itemScrollController->_list = nullptr;
    if (_scrollOffsetController && _scrollOffsetController->_list == this)
        _scrollOffsetController->_list = nullptr;
}

void PositionedItemList::setItemBuilder(ItemBuilder builder)
{
    _builder = std::move(builder);
    _dropAllItems();
    _scheduleLayout();
}

// Stops the animation first because its target index belongs to the old items. _heights must have
// one entry per item before a layout reads it. With anchor 12, a count of 5 clamps it to 4, and a
// count of 0 to 0.
void PositionedItemList::setItemCount(int count)
{
    _stopAnimation();
    _itemCount = std::max(0, count);
    _heldJump.reset();
    _dropAllItems();
    _heights.assign(size_t(_itemCount), -1.0);
    _knownHeightSum = 0.0;
    _knownHeightCount = 0;
    _anchorIndex = std::clamp(_anchorIndex, 0, std::max(0, _itemCount - 1));
    _scheduleLayout();
}

// Resting at the top means an offset of minus the top padding: with 20 pixels, -20 places item 0
// at y = 20.
void PositionedItemList::setPadding(const QMarginsF &padding)
{
    if (padding == _padding)
        return;
    // A list resting at its very top stays there with the new top padding.
    if (_anchorIndex == 0 && _anchorOffset <= -_padding.top())
        _anchorOffset = -padding.top();
    _padding = padding;
    _scheduleLayout();
}

void PositionedItemList::setItemScrollController(ItemScrollController *controller)
{
    if (_itemScrollController && _itemScrollController->_list == this)
        _itemScrollController->_list = nullptr;
    _itemScrollController = controller;
    if (controller)
        controller->_list = this;
}

void PositionedItemList::setScrollOffsetController(ScrollOffsetController *controller)
{
    if (_scrollOffsetController && _scrollOffsetController->_list == this)
        _scrollOffsetController->_list = nullptr;
    _scrollOffsetController = controller;
    if (controller)
        controller->_list = this;
}

void PositionedItemList::setItemPositionsListener(ItemPositionsListener *listener)
{
    _itemPositionsListener = listener;
    if (listener)
        listener->_set(_positions);
}

// --- positioning ---------------------------------------------------------------

void PositionedItemList::jumpTo(int index, double alignment)
{
    _stopAnimation();
    if (_itemCount == 0)
        return;
    _jumpNow(index, alignment);
}

// Puts the item's top at a fraction of the viewport height: alignment 0.25 in 800 pixels gives
// offset -200, which is y = 200. _layout then walks back to the item that covers the top edge. The
// item count must not be 0, or the clamp range is invalid.
void PositionedItemList::_jumpNow(int index, double alignment)
{
    _anchorIndex = std::clamp(index, 0, _itemCount - 1);
    _anchorOffset = -alignment * viewport()->height();
    _heldJump = HeldJump{_anchorIndex, alignment};
    _layout();
}

void PositionedItemList::scrollTo(int index, double alignment, int durationMs, const QEasingCurve &curve)
{
    if (_itemCount == 0)
        return;
    index = std::clamp(index, 0, _itemCount - 1);
    if (durationMs <= 0) {
        jumpTo(index, alignment);
        return;
    }
    _stopAnimation();
    _heldJump.reset();
    layoutNow();
    const double viewportHeight = viewport()->height();
    if (!_items.count(index)) {
        // Too far to scroll through item by item: come in from one viewport
        // before the target, so that the animation is short and exact.
        const double side = index > _anchorIndex ? 1.0 : -1.0;
        _anchorIndex = index;
        // With alignment 0, 800 pixels and a target further down, the offset -800 puts its top at
        // y = 800, just below the view.
        _anchorOffset = -(alignment + side) * viewportHeight;
        _layout();
    }
    // The closing jump makes the end position exact and lets it hold; the steps cannot do that, as
    // scrolling drops the held jump.
    _startAnimation(
        durationMs, curve,
        [this, index, alignment](double eased, double previous) {
            const std::optional<QRectF> rect = itemRect(index);
            if (!rect)
                return;
            // With 600 pixels remaining, previous 0.25 and eased 0.5, left is 600 * 0.5 / 0.75 =
            // 400, so this frame scrolls 200. The test for previous >= 1 avoids a division by
            // zero.
            const double remaining = rect->top() - alignment * viewport()->height();
            // Re-aim on every frame: heights measured on the way change the
            // distance, so keep the fraction of the way still to go.
            const double left = previous >= 1.0 ? 0.0 : remaining * (1.0 - eased) / (1.0 - previous);
            _scrollByNow(remaining - left);
        },
        [this, index, alignment] { _jumpNow(index, alignment); });
}

void PositionedItemList::scrollBy(double offset, int durationMs, const QEasingCurve &curve)
{
    _heldJump.reset();
    if (durationMs <= 0) {
        _stopAnimation();
        _scrollByNow(offset);
        return;
    }
    _startAnimation(
        durationMs, curve, [this, offset](double eased, double previous) { _scrollByNow(offset * (eased - previous)); },
        {});
}

bool PositionedItemList::isScrolling() const
{
    return _animation != nullptr;
}

void PositionedItemList::layoutNow()
{
    if (_layoutPending)
        _layout();
}

// The held jump is dropped first, or _layout would put the list straight back at its position. The
// offset may leave the anchor item's range; _layout then moves the anchor.
void PositionedItemList::_scrollByNow(double offset)
{
    _heldJump.reset();
    _anchorOffset += offset;
    _layout();
}

// Gives step the eased progress of this frame and of the one before, and calls finish only when
// the animation runs to its end. The old animation is stopped before the callbacks are stored,
// because stopping clears them.
void PositionedItemList::_startAnimation(int durationMs, const QEasingCurve &curve,
                                         std::function<void(double, double)> step, std::function<void()> finish)
{
    _stopAnimation();
    _animationStep = std::move(step);
    _animationFinish = std::move(finish);
    _animationPrevious = 0.0;
    auto *animation = new QVariantAnimation(this);
    _animation = animation;
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(durationMs);
    animation->setEasingCurve(curve);
    connect(animation, &QVariantAnimation::valueChanged, this, [this, animation](const QVariant &value) {
        if (animation != _animation)
            return;
        const double eased = value.toDouble();
        const double previous = _animationPrevious;
        _animationPrevious = eased;
        if (_animationStep)
            _animationStep(eased, previous);
    });
    connect(animation, &QVariantAnimation::finished, this, [this, animation] {
        if (animation != _animation)
            return;
        // The list counts as idle before finish and scrollEnded() run, so code they call may start
        // a new animation. The callback is moved to a local, so clearing the members cannot
        // destroy it while it runs.
        _animation = nullptr;
        animation->deleteLater();
        const std::function<void()> finish = std::move(_animationFinish);
        _animationStep = {};
        _animationFinish = {};
        if (finish)
            finish();
        emit scrollEnded();
    });
    emit scrollStarted();
    animation->start();
}

// Leaves the list where it is: finish is not called, but scrollEnded() still follows the earlier
// scrollStarted().
void PositionedItemList::_stopAnimation()
{
    if (!_animation)
        return;
    QVariantAnimation *animation = _animation;
    _animation = nullptr;
    animation->disconnect(this);
    animation->stop();
    // Deleted later because this can run inside the animation's own valueChanged signal, when a
    // slot answers a step with a jump.
    animation->deleteLater();
    _animationStep = {};
    _animationFinish = {};
    emit scrollEnded();
}

// --- state ---------------------------------------------------------------------

double PositionedItemList::cacheExtent() const
{
    const QWidget *top = window();
    const double windowHeight = top ? top->height() : height();
    return 2.0 * std::max<double>(windowHeight, viewport()->height());
}

std::optional<int> PositionedItemList::heldJumpIndex() const
{
    if (!_heldJump)
        return std::nullopt;
    return _heldJump->index;
}

QWidget *PositionedItemList::itemWidget(int index) const
{
    const auto it = _items.find(index);
    return it == _items.end() ? nullptr : it->second.widget.data();
}

QList<int> PositionedItemList::builtItems() const
{
    QList<int> out;
    for (const auto &[index, item] : _items)
        out << index;
    return out;
}

std::optional<QRectF> PositionedItemList::itemRect(int index) const
{
    const auto it = _items.find(index);
    if (it == _items.end())
        return std::nullopt;
    return QRectF(_padding.left(), it->second.top, _itemWidth(), it->second.height);
}

double PositionedItemList::itemExtent(int index) const
{
    if (index < 0 || index >= _itemCount)
        return 0.0;
    return _knownOrEstimated(index);
}

// --- events --------------------------------------------------------------------

bool PositionedItemList::viewportEvent(QEvent *event)
{
    // Items announce a new height with updateGeometry(), which reaches their
    // parent (the viewport) as a layout request.
    if (event->type() == QEvent::LayoutRequest) {
        _scheduleLayout();
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void PositionedItemList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    _layout();
}

void PositionedItemList::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    _layout();
}

// Pixel deltas are used as they are; otherwise 120 units make a notch, which at 3 lines gives 1 *
// 3 * 20 = 60 pixels. Positive deltas move towards the start, hence the minus. Accepting the event
// before the zero test keeps it from passing to a parent.
void PositionedItemList::wheelEvent(QWheelEvent *event)
{
    const QPoint pixels = event->pixelDelta();
    const double dy = !pixels.isNull()
                          ? double(pixels.y())
                          : event->angleDelta().y() / 120.0 * QApplication::wheelScrollLines() * kWheelLinePixels;
    event->accept();
    if (dy == 0.0)
        return;
    _stopAnimation();
    _scrollByNow(-dy);
}

void PositionedItemList::scrollContentsBy(int, int)
{
    // No scroll bars: the anchor is the position.
}

// --- layout --------------------------------------------------------------------

void PositionedItemList::_scheduleLayout()
{
    // One queued call serves the requests made before it runs. It checks the flag again because a
    // direct _layout may have done the work meanwhile.
    if (_layoutPending)
        return;
    _layoutPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (_layoutPending)
                _layout();
        },
        Qt::QueuedConnection);
}

double PositionedItemList::_itemWidth() const
{
    return std::max(0.0, viewport()->width() - _padding.left() - _padding.right());
}

double PositionedItemList::_estimate() const
{
    if (_knownHeightCount > 0)
        return _knownHeightSum / _knownHeightCount;
    const double viewportHeight = viewport()->height();
    return viewportHeight > 0 ? viewportHeight : 800.0;
}

double PositionedItemList::_knownOrEstimated(int index) const
{
    const double known = _heights[size_t(index)];
    return known >= 0.0 ? known : _estimate();
}

// Takes the old value out first so that an item counts once in the average: with heights 100 and
// 200, measuring the first again at 150 gives sum 350, count 2.
void PositionedItemList::_recordHeight(int index, double height)
{
    double &slot = _heights[size_t(index)];
    if (slot >= 0.0) {
        _knownHeightSum -= slot;
        --_knownHeightCount;
    }
    slot = height;
    _knownHeightSum += height;
    ++_knownHeightCount;
}

// Also builds anew when the widget was deleted elsewhere. setParent() leaves the widget hidden;
// _layout shows it once it has its geometry.
QWidget *PositionedItemList::_ensureBuilt(int index)
{
    auto it = _items.find(index);
    if (it != _items.end() && it->second.widget)
        return it->second.widget;
    QWidget *widget = _builder ? _builder(index) : nullptr;
    if (!widget)
        widget = new QWidget; // an item the builder declined takes no room
    widget->setParent(viewport());
    Item item;
    item.widget = widget;
    _items[index] = item;
    return widget;
}

double PositionedItemList::_measure(int index)
{
    QWidget *widget = _ensureBuilt(index);
    // Rounded down as in _layout, so that the height is measured for the width the widget will
    // get.
    const int width = int(std::floor(_itemWidth()));
    int height = widget->hasHeightForWidth() ? widget->heightForWidth(width) : widget->sizeHint().height();
    height = std::max({height, widget->minimumHeight(), 0});
    _items[index].height = height;
    _recordHeight(index, height);
    return height;
}

// Erases the entry at once, so the index can be built anew while the old widget awaits deletion. A
// loop over _items must not keep its iterator across this call.
void PositionedItemList::_destroyItem(int index)
{
    const auto it = _items.find(index);
    if (it == _items.end())
        return;
    if (QWidget *widget = it->second.widget) {
        // Later, not now: the item may be inside its own event handler
        // (a tap that made the reader jump).
        widget->hide();
        widget->deleteLater();
    }
    _items.erase(it);
}

void PositionedItemList::_dropAllItems()
{
    while (!_items.empty())
        _destroyItem(_items.begin()->first);
}

void PositionedItemList::_layout()
{
    // The builder or an item's event handler may ask for a layout during a layout. Nesting it
    // would change _items and the anchor under the loops below, so it is queued.
    if (_inLayout) {
        _scheduleLayout();
        return;
    }
    _inLayout = true;
    _layoutPending = false;
    if (_itemCount == 0 || !_builder) {
        _dropAllItems();
        _publishPositions();
        _inLayout = false;
        return;
    }

    const double viewportHeight = viewport()->height();
    if (_heldJump) {
        _anchorIndex = std::clamp(_heldJump->index, 0, _itemCount - 1);
        _anchorOffset = -_heldJump->alignment * viewportHeight;
    }
    const double width = _itemWidth();
    // Heights hold for one width only, as wrapped text changes with it; the initial -1 makes the
    // first layout take this branch too.
    if (width != _measuredWidth) {
        _heights.assign(size_t(_itemCount), -1.0);
        _knownHeightSum = 0.0;
        _knownHeightCount = 0;
        _measuredWidth = width;
    }
    // Items that changed since the last layout answer their new height now.
    for (const int index : builtItems())
        _measure(index);

    _anchorIndex = std::clamp(_anchorIndex, 0, _itemCount - 1);
    const double cache = cacheExtent();
    std::map<int, std::pair<double, double>> placed; // index -> (top, height)

    // The second pass runs only when the first found a gap below the content and changed the
    // offset, which means the anchor must be settled again.
    for (int pass = 0; pass < 2; ++pass) {
        // Long moves first walk over measured heights and estimates without
        // building anything; the last steps build the items they cross.
        while (_anchorOffset < -viewportHeight - cache && _anchorIndex > 0) {
            --_anchorIndex;
            _anchorOffset += _knownOrEstimated(_anchorIndex);
        }
        // With 200-pixel items, cache 1800 and offset 10000 on item 0, this loop stops at item 41
        // with offset 1800, and the measuring loop below goes on to item 50 with offset 0.
        while (_anchorIndex < _itemCount - 1 && _anchorOffset >= _knownOrEstimated(_anchorIndex) + cache) {
            _anchorOffset -= _knownOrEstimated(_anchorIndex);
            ++_anchorIndex;
        }
        // Moves by measured items until the offset lies within the anchor item or the list ends.
        // Offset -50 on item 5, with item 4 being 200 high, becomes item 4 with offset 150; that
        // is below 200, so the loop does not swing back.
        for (;;) {
            const double height = _measure(_anchorIndex);
            if (_anchorOffset >= height && _anchorIndex < _itemCount - 1) {
                _anchorOffset -= height;
                ++_anchorIndex;
            } else if (_anchorOffset < 0.0 && _anchorIndex > 0) {
                --_anchorIndex;
                _anchorOffset += _measure(_anchorIndex);
            } else {
                break;
            }
        }
        if (_anchorIndex == 0)
            _anchorOffset = std::max(_anchorOffset, -_padding.top());

        placed.clear();
        double y = -_anchorOffset;
        int index = _anchorIndex;
        while (index < _itemCount && y < viewportHeight + cache) {
            const double height = _measure(index);
            placed[index] = {y, height};
            y += height;
            ++index;
        }
        if (pass == 0 && index == _itemCount) {
            const double contentEnd = y + _padding.bottom();
            const bool startsAtTop = _anchorIndex == 0 && _anchorOffset <= -_padding.top();
            // With a viewport of 800 and content ending at 650, the offset shrinks by 150 and
            // everything moves down by 150. Content that already starts at the top is simply short
            // and stays.
            if (contentEnd < viewportHeight && !startsAtTop) {
                // Scrolled past the end: pull the content down to it (or to
                // the top when the whole content is shorter).
                _anchorOffset -= viewportHeight - contentEnd;
                continue;
            }
        }
        break;
    }

    // Items above are placed last, upwards from the settled anchor, so their heights move nothing
    // on screen.
    double y = -_anchorOffset;
    for (int index = _anchorIndex - 1; index >= 0 && y > -cache; --index) {
        const double height = _measure(index);
        y -= height;
        placed[index] = {y, height};
    }

    for (const int index : builtItems())
        if (!placed.count(index))
            _destroyItem(index);
    const int left = int(std::round(_padding.left()));
    const int itemWidth = int(std::floor(width));
    for (const auto &[index, geometry] : placed) {
        Item &item = _items[index];
        item.top = geometry.first;
        item.height = geometry.second;
        if (!item.widget)
            continue;
        const QRect rect(left, int(std::round(geometry.first)), itemWidth, int(std::round(geometry.second)));
        if (item.widget->geometry() != rect)
            item.widget->setGeometry(rect);
        if (item.widget->isHidden())
            item.widget->show();
    }
    // _inLayout is still set here, so a slot that scrolls in answer to the new positions gets a
    // queued layout, not a nested one.
    _publishPositions();
    _inLayout = false;
}

// Lists the items that show at least in part, with edges as fractions of the viewport height: top
// -200 and height 600 in 800 pixels give -0.25 and 0.5. _positions is stored before the signal, so
// slots read the new value.
void PositionedItemList::_publishPositions()
{
    ItemPositions positions;
    const double viewportHeight = viewport()->height();
    if (viewportHeight > 0) {
        for (const auto &[index, item] : _items) {
            if (item.top < viewportHeight && item.top + item.height > 0.0)
                positions << ItemPosition{index, item.top / viewportHeight, (item.top + item.height) / viewportHeight};
        }
    }
    if (_itemPositionsListener)
        _itemPositionsListener->_set(positions);
    if (positions == _positions)
        return;
    _positions = positions;
    emit itemPositionsChanged();
}
