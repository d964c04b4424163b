/*
 * Controls how the pages are shown and how they react: fading, reflowed text, the fit-width lock,
 * pinches, theme colours and the messages about text selection. The reflow mode, its font size and
 * the lock live in notifiers, and the methods read them back from there. The viewer gets its
 * permissions and callbacks from _applyViewerConfiguration, which has to run again after each
 * change of the lock. Pointer events set the flags that decide whether a gesture may pan or zoom,
 * and the scale callbacks then either refit the page or release the lock.
 */
#include "features/pdf_reader/pdf_reader_screen.h"

#include "core/utils/bool_notifier.h"
#include "core/utils/double_notifier.h"
#include "core/utils/log_categories.h"
#include "reader_stores/highlight_manager.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_text_cache.h"
#include "reader_stores/reader_settings_manager.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"
#include "services/window_services.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/item_scroll_controller.h"

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QVariantAnimation>

#include <qcoro/qcorofuture.h>

#include <cmath>

namespace {

// Hides the pages while they move: painting the viewer through an opacity
// effect would render it off-screen on every frame.
class PdfViewerFadeCover : public QWidget
{
public:
    // The colour is a function asked at every paint, so the cover follows a theme change without
    // being told. Mouse events pass through to the viewer below.
    PdfViewerFadeCover(QWidget *parent, std::function<QColor()> color) : QWidget(parent), _color(std::move(color))
    {
        setObjectName(QStringLiteral("pdfViewerFadeCover"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    void setCoverOpacity(qreal opacity)
    {
        _opacity = opacity;
        // At zero the cover is hidden altogether, so it costs no painting while the pages are
        // fully visible.
        setVisible(opacity > 0.0);
        update();
    }
    qreal coverOpacity() const { return _opacity; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        QColor color = _color();
        color.setAlphaF(std::clamp(_opacity, 0.0, 1.0));
        painter.fillRect(rect(), color);
    }

private:
    std::function<QColor()> _color;
    qreal _opacity = 0.0;
};

} // namespace

// Fades the pages by animating the cover, whose opacity is the inverse of the viewer's: a viewer
// opacity of 0.25 means a cover at 0.75. Each fade starts from the cover's present opacity, so one
// that interrupts another continues without a jump.
void PdfReaderScreen::_setViewerOpacity(double opacity)
{
    if (!_viewerCover) {
        _viewerCover = new PdfViewerFadeCover(_viewer->parentWidget(), [this] { return pageAreaColor(); });
        // The cover is a sibling of the viewer and is placed by hand. eventFilter repeats this
        // when the viewer is resized.
        _viewerCover->setGeometry(_viewer->geometry());
    }
    _viewerOpacity = opacity;
    auto *cover = static_cast<PdfViewerFadeCover *>(_viewerCover);
    cover->raise();
    _raiseChrome(); // the cover hides the pages, never the chrome
    // A running fade is removed first, or two animations would write to the same cover. One that
    // has finished deletes itself and leaves the guarded pointer null.
    delete _viewerFade.data();
    auto *animation = new QVariantAnimation(cover);
    animation->setDuration(kViewerFadeMs);
    animation->setStartValue(cover->coverOpacity());
    animation->setEndValue(1.0 - opacity);
    QEasingCurve easeInOut(QEasingCurve::BezierSpline);
    easeInOut.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    animation->setEasingCurve(easeInOut);
    connect(animation, &QVariantAnimation::valueChanged, cover,
            [cover](const QVariant &value) { cover->setCoverOpacity(value.toReal()); });
    _viewerFade = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

// --- view modes ------------------------------------------------------------------------

bool PdfReaderScreen::isReflowMode() const
{
    return _isReflowModeNotifier->value();
}

double PdfReaderScreen::reflowFontSize() const
{
    return _reflowFontSizeNotifier->value();
}

bool PdfReaderScreen::isLockMode() const
{
    return _isLockModeNotifier->value();
}

void PdfReaderScreen::_toggleReflowMode(bool enabled)
{
    // Saving comes first, and if it fails the mode stays as it was. A call with the present mode
    // skips the save but still moves to the current page.
    if (enabled != isReflowMode() && !_saveReflowMode(enabled))
        return;
    int page = 1;
    if (_currentPage)
        page = *_currentPage;
    else if (enabled && _viewer->controller().currentPageNumber() > 0)
        page = _viewer->controller().currentPageNumber();
    _isReflowModeNotifier->setValue(enabled);
    emit reflowModeChanged(enabled);
    if (enabled) {
        _ensureReflowPagesLoading();
        // Pages count from 1 and list rows from 0, so page 5 is row 4. The jump waits an event
        // loop turn to give the list, which appears with the mode change, time to attach.
        QTimer::singleShot(0, this, [this, page] {
            if (_reflowScrollController->isAttached())
                _reflowScrollController->jumpTo(page - 1);
        });
        return;
    }
    if (_viewer->controller().isReady())
        _viewer->controller().goToPage(page, true);
}

// Lets one progressive load run at a time. The callback's return value tells the loader whether to
// go on: it stops when reflow mode ends, the document is replaced or the screen is gone. The
// loading flag is cleared on such a stop or at the last page.
void PdfReaderScreen::_ensureReflowPagesLoading()
{
    if (_isReflowLoading || !_document || !isReflowMode())
        return;
    _isReflowLoading = true;
    QPointer<PdfReaderScreen> self(this);
    QPointer<PdfDocument> loading(_document);
    const int last = _document->pageCount();
    _document->loadPagesProgressively([self, loading, last](const PdfPage &page) {
        const bool goOn = self && self->isReflowMode() && loading && self->_document == loading;
        if (self && (!goOn || page.pageNumber >= last))
            self->_isReflowLoading = false;
        return goOn;
    });
    // With no pages there is no last page whose callback could clear the flag, so it is cleared
    // here.
    if (last <= 0)
        _isReflowLoading = false;
}

void PdfReaderScreen::_maybePerformInitialReflowJump()
{
    // The pending flag is dropped only once the mode and the document are both ready, so this can
    // be called at any stage and jumps a single time.
    if (!_initialReflowJumpPending || !isReflowMode() || !_document || _document->pageCount() <= 0)
        return;
    _initialReflowJumpPending = false;
    const int page = _currentPage.value_or(_calculateInitialPageNumber().value_or(1));
    _jumpReflowListWhenAttached(page - 1);
}

void PdfReaderScreen::_jumpReflowListWhenAttached(int index, int attempts)
{
    // Each try waits one event loop turn. With attempts at 2 there are up to three tries, at 2, 1
    // and 0, and then it gives up silently.
    QTimer::singleShot(0, this, [this, index, attempts] {
        if (_reflowScrollController->isAttached()) {
            _reflowScrollController->jumpTo(index);
            return;
        }
        if (attempts > 0)
            _jumpReflowListWhenAttached(index, attempts - 1);
    });
}

void PdfReaderScreen::_updateReflowFontSize(double size)
{
    if (size != reflowFontSize() && !_saveReflowFontSize(size))
        return;
    _reflowFontSizeNotifier->setValue(size);
}

// --- lock mode and gestures -----------------------------------------------------------------

void PdfReaderScreen::_toggleLockMode()
{
    const bool locked = !isLockMode();
    _isLockModeNotifier->setValue(locked);
    // This reads the lock from the notifier, so it must follow setValue. Only locking refits the
    // page, and unlocking leaves the zoom as it is.
    _applyViewerConfiguration();
    if (locked)
        _fitWidthOfPage(_currentPage.value_or(1));
}

void PdfReaderScreen::_fitWidthOfPage(int page)
{
    if (const auto fit = _viewer->controller().calcMatrixForFitWidth(page))
        _viewer->controller().goToMatrix(*fit, 0);
}

void PdfReaderScreen::_applyViewerConfiguration()
{
    const bool locked = isLockMode();
    _viewer->setLockMode(locked);
    // The lock stops zooming but not panning, while a pressed mouse stops both.
    _viewer->scaleEnabled = !locked && !_isMousePointerDown;
    _viewer->panEnabled = !_isMousePointerDown;
    _viewer->onPageChanged = [this](int page) { _onPageChanged(page); };
    _viewer->onScaleStart = [this] { _onScaleStart(); };
    _viewer->onScaleUpdate = [this](double scale) { _onScaleUpdate(scale); };
    _viewer->onScaleEnd = [this] { _onScaleEnd(); };
    _viewer->onPointer = [this](const PdfPointerEvent &event) {
        // Whatever is not a finger, a pen included, is treated like a mouse and selects text when
        // dragged.
        const bool touch = event.pointerType == QPointingDevice::PointerType::Finger;
        switch (event.phase) {
        case PdfPointerPhase::down:
            _isPointerDown = true;
            _isMousePointerDown = !touch;
            break;
        case PdfPointerPhase::up:
        case PdfPointerPhase::cancel:
            _isPointerDown = false;
            _isMousePointerDown = false;
            break;
        // A move changes neither flag, so it skips the update of the permissions below.
        case PdfPointerPhase::move: _onViewerPointerMove(event); return;
        }
        // A mouse drag selects text: no panning or zooming under it.
        _viewer->scaleEnabled = !isLockMode() && !_isMousePointerDown;
        _viewer->panEnabled = !_isMousePointerDown;
        if (event.phase == PdfPointerPhase::down)
            _onViewerPointerDown(event);
        else
            _onViewerPointerEnd(event);
    };
    _viewer->onTap = [this](const PdfTap &tap) { return _handleGeneralTap(tap); };
    _viewer->selectionHandleBuilder = [this](const PdfSelectionHandleAnchor &anchor) {
        return _buildSelectionHandle(anchor);
    };
}

void PdfReaderScreen::_onScaleStart()
{
    // _onScaleUpdate goes back to this matrix to hold the page still under a mouse drag.
    _gestureStartMatrix = _viewer->controller().matrix();
    _zoomedDuringGesture = false;
}

void PdfReaderScreen::_onScaleUpdate(double scale)
{
    if (_isMousePointerDown) {
        // Mouse drags select text; the page never moves under them.
        _viewer->controller().goToMatrix(_gestureStartMatrix, 0);
        return;
    }
    if (!isLockMode() || scale == 1.0)
        return;
    _zoomedDuringGesture = true;
    // While locked, a small pinch is only noted, and _onScaleEnd returns the page to fit width. A
    // pinch beyond the threshold in either direction releases the lock and zooms.
    if (std::abs(scale - 1.0) > kUnlockScaleDelta) {
        _isLockModeNotifier->setValue(false);
        _applyViewerConfiguration();
        // The viewer zooms from here on; it starts where the pinch is now.
        const QTransform current = _viewer->controller().matrix();
        const QPointF centre(_viewer->viewport()->width() / 2.0, _viewer->viewport()->height() / 2.0);
        const QPointF document = current.inverted().map(centre);
        const double to = current.m11() * scale;
        // Keeps the document point at the viewport's centre in place. With the centre at (400,
        // 300), a zoom of 2 and an offset of (-200, -100), that point is (300, 200). A scale of
        // 1.5 gives zoom 3 and the offset (-500, -300), which maps it to (400, 300) again.
        _viewer->controller().goToMatrix(
            QTransform(to, 0, 0, to, centre.x() - document.x() * to, centre.y() - document.y() * to), 0);
    }
}

void PdfReaderScreen::_onScaleEnd()
{
    // If the pinch released the lock, isLockMode() is false by now and the new zoom is kept.
    if (isLockMode() && _zoomedDuringGesture && _viewer->controller().isReady())
        _fitWidthOfPage(_viewer->controller().currentPageNumber() > 0 ? _viewer->controller().currentPageNumber()
                                                                       : _currentPage.value_or(1));
    _zoomedDuringGesture = false;
}

bool PdfReaderScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _viewer && event->type() == QEvent::Resize && _viewerCover)
        _viewerCover->setGeometry(_viewer->geometry());
    if (watched == _viewer && event->type() == QEvent::Resize && isLockMode()) {
        // The filter sees the event before the viewer does, so the refit waits until the viewer
        // has handled its new size. The lock may be released in the meantime and is checked again.
        QTimer::singleShot(0, this, [this] {
            if (!isLockMode())
                return;
            const int current = _viewer->controller().currentPageNumber();
            _fitWidthOfPage(current > 0 ? current : _currentPage.value_or(1));
        });
    }
    return QWidget::eventFilter(watched, event);
}

// --- theme -------------------------------------------------------------------------------

QColor PdfReaderScreen::_pageBackgroundColor(const QString &themeId)
{
    // These are the same two themes that pageColorFilter recolours, so a new dark theme has to be
    // added in both places to keep the pages and their surroundings matched.
    if (themeId == QStringLiteral("dark") || themeId == QStringLiteral("true_dark_red"))
        return QColor(0xFF000000u);
    return QColor(0xEE, 0xEE, 0xEE);
}

PdfColorFilter PdfReaderScreen::pageColorFilter(const QString &themeId)
{
    if (themeId == QStringLiteral("dark"))
        return PdfColorFilter::invert;
    if (themeId == QStringLiteral("true_dark_red"))
        return PdfColorFilter::redInk;
    return PdfColorFilter::none;
}

QColor PdfReaderScreen::pageAreaColor() const
{
    return _pageBackgroundColor(_context.themeManager().themeId());
}

void PdfReaderScreen::_applyTheme()
{
    const QString themeId = _context.themeManager().themeId();
    QPalette palette = _contentPage->palette();
    palette.setColor(QPalette::Window, _pageBackgroundColor(themeId));
    _contentPage->setPalette(palette);
    _viewer->setColorFilter(pageColorFilter(themeId));
    // Highlight colours follow the theme too.
    _invalidateViewer();
    if (_reflowView)
        _updateReflowView();
}

// --- highlights, messages ------------------------------------------------------------------

void PdfReaderScreen::_invalidateViewer()
{
    _viewer->controller().invalidate();
}

void PdfReaderScreen::_onMissingJapaneseTokenizer()
{
    ReaderSettingsManager &settings = _context.readerSettingsManager();
    // Once the setting is off, further calls end here, so the message does not repeat.
    if (!settings.smartSelectionEnabled())
        return;
    settings.setSmartSelection(false, ReaderSettingsManager::IfNotSaved::applyForThisRun);
    if (CopyableSnackBar *current = CopyableSnackBar::current(this))
        current->dismiss();
    if (CopyableSnackBar *bar = CopyableSnackBar::show(
            this, QStringLiteral("Japanese snap selection was turned off because tokenizer files are missing.")))
        bar->setDisplayMs(kSnackBarMs);
}

QCoro::Task<> PdfReaderScreen::_maybeWarnNoTextLayer(QPointF documentPosition)
{
    if (_noTextWarningShown || !_selectionCoordinator || !_textCache || !_viewer->controller().isReady())
        co_return;
    const QList<QRectF> rects = _viewer->controller().pageRects();
    int pageNumber = 0;
    for (int i = 0; i < rects.size(); ++i) {
        const QRectF &r = rects[i];
        // The right and bottom edges are excluded, so a point on a shared edge belongs to one
        // page: with pages spanning 0 to 100 and 100 to 200, y = 100 is on the second.
        if (documentPosition.x() >= r.left() && documentPosition.x() < r.right() && documentPosition.y() >= r.top() &&
            documentPosition.y() < r.bottom()) {
            pageNumber = i + 1;
            break;
        }
    }
    if (pageNumber == 0)
        co_return;
    QPointer<PdfReaderScreen> self(this);
    QFuture<std::optional<PdfPageText>> loading = _textCache->pageText(pageNumber);
    const std::optional<PdfPageText> text = co_await loading;
    // During the wait the screen may have been destroyed, or another call may have shown the
    // warning, so both are checked again before any member is used.
    if (!self || _noTextWarningShown)
        co_return;
    if (text && !text->text.isEmpty())
        co_return;
    _noTextWarningShown = true;
    const AppLocalizations *texts = AppLocalizations::of(this);
    if (CopyableSnackBar *bar = CopyableSnackBar::show(
            this, texts ? texts->pdfNoSelectableText() : QStringLiteral("This page has no selectable text.")))
        bar->setDisplayMs(kSnackBarMs);
}
