// The reader screen's AI actions: what the selection menu's prompts, own
// questions, chat and word explanations do with the selection, sessions
// opened from taps and bubbles, the AI side panel's content (docked, in the
// compact layout's bottom drawer and the compact chat page), talking to a
// chapter, the reader agent and keeping an answer as a note or a look-up.
//
// Prompt snapshot: empty -> set by _onPromptSelected -> taken over and
// cleared by the side panel (it starts the session), or cleared when the
// compact panel closes. All five snapshot fields change together.
#include "features/reader/presentation/screens/epub_reader.h"
#include "features/reader_ai/ai_lookup_record.h"
#include "features/reader_ai/reader_ai_question.h"

#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/theme/check_is_mobile.h"
#include "core/utils/log_categories.h"
#include "features/ai_context/book_semantic_index.h"
#include "features/ai_context/chapter_embedding_provider_source.h"
#include "features/books/book_service.h"
#include "features/lookup/selection_lookup_wiring.h"
#include "features/auth/auth_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"
#include "language/language_detector.h"
#include "epub/epub_v2_resolver.h"
#include "epub/reader_utils.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader/presentation/controllers/epub_selection_controller.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "features/reader_ai/ai_session_floating_bubbles.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "features/reader_ai/mobile_bottom_drawer.h"
#include "features/reader_ai/mobile_view_text_selection_chat.h"
#include "services/selected_context_message.h"
#include "shared/widgets/item_positions_listener.h"
#include "core/utils/timer_source.h"
#include "features/reader_ai/reader_agent_chat_sheet.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/reader_chrome/reading_view.h"
#include "services/ai_config_manager.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/reader_ai_prompt_templates.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <exception>
#include <stdexcept>

