// The reader screen's selection menu: showing it beside the live selection
// or a tapped highlight (with up to two deferred attempts while the views
// cannot measure the selection yet), placing it with
// SelectionMenuLayoutDelegate over the reading surface (the reader stack),
// the furigana card on the other side of the selection, and carrying out
// the menu's requests against the highlight store.
//
// A request whose write fails changes nothing on screen but the message: the
// menu, the selection and a typed note stay, so the user can try again once
// the disk can be written (see _tellNoteFailure).
//
// Menu state: hidden -> shown by _showMenuAtGlobalPosition -> hidden by a
// stored new highlight, recolour or note, copy or a stored delete on a
// highlight's menu, the compact layout's note request, a press on the
// reading surface (the gestures' hideMenu), Escape (_dismissSelectionMenu,
// which clears the selection too, as the press does) and a page or book
// change. Hiding alone keeps the live selection. _menuRequestId counts the
// requests: a deferred
// attempt runs only while it is still the newest request and the selection
// is unchanged.
#include "features/reader/presentation/screens/epub_reader.h"

#include "services/window_services.h"
#include "core/database/database_error.h"
#include "core/utils/log_categories.h"
#include "core/theme/check_is_mobile.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"
#include "epub/reader_utils.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/reader/presentation/controllers/epub_tts_controller.h"
#include "features/reader/presentation/screens/reading_surface_gestures.h"
#include "features/lookup/furigana_hint_card.h"
#include "features/lookup/furigana_hint_overlay.h"
#include "features/reader_chrome/chrome_icon_button.h"
#include "features/reader_chrome/epub_reader_app_bar.h"
#include "features/reader_chrome/epub_reader_floating_toolbar.h"
#include "features/reader_chrome/reader_settings_sheet.h"
#include "features/reader_chrome/mobile_note_dialog.h"
#include "features/lookup/selection_menu_layout_delegate.h"
#include "features/lookup/text_selection_ctx_menu.h"
#include "layout/views/lookup_marks.h"
#include "features/reader_chrome/reading_view.h"
#include "features/reader/presentation/widgets/views/vertical_reader_view.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "shared/widgets/scroll_offset_controller.h"
#include "shared/widgets/write_failure_notice.h"
#include "l10n/app_localizations.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>

namespace {

// onSave of the mobile note dialog hands over text and no colour, so a highlight created from that
// dialog gets this fixed one.
constexpr quint32 kMobileNoteColor = 0xFFFFEB3Bu;

// Presses and wheel turns over the reading surface reach the screen's
// outside-interaction check before any widget acts on them.
class ReadingAreaPointerWatcher : public QObject
{
public:
    ReadingAreaPointerWatcher(QWidget *area, std::function<void(const QPointF &, const QWidget *)> onPointer,
                              QObject *parent)
        : QObject(parent), _area(area), _onPointer(std::move(onPointer))
    {
        // The filter sits on the application because a press goes to the innermost child widget; a
        // filter on the area alone would miss what its children receive.
        qApp->installEventFilter(this);
    }
    ~ReadingAreaPointerWatcher() override { qApp->removeEventFilter(this); }

protected:
    // Returns false on each path, so the event goes on to its widget as if nobody had looked. A
    // press that a child ignores is offered to its parent and comes through here again, so
    // _onPointer must put up with repeated calls for one press.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::Wheel)
            return false;
        // An application filter sees events for other objects too, such as the native window that
        // gets the press before the widget does; the cast and the ancestor test leave the area and
        // its descendants.
        auto *widget = qobject_cast<QWidget *>(watched);
        if (!widget || !_area || !(widget == _area || _area->isAncestorOf(widget)))
            return false;
        if (type == QEvent::MouseButtonPress)
            _onPointer(static_cast<QMouseEvent *>(event)->globalPosition(), widget);
        else
            _onPointer(static_cast<QWheelEvent *>(event)->globalPosition(), widget);
        return false;
    }

private:
    QPointer<QWidget> _area;
    std::function<void(const QPointF &, const QWidget *)> _onPointer;
};


} // namespace

// --- wiring ----------------------------------------------------------------------------

