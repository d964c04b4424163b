/*
 * Shows the pages of a PDF in one vertical column and turns wheel, key, mouse and native zoom
 * input into panning, zooming, taps and link jumps. _layout places the pages in document units,
 * and _matrix, a uniform scale plus an offset, maps them to the viewport. Panning, zooming and the
 * scroll bars change it through setMatrix, which clamps it, syncs the bars and repaints. Painting
 * drives loading: paintEvent asks for missing page images, and a finished render goes into the
 * cache and schedules the next paint. Render state is keyed by 1-based page number and by width in
 * device pixels.
 */
#include "features/reader/presentation/widgets/pdf/pdf_viewer.h"

#include "features/reader/data/services/pdf/pdf_document.h"
#include "features/reader/presentation/widgets/pdf/pdf_viewer_controller.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

const QColor kOverCapsGrey(0xC8, 0xC8, 0xC8);

void paintShadow(QPainter &painter, const QRectF &page)
{
    // Black at alpha 0x8A, offset (2, 2), spread 2, blurred over 4 px.
    const QRectF base = page.translated(2, 2).adjusted(-2, -2, 2, 2);
    painter.setPen(Qt::NoPen);
    // Drawn from the widest, faintest ring inwards, so the alphas 27, 34, 46 and 69 add up towards
    // the page and imitate a blur.
    for (int i = 4; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, 0x8A / (i + 1)));
        painter.drawRoundedRect(base.adjusted(-i, -i, i, i), i, i);
    }
}

} // namespace

PdfViewer::PdfViewer(TimerSource &timers, QWidget *parent)
    : QAbstractScrollArea(parent)
    , _timers(timers)
    , _controller(std::make_unique<PdfViewerController>(*this))
    , _urlOpener([](const QUrl &url) { QDesktopServices::openUrl(url); })
{
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grabGesture(Qt::PinchGesture);
}

PdfViewer::~PdfViewer()
{
    // Cancels the renders still pending. It runs in the destructor body because setDocument also
    // emits through _controller, which is a member and still exists here.
    setDocument(nullptr);
}

void PdfViewer::setDocument(PdfDocument *document)
{
    // The tickets are cancelled before the map is cleared, since the map is what the viewer keeps
    // of them. All per-page state goes too, because page numbers mean other pages in the next
    // document.
    for (const Render &render : std::as_const(_renders))
        render.ticket.cancel();
    _renders.clear();
    _cache.clear();
    _overCaps.clear();
    _layers.clear();
    _links.clear();
    _linksLoading.clear();
    _visible.clear();
    // With 0 here, _updateCurrentPage reports page 1 of the new document even when page 1 of the
    // old one was current.
    _currentPage = 0;
    _document = document;
    _pages = document ? document->pages() : QList<PdfPage>{};
    // The order matters: _layout reads _pages, the matrix needs the page rectangles, and the
    // scroll bars and current page need the matrix.
    _layout();
    // Starts at the top with the widest page filling the view, also outside lock mode, where
    // _clamped may still limit the scale.
    if (!_pageRects.isEmpty())
        _matrix = _clamped(QTransform(_lockScale(), 0, 0, _lockScale(), 0, 0));
    _syncScrollBars();
    _updateCurrentPage();
    viewport()->update();
    emit _controller->changed();
}

void PdfViewer::setLockMode(bool lockMode)
{
    if (_lockMode == lockMode)
        return;
    // Read before the layout changes, because setMatrix updates _currentPage later. At least 1, so
    // the value is usable as a page number when nothing is shown yet.
    const int page = std::max(_currentPage, 1);
    _lockMode = lockMode;
    _layers.clear();
    _layout();
    if (_lockMode) {
        if (const auto fit = _controller->calcMatrixForFitWidth(page))
            setMatrix(*fit);
    } else if (page <= _pageRects.size()) {
        // Keep the current page at the top at the same on-screen width.
        const QRectF rect = _pageRects[page - 1];
        // With a view 800 wide and a page at left 100, top 1000 and width 400, the scale is 2 and
        // the offset (-200, -2000), if the limits and the clamping allow it.
        const double scale = std::clamp(viewport()->width() / rect.width(), kMinScale, kMaxScale);
        setMatrix(QTransform(scale, 0, 0, scale, -rect.left() * scale, -rect.top() * scale));
    }
    emit _controller->changed();
}

