/*
 * Answers questions about the PDF view and moves it, while the viewer keeps the state: page
 * rectangles, matrix, running animation and text selection are read and changed directly in its
 * private members. Page numbers are checked first, then a target matrix is built from the page
 * rectangle, passed through the viewer's clamping and handed to goToMatrix(), which applies it at
 * once or step by step. Conversions go between three spaces: view pixels, document coordinates
 * with y downwards, and PDF page points with y upwards. Selection changes are coroutines that
 * finish only once the viewer has announced the change.
 */
#include "features/pdf_reader/pdf_viewer_controller.h"

#include "pdf/pdf_document.h"
#include "features/pdf_reader/pdf_viewer.h"

#include <QVariantAnimation>

#include <algorithm>

// Created without a QObject parent because the viewer holds it in a unique_ptr; a parent would be
// a second owner deleting the same object.
PdfViewerController::PdfViewerController(PdfViewer &viewer)
    : QObject(nullptr)
    , _viewer(viewer)
{
}

// A document alone is not enough: the fit calculations need laid out pages and divide the viewport
// width into a scale, which would be 0 for a view without width.
bool PdfViewerController::isReady() const
{
    return _viewer._document && !_viewer._pageRects.isEmpty() && _viewer.viewport()->width() > 0;
}

int PdfViewerController::currentPageNumber() const
{
    return _viewer._currentPage;
}

// Counts laid out rectangles rather than the document's pages, so it is 0 before layout and every
// page number is then rejected by _validPage().
int PdfViewerController::pageCount() const
{
    return int(_viewer._pageRects.size());
}

// Page numbers start at 1 while the lists start at 0, so callers index with pageNumber - 1 after
// this check.
bool PdfViewerController::_validPage(int pageNumber) const
{
    return pageNumber >= 1 && pageNumber <= pageCount();
}

// The offset moves the page's top left corner to the view's origin. With a viewport 800 wide and a
// page 400 wide at top 608, the scale is 2 and the vertical offset -1216, before clamping.
std::optional<QTransform> PdfViewerController::calcMatrixForFitWidth(int pageNumber) const
{
    if (!_validPage(pageNumber))
        return std::nullopt;
    const QRectF page = _viewer._pageRects[pageNumber - 1];
    const double scale = _viewer.viewport()->width() / page.width();
    return _viewer._clamped(QTransform(scale, 0, 0, scale, -page.left() * scale, -page.top() * scale));
}

// Keeps the fitted scale and horizontal offset and replaces only the vertical one, so that the
// destination's top edge meets the top of the view. A destination without a top gives the plain
// page fit, and an invalid page gives nothing.
std::optional<QTransform> PdfViewerController::calcMatrixForFitWidth(const PdfDestination &destination) const
{
    std::optional<QTransform> fit = calcMatrixForFitWidth(destination.pageNumber);
    const std::optional<double> top = destinationTop(destination);
    if (!fit || !top)
        return fit;
    const std::optional<QPointF> point = pagePointToDocument(destination.pageNumber, QPointF(0, *top));
    if (!point)
        return fit;
    const double scale = fit->m11();
    return _viewer._clamped(QTransform(scale, 0, 0, scale, fit->dx(), -point->y() * scale));
}

// The position of the top edge depends on the kind: second for XYZ, first for FitH and FitBH,
// fourth for FitR. The result is in page points, measured from the bottom of the page. Other
// kinds, or too few parameters, give nothing.
std::optional<double> PdfViewerController::destinationTop(const PdfDestination &destination)
{
    if (destination.kind == QLatin1String("XYZ") && destination.parameters.size() >= 2)
        return destination.parameters[1];
    if ((destination.kind == QLatin1String("FitH") || destination.kind == QLatin1String("FitBH"))
        && !destination.parameters.isEmpty())
        return destination.parameters[0];
    if (destination.kind == QLatin1String("FitR") && destination.parameters.size() >= 4)
        return destination.parameters[3];
    return std::nullopt;
}

