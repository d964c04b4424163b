#pragma once

#include "shared/widgets/elided_label.h"
#include "features/reader_ai/ai_chat_screen_services.h"
#include "features/reader_ai/ai_chat_user_display.h"
#include "services/chat_selection_context.h"

#include <QPointer>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class AIChatInputBox;
class AIChatMessageList;
class AIChatSelectionContextPreview;
class AIChatSendAction;
class AIConversationManager;
class AuthService;
class AIConversationSession;
class AIModelPicker;
class HighlightManager;
class ProgressSpinner;
class QKeyEvent;
class QLabel;

class QToolButton;
struct AIChatMessageEntry;

// The conversation screen of one reader AI session: its messages ("You" /
// "AI", copy, edit), follow-up questions (quoting a passage selected in the
// conversation), stop, regenerate, and saving the conversation as a note
// on its passage. The side panel embeds it (rounded corners) or pushes it
// as a page of its own (square corners).
//
// The room only shows the session and forwards what the person does to
// the conversation manager; it never starts an answer itself.
class AIChatRoom : public QWidget
{
    Q_OBJECT
public:
    // Keeps the conversation as a note; raises when that failed.
    using SaveAsNote = std::function<QCoro::Task<>(AIConversationSession *session, QString noteText)>;

    struct Options
    {
        bool fullPage = false;
        // The close button; without one the room closes its page.
        std::function<void()> onClose;
        // Replaces the built-in note (a highlight over the passage).
        SaveAsNote onSaveAsNote;
    };

    static constexpr int kCornerRadius = 12;
    static constexpr quint32 kNoteColor = 0xFFFFEB3Bu;

    AIChatRoom(AIConversationSession *session, AIChatScreenServices services, Options options,
               QWidget *parent = nullptr);

    AIConversationSession *session() const { return _session; }
    bool isFullPage() const { return _options.fullPage; }
    bool isSaving() const { return _saving; }

    // The title of a prompt template name: the built-in prompts and the
    // two chat kinds by their texts, any other name unchanged.
    static QString _localizeSessionTitle(const QString &name, const QWidget *context);
    // What the person typed in a template prompt: the text after the first
    // "User question / instruction:\n", trimmed; else the whole text trimmed.
    static QString _extractUserDisplayText(const QString &text);
    // What a user turn shows: what the person asked, never the prompt built
    // around it (which is still what the model is sent).
    static AIChatUserDisplay _userDisplay(const AIConversationSession &session, int index, const QString &content,
                                          const QWidget *context);
    // A yellow highlight over the session's range with the note; raises when
    // it could not be stored.
    static void addNoteHighlight(HighlightManager &highlights, const AIConversationSession &session,
                                 const QString &noteText);
    // Keeps the session's answer as a note (through `callback` when the host
    // gives one, else as a note highlight) and deletes the session, which
    // lives on as the note. False, logged and told in the window of
    // `context` (the conversation stays), when the note could not be kept.
    // The chat room and the selection chat both save this way.
    static QCoro::Task<bool> saveSessionAsNote(QPointer<AIConversationSession> session,
                                               QPointer<AIConversationManager> manager,
                                               HighlightManager *highlights, SaveAsNote callback,
                                               QPointer<QWidget> context = nullptr);
    // Opens the edit page over `context` for the AI message at `index` and
    // keeps the edited text in the session (saved like a finished answer;
    // when that cannot be written, the text stays on screen and it is told).
    static QCoro::Task<> editSessionResponse(QWidget *context, QPointer<AIConversationSession> session,
                                             QPointer<AIConversationManager> manager, int index);
    // Asks for the sign-in pop-up with the AI sign-in message, in a later
    // turn and only when none is showing.
    static void requestSignIn(QWidget *context, AuthService *auth);

    void _sendMessage();
    ChatSelectionContext _getSelectionContextAndTarget() const;
    QCoro::Task<> _saveAsNote();
    QCoro::Task<> _editResponse(int index);
    bool _copyMessage(int index, const QString &text);

    QLabel *titleLabel() const { return _title; }
    QToolButton *closeButton() const { return _close; }
    QToolButton *regenerateButton() const { return _regenerate; }
    QToolButton *saveAsNoteButton() const { return _saveNote; }
    ProgressSpinner *generatingSpinner() const { return _spinner; }
    AIChatMessageList *messageList() const { return _list; }
    AIChatSelectionContextPreview *selectionPreview() const { return _preview; }
    AIChatInputBox *inputBox() const { return _input; }
    AIChatSendAction *sendAction() const { return _action; }
    AIModelPicker *modelPicker() const { return _picker; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Texts of the window's language (a pushed room is made before it is in
    // the window).
    void _retranslate();
    QList<AIChatMessageEntry> _entries() const;
    QStringList _visibleTexts() const;
    void _sync();
    void _syncTitleActions();
    void _syncPreview();
    void _elideTitle();
    void _markSeenSoon();
    void _requestSignIn();
    bool _copyChatSelection(QKeyEvent *event);
    void _closeRoom();

    QPointer<AIConversationSession> _session;
    AIChatScreenServices _services;
    Options _options;
    bool _saving = false;
    QString _fullTitle;

    QToolButton *_close = nullptr;
    ElidedLabel *_title = nullptr;
    ProgressSpinner *_spinner = nullptr;
    QToolButton *_regenerate = nullptr;
    QToolButton *_saveNote = nullptr;
    ProgressSpinner *_savingSpinner = nullptr;
    AIChatMessageList *_list = nullptr;
    AIChatSelectionContextPreview *_preview = nullptr;
    AIChatInputBox *_input = nullptr;
    AIChatSendAction *_action = nullptr;
    AIModelPicker *_picker = nullptr;
};
