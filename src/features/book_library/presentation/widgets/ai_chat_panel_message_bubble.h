#pragma once

#include <QWidget>

#include <optional>

class AppStreamdown;
class CollapsibleThinkingSection;
class LinkableText;
class QFrame;
class QLabel;
class QPushButton;
class QTextEdit;
class QToolButton;
class QVBoxLayout;

// One turn of the library chat. A user turn sits on the right: a quote line
// (the quoted context, its target in bold, the rest in italics) above the
// question when the turn quotes text, else the text. An answer sits on the
// left beside the assistant avatar: its thinking folded, then the answer
// drawn as markdown (selectable), like the reader's AI answers. A failed
// answer shows the text that arrived, then, in a frame of its own, the
// user's text for the failure: the sign-in notice, the credits notice, or
// the message with its technical details on demand, each with the way to
// the AI settings. Only the turn's error makes it a failure: an answer
// whose text begins "Error:" is an answer (older stored failures give
// theirs up as the sessions file is read).
class AIChatPanelMessageBubble : public QWidget
{
    Q_OBJECT
public:
    enum class Kind { user, answer, signIn, credits, error, empty };

    AIChatPanelMessageBubble(bool isUser, int index, QWidget *parent = nullptr);

    // error: the user's text for a failure that ended the answer.
    void setContent(const QString &content, const std::optional<QString> &error);
    QString content() const { return _content; }
    std::optional<QString> error() const { return _error; }
    bool isUser() const { return _isUser; }
    Kind kind() const { return _kind; }

    // The selected text of this turn (untrimmed), "" without one.
    QString selectedText() const;
    void clearSelection();

    // The question of a user turn; null for answers.
    QTextEdit *textView() const { return _text; }
    // The drawn answer; null for user turns and answers without text.
    AppStreamdown *answerView() const { return _answer; }
    QLabel *quoteLabel() const { return _quote; }
    CollapsibleThinkingSection *thinkingSection() const { return _thinking; }
    LinkableText *noticeText() const { return _notice; }
    QPushButton *signInButton() const { return _signIn; }
    QPushButton *settingsButton() const { return _settings; }
    QToolButton *detailsButton() const { return _detailsToggle; }
    QLabel *detailsBox() const { return _details; }

signals:
    void selectionChanged();
    void signInRequested();
    void openSettingsRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void _rebuild();
    void _clearBody();
    // The user's text for what ended the answer; none when it did not fail.
    std::optional<QString> _failure() const;
    void _fitText();
    void _applyStyle();

    bool _isUser;
    int _index;
    Kind _kind = Kind::empty;
    QString _content;
    std::optional<QString> _error;
    QLabel *_avatar = nullptr;
    QFrame *_frame = nullptr;
    QVBoxLayout *_body = nullptr;
    QFrame *_errorFrame = nullptr;
    QVBoxLayout *_errorBody = nullptr;
    QLabel *_quote = nullptr;
    QTextEdit *_text = nullptr;
    AppStreamdown *_answer = nullptr;
    CollapsibleThinkingSection *_thinking = nullptr;
    LinkableText *_notice = nullptr;
    QPushButton *_signIn = nullptr;
    QPushButton *_settings = nullptr;
    QToolButton *_detailsToggle = nullptr;
    QLabel *_details = nullptr;
};
