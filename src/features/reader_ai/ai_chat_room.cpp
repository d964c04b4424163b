/*
 * Shows one AI conversation session as a chat screen, with a title bar, the message list and a
 * composer, and turns what the person does there into calls on the conversation manager. The
 * session holds the data: its change signal runs a full refresh, which rebuilds the list entries,
 * title, hints, actions and selection quote from it. Stored prompts are cut back to what the
 * person asked before they are shown. Sending, stopping and regenerating go to the manager by
 * session id, while saving as a note and editing an answer are coroutines that must expect the
 * room or session to vanish while they wait. The constructor builds all widgets before the first
 * refresh, because the refresh touches all of them.
 */
#include "features/reader_ai/ai_chat_room.h"

#include "core/theme/themed_style.h"
#include "core/database/database_error.h"
#include "features/auth/auth_service.h"
#include "reader_stores/highlight_manager.h"
#include "epub/reader_utils.h"
#include "features/reader_ai/ai_chat_message_bubble.h"
#include "features/reader_ai/ai_chat_message_list.h"
#include "features/reader_ai/reader_side_panel.h"
#include "features/ai_context/chapter_rag_service.h"
#include "shared/widgets/elided_label.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "l10n/app_localizations.h"
#include "services/ai_answer_utils.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/general_settings_manager.h"
#include "services/selected_context_message.h"
#include "services/window_navigator.h"
#include "services/target_tags.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/ai_chat_selection_context_preview.h"
#include "shared/widgets/ai_model_picker.h"
#include "shared/widgets/ai_response_edit_route.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/progress_spinner.h"
#include "shared/widgets/write_failure_notice.h"

#include <QApplication>
#include <QClipboard>
#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <stdexcept>

namespace {

// Separates the app's wording from the person's question inside a stored prompt; it must match the
// prompt's text exactly, line break included, or the whole prompt is shown.
const QString kChatRoomQuestionMarker = QStringLiteral("User question / instruction:\n");

QToolButton *chatRoomBarButton(const QString &name, const QString &tooltip, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(name);
    button->setToolTip(tooltip);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setIconSize(QSize(18, 18));
    return button;
}

} // namespace

