#pragma once

#include "core/utils/timer_source.h"

#include <QPointF>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AIConversationManager;
class AIConversationSession;
class QVariantAnimation;
class ReadingView;

// A round bubble at the edge of the compact reader pointing at an AI
// session whose passage is off screen and that is still answering or has
// an answer the user has not opened: one widget for sessions before the
// reading position ("up"), one for those after it. Shown only while the
// reader's bars are; a tap hands the session to the reader.
class AISessionFloatingBubbles : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSize = 44;
    // Room around the circle for its shadow.
    static constexpr int kShadowMargin = 8;
    static constexpr int kScrollThrottleMs = 150;
    static constexpr int kAppearMs = 220;
    static constexpr int kMoveMs = 250;

    struct Inputs
    {
        QString bookUuid;
        bool up = false;
        bool vertical = false;
        AIConversationManager *manager = nullptr;
        QStringList spine;
        // The first visible paragraph's node id (none before the first layout).
        std::function<std::optional<QString>()> currentNodeId;
        // The reading view whose laid-out paragraphs tell what is on screen.
        std::function<ReadingView *()> view;
        std::function<QString(const QString &nodeId)> chapterPathOf;
        std::function<int(const QString &a, const QString &b)> compareNodeIds;
        std::function<void(AIConversationSession *)> onTap;
        // The scroll throttle's timers; the event loop's when none.
        std::function<TimerSource *()> timers;
    };

    AISessionFloatingBubbles(Inputs inputs, QWidget *parent);
    ~AISessionFloatingBubbles() override;

    void setBarsShown(bool shown);
    void setVertical(bool vertical);
    bool barsShown() const { return _barsShown; }
    // Recomputes the sessions and whether the bubble shows (at once).
    void updateSessions();
    // A scroll report of the view: updates at most once per 150 ms while
    // reports keep coming, with one update after the last.
    void onScrollChanged();
    QList<AIConversationSession *> sessions() const;
    static QString targetLabel(const AIConversationSession &session);

    // Where the circle's top-left corner goes in the parent for the current
    // direction, layout and bars.
    QPoint targetCirclePosition() const;
    // The appear animation's progress (0 hidden .. 1 shown) and whether it
    // is heading towards shown.
    double appearValue() const { return _appear; }
    bool isAppearing() const { return _appearing; }

signals:
    // Each time the sessions were recomputed.
    void sessionsUpdated();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<AIConversationSession *> _getDirectionSessions() const;
    QStringList _visibleChapters(ReadingView *view) const;
    bool _isNodeVisibleInViewport(ReadingView *view, const QString &nodeId) const;
    TimerSource &_timerSource();
    void _place(bool animated);

    Inputs _inputs;
    bool _barsShown = false;
    QList<QPointer<AIConversationSession>> _sessions;

    QVariantAnimation *_appearAnimation = nullptr;
    double _appear = 0.0;
    bool _appearing = false;
    QVariantAnimation *_moveAnimation = nullptr;

    SystemTimerSource _systemTimers;
    // Running for 150 ms after each update: a report inside it waits.
    std::unique_ptr<TimerSource::Handle> _sinceLastUpdate;
    std::unique_ptr<TimerSource::Handle> _pendingUpdate;
};
