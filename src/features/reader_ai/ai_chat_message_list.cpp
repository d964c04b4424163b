/*
 * Shows a chat's messages as a scrolling column of bubbles and keeps one text selection, the
 * "Copied" marks and the scroll position in step with them. A new list of entries is matched to
 * the bubbles by index, so a bubble with an unchanged role is updated in place and keeps its
 * state. Selection signals from the bubbles are reduced to one chat selection, with a flag muting
 * those the list causes itself. The scroll bar's range and value signals share the follow flag
 * with the scroll animation, which decides whether growing content pulls the view down.
 */
#include "features/reader_ai/ai_chat_message_list.h"

#include "core/theme/themed_style.h"

#include "features/reader_ai/ai_chat_message_bubble.h"
#include "services/ai_answer_utils.h"

#include <QApplication>
#include <QClipboard>
#include <QEasingCurve>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

AIChatMessageList::AIChatMessageList(QWidget *parent) : QScrollArea(parent)
{
    setObjectName(QStringLiteral("aiChatMessageList"));
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->setObjectName(QStringLiteral("aiChatMessageViewport"));
    _column = new QWidget(this);
    _column->setObjectName(QStringLiteral("aiChatMessageColumn"));
    _column->setAutoFillBackground(false);
    // The screen's own surface shows through (a window's style sheet would
    // otherwise paint the scroll area in its colours); the bar takes the
    // theme's thin bars, as a bare transparent background turns it black.
    ThemedStyle::set(this, ThemedStyle::transparentScrollArea() +
                               QStringLiteral(" #aiChatMessageList, #aiChatMessageViewport, #aiChatMessageColumn "
                                              "{ background: transparent; border: none; }"));
    _layout = new QVBoxLayout(_column);
    _layout->setContentsMargins(12, 8, 12, 8);
    _layout->setSpacing(12);
    // The stretch stays the last item and takes the spare height, so a few short messages sit at
    // the top.
    _layout->addStretch(1);
    setWidget(_column);
    _scrollAnimation = new QPropertyAnimation(verticalScrollBar(), "value", this);
    _scrollAnimation->setDuration(kScrollMs);
    _scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
    QScrollBar *bar = verticalScrollBar();
    // A message that grows (an answer streaming in) keeps the end in view
    // while the list is held at its end; scrolling away lets it be.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (!_following)
            return;
        // Setting the bar directly would be undone by the next animation frame, so a running
        // animation gets a new target instead: an end of 400 becomes 520 when the answer grows by
        // 120 px.
        if (_scrollAnimation->state() == QAbstractAnimation::Running) {
            _scrollAnimation->setEndValue(maximum);
            return;
        }
        verticalScrollBar()->setValue(maximum);
    });
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        // The animation's own steps start far from the end and would otherwise switch following
        // off at once.
        if (_scrollAnimation->state() == QAbstractAnimation::Running)
            return;
        // With a maximum of 500 and a slack of 24, a value of 476 still follows and 475 does not.
        _following = value >= verticalScrollBar()->maximum() - kFollowSlack;
    });
}

AIChatMessageList::~AIChatMessageList() = default;

AIChatMessageBubble *AIChatMessageList::bubble(int index) const
{
    return index >= 0 && index < _bubbles.size() ? _bubbles[index] : nullptr;
}