void EPUBReader::_initSelectionMenu()
{
    QPointer<EPUBReader> self(this);
    // The hooks live inside the gestures object and can be called as long as it does, so they
    // reach the screen through the guarded pointer.
    ReadingSurfaceGestures::Hooks &hooks = _surfaceGestures->hooks();
    hooks.isMenuShown = [self] { return self && self->_showSelectionMenu; };
    hooks.hideMenu = [self] {
        if (self)
            self->_hideSelectionMenu();
    };
    hooks.showMenuAtGlobalPosition = [self](const QPointF &global) {
        if (self)
            self->_showMenuAtGlobalPosition(global);
    };
    hooks.handleHighlightTapAction = [self](const Highlight &mark, const QPointF &global, const QString &chapterPath) {
        if (self)
            self->_handleHighlightTapAction(mark, global, chapterPath);
    };
    hooks.ttsSessionActive = [self] { return self && self->_ttsController && self->_ttsController->isPlaying(); };
    hooks.jumpTtsToSentenceAt = [self](SelectionPosition position) -> QCoro::Task<> {
        if (!self || !self->_ttsController)
            co_return;
        // A coroutine lambda keeps its captures in the lambda object, not in the coroutine frame.
        // This local copy, and the one taken by the inner callback, do not depend on how long the
        // hook itself lives.
        QPointer<EPUBReader> reader = self;
        co_await self->_ttsController->jumpTtsToSentenceAt(
            position, [reader](const QString &nodeId) { return reader ? reader->_getChapterPathFromNodeId(nodeId) : QString(); });
    };
    connect(this, &EPUBReader::readingViewChanged, this, [self] {
        if (!self)
            return;
        self->_hideSelectionMenu();
        // The tap signal belongs to one view object, so it has to be connected anew for the view
        // that replaced it. The menu is hidden first, as its place was measured in the former
        // view.
        if (ReadingView *view = self->readingView())
            connect(view, &ReadingView::highlightTapped, self.data(), &EPUBReader::_showHighlightMenu);
    });
    connect(this, &EPUBReader::pageShown, this, [self](const QString &key) {
        if (!self)
            return;
        self->_hideSelectionMenu();
        // The name is the mark that a surface already has its watcher. Showing the page again with
        // the same surface finds the child and adds none; a new surface has no such child and gets
        // its own. A second watcher on one surface would report the same press twice.
        const QString watcherName = QStringLiteral("readingAreaPointerWatcher");
        if (key != QStringLiteral("reader-content") || !self->_readingSurface
            || self->_readingSurface->findChild<QObject *>(watcherName, Qt::FindDirectChildrenOnly))
            return;
        auto *watcher = new ReadingAreaPointerWatcher(
                self->_readingSurface,
                [self](const QPointF &global, const QWidget *pressed) {
                    if (self)
                        self->_handleOutsideInteraction(global, pressed);
                },
                self->_readingSurface);
        watcher->setObjectName(watcherName);
    });
}

TextSelectionCtxMenu *EPUBReader::selectionMenu() const
{
    return _selectionMenu.data();
}

FuriganaHintOverlay *EPUBReader::furiganaHintOverlay() const
{
    return _furiganaOverlay.data();
}

MobileNoteDialog *EPUBReader::mobileNoteDialog() const
{
    return _mobileNoteDialog.data();
}

bool EPUBReader::isScrollAttached() const
{
    return continuousView() && _scrollOffsetController && _scrollOffsetController->isAttached();
}

void EPUBReader::animateScroll(double delta)
{
    if (_scrollOffsetController)
        _scrollOffsetController->animateScroll(delta, EpubSelectionController::kAutoScrollAnimationMs);
}

// --- showing the menu ----------------------------------------------------------------------