// The session may be null: the room then stays empty with its input disabled. The conversation
// manager and the general settings are required.
AIChatRoom::AIChatRoom(AIConversationSession *session, AIChatScreenServices services, Options options, QWidget *parent)
    : QWidget(parent), _session(session), _services(std::move(services)), _options(std::move(options))
{
    Q_ASSERT(_services.conversations && _services.general);
    setObjectName(QStringLiteral("aiChatRoom"));
    setFocusPolicy(Qt::ClickFocus);
    ReaderChromeStyle::applyThemePalette(this);
    // The parent is asked for the texts, as the room itself may not be in a window yet;
    // showEvent() sets them again for the window it ends up in.
    const AppLocalizations *texts = AppLocalizations::of(parent ? parent : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // App bar: close, title, the generating spinner and the title actions.
    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("aiChatRoomBar"));
    auto *barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(6, 6, 8, 6);
    barRow->setSpacing(4);
    _close = chatRoomBarButton(QStringLiteral("aiChatRoomClose"), texts ? texts->close() : QStringLiteral("Close"), bar);
    connect(_close, &QToolButton::clicked, this, &AIChatRoom::_closeRoom);
    barRow->addWidget(_close);
    // Cut again whenever its own width changes: the actions beside it come
    // and go without the room being resized.
    _title = new ElidedLabel(bar);
    _title->setObjectName(QStringLiteral("aiChatRoomTitle"));
    QFont bold = _title->font();
    bold.setBold(true);
    bold.setPixelSize(15);
    _title->setFont(bold);
    // Explicit colours: an enclosing style sheet must not dim the bar.
    ThemedStyle::set(_title, QStringLiteral("color: {onSurface};"));
    barRow->addWidget(_title, 1);
    _spinner = new ProgressSpinner(16, std::nullopt, bar);
    _spinner->setObjectName(QStringLiteral("aiChatRoomSpinner"));
    barRow->addWidget(_spinner);
    _regenerate = chatRoomBarButton(QStringLiteral("aiChatRoomRegenerate"),
                                    texts ? texts->aiRegenerate() : QStringLiteral("Regenerate"), bar);
    _regenerate->setText(texts ? texts->aiRegenerate() : QStringLiteral("Regenerate"));
    connect(_regenerate, &QToolButton::clicked, this, [this] {
        if (_session && _services.conversations)
            _services.conversations->regenerateSession(_session->id());
    });
    ThemedStyle::set(_regenerate, QStringLiteral("QToolButton { color: {primary}; border: none; padding: 4px 6px; }"));
    barRow->addWidget(_regenerate);
    _saveNote = chatRoomBarButton(QStringLiteral("aiChatRoomSaveAsNote"),
                                  texts ? texts->aiSaveAsNote() : QStringLiteral("Save as Note"), bar);
    connect(_saveNote, &QToolButton::clicked, this, [this] { _saveAsNote(); });
    // A child of the button, laid over it in place of the icon, which is taken away while a save
    // runs.
    _savingSpinner = new ProgressSpinner(14, std::nullopt, _saveNote);
    _savingSpinner->move(4, 4);
    _savingSpinner->hide();
    barRow->addWidget(_saveNote);
    column->addWidget(bar);
    auto *divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("aiChatRoomDivider"));
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    ThemedStyle::set(divider, QStringLiteral("background: {onSurface/0.12};"));
    column->addWidget(divider);

    _list = new AIChatMessageList(this);
    // May be null, in which case the list makes its own timers.
    _list->setTimerSource(_services.timers);
    connect(_list, &AIChatMessageList::chatSelectionChanged, this, &AIChatRoom::_syncPreview);
    connect(_list, &AIChatMessageList::editRequested, this, [this](int index) { _editResponse(index); });
    // Connected before the first _sync() below, so that a sign-in notice made for a message
    // already in the session is heard too.
    connect(_list, &AIChatMessageList::signInNoticeShown, this, &AIChatRoom::_requestSignIn);
    column->addWidget(_list, 1);

    // Composer: the quote of the chat selection, then the question field
    // with the model picker and send / stop.
    auto *composer = new QWidget(this);
    composer->setObjectName(QStringLiteral("aiChatRoomComposer"));
    auto *composerColumn = new QVBoxLayout(composer);
    composerColumn->setContentsMargins(10, 4, 10, 10);
    composerColumn->setSpacing(4);
    _preview = new AIChatSelectionContextPreview(*_services.general, &ReaderUtils::joinPdfLines, composer);
    // Closing the quote only clears the list's selection; the list's signal then reaches
    // _syncPreview(), which hides the quote. The selection in the list thus stays the one source
    // for the preview.
    _preview->setCloseCallback([this] { _list->clearChatSelection(); });
    _preview->hide();
    composerColumn->addWidget(_preview);
    _input = new AIChatInputBox(*_services.general, composer);
    _input->setObjectName(QStringLiteral("aiChatRoomInput"));
    _input->setContextSwitchShown(true);
    _input->setSubmitCallback([this](const QString &) { _sendMessage(); });
    // The question field has the focus while the person types, so its key events must be watched
    // for copying text selected in the messages.
    _input->editor()->installEventFilter(this);
    QPointer<AIChatRoom> self(this);
    // The callback holds the room weakly, so a call after the room has gone does nothing.
    _picker = new AIModelPicker(_services.config, [self] {
        if (self && self->_services.openAISettings)
            self->_services.openAISettings(self);
    });
    _input->setAccessory(_picker);
    _action = new AIChatSendAction(_input);
    connect(_action, &AIChatSendAction::sendClicked, this, &AIChatRoom::_sendMessage);
    connect(_action, &AIChatSendAction::stopClicked, this, [this] {
        if (_session && _services.conversations)
            _services.conversations->stopGeneration(_session->id());
    });
    _input->setAction(_action);
    composerColumn->addWidget(_input);
    column->addWidget(composer);

    if (_session)
        connect(_session, &AIConversationSession::changed, this, &AIChatRoom::_sync);
    // Runs once by hand, since the session signals only later changes.
    _sync();
}