std::optional<QTransform> PdfViewerController::calcMatrixForFitPage(int pageNumber) const
{
    if (!_validPage(pageNumber))
        return std::nullopt;
    const QRectF page = _viewer._pageRects[pageNumber - 1];
    const QSize view = _viewer.viewport()->size();
    // The smaller ratio lets both sides fit: a 400 by 600 page in an 800 by 600 view gets min(2,
    // 1) = 1, and the 400 pixels left over are split into 200 on each side.
    const double scale = std::min(view.width() / page.width(), view.height() / page.height());
    const double dx = (view.width() - page.width() * scale) / 2 - page.left() * scale;
    const double dy = (view.height() - page.height() * scale) / 2 - page.top() * scale;
    return _viewer._clamped(QTransform(scale, 0, 0, scale, dx, dy));
}

void PdfViewerController::goToMatrix(const QTransform &matrix, int durationMs)
{
    // Stopped even for an immediate move; otherwise the old animation's next step would overwrite
    // the new matrix.
    if (_viewer._animation)
        _viewer._animation->stop();
    if (durationMs <= 0) {
        _viewer.setMatrix(matrix);
        return;
    }
    auto *animation = new QVariantAnimation(&_viewer);
    _viewer._animation = animation;
    const QTransform from = _viewer._matrix;
    animation->setDuration(durationMs);
    animation->setEasingCurve(QEasingCurve::InOutCubic);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    QObject::connect(animation, &QVariantAnimation::valueChanged, &_viewer, [this, from, matrix](const QVariant &v) {
        const double t = v.toDouble();
        // Scale and offsets are interpolated separately, with t already eased. Going from scale 1
        // to 3, t = 0.5 gives 2.
        const double scale = from.m11() + (matrix.m11() - from.m11()) * t;
        _viewer.setMatrix(QTransform(scale, 0, 0, scale, from.dx() + (matrix.dx() - from.dx()) * t,
                                     from.dy() + (matrix.dy() - from.dy()) * t));
    });
    QObject::connect(animation, &QVariantAnimation::finished, &_viewer, [this, animation, matrix] {
        _viewer.setMatrix(matrix);
        // Cleared only if it still points to this animation, so that a newer one is not forgotten.
        if (_viewer._animation == animation)
            _viewer._animation = nullptr;
        animation->deleteLater();
    });
    animation->start();
}

// Keeps the current scale. With scale 2, a view 800 wide and a point at x = 300, the offset is 400
// - 600 = -200, which maps the point to 400, the middle. Near the document's edges clamping may
// shift it.
QTransform PdfViewerController::calcMatrixCentringPoint(const QPointF &documentPoint) const
{
    const QTransform current = _viewer._matrix;
    const double scale = current.m11();
    const QSize view = _viewer.viewport()->size();
    return _viewer._clamped(QTransform(scale, 0, 0, scale, view.width() / 2.0 - documentPoint.x() * scale,
                                       view.height() / 2.0 - documentPoint.y() * scale));
}

std::optional<QRectF> PdfViewerController::documentRectForTextRect(int pageNumber, const PdfTextRect &rect) const
{
    if (!_validPage(pageNumber) || pageNumber > _viewer._pages.size())
        return std::nullopt;
    const PdfPage &page = _viewer._pages[pageNumber - 1];
    const QRectF pageRect = _viewer._pageRects[pageNumber - 1];
    if (page.width <= 0 || page.height <= 0)
        return std::nullopt;
    return calcRectForRectInsidePage(rect, QSizeF(page.width, page.height), pageRect.size())
        .translated(pageRect.topLeft());
}

void PdfViewerController::goToPage(int pageNumber, bool animated)
{
    if (!_validPage(pageNumber))
        return;
    const QRectF page = _viewer._pageRects[pageNumber - 1];
    QTransform target = _viewer._matrix;
    const double scale = target.m11();
    // Scale and horizontal offset stay as they are; only the page's top is brought to the top of
    // the view.
    target = _viewer._clamped(QTransform(scale, 0, 0, scale, target.dx(), -page.top() * scale));
    goToMatrix(target, animated ? kPageAnimationMs : 0);
}

