/*
 * Runs a chat page laid over its parent widget, about a passage selected in the reader. The
 * widgets are built once; after that _sync copies the session's messages and state into them, and
 * it runs again on each change the session signals. No session exists until the first question is
 * sent: _send then decides whether the passage goes along, creates the session and starts it, and
 * later questions go to that same session. Saving and editing are coroutines that may outlive the
 * page, so they hold guarded pointers. Closing is final: the page fades out, tells its owner and
 * deletes itself.
 */
#include "features/reader_ai/mobile_view_text_selection_chat.h"

#include "core/theme/themed_style.h"
#include "epub/reader_utils.h"
#include "reader_stores/selection_notifier.h"
#include "features/reader_ai/ai_chat_message_list.h"
#include "shared/widgets/ai_chat_send_action.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_ai/ai_chat_room.h"
#include "l10n/app_localizations.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/general_settings_manager.h"
#include "services/selected_context_message.h"
#include "services/window_services.h"
#include "services/target_tags.h"
#include "shared/widgets/ai_chat_input_box.h"
#include "shared/widgets/ai_chat_selection_context_preview.h"
#include "shared/widgets/ai_model_picker.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/material_glyphs.h"

#include <QDebug>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

MobileViewTextSelectionChat::MobileViewTextSelectionChat(Inputs inputs, WindowServices &context, QWidget *parent)
    : MobileViewTextSelectionChat(std::move(inputs), AIChatScreenServices::of(context), parent)
{
}

// Both constructors end here. The services must bring a conversation manager and general settings,
// since both are dereferenced without a check later on.
MobileViewTextSelectionChat::MobileViewTextSelectionChat(Inputs inputs, AIChatScreenServices services, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs)), _services(std::move(services))
{
    Q_ASSERT(_services.conversations && _services.general);
    // The fallback to selectedText applies when the context has no marked part. The result is
    // trimmed, so a selection of blanks counts as none: _attach becomes false and the first
    // question goes as a general chat.
    _selectionText = TargetTags::first(_inputs.contextText).value_or(_inputs.selectedText).trimmed();
    _contextText = _inputs.contextText;
    _attach = !_selectionText.isEmpty();
    _build();
    // The page is not in a layout. It watches the parent's resize events and takes over the new
    // size in eventFilter.
    if (parent)
        parent->installEventFilter(this);
}

