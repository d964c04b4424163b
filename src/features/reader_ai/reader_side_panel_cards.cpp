// The AI panel's session cards and what they do: the per-session card
// state, the answer texts, expanding, stop, delete, regenerate, copy, keeping
// an answer as a note, opening the chat room, correcting an answer and the
// sign-in pop-up. The panel's layout and question routing are in
// reader_side_panel.cpp.
#include "features/reader_ai/reader_side_panel.h"

#include "core/database/database_error.h"
#include "core/utils/timer_source.h"
#include "features/auth/auth_service.h"
#include "features/reader_ai/ai_chat_screen_services.h"
#include "features/reader_ai/ai_chat_room.h"
#include "features/reader_ai/ai_session_card.h"
#include "features/reader_ai/side_panel_card_state.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/ai_service.h"
#include "services/guidance_service.h"
#include "services/window_navigator.h"
#include "services/window_services.h"
#include "shared/widgets/ai_response_edit_route.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <exception>

// Looked up anew on each call, since the panel is built before it sits in a window. The result is
// null while no navigator is found from this widget, so callers test it before use.
WindowServices *ReaderSidePanel::_windowServices() const
{
    WindowNavigator *navigator = WindowNavigator::of(this);
    return navigator ? &navigator->services() : nullptr;
}

// The callbacks hold the session's id and guarded pointers, not the session itself. One that fires
// after the panel or manager is gone does nothing, and one that fires after the session is gone
// finds no session under that id.
AISessionCard *ReaderSidePanel::_makeCard(AIConversationSession *session)
{
    const QString id = session->id();
    QPointer<ReaderSidePanel> self(this);
    QPointer<AIConversationManager> manager(_services.conversations);
    QPointer<AIConfigManager> config(_services.config);
    AISessionCard::Actions actions;
    actions.state = _cardState;
    // These two values are fixed when the card is made, while the callbacks below read the panel's
    // inputs at the time they run.
    actions.narrow = _inputs.isMobile;
    actions.savesNotes = bool(_inputs.onSaveAsNote);
    actions.onHeaderTap = [self, id] {
        if (self)
            self->_onSessionHeaderTapped(id);
    };
    // Stopping goes straight to the manager, so it needs no panel, only a manager that still
    // exists.
    actions.onStop = [manager, id] {
        if (manager)
            manager->stopGeneration(id);
    };
    actions.onOpenChatRoom = [self, id] {
        if (self)
            self->_openExpandedSession(id);
    };
    actions.onToggleEdit = [self, id] {
        if (self)
            self->_toggleResponseEdit(id);
    };
    actions.onCancelEdit = [self, id] {
        if (self)
            self->_cancelResponseEdit(id);
    };
    actions.onFinishEdit = [self, id] {
        if (self)
            self->_finishResponseEdit(id);
    };
    actions.onDelete = [self, id] {
        if (self)
            self->_deleteSession(id);
    };
    actions.onRegenerate = [self, id] {
        if (self)
            self->_regenerateSession(id);
    };
    actions.onCopy = [self, id] {
        if (self)
            self->_copySessionResponse(id);
    };
    // The returned task is dropped here. The coroutine still runs to its end, which is why it
    // takes the id by value and guards the panel itself.
    actions.onSaveAsNote = [self, id] {
        if (self)
            self->_saveSessionAsNoteThenDelete(id);
    };
    actions.onSignIn = [self] {
        if (self)
            self->_triggerLoginPopup();
    };
    actions.onOpenAISettings = [self] {
        if (self)
            self->_openAISettings();
    };
    // The provider is read when an error is worded, not when the card is made, so a provider
    // changed in between is the one the message is for.
    actions.userMessageForError = [config](const QString &error) {
        return AIService::userMessageForError(AiError{AiError::Kind::http, error},
                                              config ? std::optional<AIProvider>(config->provider()) : std::nullopt);
    };
    actions.guidance = [self]() -> GuidanceService * {
        WindowServices *window = self ? self->_windowServices() : nullptr;
        return window ? &window->guidance() : nullptr;
    };
    return new AISessionCard(session, std::move(actions), _list);
}

