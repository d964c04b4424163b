// The PDF reader's selection side: pointer input on the page viewer becomes
// a drag selection, a token selection, a tapped highlight or a toolbar
// toggle; the shared selection menu and the handles are placed at the
// selection; the menu's actions write the highlight store; AI answers are
// saved as notes or as look-ups; the magnet switch.
#include "features/pdf_reader/pdf_reader_screen.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "features/books/book_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "language/dictionary/dictionary_manager.h"
#include "reader_stores/highlight_manager.h"
#include "reader_stores/reader_settings_manager.h"
#include "features/pdf_reader/pdf_reflow_selection_controller.h"
#include "features/pdf_reader/pdf_selection_coordinator.h"
#include "features/reader_ai/ai_lookup_record.h"
#include "features/reader_chrome/reader_language_rules.h"
#include "features/reader_chrome/smart_selection_toggle.h"
#include "features/reader_chrome/reader_magnet_switch.h"
#include "features/reader_chrome/reader_magnifier_overlay.h"
#include "features/reader_chrome/reader_progress_overlay.h"
#include "features/pdf_reader/pdf_settings_sheet.h"
#include "features/pdf_reader/pdf_highlight_painter.h"
#include "features/pdf_reader/pdf_viewer.h"
#include "features/pdf_reader/pdf_viewer_controller.h"
#include "features/lookup/menu_anchor_info.h"
#include "features/lookup/selection_menu_layout_delegate.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "l10n/app_localizations.h"
#include "layout/views/lookup_marks.h"
#include "features/pdf_reader/pdf_reflow_view.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_session.h"
#include "services/guidance_service.h"
#include "services/window_services.h"
#include "shared/widgets/write_failure_notice.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLineF>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace {

// These three are summed only in _isSelectionMenuAbove: together they ask for 80 pixels between
// the bottom of the selection and the bottom of the viewport before the menu counts as being
// below.
constexpr double kPdfSelMenuGap = 8.0;
constexpr double kPdfSelMenuRoom = 60.0;
constexpr double kPdfSelMenuMargin = 12.0;

// Reads the page number back out of a node id: "page_12" gives 12, while "page_" and "page_3x"
// fail the conversion and give nullopt. The number itself isn't checked against the book, so a
// caller must not take it for an existing page.
std::optional<int> pdfSelPageOf(const QString &nodeId)
{
    if (!nodeId.startsWith(QStringLiteral("page_")))
        return std::nullopt;
    bool ok = false;
    const int page = nodeId.mid(5).toInt(&ok);
    return ok ? std::optional<int>(page) : std::nullopt;
}

// Looks for the text fragment whose half-open span holds the hit character; with start 10 and
// length 5, indexes 10 to 14 match. A character that no fragment covers counts as horizontal.
bool pdfSelIsVertical(const PdfCharHit &hit)
{
    for (const PdfTextFragment &fragment : hit.pageText.fragments)
        if (hit.charIndex >= fragment.start && hit.charIndex < fragment.start + fragment.length)
            return fragment.direction == QStringLiteral("vrtl");
    return false;
}

} // namespace

// --- pointer input --------------------------------------------------------------------------

std::optional<QPointF> PdfReaderScreen::_documentPositionForGlobal(QPoint globalPosition) const
{
    // Hit tests need document coordinates, and these exist only while the viewer is ready and
    // visible. Callers take nullopt as "no hit" and stop.
    if (!_viewer || !_viewer->controller().isReady() || !_viewer->isVisible())
        return std::nullopt;
    const QPointF local = _viewer->controller().globalToLocal(globalPosition);
    return _viewer->controller().localToDocument(local);
}

// Starts each press from a clean state, so nothing left from an earlier drag can steer this one.
// The selection itself stays: whether it goes is decided at the release, once it is known if the
// pointer moved and which button was used.
void PdfReaderScreen::_onViewerPointerDown(const PdfPointerEvent &event)
{
    const QPoint global = _viewer->controller().localToGlobal(event.localPosition).toPoint();
    _moved = false;
    _secondaryDown = event.buttons.testFlag(Qt::RightButton);
    _isDragSelecting = false;
    _downGlobal = global;
    // Only a finger counts as touch. Any other pointer type, a pen included, takes the mouse path:
    // dragging selects at once and the magnifier may show.
    _touchDown = event.pointerType == QPointingDevice::PointerType::Finger;
    _dragAnchor.reset();
    _lastDragHit.reset();
    // Stamps the press. Hit tests and snapping finish later, so each coroutine remembers the
    // serial it began with and drops its result if that has changed: an answer asked for under
    // press 4 is ignored once press 5 has begun.
    ++_pressSerial;
    if (_showSelectionMenu)
        _setSelectionMenuShown(false);
    _handleOutsideInteraction(global);
    // A finger gets no anchor here, so its plain drag doesn't select. Its anchor comes from
    // _smartSelectAt after a long press or a double tap.
    if (!_touchDown && !_secondaryDown)
        _captureMouseDragStart(global);
}

// Finds the character under the press in the background and keeps it as the fixed end of a
// possible drag. Without an anchor _onViewerPointerMove starts no drag, so a press away from any
// text just passes.
QCoro::Task<> PdfReaderScreen::_captureMouseDragStart(QPoint globalPosition)
{
    // The screen can be destroyed while the coroutine is suspended, so after each await the
    // guarded pointer is tested before any member is touched.
    QPointer<PdfReaderScreen> self(this);
    PdfSelectionCoordinator *coordinator = _selectionCoordinator.get();
    const std::optional<QPointF> document = _documentPositionForGlobal(globalPosition);
    if (!coordinator || !document)
        co_return;
    const quint64 serial = _pressSerial;
    // A drag may start in the margin just before a line.
    QCoro::Task<std::optional<PdfCharHit>> hitting = coordinator->hitTestCharacter(
        *document, PdfSelectionCoordinator::kHitTolerance, PdfSelectionCoordinator::kDragLineReach);
    const std::optional<PdfCharHit> hit = co_await hitting;
    // Only for the press that asked, while it is still held.
    if (!self || !hit || !self->_isPointerDown || self->_pressSerial != serial)
        co_return;
    self->_dragAnchor = std::make_unique<PdfCharHit>(*hit);
}

void PdfReaderScreen::_onViewerPointerMove(const PdfPointerEvent &event)
{
    if (!_isPointerDown)
        return;
    const QPoint global = _viewer->controller().localToGlobal(event.localPosition).toPoint();
    // The distance is measured from the press point, not from the previous move, so slow movement
    // adds up. Once past the slop _moved stays true until the release, even if the pointer comes
    // back to where it started.
    if (QLineF(global, _downGlobal).length() > kDragSlop) {
        // Tested before _moved is set, so a mouse drag can begin only on the first move past the
        // slop, and only if the anchor has been found by then.
        if (!_moved && !_touchDown && !_isDragSelecting && _dragAnchor)
            _isDragSelecting = true;
        _moved = true;
    }
    // Also serves drags that a long press or a double tap began by setting _isDragSelecting. Their
    // anchor arrives later from _smartSelectAt, and until it does the moves here change nothing.
    if (_isDragSelecting && _dragAnchor) {
        _updateDragSelection(global);
        if (!_touchDown && _magnifier) {
            _magnifier->setSelecting(true, false);
            _magnifier->setPosition(QPointF(global));
        }
    }
}