// Creates the widgets once, top to bottom: header, message list (which takes the spare height),
// composer. The closing _sync fills in texts and states, so it must come after the widgets it
// touches exist.
void MobileViewTextSelectionChat::_build()
{
    setObjectName(QStringLiteral("mobileViewTextSelectionChat"));
    setAttribute(Qt::WA_StyledBackground);
    ReaderChromeStyle::applyThemePalette(this);
    // The lookup may give null; the English literals beside each use are the fallback.
    const AppLocalizations *texts = AppLocalizations::of(parentWidget() ? parentWidget() : this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("selectionChatHeader"));
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(6, 6, 10, 6);
    _close = new QToolButton(header);
    _close->setObjectName(QStringLiteral("selectionChatClose"));
    _close->setToolTip(texts ? texts->close() : QStringLiteral("Close"));
    _close->setAutoRaise(true);
    _close->setIconSize(QSize(20, 20));
    _close->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 20, ReaderChromeStyle::of(this).scheme.onSurface));
    // This is the page's own close(), which hides QWidget::close(). Connecting to the QWidget slot
    // instead would skip the fade, onClose and the deletion.
    connect(_close, &QToolButton::clicked, this, [this] { close(); });
    headerRow->addWidget(_close);
    headerRow->addStretch(1);
    _saveNote = new QPushButton(header);
    _saveNote->setObjectName(QStringLiteral("selectionChatSaveAsNote"));
    _saveNote->setCursor(Qt::PointingHandCursor);
    _saveNote->setFlat(true);
    // Explicit colours: the reader's style sheet must not dim the header.
    ThemedStyle::set(_saveNote, QStringLiteral("QPushButton { color: {primary}; border: none; padding: 6px 10px; }"
                                               "QPushButton:disabled { color: {onSurface/0.38}; }"));
    // The returned task is dropped on purpose: a QCoro coroutine runs on after its Task object is
    // gone.
    connect(_saveNote, &QPushButton::clicked, this, [this] { _saveAsNote(); });
    headerRow->addWidget(_saveNote);
    column->addWidget(header);

    _list = new AIChatMessageList(this);
    _list->setTimerSource(_services.timers);
    connect(_list, &AIChatMessageList::chatSelectionChanged, this, &MobileViewTextSelectionChat::_syncPreview);
    connect(_list, &AIChatMessageList::editRequested, this, [this](int index) { _editResponse(index); });
    connect(_list, &AIChatMessageList::signInNoticeShown, this, &MobileViewTextSelectionChat::_requestSignIn);
    column->addWidget(_list, 1);

    auto *composer = new QWidget(this);
    composer->setObjectName(QStringLiteral("selectionChatComposer"));
    auto *composerColumn = new QVBoxLayout(composer);
    composerColumn->setContentsMargins(10, 4, 10, 10);
    composerColumn->setSpacing(4);
    _preview = new AIChatSelectionContextPreview(*_services.general, &ReaderUtils::joinPdfLines, composer);
    // The preview serves two sources, so its close button does too: with a session it drops the
    // selection made in the chat, before that it detaches the reader's passage.
    _preview->setCloseCallback([this] {
        if (_session) {
            _list->clearChatSelection();
        } else {
            // Detached: the first question goes as a general chat.
            _attach = false;
            _sync();
        }
    });
    composerColumn->addWidget(_preview);
    _input = new AIChatInputBox(*_services.general, composer);
    _input->setObjectName(QStringLiteral("selectionChatInput"));
    _input->setContextSwitchShown(true);
    _input->setImmersiveOn(_inputs.isImmersiveMode);
    _input->setImmersiveLanguage(_inputs.immersiveLanguage);
    // The toggle is installed only if the owner handles it. The page flips its own copy of the
    // flag first, because _send reads that copy when it picks the first question's language.
    if (_inputs.onToggleImmersiveMode) {
        QPointer<MobileViewTextSelectionChat> self(this);
        _input->setImmersiveToggle([self] {
            if (!self)
                return;
            self->_inputs.isImmersiveMode = !self->_inputs.isImmersiveMode;
            self->_input->setImmersiveOn(self->_inputs.isImmersiveMode);
            if (self->_inputs.onToggleImmersiveMode)
                self->_inputs.onToggleImmersiveMode();
        });
    }
    _input->setSubmitCallback([this](const QString &) { _send(); });
    // The picker holds this callback, so it checks that the page is still alive before using it.
    QPointer<MobileViewTextSelectionChat> self(this);
    _picker = new AIModelPicker(_services.config, [self] {
        if (self && self->_services.openAISettings)
            self->_services.openAISettings(self);
    });
    _input->setAccessory(_picker);
    _action = new AIChatSendAction(_input);
    connect(_action, &AIChatSendAction::sendClicked, this, &MobileViewTextSelectionChat::_send);
    connect(_action, &AIChatSendAction::stopClicked, this, [this] {
        if (_session)
            _services.conversations->stopGeneration(_session->id());
    });
    _input->setAction(_action);
    composerColumn->addWidget(_input);
    column->addWidget(composer);
    _sync();
}

QString MobileViewTextSelectionChat::_visibleUserText(const QString &text)
{
    return ChatSelectionContext::visibleUserText(text);
}

// Builds the entries anew from the session, one for each message and in the same order, so an
// entry's position is also its message's position.
QList<AIChatMessageEntry> MobileViewTextSelectionChat::_entries() const
{
    QList<AIChatMessageEntry> entries;
    if (!_session)
        return entries;
    const QList<ChatMessage> messages = _session->messages();
    const bool generating = _session->isGenerating();
    for (int i = 0; i < messages.size(); ++i) {
        AIChatMessageEntry entry;
        entry.isUser = messages[i].isUser;
        if (entry.isUser) {
            // A sent message may include the quoted passage that _send composed into it. The same
            // reduced text is used for display and for copying.
            entry.text = _visibleUserText(messages[i].content);
            entry.copyText = entry.text;
            entry.showEdit = false;
        } else {
            entry.text = messages[i].content;
            entry.copyText = messages[i].content;
            entry.error = messages[i].error;
            // The last message is the answer still being written. With four messages while
            // generating, the answer at index 3 becomes the placeholder and offers neither copy
            // nor edit; the answer at index 1 keeps both.
            const bool current = generating && i == messages.size() - 1;
            entry.placeholder = current;
            entry.showCopy = !current;
            entry.showEdit = !current;
        }
        entries << entry;
    }
    return entries;
}

// Resolves the selection made inside the chat. The texts passed on are the visible forms of the
// messages, not the raw contents, because the person selected in what the list shows.
ChatSelectionContext MobileViewTextSelectionChat::_getSelectionContextAndTarget() const
{
    QStringList visible;
    for (const AIChatMessageEntry &entry : _entries())
        visible << (entry.isUser ? entry.text : ChatSelectionContext::visibleAnswerText(entry.text));
    return ChatSelectionContext::find(_list->chatSelection(), visible);
}

