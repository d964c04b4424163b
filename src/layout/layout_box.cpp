/*
 * Implements the box model shared by all blocks: layout turns a width into a size, and painting,
 * hit testing and the collecting walks read that stored geometry. The public entry points handle
 * margin, border and padding, then pass content coordinates to virtual content methods, whose
 * defaults recurse into the children. Each walk adds the child's position and the content offset
 * on its way down, while hit rectangles are translated on the way back up. Before the first layout
 * these walks yield nothing.
 */
#include "layout/layout_box.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

LayoutBox::~LayoutBox() = default;

void LayoutBox::appendChild(std::unique_ptr<LayoutBox> child)
{
    // A raw back pointer is enough, since this box owns the child; requestRelayout climbs it to
    // find the root.
    child->_parent = this;
    _children.push_back(std::move(child));
}

void LayoutBox::setRelayoutCallback(std::function<void()> callback)
{
    _relayoutCallback = std::move(callback);
}

void LayoutBox::requestRelayout() const
{
    const LayoutBox *root = this;
    // Only the ancestors are invalidated, not the box that asks. They must drop their caches
    // before the callback runs, as it may lay the tree out again at the same width.
    while (root->_parent) {
        root = root->_parent;
        root->invalidateCachedLayout();
    }
    if (root->_relayoutCallback)
        root->_relayoutCallback();
}

void LayoutBox::layout(qreal width)
{
    width = std::max<qreal>(0, width);
    const BoxEdges border = decoration.borderInsets();
    const qreal available =
        std::max<qreal>(0, width - margin.horizontal() - padding.horizontal() - border.horizontal());
    // Set before layoutContent runs, so that a picture or table can overwrite it with its own
    // width. For example, width 300 with margins of 10, padding of 5 and borders of 1 on both
    // sides leaves 268.
    _contentWidth = available;
    _contentHeight = std::max<qreal>(0, layoutContent(available));
    // The width stays the one given, even if the content chose another; contentOffset relies on
    // the difference to align narrow content.
    _size = QSizeF(width, margin.vertical() + border.vertical() + padding.vertical() + _contentHeight);
    _laidOut = true;
}

QRectF LayoutBox::borderRect() const
{
    const BoxEdges border = decoration.borderInsets();
    const QPointF content = contentOffset();
    // Measured outwards from the content, so the border follows a picture that alignment has
    // shifted.
    return QRectF(content.x() - padding.left - border.left, margin.top,
                  _contentWidth + padding.horizontal() + border.horizontal(),
                  _size.height() - margin.vertical());
}

QPointF LayoutBox::contentOffset() const
{
    const BoxEdges border = decoration.borderInsets();
    const qreal full = std::max<qreal>(0, _size.width() - margin.horizontal() - padding.horizontal() - border.horizontal());
    qreal shift = 0;
    // Content 100 wide in a space of 300 shifts by 100 when centred and by 200 when right-aligned.
    // Content that is wider than the space stays at the left.
    if (_contentWidth < full) {
        if (alignment & Qt::AlignHCenter)
            shift = (full - _contentWidth) / 2;
        else if (alignment & Qt::AlignRight)
            shift = full - _contentWidth;
    }
    return QPointF(margin.left + border.left + padding.left + shift, margin.top + border.top + padding.top);
}

QRectF LayoutBox::contentRect() const
{
    return QRectF(contentOffset(), QSizeF(_contentWidth, _contentHeight));
}

qreal LayoutBox::intrinsicContentWidth() const
{
    qreal widest = 0;
    for (const auto &child : _children)
        widest = std::max(widest, child->maxIntrinsicWidth());
    return widest;
}

qreal LayoutBox::maxIntrinsicWidth() const
{
    return intrinsicContentWidth() + margin.horizontal() + padding.horizontal() + decoration.borderInsets().horizontal();
}

void LayoutBox::paint(QPainter *painter, const QPointF &origin, const QRectF &clip) const
{
    if (!_laidOut)
        return;
    const QRectF outer(origin, _size);
    // QRectF::intersects is false for a rectangle without height, so a flat box is tested by its
    // origin instead.
    if (!outer.intersects(clip) && !(outer.height() == 0 && clip.contains(origin)))
        return;
    if (!decoration.isEmpty()) {
        const QRectF border = borderRect().translated(origin);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, decoration.cornerRadius > 0);
        if (decoration.background) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(*decoration.background);
            painter->drawRoundedRect(border, decoration.cornerRadius, decoration.cornerRadius);
        }
        if (decoration.allSides && decoration.allSides->width > 0) {
            const qreal w = decoration.allSides->width;
            painter->setPen(QPen(decoration.allSides->color, w));
            painter->setBrush(Qt::NoBrush);
            // A pen is centred on its path, so the path moves in by half the width: a 2 pixel
            // border is inset by 1 and stays inside the border box.
            painter->drawRoundedRect(border.adjusted(w / 2, w / 2, -w / 2, -w / 2), decoration.cornerRadius,
                                     decoration.cornerRadius);
        }
        if (decoration.leftBorder && decoration.leftBorder->width > 0) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(decoration.leftBorder->color);
            painter->drawRect(QRectF(border.left(), border.top(), decoration.leftBorder->width, border.height()));
        }
        painter->restore();
    }
    paintContent(painter, origin + contentOffset(), clip);
}

void LayoutBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const
{
    for (const auto &child : _children)
        child->paint(painter, contentOrigin + child->position(), clip);
}

std::optional<LayoutHit> LayoutBox::hitTest(const QPointF &point) const
{
    if (!_laidOut || !QRectF(QPointF(0, 0), _size).contains(point))
        return std::nullopt;
    std::optional<LayoutHit> hit = hitTestContent(point - contentOffset());
    if (hit) {
        // Filled in while the recursion unwinds, so the innermost box with an id wins and a box
        // without one inherits from its ancestors.
        if (hit->nodeId.isEmpty())
            hit->nodeId = _nodeId;
        return hit;
    }
    // Points in the margin hit nothing; padding and border count as the block itself.
    if (!borderRect().contains(point))
        return std::nullopt;
    LayoutHit block;
    block.target = LayoutHitTarget::block;
    block.nodeId = _nodeId;
    block.offset = 0;
    block.boxRect = borderRect();
    return block;
}

std::optional<LayoutHit> LayoutBox::hitTestContent(const QPointF &point) const
{
    for (const auto &child : _children) {
        if (auto hit = child->hitTest(point - child->position())) {
            // The child answered in its own coordinates. With the child at y 50 and a content
            // offset of 10, a rectangle at y 5 moves to 65 here.
            hit->boxRect.translate(child->position() + contentOffset());
            return hit;
        }
    }
    return std::nullopt;
}

void LayoutBox::collectAtoms(const QPointF &offset, std::vector<LayoutAtom> &out) const
{
    if (!_laidOut)
        return;
    collectContentAtoms(offset + contentOffset(), out);
}

void LayoutBox::collectContentAtoms(const QPointF &contentOrigin, std::vector<LayoutAtom> &out) const
{
    if (_children.empty()) {
        // A leaf without text (empty block, placeholder): one atom of its
        // border box.
        const qreal top = contentOrigin.y() - contentOffset().y() + margin.top;
        // The border box's height; a leaf that has none adds no atom.
        const qreal height = _size.height() - margin.vertical();
        if (height > 0)
            out.push_back(LayoutAtom{top, top + height});
        return;
    }
    for (const auto &child : _children)
        child->collectAtoms(contentOrigin + child->position(), out);
}

std::vector<LayoutAtom> LayoutBox::atoms() const
{
    std::vector<LayoutAtom> out;
    collectAtoms(QPointF(0, 0), out);
    // Side-by-side boxes can share a top, and the stable sort keeps those in the order they were
    // collected.
    std::stable_sort(out.begin(), out.end(), [](const LayoutAtom &a, const LayoutAtom &b) { return a.top < b.top; });
    return out;
}

void LayoutBox::collectRangeRects(const QPointF &offset, const QString &nodeId, int start, int end,
                                  QList<QRectF> &out) const
{
    if (!_laidOut)
        return;
    collectContentRangeRects(offset + contentOffset(), nodeId, start, end, out);
}

void LayoutBox::collectContentRangeRects(const QPointF &contentOrigin, const QString &nodeId, int start, int end,
                                         QList<QRectF> &out) const
{
    for (const auto &child : _children)
        child->collectRangeRects(contentOrigin + child->position(), nodeId, start, end, out);
}

QList<QRectF> LayoutBox::rangeRects(const QString &nodeId, int start, int end) const
{
    QList<QRectF> out;
    // An empty or reversed range covers nothing, so the walk is skipped.
    if (start < end)
        collectRangeRects(QPointF(0, 0), nodeId, start, end, out);
    return out;
}

void LayoutBox::collectLineRects(const QPointF &offset, QList<QRectF> &out) const
{
    if (!_laidOut)
        return;
    collectContentLineRects(offset + contentOffset(), out);
}

void LayoutBox::collectContentLineRects(const QPointF &contentOrigin, QList<QRectF> &out) const
{
    for (const auto &child : _children)
        child->collectLineRects(contentOrigin + child->position(), out);
}

QList<QRectF> LayoutBox::lineRects() const
{
    QList<QRectF> out;
    collectLineRects(QPointF(0, 0), out);
    return out;
}

void LayoutBox::collectNodeRects(const QPointF &offset, const QString &nodeId, std::optional<QRectF> &out) const
{
    if (!_laidOut)
        return;
    // A box that merely inherited the id from its parent does not count, unless it is the root. A
    // match also ends the descent, so its border box stands for everything below it.
    if (_nodeId == nodeId && (_hasMarkers || !_parent || _parent->nodeId() != nodeId)) {
        const QRectF rect = borderRect().translated(offset);
        // Matches in separate branches grow one rectangle: y 0 to 20 and y 30 to 50 become 0 to
        // 50, gap included.
        out = out ? out->united(rect) : rect;
        return;
    }
    const QPointF content = offset + contentOffset();
    for (const auto &child : _children)
        child->collectNodeRects(content + child->position(), nodeId, out);
}

std::optional<QRectF> LayoutBox::nodeRect(const QString &nodeId) const
{
    std::optional<QRectF> out;
    // Boxes start with an empty id, so an empty search would match blocks that were never given
    // one.
    if (!nodeId.isEmpty())
        collectNodeRects(QPointF(0, 0), nodeId, out);
    return out;
}