void PdfReaderScreen::_onViewerPointerEnd(const PdfPointerEvent &event)
{
    Q_UNUSED(event);
    // The press state is copied before it is reset: the decisions further down need the old
    // values, while the next press and any pending coroutine must find the drag already over.
    const bool moved = _moved;
    const bool wasDragging = _isDragSelecting;
    const bool secondary = _secondaryDown;
    _isDragSelecting = false;
    _dragAnchor.reset();
    _lastDragHit.reset();
    _moved = false;
    _secondaryDown = false;
    if (_magnifier) {
        _magnifier->setPosition(std::nullopt);
        _magnifier->setSelecting(false, false);
    }
    const QDateTime now = _clock->now();
    // A release soon after the previous one is taken as the second half of a double tap. It must
    // not dismiss, or the token that the double tap selects would be cleared by its own release.
    // Drag releases are timed too, as the time is stored before the branch below.
    const bool secondRelease = _lastReleaseTime && _lastReleaseTime->msecsTo(now) < kDoubleReleaseMs;
    _lastReleaseTime = now;
    if (moved || wasDragging) {
        // A turn later, so the viewer's last selection change is in first.
        QPointer<PdfReaderScreen> self(this);
        // The checks are repeated inside the timer because a new press, a closed document or a
        // destroyed screen may come in between. After a new press the selection is left for that
        // press's own release to report.
        QTimer::singleShot(0, this, [self] {
            if (!self || self->_isPointerDown || !self->_selectionCoordinator
                || !self->_viewer->controller().isReady())
                return;
            self->_selectionCoordinator->onTextSelectionChange();
        });
        return;
    }
    // A still press with an existing selection ends that selection. The right button is exempt,
    // because a secondary tap opens the menu on the selection and needs it intact.
    if (!secondary && _selectionCoordinator && _selectionCoordinator->snapshot() && !secondRelease) {
        // Tells _handleSingleTap that this tap has been used up. Without it the same tap would
        // clear the selection and also toggle the toolbar.
        _tappedToDismiss = true;
        _dismissSelection();
    }
}

void PdfReaderScreen::_updateMagnifierDirection(const PdfCharHit &hit)
{
    // The last direction is cached so that the magnifier is told only about changes, though this
    // runs for every hit of a drag.
    const bool vertical = pdfSelIsVertical(hit);
    if (vertical == _magnifierVertical)
        return;
    _magnifierVertical = vertical;
    if (_magnifier)
        _magnifier->setVertical(vertical);
}

// Moves the free end of the drag to the pointer: hit-tests the position, snaps both ends to token
// borders, then gives the same span to the viewer and to the coordinator. Several calls can be
// suspended at once, one for each move, so after each await it is checked again whether this one
// still counts.
QCoro::Task<> PdfReaderScreen::_updateDragSelection(QPoint globalPosition)
{
    QPointer<PdfReaderScreen> self(this);
    PdfSelectionCoordinator *coordinator = _selectionCoordinator.get();
    if (!coordinator || !_viewer->controller().isReady() || !_dragAnchor)
        co_return;
    const std::optional<QPointF> document = _documentPositionForGlobal(globalPosition);
    if (!document)
        co_return;
    // A hit that lands after the release still ends this drag; a new press
    // starts another.
    const quint64 serial = _pressSerial;
    // Copied before the first await, because the release resets _dragAnchor while this call may
    // still be waiting.
    const PdfCharHit anchor = *_dragAnchor;
    QCoro::Task<std::optional<PdfCharHit>> hitting = coordinator->hitTestCharacter(
        *document, PdfSelectionCoordinator::kHitTolerance, PdfSelectionCoordinator::kDragLineReach);
    const std::optional<PdfCharHit> found = co_await hitting;
    if (!self || !found || self->_pressSerial != serial || self->_selectionCoordinator.get() != coordinator)
        co_return;
    const PdfCharHit hit = *found;
    self->_updateMagnifierDirection(hit);
    // Movement within one character changes nothing, so the two snapping calls are skipped. The
    // magnifier's direction has been brought up to date by then.
    if (self->_lastDragHit && self->_lastDragHit->page.pageNumber == hit.page.pageNumber
        && self->_lastDragHit->charIndex == hit.charIndex)
        co_return;
    // Also marks the newest hit. An older call that wakes up later compares its own hit with this
    // one and gives way. The release clears the mark, and with no mark the comparison passes, so
    // the last hit can still finish.
    self->_lastDragHit = std::make_unique<PdfCharHit>(hit);
    const int anchorPage = anchor.page.pageNumber;
    const int hitPage = hit.page.pageNumber;
    // Compares by page first, then by character; equal positions count as forward. With the anchor
    // at page 3, character 40, a hit at page 3, character 12 is backward, and a hit at page 4,
    // character 0 is forward.
    const bool forward = anchorPage < hitPage || (anchorPage == hitPage && anchor.charIndex <= hit.charIndex);

    // The end that opens the selection is snapped with true and the closing end with false, so
    // both flags swap when the drag turns backward. The closing offset is then used as an
    // exclusive end.
    QCoro::Task<int> snappingAnchor =
        coordinator->snapOffsetToToken(anchor.pageText, anchor.page, anchor.charIndex, forward);
    const int snappedAnchor = co_await snappingAnchor;
    if (!self || self->_selectionCoordinator.get() != coordinator || self->_pressSerial != serial)
        co_return;
    QCoro::Task<int> snappingHit = coordinator->snapOffsetToToken(hit.pageText, hit.page, hit.charIndex, !forward);
    const int snappedHit = co_await snappingHit;
    if (!self || self->_selectionCoordinator.get() != coordinator || self->_pressSerial != serial)
        co_return;
    // A newer hit came meanwhile: it sets the selection.
    if (self->_lastDragHit && !(*self->_lastDragHit == hit))
        co_return;

    // Viewer points name a character, while the snapped closing offset lies one past it, hence the
    // minus one at the call. For a text of 20 characters, offset 20 becomes 19, and offset 0
    // becomes -1 and is raised to 0. An empty text gives 0 as well.
    const auto clampTo = [](int index, const PdfPageText &text) {
        return std::clamp(index, 0, std::max(0, int(text.text.size()) - 1));
    };
    PdfTextSelectionPoint start;
    PdfTextSelectionPoint end;
    if (forward) {
        start = {anchor.pageText, snappedAnchor};
        end = {hit.pageText, clampTo(snappedHit - 1, hit.pageText)};
    } else {
        start = {anchor.pageText, clampTo(snappedAnchor - 1, anchor.pageText)};
        end = {hit.pageText, snappedHit};
    }
    // Not awaited: the viewer draws its selection in its own time, and the coordinator gets its
    // ranges below without waiting for it.
    QCoro::Task<> setting = self->_viewer->controller().setTextSelectionPointRange(start, end);
    Q_UNUSED(setting);

    // The coordinator takes half-open ranges in reading order. A forward drag from offset 1800 of
    // a 2000-character page 3 to offset 25 on page 4 gives page 3 from 1800 to 2000 and page 4
    // from 0 to 25. A backward drag lists the hit's page first for the same reason.
    QList<PdfPageTextRange> ranges;
    if (anchorPage == hitPage) {
        // Each end is snapped on its own, so min and max keep start at or below end within the
        // page.
        ranges.append({anchor.pageText, std::min(snappedAnchor, snappedHit), std::max(snappedAnchor, snappedHit)});
    } else if (forward) {
        ranges.append({anchor.pageText, snappedAnchor, int(anchor.pageText.text.size())});
        ranges.append({hit.pageText, 0, snappedHit});
    } else {
        ranges.append({hit.pageText, snappedHit, int(hit.pageText.text.size())});
        ranges.append({anchor.pageText, 0, snappedAnchor});
    }
    coordinator->applySelectionNow(ranges);
}

