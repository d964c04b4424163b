/*
 * Turns mouse and touch events on the reading view into text selection, mark actions and chrome
 * toggles. The event filter passes input to a mouse or a touch recogniser, which calls the raw
 * pointer handlers and decides on a tap, double tap or long press. A press that has done its work
 * sets _pointerDownHandled, and the tap that runs later reads it, so closing the menu does not
 * also toggle the bars. The selection lives in the shared SelectionNotifier, while drag,
 * auto-scroll and magnifier state live in the EpubSelectionController.
 */
#include "features/reader/presentation/screens/reading_surface_gestures.h"

#include "services/window_services.h"
#include "features/book_mentions/book_mention_sheet.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/reader/presentation/screens/epub_reader.h"
#include "layout/views/lookup_marks.h"
#include "features/reader_chrome/reading_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "services/guidance_service.h"

#include <QApplication>
#include <QLineF>
#include <QMouseEvent>
#include <QTouchEvent>

namespace {

// Tells whether the text after the last underscore is an integer: "a_12" passes, while "a_", "a_b"
// and an id with no underscore leave ok false.
bool hasParagraphNumber(const QString &nodeId)
{
    const qsizetype underscore = nodeId.lastIndexOf(QLatin1Char('_'));
    bool ok = false;
    if (underscore >= 0)
        (void)nodeId.mid(underscore + 1).toInt(&ok);
    return ok;
}

} // namespace

ReadingSurfaceGestures::ReadingSurfaceGestures(EPUBReader &reader, WindowServices &context,
                                               EpubSelectionController &controller, QObject *parent)
    : QObject(parent)
    , _reader(reader)
    , _context(context)
    , _controller(controller)
{
    // The filter sits on the application, not on one view, so it survives a change of view;
    // _isOurs asks for the current view at each event.
    qApp->installEventFilter(this);
    connect(&_reader, &EPUBReader::readingViewChanged, this, &ReadingSurfaceGestures::_onViewChanged);
}

ReadingSurfaceGestures::~ReadingSurfaceGestures()
{
    // qApp is null once the application object is gone, so a late destruction skips the removal.
    if (qApp)
        qApp->removeEventFilter(this);
}

void ReadingSurfaceGestures::_onViewChanged()
{
    // Without this attribute Qt turns touches into synthesized mouse events, which _handleMouse
    // ignores, so a new view needs it set again.
    if (ReadingView *view = _reader.readingView())
        view->setAttribute(Qt::WA_AcceptTouchEvents);
}

TimerSource &ReadingSurfaceGestures::_timers()
{
    TimerSource *timers = &_reader.timerSource();
    return timers ? *timers : _systemTimers;
}

bool ReadingSurfaceGestures::_isVertical() const
{
    return _reader.verticalView() != nullptr;
}

bool ReadingSurfaceGestures::_menuShown() const
{
    return _hooks.isMenuShown && _hooks.isMenuShown();
}

void ReadingSurfaceGestures::_hideMenu()
{
    if (_hooks.hideMenu)
        _hooks.hideMenu();
}

void ReadingSurfaceGestures::_showMenu(const QPointF &global)
{
    if (_hooks.showMenuAtGlobalPosition)
        _hooks.showMenuAtGlobalPosition(global);
    // The signal goes out whether or not a hook is set.
    emit menuRequested(global);
}

void ReadingSurfaceGestures::_highlightAction(const Highlight &mark, const QPointF &global, const QString &chapterPath)
{
    if (_hooks.handleHighlightTapAction)
        _hooks.handleHighlightTapAction(mark, global, chapterPath);
    emit markTapped(mark, global, chapterPath);
}

double ReadingSurfaceGestures::_localY(const QPointF &global) const
{
    ReadingView *view = _reader.readingView();
    // With no view there is nothing to map to, and the global coordinate stands in.
    return view ? EpubSelectionController::toLocal(view, global).y() : global.y();
}

void ReadingSurfaceGestures::_setViewSelecting(bool selecting)
{
    if (VerticalReaderView *vertical = _reader.verticalView())
        vertical->setSelecting(selecting);
}

