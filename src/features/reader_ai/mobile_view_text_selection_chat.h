#pragma once

#include "reader_stores/reader_marks.h"
#include "features/reader_ai/ai_chat_screen_services.h"
#include "services/ai_conversation_session.h"
#include "services/chat_selection_context.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class AIChatInputBox;
class AIChatMessageList;
class AIChatSelectionContextPreview;
class AIChatSendAction;
class AIModelPicker;
class QKeyEvent;
class QPushButton;
class QToolButton;
class WindowServices;
struct AIChatMessageEntry;

// The compact chat about the reader's selection, a page over the book (or,
// in the PDF reader, a drawer). It starts without a session: the first
// question makes one about the selection (quoted with its context), or a
// general chat once the person detached the selection; later questions are
// follow-ups of that session. Answers stream in; the person can stop, copy,
// edit and keep the conversation as a note on the passage.
//
// Fades in over 140 ms and out over 120 ms, and follows its parent's size.
class MobileViewTextSelectionChat : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kFadeInMs = 140;
    static constexpr int kFadeOutMs = 120;
    static constexpr quint32 kNoteColor = 0xFFFFEB3Bu;

    // Keeps the conversation as a note; raises when that failed.
    using SaveAsNote = std::function<QCoro::Task<>(AIConversationSession *session, QString noteText)>;

    struct Inputs
    {
        QString bookUuid;
        // "pdf" in the PDF reader.
        QString chapterPath;
        QString selectedText;
        // The surrounding text, possibly with the selection marked "<target>".
        QString contextText;
        std::optional<SelectionPosition> start;
        std::optional<SelectionPosition> end;
        bool isImmersiveMode = false;
        // The immersive language while immersive mode is on.
        std::optional<QString> immersiveLanguage;
        // The answers' language otherwise (the book's interface language).
        QString answerLanguage;
        std::function<void()> onToggleImmersiveMode;
        // Without it the note goes to the window's highlight store.
        SaveAsNote onSaveAsNote;
        // Called after the page closed (it deletes itself).
        std::function<void()> onClose;
    };

    MobileViewTextSelectionChat(Inputs inputs, WindowServices &context, QWidget *parent);
    MobileViewTextSelectionChat(Inputs inputs, AIChatScreenServices services, QWidget *parent);

    void fadeIn();
    // Fades out, then deletes the page.
    void close();

    AIConversationSession *session() const { return _session; }
    // The text asked about: the marked part of the context, else the selection.
    QString selectionText() const { return _selectionText; }
    bool _hasSelection() const { return !_selectionText.isEmpty(); }
    bool _attachSelection() const { return _hasSelection() && _attach; }
    bool isSaving() const { return _saving; }

    static QString _visibleUserText(const QString &text);
    void _send();
    ChatSelectionContext _getSelectionContextAndTarget() const;
    QCoro::Task<> _saveAsNote();
    QCoro::Task<> _editResponse(int index);

    QToolButton *closeButton() const { return _close; }
    QPushButton *saveAsNoteButton() const { return _saveNote; }
    AIChatMessageList *messageList() const { return _list; }
    AIChatSelectionContextPreview *selectionPreview() const { return _preview; }
    AIChatInputBox *inputBox() const { return _input; }
    AIChatSendAction *sendAction() const { return _action; }
    AIModelPicker *modelPicker() const { return _picker; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void _build();
    QList<AIChatMessageEntry> _entries() const;
    void _sync();
    void _syncPreview();
    void _syncHeader();
    void _requestSignIn();

    Inputs _inputs;
    AIChatScreenServices _services;
    QPointer<AIConversationSession> _session;
    QString _selectionText;
    QString _contextText;
    bool _attach = false;
    bool _saving = false;
    bool _closing = false;

    QToolButton *_close = nullptr;
    QPushButton *_saveNote = nullptr;
    AIChatMessageList *_list = nullptr;
    AIChatSelectionContextPreview *_preview = nullptr;
    AIChatInputBox *_input = nullptr;
    AIChatSendAction *_action = nullptr;
    AIModelPicker *_picker = nullptr;
};