void EPUBReader::_showMenuAtGlobalPosition(const QPointF &globalPosition, MenuRequest request)
{
    if (!_readingSurface)
        return;
    // The menu, the hint overlay and the selection rectangle work in the coordinates of the
    // reading surface, so the global point is converted once here.
    const QPointF local = globalPosition - QPointF(_readingSurface->mapToGlobal(QPoint(0, 0)));
    const std::optional<QRectF> rect = _getSelectionBoundingBox();
    const SelectionState selection = _context.selectionNotifier().state();
    const bool hasSelection = selection.hasBothEnds();
    // Raised on each call, the deferred ones included, so a newer request makes the id captured by
    // an older timer stale.
    const int requestId = ++_menuRequestId;

    // A selection exists but the views give no rectangle for it yet. With a count of 2, this call
    // waits, the next has 1 and waits again, and the third has 0 and shows the menu at the
    // pointer.
    if (hasSelection && !rect && request.deferSelectionRectFrames > 0) {
        QPointer<EPUBReader> self(this);
        // The views lay the selection out in their next turn; try then.
        QTimer::singleShot(0, this, [self, requestId, selection, globalPosition, request] {
            if (!self || self->_menuRequestId != requestId)
                return;
            const SelectionState now = self->_context.selectionNotifier().state();
            if (now.start != selection.start || now.end != selection.end)
                return;
            MenuRequest next = request;
            next.deferSelectionRectFrames = request.deferSelectionRectFrames - 1;
            self->_showMenuAtGlobalPosition(globalPosition, next);
        });
        return;
    }

    _menuPosition = local;
    // Without a rectangle the pointer position stands in as one of zero size, so the placing code
    // and the test for above or below still have a point to compare with.
    _selectionRect = rect ? *rect : QRectF(local, QSizeF(0, 0));
    _showSelectionMenu = true;
    _menuHighlight = request.highlight;
    _menuChapterPath = request.chapterPath;
    // Reset before the widget is updated: placing the menu can run _syncMenuPositionForHint and
    // set the true side, which the hint overlay is then given as its starting value.
    _menuAboveSelection = false;
    _updateSelectionMenuWidget();

    if (!_furiganaOverlay)
        _furiganaOverlay = new FuriganaHintOverlay(_readingSurface);
    // The hint is for the live selection, so a menu opened on a highlight clears it. The callback
    // keeps a bare controller pointer; _disposeSelection clears the overlay, by way of
    // _hideSelectionMenu, before the controller goes.
    if (!request.highlight && _selectionController) {
        EpubSelectionController *controller = _selectionController.get();
        _furiganaOverlay->showFor(*_selectionRect, _menuAboveSelection,
                                  [controller] { return controller->buildFuriganaHintSegments(); });
    } else {
        _furiganaOverlay->clear();
    }
    // The overlay may have been created after the menu, and a later sibling lies on top; raising
    // puts the menu in front again.
    if (_selectionMenu)
        _selectionMenu->raise();
    _syncMenuPositionForHint();
    emit selectionMenuShown();
}

// Can be called with no menu on screen; selectionMenuHidden is then not emitted. _menuHighlight
// and _menuChapterPath are left alone, because the mobile note dialog saves against them after the
// menu has gone.
void EPUBReader::_hideSelectionMenu()
{
    const bool wasShown = _showSelectionMenu;
    _showSelectionMenu = false;
    if (_furiganaOverlay)
        _furiganaOverlay->clear();
    if (_selectionMenu) {
        TextSelectionCtxMenu *menu = _selectionMenu;
        // The member is emptied before hide(), so a signal set off by hiding finds no menu to
        // place. deleteLater is needed because the call can come from one of the menu's own
        // callbacks.
        _selectionMenu = nullptr;
        menu->hide();
        menu->deleteLater();
    }
    if (wasShown)
        emit selectionMenuHidden();
}

void EPUBReader::_dismissSelectionMenu()
{
    // As a press outside the menu: the menu goes with the selection, and the
    // keys turn pages again.
    _hideSelectionMenu();
    _context.selectionNotifier().clear();
    if (_view)
        _view->setFocus(Qt::OtherFocusReason);
}