// Brings the whole page in line with the session. Call it after changing _session or _attach. The
// hint for a running answer takes precedence over the one about a selection.
void MobileViewTextSelectionChat::_sync()
{
    const bool generating = _session && _session->isGenerating();
    _list->setEntries(_entries());
    _action->setGenerating(generating);
    const AppLocalizations *texts = AppLocalizations::of(this);
    QString hint;
    if (generating)
        hint = texts ? texts->aiIsReplyingHint() : QStringLiteral("AI is replying...");
    else if (_hasSelection())
        hint = texts ? texts->aiAskAboutSelectionHint() : QStringLiteral("Ask about the selected text...");
    else
        hint = texts ? texts->aiTypeMessageHint() : QStringLiteral("Type a message...");
    _input->setHintText(hint);
    _syncHeader();
    _syncPreview();
}

void MobileViewTextSelectionChat::_syncHeader()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    const SchemeColors scheme = ReaderChromeStyle::of(this).scheme;
    // The icon is drawn in a fixed colour, so it has to be made again when the theme changes.
    _close->setIcon(MaterialGlyphs::icon(MaterialGlyphs::Close, 20, scheme.onSurface));
    _saveNote->setText(_saving ? (texts ? texts->aiSavingAsNote() : QStringLiteral("Saving as note..."))
                               : (texts ? texts->aiSaveAsNote() : QStringLiteral("Save as Note")));
    // A note needs a place in the book. General chats are started without positions or chapter
    // path, so the button stays disabled for them even when the conversation has content.
    const bool ready = _session && !_session->isGenerating() && _session->hasConversationContent()
                       && _session->start() && _session->end() && !_session->chapterPath().isEmpty();
    _saveNote->setEnabled(ready && !_saving);
}

// Before the first question the preview shows the reader's passage, if still attached. Once there
// is a session it shows what is selected in the chat instead, and hides when nothing is.
void MobileViewTextSelectionChat::_syncPreview()
{
    if (!_session) {
        if (_attachSelection()) {
            _preview->setTexts(_selectionText, _contextText.isEmpty() ? std::nullopt : std::optional<QString>(_contextText));
            _preview->show();
        } else {
            _preview->hide();
        }
        return;
    }
    if (!_list->chatSelection()) {
        _preview->hide();
        return;
    }
    const ChatSelectionContext found = _getSelectionContextAndTarget();
    _preview->setTexts(found.target.value_or(QString()), found.context);
    _preview->show();
}

void MobileViewTextSelectionChat::_requestSignIn()
{
    AIChatRoom::requestSignIn(this, _services.auth);
}

// Reached from both the input box and the send button. Blank input and a running answer end it
// early; the typed text then stays in the box, since clearing comes after sending.
void MobileViewTextSelectionChat::_send()
{
    const QString typed = _input->text().trimmed();
    if (typed.isEmpty())
        return;
    AIConversationManager &manager = *_services.conversations;
    const bool contextAware = _services.general->contextAware();
    if (_session) {
        if (_session->isGenerating())
            return;
        QString message = typed;
        // A follow-up quotes text selected in the chat, not the reader's passage, which went with
        // the first question.
        if (_list->chatSelection()) {
            const ChatSelectionContext found = _getSelectionContextAndTarget();
            message = SelectedContextMessage::compose(found.quotedPart(contextAware), typed);
        }
        manager.sendFollowUp(_session->id(), message);
        _input->clear();
        _list->clearChatSelection();
        _list->scrollToBottomSoon();
        return;
    }
    // The first question.
    const bool attached = _attachSelection();
    QString prompt = typed;
    if (attached) {
        // With context awareness on, the surrounding text goes along with the selection marked in
        // it; otherwise just the selection is quoted.
        const QString quoted =
            contextAware ? SelectedContextMessage::markTarget(_selectionText, _contextText) : _selectionText;
        prompt = SelectedContextMessage::compose(quoted, typed);
    }
    // The immersive language wins if the mode is on and the language is not empty. With immersive
    // "FR" and answer language "EN" the result is "fr"; with the mode off it is "en"; with neither
    // set, no language is passed.
    std::optional<QString> language;
    if (_inputs.isImmersiveMode && _inputs.immersiveLanguage && !_inputs.immersiveLanguage->isEmpty())
        language = _inputs.immersiveLanguage->toLower();
    else if (!_inputs.answerLanguage.isEmpty())
        language = _inputs.answerLanguage.toLower();
    // Creating and executing are separate steps, which leaves room to mark the session and connect
    // to it before anything runs.
    AIConversationSession *session = manager.startNewSessionDeferred(
        _inputs.bookUuid, attached ? _inputs.chapterPath : QString(),
        attached && contextAware && !_contextText.isEmpty() ? std::optional<QString>(_contextText) : std::nullopt,
        attached ? _inputs.start : std::nullopt, attached ? _inputs.end : std::nullopt, language,
        attached ? QStringLiteral("Custom Select Prompt") : QStringLiteral("General Chat"),
        attached ? _inputs.selectedText : QString());
    session->markAsMultiTurnChat();
    _session = session;
    // Connected before executeSession, so that changes signalled while it starts already reach
    // _sync.
    connect(session, &AIConversationSession::changed, this, &MobileViewTextSelectionChat::_sync);
    manager.executeSession(session, prompt);
    _input->clear();
    if (_services.selection)
        _services.selection->clear();
    // The passage goes with one question only. Should the session object be deleted, _session
    // turns null and the next question starts a general chat.
    _attach = false;
    _list->clearChatSelection();
    _sync();
    _list->scrollToBottomSoon();
}