std::optional<Highlight> ReadingSurfaceGestures::markUnderPosition(const SelectionPosition &position) const
{
    if (!hasParagraphNumber(position.nodeId))
        return std::nullopt;
    const QString chapter = _reader._getChapterPathFromNodeId(position.nodeId);
    const std::optional<QString> book = _reader.bookUuid();
    // Highlights come before look-ups in the joined list, so a highlight wins where both cover the
    // same character.
    const QList<Highlight> marks = _context.highlightManager().getHighlights(chapter, book) +
                                   lookupMarksForChapter(chapter, _context.dictionaryLookupManager().getLookups(book));
    for (const Highlight &mark : marks) {
        if (_reader._compareNodeIds(position.nodeId, mark.startNodeId) < 0 ||
            _reader._compareNodeIds(position.nodeId, mark.endNodeId) > 0)
            continue;
        // Offsets limit only the paragraphs where the mark starts or ends; those in between are
        // covered whole. The end is exclusive: for a mark from offset 5 in one paragraph to offset
        // 3 in the next, offset 4 of the first misses, offset 2 of the second hits and offset 3
        // misses.
        const int lo = position.nodeId == mark.startNodeId ? mark.startOffset : 0;
        const bool bounded = position.nodeId == mark.endNodeId;
        if (position.offset >= lo && (!bounded || position.offset < mark.endOffset))
            return mark;
    }
    return std::nullopt;
}

// --- raw handlers ------------------------------------------------------------------------

void ReadingSurfaceGestures::pointerDown(const QPointF &global, Qt::MouseButtons buttons, bool touch)
{
    SelectionNotifier &selection = _context.selectionNotifier();
    // A skip flag left by an earlier tap (a mark's action without a menu to
    // clear it) belongs to that tap, not to this press.
    selection.setSuppressNextTap(false);
    // The long-press handlers return at once unless this is true, so a mouse press keeps them out.
    _controller.isTouchSelection = touch;
    _controller.desktopSmartSelectionActive = false;
    _pointerDownHandled = false;
    // Compared with the whole button set, so a right press made while the left button is held does
    // not count as secondary.
    _secondaryPointerDown = buttons == Qt::RightButton;
    _pointerDownPosition = global;
    if (_secondaryPointerDown)
        return;
    // A press on a picture starts no selection and leaves an open menu alone. pointerMove then
    // ignores the drag, and pointerUp decides whether the picture opens.
    _pointerDownOnImage = _controller.isImageAtGlobalPosition(global);
    if (_pointerDownOnImage) {
        _pointerDownHandled = true;
        return;
    }
    if (_menuShown()) {
        _hideMenu();
        selection.clear();
        _controller.isSelecting = false;
        _controller.stopAutoScroll();
        _pointerDownHandled = true;
        // A touch that dismissed the menu ends here. A mouse press goes on and may start a new
        // selection at the same point, with the handled flag still holding back the tap.
        if (touch)
            return;
    }
    // In the vertical view these targets act on the press itself. They are tried in a fixed order
    // (highlight, AI session, book mention), and the first match ends the press before a selection
    // can begin.
    if (VerticalReaderView *vertical = _reader.verticalView()) {
        if (const auto unit = vertical->hitTestUnit(EpubSelectionController::toLocal(vertical, global))) {
            if (const auto highlight = vertical->getHighlightAt(*unit)) {
                _highlightAction(*highlight, global, _reader.currentChapterPath().value_or(QString()));
                _pointerDownHandled = true;
                return;
            }
            if (const auto session = vertical->getAISessionIdAt(*unit)) {
                emit vertical->aiSessionTapped(*session);
                _pointerDownHandled = true;
                return;
            }
            if (const auto mention = vertical->getBookMentionAt(*unit)) {
                showBookMentionSheet(vertical, _reader.bookUuid(), mention->paragraph, mention->title);
                _pointerDownHandled = true;
                return;
            }
        }
    }
    // A finger selects text only through a long press, so its press goes no further.
    if (touch)
        return;
    const std::optional<SelectionPosition> p = _controller.getSelectionPositionFromGlobal(global);
    if (!p)
        return;
    if (ReadingView *view = _reader.readingView())
        view->setFocus(Qt::MouseFocusReason);
    if (_reader.isSmartSelectionAllowed()) {
        _controller.desktopSmartSelectionActive = true;
        // Compared before the cache is prepared for this paragraph, so the test sees the node id
        // cached before this press.
        _controller.skipDesktopSmartCacheResnap = _controller.cachedNodeId != p->nodeId;
        _controller.prepareTokenBoundsCache(p->nodeId, _controller.getParagraphText(p->nodeId));
        selection.setAnchors(*p, *p);
    } else {
        // In the vertical view the anchor spans one character: a press at offset 7 anchors 7 to 8.
        // In a horizontal view it is empty, 7 to 7.
        SelectionPosition end = *p;
        if (_isVertical())
            end.offset += 1;
        selection.setAnchors(*p, end);
    }
    // Both ends start equal. If they still are at the release, pointerUp treats the selection as
    // empty and does not show the menu.
    selection.updateSelection(*p, *p);
    _controller.isSelecting = true;
    _setViewSelecting(true);
    // The pointer fields are set before the auto-scroll check, here and in the move handlers, so
    // the controller holds the current position when it runs.
    _controller.currentPointerY = _localY(global);
    _controller.currentPointerGlobalPosition = global;
    _controller.checkAutoScroll();
}