void PdfViewer::setColorFilter(PdfColorFilter filter)
{
    if (_filter == filter)
        return;
    _filter = filter;
    // Only the composed layers depend on the filter. The cached page images are unfiltered and
    // stay usable, so no page is rendered again.
    _layers.clear();
    viewport()->update();
}

// Stacks the pages downwards in document units with kPageGap between them. Lock mode stretches
// each page to the widest one: with a widest page of 600, a 300 x 400 page becomes 600 x 800.
// Otherwise pages keep their size and are centred, so that page starts at x = 150.
void PdfViewer::_layout()
{
    _pageRects.clear();
    double widest = 0;
    for (const PdfPage &page : std::as_const(_pages))
        widest = std::max(widest, page.width);
    double y = 0;
    for (const PdfPage &page : std::as_const(_pages)) {
        // A page without a width takes the widest one, at least 1, which also keeps the division
        // below from dividing by zero. A page without a height becomes square.
        const double width = page.width > 0 ? page.width : std::max(widest, 1.0);
        const double height = page.height > 0 ? page.height : width;
        QRectF rect;
        if (_lockMode)
            rect = QRectF(0, y, widest, height * widest / width);
        else
            rect = QRectF((widest - width) / 2, y, width, height);
        _pageRects.append(rect);
        y = rect.bottom() + kPageGap;
    }
}

QSizeF PdfViewer::_contentSize() const
{
    if (_pageRects.isEmpty())
        return {};
    double width = 0;
    for (const QRectF &rect : _pageRects)
        width = std::max(width, rect.right());
    return QSizeF(width, _pageRects.last().bottom());
}

// The scale at which the content exactly fills the viewport's width; 1 when there are no pages to
// measure.
double PdfViewer::_lockScale() const
{
    const QSizeF content = _contentSize();
    if (content.width() <= 0)
        return 1;
    return viewport()->width() / content.width();
}

// Returns the nearest allowed matrix. Lock mode ignores the given scale and x offset and uses the
// fit-width scale at x = 0; free mode limits the scale first, since the offset ranges depend on
// the scaled size.
QTransform PdfViewer::_clamped(const QTransform &matrix) const
{
    if (_pageRects.isEmpty())
        return matrix;
    const QSizeF content = _contentSize();
    const QSize view = viewport()->size();
    const double scale = _lockMode ? _lockScale() : std::clamp(matrix.m11(), kMinScale, kMaxScale);
    // Offsets are zero or negative once the content is longer than the view: 2000 in a view of 800
    // allows -1200 to 0. Shorter content has one position, so 600 centred in 800 gives 100.
    auto clampAxis = [](double offset, double contentLength, double viewLength, bool centre) {
        if (contentLength <= viewLength)
            return centre ? (viewLength - contentLength) / 2 : 0.0;
        return std::clamp(offset, viewLength - contentLength, 0.0);
    };
    const double dx = _lockMode ? 0.0 : clampAxis(matrix.dx(), content.width() * scale, view.width(), true);
    // Pages anchor at the top when they are shorter than the view.
    const double dy = clampAxis(matrix.dy(), content.height() * scale, view.height(), false);
    return QTransform(scale, 0, 0, scale, dx, dy);
}

void PdfViewer::setMatrix(const QTransform &matrix)
{
    const QTransform clamped = _clamped(matrix);
    // Panning against an edge clamps to the matrix already set, so nothing is repainted or
    // signalled.
    if (clamped == _matrix)
        return;
    // Layers are composed at one pixel size, so a new scale makes them useless. A plain pan keeps
    // them and only draws them elsewhere.
    if (!qFuzzyCompare(clamped.m11(), _matrix.m11()))
        _layers.clear();
    _matrix = clamped;
    _syncScrollBars();
    _updateCurrentPage();
    viewport()->update();
    emit matrixChanged();
    emit _controller->changed();
}

void PdfViewer::_syncScrollBars()
{
    // Setting a range or value can call scrollContentsBy, which would write the bars' whole-number
    // values back into _matrix and lose its fractions. The flag blocks that loop.
    _syncingScrollBars = true;
    const QSizeF content = _contentSize() * _matrix.m11();
    const QSize view = viewport()->size();
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.height() - view.height()))));
    verticalScrollBar()->setPageStep(view.height());
    // A bar's value is the negated offset: dy = -300.4 puts the vertical bar at 300.
    verticalScrollBar()->setValue(int(std::lround(-_matrix.dy())));
    horizontalScrollBar()->setRange(0, _lockMode ? 0 : std::max(0, int(std::ceil(content.width() - view.width()))));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setValue(int(std::lround(-_matrix.dx())));
    _syncingScrollBars = false;
}

