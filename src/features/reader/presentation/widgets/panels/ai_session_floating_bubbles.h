#pragma once

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class AIConversationManager;
class AIConversationSession;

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

    struct Inputs
    {
        QString bookUuid;
        bool up = false;
        bool vertical = false;
        AIConversationManager *manager = nullptr;
        QStringList spine;
        // The first visible paragraph's node id (none before the first layout).
        std::function<std::optional<QString>()> currentNodeId;
        std::function<bool(const QString &nodeId)> isNodeVisible;
        std::function<QString(const QString &nodeId)> chapterPathOf;
        std::function<int(const QString &a, const QString &b)> compareNodeIds;
        std::function<void(AIConversationSession *)> onTap;
    };

    AISessionFloatingBubbles(Inputs inputs, QWidget *parent);

    void setBarsShown(bool shown);
    // Recomputes the sessions and whether the bubble shows.
    void updateSessions();
    QList<AIConversationSession *> sessions() const;
    static QString targetLabel(const AIConversationSession &session);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QList<AIConversationSession *> _getDirectionSessions() const;
    void _place();

    Inputs _inputs;
    bool _barsShown = false;
    QList<QPointer<AIConversationSession>> _sessions;
};
