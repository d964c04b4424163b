/*
 * Keeps at most one card over the parent widget and decides when it appears. A request goes from
 * showFor() through a coroutine to showSegments(), which builds the card and has _place() position
 * it. _generation tells a late answer from the current one, and _delegate holds the current
 * selection and side, being empty after clear().
 */
#include "features/lookup/furigana_hint_overlay.h"

#include "features/lookup/furigana_hint_card.h"

#include <QEvent>

FuriganaHintOverlay::FuriganaHintOverlay(QWidget *area)
    : QWidget(area)
{
    setObjectName(QStringLiteral("furiganaHintOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    if (area) {
        setGeometry(area->rect());
        // The overlay is not in a layout, so it follows the area's size by watching its resize
        // events.
        area->installEventFilter(this);
    }
    hide();
}

void FuriganaHintOverlay::showFor(const QRectF &selectionRect, bool preferBelow, SegmentsTask segments)
{
    clear();
    _delegate = FuriganaHintLayoutDelegate(selectionRect, preferBelow);
    // Read after clear(), which has just raised the counter; an earlier copy would make this
    // request look outdated. _delegate is set before the wait, so a setPreferBelow() call in the
    // meantime still counts when the answer comes.
    const quint64 generation = _generation;
    if (!segments)
        return;
    // The lambda captures nothing: parameters are copied into the coroutine frame, while captures
    // would die with the temporary lambda at the first suspension. The QPointer shows whether the
    // overlay was deleted during the wait.
    [](QPointer<FuriganaHintOverlay> self, quint64 generation, SegmentsTask segments) -> QCoro::Task<> {
        std::optional<QList<FuriganaSegment>> result;
        try {
            result = co_await segments();
        } catch (...) {
            // A failed computation is treated like one without a result, so showSegments() hides
            // the overlay.
            result.reset();
        }
        if (!self || self->_generation != generation || !self->_delegate)
            co_return;
        self->showSegments(self->_delegate->selectionRect(), self->_delegate->preferBelow(), result);
    }(QPointer<FuriganaHintOverlay>(this), generation, segments);
}

void FuriganaHintOverlay::showSegments(const QRectF &selectionRect, bool preferBelow,
                                       const std::optional<QList<FuriganaSegment>> &segments)
{
    // The QPointer becomes null on deletion, so card() returns null if the segments turn out
    // empty.
    delete _card.data();
    _delegate = FuriganaHintLayoutDelegate(selectionRect, preferBelow);
    if (!segments || segments->isEmpty()) {
        hide();
        return;
    }
    _card = new FuriganaHintCard(*segments, this);
    _place();
    _card->show();
    show();
    raise();
    emit cardShown();
}

void FuriganaHintOverlay::setPreferBelow(bool preferBelow)
{
    if (!_delegate || _delegate->preferBelow() == preferBelow)
        return;
    _delegate = FuriganaHintLayoutDelegate(_delegate->selectionRect(), preferBelow);
    _place();
}

void FuriganaHintOverlay::clear()
{
    // Makes the generation held by a waiting coroutine differ, so its answer is dropped.
    ++_generation;
    delete _card.data();
    _delegate.reset();
    hide();
}

void FuriganaHintOverlay::_place()
{
    if (!_card || !_delegate)
        return;
    // The delegate places the visible card; the shadow margin lies around it.
    const QSize outer = _card->sizeHint();
    const QSizeF inner(outer.width() - 2 * FuriganaHintCard::kShadow, outer.height() - 2 * FuriganaHintCard::kShadow);
    const QPointF at = _delegate->getPositionForChild(QSizeF(size()), inner);
    // Moves from the visible card's corner back to the widget's: a card placed at (12, 12) gives a
    // widget at (8, 8).
    _card->setGeometry(QRect((at - QPointF(FuriganaHintCard::kShadow, FuriganaHintCard::kShadow)).toPoint(), outer));
}

bool FuriganaHintOverlay::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        _place();
    }
    return QWidget::eventFilter(watched, event);
}
