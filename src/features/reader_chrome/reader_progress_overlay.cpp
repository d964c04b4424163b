/*
 * Stacks an optional widget over the progress card and works out where the stack sits in its
 * parent. The column's size hint drives everything: a change of the extra widget or of the card
 * width resizes the overlay, and placement then measures from the parent's bottom-right corner.
 * The card's shadow is painted in the margin around it.
 */
#include "features/reader_chrome/reader_progress_overlay.h"

#include "features/reader_chrome/reader_chrome_style.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

ReaderProgressOverlay::ReaderProgressOverlay(BookProgressSlider::Callbacks callbacks, TtsState *ttsState,
                                             QWidget *parent)
    : ReaderOverlay(parent)
{
    setObjectName(QStringLiteral("ReaderProgressOverlay"));
    _column = new QVBoxLayout(this);
    _column->setContentsMargins(kShadowMargin, kShadowMargin, kShadowMargin, kShadowMargin);
    _column->setSpacing(10);
    // The overlay follows the column's size hint, so a hidden extra widget takes no room.
    _column->setSizeConstraint(QLayout::SetFixedSize);
    _card = new BookProgressSlider(std::move(callbacks), ttsState, this);
    _column->addWidget(_card, 0, Qt::AlignRight);
    setShown(false, false);
}

void ReaderProgressOverlay::setExtraWidget(QWidget *widget, bool show)
{
    if (_extra != widget) {
        // A widget destroyed elsewhere has already turned this QPointer null and needs no removal.
        if (_extra)
            _column->removeWidget(_extra);
        _extra = widget;
        if (widget) {
            widget->setParent(this);
            _column->insertWidget(0, widget, 0, Qt::AlignRight);
        }
    }
    _showExtra = show;
    if (_extra)
        _extra->setVisible(show);
    // The corner is anchored at the bottom right, so a new size needs a new position too.
    adjustSize();
    place();
}

QRect ReaderProgressOverlay::placement(const QSize &parentSize, qreal shown) const
{
    const QSize size = sizeHint();
    // Runs from 100 px below the parent's bottom edge (shown 0) to 54 px above it (shown 1). The
    // shadow margin is added back so that the card itself keeps these distances: with a parent 800
    // high and an overlay 112 high, y is 800 - 54 - 112 + 6 = 640, and the card ends at 746.
    const double bottom = -100 + (54 - -100) * shown;
    const int y = int(std::round(parentSize.height() - bottom - size.height() + kShadowMargin));
    return QRect(parentSize.width() - 24 - size.width() + kShadowMargin, y, size.width(), size.height());
}

void ReaderProgressOverlay::fitTo(const QSize &parentSize)
{
    // Between two open side panels the reading area can be narrower than
    // the card: it keeps the 24 px margin on both sides instead of reaching
    // under the left panel.
    const int width = parentSize.width() - 2 * 24;
    // Compared after clamping: once the card stands at a limit, resizing further past it changes
    // nothing.
    if (std::clamp(width, BookProgressSlider::kMinimumWidth, BookProgressSlider::kWidth) == _card->width())
        return;
    _card->setCardWidth(width);
    adjustSize();
}

void ReaderProgressOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted here because a widget cannot draw outside its own rectangle.
    ReaderChromeStyle::paintShadow(painter, QRectF(_card->geometry()), 16, QColor(0, 0, 0, int(0.05 * 255)), 4,
                                   QPointF(0, 2));
}
