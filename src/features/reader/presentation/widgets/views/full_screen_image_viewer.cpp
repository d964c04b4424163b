/*
 * Shows one picture fitted to the widget on a black background, with zooming, panning and a close
 * button. The constructor decodes the bytes, at once or on a worker, and _setImage stores the
 * result and repaints. Wheel, pinch and drag input end in setTransformation, which limits the
 * matrix before storing it, while a double tap sets its matrix directly. The mouse handlers share
 * a press position and flags that tell a tap from a drag, and a tap on the picture closes only
 * after the double-click interval.
 */
#include "features/reader/presentation/widgets/views/full_screen_image_viewer.h"

#include "core/utils/future_watch.h"

#include "core/utils/log_categories.h"
#include "epub/images/epub_image_decoder.h"
#include "layout/epub_image_box.h"
#include "layout/views/reader_safe_area_insets.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// A press that moves further than this is a drag, not a click.
constexpr qreal kClickSlop = 4.0;

} // namespace

FullScreenImageViewer::FullScreenImageViewer(QByteArray imageBytes, const ReaderThemePalette &palette,
                                             QWidget *parent)
    : QWidget(parent), _imageBytes(std::move(imageBytes)), _trueDark(palette.isTrueDark)
{
    // Qt no longer erases the background with this attribute, so paintEvent must fill the whole
    // widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setMouseTracking(false);
    setCursor(Qt::ArrowCursor);
    // It takes the keyboard while it covers the page, for Escape.
    setFocusPolicy(Qt::StrongFocus);
    _singleTapTimer.setSingleShot(true);
    _singleTapTimer.setInterval(QApplication::doubleClickInterval());
    connect(&_singleTapTimer, &QTimer::timeout, this, &FullScreenImageViewer::closeRequested);

    // This decode blocks, but a picture it can read is ready before the first paint.
    const std::optional<QImage> image = EpubImageDecoder::_decodeWithToolkit(_imageBytes);
    if (image) {
        _setImage(*image);
    } else if (!_imageBytes.isEmpty()) {
        // Formats only the fallback codec reads decode on a worker.
        QPointer<FullScreenImageViewer> self(this);
        // On failure the view stays black and can still be closed, as the close button does not
        // depend on an image.
        watchFuture(this, EpubImageDecoder::decode(_imageBytes), [self](const EpubImageDecoder::Result &result) {
            if (!self)
                return;
            if (result)
                self->_setImage(result->image);
            else
                qCWarning(lcReader) << "Failed to decode image: unreadable image data";
        });
    }
}

void FullScreenImageViewer::_setImage(const QImage &image)
{
    // The untinted image is kept because imageRect() takes its size from it; only _displayed is
    // painted.
    _image = image;
    _displayed = _trueDark ? EpubImageBox::trueDarkTinted(image) : image;
    update();
}

QRectF FullScreenImageViewer::containRect(const QSizeF &image, const QRectF &box)
{
    // Before an image is decoded its size is empty, which gives an empty rectangle at the centre
    // of the box.
    if (image.isEmpty() || box.isEmpty())
        return QRectF(box.center(), QSizeF(0, 0));
    // Small images are enlarged too: 400 x 200 in a box of 800 x 600 becomes 800 x 400, placed 100
    // below the top.
    const QSizeF fitted = image.scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.left() + (box.width() - fitted.width()) / 2, box.top() + (box.height() - fitted.height()) / 2,
                  fitted.width(), fitted.height());
}

QRectF FullScreenImageViewer::imageRect() const
{
    return containRect(QSizeF(_image.size()), QRectF(rect()));
}

QRectF FullScreenImageViewer::closeButtonRect() const
{
    const qreal top = ReaderSafeAreaInsets::windowPadding(this).top() + kCloseButtonInset;
    const qreal side = kCloseIconSize + 2 * kCloseButtonPadding;
    return QRectF(kCloseButtonInset, top, side, side);
}

// Keeps one scale for both axes and an offset. At width 800 and scale 2.5, minX is -1200, so dx
// stays between -1200 and 0; at scale 1 both limits are 0 and nothing can be panned. The std::min
// keeps the lower limit from exceeding the upper one, which std::clamp requires.
QTransform FullScreenImageViewer::_bounded(const QTransform &matrix) const
{
    const qreal s = std::clamp(matrix.m11(), kMinScale, kMaxScale);
    // The scaled picture area must keep covering the widget.
    const qreal minX = width() - s * width();
    const qreal minY = height() - s * height();
    const qreal dx = std::clamp(matrix.dx(), std::min<qreal>(minX, 0), 0.0);
    const qreal dy = std::clamp(matrix.dy(), std::min<qreal>(minY, 0), 0.0);
    return QTransform(s, 0, 0, s, dx, dy);
}

void FullScreenImageViewer::setTransformation(const QTransform &matrix)
{
    const QTransform bounded = _bounded(matrix);
    if (bounded == _transformation)
        return;
    _transformation = bounded;
    update();
}

void FullScreenImageViewer::_handleDoubleTap()
{
    if (_transformation.isIdentity()) {
        // A tap at x = 100 gives an offset of -150, and 2.5 x 100 - 150 is 100 again. For a point
        // inside the widget the offset lies between -1.5 x width and 0, so the limits of _bounded
        // hold without calling it.
        const QPointF position = _doubleTapDetails.value_or(QPointF(0, 0));
        // Scaling by 2.5 about the origin and moving back by 1.5 x the point
        // keeps the tapped point where it was.
        _transformation = QTransform()
                              .translate(-(kDoubleTapScale - 1) * position.x(), -(kDoubleTapScale - 1) * position.y())
                              .scale(kDoubleTapScale, kDoubleTapScale);
    } else {
        _transformation = QTransform();
    }
    update();
}