void PdfViewer::scrollContentsBy(int, int)
{
    if (_syncingScrollBars)
        return;
    // Reached when the user moves a bar. Lock mode keeps the x offset it has, because its
    // horizontal bar has an empty range.
    const double dx = _lockMode ? _matrix.dx() : -horizontalScrollBar()->value();
    setMatrix(QTransform(_matrix.m11(), 0, 0, _matrix.m11(), dx, -verticalScrollBar()->value()));
}

void PdfViewer::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    if (_pageRects.isEmpty())
        return;
    if (_lockMode) {
        // Keep the same document point at the top of the view.
        const double top = -_matrix.dy() / _matrix.m11();
        const double scale = _lockScale();
        _matrix = _clamped(QTransform(scale, 0, 0, scale, 0, -top * scale));
        _layers.clear();
    } else {
        // The scale stays, but the allowed offsets and the centring depend on the new viewport
        // size.
        _matrix = _clamped(_matrix);
    }
    _syncScrollBars();
    _updateCurrentPage();
    viewport()->update();
    emit _controller->changed();
}

QSet<int> PdfViewer::visiblePages() const
{
    QSet<int> pages;
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
    for (int i = 0; i < _pageRects.size(); ++i)
        if (_matrix.mapRect(_pageRects[i]).intersects(view))
            pages.insert(i + 1);
    return pages;
}

void PdfViewer::_updateCurrentPage()
{
    // The page showing the most height; the first of equals.
    int best = 0;
    double bestHeight = 0;
    const double viewHeight = viewport()->height();
    for (int i = 0; i < _pageRects.size(); ++i) {
        const QRectF rect = _matrix.mapRect(_pageRects[i]);
        const double shown = std::min(rect.bottom(), viewHeight) - std::max(rect.top(), 0.0);
        if (shown > bestHeight) {
            bestHeight = shown;
            best = i + 1;
        }
        // Pages are stacked downwards, so none after this one can be on screen.
        if (rect.top() > viewHeight)
            break;
    }
    // No page shows any height, for example in a viewport of height 0; page 1 then counts as
    // current.
    if (best == 0 && !_pageRects.isEmpty())
        best = 1;
    if (best != _currentPage) {
        _currentPage = best;
        if (onPageChanged && best > 0)
            onPageChanged(best);
    }
}

// Called on each paint, so it must be cheap to repeat: pages cached, pending at the same width or
// known to be over the caps are skipped. It also drops renders for pages that moved out of reach
// and loads links for visible pages.
void PdfViewer::_requestRenders()
{
    if (!_document || _document->isClosed())
        return;
    const QSet<int> visible = visiblePages();
    if (visible != _visible) {
        _visible = visible;
        _document->setVisiblePages(visible);
    }
    // Pages on screen, then one viewport above and below.
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
    const QRectF wanted = view.adjusted(0, -view.height(), 0, view.height());
    const double dpr = devicePixelRatioF();
    QSet<int> keep;
    // Visible pages are requested first, then the neighbours: with 3 and 4 on screen and 2 and 5
    // nearby the order is 3, 4, 2, 5.
    QList<int> order(visible.begin(), visible.end());
    std::sort(order.begin(), order.end());
    for (int i = 0; i < _pageRects.size(); ++i) {
        const QRectF rect = _matrix.mapRect(_pageRects[i]);
        if (rect.intersects(wanted) && !visible.contains(i + 1))
            order.append(i + 1);
    }
    for (int pageNumber : std::as_const(order)) {
        keep.insert(pageNumber);
        const QRectF rect = _matrix.mapRect(_pageRects[pageNumber - 1]);
        // The size is in device pixels: a page 400.4 wide at a ratio of 2 is rendered 801 pixels
        // wide. The minimum of 1 also keeps the width apart from the 0 that _overCaps.value gives
        // for an unknown page.
        const QSize pixels(std::max(1, int(std::lround(rect.width() * dpr))),
                           std::max(1, int(std::lround(rect.height() * dpr))));
        if (_cache.contains(pageNumber, pixels.width()) || _overCaps.value(pageNumber) == pixels.width())
            continue;
        const auto pending = _renders.constFind(pageNumber);
        if (pending != _renders.constEnd() && pending->pixelWidth == pixels.width())
            continue;
        _startRender(pageNumber, pixels);
    }
    // Pages outside the wanted band lose their pending render, so a fast scroll doesn't leave a
    // queue of pages already passed.
    for (auto it = _renders.begin(); it != _renders.end();) {
        if (!keep.contains(it.key())) {
            it->ticket.cancel();
            it = _renders.erase(it);
        } else {
            ++it;
        }
    }
    for (int pageNumber : std::as_const(visible)) {
        if (_links.contains(pageNumber) || _linksLoading.contains(pageNumber))
            continue;
        // Marks the request as running, so the paints that come before the answer don't ask again.
        _linksLoading.insert(pageNumber);
        _document->linksFuture(pageNumber).then(this, [this, pageNumber](const QList<PdfLink> &links) {
            _linksLoading.remove(pageNumber);
            _links.insert(pageNumber, links);
        });
    }
}