// Collects a full set of parameters from the present state and either passes it to the open menu
// or builds a new one. _showSelectionMenu and _menuPosition must be set beforehand, otherwise
// nothing happens.
void EPUBReader::_updateSelectionMenuWidget()
{
    if (!_showSelectionMenu || !_menuPosition || !_readingSurface)
        return;
    QPointer<EPUBReader> self(this);
    TextSelectionCtxMenu::Params params;
    params.onHighlight = [self](quint32 color) {
        if (self)
            self->_handleSelectionMenuHighlight(color);
    };
    params.onCopy = [self] {
        if (self)
            self->_handleSelectionMenuCopy();
    };
    params.onNoteSaved = [self](const QString &note, quint32 color) {
        if (self)
            self->_handleSelectionMenuNoteSaved(note, color);
    };
    params.initialNote = _menuHighlight ? _menuHighlight->note : std::nullopt;
    // onDelete is left unset for a live selection, where nothing is stored yet that could be
    // removed.
    if (_menuHighlight)
        params.onDelete = [self] {
            if (self)
                self->_handleSelectionMenuDelete();
        };
    params.onMenuStateChanged = [self](MenuState state) {
        if (self)
            self->_handleSelectionMenuStateChanged(state);
    };
    params.onDismiss = [self] {
        if (self)
            self->_dismissSelectionMenu();
    };
    params.selectedText = _getSelectionText();
    params.sentenceContext = _getSelectionSentenceContext();
    params.selectionStartOffsetInSentence = _getSelectionStartOffsetInSentence();
    params.bookUuid = _bookUuid;
    params.isImmersiveMode = _isImmersiveMode;
    params.immersiveLanguage = _isImmersiveMode ? _immersiveLanguage : std::nullopt;
    params.onToggleImmersiveMode = [self] {
        if (self)
            self->_toggleImmersiveMode();
    };
    // The AI actions (epub_reader_ai.cpp).
    params.onPromptSelected = [self](const AIPromptTemplate &prompt) {
        if (self)
            self->_onPromptSelected(prompt);
    };
    params.onChat = [self] {
        if (self)
            self->_focusRightPanelChat();
    };
    params.onExplainTerm = [self](const QString &term) {
        if (self)
            self->_runLiteracyExplainPrompt(self->_getSelectionSentenceContext(), term);
    };
    // An id with the prefix dict_ marks a dictionary lookup, not a stored highlight: dict_42 opens
    // the menu in its dictionary state with record id 42, the five prefix characters being cut
    // off.
    const bool lookup = _menuHighlight && _menuHighlight->id.startsWith(QStringLiteral("dict_"));
    params.initialMenuState = lookup ? MenuState::dictionary : MenuState::main;
    params.dictRecordId = lookup ? std::optional<QString>(_menuHighlight->id.mid(5)) : std::nullopt;
    // A menu on a highlight gets no live ends, since a selection may still exist elsewhere and
    // does not belong to it.
    if (!_menuHighlight) {
        const SelectionState live = _context.selectionNotifier().state();
        params.selectionStart = live.start;
        params.selectionEnd = live.end;
        if (_selectionController)
            params.selectionDetails = _selectionController->getSelectionDetails();
    }

    if (_selectionMenu) {
        _selectionMenu->setParams(std::move(params));
    } else {
        auto *menu = new TextSelectionCtxMenu(std::move(params), TextSelectionCtxMenu::Services::of(_context),
                                              _readingSurface);
        _selectionMenu = menu;
        // Both signals are connected before show(), so that the one for the first appearance
        // already reaches _syncMenuPositionForHint.
        connect(menu, &TextSelectionCtxMenu::rebuilt, this, &EPUBReader::_placeSelectionMenu);
        connect(menu, &TextSelectionCtxMenu::geometryChangedOrShown, this, &EPUBReader::_syncMenuPositionForHint);
        menu->show();
    }
    _placeSelectionMenu();
}

void EPUBReader::_placeSelectionMenu()
{
    if (!_selectionMenu || !_readingSurface)
        return;
    const SelectionMenuLayoutDelegate delegate(_getMenuAnchorInfo());
    const QPointF at = delegate.getPositionForChild(QSizeF(_readingSurface->size()), QSizeF(_selectionMenu->size()));
    // The menu's shadow margin lies outside the placed surface.
    const QPoint topLeft = at.toPoint() - QPoint(TextSelectionCtxMenu::kShadow, TextSelectionCtxMenu::kShadow);
    if (_selectionMenu->pos() != topLeft)
        _selectionMenu->move(topLeft);
}

MenuAnchorInfo EPUBReader::_getMenuAnchorInfo() const
{
    // Placement sees the menu's surface (without its shadow margin).
    return MenuAnchorInfo{_menuPosition.value_or(QPointF()), 0.0, _selectionRect, _getContentLeftEdge()};
}

// Works out from the placed menu on which side of the selection it ended up, and sends the hint to
// the other. A surface from y 100 to 180 has its centre at 140; with the selection centred at 300
// the menu is above and the hint prefers below. While the side stays the same the overlay is not
// touched.
void EPUBReader::_syncMenuPositionForHint()
{
    if (!_showSelectionMenu || !_selectionRect || !_selectionMenu || !_readingSurface)
        return;
    const QRect surface = _selectionMenu->surfaceRect();
    if (surface.height() <= 0)
        return;
    const QPoint topLeft = _selectionMenu->mapTo(_readingSurface, surface.topLeft());
    const double centre = topLeft.y() + surface.height() / 2.0;
    const bool above = centre < _selectionRect->center().y();
    if (above == _menuAboveSelection)
        return;
    _menuAboveSelection = above;
    if (_furiganaOverlay)
        _furiganaOverlay->setPreferBelow(above);
}

// --- the menu's requests -----------------------------------------------------------------------

void EPUBReader::_handleSelectionMenuStateChanged(MenuState state)
{
    // Of the menu's states only note matters here, and just on mobile, where a dialog replaces the
    // editor inside the menu. Hiding keeps _menuHighlight and the selection, one of which
    // _saveMobileSelectionNote needs.
    if (state != MenuState::note || !checkIsMobile(this))
        return;
    const QString note = _menuHighlight ? _menuHighlight->note.value_or(QString()) : QString();
    _hideSelectionMenu();
    QPointer<EPUBReader> self(this);
    _showMobileNoteDialog(note, [self](const QString &text) {
        if (self)
            self->_saveMobileSelectionNote(text);
    });
}

