/*
 * Lays a document's pages out in one vertical column and turns wheel, key, mouse and pinch input
 * into panning, zooming, taps and text selection. Page rectangles stay in document coordinates,
 * and _matrix maps them to the viewport, so hit tests invert it and painting applies it. Painting
 * drives loading: each paint asks for the renders it lacks, and a finished render goes into the
 * cache and triggers another paint. Selection changes repaint at once but are announced through
 * the event loop, after the texts of the pages between both ends are in. Late answers are matched
 * against a serial or the pending render entry, so an outdated one cannot replace newer state.
 */
#include "features/pdf_reader/pdf_viewer.h"

#include "core/utils/future_watch.h"

#include "pdf/pdf_char_index.h"
#include "pdf/pdf_document.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_viewer_controller.h"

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
#include <utility>

namespace {

// Stands in for a page whose render came back null at the wanted width, which sets it apart from
// the white of a page still loading.
const QColor kOverCapsGrey(0xC8, 0xC8, 0xC8);

// The blur is imitated by stacking four rounded rectangles, the largest and faintest first. Their
// alphas are 138 / 5 = 27, then 34, 46 and 69, and they add up towards the page edge.
void paintShadow(QPainter &painter, const QRectF &page)
{
    // Black at alpha 0x8A, offset (2, 2), spread 2, blurred over 4 px.
    const QRectF base = page.translated(2, 2).adjusted(-2, -2, 2, 2);
    painter.setPen(Qt::NoPen);
    for (int i = 4; i >= 1; --i) {
        painter.setBrush(QColor(0, 0, 0, 0x8A / (i + 1)));
        painter.drawRoundedRect(base.adjusted(-i, -i, i, i), i, i);
    }
}

// Points in document order.
bool pointBefore(const PdfTextSelectionPoint &a, const PdfTextSelectionPoint &b)
{
    // The index counts only within one page, so it decides only when both points share the page.
    // Equal points are not before each other.
    if (a.pageText.pageNumber != b.pageText.pageNumber)
        return a.pageText.pageNumber < b.pageText.pageNumber;
    return a.index < b.index;
}

int clampIndex(const PdfPageText &text, int index)
{
    // An empty text gives an upper bound of -1, raised to 0 so that std::clamp gets valid bounds.
    // The result 0 is then no real character, which is why users of a point still compare it with
    // the text's size.
    return std::clamp(index, 0, std::max(int(text.text.size()) - 1, 0));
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
    // Nothing fills the area around the pages: paintEvent draws just shadows, pages and handles,
    // so what lies behind the viewer shows there.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_AcceptTouchEvents, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    grabGesture(Qt::PinchGesture);
}

PdfViewer::~PdfViewer()
{
    // Has to run while the controller still exists, because setDocument emits the controller's
    // changed signal.
    setDocument(nullptr);
    // Waiting callers learn that the viewer is gone through their pointer to
    // the controller, which goes first.
    _controller.reset();
    // The list is emptied before anyone is resumed, so a resumed coroutine cannot alter the list
    // being walked.
    const QList<std::coroutine_handle<>> waiters = std::exchange(_selectionWaiters, {});
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

void PdfViewer::setDocument(PdfDocument *document)
{
    // The entries hold the tickets, so they are cancelled before the table is cleared.
    for (const Render &render : std::as_const(_renders))
        render.ticket.cancel();
    _renders.clear();
    _cache.clear();
    _overCaps.clear();
    _layers.clear();
    _links.clear();
    _linksLoading.clear();
    _visible.clear();
    // With 0 here, _updateCurrentPage sees a change even if the new document also opens on page 1,
    // and onPageChanged is called for it.
    _currentPage = 0;
    _handleTexts.clear();
    _handleDrag = 0;
    // Raising the serial makes page texts still loading for the old selection fall through in
    // their watchers. Without a selection nothing changed, so nothing is announced.
    if (_selection) {
        ++_selectionSerial;
        _selection.reset();
        _selectionLoadsPending = 0;
        _announceSelectionLater();
    }
    _document = document;
    _pages = document ? document->pages() : QList<PdfPage>{};
    _layout();
    // The matrix is assigned directly, as setMatrix returns early when the value happens to equal
    // the old one, while the steps below must run for each new document. It starts at fit-width
    // scale in both modes.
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
    // Read before the new layout moves the pages, as this page is the anchor to return to
    // afterwards. The minimum of 1 covers a viewer that has no current page yet.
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
        // A page 600 wide in a viewport of 800 gets scale 1.33. With its left edge at 50 and its
        // top at 1000 the offsets become about -67 and -1333, which setMatrix then clamps to the
        // content.
        const double scale = std::clamp(viewport()->width() / rect.width(), kMinScale, kMaxScale);
        setMatrix(QTransform(scale, 0, 0, scale, -rect.left() * scale, -rect.top() * scale));
    }
    // setMatrix stays silent when the matrix ends up the same, so the mode change itself is
    // signalled here.
    emit _controller->changed();
}

void PdfViewer::setColorFilter(PdfColorFilter filter)
{
    if (_filter == filter)
        return;
    // The render cache holds unfiltered images and stays valid; only the composed layers depend on
    // the filter.
    _filter = filter;
    _layers.clear();
    viewport()->update();
}

void PdfViewer::_layout()
{
    _pageRects.clear();
    double widest = 0;
    for (const PdfPage &page : std::as_const(_pages))
        widest = std::max(widest, page.width);
    double y = 0;
    for (const PdfPage &page : std::as_const(_pages)) {
        // A page without a width takes that of the widest page, or 1 if none has one, and a page
        // without a height becomes square. This keeps the division below away from zero.
        const double width = page.width > 0 ? page.width : std::max(widest, 1.0);
        const double height = page.height > 0 ? page.height : width;
        QRectF rect;
        // Lock mode stretches each page to the widest one: a page of 300 x 400 beside one 600 wide
        // takes 600 x 800. Document coordinates therefore differ between the modes, and a matrix
        // made for one does not fit the other.
        if (_lockMode)
            rect = QRectF(0, y, widest, height * widest / width);
        else
            rect = QRectF((widest - width) / 2, y, width, height);
        _pageRects.append(rect);
        // The gap goes between pages only, since _contentSize ends at the bottom of the last
        // rectangle.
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

double PdfViewer::_lockScale() const
{
    const QSizeF content = _contentSize();
    // An empty document has no width to divide by.
    if (content.width() <= 0)
        return 1;
    return viewport()->width() / content.width();
}

// Reads only the horizontal scale and the offsets, and returns a uniform scale plus a translation.
// The rest of the class relies on that form when it takes m11 as the scale for both axes.
QTransform PdfViewer::_clamped(const QTransform &matrix) const
{
    if (_pageRects.isEmpty())
        return matrix;
    const QSizeF content = _contentSize();
    const QSize view = viewport()->size();
    const double scale = _lockMode ? _lockScale() : std::clamp(matrix.m11(), kMinScale, kMaxScale);
    // Offsets are zero or negative, as they move the content up or left. Content of 1000 in a view
    // of 600 may take offsets from -400 to 0; content of 400 is centred at 100, or stays at 0.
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
    // Returning here keeps input at the end of the document from causing repaints and signals.
    if (clamped == _matrix)
        return;
    // Layers are composed at the pixel size of one scale. Panning leaves that size alone, so it
    // keeps them.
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
    // Setting a bar's value calls scrollContentsBy. Without the flag the bar's whole number would
    // be written back into the matrix and the fraction of the offset would be lost.
    _syncingScrollBars = true;
    const QSizeF content = _contentSize() * _matrix.m11();
    const QSize view = viewport()->size();
    // Rounded up so that the last part of a pixel can be reached: content of 1000.4 in a view of
    // 600 gives a range of 401, and _clamped still stops the offset at -400.4.
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(content.height() - view.height()))));
    verticalScrollBar()->setPageStep(view.height());
    verticalScrollBar()->setValue(int(std::lround(-_matrix.dy())));
    horizontalScrollBar()->setRange(0, _lockMode ? 0 : std::max(0, int(std::ceil(content.width() - view.width()))));
    horizontalScrollBar()->setPageStep(view.width());
    horizontalScrollBar()->setValue(int(std::lround(-_matrix.dx())));
    _syncingScrollBars = false;
}

