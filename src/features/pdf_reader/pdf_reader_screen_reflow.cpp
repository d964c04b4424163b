// The PDF reader's reflow mode on screen: the reflow view in place of the
// page viewer, its taps, its long-press drags with the magnifier, and the
// selection box the menu is placed at.
#include "features/pdf_reader/pdf_reader_screen.h"

#include "core/theme/theme_mode.h"
#include "core/utils/bool_notifier.h"
#include "pdf/pdf_document.h"
#include "pdf/pdf_reflow_cache.h"
#include "features/pdf_reader/pdf_reflow_selection_controller.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "core/theme/reader_theme_palette.h"
#include "features/reader_chrome/reader_magnifier_overlay.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "services/guidance_service.h"
#include "services/theme_manager.h"
#include "services/window_services.h"
#include "shared/widgets/item_positions_listener.h"
#include "shared/widgets/item_scroll_controller.h"

#include <QLayout>

// Null whenever the reflow view does not exist. The jump code uses this as its test for reflow
// mode, so it follows the widget and not the setting.
PdfReflowView *PdfReaderScreen::reflowView() const
{
    return _reflowView;
}

// Brings the widgets in line with the mode and can be called repeatedly: the first call in reflow
// mode builds the view, later ones only recolour and show it, and a call outside the mode removes
// it.
void PdfReaderScreen::_updateReflowView()
{
    // The mode alone is not enough: until the document, the cache and the selection controller all
    // exist, the page viewer stays on screen.
    const bool wanted = isReflowMode() && _document && _reflowCache && _reflowSelectionController;
    if (!wanted) {
        if (_reflowView) {
            // The guarded pointer turns null by itself, so the next call in reflow mode builds a
            // fresh view.
            delete _reflowView.data();
            // The view may go in the middle of a drag; the magnifier is cleared here so that it
            // does not stay behind.
            if (_isDragSelecting && _magnifier) {
                _magnifier->setPosition(std::nullopt);
                _magnifier->setSelecting(false, false);
            }
        }
        _viewer->show();
        return;
    }
    const QString themeId = _context.themeManager().themeId();
    const bool darkApp = _context.themeManager().themeMode() == ThemeMode::dark;
    if (!_reflowView) {
        QPointer<PdfReaderScreen> self(this);
        PdfReflowViewInputs inputs;
        inputs.document = _document;
        // The view borrows the cache and, below, the selection controller. Both remain owned by
        // the screen and have to outlive the view.
        inputs.reflowCache = _reflowCache.get();
        inputs.itemScrollController = _reflowScrollController;
        inputs.itemPositionsListener = _reflowPositionsListener;
        inputs.fontSizeNotifier = _reflowFontSizeNotifier;
        inputs.selectionController = _reflowSelectionController.get();
        inputs.selection = &_context.selectionNotifier();
        inputs.timers = _timers;
        inputs.palette = ReaderThemePalette::resolve(this, themeId);
        inputs.darkAppTheme = darkApp;
        inputs.onPageNumberChanged = [self](int page) {
            if (self)
                self->_onReflowPageNumberChanged(page);
        };
        inputs.onDragSelectingChanged = [self](bool dragging) {
            if (self)
                self->_onReflowDragSelectingChanged(dragging);
        };
        inputs.onTapUp = [self](QPointF globalPosition) {
            if (self)
                self->_handleReflowTap(globalPosition);
        };
        auto *view = new PdfReflowView(std::move(inputs), _readingArea);
        _readingArea->layout()->addWidget(view);
        view->setHighlights(_bookHighlights());
        // Must be set before the next line, since _updateReflowSearchMarks returns at once without
        // a view and the matches already found would stay unmarked.
        _reflowView = view;
        _updateReflowSearchMarks();
        connect(view, &PdfReflowView::magnifierPositionChanged, this, &PdfReaderScreen::_onReflowMagnifierMoved);
        // The menu rides along with the text it points at.
        connect(_reflowPositionsListener, &ItemPositionsListener::itemPositionsChanged, view, [self] {
            // The connection is bound to the view, not the screen: the listener is handed to each
            // new view, and otherwise every rebuild would add one more connection.
            if (self && self->_showSelectionMenu)
                self->_placeSelectionMenu();
        });
        // The list starts at the reading position, so the first page it
        // reports is that one and not the document's first.
        // Before the saved position is applied the viewer's first report
        // (page 1) is no reading position.
        int page = 0;
        if (!_initialPageApplied)
            page = _calculateInitialPageNumber().value_or(1);
        else if (_currentPage)
            page = *_currentPage;
        else if (_viewer->controller().isReady())
            page = _viewer->controller().currentPageNumber();
        // Page 12 becomes item 11. If no source knew a page, the 0 is raised to 1 and the list
        // starts at its first item.
        _reflowScrollController->jumpTo(std::max(page, 1) - 1);
    } else {
        // An existing view keeps its place in the text; only the colours are renewed.
        _reflowView->setColors(ReaderThemePalette::resolve(this, themeId), darkApp);
    }
    // Hidden but not destroyed: its controller is still asked for readiness by the jumps and
    // drives the text search.
    _viewer->hide();
    _reflowView->show();
    // A newly added child widget lies above its siblings, so the chrome has to be lifted over the
    // reflow view again.
    _raiseChrome();
}