// --- taps ----------------------------------------------------------------------------------

bool PdfReaderScreen::_handleGeneralTap(const PdfTap &tap)
{
    // The result is true for taps that select a token or open the menu. A single tap returns false
    // although _handleSingleTap still acts on it, because its answer is known only after an
    // asynchronous highlight search.
    if (!_selectionCoordinator)
        return false;
    switch (tap.kind) {
    case PdfTapKind::single:
        _handleSingleTap(tap.documentPosition);
        return false;
    case PdfTapKind::doubleTap:
        if (tap.background)
            return false;
        _context.guidance().completeTask(GuidanceTaskId::doubleClickQuickSelect);
        // Set before the token is known, so that holding the second tap and moving extends the
        // selection. _smartSelectAt supplies the anchor, and takes the flag back if the pointer
        // has been released by then.
        _isDragSelecting = true;
        _smartSelectAt(tap.documentPosition, true);
        return true;
    case PdfTapKind::longPress:
        if (tap.background)
            return false;
        _context.guidance().completeTask(GuidanceTaskId::longPressDragSelect);
        _isDragSelecting = true;
        // The magnifier opens at the press point at once, without waiting for the first move. A
        // finger is left out here, as it is in _onViewerPointerMove.
        if (!_touchDown && _magnifier) {
            _magnifier->setSelecting(true, false);
            _magnifier->setPosition(QPointF(_downGlobal));
        }
        _smartSelectAt(tap.documentPosition);
        return true;
    case PdfTapKind::secondary:
        // The press has already hidden the menu but kept the selection, so a secondary tap brings
        // the menu back. With nothing selected there is nothing to act on.
        if (!_selectionCoordinator->snapshot())
            return false;
        _setSelectionMenuShown(true);
        return true;
    }
    return false;
}

// Selects the token at the position and, while the pointer is still held, makes the tapped
// character the anchor so that a drag can go on from it. showMenuImmediately is set for the double
// tap; a long press leaves the menu to the selection change after the release.
QCoro::Task<> PdfReaderScreen::_smartSelectAt(QPointF documentPosition, bool showMenuImmediately)
{
    QPointer<PdfReaderScreen> self(this);
    PdfSelectionCoordinator *coordinator = _selectionCoordinator.get();
    if (!coordinator)
        co_return;
    QCoro::Task<bool> selecting = coordinator->selectTokenAt(documentPosition);
    const bool selected = co_await selecting;
    if (!self || self->_selectionCoordinator.get() != coordinator)
        co_return;
    if (!selected) {
        // While the pointer is held the flag may stay, since _onViewerPointerEnd resets it. After
        // the release nothing else would.
        if (!self->_isPointerDown)
            self->_isDragSelecting = false;
        self->_maybeWarnNoTextLayer(documentPosition);
        co_return;
    }
    // selectTokenAt reports only success, so a second hit test is needed to learn which character
    // was meant and which way its text runs.
    QCoro::Task<std::optional<PdfCharHit>> hitting = coordinator->hitTestCharacter(documentPosition);
    const std::optional<PdfCharHit> hit = co_await hitting;
    if (!self || self->_selectionCoordinator.get() != coordinator)
        co_return;
    if (hit) {
        self->_dragAnchor = std::make_unique<PdfCharHit>(*hit);
        self->_updateMagnifierDirection(*hit);
    }
    // A tap that has already been released leaves no drag behind.
    if (!self->_isPointerDown) {
        self->_isDragSelecting = false;
        self->_dragAnchor.reset();
    }
    // This only asks for the menu. _updateSelectionMenu creates no widget while the pointer is
    // down, so with a held second tap it appears later.
    if (showMenuImmediately && coordinator->snapshot())
        self->_setSelectionMenuShown(true);
}

// Looks for a highlight or a look-up mark under the tap. If there is one it becomes the active
// selection; if not, the tap toggles the floating toolbar, unless it has already served to end a
// selection.
QCoro::Task<> PdfReaderScreen::_handleSingleTap(QPointF documentPosition)
{
    QPointer<PdfReaderScreen> self(this);
    PdfSelectionCoordinator *coordinator = _selectionCoordinator.get();
    if (!coordinator)
        co_return;
    const QList<Highlight> highlights = _bookHighlights();
    QCoro::Task<std::optional<Highlight>> finding = coordinator->highlightAt(documentPosition, highlights);
    const std::optional<Highlight> found = co_await finding;
    if (!self || self->_selectionCoordinator.get() != coordinator)
        co_return;
    if (!found) {
        if (self->_tappedToDismiss) {
            // This tap only ended a selection.
            self->_tappedToDismiss = false;
            co_return;
        }
        self->_context.guidance().completeTask(GuidanceTaskId::oneClickToggleBars);
        self->_setFloatingToolbarShown(!self->_showFloatingToolbar);
        self->_updateChrome();
        co_return;
    }
    self->_tappedToDismiss = false;
    // Must come before the menu call and before selectHighlight: the menu reads the active
    // highlight for its note, its text and its delete action, and would otherwise be filled as if
    // for a fresh selection.
    self->_activeHighlight = *found;
    // A look-up mark does not ask for the menu here. That is left to _onSelectionChanged, which
    // shows it once a snapshot exists and the pointer is up.
    if (!found->id.startsWith(QStringLiteral("dict_")))
        self->_setSelectionMenuShown(true);
    if (self->_highlightPainter) {
        self->_highlightPainter->activeHighlightId = found->id;
        self->_invalidateViewer();
    }
    coordinator->selectHighlight(*found);
}