// Drops the bubbles that no longer fit, adds the missing ones, then writes every entry into its
// bubble, so that index i means the same message in both lists afterwards.
void AIChatMessageList::setEntries(const QList<AIChatMessageEntry> &entries)
{
    // A message whose role changed at an index is made anew.
    for (int i = 0; i < _bubbles.size(); ++i) {
        const bool isUser = _bubbles[i]->role() == AIChatMessageBubble::Role::user;
        if (i >= entries.size() || entries[i].isUser != isUser) {
            // All bubbles from the first mismatch on go, last one first: if the role differs at
            // index 2 of 5, then 4, 3 and 2 are removed and made again below.
            while (_bubbles.size() > i) {
                AIChatMessageBubble *gone = _bubbles.takeLast();
                // After takeLast() the size equals the index just removed, so this drops that
                // message's "Copied" mark before a new bubble can inherit it.
                _copied.remove(_bubbles.size());
                gone->hide();
                // Deletion waits for the event loop, because this call may come from a signal of
                // the bubble itself.
                gone->deleteLater();
            }
            break;
        }
    }
    for (int i = _bubbles.size(); i < entries.size(); ++i) {
        auto *bubble = new AIChatMessageBubble(
            entries[i].isUser ? AIChatMessageBubble::Role::user : AIChatMessageBubble::Role::assistant, _column);
        connect(bubble, &AIChatMessageBubble::selectionChanged, this, [this, bubble] { _onBubbleSelection(bubble); });
        connect(bubble, &AIChatMessageBubble::copyRequested, this, [this, bubble] {
            // The index is looked up at the click; a bubble already taken out of the list but not
            // yet deleted gives -1 and is ignored.
            const int index = _bubbles.indexOf(bubble);
            if (index >= 0 && index < _entries.size())
                copyMessage(index, _entries[index].copyText);
        });
        connect(bubble, &AIChatMessageBubble::editRequested, this, [this, bubble] {
            const int index = _bubbles.indexOf(bubble);
            if (index >= 0)
                emit editRequested(index);
        });
        connect(bubble, &AIChatMessageBubble::signInNoticeShown, this, &AIChatMessageList::signInNoticeShown);
        // Inserted just before the closing stretch.
        _layout->insertWidget(_layout->count() - 1, bubble);
        // Shown now rather than in a later turn, so the list can be measured.
        if (_column->isVisible())
            bubble->show();
        _bubbles << bubble;
    }
    _entries = entries;
    for (int i = 0; i < entries.size(); ++i) {
        const AIChatMessageEntry &entry = entries[i];
        AIChatMessageBubble *bubble = _bubbles[i];
        if (entry.isUser)
            bubble->setUserContent(entry.quoteContext, entry.text);
        else
            bubble->setAnswer(entry.text, entry.placeholder, entry.error);
        bubble->setActionsShown(entry.showCopy, entry.showEdit);
        // The mark is kept by index in the list, so a refresh during the 2 seconds does not end it
        // early.
        bubble->setCopied(_copied.contains(i));
    }
    // A selection inside a message that went is gone too.
    bool held = false;
    for (AIChatMessageBubble *bubble : std::as_const(_bubbles))
        held = held || !bubble->selectedText().trimmed().isEmpty();
    if (!held)
        _setChatSelection(std::nullopt);
}

void AIChatMessageList::clearChatSelection()
{
    // Mutes the selectionChanged signals of the bubbles, so that listeners hear of one change at
    // most, at the end.
    _clearingOthers = true;
    for (AIChatMessageBubble *bubble : std::as_const(_bubbles))
        bubble->clearSelection();
    _clearingOthers = false;
    _setChatSelection(std::nullopt);
}

// A non-empty selection replaces that of the other bubbles; an empty or blank one means that
// nothing is selected.
void AIChatMessageList::_onBubbleSelection(AIChatMessageBubble *bubble)
{
    if (_clearingOthers)
        return;
    const QString text = bubble->selectedText().trimmed();
    if (!text.isEmpty()) {
        _clearingOthers = true;
        for (AIChatMessageBubble *other : std::as_const(_bubbles))
            if (other != bubble)
                other->clearSelection();
        _clearingOthers = false;
        _setChatSelection(text);
        return;
    }
    _setChatSelection(std::nullopt);
}

// Emits only on a real change, so repeated clearing stays silent.
void AIChatMessageList::_setChatSelection(const std::optional<QString> &selection)
{
    if (_chatSelection == selection)
        return;
    _chatSelection = selection;
    emit chatSelectionChanged();
}

bool AIChatMessageList::copyMessage(int index, const QString &text)
{
    const QString plain = stripAiResponseTemplateTags(text);
    if (plain.isEmpty())
        return false;
    QApplication::clipboard()->setText(plain);
    // Without a timer source from outside, the list makes its own on the first copy and keeps it.
    if (!_timers) {
        if (!_ownTimers)
            _ownTimers = std::make_unique<SystemTimerSource>();
        _timers = _ownTimers.get();
    }
    QPointer<AIChatMessageList> self(this);
    // The callback holds the index, not the bubble, as the bubble may be replaced before the time
    // is up.
    std::shared_ptr<TimerSource::Handle> handle = _timers->startSingleShot(std::chrono::milliseconds(kCopiedMs), [self, index] {
        if (!self)
            return;
        self->_copied.remove(index);
        if (AIChatMessageBubble *bubble = self->bubble(index))
            bubble->setCopied(false);
    });
    _copied.insert(index, handle);
    if (AIChatMessageBubble *b = bubble(index))
        b->setCopied(true);
    return true;
}

void AIChatMessageList::scrollToBottomSoon()
{
    QPointer<AIChatMessageList> self(this);
    QTimer::singleShot(0, this, [self] {
        if (!self || !self->isVisible())
            return;
        // Lays the column out now, so that the bar's maximum already counts bubbles added in this
        // turn.
        self->_column->layout()->activate();
        QScrollBar *bar = self->verticalScrollBar();
        self->_following = true;
        // A scroll still under way is stopped first, and the new one starts from where the bar
        // stands.
        self->_scrollAnimation->stop();
        self->_scrollAnimation->setStartValue(bar->value());
        self->_scrollAnimation->setEndValue(bar->maximum());
        self->_scrollAnimation->start();
    });
}
