/*
 * Shows the state of one AI session as a small icon inside a line of text. The session's changed
 * signal leads to a new Shown value, and a relayout is requested if that value differs from the
 * last one. Layout, painting and hit testing all read _shown, so they agree on whether an icon is
 * there.
 */
#include "layout/ai_session_status_box.h"

#include "services/ai_conversation_session.h"

#include <QPainter>
#include <QPainterPath>

AiSessionStatusBox::AiSessionStatusBox(AIConversationSession *session, qreal ascent, qreal descent)
    : LayoutBox(Kind::column), _session(session), _shown(_shownFor(session)), _ascent(ascent), _descent(descent)
{
    if (session) {
        _markId = QStringLiteral("ai_session_") + session->id();
        // The session is the context object, so Qt drops the connection when the session dies. The
        // lambda captures this box, however, so the destructor has to disconnect for the case
        // where the box dies first.
        _connection = QObject::connect(session, &AIConversationSession::changed, session,
                                       [this] { _sessionChanged(); });
    }
}

AiSessionStatusBox::~AiSessionStatusBox()
{
    QObject::disconnect(_connection);
}

AiSessionStatusBox::Shown AiSessionStatusBox::_shownFor(const AIConversationSession *session)
{
    // Generating is tested before failure, so a session that is generating shows no icon even if
    // hasFailed() is true.
    if (!session || session->isGenerating())
        return Shown::nothing;
    return session->hasFailed() ? Shown::error : Shown::normal;
}

void AiSessionStatusBox::_sessionChanged()
{
    const Shown now = _shownFor(_session);
    // A session may signal many changes while its state stays the same; without this test each
    // would cost a relayout.
    if (now == _shown)
        return;
    _shown = now;
    requestRelayout();
}

qreal AiSessionStatusBox::layoutContent(qreal)
{
    // The width is 6 without the icon and 18 with it.
    _contentWidth = 2 * kSpace + (_shown == Shown::nothing ? 0 : kIconSize);
    // Room above the baseline for the icon raised 6 px above the line's middle.
    return std::max(_ascent, kIconSize + 6);
}

void AiSessionStatusBox::paintContent(QPainter *painter, const QPointF &contentOrigin, const QRectF &) const
{
    if (_shown == Shown::nothing)
        return;
    // Must be the same height as layoutContent returns, or the icon leaves its line.
    const qreal height = std::max(_ascent, kIconSize + 6);
    // With ascent 16 and descent 4 the height is 18 and the middle lies 12 below the top, so the
    // raised icon covers 0 to 12.
    const qreal middle = contentOrigin.y() + height - (_ascent - _descent) / 2;
    // Centred on the line, then moved 2 right and 6 up.
    const QRectF icon(contentOrigin.x() + kSpace + 2, middle - kIconSize / 2 - 6, kIconSize, kIconSize);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (_shown == Shown::error) {
        // A ring with an exclamation mark.
        const QColor colour = QColor::fromRgba(kErrorColor);
        painter->setPen(QPen(colour, 1.4));
        painter->setBrush(Qt::NoBrush);
        painter->drawEllipse(icon.adjusted(1, 1, -1, -1));
        painter->setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap));
        const qreal cx = icon.center().x();
        painter->drawLine(QPointF(cx, icon.top() + 3.2), QPointF(cx, icon.top() + 7));
        painter->drawPoint(QPointF(cx, icon.top() + 9));
    } else {
        // A speech bubble with three text lines.
        const QColor colour = QColor::fromRgba(kNormalColor);
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(icon.left() + 0.5, icon.top() + 0.5, kIconSize - 1, kIconSize - 3.5), 1.5, 1.5);
        QPainterPath tail;
        tail.moveTo(icon.left() + 2.5, icon.bottom() - 3.2);
        tail.lineTo(icon.left() + 2.5, icon.bottom());
        tail.lineTo(icon.left() + 5.5, icon.bottom() - 3.2);
        tail.closeSubpath();
        painter->setPen(Qt::NoPen);
        painter->setBrush(colour);
        painter->drawPath(bubble.united(tail));
        painter->setPen(QPen(Qt::white, 1));
        for (int i = 0; i < 3; ++i) {
            const qreal y = icon.top() + 3 + i * 2;
            painter->drawLine(QPointF(icon.left() + 3, y), QPointF(icon.right() - 3, y));
        }
    }
    painter->restore();
}

std::optional<LayoutHit> AiSessionStatusBox::hitTestContent(const QPointF &) const
{
    if (_shown == Shown::nothing)
        return std::nullopt;
    LayoutHit hit;
    hit.target = LayoutHitTarget::aiSession;
    hit.decorationId = _markId;
    hit.boxRect = contentRect();
    return hit;
}