void PdfReaderScreen::_handleOutsideInteraction(QPoint globalPosition)
{
    PdfSettingsSheet *sheet = settingsSheet();
    if (!sheet || !sheet->isVisible())
        return;
    // The press arrives in screen coordinates, so it is mapped into the sheet before its bounds
    // are tested. The borders count as inside.
    const QPoint inSheet = sheet->mapFromGlobal(globalPosition);
    const bool inside =
        inSheet.x() >= 0 && inSheet.y() >= 0 && inSheet.x() <= sheet->width() && inSheet.y() <= sheet->height();
    if (!inside)
        _hideSettings();
}

void PdfReaderScreen::_onSelectionChanged()
{
    if (!_selectionCoordinator)
        return;
    // When the selection goes, the active highlight goes with it. If it stayed, the next menu
    // action would recolour, annotate or delete a highlight that is no longer selected.
    if (!_selectionCoordinator->snapshot()) {
        if (_activeHighlight) {
            _activeHighlight.reset();
            if (_highlightPainter) {
                _highlightPainter->activeHighlightId.reset();
                _invalidateViewer();
            }
        }
        _setSelectionMenuShown(false);
        return;
    }
    if (_isPointerDown) {
        // The menu waits for the release.
        _updateSelectionMenu();
        return;
    }
    _setSelectionMenuShown(true);
}

// Hides the menu at once, then clears the selection of the mode in use, reflow or page view.
// Callers don't await it, so the part after the first suspension may run after they have returned.
QCoro::Task<> PdfReaderScreen::_dismissSelection()
{
    QPointer<PdfReaderScreen> self(this);
    _setSelectionMenuShown(false);
    if (PdfReflowSelectionController *reflow = _reflowSelectionController.get(); reflow && isReflowMode()) {
        QCoro::Task<> clearing = reflow->clear();
        co_await clearing;
        if (!self)
            co_return;
    } else if (PdfSelectionCoordinator *coordinator = _selectionCoordinator.get()) {
        QCoro::Task<> clearing = coordinator->clearSelection();
        co_await clearing;
        if (!self)
            co_return;
    }
    // The clearing may have reached _onSelectionChanged, which resets the same state; this covers
    // the case where it has not, so the painter doesn't keep a highlight marked as active.
    if (self->_activeHighlight) {
        self->_activeHighlight.reset();
        if (self->_highlightPainter) {
            self->_highlightPainter->activeHighlightId.reset();
            self->_invalidateViewer();
        }
    }
}

const std::optional<Highlight> &PdfReaderScreen::activeHighlight() const
{
    return _activeHighlight;
}

void PdfReaderScreen::setLastAISnapshot(const std::optional<PdfSelectionSnapshot> &snapshot)
{
    // Keeps a separate copy, since the live snapshot disappears when the selection is dismissed
    // while the AI answer may be saved much later. _saveAISessionAsNote takes the exact rectangles
    // from it. Passing nullopt drops the copy.
    _lastAISnapshot = snapshot ? std::make_unique<PdfSelectionSnapshot>(*snapshot) : nullptr;
}

// --- highlights --------------------------------------------------------------------------------

QList<Highlight> PdfReaderScreen::_bookHighlights() const
{
    // Stored highlights and look-up marks go into one list, so drawing and tapping treat them
    // alike. Methods here tell a mark by an id beginning with "dict_". The list is put together on
    // each call, so a change in either store shows at the next refresh.
    QList<Highlight> highlights = _context.highlightManager().getHighlights(QStringLiteral("pdf"), _bookUuid);
    // A PDF node id's chapter part is "page" for every page.
    highlights += lookupMarksForChapter(QStringLiteral("page"), _context.dictionaryLookupManager().getLookups(_bookUuid));
    return highlights;
}

void PdfReaderScreen::_refreshHighlights()
{
    // The reflow view is served before the painter check, so it gets the new list even when there
    // is no page painter.
    if (_reflowView)
        _reflowView->setHighlights(_bookHighlights());
    if (!_highlightPainter)
        return;
    _highlightPainter->setHighlights(_bookHighlights());
    // The painter holds its own copy of the active id, so it is set again with every new list;
    // otherwise it could mark a highlight that is no longer active.
    _highlightPainter->activeHighlightId = _activeHighlight ? std::optional<QString>(_activeHighlight->id) : std::nullopt;
    _invalidateViewer();
}

// --- the menu -------------------------------------------------------------------------------

std::optional<QRectF> PdfReaderScreen::_selectionBoxInViewer() const
{
    if (!_selectionCoordinator || !_viewer->controller().isReady())
        return std::nullopt;
    const std::optional<QRectF> box = _selectionCoordinator->selectionBoundsInDocument();
    if (!box)
        return std::nullopt;
    // Only two opposite corners are converted. normalized() then makes width and height
    // non-negative, whichever way the corners come out.
    const QPointF a = _viewer->controller().documentToLocal(box->topLeft());
    const QPointF b = _viewer->controller().documentToLocal(box->bottomRight());
    return QRectF(a, b).normalized();
}

bool PdfReaderScreen::_isSelectionMenuAbove() const
{
    if (!_selectionCoordinator || !_selectionCoordinator->snapshot())
        return false;
    const std::optional<QRectF> box = _selectionBoxInViewer();
    if (!box)
        return false;
    // In a viewport 800 pixels high the limit is 788. A selection ending at 720 gives 720 + 68 =
    // 788, which is not greater, so the menu counts as below; one ending at 721 counts as above.
    // Only the handles use this answer; the menu itself is placed by its layout delegate.
    return box->bottom() + kPdfSelMenuGap + kPdfSelMenuRoom > _viewer->viewport()->height() - kPdfSelMenuMargin;
}

// Records whether the menu is wanted; _updateSelectionMenu decides whether it can exist now. The
// update runs even if the flag is unchanged, because the selection under an open menu may be a new
// one. The signal follows the flag, not the widget, and comes after the update.
void PdfReaderScreen::_setSelectionMenuShown(bool shown)
{
    const bool changed = shown != _showSelectionMenu;
    _showSelectionMenu = shown;
    _updateSelectionMenu();
    // The handles' sides follow the menu.
    if (_viewer)
        _viewer->viewport()->update();
    if (changed)
        emit selectionMenuChanged(shown);
}