// The deltas are ignored and the bars' absolute values are read instead. When the content is
// narrower than the view its bar stands at 0, and _clamped centres it again.
void PdfViewer::scrollContentsBy(int, int)
{
    if (_syncingScrollBars)
        return;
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
        // If the view was 500 document units down at scale 1 and its width doubles, the scale
        // becomes 2 and the offset -1000, so the same point stays on top.
        const double scale = _lockScale();
        _matrix = _clamped(QTransform(scale, 0, 0, scale, 0, -top * scale));
        _layers.clear();
    } else {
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
    // Rectangles are indexed from 0, page numbers from 1.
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
        // Negative for a page outside the view, so it can never beat the initial 0.
        const double shown = std::min(rect.bottom(), viewHeight) - std::max(rect.top(), 0.0);
        if (shown > bestHeight) {
            bestHeight = shown;
            best = i + 1;
        }
        // Pages lie in ascending order, so no later one can be in view.
        if (rect.top() > viewHeight)
            break;
    }
    // Happens when no page shows any height, as in a viewport of height 0. Page 1 is reported
    // then, so 0 remains the sign of an empty document.
    if (best == 0 && !_pageRects.isEmpty())
        best = 1;
    if (best != _currentPage) {
        _currentPage = best;
        if (onPageChanged && best > 0)
            onPageChanged(best);
    }
}