void ReadingSurfaceGestures::pointerMove(const QPointF &global, bool touch)
{
    // Touch moves stop here because a finger extends the selection through onLongPressMoveUpdate.
    if (_pointerDownOnImage || _menuShown() || touch)
        return;
    _controller.currentPointerY = _localY(global);
    _controller.currentPointerGlobalPosition = global;
    const std::optional<SelectionPosition> p = _controller.getSelectionPositionFromGlobal(global);
    if (p && _context.selectionNotifier().state().start)
        _controller.updateSelectionDrag(*p);
    if (_controller.isSelecting)
        _controller.checkAutoScroll();
}

void ReadingSurfaceGestures::pointerUp(const QPointF &global, bool touch)
{
    SelectionNotifier &selection = _context.selectionNotifier();
    // A secondary release leaves the selection as it was; _handleMouse opens the settings
    // afterwards.
    if (_secondaryPointerDown) {
        _secondaryPointerDown = false;
        _controller.desktopSmartSelectionActive = false;
        return;
    }
    _controller.isSelecting = false;
    _setViewSelecting(false);
    _controller.stopAutoScroll();
    // The distance must be strictly below 8: a shift of (3, 4) is 5 long and still a click, while
    // (6, 8) is 10 long and a drag. With no recorded press the release counts as a click.
    const bool click = !_pointerDownPosition || QLineF(*_pointerDownPosition, global).length() < kClickTolerance;

    if (_pointerDownOnImage) {
        _pointerDownOnImage = false;
        _controller.desktopSmartSelectionActive = false;
        _pointerDownHandled = true;
        if (click) {
            if (VerticalReaderView *vertical = _reader.verticalView()) {
                const auto unit = vertical->hitTestUnit(EpubSelectionController::toLocal(vertical, global));
                // Both sides must reach 200, so a picture shown at 640 by 120 does not open.
                if (unit && unit->picture && !unit->picture->bytes.isEmpty() &&
                    unit->rect.width() >= kMinOpenableImageSide && unit->rect.height() >= kMinOpenableImageSide) {
                    emit vertical->imageTapped(unit->picture->bytes);
                }
            }
        }
        return;
    }
    if (click) {
        if (const auto p = _controller.getSelectionPositionFromGlobal(global)) {
            if (const auto mark = markUnderPosition(*p)) {
                selection.clear();
                selection.setSuppressNextTap(true);
                // The mark's action is what this click did: the chrome stays.
                _pointerDownHandled = true;
                _highlightAction(*mark, global, _reader._getChapterPathFromNodeId(p->nodeId));
                _controller.desktopSmartSelectionActive = false;
                return;
            }
        }
    }
    // This flag works once: the release uses it up and leaves the selection in place.
    if (selection.suppressNextTap()) {
        selection.setSuppressNextTap(false);
        _controller.desktopSmartSelectionActive = false;
        return;
    }
    // For touch the menu is left to onLongPressEnd, which _handleTouch calls next if the press was
    // long.
    if (touch || _menuShown()) {
        _controller.desktopSmartSelectionActive = false;
        return;
    }
    // The release point ends the drag, since the last move event may have come from an earlier
    // position.
    if (!click) {
        const auto p = _controller.getSelectionPositionFromGlobal(global);
        if (p && selection.state().start)
            _controller.updateSelectionDrag(*p);
    }
    _controller.desktopSmartSelectionActive = false;
    // Copied after the last drag update so the tests below see the final ends. The copy also keeps
    // the original start for the chapter look-up after updateSelection has changed the notifier.
    const SelectionState state = selection.state();
    if (!state.hasBothEnds())
        return;
    if (state.start->nodeId != state.end->nodeId || state.start->offset != state.end->offset) {
        _showMenu(global);
        return;
    }
    // Reached when the ends coincide but the click branch found no mark, for example after a move
    // of more than 8 px within one large character. The selection grows to the whole mark before
    // its action runs.
    if (const auto mark = markUnderPosition(*state.start)) {
        selection.updateSelection(SelectionPosition{mark->startNodeId, mark->startOffset, std::nullopt, std::nullopt},
                                  SelectionPosition{mark->endNodeId, mark->endOffset, std::nullopt, std::nullopt});
        _pointerDownHandled = true;
        _highlightAction(*mark, global, _reader._getChapterPathFromNodeId(state.start->nodeId));
        return;
    }
    selection.clear();
}

