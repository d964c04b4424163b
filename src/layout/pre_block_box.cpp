/*
 * Shows one unwrapped paragraph in a horizontally scrolling area with a copy button fixed above
 * it. Layout measures the text and limits the scroll offset; painting, hit testing and the
 * rectangle collectors then shift by that same offset when they call the paragraph. Copying uses a
 * separately supplied string, not the paragraph's text, and starts a timed state that painting
 * reads to choose the glyph.
 */
#include "layout/pre_block_box.h"

#include "layout/paragraph_box.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

PreBlockBox::PreBlockBox(std::unique_ptr<ParagraphBox> text, QString copyText, bool darkTheme)
    : LayoutBox(Kind::preBlock), _copyText(std::move(copyText)), _dark(darkTheme)
{
    appendChild(std::move(text));
}

ParagraphBox *PreBlockBox::textBox() const
{
    // The cast holds because the constructor appends the paragraph as the first child; it must
    // stay at the front.
    return static_cast<ParagraphBox *>(_children.front().get());
}

void PreBlockBox::copyToClipboard()
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(_copyText);
    _copied = true;
    // Each copy sets a new deadline, so copying again after 1.5 s shows the check mark for another
    // 2 s.
    _copiedUntil = QDeadlineTimer(kCopiedMillis);
}

void PreBlockBox::setCopiedShown(bool shown)
{
    _copied = shown;
    // A default QDeadlineTimer has already expired, while Forever never does, so the state then
    // lasts until another call replaces it.
    _copiedUntil = shown ? QDeadlineTimer(QDeadlineTimer::Forever) : QDeadlineTimer();
}

bool PreBlockBox::isCopied() const
{
    return _copied && !_copiedUntil.hasExpired();
}

void PreBlockBox::setHorizontalOffset(qreal offset)
{
    // With text 500 wide in a content width of 300, offsets run from 0 to 200; text that fits
    // leaves only 0.
    _scroll = std::clamp<qreal>(offset, 0, std::max<qreal>(0, _textWidth - _contentWidth));
}

qreal PreBlockBox::layoutContent(qreal contentWidth)
{
    ParagraphBox *text = textBox();
    // Laid out unwrapped at its own width (never narrower than the block);
    // the width is measured first so the text is laid out once, at it.
    _textWidth = std::max(contentWidth, text->maxIntrinsicWidth());
    text->layout(_textWidth);
    text->setPosition(QPointF(0, 0));
    // The kept offset may exceed the range after a change of width, so it is clamped again.
    setHorizontalOffset(_scroll);
    return text->size().height();
}

QRectF PreBlockBox::copyButtonRect() const
{
    // The scroll offset is left out on purpose of position: the button stays in its corner while
    // the text moves beneath it.
    return QRectF(size().width() - margin.right - 8 - kButtonSize, margin.top + 8, kButtonSize, kButtonSize);
}

void PreBlockBox::_paintButton(QPainter *painter, const QRectF &rect) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(_dark ? QColor(0, 0, 0, 0x61) : QColor(255, 255, 255, 0xB3));
    painter->drawRoundedRect(rect, 4, 4);
    const QRectF icon = rect.adjusted(6, 6, -6, -6);
    if (isCopied()) {
        // A check mark.
        QPen pen(QColor(0xFF4CAF50), 2);
        painter->setPen(pen);
        QPainterPath check;
        check.moveTo(icon.left() + 2, icon.center().y());
        check.lineTo(icon.left() + 6, icon.bottom() - 3);
        check.lineTo(icon.right() - 1, icon.top() + 3);
        painter->drawPath(check);
    } else {
        // Two overlapping sheets.
        QPen pen(_dark ? QColor(255, 255, 255, 0x99) : QColor(0, 0, 0, 0x8A), 1.5);
        painter->setPen(pen);
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(icon.left() + 4, icon.top(), icon.width() - 4, icon.height() - 4), 1.5, 1.5);
        painter->drawRoundedRect(QRectF(icon.left(), icon.top() + 4, icon.width() - 4, icon.height() - 4), 1.5, 1.5);
    }
    painter->restore();
}

void PreBlockBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const
{
    // Steps back from the content corner to the box's outer corner, the origin that
    // copyButtonRect() and the margins are measured from.
    const QPointF boxOrigin = contentOrigin - contentOffset();
    painter->save();
    // The text scrolls inside the padding box.
    const BoxEdges border = decoration.borderInsets();
    const QRectF scrollArea(boxOrigin + QPointF(margin.left + border.left, margin.top + border.top),
                            QSizeF(size().width() - margin.horizontal() - border.horizontal(),
                                   size().height() - margin.vertical() - border.vertical()));
    painter->setClipRect(scrollArea, Qt::IntersectClip);
    textBox()->paint(painter, contentOrigin - QPointF(_scroll, 0), clip.intersected(scrollArea));
    painter->restore();
    // Painted after restore(), so it lies over the text and outside the scroll clip.
    _paintButton(painter, copyButtonRect().translated(boxOrigin));
}

std::optional<LayoutHit> PreBlockBox::hitTestContent(const QPointF &point) const
{
    const QPointF inBox = point + contentOffset();
    // Tested before the text because the button covers it; a click there must not select what lies
    // underneath.
    if (copyButtonRect().contains(inBox)) {
        LayoutHit hit;
        hit.target = LayoutHitTarget::copyButton;
        hit.copyText = _copyText;
        hit.boxRect = copyButtonRect();
        return hit;
    }
    // At scroll 40, content x 10 is text x 50; a rectangle found at text x 48 goes back to content
    // x 8, then into box coordinates.
    auto hit = textBox()->hitTest(point + QPointF(_scroll, 0));
    if (hit)
        hit->boxRect.translate(contentOffset() - QPointF(_scroll, 0));
    return hit;
}

void PreBlockBox::collectContentRangeRects(const QPointF &contentOrigin, const QString &nodeId, int start, int end,
                                           QList<QRectF> &out) const
{
    // Nothing is clipped here, so text scrolled out of view still yields rectangles, possibly
    // beyond the block's edges.
    textBox()->collectRangeRects(contentOrigin - QPointF(_scroll, 0), nodeId, start, end, out);
}

void PreBlockBox::collectContentLineRects(const QPointF &contentOrigin, QList<QRectF> &out) const
{
    textBox()->collectLineRects(contentOrigin - QPointF(_scroll, 0), out);
}

void PreBlockBox::collectContentAtoms(const QPointF &contentOrigin, std::vector<LayoutAtom> &out) const
{
    textBox()->collectAtoms(contentOrigin, out);
}