// Brings the pending work in line with the present matrix: starts the renders that are missing and
// drops those for pages that went too far away. It runs on every paint, so each request must first
// check that it is not already answered or under way.
void PdfViewer::_requestRenders()
{
    if (!_document || _document->isClosed())
        return;
    const QSet<int> visible = visiblePages();
    // The document hears of the visible pages only when the set changes, not on each repaint.
    if (visible != _visible) {
        _visible = visible;
        _document->setVisiblePages(visible);
    }
    // Pages on screen, then one viewport above and below.
    const QRectF view(QPointF(0, 0), QSizeF(viewport()->size()));
    const QRectF wanted = view.adjusted(0, -view.height(), 0, view.height());
    const double dpr = devicePixelRatioF();
    QSet<int> keep;
    // A set has no order, so the visible pages are sorted first; the neighbours are appended after
    // them and thus requested last.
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
        const QSize pixels(std::max(1, int(std::lround(rect.width() * dpr))),
                           std::max(1, int(std::lround(rect.height() * dpr))));
        // A page missing from _overCaps yields 0, which never equals a pixel width, as those are
        // at least 1. A page beyond the caps is tried again once its width changes.
        if (_cache.contains(pageNumber, pixels.width()) || _overCaps.value(pageNumber) == pixels.width())
            continue;
        const auto pending = _renders.constFind(pageNumber);
        // A pending render of another width does not count; _startRender cancels and replaces it.
        if (pending != _renders.constEnd() && pending->pixelWidth == pixels.width())
            continue;
        _startRender(pageNumber, pixels);
    }
    // A filtered page's layer is as large as its render; the cache bounds
    // the renders, and only the pages kept here keep their layers.
    for (auto it = _layers.begin(); it != _layers.end();) {
        if (!keep.contains(it.key()))
            it = _layers.erase(it);
        else
            ++it;
    }
    for (auto it = _renders.begin(); it != _renders.end();) {
        if (!keep.contains(it.key())) {
            it->ticket.cancel();
            it = _renders.erase(it);
        } else {
            ++it;
        }
    }
    // Links are asked for once per page. _linksLoading stops repaints from asking again while the
    // answer is out, and an empty answer is stored too, so pages without links are settled as
    // well.
    for (int pageNumber : std::as_const(visible)) {
        if (_links.contains(pageNumber) || _linksLoading.contains(pageNumber))
            continue;
        _linksLoading.insert(pageNumber);
        watchFuture(this, _document->linksFuture(pageNumber), [this, pageNumber](const QList<PdfLink> &links) {
            _linksLoading.remove(pageNumber);
            _links.insert(pageNumber, links);
        });
    }
}

void PdfViewer::_startRender(int pageNumber, QSize pixelSize)
{
    if (const auto old = _renders.constFind(pageNumber); old != _renders.constEnd())
        old->ticket.cancel();
    PdfRenderTicket ticket = _document->render(pageNumber, pixelSize, Qt::white, true);
    const int width = pixelSize.width();
    const std::shared_ptr<std::atomic_bool> cancelled = ticket.cancelled;
    // The entry goes in before the future is watched, because the watcher looks it up to learn
    // whether it is still the wanted render.
    _renders.insert(pageNumber, Render{width, ticket});
    watchFuture(this, ticket.image, [this, pageNumber, width, cancelled](const QImage &image) {
        const auto it = _renders.constFind(pageNumber);
        // If a render 800 wide was replaced by one of 1000, the answer for 800 finds 1000 in the
        // entry and must leave it alone, or the newer render would be requested a second time.
        const bool current = it != _renders.constEnd() && it->pixelWidth == width;
        if (current)
            _renders.remove(pageNumber);
        if (!_document || _document->isClosed())
            return;
        if (cancelled && cancelled->load()) {
            // Dropped while its page was off screen: a page that is back by
            // now asks again when painted.
            if (current)
                viewport()->update();
            return;
        }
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
        // Must be the same rounding as in _requestRenders and _paintPage, as the cache is searched
        // by exact width. A page beyond the caps counts as ready, since no image will come for it
        // at this width.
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
        // The shadow reaches 8 pixels past the right and bottom edges (offset 2, spread 2, blur
        // 4), so a page just out of view may still have its shadow in it.
        if (!rect.adjusted(-8, -8, 8, 8).intersects(view))
            continue;
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing, true);
        paintShadow(painter, rect);
        painter.restore();
        _paintPage(painter, i, rect);
    }
    // Handles lie over the pages and outside the colour filter: the screen
    // gives them their final colours.
    for (const auto &[isStart, handle] : _handles()) {
        if (!handle.paint)
            continue;
        painter.save();
        handle.paint(painter);
        painter.restore();
    }
}

