/*
 * Shows a scaled copy of the page around the pointer. The setters only store their values and
 * start a single-shot timer; its timeout runs _apply, which works out the layout, grabs the page
 * pixels and places the widget. paintEvent then draws from the stored pixmap and layout without
 * touching the page. Several changes within one 16 ms interval thus cost one grab.
 */
#include "features/reader_chrome/reader_magnifier_overlay.h"

#include "features/reader_chrome/reader_chrome_style.h"

#include <QPainter>
#include <QPainterPath>
#include <QTimer>

namespace {
constexpr int kFrameMs = 16;
constexpr int kMagnifierShadowMargin = 14;
} // namespace

// With a null page box there is no parent and isShowing() stays false, so _apply keeps the overlay
// hidden.
ReaderMagnifierOverlay::ReaderMagnifierOverlay(QWidget *pageBox)
    : QWidget(pageBox ? pageBox->parentWidget() : nullptr), _pageBox(pageBox)
{
    setObjectName(QStringLiteral("ReaderMagnifierOverlay"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _frame = new QTimer(this);
    _frame->setSingleShot(true);
    _frame->setInterval(kFrameMs);
    connect(_frame, &QTimer::timeout, this, &ReaderMagnifierOverlay::_apply);
    hide();
}

void ReaderMagnifierOverlay::setPosition(std::optional<QPointF> globalPosition)
{
    _position = globalPosition;
    _scheduleUpdate();
}

void ReaderMagnifierOverlay::setSelecting(bool selecting, bool byTouch)
{
    _selecting = selecting;
    _byTouch = byTouch;
    _scheduleUpdate();
}

void ReaderMagnifierOverlay::setVertical(bool vertical)
{
    _vertical = vertical;
    _scheduleUpdate();
}

bool ReaderMagnifierOverlay::isShowing() const
{
    return _position && _selecting && _byTouch && _pageBox && _pageBox->width() > 0 && _pageBox->height() > 0;
}

std::optional<MagnifierLayout> ReaderMagnifierOverlay::currentLayout() const
{
    if (!isShowing())
        return std::nullopt;
    // The position is kept in global coordinates and mapped on each call, so the result follows a
    // page box that has moved since.
    return MagnifierLayout::fromLocalPosition(QSizeF(_pageBox->size()), QPointF(_pageBox->mapFromGlobal(*_position)),
                                              _vertical);
}

void ReaderMagnifierOverlay::_scheduleUpdate()
{
    // A running timer is left alone: restarting it on each move would put the update off until the
    // pointer rests.
    if (!_frame->isActive())
        _frame->start();
}

void ReaderMagnifierOverlay::_apply()
{
    _layout = currentLayout();
    if (!_layout || !parentWidget()) {
        // The last grab is dropped so that a hidden overlay holds no page pixels.
        _source = QPixmap();
        hide();
        return;
    }
    // The page under the magnifier's area, taken before scaling.
    const QRectF area = QRectF(QPointF(0, 0), _layout->rect.size() / MagnifierLayout::kScale);
    const QPointF pointer = QPointF(_pageBox->mapFromGlobal(*_position));
    // Centres the unscaled area on the pointer. With a 150 x 90 frame and a scale of 1.5 the area
    // is 100 x 60, so a pointer at 200, 300 gives a source starting at 150, 270. Fractions are
    // rounded outwards to whole pixels.
    const QRect sourceRect = area.translated(pointer - area.center()).toAlignedRect();
    _source = _pageBox->grab(sourceRect);
    const QPoint topLeft = _pageBox->mapTo(parentWidget(), _layout->rect.topLeft().toPoint());
    // The widget is 14 px larger than the frame on each side to leave room for the shadow;
    // paintEvent takes the same margin off again, so both must use the same constant.
    setGeometry(QRect(topLeft, _layout->rect.size().toSize())
                    .adjusted(-kMagnifierShadowMargin, -kMagnifierShadowMargin, kMagnifierShadowMargin,
                              kMagnifierShadowMargin));
    show();
    raise();
    update();
}

void ReaderMagnifierOverlay::paintEvent(QPaintEvent *)
{
    if (!_layout)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF frame = QRectF(rect()).adjusted(kMagnifierShadowMargin, kMagnifierShadowMargin, -kMagnifierShadowMargin,
                                                 -kMagnifierShadowMargin);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    ReaderChromeStyle::paintShadow(painter, frame, 16, QColor(0, 0, 0, int(0.25 * 255 * 0.5)), 10, QPointF(0, 4));
    QPainterPath clip;
    clip.addRoundedRect(frame, 16, 16);
    painter.save();
    painter.setClipPath(clip);
    painter.fillRect(frame, colors.scheme.surface);
    painter.drawPixmap(frame, _source, QRectF(_source.rect()));
    // Lifts the clip before the border is drawn: the pen is centred on the frame's edge, and the
    // clip would cut off its outer half.
    painter.restore();
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(colors.dark ? QColor(0x75, 0x75, 0x75) : QColor(0xE0, 0xE0, 0xE0), 1.5));
    painter.drawRoundedRect(frame, 16, 16);
}