void ReadingSurfaceGestures::pointerCancel(bool touch)
{
    _pointerDownOnImage = false;
    if (touch)
        return;
    _controller.isSelecting = false;
    _setViewSelecting(false);
    _controller.desktopSmartSelectionActive = false;
    _controller.stopAutoScroll();
}

// --- gestures ---------------------------------------------------------------------------------

void ReadingSurfaceGestures::onTap()
{
    // The tap runs after the double-click interval or at the next press, whichever is first. The
    // flag still describes the tap's own press then, because _firePendingTap runs before
    // pointerDown resets it.
    if (_pointerDownHandled) {
        _pointerDownHandled = false;
        return;
    }
    _context.guidance().completeTask(GuidanceTaskId::oneClickToggleBars);
    _reader.setShowAppBar(!_reader.showAppBar());
}

// The point is taken by value because the coroutine can outlive the call; a reference could dangle
// after the first co_await.
QCoro::Task<> ReadingSurfaceGestures::onDoubleTapDown(QPointF global)
{
    QPointer<ReadingSurfaceGestures> self(this);
    _context.guidance().completeTask(GuidanceTaskId::doubleClickQuickSelect);
    if (ReadingView *view = _reader.readingView())
        view->setFocus(Qt::MouseFocusReason);
    const std::optional<SelectionPosition> p = _controller.getSelectionPositionFromGlobal(global);
    if (!p)
        co_return;
    // While read-aloud is active a double tap moves the playback and selects no word. Both hooks
    // must be set, otherwise the word is selected as usual.
    if (_hooks.ttsSessionActive && _hooks.ttsSessionActive() && _hooks.jumpTtsToSentenceAt) {
        const SelectionPosition position = *p;
        co_await _hooks.jumpTtsToSentenceAt(position);
        co_return;
    }
    const SelectionPosition position = *p;
    const bool ok = co_await _controller.selectWordAt(position);
    // This object may be destroyed while the word is being selected, so the guard is tested before
    // any member is used.
    if (self && ok)
        _showMenu(global);
}