// Maps the fixed English template names to the window's language. A name not in the table is
// returned as it is, so a title outside it stays readable. Without texts only "Custom Select
// Prompt" is replaced, by "Custom Question".
QString AIChatRoom::_localizeSessionTitle(const QString &name, const QWidget *context)
{
    const AppLocalizations *texts = context ? AppLocalizations::of(context) : nullptr;
    if (!texts)
        return name == QLatin1String("Custom Select Prompt") ? QStringLiteral("Custom Question") : name;
    if (name == QLatin1String("Explanation"))
        return texts->promptExplain();
    if (name == QLatin1String("Translation"))
        return texts->menuDeepL();
    if (name == QLatin1String("Literacy Explain"))
        return texts->promptLiteracyExplain();
    if (name == QLatin1String("Grammar Usage"))
        return texts->promptGrammarUsage();
    if (name == QLatin1String("Custom Select Prompt"))
        return texts->aiCustomQuestion();
    if (name == QLatin1String("General Chat"))
        return texts->aiGeneralChat();
    if (name == QLatin1String("Talk to Chapter"))
        return texts->talkToChapter();
    return name;
}

// Returns what follows the first question marker, trimmed: "Passage…\nUser question /
// instruction:\nWhy? " gives "Why?". Text without a marker comes back whole, trimmed.
QString AIChatRoom::_extractUserDisplayText(const QString &text)
{
    const int at = text.indexOf(kChatRoomQuestionMarker);
    if (at < 0)
        return text.trimmed();
    return text.mid(at + kChatRoomQuestionMarker.size()).trimmed();
}

// Finds the quote and question to show for a sent message. The order of the tests matters: the
// form with quoted context is tried first for any turn, then chapter questions, and only then are
// later turns passed through unchanged, as the remaining cases concern the first prompt alone.
AIChatUserDisplay AIChatRoom::_userDisplay(const AIConversationSession &session, int index, const QString &sent,
                                           const QWidget *context)
{
    // The brief-answer instruction the first prompt may end with is the
    // app's, not the person's.
    QString content = sent;
    // Built with the same separator and the session's own language, since only an exact match at
    // the end of the prompt is cut off. A first prompt without this ending is left alone.
    const QString brief = QStringLiteral("\n\n---\n\n")
                          + GeneralSettingsManager::briefAiInstructionForLanguage(session.languageCode());
    if (index == 0 && content.endsWith(brief))
        content.chop(brief.size());
    // Must come after the cut above, or the brief-answer instruction would show up as part of the
    // question.
    if (const std::optional<SelectedContextMessage> quoted = SelectedContextMessage::parse(content))
        return {quoted->context, quoted->question};
    const QString name = session.promptTemplateName();
    // Every chapter question carries the chapter's text; the user asked the
    // request at its end, about the chapter named in the first turn.
    if (name == ReaderSidePanel::chapterTalkTemplateName) {
        // With "Chapter 3" as the session's selected text, the first turn shows that name as its
        // quote above the request, and the second turn shows its request alone. If no request is
        // found, the whole content is shown.
        if (const std::optional<QString> request = ChapterRagService::userRequestOf(content)) {
            const QString chapter = session.selectedText().trimmed();
            if (index == 0 && !chapter.isEmpty())
                return {TargetTags::wrap(chapter), *request};
            return {std::nullopt, *request};
        }
        return {std::nullopt, content};
    }
    // Follow-ups are the person's own words, so they are shown as sent.
    if (index != 0)
        return {std::nullopt, content};
    if (content.contains(kChatRoomQuestionMarker))
        return {std::nullopt, _extractUserDisplayText(content)};
    // A template prompt is the app's wording around the selection: the user
    // asked for the action on the passage.
    const bool typed = name == QLatin1String("General Chat") || name == QLatin1String("Custom Select Prompt");
    // For these two templates, and when no template is named, the prompt itself is the question,
    // and there is no quote.
    if (typed || name.isEmpty())
        return {std::nullopt, content.trimmed()};
    const QString selection = session.selectedText().trimmed();
    // The template's title stands in for the prompt: an "Explanation" of the passage "foo" shows
    // "foo" as a fully marked quote and the localized title as the question. A blank selection
    // leaves out the quote.
    return {selection.isEmpty() ? std::nullopt
                                : std::optional<QString>(TargetTags::wrap(selection)),
            _localizeSessionTitle(name, context)};
}