void PdfViewer::_startRender(int pageNumber, QSize pixelSize)
{
    // A page has at most one pending render; a request at a new width replaces the old one.
    if (const auto old = _renders.constFind(pageNumber); old != _renders.constEnd())
        old->ticket.cancel();
    PdfRenderTicket ticket = _document->render(pageNumber, pixelSize, Qt::white, true);
    const int width = pixelSize.width();
    const std::shared_ptr<std::atomic_bool> cancelled = ticket.cancelled;
    _renders.insert(pageNumber, Render{width, ticket});
    // Giving this as context runs the continuation in the viewer's thread, where the maps and the
    // viewport may be touched.
    ticket.image.then(this, [this, pageNumber, width, cancelled](const QImage &image) {
        const auto it = _renders.constFind(pageNumber);
        // An answer for an older width must not remove the entry of the newer request. The entry
        // is removed before the early return below, so a dropped render doesn't keep its page
        // marked as pending.
        const bool current = it != _renders.constEnd() && it->pixelWidth == width;
        if (current)
            _renders.remove(pageNumber);
        if ((cancelled && cancelled->load()) || !_document || _document->isClosed())
            return;
        if (image.isNull()) {
            // Beyond the render caps (or dropped while it left the screen):
            // a plain grey page stands in while the size stays.
            if (current && visiblePages().contains(pageNumber))
                _overCaps.insert(pageNumber, width);
        } else {
            _cache.insert(pageNumber, width, image);
        }
        viewport()->update();
    });
}

bool PdfViewer::visiblePagesReady() const
{
    if (!_document || _pageRects.isEmpty())
        return false;
    const double dpr = devicePixelRatioF();
    for (int pageNumber : visiblePages()) {
        const QRectF rect = _matrix.mapRect(_pageRects[pageNumber - 1]);
        const int width = std::max(1, int(std::lround(rect.width() * dpr)));
        if (!_cache.contains(pageNumber, width) && _overCaps.value(pageNumber) != width)
            return false;
    }
    return true;
}

void PdfViewer::paintEvent(QPaintEvent *)
{
    QPainter painter(viewport());
    if (_pageRects.isEmpty())
        return;
    _requestRenders();
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
    for (int i = 0; i < _pageRects.size(); ++i) {
        const QRectF rect = _matrix.mapRect(_pageRects[i]);
        if (rect.top() > view.bottom())
            break;
        // The 8 px margin covers the shadow, which reaches up to 8 px past the right and bottom
        // edges: 4 from its shifted base and 4 from the outer ring.
        if (!rect.adjusted(-8, -8, 8, 8).intersects(view))
            continue;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        paintShadow(painter, rect);
        painter.restore();
        _paintPage(painter, i, rect);
    }
}