QCoro::Task<> ReadingSurfaceGestures::onLongPressStart(QPointF global)
{
    QPointer<ReadingSurfaceGestures> self(this);
    _context.guidance().completeTask(GuidanceTaskId::longPressDragSelect);
    if (!_controller.isTouchSelection)
        co_return;
    // The menu can still be up here, because a press on a picture returns from pointerDown before
    // closing it.
    if (_menuShown()) {
        _hideMenu();
        _controller.clearMagnifierPosition();
        _context.selectionNotifier().clear();
        _controller.stopAutoScroll();
    }
    const std::optional<SelectionPosition> p = _controller.getSelectionPositionFromGlobal(global);
    if (!p)
        co_return;
    const SelectionPosition position = *p;
    const bool ok = co_await _controller.selectWordAt(position);
    // Checked on its own before ok, since both outcomes below use members.
    if (!self)
        co_return;
    if (!ok) {
        _controller.clearMagnifierPosition();
        _controller.stopAutoScroll();
        co_return;
    }
    // Set only once a word is selected. onLongPressMoveUpdate needs it, so finger moves made
    // during the wait do not drag a selection that is not there yet.
    _controller.isSelecting = true;
    _setViewSelecting(true);
    _controller.currentPointerY = _localY(global);
    _controller.currentPointerGlobalPosition = global;
    _controller.updateMagnifierPosition(global);
    _controller.checkAutoScroll();
}

void ReadingSurfaceGestures::onLongPressMoveUpdate(const QPointF &global)
{
    if (!_controller.isTouchSelection || _menuShown() || !_controller.isSelecting)
        return;
    _controller.currentPointerY = _localY(global);
    _controller.currentPointerGlobalPosition = global;
    const auto p = _controller.getSelectionPositionFromGlobal(global);
    if (p && _context.selectionNotifier().state().start)
        _controller.updateSelectionDrag(*p);
    _controller.updateMagnifierPosition(global);
    if (_controller.isSelecting)
        _controller.checkAutoScroll();
}

void ReadingSurfaceGestures::onLongPressEnd(const QPointF &global)
{
    if (!_controller.isTouchSelection)
        return;
    _controller.isSelecting = false;
    // Cleared so that further long-press calls do nothing until the next touch press sets it
    // again.
    _controller.isTouchSelection = false;
    _setViewSelecting(false);
    _controller.clearMagnifierPosition();
    _controller.stopAutoScroll();
    if (!_menuShown() && _context.selectionNotifier().state().hasBothEnds())
        _showMenu(global);
}

// --- recognition ---------------------------------------------------------------------------------

void ReadingSurfaceGestures::_startTapTimer()
{
    QPointer<ReadingSurfaceGestures> self(this);
    // The handle is kept because dropping it is how a waiting tap is called off, as _cancelTap
    // does.
    _tapTimer = _timers().startSingleShot(std::chrono::milliseconds(QApplication::doubleClickInterval()), [self] {
        if (!self)
            return;
        // Reset before the tap runs, so isTapPending is already false inside onTap.
        self->_tapTimer.reset();
        self->onTap();
    });
}

void ReadingSurfaceGestures::_firePendingTap()
{
    if (!_tapTimer)
        return;
    // Dropped first, so the timer cannot run the same tap a second time.
    _tapTimer.reset();
    onTap();
}

void ReadingSurfaceGestures::_cancelTap()
{
    _tapTimer.reset();
}

bool ReadingSurfaceGestures::_isOurs(QObject *watched) const
{
    ReadingView *view = _reader.readingView();
    // Qt also sends these events to the window handle, which is not a widget, so the cast turns it
    // away.
    auto *widget = qobject_cast<QWidget *>(watched);
    return view && widget && (widget == view || view->isAncestorOf(widget));
}

bool ReadingSurfaceGestures::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
        if (_isOurs(watched))
            return _handleMouse(event->type(), static_cast<QMouseEvent *>(event));
        break;
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        if (_isOurs(watched))
            return _handleTouch(static_cast<QTouchEvent *>(event));
        break;
    default:
        break;
    }
    return false;
}