MobileNoteDialog *EPUBReader::_showMobileNoteDialog(const QString &initialNote,
                                                    std::function<void(const QString &)> onSave)
{
    auto *dialog = new MobileNoteDialog(initialNote, std::move(onSave), this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setBarrierDismissible(true);
    _mobileNoteDialog = dialog;
    QPointer<EPUBReader> self(this);
    // finished comes for an accepted and a rejected dialog alike, and clears the selection. onSave
    // therefore has to run before it, since _handleHighlightWithNote reads the ends from that
    // selection.
    connect(dialog, &QDialog::finished, this, [self] {
        if (!self)
            return;
        self->_context.selectionNotifier().clear();
        if (self->_view)
            self->_view->update();
    });
    dialog->open();
    return dialog;
}

// An empty text removes the note of an existing highlight, as it is stored as no value. Without a
// highlight it still creates one from the live selection, just without a note. After a failed
// write _menuHighlight is kept, so a second save reaches the same highlight.
void EPUBReader::_saveMobileSelectionNote(const QString &note)
{
    if (_menuHighlight) {
        try {
            _context.highlightManager().updateHighlightNote(
                _menuHighlight->id, _menuChapterPath.value_or(QString()),
                note.isEmpty() ? std::nullopt : std::optional<QString>(note));
        } catch (const std::exception &error) {
            qCWarning(lcReader).noquote() << "Failed to update highlight note: " + QString::fromUtf8(error.what());
            _tellNoteFailure(_noteFailureWhat(note, _menuHighlight->note), DatabaseError::writeFailureOf(error));
            return;
        }
        _menuHighlight.reset();
        return;
    }
    _handleHighlightWithNote(kMobileNoteColor, note);
}

// An empty text over a note that had content is a deletion: going from "abc" to nothing gives the
// delete message. Going from no note, or an empty one, to nothing counts as a save.
QString EPUBReader::_noteFailureWhat(const QString &note, const std::optional<QString> &before) const
{
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
    if (note.isEmpty() && before && !before->isEmpty())
        return l10n.deleteFailedNote();
    return l10n.saveFailedNote();
}

// The message goes where the typed text still stands: first the visible mobile dialog, then a menu
// whose note is being edited, and a general notice if there is neither. The dialog is tested for
// visibility, as it can be closed and still await deletion.
void EPUBReader::_tellNoteFailure(const QString &what, const WriteFailure &failure)
{
    const QString text = WriteFailureNotice::text(what, failure, AppLocalizations::ofOrEnglish(this));
    if (_mobileNoteDialog && _mobileNoteDialog->isVisible()) {
        _mobileNoteDialog->showSaveFailure(text);
        return;
    }
    if (_selectionMenu && (_selectionMenu->menuState() == MenuState::note || _selectionMenu->isEditingNote())) {
        _selectionMenu->showNoteSaveFailure(text);
        return;
    }
    WriteFailureNotice::show(this, what, failure);
}

void EPUBReader::_handleSelectionMenuHighlight(quint32 color)
{
    if (!_menuHighlight) {
        _handleHighlight(color);
        return;
    }
    const Highlight h = *_menuHighlight;
    // A highlight stored without text gets it from its range, so the recoloured entry is written
    // with text if the paragraphs still yield some.
    const QString text = h.text && !h.text->isEmpty()
                             ? *h.text
                             : _getHighlightText(h.startNodeId, h.startOffset, h.endNodeId, h.endOffset);
    // One transaction: a failure leaves the highlight and its note as they
    // were, and the menu stays for another try.
    try {
        _context.highlightManager().recolorHighlight(h.id, _menuChapterPath.value_or(QString()), color, text);
    } catch (const std::exception &error) {
        qCWarning(lcReader).noquote() << "Failed to recolor highlight: " + QString::fromUtf8(error.what());
        WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).saveFailedHighlight(), error);
        return;
    }
    _hideSelectionMenu();
    _menuHighlight.reset();
}

// A plain highlight takes the same path as one with a note; the empty string is turned into no
// note before the write.
void EPUBReader::_handleHighlight(quint32 color)
{
    _handleHighlightWithNote(color, QString());
}

