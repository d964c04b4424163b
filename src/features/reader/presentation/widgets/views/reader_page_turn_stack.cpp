/*
 * Draws a horizontal pager in which the page being turned slides sideways over the next one, which
 * lies still beneath it. The setters store state and ask for a repaint; a new item count or page
 * painter also drops the cached page pixmaps. Painting runs through paintStack, where frameFor
 * turns the fractional position into two items, an offset and a shadow strength. Page pictures
 * come from the callback and are reused until the pages are invalidated or the size changes.
 */
#include "features/reader/presentation/widgets/views/reader_page_turn_stack.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPaintEvent>

#include <algorithm>
#include <cmath>

ReaderPageTurnStack::ReaderPageTurnStack(QWidget *parent) : QWidget(parent)
{
    // Pages are opaque; nothing of the parent shows through.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void ReaderPageTurnStack::setPosition(qreal position)
{
    if (position == _position)
        return;
    _position = position;
    update();
}

void ReaderPageTurnStack::setPageWidth(qreal width)
{
    if (width == _width)
        return;
    _width = width;
    update();
}

void ReaderPageTurnStack::setItemCount(int itemCount)
{
    if (itemCount == _itemCount)
        return;
    _itemCount = itemCount;
    // Pixmaps are keyed by item number alone, so none is kept across a change of count.
    invalidatePages();
}

void ReaderPageTurnStack::setDark(bool dark)
{
    if (dark == _dark)
        return;
    _dark = dark;
    update();
}

void ReaderPageTurnStack::setDirection(ReaderPageTurnDirection direction)
{
    if (direction == _direction)
        return;
    _direction = direction;
    update();
}

void ReaderPageTurnStack::setShadowWidth(qreal width)
{
    if (width == _shadowWidth)
        return;
    _shadowWidth = width;
    update();
}

void ReaderPageTurnStack::setPagePainter(ReaderPagePainter painter)
{
    _pagePainter = std::move(painter);
    invalidatePages();
}

void ReaderPageTurnStack::invalidatePages()
{
    _pageCache.clear();
    update();
}

std::optional<ReaderPageTurnFrame> ReaderPageTurnStack::frameFor(qreal position, int itemCount, qreal width,
                                                                 ReaderPageTurnDirection direction)
{
    if (itemCount <= 0)
        return std::nullopt;
    qreal p = position;
    const qreal nearest = std::round(p);
    // Close to a whole number the pager counts as at rest; otherwise a tiny remainder would give
    // different floor and ceil values and keep a turn going.
    if (std::abs(p - nearest) < kSettleEpsilon)
        p = nearest;
    ReaderPageTurnFrame frame;
    // Clamping both ends stops turns past the book: with 5 items, position 4.2 gives 4 and 4, so
    // nothing slides.
    frame.current = std::clamp(int(std::floor(p)), 0, itemCount - 1);
    frame.next = std::clamp(int(std::ceil(p)), 0, itemCount - 1);
    frame.turning = frame.current != frame.next;
    frame.progress = frame.turning ? std::clamp(p - frame.current, 0.0, 1.0) : 0.0;
    const qreal t = frame.progress;
    // The shadow grows with the turn, then fades to zero over the last kShadowFadeFraction of it,
    // so it does not vanish abruptly when the page is gone.
    frame.shadowStrength = t * std::clamp((1.0 - t) / kShadowFadeFraction, 0.0, 1.0);
    // At position 2.25 and width 800, item 2 lies 200 to the right for leftToRight, or 200 to the
    // left for rightToLeft, over item 3.
    frame.dx = direction == ReaderPageTurnDirection::leftToRight ? t * width : -t * width;
    return frame;
}

QColor ReaderPageTurnStack::shadowColor(qreal strength, bool dark)
{
    QColor color(0, 0, 0);
    color.setAlphaF(float(std::clamp(strength * (dark ? 0.35 : 0.18), 0.0, 1.0)));
    return color;
}

QRectF ReaderPageTurnStack::shadowRect(const ReaderPageTurnFrame &frame, qreal width, qreal height, qreal shadowWidth,
                                       ReaderPageTurnDirection direction)
{
    // rightToLeft: the page leaves to the left, its right edge at dx + width.
    // leftToRight: it leaves to the right, its left edge at dx.
    const qreal left = direction == ReaderPageTurnDirection::rightToLeft ? frame.dx + width : frame.dx - shadowWidth;
    // The strip lies just outside the sliding page: rightToLeft with width 800, dx -200 and shadow
    // width 24 covers x 600 to 624.
    return QRectF(left, 0, shadowWidth, height);
}

void ReaderPageTurnStack::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintStack(&painter, QRectF(rect()));
}

void ReaderPageTurnStack::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    invalidatePages();
}

void ReaderPageTurnStack::paintStack(QPainter *painter, const QRectF &rect)
{
    const std::optional<ReaderPageTurnFrame> frame = frameFor(_position, _itemCount, _width, _direction);
    if (!frame || !_pagePainter)
        return;
    painter->save();
    painter->setClipRect(rect); // hard edge: the sliding page leaves the area cleanly
    // Order matters: the page beneath first, then the shadow on it, then the sliding page. At rest
    // next equals current, so this one draw is enough.
    _paintPage(painter, frame->next, rect, 0);
    if (frame->turning) {
        _paintShadow(painter, *frame, rect);
        _paintPage(painter, frame->current, rect, frame->dx);
    }
    painter->restore();
}

void ReaderPageTurnStack::_paintPage(QPainter *painter, int page, const QRectF &rect, qreal dx)
{
    if (rect.isEmpty())
        return;
    // The cache holds pixmaps of one size only.
    if (rect.size() != _cacheSize) {
        _pageCache.clear();
        _cacheSize = rect.size();
    }
    auto it = _pageCache.find(page);
    if (it == _pageCache.end()) {
        const qreal dpr = devicePixelRatioF();
        // Allocated in device pixels for sharpness: 400 x 600 at ratio 2 becomes 800 x 1200, while
        // the callback still draws in logical coordinates.
        QPixmap pixmap((rect.size() * dpr).toSize());
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter pagePainter(&pixmap);
        pagePainter.setRenderHint(QPainter::Antialiasing);
        pagePainter.setRenderHint(QPainter::TextAntialiasing);
        pagePainter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Drawn at the origin without dx, so one pixmap serves the whole turn.
        _pagePainter(&pagePainter, page, QRectF(QPointF(0, 0), rect.size()), std::nullopt);
        pagePainter.end();
        it = _pageCache.insert(page, pixmap);
    }
    painter->drawPixmap(rect.topLeft() + QPointF(dx, 0), *it);
}

void ReaderPageTurnStack::_paintShadow(QPainter *painter, const ReaderPageTurnFrame &frame, const QRectF &rect) const
{
    if (frame.shadowStrength <= 0)
        return;
    const QRectF strip = shadowRect(frame, _width, rect.height(), _shadowWidth, _direction).translated(rect.topLeft());
    const QColor shadow = shadowColor(frame.shadowStrength, _dark);
    QColor clear = shadow;
    clear.setAlpha(0);
    QLinearGradient gradient(strip.topLeft(), strip.topRight());
    // The dark end must touch the moving page edge, which is the strip's left side for rightToLeft
    // and its right side otherwise.
    if (_direction == ReaderPageTurnDirection::rightToLeft) {
        gradient.setColorAt(0, shadow);
        gradient.setColorAt(1, clear);
    } else {
        gradient.setColorAt(0, clear);
        gradient.setColorAt(1, shadow);
    }
    painter->fillRect(strip, gradient);
}