void PdfViewer::_paintPage(QPainter &painter, int index, const QRectF &viewRect)
{
    const int pageNumber = index + 1;
    const PdfPage &page = _pages[index];
    const double dpr = devicePixelRatioF();
    const int width = std::max(1, int(std::lround(viewRect.width() * dpr)));
    // Without a render of the exact width the nearest cached one is stretched, smoothed, until the
    // right one arrives. A page with no image at all is filled with plain white or grey.
    std::optional<QImage> image = _cache.find(pageNumber, width);
    const bool exact = image.has_value();
    if (!image)
        image = _cache.nearest(pageNumber, width);
    const bool overCaps = !image && _overCaps.value(pageNumber) == width;

    // Draws the page, then the registered paints, then the selection. It serves the viewport
    // directly as well as the filtered layer, so it must use the target and rectangle it is given.
    auto drawContent = [&](QPainter &target, const QRectF &rect) {
        if (image) {
            target.setRenderHint(QPainter::SmoothPixmapTransform, !exact);
            // With the inverting filter a dark pixel of 20 becomes 235 here and 20 again
            // afterwards, so the page keeps its look, while the decorations are laid on light
            // paper as they expect.
            if (_filter != PdfColorFilter::none && isDarkPage(*image)) {
                // Light on dark already: the filter turns it back.
                QImage light = image->convertToFormat(QImage::Format_ARGB32_Premultiplied);
                light.invertPixels();
                target.drawImage(rect, light);
            } else {
                target.drawImage(rect, *image);
            }
        } else {
            target.fillRect(rect, overCaps ? kOverCapsGrey : QColor(Qt::white));
        }
        // Each paint gets its own saved state and clip, so a pen or transform it leaves behind
        // does not reach the next one.
        for (const PagePaint &paint : std::as_const(pagePaints)) {
            target.save();
            target.setClipRect(rect);
            paint(target, rect, page);
            target.restore();
        }
        _paintSelection(target, rect, page);
    };

    if (_filter == PdfColorFilter::none) {
        drawContent(painter, viewRect);
        return;
    }
    // The filter applies to the page with its decorations, which are painted
    // in colours that assume it.
    const QSize pixels(width, std::max(1, int(std::lround(viewRect.height() * dpr))));
    Layer &layer = _layers[pageNumber];
    // Identifies what the layer was made from: the image's cache key, -2 for grey or -1 for white.
    // When a better render arrives the key changes and the layer is composed anew.
    const qint64 sourceKey = image ? image->cacheKey() : (overCaps ? -2 : -1);
    // A decoration that changes without raising _generation would keep showing its old state here,
    // as the finished layer is reused.
    if (layer.image.size() != pixels || layer.sourceKey != sourceKey || layer.generation != _generation
        || layer.filter != _filter) {
        QImage composed(pixels, QImage::Format_ARGB32_Premultiplied);
        composed.setDevicePixelRatio(dpr);
        composed.fill(Qt::transparent);
        {
            QPainter layerPainter(&composed);
            // The painter works in logical units because the layer carries the device pixel ratio:
            // 1600 pixels at ratio 2 are drawn as 800.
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
    // In a premultiplied format the channels are already scaled by alpha, and 255 - r would give
    // wrong colours on translucent pixels, so the filter works on plain ARGB.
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
                // The ink's alpha is the pixel's alpha less its brightness: opaque black gives
                // 255, a grey of 128 gives 127 and white gives 0. Translucent light pixels would
                // go below zero, hence the clamp.
                line[x] = qRgba(255, 0, 0, std::clamp(int(std::lround(a - luminance)), 0, 255));
            }
        }
    }
    image = plain.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
}

bool PdfViewer::isDarkPage(const QImage &image)
{
    if (image.isNull())
        return false;
    // About 128 x 128 samples are enough to tell paper from ink.
    const int stepX = std::max(1, image.width() / 128);
    const int stepY = std::max(1, image.height() / 128);
    int samples = 0;
    int dark = 0;
    for (int y = stepY / 2; y < image.height(); y += stepY) {
        for (int x = stepX / 2; x < image.width(); x += stepX) {
            ++samples;
            if (qGray(image.pixel(x, y)) < 128)
                ++dark;
        }
    }
    // Strictly more than half must be dark; a tie counts as light.
    return 2 * dark > samples;
}

// Returns the page number counted from 1, or 0 for a point in a gap or margin.
int PdfViewer::_pageAt(QPointF documentPoint) const
{
    for (int i = 0; i < _pageRects.size(); ++i)
        if (_pageRects[i].contains(documentPoint))
            return i + 1;
    return 0;
}