// Returns true only when the highlight was stored. The selection and the menu are cleared after
// the write, so an error leaves both for a retry.
bool EPUBReader::_handleHighlightWithNote(quint32 color, const QString &note)
{
    const SelectionState state = _context.selectionNotifier().state();
    if (!state.hasBothEnds())
        return false;
    SelectionPosition first = *state.start;
    SelectionPosition last = *state.end;
    // The engine's total node order: chapter path, then paragraph number.
    const int order = ::compareNodeIds(first.nodeId, last.nodeId);
    // A selection dragged backwards has its end before its start. Within one paragraph, 12 to 4 is
    // stored as 4 to 12; across paragraphs the node order decides and the offsets travel with
    // their nodes.
    if (order > 0 || (order == 0 && first.offset > last.offset))
        std::swap(first, last);
    // Taken from the first node after the swap, so the highlight is filed under the chapter where
    // the text begins, whichever way it was selected.
    const QString chapterPath = chapterPathOfNodeId(first.nodeId);
    const QString text = _getHighlightText(first.nodeId, first.offset, last.nodeId, last.offset);
    try {
        _context.highlightManager().addHighlight(chapterPath, first.nodeId, first.offset, last.nodeId, last.offset,
                                                 color, _bookUuid, text, std::nullopt,
                                                 note.isEmpty() ? std::nullopt : std::optional<QString>(note));
    } catch (const std::exception &error) {
        qCWarning(lcReader).noquote() << "Failed to add highlight: " + QString::fromUtf8(error.what());
        // Nothing is drawn; the selection and the menu stay for another try.
        const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(this);
        _tellNoteFailure(note.isEmpty() ? l10n.saveFailedHighlight() : l10n.saveFailedNote(),
                         DatabaseError::writeFailureOf(error));
        return false;
    }
    _context.selectionNotifier().clear();
    _hideSelectionMenu();
    if (_view && _view->hasFocus())
        _view->clearFocus();
    return true;
}

// For an existing highlight the colour argument is not used: the note changes and the colour
// stays. For a live selection both go into a new highlight.
void EPUBReader::_handleSelectionMenuNoteSaved(const QString &note, quint32 color)
{
    if (!_menuHighlight) {
        _handleHighlightWithNote(color, note);
        return;
    }
    try {
        _context.highlightManager().updateHighlightNote(_menuHighlight->id, _menuChapterPath.value_or(QString()),
                                                        note.isEmpty() ? std::nullopt : std::optional<QString>(note));
    } catch (const std::exception &error) {
        qCWarning(lcReader).noquote() << "Failed to update highlight note: " + QString::fromUtf8(error.what());
        // The editor keeps the text and says why.
        _tellNoteFailure(_noteFailureWhat(note, _menuHighlight->note), DatabaseError::writeFailureOf(error));
        return;
    }
    _hideSelectionMenu();
    _menuHighlight.reset();
}

void EPUBReader::_handleSelectionMenuCopy()
{
    if (!_menuHighlight) {
        _handleCopy();
        return;
    }
    // The stored text, else the text under the highlight's range.
    QString text = _menuHighlight->text.value_or(QString());
    // The clipboard keeps its former content if no text can be found; the menu closes in either
    // case.
    if (text.isEmpty())
        text = _getHighlightText(*_menuHighlight);
    if (!text.isEmpty())
        QApplication::clipboard()->setText(text);
    _hideSelectionMenu();
    _menuHighlight.reset();
}

void EPUBReader::_handleSelectionMenuDelete()
{
    if (!_menuHighlight)
        return;
    try {
        _context.highlightManager().removeHighlight(_menuHighlight->id, _menuChapterPath.value_or(QString()));
    } catch (const std::exception &error) {
        qCWarning(lcReader).noquote() << "Failed to remove highlight: " + QString::fromUtf8(error.what());
        WriteFailureNotice::show(this, AppLocalizations::ofOrEnglish(this).deleteFailedHighlight(), error);
        return;
    }
    _hideSelectionMenu();
    _menuHighlight.reset();
}

// --- texts ---------------------------------------------------------------------------------

QString EPUBReader::_getParagraphText(const QString &nodeId)
{
    return _selectionController ? _selectionController->getParagraphText(nodeId) : QString();
}