// Stores the note as a highlight over the session's passage. It reports failure by throwing, both
// when the session has no start or end position and when the store gives back no id, so callers
// must catch.
void AIChatRoom::addNoteHighlight(HighlightManager &highlights, const AIConversationSession &session,
                                  const QString &noteText)
{
    if (!session.start() || !session.end())
        throw std::runtime_error("the conversation has no passage");
    const SelectionPosition &start = *session.start();
    const SelectionPosition &end = *session.end();
    const std::optional<QString> id =
        highlights.addHighlight(session.chapterPath(), start.nodeId, start.offset, end.nodeId, end.offset, kNoteColor,
                                session.bookUuid(), session.selectedText(), std::nullopt, noteText);
    // Without a stored note the conversation must stay where it is.
    if (!id)
        throw std::runtime_error("the highlight store is not open");
}

// Makes exactly one entry for each message, in order. No message may be skipped here: the list
// reports edits by entry index, and editSessionResponse() uses that number as the message index.
QList<AIChatMessageEntry> AIChatRoom::_entries() const
{
    QList<AIChatMessageEntry> entries;
    if (!_session)
        return entries;
    const QList<ChatMessage> messages = _session->messages();
    for (int i = 0; i < messages.size(); ++i) {
        const ChatMessage &message = messages[i];
        AIChatMessageEntry entry;
        entry.isUser = message.isUser;
        if (message.isUser) {
            // The index is passed on because the first turn holds the app's prompt and is unpacked
            // differently from later ones.
            const AIChatUserDisplay shown = _userDisplay(*_session, i, message.content, this);
            entry.quoteContext = shown.quoteContext;
            entry.text = shown.question;
            // Copying a user message gives the question as shown, without its quote or the prompt
            // around it.
            entry.copyText = entry.text;
        } else {
            entry.text = message.content;
            // The raw answer is handed over; the list strips the template tags when it copies.
            entry.copyText = message.content;
            entry.error = message.error;
        }
        entries << entry;
    }
    return entries;
}

// The texts as the person sees them, one for each entry, so that a selection made on screen can be
// found again. Raw answers would not do, as they may hold parts that are not visible. The quote
// above a question is not included.
QStringList AIChatRoom::_visibleTexts() const
{
    QStringList texts;
    for (const AIChatMessageEntry &entry : _entries())
        texts << (entry.isUser ? entry.text.trimmed() : ChatSelectionContext::visibleAnswerText(entry.text));
    return texts;
}

// Worked out afresh at each call from the current selection and messages, so the preview and the
// sent message rest on the same search.
ChatSelectionContext AIChatRoom::_getSelectionContextAndTarget() const
{
    return ChatSelectionContext::find(_list->chatSelection(), _visibleTexts());
}

// Brings the whole screen in line with the session and can be called at any time after
// construction. It runs on each change of the session, on a language change and when the room is
// shown.
void AIChatRoom::_sync()
{
    const bool generating = _session && _session->isGenerating();
    // Must be set before _elideTitle(), which passes this text on to the label.
    _fullTitle = _session ? _localizeSessionTitle(_session->promptTemplateName(), this) : QString();
    _elideTitle();
    _spinner->setVisible(generating);
    // Comes before _syncPreview(), because replacing a message can drop the selection on which the
    // preview depends.
    _list->setEntries(_entries());
    _action->setGenerating(generating);
    const AppLocalizations *texts = AppLocalizations::of(this);
    _input->setHintText(generating ? (texts ? texts->aiIsReplyingHint() : QStringLiteral("AI is replying..."))
                                   : (texts ? texts->aiReplyToConversationHint()
                                            : QStringLiteral("Reply to this conversation...")));
    // The field stays usable while an answer is generated, so the next question can be typed;
    // _sendMessage() refuses to send it until the answer has ended.
    _input->setInputEnabled(_session != nullptr);
    _syncTitleActions();
    _syncPreview();
    _markSeenSoon();
}