void PdfReaderScreen::_updateSelectionMenu()
{
    const std::optional<PdfSelectionSnapshot> *snapshot =
        _selectionCoordinator ? &_selectionCoordinator->snapshot() : nullptr;
    // All of these must hold for a menu to exist: it is wanted, no press is going on, the selected
    // text is more than white space, and there is an area and a box to place it by. Any failure
    // removes an open menu.
    const bool showable = _showSelectionMenu && !_isPointerDown && snapshot && snapshot->has_value()
                          && !(*snapshot)->text.trimmed().isEmpty() && _readingArea && _selectionMenuBox();
    if (!showable) {
        if (_selectionMenu) {
            TextSelectionCtxMenu *menu = _selectionMenu;
            // The member is cleared first, so whatever hiding sets off finds no menu. Deletion is
            // deferred because this can run inside one of the menu's own callbacks: Escape calls
            // onDismiss, which leads back here through _dismissSelection.
            _selectionMenu = nullptr;
            menu->hide();
            menu->deleteLater();
        }
        return;
    }
    const PdfSelectionSnapshot &current = **snapshot;
    QPointer<PdfReaderScreen> self(this);
    TextSelectionCtxMenu::Params params;
    params.onHighlight = [self](quint32 color) {
        if (self)
            self->_handleMenuHighlight(color);
    };
    params.onCopy = [self] {
        if (self)
            self->_handleMenuCopy();
    };
    params.onNoteSaved = [self](const QString &note, quint32 color) {
        if (self)
            self->_handleMenuNoteSaved(note, color);
    };
    // A look-up mark is no highlight: deleting it would only write a stray
    // tombstone for an id the store never had.
    if (_activeHighlight && !_activeHighlight->id.startsWith(QStringLiteral("dict_")))
        params.onDelete = [self] {
            if (self)
                self->_handleMenuDelete();
        };
    params.initialNote = _activeHighlight ? _activeHighlight->note : std::nullopt;
    // The text stored with a highlight wins over the live selection's text; a highlight stored
    // without text falls back to the latter.
    params.selectedText =
        _activeHighlight && _activeHighlight->text ? _activeHighlight->text.value_or(QString()) : current.text;
    params.sentenceContext = current.sentence;
    params.selectionStartOffsetInSentence = current.sentenceOffset;
    params.bookUuid = _bookUuid;
    const bool lookup = _activeHighlight && _activeHighlight->id.startsWith(QStringLiteral("dict_"));
    params.initialMenuState = lookup ? MenuState::dictionary : MenuState::main;
    // The prefix is five characters long, so "dict_abc" gives the record id "abc". Such a mark
    // opens the menu straight in its dictionary state.
    params.dictRecordId = lookup ? std::optional<QString>(_activeHighlight->id.mid(5)) : std::nullopt;
    params.selectionStart = current.start;
    params.selectionEnd = current.end;
    // AI actions and immersive reading (pdf_reader_screen_ai.cpp).
    params.isImmersiveMode = _isImmersiveMode;
    params.immersiveLanguage = _isImmersiveMode ? _immersiveLanguage : std::nullopt;
    params.onToggleImmersiveMode = [self] {
        if (self)
            self->_toggleImmersiveMode();
    };
    params.onChat = [self] {
        if (self)
            self->_handleMenuChat();
    };
    params.onPromptSelected = [self](const AIPromptTemplate &prompt) {
        if (self)
            self->_handleMenuPrompt(prompt);
    };
    // Escape: as a press outside, the menu goes with the selection, and the
    // keys move the pages again.
    params.onDismiss = [self] {
        if (!self)
            return;
        self->_dismissSelection();
        if (self->isReflowMode() && self->_reflowView)
            self->_reflowView->setFocus(Qt::OtherFocusReason);
        else
            self->_viewer->setFocus(Qt::OtherFocusReason);
    };
    // An open menu is refilled rather than replaced, so a changed selection neither makes it
    // flicker away nor connects the rebuilt signal twice.
    if (_selectionMenu) {
        _selectionMenu->setParams(std::move(params));
    } else {
        auto *menu = new TextSelectionCtxMenu(std::move(params), TextSelectionCtxMenu::Services::of(_context),
                                              _readingArea);
        menu->setObjectName(QStringLiteral("pdfSelectionMenu"));
        _selectionMenu = menu;
        // A rebuild can change the menu's size, and the position depends on that size, so it has
        // to be placed again.
        connect(menu, &TextSelectionCtxMenu::rebuilt, this, &PdfReaderScreen::_placeSelectionMenu);
        menu->show();
    }
    _selectionMenu->raise();
    _placeSelectionMenu();
}

void PdfReaderScreen::_placeSelectionMenu()
{
    if (!_selectionMenu || !_readingArea)
        return;
    const std::optional<QRectF> inArea = _selectionMenuBox();
    if (!inArea)
        return;
    const QRectF box = *inArea;
    // The anchor is the middle of the box's lower edge. The height passed beside it is held
    // between 10 and 40, so a selection 200 pixels high passes 40 and one 4 pixels high passes 10;
    // the full box goes along unchanged.
    const MenuAnchorInfo anchor{QPointF(box.center().x(), box.bottom()), std::clamp(box.height(), 10.0, 40.0), box,
                                std::nullopt};
    const SelectionMenuLayoutDelegate delegate(anchor);
    const QPointF at = delegate.getPositionForChild(QSizeF(_readingArea->size()), QSizeF(_selectionMenu->size()));
    // The menu's shadow margin lies outside the placed surface.
    const QPoint topLeft = at.toPoint() - QPoint(TextSelectionCtxMenu::kShadow, TextSelectionCtxMenu::kShadow);
    if (_selectionMenu->pos() != topLeft)
        _selectionMenu->move(topLeft);
}

// --- handles -------------------------------------------------------------------------------

QPointF PdfReaderScreen::_calcSelectionHandleOffset(const PdfSelectionHandleAnchor &anchor) const
{
    // Only a rectangle whose width and height are both zero counts as missing. One that is 0 wide
    // and 14 high still gets its offset.
    if (!anchor.rect.isValid() && anchor.rect.isNull())
        return {};
    if (!_showSelectionMenu)
        return {};
    // One line height plus the handle's own leg carries a handle to the other side of its line.
    // With a rect from 100 to 114, the start handle's top edge moves from 100 - leg to 114. So
    // both handles lie under their lines when the menu is below, and both above them when it is
    // above.
    const double step = anchor.rect.height() + kHandleLeg;
    const bool above = _isSelectionMenuAbove();
    if (!above && anchor.isStart)
        return {0, step};
    if (above && !anchor.isStart)
        return {0, -step};
    return {};
}