// --- texts of a session ----------------------------------------------------------------------

QString ReaderSidePanel::_responseSourceTextFor(const AIConversationSession &session) const
{
    // The optional is tested, not the text: an answer corrected to an empty string stays empty and
    // does not fall back to the stored one.
    if (const std::optional<QString> edited = _cardState->editedText(session.id()))
        return *edited;
    return stripAiResponseTemplateTags(session.response());
}

// Three sources in order: the open editor's unsaved text, the last correction, the stored answer.
// Copying and keeping as a note both read through here, so they take what the user sees while
// still editing.
QString ReaderSidePanel::_currentResponseTextFor(const AIConversationSession &session) const
{
    if (_cardState->isEditing(session.id()))
        if (QTextDocument *controller = _cardState->editController(session.id()))
            return controller->toPlainText();
    return _responseSourceTextFor(session);
}

QString ReaderSidePanel::_renderedResponseTextFor(const AIConversationSession &session) const
{
    const QString current = _currentResponseTextFor(session);
    // An error on the latest answer is used as it stands and wins. The session's own error is raw,
    // so it is first turned into a message for the user.
    std::optional<QString> failure = session.latestAssistantError();
    if (!failure && session.error()) {
        const std::optional<AIProvider> provider =
            _services.config ? std::optional<AIProvider>(_services.config->provider()) : std::nullopt;
        failure = AIService::userMessageForError(AiError{AiError::Kind::http, *session.error()}, provider);
    }
    if (!failure)
        return current;
    // The text that arrived stays in front of the failure.
    const QString error = AISessionCard::withoutDetails(*failure);
    // With "Hello" and the error "Failed" the card shows "Hello", an empty line, then "Failed";
    // with only blanks before it, just "Failed".
    return current.trimmed().isEmpty() ? error : current + QStringLiteral("\n\n") + error;
}

bool ReaderSidePanel::_canEditResponse(const AIConversationSession &session) const
{
    // The editor is filled once, when editing begins, so text that arrives during generation would
    // be missing from the correction.
    return !session.isGenerating() && session.hasConversationContent();
}

// --- card actions ----------------------------------------------------------------------------

void ReaderSidePanel::_onSessionHeaderTapped(const QString &sessionId)
{
    AIConversationManager *manager = _services.conversations;
    AIConversationSession *session = manager ? manager->sessionById(sessionId) : nullptr;
    if (!session)
        return;
    // Tested before the toggle below, which changes this state. A tap that collapses the card does
    // not complete the task.
    if (!session->isExpanded())
        if (WindowServices *window = _windowServices())
            window->guidance().completeTask(GuidanceTaskId::clickAiSessionTextFocus);
    manager->toggleSessionExpanded(sessionId);
    // The jump does not depend on whether the tap opened or closed the card, only on the session
    // having a start position.
    if (session->start() && _inputs.onJumpToNode)
        _inputs.onJumpToNode(session->start()->nodeId, session->start()->offset);
}

// On narrow layouts this ends in onClose, which may take the panel with it. A caller that goes on
// using the panel afterwards needs a guarded pointer, as _saveSessionAsNoteThenDelete has.
void ReaderSidePanel::_deleteSession(const QString &sessionId)
{
    _clearResponseEditState(sessionId);
    if (_services.conversations)
        _services.conversations->deleteSession(sessionId);
    // The drawer showed only this card.
    if (_inputs.isMobile && _inputs.onClose)
        _inputs.onClose();
}

void ReaderSidePanel::_regenerateSession(const QString &sessionId)
{
    // Cleared before the new run, because a correction left in the card state would be shown by
    // _responseSourceTextFor in place of the new answer.
    _clearResponseEditState(sessionId);
    if (_services.conversations)
        _services.conversations->regenerateSession(sessionId);
}