void PdfViewer::_paintPage(QPainter &painter, int index, const QRectF &viewRect)
{
    const int pageNumber = index + 1;
    const PdfPage &page = _pages[index];
    const double dpr = devicePixelRatioF();
    const int width = std::max(1, int(std::lround(viewRect.width() * dpr)));
    std::optional<QImage> image = _cache.find(pageNumber, width);
    const bool exact = image.has_value();
    // While the exact width is still rendering, the cached image nearest in width is drawn scaled,
    // so zooming doesn't blank the page.
    if (!image)
        image = _cache.nearest(pageNumber, width);
    const bool overCaps = !image && _overCaps.value(pageNumber) == width;

    auto drawContent = [&](QPainter &target, const QRectF &rect) {
        if (image) {
            target.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
            target.drawImage(rect, *image);
        } else {
            target.fillRect(rect, overCaps ? kOverCapsGrey : QColor(Qt::white));
        }
        for (const PagePaint &paint : std::as_const(pagePaints)) {
            target.save();
            // Clipping keeps decorations inside their page, and the save and restore around each
            // painter stop its state from leaking into the next.
            target.setClipRect(rect);
            paint(target, rect, page);
            target.restore();
        }
    };

    if (_filter == PdfColorFilter::none) {
        drawContent(painter, viewRect);
        return;
    }
    // The filter applies to the page with its decorations, which are painted
    // in colours that assume it.
    const QSize pixels(width, std::max(1, int(std::lround(viewRect.height() * dpr))));
    // Creates an empty layer on first use; its size can't match, so the page is composed below.
    Layer &layer = _layers[pageNumber];
    // Stands for what the layer was made from. White and grey placeholders get different keys, so
    // the layer is rebuilt when one replaces the other or an image arrives.
    const qint64 sourceKey = image ? image->cacheKey() : (overCaps ? -2 : -1);
    if (layer.image.size() != pixels || layer.sourceKey != sourceKey || layer.generation != _generation
        || layer.filter != _filter) {
        QImage composed(pixels, QImage::Format_ARGB32_Premultiplied);
        composed.setDevicePixelRatio(dpr);
        composed.fill(Qt::transparent);
        {
            // The block ends the painter before the filter reads and replaces the image. The layer
            // carries the device pixel ratio, so decorations paint in the same logical units as on
            // screen.
            QPainter layerPainter(&composed);
            drawContent(layerPainter, QRectF(QPointF(0, 0), QSizeF(pixels) / dpr));
        }
        applyColorFilter(composed, _filter);
        layer = Layer{composed, sourceKey, _generation, _filter};
    }
    painter.drawImage(viewRect.topLeft(), layer.image);
}

void PdfViewer::applyColorFilter(QImage &image, PdfColorFilter filter)
{
    if (filter == PdfColorFilter::none)
        return;
    const qreal dpr = image.devicePixelRatio();
    // The premultiplied format stores colours already scaled by alpha, so the arithmetic needs the
    // plain one. Inverting keeps the alpha.
    QImage plain = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < plain.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(plain.scanLine(y));
        for (int x = 0; x < plain.width(); ++x) {
            const QRgb p = line[x];
            const int r = qRed(p), g = qGreen(p), b = qBlue(p), a = qAlpha(p);
            if (filter == PdfColorFilter::invert) {
                line[x] = qRgba(255 - r, 255 - g, 255 - b, a);
            } else {
                // Red ink: dark text turns red, white paper turns clear.
                const double luminance = 0.2126 * r + 0.7152 * g + 0.0722 * b;
                // Opaque black gives 255 - 0, full red; opaque white gives 255 - 255, clear; mid
                // grey 128 gives alpha 127. The clamp covers translucent pixels, where the
                // luminance can exceed the alpha.
                line[x] = qRgba(255, 0, 0, std::clamp(int(std::lround(a - luminance)), 0, 255));
            }
        }
    }
    image = plain.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
}

// Returns the 1-based page under a document point, or 0 in the gaps and margins.
int PdfViewer::_pageAt(QPointF documentPoint) const
{
    for (int i = 0; i < _pageRects.size(); ++i)
        if (_pageRects[i].contains(documentPoint))
            return i + 1;
    return 0;
}

// Moves the content, not the view: a positive dy goes back towards the start of the document,
// which is why the Down key passes a negative step. setMatrix stops it at the edges.
void PdfViewer::_pan(double dx, double dy)
{
    if (_lockMode)
        dx = 0;
    setMatrix(QTransform(_matrix.m11(), 0, 0, _matrix.m11(), _matrix.dx() + dx, _matrix.dy() + dy));
}