std::optional<PdfSelectionHandle> PdfReaderScreen::_buildSelectionHandle(const PdfSelectionHandleAnchor &anchor) const
{
    if (anchor.rect.isNull())
        return std::nullopt;
    const bool vertical = anchor.direction == QStringLiteral("vrtl");
    const bool above = _showSelectionMenu && _isSelectionMenuAbove();
    // The start handle hangs above the line's start, the end handle below the
    // line's end; vertical columns run right to left, so the sides swap.
    const bool handleOnLeft = anchor.isStart != vertical;
    const QRectF &r = anchor.rect;
    const double x = handleOnLeft ? r.left() - kHandleLeg : r.right();
    const double y = anchor.isStart ? r.top() - kHandleLeg : r.bottom();
    const QRectF square = QRectF(x, y, kHandleLeg, kHandleLeg).translated(_calcSelectionHandleOffset(anchor));
    // The right angle faces the text, at the top when the menu is above.
    const QPointF corner(handleOnLeft ? square.right() : square.left(), above ? square.top() : square.bottom());
    const QPointF alongX(handleOnLeft ? square.left() : square.right(), corner.y());
    const QPointF alongY(corner.x(), above ? square.bottom() : square.top());
    QPainterPath path;
    path.moveTo(corner);
    path.lineTo(alongX);
    path.lineTo(alongY);
    path.closeSubpath();
    const QColor fill(0x21, 0x96, 0xF3);
    PdfSelectionHandle handle;
    handle.shape = path;
    // Path and colour are captured by value, so the handle can still be painted after this method
    // and its locals are gone.
    handle.paint = [path, fill](QPainter &painter) {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Elevation 4: a soft shadow a little below.
        for (int i = 3; i >= 1; --i) {
            // The widest offset is painted first and faintest: alpha 18 at 3 pixels, 36 at 2, 54
            // at 1. The layers overlap, which makes the shadow darkest next to the shape.
            painter.setBrush(QColor(0, 0, 0, 18 * (4 - i)));
            painter.drawPath(path.translated(0, i));
        }
        painter.setBrush(fill);
        painter.drawPath(path);
        painter.restore();
    };
    return handle;
}

// --- menu actions ------------------------------------------------------------------------------

void PdfReaderScreen::_handleMenuHighlight(quint32 color)
{
    try {
        // An active highlight with an empty id is the substitute that _saveAISessionAsNote makes
        // when its range was merged. The store has no entry under that id, so such a case goes on
        // to the snapshot branch.
        if (_activeHighlight && !_activeHighlight->id.isEmpty()) {
            // One transaction that keeps note, text and location once.
            _context.highlightManager().recolorHighlight(_activeHighlight->id, QStringLiteral("pdf"), color,
                                                         _activeHighlight->text);
        } else if (_selectionCoordinator && _selectionCoordinator->snapshot()) {
            _addHighlightFromSnapshot(*_selectionCoordinator->snapshot(), color);
        }
    } catch (const std::exception &error) {
        // The selection and its menu stay: a colour can be picked again.
        WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).saveFailedHighlight(),
                                 _writeFailureOf(error, "save highlight"));
        return;
    }
    _dismissSelection();
}

std::optional<QString> PdfReaderScreen::_addHighlightFromSnapshot(const PdfSelectionSnapshot &snapshot, quint32 color,
                                                                  const std::optional<QString> &note)
{
    // A snapshot without ranges has no position to store, so nothing is written and nullopt comes
    // back. Errors from the store pass through to the menu handlers, which catch them and keep the
    // menu open.
    if (snapshot.ranges.isEmpty())
        return std::nullopt;
    const PdfPageTextRange &first = snapshot.ranges.first();
    const PdfPageTextRange &last = snapshot.ranges.last();
    // The position runs from the start of the first range to the end of the last. Ranges of page 3
    // from 1800 to 2000 and page 4 from 0 to 25 become page_3 at 1800 up to page_4 at 25, filed
    // under page 3.
    return _context.highlightManager().addHighlight(
        QStringLiteral("pdf"), QStringLiteral("page_%1").arg(first.pageNumber()), first.start,
        QStringLiteral("page_%1").arg(last.pageNumber()), last.end, color, _bookUuid, snapshot.text,
        _buildLocationData(snapshot), note, first.pageNumber());
}

QString PdfReaderScreen::_selectedText() const
{
    // The highlight's stored text comes first, as it does in the menu, so what is copied matches
    // what the menu was opened with.
    if (_activeHighlight && _activeHighlight->text && !_activeHighlight->text->isEmpty())
        return *_activeHighlight->text;
    if (_selectionCoordinator && _selectionCoordinator->snapshot())
        return _selectionCoordinator->snapshot()->text;
    return QString();
}

void PdfReaderScreen::_handleMenuCopy()
{
    const QString text = _selectedText();
    // An empty text leaves the clipboard as it was, so copying can't wipe what the user had there.
    // The selection is dismissed either way.
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
    _dismissSelection();
}

void PdfReaderScreen::_handleMenuNoteSaved(const QString &note, quint32 color)
{
    // An empty note on an existing highlight means "remove the note": the store gets nullopt, and
    // a failure is reported as a failed deletion.
    const std::optional<QString> text = note.isEmpty() ? std::nullopt : std::optional<QString>(note);
    const bool existing = _activeHighlight && !_activeHighlight->id.isEmpty();
    // A new note needs text: a bare highlight made here would pass for a
    // saved note.
    if (!existing && !text)
        return;
    try {
        if (existing) {
            _context.highlightManager().updateHighlightNote(_activeHighlight->id, QStringLiteral("pdf"), text);
        } else if (_selectionCoordinator && _selectionCoordinator->snapshot()) {
            _addHighlightFromSnapshot(*_selectionCoordinator->snapshot(), color, text);
        }
    } catch (const std::exception &error) {
        const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
        const QString what = text ? l10n.saveFailedNote() : l10n.deleteFailedNote();
        const WriteFailure failure = _writeFailureOf(error, text ? "save note" : "delete note");
        // The editor stays open with the text, and says why beside it.
        if (_selectionMenu)
            _selectionMenu->showNoteSaveFailure(WriteFailureNotice::text(what, failure, l10n));
        WriteFailureNotice::show(this, what, failure);
        return;
    }
    _dismissSelection();
}

void PdfReaderScreen::_handleMenuDelete()
{
    // Look-up marks and substitutes without an id have no entry in the highlight store, so for
    // them this only dismisses the selection.
    if (_activeHighlight && !_activeHighlight->id.isEmpty() && !_activeHighlight->id.startsWith(QStringLiteral("dict_"))) {
        try {
            _context.highlightManager().removeHighlight(_activeHighlight->id, QStringLiteral("pdf"));
        } catch (const std::exception &error) {
            // Still stored, still drawn: the menu stays on it.
            WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).deleteFailedHighlight(),
                                     _writeFailureOf(error, "delete highlight"));
            return;
        }
    }
    _dismissSelection();
}

// --- location JSON --------------------------------------------------------------------------------

QString PdfReaderScreen::_snippetOf(const QString &text)
{
    // The limit counts UTF-16 units, and an emoji takes two. If the last unit that would fit is
    // the first half of a pair, the cut moves back by one and the snippet is one unit shorter than
    // the limit.
    if (text.size() <= kSnippetUnits)
        return text;
    // Never half an emoji: sync would carry invalid text everywhere.
    const int cut = text.at(kSnippetUnits - 1).isHighSurrogate() ? kSnippetUnits - 1 : kSnippetUnits;
    return text.left(cut);
}