// Only Fit and FitB change the scale. Other kinds keep the current zoom and horizontal offset, and
// those without a usable top fall back to the top of the page.
void PdfViewerController::goToDest(const PdfDestination &destination)
{
    if (!_validPage(destination.pageNumber))
        return;
    const int pageNumber = destination.pageNumber;
    if (destination.kind == QLatin1String("Fit") || destination.kind == QLatin1String("FitB")) {
        // The page number was checked above, so the optional holds a value.
        goToMatrix(*calcMatrixForFitPage(pageNumber), kPageAnimationMs);
        return;
    }
    const std::optional<double> top = destinationTop(destination);
    if (!top) {
        goToPage(pageNumber);
        return;
    }
    const std::optional<QPointF> point = pagePointToDocument(pageNumber, QPointF(0, *top));
    const double scale = _viewer._matrix.m11();
    goToMatrix(_viewer._clamped(QTransform(scale, 0, 0, scale, _viewer._matrix.dx(), -point->y() * scale)),
               kPageAnimationMs);
}

void PdfViewerController::invalidate()
{
    // Layers record a generation, so raising the number sets those built earlier apart from the
    // current state; the repaint is then only scheduled, not done here.
    ++_viewer._generation;
    _viewer.viewport()->update();
}

bool PdfViewerController::isPageVisible(int pageNumber) const
{
    if (!_validPage(pageNumber))
        return false;
    const QRectF view(QPointF(0, 0), QSizeF(_viewer.viewport()->size()));
    // A page that merely touches the view's edge does not count, since intersects() needs a real
    // overlap.
    return _viewer._matrix.mapRect(_viewer._pageRects[pageNumber - 1]).intersects(view);
}

QList<QRectF> PdfViewerController::pageRects() const
{
    return _viewer._pageRects;
}

QTransform PdfViewerController::matrix() const
{
    return _viewer._matrix;
}

QPointF PdfViewerController::globalToLocal(const QPoint &global) const
{
    return _viewer.viewport()->mapFromGlobal(global);
}

QPointF PdfViewerController::localToGlobal(const QPointF &local) const
{
    return _viewer.viewport()->mapToGlobal(local);
}

QPointF PdfViewerController::localToDocument(const QPointF &local) const
{
    return _viewer._matrix.inverted().map(local);
}

QPointF PdfViewerController::documentToLocal(const QPointF &document) const
{
    return _viewer._matrix.map(document);
}

std::optional<QPointF> PdfViewerController::documentToPagePoint(int pageNumber, const QPointF &document) const
{
    if (!_validPage(pageNumber))
        return std::nullopt;
    const QRectF rect = _viewer._pageRects[pageNumber - 1];
    const PdfPage &page = _viewer._pages[pageNumber - 1];
    // One factor serves both axes, which relies on the layout keeping the page's proportions. For
    // a 600 by 800 point page laid out 300 wide at top 408, document y 508 becomes 800 - 100 * 2 =
    // 600.
    const double s = page.width / rect.width();
    return QPointF((document.x() - rect.left()) * s, page.height - (document.y() - rect.top()) * s);
}

// The inverse of documentToPagePoint(): in the same example, page y 600 gives 408 + (800 - 600) *
// 0.5 = 508.
std::optional<QPointF> PdfViewerController::pagePointToDocument(int pageNumber, const QPointF &pagePoint) const
{
    if (!_validPage(pageNumber))
        return std::nullopt;
    const QRectF rect = _viewer._pageRects[pageNumber - 1];
    const PdfPage &page = _viewer._pages[pageNumber - 1];
    const double s = rect.width() / page.width;
    return QPointF(rect.left() + pagePoint.x() * s, rect.top() + (page.height - pagePoint.y()) * s);
}

QRectF PdfViewerController::calcRectForRectInsidePage(const PdfTextRect &rect, const QSizeF &pageSize,
                                                      const QSizeF &viewSize)
{
    if (pageSize.width() <= 0 || pageSize.height() <= 0)
        return {};
    const double sx = viewSize.width() / pageSize.width();
    const double sy = viewSize.height() / pageSize.height();
    // The flip turns the text's top, the larger y in page points, into the smaller y of the
    // result. On a page 800 high shown at 400, top 700 and bottom 680 become 50 and 60.
    return QRectF(QPointF(rect.left * sx, (pageSize.height() - rect.top) * sy),
                  QPointF(rect.right * sx, (pageSize.height() - rect.bottom) * sy));
}

