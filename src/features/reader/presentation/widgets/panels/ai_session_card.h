#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class AIConversationSession;
class AppStreamdown;
class QLabel;
class QPushButton;

// One AI session in the reader's AI panel: its question (what the user
// typed, else the prompt's name) and the passage, and while expanded the
// conversation as markdown with the actions. Follows the session's
// changed() in place, so a streamed answer grows without rebuilding the list.
class AISessionCard : public QWidget
{
    Q_OBJECT
public:
    struct Actions
    {
        std::function<void()> onExpand;
        std::function<void()> onDelete;
        std::function<void()> onSave;     // as a note, or a look-up for a word explanation
        std::function<void()> onJump;     // to the passage; empty without a range
        std::function<void()> onSignIn;   // shown for a sign-in failure
    };

    AISessionCard(AIConversationSession *session, Actions actions, QWidget *parent = nullptr);

    AIConversationSession *session() const { return _session; }
    // The text the answer area shows (markdown).
    QString answerText() const;
    QString titleText() const;
    QPushButton *saveButton() const { return _save; }
    QPushButton *deleteButton() const { return _delete; }
    QPushButton *signInButton() const { return _signIn; }

    // The conversation in reading order: the answer alone for a single
    // template prompt, else "User:" / "AI:" turns.
    static QString conversationMarkdown(const AIConversationSession &session);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _sync();
    void _fitAnswer();

    QPointer<AIConversationSession> _session;
    Actions _actions;
    QLabel *_title = nullptr;
    QLabel *_passage = nullptr;
    QLabel *_status = nullptr;
    AppStreamdown *_answer = nullptr;
    QWidget *_actionsRow = nullptr;
    QPushButton *_save = nullptr;
    QPushButton *_delete = nullptr;
    QPushButton *_signIn = nullptr;
};
