/*
 * Shows a small round bubble for the AI sessions of one book that lie in one direction from the
 * reading position. updateSessions asks the manager for the book's sessions, filters them by state
 * and position, stores the result and then shows or hides the bubble. It runs when the manager
 * changes and when the bars appear or disappear; nothing here follows scrolling, so the owner must
 * call it when the position moves. Painting and tapping both take the last session of the stored
 * list, so the label names the session that a tap opens.
 */
#include "features/reader/presentation/widgets/panels/ai_session_floating_bubbles.h"

#include "features/reader/data/services/resolvers/v2/reader_utils.h"
#include "features/reader/presentation/widgets/controls/reader_chrome_style.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>

AISessionFloatingBubbles::AISessionFloatingBubbles(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(_inputs.up ? QStringLiteral("aiSessionBubbleUp") : QStringLiteral("aiSessionBubbleDown"));
    // The circle of 44 gets 4 pixels on each side, 52 in all, which leaves room for the border and
    // for the shadow drawn 2 pixels lower.
    setFixedSize(kSize + 8, kSize + 8);
    setCursor(Qt::PointingHandCursor);
    if (_inputs.manager)
        connect(_inputs.manager, &AIConversationManager::changed, this, &AISessionFloatingBubbles::updateSessions);
    if (parent)
        parent->installEventFilter(this);
    hide();
    // _barsShown starts false, so this first call gathers the sessions but leaves the bubble
    // hidden until setBarsShown(true).
    updateSessions();
}

void AISessionFloatingBubbles::setBarsShown(bool shown)
{
    if (_barsShown == shown)
        return;
    _barsShown = shown;
    updateSessions();
}

// The stored pointers turn null when a session is deleted, so the result can be shorter than the
// stored list, or empty while the bubble is still visible.
QList<AIConversationSession *> AISessionFloatingBubbles::sessions() const
{
    QList<AIConversationSession *> out;
    for (const QPointer<AIConversationSession> &s : _sessions)
        if (s)
            out << s.data();
    return out;
}

// Keeps the manager's order, which decides which session comes last and is therefore shown. Once
// currentNodeId returns a value, chapterPathOf must be set, and compareNodeIds too for sessions
// with a start in the current chapter, as both are called unchecked.
QList<AIConversationSession *> AISessionFloatingBubbles::_getDirectionSessions() const
{
    QList<AIConversationSession *> out;
    if (!_inputs.manager)
        return out;
    const QList<AIConversationSession *> all = _inputs.manager->getSessionsForBook(_inputs.bookUuid);
    const std::optional<QString> current = _inputs.currentNodeId ? _inputs.currentNodeId() : std::nullopt;
    for (AIConversationSession *session : all) {
        // Only sessions still answering or with an answer not opened yet.
        if (!session->isGenerating() && session->isNotified())
            continue;
        // Without a reading position nothing can be placed before or after it, so the down bubble
        // takes every such session and the up bubble none.
        if (!current) {
            if (!_inputs.up)
                out << session;
            continue;
        }
        const QString path = session->chapterPath();
        const int chapter = int(_inputs.spine.indexOf(path));
        // A chapter that is not in the spine has no place in the reading order, so the session
        // belongs to neither direction.
        if (path.isEmpty() || chapter < 0)
            continue;
        // A passage already on screen needs no pointer.
        if (session->start() && _inputs.isNodeVisible && _inputs.isNodeVisible(session->start()->nodeId))
            continue;
        const int currentChapter = int(_inputs.spine.indexOf(_inputs.chapterPathOf(*current)));
        bool up = false;
        // Chapters are compared first: a session in spine entry 2 is "up" for a reader in entry 5.
        // Within one chapter the node ids decide, and an equal position or a session without a
        // start counts as "down".
        if (chapter != currentChapter)
            up = chapter < currentChapter;
        else if (session->start())
            up = _inputs.compareNodeIds(session->start()->nodeId, *current) < 0;
        if (up == _inputs.up)
            out << session;
    }
    return out;
}

void AISessionFloatingBubbles::updateSessions()
{
    _sessions.clear();
    for (AIConversationSession *s : _getDirectionSessions())
        _sessions << s;
    // The list is filled even while the bars are hidden, so sessions() answers regardless of
    // visibility.
    const bool show = !_sessions.isEmpty() && _barsShown;
    setVisible(show);
    if (show) {
        _place();
        raise();
        // The bubble may already be visible in the same place with another session or state, so a
        // repaint is requested explicitly.
        update();
    }
}

// Falls back from the selected text to the looked-up term and then to "AI", so the label is never
// empty.
QString AISessionFloatingBubbles::targetLabel(const AIConversationSession &session)
{
    QString text = session.selectedText();
    if (text.trimmed().isEmpty())
        text = session.dictionaryLookupTerm().value_or(QString());
    text = text.trimmed();
    if (text.isEmpty())
        return QStringLiteral("AI");
    if (ReaderUtils::isCjkChar(text)) {
        // The first two code points.
        int end = 0;
        // Steps by code point so that a surrogate pair is not split: one pair followed by an
        // ordinary character ends at 3 units. A high surrogate at the very end counts as one unit,
        // which keeps the index in range.
        for (int points = 0; points < 2 && end < text.size(); ++points)
            end += text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        return text.left(end);
    }
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // The text was trimmed above, so the first piece is a real word: "reading list" gives
    // "reading".
    return text.split(space).first();
}

// The larger margins apply while the bars are shown. In an area 800 high, the down bubble then
// sits at 800 - 170 - 52 = 578.
void AISessionFloatingBubbles::_place()
{
    QWidget *area = parentWidget();
    if (!area)
        return;
    const int top = _barsShown ? 64 : 8;
    const int bottom = _barsShown ? 170 : 16;
    const int y = _inputs.up ? top : area->height() - bottom - height();
    move(16, y);
}

// Only watches the parent's size; the event is passed on, so the parent still handles its own
// resize.
bool AISessionFloatingBubbles::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place();
    return QWidget::eventFilter(watched, event);
}

void AISessionFloatingBubbles::paintEvent(QPaintEvent *)
{
    const QList<AIConversationSession *> list = sessions();
    // The session may have been deleted since the last update, which leaves nothing to label.
    if (list.isEmpty())
        return;
    AIConversationSession *session = list.last();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QRectF circle(4, 4, kSize, kSize);
    painter.setPen(Qt::NoPen);
    // The shadow is drawn first so that the filled circle covers all but its lower edge.
    painter.setBrush(QColor(0, 0, 0, 46));
    painter.drawEllipse(circle.translated(0, 2));
    QColor border = colors.scheme.primary;
    border.setAlphaF(0.35);
    painter.setPen(QPen(border, 1.5));
    painter.setBrush(colors.surfaceContainerHigh);
    painter.drawEllipse(circle);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(12);
    painter.setFont(font);
    painter.setPen(session->isGenerating() ? QColor(0x9C27B0) : colors.scheme.onSurface);
    painter.drawText(circle, Qt::AlignCenter,
                     painter.fontMetrics().elidedText(targetLabel(*session), Qt::ElideRight, kSize - 6));
}

// Acts on release and reads the list anew, so a session deleted in the meantime is not handed out.
void AISessionFloatingBubbles::mouseReleaseEvent(QMouseEvent *event)
{
    const QList<AIConversationSession *> list = sessions();
    if (event->button() == Qt::LeftButton && !list.isEmpty() && _inputs.onTap)
        _inputs.onTap(list.last());
}