void ReaderSidePanel::_copySessionResponse(const QString &sessionId)
{
    AIConversationSession *session = _services.conversations ? _services.conversations->sessionById(sessionId) : nullptr;
    if (!session)
        return;
    const QString text = stripAiResponseTemplateTags(_currentResponseTextFor(*session));
    // With nothing to copy the clipboard keeps its content and the card gets no "Copied" mark.
    if (text.isEmpty())
        return;
    QApplication::clipboard()->setText(text);
    TimerSource *timers = _services.timers;
    if (!timers)
        if (WindowServices *window = _windowServices())
            timers = &window->timerSource();
    _cardState->markCopied(sessionId, timers);
}

// The note is written first and the session deleted only once that succeeded, so a failed write
// loses nothing. The id is a copy because the caller's string may be gone when the coroutine
// resumes.
QCoro::Task<> ReaderSidePanel::_saveSessionAsNoteThenDelete(QString sessionId)
{
    AIConversationManager *manager = _services.conversations;
    AIConversationSession *session = manager ? manager->sessionById(sessionId) : nullptr;
    // The saving mark turns away a second click while the first write is still running; without it
    // the answer could be kept twice.
    if (!session || !_inputs.onSaveAsNote || _cardState->isSaving(sessionId))
        co_return;
    // The panel, the manager and the session can each disappear during the wait below, so after it
    // they are reached only through these guards.
    QPointer<ReaderSidePanel> self(this);
    QPointer<AIConversationManager> managerGuard(manager);
    QPointer<AIConversationSession> sessionGuard(session);
    _cardState->setSaving(sessionId, true);
    const QString text = stripAiResponseTemplateTags(_currentResponseTextFor(*session));
    // A copy, because setInputs may replace the panel's callback while this one is still running.
    // The text and the look-up flag are likewise taken before the wait, when the session is known
    // to exist.
    const SaveAsNote save = _inputs.onSaveAsNote;
    const bool lookUp = bool(session->dictionaryLookupTerm());
    std::optional<WriteFailure> failure;
    // The callback returns no value, so an exception is the one sign that the note was not kept.
    try {
        QCoro::Task<> saving = save(session, text);
        co_await saving;
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("Failed to save the AI response as a note: ") + QString::fromUtf8(e.what());
        failure = DatabaseError::writeFailureOf(e);
    }
    if (failure) {
        // Nothing was kept: the session stays as it was, its answer on the
        // card to keep again.
        if (self) {
            self->_cardState->setSaving(sessionId, false);
            const AppLocalizations &texts = AppLocalizations::ofOrEnglish(self);
            WriteFailureNotice::show(self->window(), lookUp ? texts.saveFailedLookup() : texts.saveFailedNote(),
                                     *failure);
        }
        co_return;
    }
    if (!self) {
        // The answer lives on as the note even when the panel went meanwhile.
        if (managerGuard && sessionGuard)
            managerGuard->deleteSession(sessionId);
        co_return;
    }
    // The texts and the window are fetched before the deletion, since closing the drawer may
    // destroy the panel they are found through.
    const AppLocalizations *texts = AppLocalizations::of(self);
    // The snack bar goes to the window, which stays when a narrow panel closes.
    QWidget *window = self->window();
    self->_deleteSession(sessionId);
    if (window)
        CopyableSnackBar::show(window,
                               texts ? texts->aiResponseSavedAsHighlightNote()
                                     : QStringLiteral("AI response saved as highlight note!"),
                               std::nullopt, false);
    // The guard is tested again because _deleteSession may have closed the panel. The saving mark
    // goes last, so no second save can start while the session is still being removed.
    if (self)
        self->_cardState->setSaving(sessionId, false);
}