void PdfReaderScreen::_onReflowDragSelectingChanged(bool dragging)
{
    // The drag is this view's own pointer: the menu waits for its end.
    _isDragSelecting = dragging;
    // Both flags are set before the menu is updated, so the update already sees the drag under
    // way.
    _isPointerDown = dragging;
    if (_magnifier) {
        _magnifier->setSelecting(dragging, true);
        if (!dragging)
            _magnifier->setPosition(std::nullopt);
    }
    if (dragging) {
        _updateSelectionMenu();
        return;
    }
    // The selection change is handled only now that the drag is over, and only if the drag left a
    // selection.
    if (_selectionCoordinator && _selectionCoordinator->snapshot())
        _onSelectionChanged();
}

void PdfReaderScreen::_onReflowMagnifierMoved()
{
    // The position is fetched from the view, as this slot takes no argument; the view may be gone
    // by then.
    if (_magnifier && _reflowView)
        _magnifier->setPosition(_reflowView->magnifierPosition());
}

QCoro::Task<> PdfReaderScreen::_handleReflowTap(QPointF globalPosition)
{
    _handleOutsideInteraction(globalPosition.toPoint());
    PdfReflowSelectionController *controller = _reflowSelectionController.get();
    if (!controller || !_reflowView)
        co_return;
    // A highlight under the finger comes first, then an open selection, and only then the bars.
    const std::optional<PdfReflowHighlightHit> hit =
        controller->highlightAt(_reflowView, globalPosition, _bookHighlights());
    if (!hit) {
        if (_selectionCoordinator && _selectionCoordinator->snapshot()) {
            // This tap is used up by closing the selection; showing or hiding the bars takes
            // another one.
            _dismissSelection();
            co_return;
        }
        _context.guidance().completeTask(GuidanceTaskId::oneClickToggleBars);
        _setFloatingToolbarShown(!_showFloatingToolbar);
        _updateChrome();
        co_return;
    }
    _activeHighlight = hit->highlight;
    // Highlights whose id starts with "dict_" become active and get selected like the others, but
    // do not open the menu here.
    if (!hit->highlight.id.startsWith(QStringLiteral("dict_")))
        _setSelectionMenuShown(true);
    QPointer<PdfReaderScreen> self(this);
    // Copies held in the coroutine's own frame, so they last through the wait below.
    const Highlight highlight = hit->highlight;
    const PdfReflowBlock block = hit->block;
    QCoro::Task<bool> selecting = controller->selectHighlight(highlight, block);
    co_await selecting;
    Q_UNUSED(self);
}

// Gives the box in the coordinates of _readingArea in both modes; no value means there is no place
// for the menu.
std::optional<QRectF> PdfReaderScreen::_selectionMenuBox() const
{
    if (isReflowMode() && _reflowView) {
        // A hidden list ends the search here, without falling back to the page viewer's box.
        if (!_reflowSelectionController || !_reflowView->isVisible())
            return std::nullopt;
        return _reflowSelectionController->selectionRectRelativeTo(_reflowView, _readingArea);
    }
    const std::optional<QRectF> inViewer = _selectionBoxInViewer();
    if (!inViewer)
        return std::nullopt;
    // The viewer's box counts from its viewport. If the viewport starts 40 below the top of the
    // reading area, a box at y 100 is moved to 140.
    const QPointF offset = _viewer->viewport()->mapTo(_readingArea, QPoint(0, 0));
    return inViewer->translated(offset);
}