// Distances are in view pixels. A positive dy moves the content down, towards the start of the
// document.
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
        // One wheel notch of 120 units multiplies the scale by 1.1, two by 1.21; turning back
        // divides by the same amount.
        _scaleBy(std::pow(1.1, event->angleDelta().y() / 120.0), event->position());
        // The wheel has no end: a quiet moment ends the gesture.
        _wheelScaleTimer = _timers.startSingleShot(std::chrono::milliseconds(300), [this] { _endScale(); });
        return;
    }
    // Zooming above is not subject to panEnabled, only scrolling is.
    if (!panEnabled)
        return;
    // Devices that report exact pixels are followed one to one; for others the wheel angle is
    // converted.
    const QPoint pixels = event->pixelDelta();
    const double dy = !pixels.isNull() ? pixels.y() : event->angleDelta().y() * kWheelFactor;
    _pan(0, dy);
}

void PdfViewer::keyPressEvent(QKeyEvent *event)
{
    const double page = viewport()->height();
    const int key = event->key();
    // The keys are consumed rather than passed on, so the base class cannot scroll with them while
    // panning is off.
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
    // Passes on the raw event before it is read as a tap, pan or handle drag, so the listener also
    // sees the presses and moves that a handle takes.
    if (onPointer)
        onPointer(PdfPointerEvent{phase, event->position(), event->pointerType(), event->buttons()});
}