void ReaderSidePanel::_openExpandedSession(const QString &sessionId)
{
    // Open edits are finished first, so a single-turn session holds its correction before the room
    // reads it. An edit that could not be stored stays open, and the room opens all the same.
    _finishActiveResponseEdits();
    AIConversationManager *manager = _services.conversations;
    AIConversationSession *session = manager ? manager->sessionById(sessionId) : nullptr;
    if (!session)
        return;
    if (!_inputs.isMobile) {
        emit openChatSessionRequested(sessionId);
        return;
    }
    // Narrow layouts: the room as a page of its own, and the drawer closes.
    WindowServices *window = _windowServices();
    WindowNavigator *navigator = WindowNavigator::of(this);
    if (!window || !navigator)
        return;
    AIChatRoom::Options options;
    options.fullPage = true;
    if (_inputs.onSaveAsNote)
        options.onSaveAsNote = _inputs.onSaveAsNote;
    auto *room = new AIChatRoom(session, AIChatScreenServices::of(*window), options);
    room->setObjectName(QStringLiteral("sidePanelChatRoomPage"));
    navigator->push(room);
    // Closing comes after the push and is the last step, as the panel may not outlive it.
    if (_inputs.onClose)
        _inputs.onClose();
}

void ReaderSidePanel::_toggleResponseEdit(const QString &sessionId)
{
    if (_cardState->isEditing(sessionId))
        _finishResponseEdit(sessionId);
    else
        _beginResponseEdit(sessionId);
}

// Narrow layouts wait for a separate page and store its result at once. Wide layouts only open the
// card's editor, and _finishResponseEdit stores the text later.
QCoro::Task<> ReaderSidePanel::_beginResponseEdit(QString sessionId)
{
    AIConversationManager *manager = _services.conversations;
    AIConversationSession *session = manager ? manager->sessionById(sessionId) : nullptr;
    if (!session || !_canEditResponse(*session))
        co_return;
    if (_inputs.isMobile) {
        // Narrow layouts correct the answer on a page of its own.
        QPointer<ReaderSidePanel> self(this);
        QPointer<AIConversationSession> sessionGuard(session);
        const QString source = _responseSourceTextFor(*session);
        QCoro::Task<std::optional<QString>> editing = AIResponseEditRoute::edit(this, source);
        const std::optional<QString> edited = co_await editing;
        // No text means the page gave back no correction, so the card and the session stay as they
        // were.
        if (!self || !edited)
            co_return;
        const QString text = stripAiResponseTemplateTags(*edited);
        // Stored first, shown second: the card takes the text as its correction only when the
        // write did not fail. If the session went meanwhile there is nothing to store, and only
        // the card state gets the text.
        if (sessionGuard && !self->_storeCorrectedAnswer(*sessionGuard, text)) {
            // The text stays in the card's own editor, to save again.
            self->_cardState->ensureEditController(sessionId, text)->setPlainText(text);
            // From here _currentResponseTextFor reads this document, so the unsaved text can also
            // be copied or kept as a note.
            self->_cardState->setEditing(sessionId, true);
            co_return;
        }
        self->_cardState->setEditedText(sessionId, text);
        co_return;
    }
    // The other cards' edits are finished, so normally one editor is open at a time; one whose
    // write failed stays open too.
    _finishActiveResponseEdits(sessionId);
    manager->expandSession(sessionId);
    QTextDocument *controller = _cardState->ensureEditController(sessionId, QString());
    // Set on every start, because a cancelled edit leaves its document behind and the editor must
    // begin from the current answer.
    controller->setPlainText(_responseSourceTextFor(*session));
    _cardState->setEditing(sessionId, true);
    // The caret at the end; focused once the card shows its editor.
    QPointer<AISessionCard> card = _cards.value(sessionId);
    if (card) {
        QTextCursor cursor(controller);
        cursor.movePosition(QTextCursor::End);
        card->editor()->setTextCursor(cursor);
    }
    // A zero timer fires once control is back in the event loop, when the card has had the chance
    // to show its editor. It is dropped if the panel goes first, and the card is checked on its
    // own.
    QTimer::singleShot(0, this, [card] {
        if (card && card->editor()->isVisible())
            card->editor()->setFocus(Qt::OtherFocusReason);
    });
}