// Writes the selection's place as JSON: the page span, one bounding box for each usable range, and
// a short snippet. An ordered object is used so that the keys keep the order in which they are set
// here.
QString PdfReaderScreen::_buildLocationData(const PdfSelectionSnapshot &snapshot)
{
    nlohmann::ordered_json json;
    json["v"] = 1;
    json["kind"] = "pdf";
    json["startPage"] = snapshot.ranges.isEmpty() ? 1 : snapshot.ranges.first().pageNumber();
    json["endPage"] = snapshot.ranges.isEmpty() ? 1 : snapshot.ranges.last().pageNumber();
    nlohmann::ordered_json rects = nlohmann::ordered_json::array();
    for (const PdfPageTextRange &range : snapshot.ranges) {
        const QList<PdfTextRect> &boxes = range.pageText.charRects;
        // A range that starts outside the page's character boxes is left out, so there can be
        // fewer rectangles than ranges. The check also guarantees that the clamp below has a lower
        // bound no greater than its upper one.
        if (range.start < 0 || range.start >= boxes.size())
            continue;
        // At least one character is measured and none past the last box. With 30 boxes and start
        // 10, an end of 10 becomes 11 and an end of 50 becomes 30.
        const int end = std::clamp(range.end, range.start + 1, int(boxes.size()));
        PdfTextRect bound = boxes.at(range.start);
        for (int i = range.start + 1; i < end; ++i) {
            const PdfTextRect &b = boxes.at(i);
            bound.left = std::min(bound.left, b.left);
            bound.right = std::max(bound.right, b.right);
            // The vertical axis points up here, so the union takes the larger top and the smaller
            // bottom. Boxes of 700 to 688 and 702 to 690 join to top 702, bottom 688. Swapping min
            // and max would shrink the box instead of growing it.
            bound.top = std::max(bound.top, b.top);
            bound.bottom = std::min(bound.bottom, b.bottom);
        }
        rects.push_back(nlohmann::ordered_json::array(
            {range.pageNumber(), bound.left, bound.top, bound.right, bound.bottom}));
    }
    json["rects"] = rects;
    json["snippet"] = _snippetOf(snapshot.text).toStdString();
    return QString::fromStdString(json.dump());
}

QString PdfReaderScreen::_buildFallbackLocationData(std::optional<int> startPage, std::optional<int> endPage,
                                                    const QString &text)
{
    // Uses the same keys as _buildLocationData, for a passage whose character boxes are not at
    // hand. The zero rectangle records just the start page, and it is left out unless both pages
    // are known.
    nlohmann::ordered_json json;
    json["v"] = 1;
    json["kind"] = "pdf";
    json["startPage"] = startPage.value_or(1);
    json["endPage"] = endPage.value_or(1);
    nlohmann::ordered_json rects = nlohmann::ordered_json::array();
    if (startPage && endPage)
        rects.push_back(nlohmann::ordered_json::array({*startPage, 0, 0, 0, 0}));
    json["rects"] = rects;
    json["snippet"] = _snippetOf(text).toStdString();
    return QString::fromStdString(json.dump());
}

// --- AI answers ------------------------------------------------------------------------------

QCoro::Task<> PdfReaderScreen::_saveAISessionAsNote(AIConversationSession *session, QString answer)
{
    // The answer is taken by value, so the coroutine has its own copy across its awaits. The
    // session is only a pointer and has to stay alive until the task has finished.
    if (!session)
        co_return;
    if (session->dictionaryLookupTerm()) {
        QCoro::Task<> saving = _saveAISessionAsDictionaryLookup(session, answer);
        co_await saving;
        co_return;
    }
    // The panel deletes the session once this returns: what was not kept raises.
    if (!session->start() || !session->end())
        throw std::runtime_error("the conversation has no passage");
    SelectionPosition start = *session->start();
    SelectionPosition end = *session->end();
    // A conversation may have been opened on a backward selection. The ends are put in document
    // order first, since the comparison with the snapshot, the stored range and the search below
    // all rely on it.
    if (HighlightManager::comparePosition(start.nodeId, start.offset, end.nodeId, end.offset) > 0)
        std::swap(start, end);
    const std::optional<int> startPage = pdfSelPageOf(start.nodeId);
    const std::optional<int> endPage = pdfSelPageOf(end.nodeId);
    const QString text = session->selectedText();
    QString location;
    const auto same = [](const SelectionPosition &a, const SelectionPosition &b) {
        return a.nodeId == b.nodeId && a.offset == b.offset;
    };
    // The kept snapshot is used only if both ends match this conversation exactly. Another
    // selection may have replaced it since, and its rectangles would then point at the wrong text.
    if (_lastAISnapshot && same(_lastAISnapshot->start, start) && same(_lastAISnapshot->end, end))
        location = _buildLocationData(*_lastAISnapshot);
    else
        location = _buildFallbackLocationData(startPage, endPage, text);
    const std::optional<QString> note = answer.isEmpty() ? std::nullopt : std::optional<QString>(answer);
    HighlightManager &store = _context.highlightManager();
    store.addHighlight(QStringLiteral("pdf"), start.nodeId, start.offset, end.nodeId, end.offset, kAINoteColor,
                       _bookUuid, text, location, note, startPage.value_or(1));
    // Reads the store back to get the entry with its id, which later menu actions need. An entry
    // counts only if all four parts of its position agree.
    std::optional<Highlight> stored;
    for (const Highlight &h : store.getHighlights(QStringLiteral("pdf"), _bookUuid))
        if (h.startNodeId == start.nodeId && h.startOffset == start.offset && h.endNodeId == end.nodeId
            && h.endOffset == end.offset)
            stored = h;
    if (!stored) {
        // Merged with a neighbour: the answer's own range stands in.
        Highlight substitute;
        substitute.startNodeId = start.nodeId;
        substitute.startOffset = start.offset;
        substitute.endNodeId = end.nodeId;
        substitute.endOffset = end.offset;
        substitute.color = kAINoteColor;
        substitute.note = note;
        substitute.text = text;
        stored = substitute;
    }
    // Set before the refresh, because _refreshHighlights passes the active id on to the painter.
    _activeHighlight = stored;
    _refreshHighlights();
}

