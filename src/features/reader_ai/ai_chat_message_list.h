#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QScrollArea>

#include <memory>
#include <optional>

#include "core/utils/timer_source.h"

class AIChatMessageBubble;
class QPropertyAnimation;
class QVBoxLayout;

// One message as a chat screen wants it shown.
struct AIChatMessageEntry
{
    bool isUser = false;
    // A user message's question, or the raw answer.
    QString text;
    // A user message's quoted context ("<target>" marks the selection).
    std::optional<QString> quoteContext;
    // What its copy button copies (template tags are stripped then).
    QString copyText;
    bool showCopy = true;
    bool showEdit = true;
    // "AI is thinking…" while the answer has no visible text.
    bool placeholder = false;
    // The user's text for the failure that ended the answer, shown after it.
    std::optional<QString> error;

    bool operator==(const AIChatMessageEntry &) const = default;
};

// The messages of a chat screen, oldest first, in a scrolling column. The
// bubbles are kept and updated in place, so a streamed answer grows without
// losing a selection made in it.
//
// The chat selection: text selected inside one message (selecting in one
// message clears the others), trimmed; none when empty. Copy buttons copy
// the message without template tags and show "Copied" for 2 seconds.
class AIChatMessageList : public QScrollArea
{
    Q_OBJECT
public:
    static constexpr int kCopiedMs = 2000;
    static constexpr int kScrollMs = 220;
    // How near the end (px) still counts as held at the end.
    static constexpr int kFollowSlack = 24;

    explicit AIChatMessageList(QWidget *parent = nullptr);
    ~AIChatMessageList() override;

    void setTimerSource(TimerSource *timers) { _timers = timers; }
    void setEntries(const QList<AIChatMessageEntry> &entries);
    const QList<AIChatMessageEntry> &entries() const { return _entries; }
    int count() const { return _bubbles.size(); }
    AIChatMessageBubble *bubble(int index) const;

    std::optional<QString> chatSelection() const { return _chatSelection; }
    void clearChatSelection();

    // Copies the text without template tags unless that leaves nothing;
    // then the message's button shows "Copied" for 2 seconds. True when copied.
    bool copyMessage(int index, const QString &text);
    bool isCopied(int index) const { return _copied.contains(index); }

    // After the current turn, when the list is shown, scrolls to its end
    // (220 ms, ease-out cubic) and holds it there while messages grow, until
    // the person scrolls away from the end.
    void scrollToBottomSoon();
    bool isFollowing() const { return _following; }
    QPropertyAnimation *scrollAnimation() const { return _scrollAnimation; }

signals:
    void chatSelectionChanged();
    void editRequested(int index);
    void signInNoticeShown();

private:
    void _onBubbleSelection(AIChatMessageBubble *bubble);
    void _setChatSelection(const std::optional<QString> &selection);

    QWidget *_column = nullptr;
    QVBoxLayout *_layout = nullptr;
    QList<AIChatMessageBubble *> _bubbles;
    QList<AIChatMessageEntry> _entries;
    std::optional<QString> _chatSelection;
    bool _clearingOthers = false;
    TimerSource *_timers = nullptr;
    std::unique_ptr<TimerSource> _ownTimers;
    QHash<int, std::shared_ptr<TimerSource::Handle>> _copied;
    QPropertyAnimation *_scrollAnimation = nullptr;
    bool _following = false;
};