void ReaderSidePanel::_finishResponseEdit(const QString &sessionId)
{
    if (!_cardState->isEditing(sessionId))
        return;
    AIConversationSession *session = _services.conversations ? _services.conversations->sessionById(sessionId) : nullptr;
    QTextDocument *controller = _cardState->editController(sessionId);
    // Without a document the text falls back to the answer as it stands, so finishing changes
    // nothing the user wrote.
    const QString raw = controller ? controller->toPlainText()
                                   : (session ? _responseSourceTextFor(*session) : QString());
    const QString text = stripAiResponseTemplateTags(raw);
    // Not kept: the editor stays open with the text.
    if (session && !_storeCorrectedAnswer(*session, text))
        return;
    // The correction is set before editing ends; the other way round, a read between the two steps
    // would give the earlier text.
    _cardState->setEditedText(sessionId, text);
    _cardState->setEditing(sessionId, false);
}

// True means the caller may go on: nothing had to be stored, or no write failed. The text arrives
// stripped, so an answer that was not edited is still written back if stripping changed it.
bool ReaderSidePanel::_storeCorrectedAnswer(AIConversationSession &session, const QString &text)
{
    // A conversation's turns stay as they were: only the card shows the
    // correction.
    if (session.isMultiTurnChat() || session.response() == text)
        return true;
    // Taken before setResponse changes the session, so that a failed write can put the messages
    // back as they were.
    const QList<ChatMessage> before = session.messages();
    session.setResponse(text);
    AIConversationManager *manager = _services.conversations;
    // Without a manager there is no write and so no failure: the correction then lives only in the
    // session object.
    const std::optional<WriteFailure> failure = manager ? manager->saveSession(session.id()) : std::nullopt;
    if (!failure)
        return true;
    // The session goes on showing what is stored.
    session.setMessages(before);
    WriteFailureNotice::show(window(), AppLocalizations::ofOrEnglish(this).saveFailedAiSession(), *failure);
    return false;
}

void ReaderSidePanel::_cancelResponseEdit(const QString &sessionId)
{
    // Only the editing mark goes. The card falls back to the last correction, or to the stored
    // answer if there is none, and the typed text is not stored.
    _cardState->setEditing(sessionId, false);
}

void ReaderSidePanel::_finishActiveResponseEdits(const std::optional<QString> &exceptSessionId)
{
    // The ids of this book's sessions; without a manager the set stays empty and the edits below
    // are closed without being stored.
    QSet<QString> listed;
    if (_services.conversations)
        for (AIConversationSession *session : _services.conversations->getSessionsForBook(_inputs.bookUuid))
            listed.insert(session->id());
    for (const QString &id : _cardState->editingIds()) {
        if (exceptSessionId && id == *exceptSessionId)
            continue;
        // A session no longer listed for this book, for instance a deleted one, has its edit
        // closed and its text dropped. The listed ones go through the normal finish, which may
        // leave an editor open when the write fails.
        if (listed.contains(id))
            _finishResponseEdit(id);
        else
            _cardState->setEditing(id, false);
    }
}

void ReaderSidePanel::_clearResponseEditState(const QString &sessionId)
{
    _cardState->clear(sessionId);
}

// The request goes to the window's sign-in service when there is one, else to the host's callback,
// never to both. With neither, nothing happens.
void ReaderSidePanel::_triggerLoginPopup()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const QString prompt = texts ? texts->aiPleaseSignInToUseAi() : QStringLiteral("Please sign in to use AI features.");
    WindowServices *window = _windowServices();
    // The window's sign-in pop-up follows the request: it shows the sign-in
    // screen until a sign-in (or a click beside it) withdraws the request.
    if (window && window->authService()) {
        window->authService()->setShowLoginPopup(true, prompt);
        return;
    }
    if (_inputs.onSignInRequested)
        _inputs.onSignInRequested(prompt);
}