void PdfViewer::_press(QMouseEvent *event)
{
    _pointer(PdfPointerPhase::down, event);
    if (event->button() == Qt::LeftButton) {
        // The start handle comes first in the list and wins where both shapes cover the pointer.
        for (const auto &[isStart, handle] : _handles()) {
            if (handle.shape.contains(event->position())) {
                // A handle drag is neither a pan nor a tap.
                _handleDrag = isStart ? 1 : 2;
                _pressed = false;
                if (_singleTapTimer)
                    _singleTapTimer->cancel();
                return;
            }
        }
    }
    _pressed = true;
    _moved = false;
    _longPressFired = false;
    _pressButton = event->button();
    _pressPosition = event->position();
    _lastPosition = event->position();
    if (_pressButton == Qt::LeftButton) {
        _longPressTimer = _timers.startSingleShot(std::chrono::milliseconds(kLongPressMs), [this] {
            // Tells the release that this press is used up, so no tap follows the long press.
            _longPressFired = true;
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
    if (_handleDrag) {
        _dragHandleTo(event->position());
        return;
    }
    if (!_pressed)
        return;
    // Movement within the slop still counts as a tap. Once past it the press stays a drag, even if
    // the pointer returns to where it began.
    if (!_moved && QLineF(event->position(), _pressPosition).length() > kTapSlop) {
        _moved = true;
        if (_longPressTimer)
            _longPressTimer->cancel();
    }
    if (_moved && panEnabled && _pressButton == Qt::LeftButton) {
        const QPointF delta = event->position() - _lastPosition;
        _pan(delta.x(), delta.y());
    }
    // Updated below the slop too, so the first pan step covers just the latest move and the page
    // does not jump by the distance from the press.
    _lastPosition = event->position();
}

void PdfViewer::mouseReleaseEvent(QMouseEvent *event)
{
    _pointer(PdfPointerPhase::up, event);
    if (_handleDrag) {
        // The selection settles now: announce it once more, for snapping.
        _handleDrag = 0;
        // Outdates a text still loading for this drag, which could otherwise move the handle of
        // the next one.
        ++_handleDragSerial;
        _announceSelectionLater();
        return;
    }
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
    // A second tap in time and close to the first cancels the waiting single tap, so a double tap
    // is never preceded by a single one. It reports the first tap's position.
    if (_singleTapTimer && _singleTapTimer->isActive()
        && QLineF(_singleTapPosition, _pressPosition).length() <= kTapSlop * 2) {
        _singleTapTimer->cancel();
        _emitTap(PdfTapKind::doubleTap, _singleTapPosition);
        return;
    }
    _singleTapPosition = _pressPosition;
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    // A single tap is held back for the double-click interval, because only then is it certain
    // that no second one follows. Links therefore open after that delay.
    _singleTapTimer = _timers.startSingleShot(std::chrono::milliseconds(interval),
                                              [this] { _emitTap(PdfTapKind::single, _singleTapPosition); });
}

void PdfViewer::_emitTap(PdfTapKind kind, QPointF position)
{
    const QPointF document = _matrix.inverted().map(position);
    const int pageNumber = _pageAt(document);
    const PdfTap tap{kind, position, document, pageNumber, pageNumber == 0};
    // A handler that returns true keeps the tap for itself, and no link is followed.
    const bool taken = onTap && onTap(tap);
    if (!taken && kind == PdfTapKind::single && pageNumber > 0) {
        if (const auto point = _controller->documentToPagePoint(pageNumber, document))
            _followLink(pageNumber, *point);
    }
}

void PdfViewer::_followLink(int pageNumber, QPointF pagePoint)
{
    for (const PdfLink &link : _links.value(pageNumber)) {
        // Page coordinates grow upwards, so bottom is the smaller value. The first link containing
        // the point decides, even if others overlap it.
        if (pagePoint.x() < link.left || pagePoint.x() > link.right || pagePoint.y() < link.bottom
            || pagePoint.y() > link.top)
            continue;
        if (link.destination) {
            _controller->goToDest(*link.destination);
            return;
        }
        const QUrl url(link.url);
        const QString scheme = url.scheme().toLower();
        // Other schemes, such as file, are not passed to the opener; the tap simply ends there.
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
    // The scale is worked out from this matrix and the product of all factors since, not from the
    // scale of the previous step.
    _gestureStartMatrix = _matrix;
    if (onScaleStart)
        onScaleStart();
}

void PdfViewer::_scaleBy(double factor, QPointF focus)
{
    _gestureScale *= factor;
    // Called even when the viewer itself does not zoom, as in lock mode, so the listener can act
    // on the gesture in its own way.
    if (onScaleUpdate)
        onScaleUpdate(_gestureScale);
    if (!scaleEnabled || _lockMode)
        return;
    const double from = _gestureStartMatrix.m11();
    const double scale = std::clamp(from * _gestureScale, kMinScale, kMaxScale);
    // Zoom about the focus: the document point under it stays put.
    const QPointF document = _matrix.inverted().map(focus);
    // At scale 1 and offset 0 a focus at x = 100 lies over document point 100. Scale 2 then needs
    // the offset 100 - 200 = -100, which puts that point at 100 again.
    setMatrix(QTransform(scale, 0, 0, scale, focus.x() - document.x() * scale, focus.y() - document.y() * scale));
}

void PdfViewer::_endScale()
{
    // The wheel's timer and the native gesture can both end a scale; an end with no scale in
    // progress is ignored.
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
            // A zoom step may come without a begin event. Its value is an increment, so 0.05 means
            // a factor of 1.05.
            if (!_scaling)
                _startScale();
            _scaleBy(1 + gesture->value(), gesture->position());
            break;
        case Qt::EndNativeGesture: _endScale(); break;
        default: break;
        }
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

// --- text selection ---------------------------------------------------------

std::optional<PdfPageText> PdfViewer::_knownPageText(int pageNumber) const
{
    // An empty result means either that the text is not known or that it was loaded and the page
    // has none; _dragHandleTo asks _handleTexts to tell the two apart.
    if (_selection) {
        if (_selection->start.pageText.pageNumber == pageNumber)
            return _selection->start.pageText;
        if (_selection->end.pageText.pageNumber == pageNumber)
            return _selection->end.pageText;
        if (const auto it = _selection->middle.constFind(pageNumber); it != _selection->middle.constEnd())
            return *it;
    }
    if (const auto it = _handleTexts.constFind(pageNumber); it != _handleTexts.constEnd())
        return *it;
    return std::nullopt;
}

void PdfViewer::_setTextSelection(PdfTextSelectionPoint start, PdfTextSelectionPoint end)
{
    const int count = int(_pageRects.size());
    const int first = start.pageText.pageNumber;
    const int last = end.pageText.pageNumber;
    // A point outside the document leaves the present selection as it is.
    if (first < 1 || first > count || last < 1 || last > count)
        return;
    start.index = clampIndex(start.pageText, start.index);
    end.index = clampIndex(end.pageText, end.index);
    // From here on start is never after end. _selectedRanges and the loop over the middle pages
    // depend on it.
    if (pointBefore(end, start))
        std::swap(start, end);
    const quint64 serial = ++_selectionSerial;
    TextSelection selection{start, end, {}};
    QList<int> missing;
    // A selection from page 2 to page 5 needs the texts of 3 and 4. Those already held are reused,
    // which has to happen before _selection is replaced below.
    for (int page = start.pageText.pageNumber + 1; page < end.pageText.pageNumber; ++page) {
        if (_selection && _selection->middle.contains(page))
            selection.middle.insert(page, _selection->middle.value(page));
        else if (_handleTexts.contains(page))
            selection.middle.insert(page, _handleTexts.value(page));
        else
            missing.append(page);
    }
    _selection = std::move(selection);
    // Set before the loads are watched, because each answer counts it down.
    _selectionLoadsPending = int(missing.size());
    for (int page : std::as_const(missing)) {
        QFuture<std::optional<PdfPageText>> future;
        if (_pageTextSource)
            future = _pageTextSource(page);
        else if (_document && !_document->isClosed())
            future = _document->textFuture(page);
        else
            future = QtFuture::makeReadyFuture(std::optional<PdfPageText>());
        watchFuture(this, future, [this, serial, page](const std::optional<PdfPageText> &text) {
            // A newer selection has its own count and loads, so an answer for an older serial must
            // not touch them.
            if (serial != _selectionSerial || !_selection)
                return;
            _selection->middle.insert(page, text);
            if (--_selectionLoadsPending == 0) {
                _selectionChanged();
                _announceSelectionLater();
            }
        });
    }
    // Shows the new ends at once; middle pages still loading are left unmarked until the last of
    // them arrives.
    _selectionChanged();
    if (_selectionLoadsPending == 0)
        _announceSelectionLater();
}

void PdfViewer::_clearTextSelection()
{
    ++_selectionSerial;
    _selection.reset();
    _selectionLoadsPending = 0;
    _handleDrag = 0;
    _handleTexts.clear();
    _selectionChanged();
    _announceSelectionLater();
}

void PdfViewer::_selectionChanged()
{
    // The selection is painted into the filtered layers, so a repaint alone would show the old one
    // again.
    ++_generation;
    viewport()->update();
}

void PdfViewer::_announceSelectionLater()
{
    // Several changes before the event loop runs end in a single announcement, and the code making
    // them finishes before any listener is called.
    if (_selectionAnnouncePending)
        return;
    _selectionAnnouncePending = true;
    QMetaObject::invokeMethod(this, [this] { _announceSelection(); }, Qt::QueuedConnection);
}

void PdfViewer::_announceSelection()
{
    // Cleared first, so that a change made by a listener can queue an announcement of its own.
    _selectionAnnouncePending = false;
    // The last texts to arrive announce the change.
    if (_selectionLoadsPending > 0)
        return;
    // A listener or a resumed waiter may delete the viewer, so this pointer is checked before
    // members are used again.
    QPointer<PdfViewer> self(this);
    emit _controller->textSelectionChanged();
    if (!self)
        return;
    // A waiter that starts waiting again while being resumed joins the new list and hears of the
    // next change, not this one.
    const QList<std::coroutine_handle<>> waiters = std::exchange(_selectionWaiters, {});
    for (std::coroutine_handle<> waiter : waiters) {
        waiter.resume();
        if (!self)
            return;
    }
}

// Selection ends include their character, while the ranges exclude their end. A selection from 3
// to 7 on one page becomes 3 to 8, five characters.
QList<PdfPageTextRange> PdfViewer::_selectedRanges() const
{
    QList<PdfPageTextRange> ranges;
    if (!_selection)
        return ranges;
    const PdfTextSelectionPoint &start = _selection->start;
    const PdfTextSelectionPoint &end = _selection->end;
    auto add = [&ranges](const PdfPageText &text, int from, int to) {
        // Trims the extra one that the last index adds on an empty text, and such a page then
        // yields no range.
        to = std::min(to, int(text.text.size()));
        if (from < to)
            ranges.append(PdfPageTextRange{text, from, to});
    };
    if (start.pageText.pageNumber == end.pageText.pageNumber) {
        add(start.pageText, start.index, end.index + 1);
        return ranges;
    }
    add(start.pageText, start.index, int(start.pageText.text.size()));
    for (int page = start.pageText.pageNumber + 1; page < end.pageText.pageNumber; ++page) {
        // Pages still loading and pages found to have no text both come out empty here and are
        // skipped.
        const std::optional<PdfPageText> text = _selection->middle.value(page);
        if (text)
            add(*text, 0, int(text->text.size()));
    }
    add(end.pageText, 0, end.index + 1);
    return ranges;
}

void PdfViewer::_paintSelection(QPainter &painter, const QRectF &rect, const PdfPage &page)
{
    if (!_selection || page.width <= 0 || page.height <= 0)
        return;
    const int first = _selection->start.pageText.pageNumber;
    const int last = _selection->end.pageText.pageNumber;
    if (page.pageNumber < first || page.pageNumber > last)
        return;
    painter.save();
    painter.setClipRect(rect);
    // Multiplying gives white paper the selection colour and leaves black text black, although the
    // marks are drawn over it.
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(Qt::NoPen);
    painter.setBrush(selectionColor);
    const QSizeF pageSize(page.width, page.height);
    for (const PdfPageTextRange &range : _selectedRanges()) {
        if (range.pageNumber() != page.pageNumber)
            continue;
        for (const PdfTextRect &run :
             PdfHighlightPainter::_mergeCharRectsIntoRuns(range.pageText.charRects, range.start, range.end))
            painter.drawRect(
                PdfViewerController::calcRectForRectInsidePage(run, pageSize, rect.size()).translated(rect.topLeft()));
    }
    painter.restore();
}

std::optional<PdfSelectionHandleAnchor> PdfViewer::_handleAnchor(bool isStart) const
{
    if (!_selection)
        return std::nullopt;
    const PdfTextSelectionPoint &point = isStart ? _selection->start : _selection->end;
    const int pageNumber = point.pageText.pageNumber;
    // An empty text leaves the index at 0 with no box to point to, and so there is no handle at
    // that end.
    if (pageNumber < 1 || pageNumber > _pageRects.size() || point.index >= point.pageText.charRects.size())
        return std::nullopt;
    const PdfPage &page = _pages[pageNumber - 1];
    const QRectF pageRect = _matrix.mapRect(_pageRects[pageNumber - 1]);
    PdfSelectionHandleAnchor anchor;
    anchor.isStart = isStart;
    // The box is given in viewport coordinates, so it holds only for the present matrix.
    anchor.rect = PdfViewerController::calcRectForRectInsidePage(point.pageText.charRects[point.index],
                                                                  QSizeF(page.width, page.height), pageRect.size())
                      .translated(pageRect.topLeft());
    anchor.direction = QStringLiteral("unknown");
    for (const PdfTextFragment &fragment : point.pageText.fragments) {
        if (point.index >= fragment.start && point.index < fragment.start + fragment.length) {
            anchor.direction = fragment.direction;
            break;
        }
    }
    return anchor;
}

// Built afresh for each paint and each left press, so the shapes tested by a press match the
// current scroll position and scale. The builder may decline an end by returning nothing.
QList<std::pair<bool, PdfSelectionHandle>> PdfViewer::_handles() const
{
    QList<std::pair<bool, PdfSelectionHandle>> handles;
    if (!_selection || !selectionHandleBuilder)
        return handles;
    for (const bool isStart : {true, false}) {
        const std::optional<PdfSelectionHandleAnchor> anchor = _handleAnchor(isStart);
        if (!anchor)
            continue;
        if (std::optional<PdfSelectionHandle> handle = selectionHandleBuilder(*anchor))
            handles.append({isStart, std::move(*handle)});
    }
    return handles;
}

void PdfViewer::_dragHandleTo(QPointF position)
{
    if (!_selection)
        return;
    // Each move outdates the waits started by earlier ones, so a late text cannot pull the handle
    // back to an old position.
    const quint64 serial = ++_handleDragSerial;
    const QPointF document = _matrix.inverted().map(position);
    const int pageNumber = _pageAt(document);
    if (pageNumber == 0)
        return;
    std::optional<PdfPageText> text = _knownPageText(pageNumber);
    // A page already found to have no text is in _handleTexts with an empty value and is not asked
    // for again.
    if (!text && !_handleTexts.contains(pageNumber)) {
        QFuture<std::optional<PdfPageText>> future = _pageTextSource ? _pageTextSource(pageNumber)
                                                     : _document ? _document->textFuture(pageNumber)
                                                                 : QFuture<std::optional<PdfPageText>>();
        if (!future.isValid())
            return;
        if (!future.isFinished()) {
            // Follow the pointer once the page's text is in, unless it moved on.
            watchFuture(this, future, [this, serial, pageNumber, position](const std::optional<PdfPageText> &loaded) {
                // Kept even if the pointer has moved on, so coming back to this page needs no
                // second load.
                _handleTexts.insert(pageNumber, loaded);
                if (_handleDrag && serial == _handleDragSerial)
                    _dragHandleTo(position);
            });
            return;
        }
        text = future.result();
        _handleTexts.insert(pageNumber, text);
    }
    if (!text)
        return;
    const std::optional<QPointF> pagePoint = _controller->documentToPagePoint(pageNumber, document);
    const std::optional<int> index = pdfCharIndexAt(*text, *pagePoint, kHandleHitTolerance);
    if (!index)
        return;
    const PdfTextSelectionPoint hit{*text, *index};
    const PdfTextSelectionPoint fixed = _handleDrag == 1 ? _selection->end : _selection->start;
    const PdfTextSelectionPoint &moving = _handleDrag == 1 ? _selection->start : _selection->end;
    // Moves within one character end here, without a new selection or announcement.
    if (hit.pageText.pageNumber == moving.pageText.pageNumber && hit.index == moving.index)
        return;
    // Dragged past the other end, the handle becomes that end.
    _handleDrag = pointBefore(hit, fixed) ? 1 : 2;
    // With characters 5 to 9 selected and the start dragged to 12, the handle becomes the end and
    // the call below orders the points as 9 to 12. The next move then holds 9 fixed.
    _setTextSelection(hit, fixed);
}