void AIChatRoom::_syncTitleActions()
{
    // The two actions appear together but are enabled apart. During generation both are hidden;
    // after a failure without any text both show, yet only Regenerate can be used.
    const bool hasContent = _session && _session->hasConversationContent();
    // A failed answer without text can be asked again, but leaves no note.
    const bool shown = _session && !_session->isGenerating() && (hasContent || _session->latestAssistantError());
    _regenerate->setVisible(shown);
    _saveNote->setVisible(shown);
    // A note needs a place in the book: both ends of the passage and a chapter path. A
    // conversation without them keeps the button visible but disabled.
    const bool anchored = _session && _session->start() && _session->end() && !_session->chapterPath().isEmpty();
    _saveNote->setEnabled(anchored && hasContent && !_saving);
    const AppLocalizations *texts = AppLocalizations::of(this);
    const QColor color = ReaderChromeStyle::of(this).scheme.onSurfaceVariant;
    if (_saving) {
        _saveNote->setToolTip(texts ? texts->aiSavingAsNote() : QStringLiteral("Saving as note..."));
        // The icon is cleared so that the spinner lying on the button is not drawn over it.
        _saveNote->setIcon(QIcon());
        _savingSpinner->show();
    } else {
        _saveNote->setToolTip(texts ? texts->aiSaveAsNote() : QStringLiteral("Save as Note"));
        _saveNote->setIcon(MaterialGlyphs::icon(MaterialGlyphs::StickyNote2, 18, color));
        _savingSpinner->hide();
    }
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    // Icons are made again with the current scheme's colours, which is why the theme changes in
    // changeEvent() call this method.
    _close->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 18, scheme.onSurface));
}

void AIChatRoom::_syncPreview()
{
    // The quote is visible exactly while the list has a selection. As _sync() calls this too, the
    // context shown is renewed when the selected message grows.
    const std::optional<QString> selection = _list->chatSelection();
    if (!selection) {
        _preview->hide();
        return;
    }
    const ChatSelectionContext found = _getSelectionContextAndTarget();
    _preview->setTexts(found.target.value_or(QString()), found.context);
    _preview->show();
}

void AIChatRoom::_elideTitle()
{
    _title->setFullText(_fullTitle);
}

// Marks a finished conversation as seen, but only when the room is visible; a room refreshed
// before it is shown marks nothing, and showEvent() asks again.
void AIChatRoom::_markSeenSoon()
{
    if (!_session || _session->isGenerating() || _session->isNotified() || !isVisible())
        return;
    QPointer<AIConversationSession> session(_session);
    QPointer<AIChatRoom> self(this);
    QTimer::singleShot(0, this, [self, session] {
        // Tested again after the turn, as the room or session may be gone by then or a new answer
        // may have begun, which the person has not seen yet.
        if (self && session && self->_session == session && !session->isGenerating())
            session->setNotified(true);
    });
}

void AIChatRoom::_requestSignIn()
{
    requestSignIn(this, _services.auth);
}

// Opens the login popup after the current turn, since the notice that asks for it is made in the
// middle of a list refresh. The context widget and the service are both held weakly, and a null
// service does nothing.
void AIChatRoom::requestSignIn(QWidget *context, AuthService *auth)
{
    QPointer<QWidget> widget(context);
    QPointer<AuthService> service(auth);
    QTimer::singleShot(0, context, [widget, service] {
        // The popup's state is read inside the delayed call, so when one refresh makes several
        // notices, each request sees what the ones before it have done.
        if (!widget || !service || service->showLoginPopup())
            return;
        const AppLocalizations *texts = AppLocalizations::of(widget);
        service->setShowLoginPopup(
            true, texts ? texts->aiPleaseSignInToUseAi() : QStringLiteral("Please sign in to use AI features."));
    });
}

// Sends the question as a follow-up, together with the selected passage if there is one. A blank
// question, or one sent while an answer is being generated, is ignored and stays in the field.
void AIChatRoom::_sendMessage()
{
    QString text = _input->text().trimmed();
    if (text.isEmpty() || !_session || _session->isGenerating())
        return;
    if (_list->chatSelection()) {
        const ChatSelectionContext found = _getSelectionContextAndTarget();
        // The quote must be composed before the selection is cleared, as the context is looked up
        // from it. The stored message has the form that _userDisplay() splits again into quote and
        // question.
        text = SelectedContextMessage::compose(found.quotedPart(_services.general->contextAware()), text);
        _list->clearChatSelection();
    }
    _services.conversations->sendFollowUp(_session->id(), text);
    _input->clear();
    // Comes after the follow-up has been handed over; the list waits a turn and then measures its
    // end.
    _list->scrollToBottomSoon();
}