// Takes the tail of the first paragraph, whole paragraphs in between and the beginning of the
// last, joined without separators. From ch_3 at 10 to ch_5 at 4 that is paragraph 3 from offset
// 10, all of 4, and four characters of 5. The ends must come in reading order; a reversed range
// gives an empty string.
QString EPUBReader::_getHighlightText(const QString &startNodeId, int startOffset, const QString &endNodeId,
                                      int endOffset)
{
    // Stored offsets may reach past the paragraph's present text; clamped, they give a shorter
    // piece: 50 in a text of 30 characters becomes 30.
    const auto clamp = [](int offset, const QString &text) { return std::clamp(offset, 0, int(text.size())); };
    if (startNodeId == endNodeId) {
        const QString text = _getParagraphText(startNodeId);
        if (text.isEmpty())
            return {};
        const int from = clamp(startOffset, text);
        const int to = clamp(endOffset, text);
        return to > from ? text.mid(from, to - from) : QString();
    }
    // The paragraphs in between are found by rebuilding ids as chapter, underscore and number, so
    // ids without an underscore cannot be walked.
    if (!startNodeId.contains(QLatin1Char('_')) || !endNodeId.contains(QLatin1Char('_')))
        return {};
    const QString chapter = chapterPathOfNodeId(startNodeId);
    const int first = paragraphIndexOfNodeId(startNodeId);
    const int last = paragraphIndexOfNodeId(endNodeId);
    if (first > last)
        return {};
    QString out;
    for (int n = first; n <= last; ++n) {
        const QString text = _getParagraphText(chapter + QLatin1Char('_') + QString::number(n));
        if (n == first)
            out += text.mid(clamp(startOffset, text));
        else if (n == last)
            out += text.left(clamp(endOffset, text));
        else
            out += text;
    }
    return out;
}

QString EPUBReader::_getSelectionText()
{
    return _selectionController ? _selectionController->getSelectionText(_menuHighlight) : QString();
}

QString EPUBReader::_getSelectionSentenceContext()
{
    return _selectionController ? _selectionController->getSelectionSentenceContext(_menuHighlight) : QString();
}

std::optional<int> EPUBReader::_getSelectionStartOffsetInSentence()
{
    return _selectionController ? _selectionController->getSelectionStartOffsetInSentence(_menuHighlight)
                                : std::nullopt;
}

// --- marks and taps ----------------------------------------------------------------------------

QList<Highlight> EPUBReader::_getHighlightsForChapterWithLookups(const QString &chapterPath) const
{
    // An empty uuid is passed to both stores as no book. The lookup marks are appended after the
    // stored highlights.
    const std::optional<QString> book = _bookUuid.isEmpty() ? std::nullopt : std::optional<QString>(_bookUuid);
    return _context.highlightManager().getHighlights(chapterPath, book)
           + lookupMarksForChapter(chapterPath, _context.dictionaryLookupManager().getLookups(book));
}

// A session belongs to a highlight when both ends agree in node and offset; an overlap is not
// enough. The first match is returned, or null if there is none.
AIConversationSession *EPUBReader::_getAssociatedAISession(const Highlight &highlight) const
{
    for (AIConversationSession *session : _context.aiConversationManager().getSessionsForBook(_bookUuid)) {
        if (!session || !session->start() || !session->end())
            continue;
        if (session->start()->nodeId == highlight.startNodeId && session->start()->offset == highlight.startOffset
            && session->end()->nodeId == highlight.endNodeId && session->end()->offset == highlight.endOffset)
            return session;
    }
    return nullptr;
}

void EPUBReader::_handleAISessionTap(const QString &sessionId)
{
    _context.aiConversationManager().expandSession(sessionId);
    if (checkIsMobile(this)) {
        if (_showSelectionMenu)
            _hideSelectionMenu();
        _showMobileAIPanelBottomSheet();
    } else {
        _showRightPanelForAI();
        ++_sessionFocusRequest;
        _refreshSidePanels();
        _savePanelStates();
    }
    emit aiSessionOpened(sessionId);
}

void EPUBReader::_handleHighlightTapAction(const Highlight &highlight, const QPointF &globalPosition,
                                           const QString &chapterPath)
{
    // Recorded before the tap is carried out, so that _showHighlightMenu recognises the same click
    // when the view reports it as well.
    _lastHighlightTap = std::make_pair(highlight.id, globalPosition);
    MenuRequest request;
    request.chapterPath = chapterPath;
    request.highlight = highlight;
    // A highlight with a conversation opens that first. On mobile it ends there, with no menu over
    // the bottom sheet; otherwise the menu is shown too.
    if (AIConversationSession *session = _getAssociatedAISession(highlight)) {
        _handleAISessionTap(session->id());
        if (!checkIsMobile(this))
            _showMenuAtGlobalPosition(globalPosition, request);
        return;
    }
    _showMenuAtGlobalPosition(globalPosition, request);
}

// Id and global position together identify a click. Another tap on the same highlight at a
// different point passes, and the gestures' own path calls _handleHighlightTapAction directly, so
// this test does not hold it back.
void EPUBReader::_showHighlightMenu(const Highlight &highlight, const QPointF &globalPosition,
                                    const QString &chapterPath)
{
    // The surface's gestures handle the same click first.
    if (_lastHighlightTap && _lastHighlightTap->first == highlight.id && _lastHighlightTap->second == globalPosition)
        return;
    _handleHighlightTapAction(highlight, globalPosition, chapterPath);
}