QCoro::Task<> PdfReaderScreen::_saveAISessionAsDictionaryLookup(AIConversationSession *session, QString answer)
{
    if (!session || !session->dictionaryLookupTerm() || !session->start() || !session->end())
        throw std::runtime_error("the explanation has no word or passage");
    // A term made up of white space is as good as none, so the emptiness test comes after
    // trimming. Both failures raise, so that the caller learns that nothing was stored.
    const QString term = session->dictionaryLookupTerm()->trimmed();
    AppDatabase *database = _context.database();
    if (term.isEmpty() || !database)
        throw std::runtime_error("the look-up could not be stored");
    QPointer<PdfReaderScreen> self(this);
    AILookupRecord::Inputs inputs;
    inputs.term = term;
    inputs.answer = answer;
    inputs.modelName =
        AILookupRecord::modelNameFor(session->dictionaryLookupModelName(), _context.aiConfigManager().activeModel());
    inputs.bookUuid = _bookUuid;
    inputs.start = *session->start();
    inputs.end = *session->end();
    inputs.contextText = session->contextText();
    const BookService *books = _context.bookService();
    inputs.userId = books ? books->currentUserId() : QStringLiteral("guest");
    inputs.now = QDateTime::currentDateTime();
    const DictionaryLookupSyncRecord record = AILookupRecord::build(inputs);
    // The write comes before the reload and outside the try: a failed write reaches the caller as
    // an exception, while a failed reload is only logged because the record already exists.
    database->upsertDictionaryLookupSyncRecord(record);
    try {
        QCoro::Task<> reloading = _context.dictionaryLookupManager().reload();
        co_await reloading;
    } catch (const std::exception &error) {
        // The look-up is kept; only its grey mark waits for the next reload.
        qCWarning(lcPdf).noquote() << QStringLiteral("Failed to reload the saved look-ups: ") + QString::fromUtf8(error.what());
    }
    // If the screen has gone the look-up is stored all the same; just the display state below is
    // skipped.
    if (!self)
        co_return;
    Highlight mark;
    // Built by hand so that the mark is active without waiting for a tap. The prefix must match
    // the one that _updateSelectionMenu strips again to find the record.
    mark.id = QStringLiteral("dict_") + record.uuid;
    mark.startNodeId = inputs.start.nodeId;
    mark.startOffset = inputs.start.offset;
    mark.endNodeId = inputs.end.nodeId;
    mark.endOffset = inputs.end.offset;
    mark.color = kLookupMarkColor;
    mark.text = term;
    self->_activeHighlight = mark;
    self->_refreshHighlights();
}

QString PdfReaderScreen::_firstWords(const QString &text)
{
    return ReaderLanguageRules::firstWords(text);
}

// --- language and the magnet switch ---------------------------------------------------------------

ReaderLanguageRules PdfReaderScreen::_languageRules() const
{
    // The rules are built from the current book on each call, so nothing here has to be refreshed
    // when the book is loaded or changes. Without a book the language is simply unknown. The small
    // methods that follow all go through this one.
    return ReaderLanguageRules(_book ? _book->language : std::nullopt);
}

std::optional<QString> PdfReaderScreen::_effectiveBookLanguage() const
{
    return _languageRules().effectiveBookLanguage();
}

std::optional<QString> PdfReaderScreen::_effectiveSmartSelectionLanguage(const std::optional<QString> &preferred) const
{
    return _languageRules().effectiveSmartSelectionLanguage(preferred);
}

bool PdfReaderScreen::_isTraditionalChineseLanguage(const std::optional<QString> &language) const
{
    return _languageRules().isTraditionalChineseLanguage(language);
}

bool PdfReaderScreen::_isJapaneseLanguage(const std::optional<QString> &language) const
{
    return _languageRules().isJapaneseLanguage(language);
}

bool PdfReaderScreen::_supportsSmartSelection() const
{
    return _languageRules().supportsSmartSelection();
}

bool PdfReaderScreen::_requiresJapaneseTokenizerForSmartSelection() const
{
    return _languageRules().requiresJapaneseTokenizerForSmartSelection();
}

// Creates the switch on first use and keeps it, then brings the overlay into line with whether the
// book's language supports smart selection. The result is null for an unsupported language even
// though the widget exists.
ReaderMagnetSwitch *PdfReaderScreen::_buildMagnetSwitch()
{
    if (!_progressOverlay)
        return nullptr;
    if (!_magnetSwitch) {
        QPointer<PdfReaderScreen> self(this);
        // Owned by the overlay from the start: a book without smart
        // selection never hands it over, and it must still go with the screen.
        _magnetSwitch = new ReaderMagnetSwitch(
            _context.readerSettingsManager(),
            [self] {
                if (self)
                    self->_onMagnetToggled();
            },
            _progressOverlay);
        _magnetSwitch->setObjectName(QStringLiteral("pdfMagnetSwitch"));
        _magnetSwitch->hide();
    }
    const bool shown = _supportsSmartSelection();
    // The overlay is left alone only when the switch is hidden and should stay so. When it should
    // be shown it is handed over every time, even if the overlay already shows an extra widget.
    if (_progressOverlay->isExtraWidgetShown() != shown || shown)
        _progressOverlay->setExtraWidget(_magnetSwitch, shown);
    return shown ? _magnetSwitch.data() : nullptr;
}

QCoro::Task<> PdfReaderScreen::_onMagnetToggled()
{
    const QPointer<QWidget> host(this);
    DictionaryManager *dictionaries = &_context.dictionaryManager();
    // A lambda coroutine reads its captures from the closure object, so that object has to outlive
    // the call. As a local of this coroutine it lives until the toggle has been awaited. The
    // tokenizer isn't started here; the toggle gets the means to do so.
    const std::function<QCoro::Task<bool>()> ensure = [dictionaries]() -> QCoro::Task<bool> {
        QCoro::Task<bool> ensuring = dictionaries->ensureJapaneseTokenizerInitialized();
        co_return co_await ensuring;
    };
    ReaderSettingsManager &settings = _context.readerSettingsManager();
    // Read before the toggle, as it is the value to return to if saving fails.
    const bool before = settings.smartSelectionEnabled();
    std::optional<WriteFailure> failure;
    try {
        QCoro::Task<bool> toggling =
            SmartSelectionToggle::toggle(host, settings, _requiresJapaneseTokenizerForSmartSelection(), ensure);
        co_await toggling;
    } catch (const std::exception &error) {
        // When the screen has gone there is nobody to tell, so failure stays unset and the method
        // ends below without touching the settings.
        if (host)
            failure = _writeFailureOf(error, "save the smart selection setting");
    }
    if (!host || !failure)
        co_return;
    // The store took the new value before it failed to write it: the switch
    // goes back to the stored one.
    if (settings.smartSelectionEnabled() != before) {
        try {
            settings.setSmartSelection(before);
        } catch (const std::exception &) {
            // What it writes is what is stored already.
        }
    }
    // Shown after the value has been put back, so the message and the switch agree by the time the
    // user reads it.
    WriteFailureNotice::show(host, AppLocalizations::ofOrEnglish(host).saveFailedSetting(), *failure);
}

TextSelectionCtxMenu *PdfReaderScreen::selectionMenu() const
{
    return _selectionMenu;
}