bool ReadingSurfaceGestures::_handleMouse(QEvent::Type type, QMouseEvent *event)
{
    // Mouse events Qt makes from touches: the touch handling has them.
    if (event->source() != Qt::MouseEventNotSynthesized)
        return false;
    const QPointF global = event->globalPosition();
    switch (type) {
    case QEvent::MouseButtonPress:
        if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton)
            return false;
        // A press that is not the second of a double click settles the
        // first click's tap now.
        _firePendingTap();
        _pressButton = event->button();
        _pressIsDoubleClick = false;
        pointerDown(global, event->buttons(), false);
        return false;
    case QEvent::MouseButtonDblClick:
        if (event->button() != Qt::LeftButton)
            return false;
        // Drops the first click's waiting tap. Qt sends this event in place of a second
        // MouseButtonPress, so pointerDown has to be called from here as well.
        _cancelTap();
        _pressButton = Qt::LeftButton;
        _pressIsDoubleClick = true;
        pointerDown(global, event->buttons(), false);
        // The task is not awaited: the filter returns at the first suspension, and the release may
        // be handled before the word is selected.
        onDoubleTapDown(global);
        return false;
    case QEvent::MouseMove:
        if (event->buttons() != Qt::NoButton && _pressButton != Qt::NoButton)
            pointerMove(global, false);
        return false;
    case QEvent::MouseButtonRelease: {
        // Only the button that began the press can end it; releasing another one is ignored.
        if (event->button() != _pressButton)
            return false;
        const bool click =
            !_pointerDownPosition || QLineF(*_pointerDownPosition, global).length() < kClickTolerance;
        const Qt::MouseButton button = _pressButton;
        _pressButton = Qt::NoButton;
        // Runs before the tap timer starts, so _pointerDownHandled already includes what the
        // release did when onTap reads it.
        pointerUp(global, false);
        if (click && button == Qt::RightButton)
            _reader._showSettings();
        else if (click && button == Qt::LeftButton && !_pressIsDoubleClick)
            _startTapTimer();
        _pressIsDoubleClick = false;
        return false;
    }
    default:
        return false;
    }
}

bool ReadingSurfaceGestures::_handleTouch(QTouchEvent *event)
{
    if (event->points().isEmpty())
        return false;
    // Only the first point is followed; further fingers do not affect the gesture.
    const QPointF global = event->points().first().globalPosition();
    switch (event->type()) {
    case QEvent::TouchBegin: {
        _firePendingTap();
        _touchDownGlobal = global;
        _touchMovedTooFar = false;
        _longPressActive = false;
        pointerDown(global, Qt::LeftButton, true);
        QPointer<ReadingSurfaceGestures> self(this);
        // The callback keeps the point where the finger went down, so small shifts under the
        // tolerance do not change which word is selected.
        _longPressTimer = _timers().startSingleShot(std::chrono::milliseconds(kLongPressMs), [self, global] {
            if (!self)
                return;
            self->_longPressTimer.reset();
            self->_longPressActive = true;
            self->onLongPressStart(global);
        });
        break;
    }
    case QEvent::TouchUpdate:
        if (_longPressActive) {
            onLongPressMoveUpdate(global);
        } else if (_touchDownGlobal && QLineF(*_touchDownGlobal, global).length() >= kClickTolerance) {
            // A move of 8 px or more rules out both gestures: the long-press timer is dropped, and
            // this flag keeps TouchEnd from starting a tap even if the finger comes back.
            _touchMovedTooFar = true;
            _longPressTimer.reset();
        }
        pointerMove(global, true);
        break;
    case QEvent::TouchEnd: {
        // Dropped first, so a long press cannot begin once the finger is up.
        _longPressTimer.reset();
        pointerUp(global, true);
        if (_longPressActive) {
            _longPressActive = false;
            onLongPressEnd(global);
        } else if (!_touchMovedTooFar) {
            // Touch has no double tap here: a second touch within the interval settles this tap
            // through _firePendingTap and begins a new press.
            _startTapTimer();
        }
        _touchDownGlobal.reset();
        break;
    }
    case QEvent::TouchCancel:
        _longPressTimer.reset();
        _longPressActive = false;
        _touchDownGlobal.reset();
        pointerCancel(true);
        break;
    default:
        return false;
    }
    // An accepted touch is not turned into mouse events by Qt, and accepting TouchBegin is what
    // brings the updates and the end that follow.
    event->accept();
    return true;
}