// Closes the settings sheet on a press or wheel turn outside it; points on the sheet's edges count
// as inside. The selection menu is not handled here.
void EPUBReader::_handleOutsideInteraction(const QPointF &globalPosition, const QWidget *pressed)
{
    if (!_settingsSheet)
        return;
    const QPointF local = globalPosition - QPointF(_settingsSheet->mapToGlobal(QPoint(0, 0)));
    if (local.x() >= 0 && local.y() >= 0 && local.x() <= _settingsSheet->width()
        && local.y() <= _settingsSheet->height())
        return;
    // A press on the Layout Settings button is left to the button, which
    // closes the sheet on its click: closed here, the click opened it again.
    for (const ChromeIconButton *button : {_floatingToolbar ? _floatingToolbar->layoutSettingsButton() : nullptr,
                                           _appBar ? _appBar->layoutSettingsButton() : nullptr}) {
        if (button && pressed && (pressed == button || button->isAncestorOf(pressed)))
            return;
    }
    _hideSettings();
}

// --- selection rectangle -----------------------------------------------------------------------

std::optional<QRectF> EPUBReader::_getSelectionBoundingBox() const
{
    return _isVerticalMode() ? _getVerticalSelectionBoundingBox() : _getHorizontalSelectionBoundingBox();
}

// Joins the boxes of the selected part of the visible paragraphs into one rectangle in surface
// coordinates; parts off screen add nothing. No value comes back if nothing could be measured,
// which _showMenuAtGlobalPosition takes as the sign to try again a turn later.
std::optional<QRectF> EPUBReader::_getHorizontalSelectionBoundingBox() const
{
    ReadingView *view = _view;
    if (!view || verticalView() || !_readingSurface || !_selectionController)
        return std::nullopt;
    const SelectionState state = _context.selectionNotifier().state();
    if (!state.hasBothEnds())
        return std::nullopt;
    SelectionPosition first = *state.start;
    SelectionPosition last = *state.end;
    const int order = ::compareNodeIds(first.nodeId, last.nodeId);
    if (order > 0 || (order == 0 && first.offset > last.offset))
        std::swap(first, last);
    const QPointF viewOrigin = QPointF(view->mapTo(_readingSurface, QPoint(0, 0)));
    std::optional<QRectF> result;
    for (const VisibleParagraph &paragraph : view->visibleParagraphs()) {
        const QString &node = paragraph.nodeId;
        if (::compareNodeIds(node, first.nodeId) < 0 || ::compareNodeIds(node, last.nodeId) > 0)
            continue;
        const int length = int(_selectionController->getParagraphText(node).size());
        // For a selection from paragraph 3 offset 10 to paragraph 5 offset 4, this gives 10 to the
        // end, the whole of 4, and 0 to 4. Offsets are clamped to the present text, and an empty
        // piece is skipped.
        const int start = node == first.nodeId ? std::clamp(first.offset, 0, length) : 0;
        const int end = node == last.nodeId ? std::clamp(last.offset, 0, length) : length;
        if (start >= end)
            continue;
        for (const QRectF &box : view->rangeRects(node, start, end)) {
            // The boxes come in view coordinates. Normalising first keeps a negative width or
            // height from distorting the union.
            const QRectF inStack = box.normalized().translated(viewOrigin);
            result = result ? result->united(inStack) : inStack;
        }
    }
    return result;
}

// The vertical view measures its selection itself; what remains is the shift into surface
// coordinates. A missing rectangle is handed on, so the deferred attempts work as in the
// horizontal modes.
std::optional<QRectF> EPUBReader::_getVerticalSelectionBoundingBox() const
{
    VerticalReaderView *vertical = verticalView();
    if (!vertical || !_readingSurface)
        return std::nullopt;
    const std::optional<QRectF> rect = vertical->getSelectionBoundingBox();
    if (!rect)
        return std::nullopt;
    const QPointF origin = QPointF(vertical->mapTo(_readingSurface, QPoint(0, 0)));
    return rect->normalized().translated(origin);
}

// Finds the unit under the point, then the text position within it. There is no value in the other
// modes or where no unit is hit.
std::optional<SelectionPosition> EPUBReader::getVerticalSelectionPosition(const QPointF &globalPosition) const
{
    VerticalReaderView *vertical = verticalView();
    if (!vertical)
        return std::nullopt;
    const QPointF local = globalPosition - QPointF(vertical->mapToGlobal(QPoint(0, 0)));
    const auto unit = vertical->hitTestUnit(local);
    if (!unit)
        return std::nullopt;
    return vertical->unitToSelectionPosition(*unit, local);
}