void PdfViewer::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (event->modifiers() & Qt::ControlModifier) {
        if (!_scaling)
            _startScale();
        // One notch of 120 multiplies the scale by 1.1, two notches by 1.21. This branch comes
        // before the panEnabled check, so zooming is governed by scaleEnabled alone.
        _scaleBy(std::pow(1.1, event->angleDelta().y() / 120.0), event->position());
        // The wheel has no end: a quiet moment ends the gesture.
        _wheelScaleTimer = _timers.startSingleShot(std::chrono::milliseconds(300), [this] { _endScale(); });
        return;
    }
    if (!panEnabled)
        return;
    const QPoint pixels = event->pixelDelta();
    // Devices that report pixel deltas scroll by exactly that distance; others get their angle
    // times kWheelFactor.
    const double dy = !pixels.isNull() ? pixels.y() : event->angleDelta().y() * kWheelFactor;
    _pan(0, dy);
}

void PdfViewer::keyPressEvent(QKeyEvent *event)
{
    const double page = viewport()->height();
    const int key = event->key();
    // With panning off these keys are still consumed, otherwise the base class would scroll with
    // them.
    if (!panEnabled && (key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_Left || key == Qt::Key_Right
                        || key == Qt::Key_PageUp || key == Qt::Key_PageDown)) {
        event->accept();
        return;
    }
    switch (key) {
    case Qt::Key_Up: _pan(0, kArrowStep); break;
    case Qt::Key_Down: _pan(0, -kArrowStep); break;
    case Qt::Key_Left: _pan(kArrowStep, 0); break;
    case Qt::Key_Right: _pan(-kArrowStep, 0); break;
    case Qt::Key_PageUp: _pan(0, page); break;
    case Qt::Key_PageDown: _pan(0, -page); break;
    default: QAbstractScrollArea::keyPressEvent(event); return;
    }
    event->accept();
}

void PdfViewer::_pointer(PdfPointerPhase phase, QMouseEvent *event)
{
    if (onPointer)
        onPointer(PdfPointerEvent{phase, event->position(), event->pointerType(), event->buttons()});
}

void PdfViewer::_press(QMouseEvent *event)
{
    _pointer(PdfPointerPhase::down, event);
    _pressed = true;
    _moved = false;
    _longPressFired = false;
    _pressButton = event->button();
    _pressPosition = event->position();
    _lastPosition = event->position();
    if (_pressButton == Qt::LeftButton) {
        _longPressTimer = _timers.startSingleShot(std::chrono::milliseconds(kLongPressMs), [this] {
            _longPressFired = true;
            // A tap still waiting to be reported is dropped, so a tap followed by a long press
            // gives only the long press.
            if (_singleTapTimer)
                _singleTapTimer->cancel();
            _emitTap(PdfTapKind::longPress, _pressPosition);
        });
    }
}

void PdfViewer::mousePressEvent(QMouseEvent *event)
{
    _press(event);
}

void PdfViewer::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The second press of a double click arrives as this event.
    _press(event);
}

void PdfViewer::mouseMoveEvent(QMouseEvent *event)
{
    _pointer(PdfPointerPhase::move, event);
    if (!_pressed)
        return;
    // Once past the slop the press stays a drag, even if the pointer returns to its start, and it
    // yields no tap or long press.
    if (!_moved && QLineF(event->position(), _pressPosition).length() > kTapSlop) {
        _moved = true;
        if (_longPressTimer)
            _longPressTimer->cancel();
    }
    if (_moved && panEnabled && _pressButton == Qt::LeftButton) {
        const QPointF delta = event->position() - _lastPosition;
        _pan(delta.x(), delta.y());
    }
    // Updated below the slop as well, so a drag begins with the latest small step and the page
    // doesn't jump by the whole slop distance.
    _lastPosition = event->position();
}