namespace {

// Used both for the highlight written to the store and for the substitute that
// _saveAISessionAsNote hands the menu when ranges were merged, so the menu shows the colour the
// store was given.
constexpr quint32 kNoteColor = 0xFFFFEB3Bu;
// Put only on the Highlight that the menu works on after a look-up is saved; the inputs of the
// look-up record carry no colour.
constexpr quint32 kLookupColor = 0xFF9E9E9Eu;


// Maps an empty text to "not given" for the optional parameters of the session and highlight
// calls. Only a length of zero counts: a text of one space is passed on as it is.
std::optional<QString> nonEmpty(const QString &text)
{
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

} // namespace

// Wires the signals that keep the session marks and floating bubbles up to date. The lambdas hold
// the reader through a QPointer and test it before use, since a callback can outlive the screen.
void EPUBReader::_initAIActions()
{
    QPointer<EPUBReader> self(this);
    // Session marks tapped in any view open their session.
    connect(this, &EPUBReader::readingViewChanged, this, [self] {
        if (!self || !self->_view)
            return;
        // The signal can come again for a view that is already wired; the unique connection then
        // keeps one tap from opening the session twice. Qt supports this flag for member function
        // slots but not for lambdas, so these slots must stay methods.
        connect(self->_view, &ReadingView::aiSessionTapped, self.data(), &EPUBReader::_handleAISessionTap,
                Qt::UniqueConnection);
        // The paged views report moves by page and position; the continuous
        // one through the item positions (below).
        connect(self->_view, &ReadingView::pageChanged, self.data(), &EPUBReader::_onBubbleScroll,
                Qt::UniqueConnection);
        connect(self->_view, &ReadingView::readingPositionChanged, self.data(), &EPUBReader::_onBubbleScroll,
                Qt::UniqueConnection);
        // A jump's landing moves what is on screen without a page report
        // in every view.
        connect(self->_view, &ReadingView::jumpToNodeFinished, self.data(), &EPUBReader::_onBubbleScroll,
                Qt::UniqueConnection);
    });
    connect(_itemPositionsListener, &ItemPositionsListener::itemPositionsChanged, this, &EPUBReader::_onBubbleScroll);
    // The compact layout's bubbles for sessions off screen, over the reading surface.
    connect(this, &EPUBReader::pageShown, this, [self](const QString &key) {
        if (!self || key != QStringLiteral("reader-content") || !self->_readingSurface || !self->_resolver)
            return;
        // The page can be shown more than once, and each time the bubbles are built anew on the
        // current surface. The old ones are deleted later and leave the list at once, so no
        // further update reaches them.
        for (const QPointer<AISessionFloatingBubbles> &old : std::as_const(self->_bubbles))
            if (old)
                old->deleteLater();
        self->_bubbles.clear();
        // One bubble for each direction: the first for sessions above the reading position, the
        // second for those below.
        for (const bool up : {true, false}) {
            AISessionFloatingBubbles::Inputs inputs;
            inputs.bookUuid = self->_bookUuid;
            inputs.up = up;
            inputs.vertical = self->_isVerticalMode();
            inputs.manager = &self->_context.aiConversationManager();
            inputs.spine = self->_resolver->spine();
            // The reading position, view and timers are asked for at the moment of use, because
            // they can change while the bubble lives. The values set directly above are those of
            // the time the page was shown.
            inputs.currentNodeId = [self] { return self ? self->_lastReadNodeId : std::nullopt; };
            inputs.view = [self]() -> ReadingView * { return self ? self->_view.data() : nullptr; };
            inputs.timers = [self]() -> TimerSource * { return self ? self->_timers : nullptr; };
            inputs.chapterPathOf = [](const QString &nodeId) { return chapterPathOfNodeId(nodeId); };
            inputs.compareNodeIds = [](const QString &a, const QString &b) { return ::compareNodeIds(a, b); };
            // Passes the id and not the session pointer: the handler is a coroutine that suspends,
            // and its by-value id stays valid even if the session is deleted meanwhile. The
            // returned task may be dropped, as a QCoro task starts at once and runs on without its
            // handle.
            inputs.onTap = [self](AIConversationSession *session) {
                if (self && session)
                    self->_handleAISessionBubbleTap(session->id());
            };
            auto *bubble = new AISessionFloatingBubbles(inputs, self->_readingSurface);
            self->_bubbles << bubble;
        }
        // New bubbles know nothing yet of the bars or the open panel, and would otherwise wait for
        // the next change of either.
        self->_updateBubbles();
    });
    // The third condition, _mobileAIPanelOpen, is a plain field without a signal here, so the
    // methods that open and close the compact panel call _updateBubbles themselves.
    connect(this, &EPUBReader::showAppBarChanged, this, &EPUBReader::_updateBubbles);
    connect(this, &EPUBReader::lastReadNodeChanged, this, &EPUBReader::_updateBubbles);
}

void EPUBReader::_updateBubbles()
{
    // The compact layout shows them while the bars do and the bottom AI
    // panel is closed.
    const bool shown = checkIsMobile(this) && _showAppBar && !_mobileAIPanelOpen;
    // The writing direction given at construction may be out of date by now, so it is set again
    // before the sessions are laid out.
    const bool vertical = _isVerticalMode();
    for (const QPointer<AISessionFloatingBubbles> &bubble : std::as_const(_bubbles))
        if (bubble) {
            bubble->setVertical(vertical);
            bubble->setBarsShown(shown);
            bubble->updateSessions();
        }
}

void EPUBReader::_onBubbleScroll()
{
    for (const QPointer<AISessionFloatingBubbles> &bubble : std::as_const(_bubbles))
        if (bubble)
            bubble->onScrollChanged();
}

QList<AISessionFloatingBubbles *> EPUBReader::sessionBubbles() const
{
    // Leaves out bubbles that have been destroyed since the list was filled, so callers get no
    // null entries. The pointers are not owned by the caller.
    QList<AISessionFloatingBubbles *> out;
    for (const QPointer<AISessionFloatingBubbles> &bubble : _bubbles)
        if (bubble)
            out << bubble.data();
    return out;
}

// --- the selection for AI ---------------------------------------------------------------------

QString EPUBReader::_contextWithTarget(const QString &target, const QString &context)
{
    return SelectedContextMessage::markTarget(target, context);
}

QString EPUBReader::_getSelectedContext() const
{
    return _selectionController ? _selectionController->getSelectedContext() : QString();
}

// The immersive language wins while that mode is on and has a language; otherwise the effective
// interface language is used. Both are lowercased, so "JA" and "ja" give the same code.
QString EPUBReader::_answerLanguage() const
{
    if (_isImmersiveMode && _immersiveLanguage && !_immersiveLanguage->isEmpty())
        return _immersiveLanguage->toLower();
    return BookLanguageDialog::getEffectiveUiLanguageCode(_context, this).toLower();
}

// Finds the conversation that belongs to exactly this passage: both node ids and both offsets must
// be equal. A session on offsets 5 to 12 is not found for a selection of 5 to 13 in the same node.
// If several sessions share the range, the first in the manager's order is returned.
AIConversationSession *EPUBReader::_sessionOnRange(const std::optional<SelectionPosition> &start,
                                                   const std::optional<SelectionPosition> &end) const
{
    if (!start || !end)
        return nullptr;
    for (AIConversationSession *session : _context.aiConversationManager().getSessionsForBook(_bookUuid)) {
        // Sessions without a passage, such as the general chats started by _onCustomAIRequested,
        // can never match a range.
        if (!session->start() || !session->end())
            continue;
        if (session->start()->nodeId == start->nodeId && session->start()->offset == start->offset
            && session->end()->nodeId == end->nodeId && session->end()->offset == end->offset)
            return session;
    }
    return nullptr;
}

// Collects everything an AI action needs in one value, so that the menu can be hidden and the
// selection cleared afterwards. It reads _menuHighlight and the live selection, so call it before
// either is dropped. The existingSession pointer is meant for immediate use, not for keeping
// across a suspension.
EPUBReader::AISelection EPUBReader::_gatherSelectionForAI()
{
    AISelection s;
    s.selectedText = _getSelectionText();
    // With a tapped highlight the context is its surrounding sentence with the target marked in
    // it; a live selection takes its context from the selection controller.
    s.contextText = _menuHighlight ? _contextWithTarget(s.selectedText, _getSelectionSentenceContext())
                                   : _getSelectedContext();
    const SelectionState live = _context.selectionNotifier().state();
    s.start = live.start;
    s.end = live.end;
    // The live selection comes first and the tapped highlight only fills an end that is missing.
    // This has to happen before the session search below, or a tapped highlight would never find
    // its conversation.
    if (!s.start && _menuHighlight)
        s.start = SelectionPosition{_menuHighlight->startNodeId, _menuHighlight->startOffset, QString(), std::nullopt};
    if (!s.end && _menuHighlight)
        s.end = SelectionPosition{_menuHighlight->endNodeId, _menuHighlight->endOffset, QString(), std::nullopt};
    s.existingSession = _sessionOnRange(s.start, s.end);
    s.answerLanguage = _answerLanguage();
    // The chapter comes from the start of the passage, because the selected text need not lie in
    // the chapter the reader counts as current. The current chapter serves only when there is no
    // position.
    s.chapterPath = s.start ? _getChapterPathFromNodeId(s.start->nodeId) : _currentChapterPath.value_or(QString());
    return s;
}

QString EPUBReader::_customQuestionMessage(const QString &question, const QString &target, const QString &context,
                                           bool includeContext)
{
    return readerCustomQuestionMessage(question, target, context, includeContext);
}

// --- the menu's AI actions ----------------------------------------------------------------------

void EPUBReader::_showRightPanelForAI()
{
    // Doing nothing on the compact layout lets the callers ask for the panel without testing the
    // layout first.
    if (checkIsMobile(this))
        return;
    // In a narrow window the answer's panel is the one that stays.
    _askForPanel(ReaderPanelRowLayout::Side::Right);
    // Tested only after the request above, so that a panel that is already open still gets its
    // claim to the space in a narrow window.
    if (_showRightPanel)
        return;
    _showRightPanel = true;
    _rebuildPanels();
}

// Does not start the session itself: it fills the prompt snapshot and lets the side panel pick it
// up on its next refresh. On a passage that already has a conversation, that one is opened and the
// prompt is not run again.
void EPUBReader::_onPromptSelected(const AIPromptTemplate &prompt)
{
    const AISelection s = _gatherSelectionForAI();
    if (s.existingSession) {
        _hideSelectionMenu();
        _handleAISessionTap(s.existingSession->id());
        return;
    }
    _hideSelectionMenu();
    // All five fields are set before a panel is opened or refreshed, since _refreshSidePanels
    // reads them as soon as it runs.
    _activePrompt = prompt;
    _activePromptSelectedText = s.selectedText;
    _activePromptContextText = s.contextText;
    _activePromptStart = s.start;
    _activePromptEnd = s.end;
    if (checkIsMobile(this)) {
        _showMobileAIPanelBottomSheet();
        return;
    }
    _showRightPanelForAI();
    // Comes after the panel has been opened, so that a panel built by that step also receives the
    // snapshot.
    _refreshSidePanels();
    _savePanelStates();
}

// Sends the user's own question at once, without the prompt snapshot. It either continues the
// conversation on the same passage, starts a general chat when there is no target text, or starts
// a new conversation tied to the passage.
void EPUBReader::_onCustomAIRequested(const QString &question, bool includeContext)
{
    const QString q = question.trimmed();
    // A question of blanks only leaves everything as it was, including the open menu.
    if (q.isEmpty())
        return;
    const AISelection s = _gatherSelectionForAI();
    const QString target = readerAIQuestionTarget(s.contextText, s.selectedText);
    const QString message = _customQuestionMessage(q, target, s.contextText, includeContext);
    AIConversationManager &manager = _context.aiConversationManager();
    const std::optional<QString> language = nonEmpty(s.answerLanguage);
    if (s.existingSession) {
        // Expanded before the question is sent, so the conversation is open when the new message
        // joins it.
        manager.expandSession(s.existingSession->id());
        manager.sendFollowUp(s.existingSession->id(), message);
    } else if (target.isEmpty()) {
        // Without target text the session gets no chapter, passage or context. It therefore never
        // matches in _sessionOnRange, and a later general question starts another chat.
        manager.startNewSession(_bookUuid, QString(), language, QStringLiteral("General Chat"), message, QString());
    } else {
        // The start and end are stored even if the context is left out, which is how the next
        // question on the same passage finds this session. The context is stored only when the
        // user included it and it is not empty.
        manager.startNewSession(_bookUuid, s.chapterPath, language, QStringLiteral("Custom Select Prompt"), message,
                                s.selectedText, includeContext ? nonEmpty(s.contextText) : std::nullopt, s.start,
                                s.end);
    }
    _hideSelectionMenu();
    _showRightPanelForAI();
    // The selection has done its work once the session holds its own copy of the text and
    // positions. Cleared before the refresh, it no longer appears in the panel as something still
    // to be asked about.
    _context.selectionNotifier().clear();
    if (checkIsMobile(this)) {
        _showMobileAIPanelBottomSheet();
    } else {
        _refreshSidePanels();
        _savePanelStates();
    }
}

void EPUBReader::_focusRightPanelChat()
{
    const AISelection s = _gatherSelectionForAI();
    _hideSelectionMenu();
    _showRightPanelForAI();
    // A running number and not a flag, so that every request differs from the one before. It must
    // go up before _refreshSidePanels, which hands the number to the panels.
    ++_chatFocusRequest;
    if (checkIsMobile(this)) {
        // The compact page receives the gathered passage directly, while the docked panel reads
        // the live selection, which is left in place here.
        _openMobileAIChatPage(s.chapterPath, s.contextText, s.end, s.selectedText, s.start);
        return;
    }
    _refreshSidePanels();
    _savePanelStates();
}

// Explains a word through a deferred session: the session is created and shown first, then the
// templates are loaded, and only then is the request run. Failures on the way end up in the
// session instead of leaving it waiting. The texts are taken by value because the coroutine
// suspends.
QCoro::Task<> EPUBReader::_runLiteracyExplainPrompt(QString context, QString target)
{
    const QString t = target.trimmed();
    if (t.isEmpty())
        co_return;
    const AISelection s = _gatherSelectionForAI();
    if (s.existingSession) {
        _hideSelectionMenu();
        _handleAISessionTap(s.existingSession->id());
        co_return;
    }
    const QString contextText = _contextWithTarget(t, context);
    AIConfigManager &config = _context.aiConfigManager();
    // Provider name and model joined by a blank; trimming removes that blank when no model is set,
    // and an entirely empty label is passed as not given.
    const QString modelLabel = (AIProviders::displayName(config.provider()) + QLatin1Char(' ') + config.activeModel())
                                   .trimmed();
    // Guarded pointers, because both objects can be destroyed while the templates are loading.
    QPointer<AIConversationManager> manager(&_context.aiConversationManager());
    QPointer<AIConversationSession> session = manager->startNewSessionDeferred(
        _bookUuid, s.chapterPath, contextText, s.start, s.end, nonEmpty(s.answerLanguage),
        QStringLiteral("Literacy Explain"), t, t, nonEmpty(modelLabel));
    // Copied now, so that the session can still be deleted by its id when only the manager is left
    // to ask.
    const QString sessionId = session->id();
    _hideSelectionMenu();
    _showRightPanelForAI();
    _context.selectionNotifier().clear();
    _refreshSidePanels();
    _savePanelStates();

    QPointer<EPUBReader> self(this);
    const QString language = s.answerLanguage;
    const GeneralSettingsManager *general = &_context.generalSettingsManager();
    // Holds the message of whichever step fails first; an empty text means that all went well so
    // far.
    QString failure;
    QList<AIPromptTemplate> templates;
    try {
        // A loader that has been set takes the place of the stored templates; its errors are
        // handled in the same way.
        QCoro::Task<QList<AIPromptTemplate>> loading =
            _promptLoader ? _promptLoader() : _context.readerAIPromptTemplates().loadPrompts();
        templates = co_await loading;
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self) {
        // The screen closed before the templates came: nothing is left behind.
        if (manager)
            manager->deleteSession(sessionId);
        co_return;
    }
    // The session may have been deleted during the wait, and then there is nothing left to fill
    // in.
    if (!manager || !session)
        co_return;
    if (failure.isEmpty()) {
        // Starts from the built-in prompt, so an empty list or one without this id still gives an
        // explanation. A loaded template with the same id replaces it, and of several the last one
        // wins.
        AIPromptTemplate prompt = ReaderAIPromptTemplates::defaultPromptById(QStringLiteral("literacy_explain"));
        for (const AIPromptTemplate &candidate : std::as_const(templates))
            if (candidate.id == QLatin1String("literacy_explain"))
                prompt = candidate;
        try {
            QCoro::Task<AIPromptTemplate> ensuring =
                self->_context.readerAIPromptTemplates().ensurePromptTemplateForLanguage(prompt, language);
            // The reader may close during this wait, so the code below uses locals instead of
            // members. As the manager and session are tested and the reader is not, the answer
            // still goes ahead without the screen.
            prompt = co_await ensuring;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (failure.isEmpty() && manager && session) {
            const QString composed = ReaderAIPromptTemplates::composePrompt(contextText, language, prompt, t, general);
            manager->executeSession(session, composed);
        }
    }
    if (!failure.isEmpty() && manager && session)
        manager->failSessionImmediately(session, failure);
}

// --- opening sessions ---------------------------------------------------------------------------

QCoro::Task<> EPUBReader::_handleAISessionBubbleTap(QString sessionId)
{
    QPointer<EPUBReader> self(this);
    AIConversationSession *session = _context.aiConversationManager().sessionById(sessionId);
    if (!session)
        co_return;
    if (_showAppBar)
        setShowAppBar(false);
    // The jump starts as soon as its task is created, but it is awaited only after the panel is
    // up. The panel thus does not wait for the chapter to load.
    std::optional<QCoro::Task<>> move;
    if (session->start())
        move.emplace(_jumpToNode(session->start()->nodeId, session->start()->offset));
    else if (!session->chapterPath().isEmpty())
        move.emplace(_jumpToChapter(session->chapterPath()));
    _context.aiConversationManager().expandSession(sessionId);
    _showMobileAIPanelBottomSheet();
    if (move)
        co_await std::move(*move);
    // The bars may have come back while the jump was under way, so they are hidden a second time.
    // The session pointer is not used after the wait, as it could be gone.
    if (self && self->_showAppBar)
        self->setShowAppBar(false);
}

// --- the compact layout's AI panel and chat page --------------------------------------------

MobileBottomDrawer *EPUBReader::mobileAIPanel() const
{
    return _mobileAIPanel.data();
}

void EPUBReader::_showMobileAIPanelBottomSheet()
{
    // Set before _updateBubbles, which reads this flag to decide whether the bubbles stay hidden.
    _mobileAIPanelOpen = true;
    _updateBubbles();
    if (_mobileAIPanel) {
        // A drawer that exists is reused and only gets new inputs, so asking twice does not stack
        // two of them.
        _refreshSidePanels();
        return;
    }
    QPointer<EPUBReader> self(this);
    // _buildSidePanel already gives the new panel its first inputs, so this path needs no refresh
    // of its own.
    QWidget *content = _buildSidePanel(true);
    _mobileAIPanel = new MobileBottomDrawer(
        content,
        [self] {
            if (self)
                self->_closeMobileAIPanel();
        },
        &_context.guidance(), this);
    _mobileAIPanel->setObjectName(QStringLiteral("mobileAIPanel"));
    _mobileAIPanel->show();
    _mobileAIPanel->raise();
}

// Starts the closing movement and leaves the clean-up to the callback given to the drawer, which
// ends in _closeMobileAIPanel. A drawer that is already closing is left alone. If the drawer is
// gone while the flag is still set, the clean-up runs directly.
void EPUBReader::_closeMobileAIPanelBottomSheet()
{
    if (!_mobileAIPanelOpen)
        return;
    if (_mobileAIPanel && !_mobileAIPanel->isClosing())
        _mobileAIPanel->animateClose();
    else if (!_mobileAIPanel)
        _closeMobileAIPanel();
}

void EPUBReader::_closeMobileAIPanel()
{
    _mobileAIPanelOpen = false;
    _updateBubbles();
    // A prompt that no panel has taken over yet must not start a session when the drawer is opened
    // the next time.
    _clearActivePromptSnapshot();
    if (_mobileAIPanel) {
        _mobileAIPanel->hide();
        // Deleted later because this runs from the drawer's own callback. The pointer is cleared
        // at once, so that the next opening builds a new drawer.
        _mobileAIPanel->deleteLater();
        _mobileAIPanel = nullptr;
    }
}

void EPUBReader::_clearActivePromptSnapshot()
{
    _activePrompt.reset();
    _activePromptSelectedText.reset();
    _activePromptContextText.reset();
    _activePromptStart.reset();
    _activePromptEnd.reset();
}

QWidget *EPUBReader::_openMobileAIChatPage(const QString &chapterPath, const QString &contextText,
                                           const std::optional<SelectionPosition> &end, const QString &selectedText,
                                           const std::optional<SelectionPosition> &start)
{
    // One chat page at a time: a new request replaces the page and does not change its inputs,
    // which are fixed at opening.
    if (_mobileAIChatPage)
        _mobileAIChatPage->deleteLater();
    QPointer<EPUBReader> self(this);
    MobileViewTextSelectionChat::Inputs inputs;
    inputs.bookUuid = _bookUuid;
    inputs.chapterPath = chapterPath;
    inputs.selectedText = selectedText;
    inputs.contextText = contextText;
    inputs.start = start;
    inputs.end = end;
    inputs.isImmersiveMode = _isImmersiveMode;
    // The language is passed on only while the mode is on, so a value remembered from earlier has
    // no effect on the page.
    inputs.immersiveLanguage = _isImmersiveMode ? _immersiveLanguage : std::nullopt;
    inputs.answerLanguage = _answerLanguage();
    inputs.onToggleImmersiveMode = [self] {
        if (self)
            self->_toggleImmersiveMode();
    };
    inputs.onSaveAsNote = [self](AIConversationSession *session, QString note) -> QCoro::Task<> {
        if (!self)
            return []() -> QCoro::Task<> { co_return; }();
        return self->_saveAISessionAsNote(session, std::move(note));
    };
    auto *page = new MobileViewTextSelectionChat(inputs, _context, this);
    page->setObjectName(QStringLiteral("mobileAIChatPage"));
    page->setGeometry(rect());
    page->fadeIn();
    _mobileAIChatPage = page;
    return page;
}

// --- talking to a chapter ---------------------------------------------------------------------

QCoro::Task<> EPUBReader::_onTalkToChapter(TocItem entry)
{
    if (!_resolver)
        co_return;
    QPointer<EPUBReader> self(this);
    // The title falls back step by step: the reader's own, then the one in the book file, then a
    // fixed text, so the requests never carry an empty title.
    QString bookTitle = _bookTitle.value_or(QString());
    if (bookTitle.isEmpty())
        bookTitle = _resolver->title().value_or(QString());
    if (bookTitle.isEmpty())
        bookTitle = QStringLiteral("Unknown Book");
    QSet<QString> seen;
    QList<ChapterTalkRequest> requests;
    const QList<TocItem> leaves = entry.leafDescendants();
    for (const TocItem &leaf : leaves) {
        // Several contents entries can point into one file: "ch1.xhtml#a" and "ch1.xhtml#b" both
        // become "ch1.xhtml" and give one request, under the title of the first.
        const QString path = pathWithoutFragment(leaf.path);
        if (seen.contains(path))
            continue;
        seen.insert(path);
        QList<QPair<int, QString>> paragraphs;
        try {
            QCoro::Task<> parsing = _ensureChapterParsed(path);
            co_await parsing;
            // Checked after every suspension: the screen may have closed, or the book's resolver
            // may have been dropped.
            if (!self || !_resolver)
                co_return;
            paragraphs = _resolver->getChapterParagraphPlainTexts(path);
        } catch (const std::exception &e) {
            if (!self)
                co_return;
            // A chapter that cannot be read is logged and left out, and the loop goes on, so one
            // broken file does not spoil the whole entry.
            qCWarning(lcReader).noquote() << QStringLiteral("Failed to load chapter ") + path + QStringLiteral(": ") +
                                                 QString::fromUtf8(e.what());
        }
        // Counts each distinct file that was tried, also those that failed or had no text.
        ++_chapterTalkLoads;
        bool hasText = false;
        // Paragraphs of white space do not count as text. Once one real paragraph is found, the
        // request takes the full list, blank ones included.
        for (const auto &paragraph : std::as_const(paragraphs))
            hasText = hasText || !paragraph.second.trimmed().isEmpty();
        if (hasText)
            requests << ChapterTalkRequest{_bookUuid, bookTitle, entry, path, leaf.title, paragraphs, {}};
    }
    if (!self)
        co_return;
    // Nothing readable leaves an earlier chapter conversation in place, since _chapterTalkTarget
    // is replaced only below.
    if (requests.isEmpty()) {
        CopyableSnackBar::show(this, QStringLiteral("This chapter has no readable text to talk to."), std::nullopt,
                               false);
        co_return;
    }
    // The path is that of the chosen entry, while the requests name the files of its leaves, so
    // the two can differ.
    _chapterTalkTarget = ChapterTalkTarget{pathWithoutFragment(entry.path), entry, requests};
    _showRightPanelForAI();
    ++_chatFocusRequest;
    _refreshSidePanels();
    _savePanelStates();
}

void EPUBReader::_onChapterTalkClosed()
{
    if (!_chapterTalkTarget)
        return;
    _chapterTalkTarget.reset();
    _refreshSidePanels();
}

// --- the reader agent -----------------------------------------------------------------------

std::shared_ptr<EpubReaderAgentToolset> EPUBReader::_buildAgentToolset()
{
    if (!_resolver)
        return nullptr;
    QPointer<EPUBReader> self(this);
    EpubReaderAgentToolset::Book book;
    book.uuid = _book ? _book->uuid : _bookUuid;
    // The reader's own title comes first, then that of the book record, then a neutral phrase, so
    // the agent is always given something to call the book.
    book.title = _bookTitle && !_bookTitle->isEmpty() ? *_bookTitle
                 : _book && !_book->title.isEmpty()   ? _book->title
                                                      : QStringLiteral("this book");
    book.author = _book ? _book->author.value_or(QString()) : QString();
    book.language = _book ? _book->language.value_or(QString()) : QString();
    // The tools also see the window's highlights and the book's semantic index.
    EpubReaderAgentToolset::Sources sources;
    sources.highlights = &_context.highlightManager();
    QPointer<WindowServices> window(&_context);
    sources.semanticIndexFor = [window](const QString &bookKey) -> BookSemanticIndex * {
        return window ? BookSemanticIndex::forBook(*window, bookKey) : nullptr;
    };
    return std::make_shared<EpubReaderAgentToolset>(
        _resolver.get(),
        [self](const QString &path) { return self ? self->_getChapterTitle(path) : QString(); }, book,
        [self] {
            if (!self || !self->_resolver || !self->_currentChapterPath)
                return 0;
            // Position of the current chapter in the reading order, counted from 0: the third file
            // gives 2. A path that is not in the spine gives -1, which is raised to 0, the same
            // answer as for no chapter.
            return std::max(0, int(self->_resolver->spine().indexOf(*self->_currentChapterPath)));
        },
        true, sources);
}

// Keeps one toolset for the docked panel. Refreshes run on every selection change, and without
// this cache each of them would hand the panel a new toolset.
std::shared_ptr<EpubReaderAgentToolset> EPUBReader::_sidePanelAgentToolset()
{
    if (_isLoading || !_resolver) {
        // While a book is loading the cached toolset is dropped, since it points to a resolver
        // that may be about to go.
        _panelAgentToolset.reset();
        _panelAgentToolsetEngine = nullptr;
        return nullptr;
    }
    // The remembered address tells which resolver the toolset was built on; a different one means
    // another engine and calls for a new toolset.
    if (!_panelAgentToolset || _panelAgentToolsetEngine != _resolver.get()) {
        _panelAgentToolset = _buildAgentToolset();
        _panelAgentToolsetEngine = _resolver.get();
    }
    return _panelAgentToolset;
}

QCoro::Task<> EPUBReader::_openReaderAgentChat()
{
    // The sheet gets a toolset of its own, independent of the one cached for the panel. Without a
    // loaded book nothing opens.
    std::shared_ptr<EpubReaderAgentToolset> toolset = _buildAgentToolset();
    if (!toolset)
        co_return;
    QPointer<EPUBReader> self(this);
    ReaderAgentChatSheet *sheet =
        ReaderAgentChatSheet::show(this, toolset, _context, [self](const AgentReference &reference) {
            if (!self)
                return;
            // The sheet lies over the text, so it is closed before the jump. The member is read
            // when a reference is chosen, by which time it has been set below.
            if (self->_agentSheet)
                self->_agentSheet->close();
            // A node leads to the exact place and is preferred; the chapter is the fallback. A
            // reference with neither only closes the sheet.
            if (reference.nodeId && !reference.nodeId->isEmpty())
                self->jumpToNode(*reference.nodeId);
            else if (!reference.chapterPath.isEmpty())
                self->_jumpToChapter(reference.chapterPath);
        });
    _agentSheet = sheet;
    co_return;
}

// --- keeping an answer --------------------------------------------------------------------------

QCoro::Task<> EPUBReader::_saveAISessionAsNote(AIConversationSession *session, QString answer)
{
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
    // Copies, so that putting the ends in order does not alter the session.
    SelectionPosition first = *session->start();
    SelectionPosition last = *session->end();
    // The engine's total node order: chapter path, then paragraph number.
    const int order = ::compareNodeIds(first.nodeId, last.nodeId);
    // A passage may have been selected backwards. With both ends in one node at offsets 40 and 12,
    // the swap gives 12 to 40; in different nodes their order in the book decides.
    if (order > 0 || (order == 0 && first.offset > last.offset))
        std::swap(first, last);
    const QString chapterPath = chapterPathOfNodeId(first.nodeId);
    // The text is read afresh from the book for the ordered range; the session's own copy serves
    // when that gives nothing.
    QString text = _getHighlightText(first.nodeId, first.offset, last.nodeId, last.offset);
    if (text.isEmpty())
        text = session->selectedText();
    const std::optional<QString> note = nonEmpty(answer);
    if (!_context.highlightManager().addHighlight(chapterPath, first.nodeId, first.offset, last.nodeId, last.offset,
                                                  kNoteColor, _bookUuid, text, std::nullopt, note))
        throw std::runtime_error("the highlight store is not open");
    // Read back from the store because the menu needs the entry as it was kept there. Only an
    // entry with exactly this range counts.
    std::optional<Highlight> stored;
    for (const Highlight &h : _context.highlightManager().getHighlights(chapterPath, _bookUuid))
        if (h.startNodeId == first.nodeId && h.startOffset == first.offset && h.endNodeId == last.nodeId
            && h.endOffset == last.offset)
            stored = h;
    if (!stored) {
        // Merged with neighbours: the menu works on the answer's own range.
        Highlight merged;
        merged.startNodeId = first.nodeId;
        merged.startOffset = first.offset;
        merged.endNodeId = last.nodeId;
        merged.endOffset = last.offset;
        merged.color = kNoteColor;
        merged.note = note;
        merged.text = text;
        stored = merged;
    }
    // From here on the selection menu acts on the new note, so that it can be edited or removed
    // straight away.
    _menuHighlight = stored;
    _menuChapterPath = chapterPath;
}

// Files a word explanation as a dictionary look-up and points the menu at it. The term, both ends
// of the passage and an open database are required; if one is missing it throws, so that the
// session is kept.
QCoro::Task<> EPUBReader::_saveAISessionAsDictionaryLookup(AIConversationSession *session, QString answer)
{
    if (!session || !session->dictionaryLookupTerm() || !session->start() || !session->end())
        throw std::runtime_error("the explanation has no word or passage");
    const QString term = session->dictionaryLookupTerm()->trimmed();
    AppDatabase *database = _context.database();
    if (term.isEmpty() || !database)
        throw std::runtime_error("the look-up could not be stored");
    QPointer<EPUBReader> self(this);
    // Copied before the first suspension, because the session could be deleted while the look-ups
    // are being reloaded.
    const SelectionPosition start = *session->start();
    const SelectionPosition end = *session->end();
    AILookupRecord::Inputs inputs;
    inputs.term = term;
    inputs.answer = answer;
    inputs.modelName =
        AILookupRecord::modelNameFor(session->dictionaryLookupModelName(), _context.aiConfigManager().activeModel());
    inputs.bookUuid = _bookUuid;
    inputs.start = start;
    inputs.end = end;
    inputs.contextText = session->contextText();
    const BookService *books = _context.bookService();
    inputs.userId = books ? books->currentUserId() : QStringLiteral("guest");
    inputs.now = QDateTime::currentDateTime();
    const DictionaryLookupSyncRecord record = AILookupRecord::build(inputs);
    // Written before the reload, so that a failure there cannot lose the answer.
    database->upsertDictionaryLookupSyncRecord(record);
    try {
        QCoro::Task<> reloading = _context.dictionaryLookupManager().reload();
        co_await reloading;
    } catch (const std::exception &error) {
        // The look-up is kept; only its grey mark waits for the next reload.
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to reload the saved look-ups: ") + QString::fromUtf8(error.what());
    }
    // The record is stored by now; only the menu fields below still need the reader.
    if (!self)
        co_return;
    // A highlight made up for the menu, not one from the highlight store. The "dict_" prefix
    // before the record's id tells it apart, and the note carries the definition as JSON instead
    // of plain text.
    Highlight mark;
    mark.id = QStringLiteral("dict_") + record.uuid;
    mark.startNodeId = start.nodeId;
    mark.startOffset = start.offset;
    mark.endNodeId = end.nodeId;
    mark.endOffset = end.offset;
    mark.color = kLookupColor;
    mark.note = record.definitionJson;
    mark.text = term;
    _menuHighlight = mark;
    _menuChapterPath = chapterPathOfNodeId(start.nodeId);
}

// --- the side panel -------------------------------------------------------------------------------

QWidget *EPUBReader::_buildSidePanel(bool isMobile)
{
    QPointer<EPUBReader> self(this);
    ReaderSidePanel::Services services;
    services.conversations = &_context.aiConversationManager();
    services.config = &_context.aiConfigManager();
    services.general = &_context.generalSettingsManager();
    services.prompts = &_context.readerAIPromptTemplates();
    services.isAdmin = [self] { return self && self->_context.bookService() && self->_context.bookService()->isAdmin(); };
    services.clearSelection = [self] {
        if (!self)
            return;
        // The menu belongs to the selection: it goes with it.
        self->_hideSelectionMenu();
        self->_context.selectionNotifier().clear();
    };
    services.openAISettings = [self](QWidget *from) {
        if (self)
            SelectionLookupWiring::openAISettings(self->_context, from);
    };
    QPointer<WindowServices> window(&_context);
    services.agentEnvironment = [window] {
        return window ? ReaderAgentChatView::environmentOf(*window) : ReaderAgentChatView::Environment();
    };
    services.chatScreen = AIChatScreenServices::of(_context);
    services.localModel = &_context.localEmbeddingModelManager();
    services.embeddingConfig = &_context.embeddingConfigManager();
    services.embeddingProviders = ChapterEmbeddingProviderSource::of(_context);
    services.database = _context.database();
    services.currentUserId = [window] {
        return window && window->bookService() ? window->bookService()->currentUserId() : QStringLiteral("guest");
    };
    ReaderSidePanel::Inputs inputs;
    inputs.isMobile = isMobile;
    inputs.onToggleImmersiveMode = [self] {
        if (self)
            self->_toggleImmersiveMode();
    };
    // A word explanation is filed as a look-up by the same call.
    inputs.onSaveAsNote = [self](AIConversationSession *session, QString answer) -> QCoro::Task<> {
        // Thrown, not quietly skipped: a normal return would tell the panel that the answer is
        // kept, and it would delete the session. As this lambda is not a coroutine itself, the
        // exception leaves the call directly and not through a task.
        if (!self)
            throw std::runtime_error("the reader is closed");
        return self->_saveAISessionAsNote(session, std::move(answer));
    };
    inputs.onJumpToNode = [self](const QString &nodeId, int offset) {
        if (self)
            self->_jumpToNode(nodeId, offset);
    };
    inputs.onChapterTalkClosed = [self] {
        if (self)
            self->_onChapterTalkClosed();
    };
    inputs.onClose = [self, isMobile] {
        if (!self)
            return;
        // The layout is remembered from the time of building, so each panel closes its own
        // container even if the window has changed its width since.
        if (isMobile)
            self->_closeMobileAIPanelBottomSheet();
        else
            self->_closeRightPanel();
    };
    inputs.onExpand = [self, isMobile] {
        if (self && isMobile)
            self->_showMobileAIPanelBottomSheet();
    };
    inputs.onPromptTakenOver = [self] {
        // Without a pending prompt there is nothing to clear, and returning here keeps the refresh
        // from being scheduled over and over.
        if (!self || !self->_activePrompt)
            return;
        // Cleared right away, so that no later refresh offers the same prompt again and starts a
        // second session.
        self->_clearActivePromptSnapshot();
        // The panel is inside its own update: refresh it in the next turn.
        QTimer::singleShot(0, self.data(), [self] {
            if (self)
                self->_refreshSidePanels();
        });
    };
    inputs.onTranslationTargetLanguageChanged = [self](const QString &code) {
        if (self)
            self->_translationTargetLanguage = code;
    };
    // The value is kept by the reader and handed back on refresh, so it survives the rebuilding of
    // the panel.
    inputs.onKeptValueChanged = [self](const QVariant &value) {
        if (self)
            self->_sidePanelKeptValue = value;
    };
    inputs.onSignInRequested = [self](const QString &prompt) {
        if (self && self->_context.authService())
            self->_context.authService()->setShowLoginPopup(true, prompt);
    };
    auto *panel = new ReaderSidePanel(inputs, services);
    panel->setProperty("isMobile", isMobile);
    _sidePanels.removeAll(nullptr);
    // One docked and one compact panel at a time: a rebuilt one replaces its
    // predecessor (which is being deleted).
    for (const QPointer<ReaderSidePanel> &old : std::as_const(_sidePanels))
        if (old && old->property("isMobile").toBool() == isMobile)
            old->setProperty("replaced", true);
    // Added only after the loop, or the new panel would be marked as replaced along with its
    // predecessor. A panel of the other layout is not touched.
    _sidePanels << panel;
    // Gives the new panel its first real inputs, including a prompt that is already waiting.
    _refreshSidePanels();
    // Follows the live selection.
    connect(&_context.selectionNotifier(), &SelectionNotifier::changed, panel, [self] {
        if (self)
            self->_refreshSidePanels();
    });
    return panel;
}

// The one place where reader state flows into the panels. Code that changes a field read here has
// to call this afterwards, as the panels do not watch the fields themselves.
void EPUBReader::_refreshSidePanels()
{
    const SelectionState live = _context.selectionNotifier().state();
    _sidePanels.removeAll(nullptr);
    // A copy, because setInputs can call back into the reader and the member list may change
    // during the loop.
    const QList<QPointer<ReaderSidePanel>> panels = _sidePanels;
    for (const QPointer<ReaderSidePanel> &panel : panels) {
        if (!panel || panel->property("replaced").toBool())
            continue;
        // Starts from the panel's present inputs, which keeps the callbacks set in
        // _buildSidePanel; only the changing fields are overwritten.
        ReaderSidePanel::Inputs inputs = panel->inputs();
        const bool isMobile = inputs.isMobile;
        // While a prompt is pending its snapshot stands in for the live selection, which may
        // already be cleared or moved. The test is repeated for each panel, so once one has taken
        // the prompt over, the next sees none and does not start it too.
        if (_activePrompt) {
            inputs.selectedText = _activePromptSelectedText.value_or(QString());
            inputs.contextText = _activePromptContextText.value_or(QString());
            inputs.start = _activePromptStart;
            inputs.end = _activePromptEnd;
            inputs.hasSelection = !inputs.selectedText.isEmpty();
        } else {
            inputs.selectedText = _getSelectedText();
            inputs.contextText = live.start && live.end ? _getSelectedContext() : QString();
            inputs.start = live.start;
            inputs.end = live.end;
            // Needs both ends and some text: a selection still being made, with only its start
            // known, does not count.
            inputs.hasSelection = live.start && live.end && !inputs.selectedText.isEmpty();
        }
        inputs.activePrompt = _activePrompt;
        inputs.isImmersiveMode = _isImmersiveMode;
        inputs.immersiveLanguage = _isImmersiveMode ? _immersiveLanguage : std::nullopt;
        inputs.bookUuid = _bookUuid;
        inputs.chapterPath = _currentChapterPath.value_or(QString());
        inputs.answerLanguage = _answerLanguage();
        inputs.translationTargetLanguage = _translationTargetLanguage;
        inputs.uiLanguage = BookLanguageDialog::getEffectiveUiLanguageCode(_context, this).toLower();
        inputs.chatFocusRequest = _chatFocusRequest;
        inputs.sessionFocusRequest = _sessionFocusRequest;
        inputs.keptValue = _sidePanelKeptValue;
        // The compact panel never shows a chapter conversation; the target stays set and is passed
        // to the docked panel alone.
        inputs.chapterTalkTarget = isMobile ? std::nullopt : _chapterTalkTarget;
        // The agent's modes on wide layouts only (the compact app bar opens
        // the agent's sheet instead).
        inputs.agentToolset = isMobile ? nullptr : _sidePanelAgentToolset();
        panel->setInputs(inputs);
    }
}