// The room may be destroyed during the wait, so the callback and the guarded pointers are copied
// into the coroutine, and no member is touched afterwards before `self` is checked.
QCoro::Task<> AIChatRoom::_saveAsNote()
{
    if (_saving || !_session || !_session->start() || !_session->end() || _session->chapterPath().isEmpty())
        co_return;
    QPointer<AIChatRoom> self(this);
    QPointer<AIConversationSession> session(_session);
    QPointer<AIConversationManager> manager(_services.conversations);
    // Set before the wait, so a second click returns at the test above; the refresh that follows
    // disables the button and shows its spinner.
    _saving = true;
    _syncTitleActions();
    const SaveAsNote callback = _options.onSaveAsNote;
    const QPointer<QWidget> context(this);
    QCoro::Task<bool> saving = saveSessionAsNote(session, manager, _services.highlights, callback, context);
    const bool saved = co_await saving;
    if (!self)
        co_return;
    // Reset before the room closes or refreshes, because _syncTitleActions() would otherwise keep
    // the spinner and the disabled button.
    self->_saving = false;
    if (saved)
        self->_closeRoom();
    else
        self->_syncTitleActions();
}

// The session must not be null on entry, as its answer is read at once; _saveAsNote() makes sure
// of that. The callback is taken by value and the objects as guarded pointers, so they stay usable
// or testable across the wait. The plain `highlights` pointer is used only on the path that does
// not wait.
QCoro::Task<bool> AIChatRoom::saveSessionAsNote(QPointer<AIConversationSession> session,
                                                QPointer<AIConversationManager> manager,
                                                HighlightManager *highlights, SaveAsNote callback,
                                                QPointer<QWidget> context)
{
    // The note's text is fixed before any waiting, so later changes to the session do not reach
    // it.
    const QString note = stripAiResponseTemplateTags(session->response());
    const bool lookUp = bool(session->dictionaryLookupTerm());
    QString failure;
    std::optional<WriteFailure> writeFailure;
    try {
        // A callback from the options takes precedence over the highlight store, and the store is
        // then not used at all.
        if (callback) {
            QCoro::Task<> saving = callback(session.data(), note);
            co_await saving;
        } else if (highlights) {
            addNoteHighlight(*highlights, *session, note);
        } else {
            throw std::runtime_error("no highlight store");
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        // Tells a failed database write from other exceptions; its value also selects the notice
        // to show.
        writeFailure = DatabaseError::writeFailureOf(e);
    }
    if (writeFailure) {
        qWarning().noquote() << QStringLiteral("Failed to save the AI conversation as a note: ") + failure;
        // The conversation stays open, its answer there to keep again.
        if (context) {
            // The window may have closed during the wait, so the notice is shown only while the
            // context widget still exists.
            const AppLocalizations &texts = AppLocalizations::ofOrEnglish(context);
            WriteFailureNotice::show(context->window(), lookUp ? texts.saveFailedLookup() : texts.saveFailedNote(),
                                     *writeFailure);
        }
        co_return false;
    }
    // The conversation lives on as the note.
    if (manager && session)
        manager->deleteSession(session->id());
    co_return true;
}

// Copies the guarded pointers first; nothing of the room is used after the wait.
QCoro::Task<> AIChatRoom::_editResponse(int index)
{
    QPointer<AIConversationSession> session(_session);
    QPointer<AIConversationManager> manager(_services.conversations);
    QCoro::Task<> editing = editSessionResponse(this, session, manager, index);
    co_await editing;
}

// Edits one answer in a separate page and puts the result back into the session. A missing
// session, an index out of range or a user message ends it without effect.
QCoro::Task<> AIChatRoom::editSessionResponse(QWidget *context, QPointer<AIConversationSession> session,
                                              QPointer<AIConversationManager> manager, int index)
{
    if (!session)
        co_return;
    const QList<ChatMessage> messages = session->messages();
    if (index < 0 || index >= messages.size() || messages[index].isUser)
        co_return;
    // The raw content is edited, not the visible text, so the template tags stay in what is
    // stored.
    const QString initial = messages[index].content;
    const QPointer<QWidget> where(context);
    const std::optional<QString> edited = co_await AIResponseEditRoute::edit(context, initial);
    // No value means that nothing is to be stored. An empty text is still a value and is written.
    // The session is tested again, as it may have been deleted while the page was open.
    if (!edited || !session)
        co_return;
    session->updateMessageContent(index, *edited);
    // Kept like a finished answer, so the edit outlives the window. When it
    // cannot be, the edit stays on screen (kept with the next answer) and
    // the window says why.
    const std::optional<WriteFailure> failure = manager ? manager->saveSession(session->id()) : std::nullopt;
    if (failure && where)
        WriteFailureNotice::show(where->window(), AppLocalizations::ofOrEnglish(where).saveFailedAiSession(), *failure);
}

bool AIChatRoom::_copyMessage(int index, const QString &text)
{
    return _list->copyMessage(index, text);
}

// Copies the chat selection on C with Ctrl or Meta and reports whether it did. Text selected in
// the focused question field takes precedence, and false leaves the key to its usual handling.
bool AIChatRoom::_copyChatSelection(QKeyEvent *event)
{
    if (event->key() != Qt::Key_C || !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))
        return false;
    QPlainTextEdit *editor = _input->editor();
    const bool inputTakes = editor->hasFocus() && editor->textCursor().hasSelection();
    const std::optional<QString> selection = _list->chatSelection();
    if (inputTakes || !selection)
        return false;
    QApplication::clipboard()->setText(*selection);
    return true;
}