// Stores the conversation as a note, then closes the page. On failure the page stays open and the
// button becomes usable again.
QCoro::Task<> MobileViewTextSelectionChat::_saveAsNote()
{
    if (_saving || !_session || !_session->start() || !_session->end() || _session->chapterPath().isEmpty())
        co_return;
    // The page, session or manager may be deleted while the save is awaited, hence the guarded
    // pointers and the local copy of the callback.
    QPointer<MobileViewTextSelectionChat> self(this);
    QPointer<AIConversationSession> session(_session);
    QPointer<AIConversationManager> manager(_services.conversations);
    // Set before the first suspension, so a second click returns at the check above.
    _saving = true;
    _syncHeader();
    const SaveAsNote callback = _inputs.onSaveAsNote;
    const QPointer<QWidget> context(this);
    QCoro::Task<bool> saving = AIChatRoom::saveSessionAsNote(session, manager, _services.highlights, callback, context);
    const bool saved = co_await saving;
    // From here on members are reached through self; if the page is gone, nothing of it may be
    // touched.
    if (!self)
        co_return;
    self->_saving = false;
    if (!saved) {
        self->_syncHeader();
        co_return;
    }
    const AppLocalizations *texts = AppLocalizations::of(self);
    CopyableSnackBar::show(self,
                           texts ? texts->aiResponseSavedAsHighlightNote()
                                 : QStringLiteral("AI response saved as highlight note!"),
                           std::nullopt, false);
    self->close();
}

// Touches no member after the await, so the page may close while the edit is still open.
QCoro::Task<> MobileViewTextSelectionChat::_editResponse(int index)
{
    QPointer<AIConversationSession> session(_session);
    QPointer<AIConversationManager> manager(_services.conversations);
    QCoro::Task<> editing = AIChatRoom::editSessionResponse(this, session, manager, index);
    co_await editing;
}

// Watches without consuming: the parent still handles its own resize.
bool MobileViewTextSelectionChat::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

// Fills the page with the theme's surface colour. The colour is looked up at each paint, so a
// theme change needs just an update().
void MobileViewTextSelectionChat::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event);
    QPainter painter(this);
    painter.fillRect(rect(), ReaderChromeStyle::of(this).scheme.surface);
}

void MobileViewTextSelectionChat::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Setting a palette on this widget raises PaletteChange, a different event, so applying the
    // theme here does not call this branch again.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        // The window's theme changed.
        ReaderChromeStyle::applyThemePalette(this);
        _syncHeader();
        update();
    }
}

void MobileViewTextSelectionChat::fadeIn()
{
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(0.0);
    setGraphicsEffect(effect);
    show();
    raise();
    auto *animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(kFadeInMs);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    // Removing the effect also deletes it, as the widget owns it. Without this the page would go
    // on being rendered through the effect after the fade.
    connect(animation, &QPropertyAnimation::finished, this, [this] { setGraphicsEffect(nullptr); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    _input->editor()->setFocus(Qt::OtherFocusReason);
    // Created hidden; focus once shown.
    QPointer<QPlainTextEdit> editor(_input->editor());
    QTimer::singleShot(0, this, [editor] {
        if (editor)
            editor->setFocus(Qt::OtherFocusReason);
    });
}

// Hides QWidget::close(), which is not virtual: a call through a QWidget pointer gets the plain
// version without the fade.
void MobileViewTextSelectionChat::close()
{
    // A second call would start another fade and report onClose twice. The flag is never reset, as
    // the page cannot be reopened.
    if (_closing)
        return;
    _closing = true;
    auto *effect = new QGraphicsOpacityEffect(this);
    effect->setOpacity(1.0);
    setGraphicsEffect(effect);
    auto *animation = new QPropertyAnimation(effect, "opacity", this);
    animation->setDuration(kFadeOutMs);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    // The owner is told while the page still exists. Deletion is deferred to the event loop
    // because this runs inside a signal of the animation, a child of the page.
    connect(animation, &QPropertyAnimation::finished, this, [this] {
        if (_inputs.onClose)
            _inputs.onClose();
        hide();
        deleteLater();
    });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}
