#pragma once

#include <QWidget>

#include <optional>

class AppStreamdown;
class CollapsibleThinkingSection;
class _ExpandableDetailsWidget;
class LinkableText;
class QLabel;
class QTextEdit;
class QToolButton;

// One message of a chat about reader AI sessions: the label "You" or "AI"
// with the copy button (and, on answers, the edit button) above the text.
//
// A user message shows an optional quote (its context with the selection
// marked "<target>", the target in bold) above its question. An answer
// shows its thinking sections folded, then the answer as markdown, then,
// when it failed, what ended it: the sign-in notice ("not_authenticated"),
// the credits title ("out_of_credits"), or the error's text with its
// technical details folded. The question and the markdown can be selected;
// selectionChanged tells the list, which keeps one selection at a time.
class AIChatMessageBubble : public QWidget
{
    Q_OBJECT
public:
    enum class Role { user, assistant };

    AIChatMessageBubble(Role role, QWidget *parent = nullptr);

    Role role() const { return _role; }
    void setUserContent(const std::optional<QString> &quoteContext, const QString &question);
    // The raw answer; `placeholder` shows "AI is thinking…" while it has no
    // visible text yet; `error`, the user's text for a failure, follows it.
    void setAnswer(const QString &answer, bool placeholder, const std::optional<QString> &error = std::nullopt);
    void setActionsShown(bool copy, bool edit);
    void setCopied(bool copied);

    // The selected text of this message (untrimmed), "" without one.
    QString selectedText() const;
    void clearSelection();

    QToolButton *copyButton() const { return _copy; }
    QToolButton *editButton() const { return _edit; }
    QLabel *roleLabel() const { return _label; }
    QLabel *quoteLabel() const { return _quote; }
    QTextEdit *questionView() const { return _question; }
    AppStreamdown *answerView() const { return _markdown; }
    CollapsibleThinkingSection *thinkingSection() const { return _thinking; }
    QWidget *signInNotice() const { return _signIn; }
    LinkableText *creditsText() const { return _credits; }
    LinkableText *errorText() const { return _errorText; }
    _ExpandableDetailsWidget *technicalDetails() const { return _details; }
    QLabel *placeholderLabel() const { return _placeholder; }
    // What the answer shows now: "markdown", "placeholder", or after a
    // failure "signIn", "credits" or "error" (below the text that arrived).
    QString answerKind() const { return _kind; }

signals:
    void copyRequested();
    void editRequested();
    void selectionChanged();
    // The sign-in notice was made for this message.
    void signInNoticeShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    // Texts of the window's language (a bubble may be made before its room
    // is in a window).
    void _retranslate();
    void _applyStyle();
    void _fitHeights();
    void _refreshCopyButton();

    Role _role;
    QString _kind;
    bool _copied = false;
    QLabel *_label = nullptr;
    QToolButton *_copy = nullptr;
    QToolButton *_edit = nullptr;
    QWidget *_body = nullptr;
    QLabel *_quote = nullptr;
    std::optional<QString> _quoteContext;
    QTextEdit *_question = nullptr;
    CollapsibleThinkingSection *_thinking = nullptr;
    QLabel *_placeholder = nullptr;
    QWidget *_signIn = nullptr;
    QLabel *_signInTitle = nullptr;
    QLabel *_signInBody = nullptr;
    LinkableText *_credits = nullptr;
    LinkableText *_errorText = nullptr;
    _ExpandableDetailsWidget *_details = nullptr;
    QString _detailsShown;
    AppStreamdown *_markdown = nullptr;
    QString _answer;
};