void PdfViewer::mouseReleaseEvent(QMouseEvent *event)
{
    _pointer(PdfPointerPhase::up, event);
    if (!_pressed)
        return;
    _pressed = false;
    if (_longPressTimer)
        _longPressTimer->cancel();
    if (_moved || _longPressFired)
        return;
    if (_pressButton == Qt::RightButton) {
        _emitTap(PdfTapKind::secondary, _pressPosition);
        return;
    }
    if (_pressButton != Qt::LeftButton)
        return;
    // A second tap counts as a double tap only while the first still waits for its timer and lies
    // within twice the slop. It is reported at the first tap's position.
    if (_singleTapTimer && _singleTapTimer->isActive()
        && QLineF(_singleTapPosition, _pressPosition).length() <= kTapSlop * 2) {
        _singleTapTimer->cancel();
        _emitTap(PdfTapKind::doubleTap, _singleTapPosition);
        return;
    }
    _singleTapPosition = _pressPosition;
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // A single tap is held back for the system's double-click interval, because only then is it
    // certain that no second tap follows.
    _singleTapTimer = _timers.startSingleShot(std::chrono::milliseconds(interval),
                                              [this] { _emitTap(PdfTapKind::single, _singleTapPosition); });
}

void PdfViewer::_emitTap(PdfTapKind kind, QPointF position)
{
    const QPointF document = _matrix.inverted().map(position);
    const int pageNumber = _pageAt(document);
    const PdfTap tap{kind, position, document, pageNumber, pageNumber == 0};
    // The hook sees each tap first. If it returns true the tap is used up; otherwise a single tap
    // on a page may follow a link.
    const bool taken = onTap && onTap(tap);
    if (!taken && kind == PdfTapKind::single && pageNumber > 0) {
        if (const auto point = _controller->documentToPagePoint(pageNumber, document))
            _followLink(pageNumber, *point);
    }
}

void PdfViewer::_followLink(int pageNumber, QPointF pagePoint)
{
    for (const PdfLink &link : _links.value(pageNumber)) {
        // Page points have y growing upwards, so a link's bottom is its smaller y value.
        if (pagePoint.x() < link.left || pagePoint.x() > link.right || pagePoint.y() < link.bottom
            || pagePoint.y() > link.top)
            continue;
        // The first link under the point decides, and a destination inside the document wins over
        // a URL. A URL with a scheme other than the three below is ignored.
        if (link.destination) {
            _controller->goToDest(*link.destination);
            return;
        }
        const QUrl url(link.url);
        const QString scheme = url.scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto")) {
            if (_urlOpener)
                _urlOpener(url);
        }
        return;
    }
}

void PdfViewer::_startScale()
{
    _scaling = true;
    _gestureScale = 1;
    // Zooming is computed from this matrix's scale and the gesture's total factor, not from the
    // last clamped scale.
    _gestureStartMatrix = _matrix;
    if (onScaleStart)
        onScaleStart();
}

void PdfViewer::_scaleBy(double factor, QPointF focus)
{
    // The total keeps growing past the scale limits, so a pinch that overshoots must come back by
    // the same amount before the page shrinks. The hook gets it even when the page itself may not
    // scale.
    _gestureScale *= factor;
    if (onScaleUpdate)
        onScaleUpdate(_gestureScale);
    if (!scaleEnabled || _lockMode)
        return;
    const double from = _gestureStartMatrix.m11();
    const double scale = std::clamp(from * _gestureScale, kMinScale, kMaxScale);
    // Zoom about the focus: the document point under it stays put.
    const QPointF document = _matrix.inverted().map(focus);
    // With focus x = 100, offset 0 and scale 1 going to 2, document point 100 needs the offset 100
    // - 200 = -100. Clamping may still shift it at the edges.
    setMatrix(QTransform(scale, 0, 0, scale, focus.x() - document.x() * scale, focus.y() - document.y() * scale));
}

void PdfViewer::_endScale()
{
    // The wheel timer and the native end event both come here; the check makes onScaleEnd run once
    // per gesture.
    if (!_scaling)
        return;
    _scaling = false;
    if (_wheelScaleTimer)
        _wheelScaleTimer->cancel();
    if (onScaleEnd)
        onScaleEnd();
}

bool PdfViewer::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::NativeGesture) {
        auto *gesture = static_cast<QNativeGestureEvent *>(event);
        switch (gesture->gestureType()) {
        case Qt::BeginNativeGesture: _startScale(); break;
        case Qt::ZoomNativeGesture:
            // A zoom step without a begin event opens the gesture itself, so onScaleStart still
            // comes before onScaleUpdate.
            if (!_scaling)
                _startScale();
            // The event's value is the change in scale, so 0.05 becomes a factor of 1.05.
            _scaleBy(1 + gesture->value(), gesture->position());
            break;
        case Qt::EndNativeGesture: _endScale(); break;
        default: break;
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}