// Catches the copy keys that the question field would otherwise take while it has no selection of
// its own. All other events pass through.
bool AIChatRoom::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _input->editor()
        && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_C && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
            && !_input->editor()->textCursor().hasSelection() && _list->chatSelection()) {
            // Qt sends ShortcutOverride before the key press. Accepting it keeps a shortcut on the
            // same keys from firing, so the KeyPress follows and does the copying; copying here as
            // well would do it twice.
            if (event->type() == QEvent::ShortcutOverride) {
                event->accept();
                return true;
            }
            return _copyChatSelection(key);
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Serves the room when it has the focus itself, or when a child leaves the key unhandled.
void AIChatRoom::keyPressEvent(QKeyEvent *event)
{
    if (_copyChatSelection(event)) {
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AIChatRoom::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colors.scheme.surface);
    // A full page fills its window with square corners and no outline; otherwise the room is drawn
    // as a rounded card.
    const qreal radius = _options.fullPage ? 0 : kCornerRadius;
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    if (!_options.fullPage) {
        painter.setPen(QPen(colors.divider, 1));
        painter.setBrush(Qt::NoBrush);
        // The half-pixel inset keeps the 1 px outline inside the widget: centred on 0.5 it covers
        // 0 to 1, while centred on 0 half of it would be cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
}

void AIChatRoom::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _elideTitle();
}

// Only now is the window certain, so the palette and texts taken in the constructor are set again
// for it.
void AIChatRoom::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    ReaderChromeStyle::applyThemePalette(this);
    _retranslate();
    _markSeenSoon();
}

void AIChatRoom::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        _retranslate();
    } else if (event->type() == QEvent::ApplicationPaletteChange) {
        // The window's theme changed.
        ReaderChromeStyle::applyThemePalette(this);
        _syncTitleActions();
        update();
    } else if ((event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange) && _title
               && _close && _regenerate && _saveNote && _savingSpinner) {
        // The window's theme changed under an open room (its style sheet and
        // palette change, the application's do not): the title bar's explicit
        // colours follow. Not while the room is still being built.
        _syncTitleActions();
    }
}

// Sets the fixed texts here and leaves the rest to _sync(), which takes the title, hints and note
// tooltip from the new language.
void AIChatRoom::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _close->setToolTip(texts ? texts->close() : QStringLiteral("Close"));
    const QString regenerate = texts ? texts->aiRegenerate() : QStringLiteral("Regenerate");
    _regenerate->setText(regenerate);
    _regenerate->setToolTip(regenerate);
    _sync();
}

// Leaves the room by the first way that applies: the owner's callback, then the navigator, then
// closing the widget. The navigator is used only when this room is its current page, as pop()
// would otherwise remove another page.
void AIChatRoom::_closeRoom()
{
    if (_options.onClose) {
        _options.onClose();
        return;
    }
    WindowNavigator *navigator = WindowNavigator::of(this);
    if (navigator && navigator->currentPage() == this) {
        navigator->pop();
        return;
    }
    close();
}
