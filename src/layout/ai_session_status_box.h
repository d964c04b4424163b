#pragma once

#include "layout/layout_box.h"

#include <QMetaObject>
#include <QPointer>

class AIConversationSession;

// The status icon after the anchor of an AI session: nothing while the
// session is generating an answer, else a 12 px icon (red error mark after a
// failure, teal chat mark otherwise) with 3 px of room on each side. It
// listens to the session: when what it shows changes, it asks the tree for a
// relayout (the icon takes room, so line breaks may move) — at once, not
// with the next build.
class AiSessionStatusBox : public LayoutBox
{
public:
    static constexpr qreal kIconSize = 12;
    static constexpr qreal kSpace = 3;
    static constexpr QRgb kErrorColor = 0xFFF44336;
    static constexpr QRgb kNormalColor = 0xFF26A69A;

    enum class Shown { nothing, error, normal };

    AiSessionStatusBox(AIConversationSession *session, qreal ascent, qreal descent);
    ~AiSessionStatusBox() override;

    Shown shown() const { return _shown; }
    QString markId() const { return _markId; }

protected:
    qreal layoutContent(qreal contentWidth) override;
    void paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &clip) const override;
    std::optional<LayoutHit> hitTestContent(const QPointF &point) const override;

private:
    static Shown _shownFor(const AIConversationSession *session);
    void _sessionChanged();

    QPointer<AIConversationSession> _session;
    QString _markId;
    QMetaObject::Connection _connection;
    Shown _shown = Shown::nothing;
    qreal _ascent;
    qreal _descent;
};