// The range excludes end and is cut to the list's bounds. Nothing is returned if no usable
// rectangle lies in it.
std::optional<PdfTextRect> PdfViewerController::boundingRectOf(const QList<PdfTextRect> &charRects, int start, int end)
{
    std::optional<PdfTextRect> bounds;
    for (int i = std::max(start, 0); i < end && i < charRects.size(); ++i) {
        const PdfTextRect &rect = charRects[i];
        // Inverted rectangles and single points are skipped, as they would stretch the bounds to a
        // meaningless place. One with no width but some height still counts.
        if (rect.right < rect.left || rect.top < rect.bottom || (rect.right == rect.left && rect.top == rect.bottom))
            continue;
        if (!bounds) {
            bounds = rect;
            continue;
        }
        bounds->left = std::min(bounds->left, rect.left);
        // With y pointing up, the union takes the largest top and the smallest bottom.
        bounds->top = std::max(bounds->top, rect.top);
        bounds->right = std::max(bounds->right, rect.right);
        bounds->bottom = std::min(bounds->bottom, rect.bottom);
    }
    return bounds;
}

QList<PdfPage> PdfViewerController::pages() const
{
    return _viewer._pages;
}

void PdfViewerController::setPageTextSource(std::function<QFuture<std::optional<PdfPageText>>(int pageNumber)> source)
{
    _viewer._pageTextSource = std::move(source);
    // Texts kept for handle dragging came from the previous source and must not be mixed with the
    // new one's.
    _viewer._handleTexts.clear();
}

QCoro::Task<> PdfViewerController::setTextSelectionPointRange(PdfTextSelectionPoint start, PdfTextSelectionPoint end)
{
    PdfViewer *viewer = &_viewer;
    // The serial shows whether the viewer accepted the points. If it is unchanged, waiting would
    // leave the caller suspended until some unrelated announcement.
    const quint64 before = viewer->_selectionSerial;
    viewer->_setTextSelection(std::move(start), std::move(end));
    if (viewer->_selectionSerial == before)
        co_return; // ignored: nothing will be announced
    PdfViewer::SelectionAnnounced announced{viewer};
    co_await announced;
}

// Waits without comparing serials, so it depends on _clearTextSelection() leading to an
// announcement even when nothing was selected.
QCoro::Task<> PdfViewerController::clearTextSelection()
{
    PdfViewer *viewer = &_viewer;
    viewer->_clearTextSelection();
    PdfViewer::SelectionAnnounced announced{viewer};
    co_await announced;
}

bool PdfViewerController::hasTextSelection() const
{
    return _viewer._selection.has_value();
}

std::optional<PdfTextSelectionPoint> PdfViewerController::textSelectionStart() const
{
    if (!_viewer._selection)
        return std::nullopt;
    return _viewer._selection->start;
}

std::optional<PdfTextSelectionPoint> PdfViewerController::textSelectionEnd() const
{
    if (!_viewer._selection)
        return std::nullopt;
    return _viewer._selection->end;
}

QList<PdfPageTextRange> PdfViewerController::selectedTextRanges() const
{
    return _viewer._selectedRanges();
}

// One part per page range, in the order the viewer gives them, with a line break between pages.
QString PdfViewerController::selectedText() const
{
    QStringList parts;
    for (const PdfPageTextRange &range : _viewer._selectedRanges())
        parts.append(range.text());
    return parts.join(QLatin1Char('\n'));
}

bool PdfViewerController::isDraggingSelectionHandle() const
{
    return _viewer._handleDrag != 0;
}

bool PdfViewerController::hasPendingTextSelectionChange() const
{
    // A change passes through two stages, loading page texts and a queued announcement; either one
    // means listeners have not yet heard of the latest selection.
    return _viewer._selectionAnnouncePending || _viewer._selectionLoadsPending > 0;
}