void FullScreenImageViewer::_zoomAt(const QPointF &point, qreal factor)
{
    const qreal current = _transformation.m11();
    // The scale is limited before the offset is computed from it; an offset made for a larger
    // scale would shift the picture once _bounded cut the scale.
    const qreal target = std::clamp(current * factor, kMinScale, kMaxScale);
    if (target == current)
        return;
    // The picture point under `point` stays under it.
    const QPointF content = _transformation.inverted().map(point);
    const QTransform zoomed(target, 0, 0, target, point.x() - target * content.x(), point.y() - target * content.y());
    setTransformation(zoomed);
}

void FullScreenImageViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!_displayed.isNull()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setClipRect(rect());
        // The matrix is combined with the painter's own and undone by restore(), so the close
        // button keeps its size and place at every zoom.
        painter.setTransform(_transformation, true);
        painter.drawImage(imageRect(), _displayed);
        painter.restore();
    }
    _paintCloseButton(&painter);
}

void FullScreenImageViewer::_paintCloseButton(QPainter *painter) const
{
    const QRectF button = closeButtonRect();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QColor(0, 0, 0, 128));
    painter->drawEllipse(button);
    // The standard close glyph: a cross spanning 14 of the icon's 24 px.
    const QRectF icon(button.left() + kCloseButtonPadding, button.top() + kCloseButtonPadding, kCloseIconSize,
                      kCloseIconSize);
    const qreal inset = kCloseIconSize * 5 / 24;
    QPen pen(Qt::white, kCloseIconSize / 12);
    pen.setCapStyle(Qt::SquareCap);
    painter->setPen(pen);
    const QRectF cross = icon.adjusted(inset, inset, -inset, -inset);
    painter->drawLine(cross.topLeft(), cross.bottomRight());
    painter->drawLine(cross.topRight(), cross.bottomLeft());
    painter->restore();
}

void FullScreenImageViewer::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    _pressPosition = event->position();
    _lastDragPosition = event->position();
    _dragged = false;
    _pressOnCloseButton = closeButtonRect().contains(event->position());
}

void FullScreenImageViewer::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressPosition || !(event->buttons() & Qt::LeftButton))
        return;
    // Once the slop is exceeded, _dragged stays set and even small moves count. _lastDragPosition
    // is not updated before that, so the first step includes the distance already covered.
    if (!_dragged && QLineF(*_pressPosition, event->position()).length() <= kClickSlop)
        return;
    _dragged = true;
    const QPointF delta = event->position() - _lastDragPosition;
    _lastDragPosition = event->position();
    // A press that began on the close button never pans.
    if (!_pressOnCloseButton && !_transformation.isIdentity()) {
        QTransform moved = _transformation;
        moved.setMatrix(moved.m11(), 0, 0, 0, moved.m22(), 0, moved.dx() + delta.x(), moved.dy() + delta.y(), 1);
        setTransformation(moved);
    }
}

void FullScreenImageViewer::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !_pressPosition)
        return;
    const bool click = !_dragged;
    const bool onButton = _pressOnCloseButton && closeButtonRect().contains(event->position());
    _pressPosition.reset();
    // The second release arrives after the zoom; without this flag it would start the timer again
    // and close the viewer.
    if (_secondClickOfDouble) {
        // The release that ends a double click is no tap of its own.
        _secondClickOfDouble = false;
        return;
    }
    if (!click)
        return;
    if (onButton) {
        emit closeRequested();
        return;
    }
    // Pressing the button and releasing elsewhere cancels the click.
    if (_pressOnCloseButton)
        return;
    // A single tap closes, unless a second click makes it a double tap.
    _singleTapTimer.start();
}

void FullScreenImageViewer::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (closeButtonRect().contains(event->position())) {
        // The first click already asked to close.
        _pressPosition.reset();
        return;
    }
    // The first release started this timer. Qt sends the second press as a double click instead of
    // a normal press, so the press state is set here, which also lets a drag follow at once.
    _singleTapTimer.stop();
    _secondClickOfDouble = true;
    _pressPosition = event->position();
    _dragged = false;
    _pressOnCloseButton = false;
    _doubleTapDetails = event->position();
    _handleDoubleTap();
}

void FullScreenImageViewer::wheelEvent(QWheelEvent *event)
{
    // One ordinary wheel notch is 120, so 240 gives two steps and a factor of 1.44, while -120
    // gives about 0.83.
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps == 0) {
        event->ignore();
        return;
    }
    _zoomAt(event->position(), std::pow(1.2, steps));
    event->accept();
}

void FullScreenImageViewer::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // A pending tap would otherwise emit closeRequested a second time.
        _singleTapTimer.stop();
        emit closeRequested();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool FullScreenImageViewer::event(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture value is a change in scale, so 0.1 zooms by 1.1.
            _zoomAt(gesture->position(), 1.0 + gesture->value());
            return true;
        }
    }
    return QWidget::event(event);
}

void FullScreenImageViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The offset limits depend on the widget's size: at scale 2 and dx = -900, shrinking the width
    // from 1000 to 600 moves dx to -600.
    setTransformation(_transformation);
}
