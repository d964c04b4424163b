/*
 * Draws a round bubble near a corner of its parent and keeps it in step with the AI sessions on
 * its side of the reading position. The manager's signal, the bars being toggled and throttled
 * scroll reports all lead to updateSessions(), which refills _sessions from
 * _getDirectionSessions() and starts or turns the appear animation. That animation writes _appear,
 * from which paintEvent() derives scale and opacity. The position is separate: _place() jumps or
 * slides to the spot worked out by targetCirclePosition(). Painting and tapping both take the last
 * live session of the list.
 */
#include "features/reader_ai/ai_session_floating_bubbles.h"

#include "epub/reader_utils.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "features/reader_chrome/reading_view.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QVariantAnimation>

#include <algorithm>

AISessionFloatingBubbles::AISessionFloatingBubbles(Inputs inputs, QWidget *parent)
    : QWidget(parent), _inputs(std::move(inputs))
{
    setObjectName(_inputs.up ? QStringLiteral("aiSessionBubbleUp") : QStringLiteral("aiSessionBubbleDown"));
    // The widget is larger than the circle: 44 + 2 * 8 = 60 pixels a side. _place() and
    // paintEvent() both allow for the margin, so the three must change together.
    setFixedSize(kSize + 2 * kShadowMargin, kSize + 2 * kShadowMargin);
    setCursor(Qt::PointingHandCursor);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setColor(QColor(0, 0, 0, qRound(0.18 * 255)));
    shadow->setBlurRadius(8);
    shadow->setOffset(0, 2);
    setGraphicsEffect(shadow);

    // One clock for scale and opacity; the curves differ by direction.
    _appearAnimation = new QVariantAnimation(this);
    _appearAnimation->setStartValue(0.0);
    _appearAnimation->setEndValue(1.0);
    _appearAnimation->setDuration(kAppearMs);
    connect(_appearAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _appear = value.toDouble();
        update();
    });
    // A forward run ends here too, so _appearing decides: the widget is hidden just when the run
    // that ended was heading towards hidden.
    connect(_appearAnimation, &QVariantAnimation::finished, this, [this] {
        if (!_appearing)
            hide();
    });

    _moveAnimation = new QVariantAnimation(this);
    _moveAnimation->setDuration(kMoveMs);
    _moveAnimation->setEasingCurve(QEasingCurve::InOutCubic);
    connect(_moveAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { move(value.toPoint()); });

    if (_inputs.manager)
        connect(_inputs.manager, &AIConversationManager::changed, this, &AISessionFloatingBubbles::updateSessions);
    if (parent)
        parent->installEventFilter(this);
    // An explicitly hidden child is not shown along with its parent, so the bubble waits for
    // updateSessions() to show it. The bars count as hidden at first, so the call below merely
    // fills the list.
    hide();
    _place(false);
    updateSessions();
}

AISessionFloatingBubbles::~AISessionFloatingBubbles()
{
    // The timer handles go while _systemTimers, which may have made them, still exists.
    _pendingUpdate.reset();
    _sinceLastUpdate.reset();
}

TimerSource &AISessionFloatingBubbles::_timerSource()
{
    // Asked again for each timer. A missing function and a null result both fall back to the
    // widget's own source.
    TimerSource *timers = _inputs.timers ? _inputs.timers() : nullptr;
    return timers ? *timers : _systemTimers;
}

void AISessionFloatingBubbles::setBarsShown(bool shown)
{
    if (_barsShown == shown)
        return;
    _barsShown = shown;
    // A visible bubble slides to its new spot, a hidden one jumps there. This runs first because
    // updateSessions() may call _place(false), which lets a slide to the same target go on.
    _place(isVisible());
    updateSessions();
}

void AISessionFloatingBubbles::setVertical(bool vertical)
{
    if (_inputs.vertical == vertical)
        return;
    _inputs.vertical = vertical;
    _place(isVisible());
}

QList<AIConversationSession *> AISessionFloatingBubbles::sessions() const
{
    QList<AIConversationSession *> out;
    // The pointers turn null when a session is destroyed, so one that dies between two updates
    // drops out here.
    for (const QPointer<AIConversationSession> &s : _sessions)
        if (s)
            out << s.data();
    return out;
}

QStringList AISessionFloatingBubbles::_visibleChapters(ReadingView *view) const
{
    QStringList chapters;
    if (!view)
        return chapters;
    // Paths outside the spine are dropped, and a chapter with several visible paragraphs is listed
    // once.
    for (const VisibleParagraph &paragraph : view->visibleParagraphs()) {
        const QString path = _inputs.chapterPathOf(paragraph.nodeId);
        if (_inputs.spine.contains(path) && !chapters.contains(path))
            chapters << path;
    }
    return chapters;
}

bool AISessionFloatingBubbles::_isNodeVisibleInViewport(ReadingView *view, const QString &nodeId) const
{
    if (!view || view->width() <= 0 || view->height() <= 0)
        return false;
    // A node without a rectangle, or with an empty one, counts as off screen, so its session keeps
    // its bubble.
    const std::optional<QRectF> box = view->nodeRect(nodeId);
    if (!box || box->isEmpty())
        return false;
    // Overlap on both axes; touching edges do not count.
    const QRectF viewport(QPointF(0, 0), QSizeF(view->size()));
    return box->left() < viewport.right() && box->right() > viewport.left() && box->top() < viewport.bottom() &&
           box->bottom() > viewport.top();
}

QList<AIConversationSession *> AISessionFloatingBubbles::_getDirectionSessions() const
{
    QList<AIConversationSession *> out;
    if (!_inputs.manager)
        return out;
    const QList<AIConversationSession *> all = _inputs.manager->getSessionsForBook(_inputs.bookUuid);
    const std::optional<QString> current = _inputs.currentNodeId ? _inputs.currentNodeId() : std::nullopt;
    if (!current) {
        // Before the first layout everything waiting lies ahead.
        if (!_inputs.up)
            for (AIConversationSession *session : all)
                if (session->isGenerating() || !session->isNotified())
                    out << session;
        return out;
    }
    ReadingView *view = _inputs.view ? _inputs.view() : nullptr;
    const QStringList visibleChapters = _visibleChapters(view);
    // This is -1 when the current chapter is not in the spine. Each session kept below then has a
    // higher chapter number and counts as lying ahead.
    const int currentChapter = int(_inputs.spine.indexOf(_inputs.chapterPathOf(*current)));
    for (AIConversationSession *session : all) {
        // Only sessions still answering or with an answer not opened yet.
        if (!session->isGenerating() && session->isNotified())
            continue;
        const QString path = session->chapterPath();
        const int chapter = int(_inputs.spine.indexOf(path));
        if (path.isEmpty() || chapter < 0)
            continue;
        // A passage already on screen needs no pointer in either direction. A session without a
        // start node cannot be tested and stays in.
        if (session->start() && visibleChapters.contains(path) &&
            _isNodeVisibleInViewport(view, session->start()->nodeId))
            continue;
        // Chapter order decides first: with the reader in chapter 3, a session in chapter 1 is up
        // and one in chapter 5 is down. Within the same chapter the node order decides; an equal
        // node or a missing start counts as down.
        bool up = false;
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
    const bool show = !_sessions.isEmpty() && _barsShown;
    const bool running = _appearAnimation->state() == QAbstractAnimation::Running;
    if (show) {
        // A bubble that is fully shown or already growing is left alone, so frequent updates do
        // not restart its animation.
        if (!_appearing || (!running && _appear < 1.0)) {
            _appearing = true;
            _place(false);
            setVisible(true);
            raise();
            // A running animation turns round from where it stands: a fade-out caught at 0.4 grows
            // again from 0.4 instead of jumping to 0.
            _appearAnimation->setDirection(QAbstractAnimation::Forward);
            if (!running) {
                if (_appear >= 1.0)
                    _appearAnimation->setCurrentTime(kAppearMs);
                else
                    _appearAnimation->start();
            }
        }
    } else if (_appearing || (!running && _appear > 0.0)) {
        // The widget stays visible during the backward run; the finished handler hides it
        // afterwards.
        _appearing = false;
        _appearAnimation->setDirection(QAbstractAnimation::Backward);
        if (!running)
            _appearAnimation->start();
    }
    update();
    emit sessionsUpdated();
}

void AISessionFloatingBubbles::onScrollChanged()
{
    // Each report replaces the waiting update. With reports at 0, 50 and 100 ms, the first updates
    // at once and the last leaves one update due at 250 ms. A further report at 160 ms finds the
    // window over, drops that update and runs at once.
    _pendingUpdate.reset();
    if (!_sinceLastUpdate || !_sinceLastUpdate->isActive()) {
        _sinceLastUpdate = _timerSource().startSingleShot(std::chrono::milliseconds(kScrollThrottleMs), [] {});
        updateSessions();
        return;
    }
    QPointer<AISessionFloatingBubbles> self(this);
    _pendingUpdate = _timerSource().startSingleShot(std::chrono::milliseconds(kScrollThrottleMs), [self] {
        if (!self)
            return;
        // The delayed update opens a window of its own, so a report right after it waits as well.
        self->_sinceLastUpdate =
            self->_timerSource().startSingleShot(std::chrono::milliseconds(kScrollThrottleMs), [] {});
        self->updateSessions();
    });
}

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
        // A surrogate pair is one code point but two units, so a pair followed by a plain
        // character gives end = 3 and no pair is cut in half.
        for (int points = 0; points < 2 && end < text.size(); ++points)
            end += text.at(end).isHighSurrogate() && end + 1 < text.size() ? 2 : 1;
        return text.left(end);
    }
    static const QRegularExpression space(QStringLiteral("\\s+"));
    // The text is trimmed and not empty here, so the first part is a real word: "good morning"
    // gives "good".
    return text.split(space).first();
}

QPoint AISessionFloatingBubbles::targetCirclePosition() const
{
    const QWidget *area = parentWidget();
    const QSize size = area ? area->size() : QSize();
    const int top = _barsShown ? 64 : 8;
    if (_inputs.vertical) {
        // Earlier columns lie to the right.
        const int x = _inputs.up ? size.width() - 16 - kSize : 16;
        return QPoint(x, top);
    }
    const int bottom = _barsShown ? 170 : 16;
    // With a parent 800 high, the lower bubble sits at 800 - 170 - 44 = 586 with the bars and at
    // 740 without them.
    return QPoint(16, _inputs.up ? top : size.height() - bottom - kSize);
}

void AISessionFloatingBubbles::_place(bool animated)
{
    if (!parentWidget())
        return;
    // The target is meant for the circle, so the widget's own corner lies one margin further up
    // and left: 16 becomes 8.
    const QPoint target = targetCirclePosition() - QPoint(kShadowMargin, kShadowMargin);
    if (animated && target != pos()) {
        _moveAnimation->stop();
        _moveAnimation->setStartValue(pos());
        _moveAnimation->setEndValue(target);
        _moveAnimation->start();
        return;
    }
    // A slide already heading for this target is left to finish. One heading elsewhere is stopped,
    // or it would carry the widget away again after the move.
    if (_moveAnimation->state() == QAbstractAnimation::Running) {
        if (_moveAnimation->endValue().toPoint() == target)
            return;
        _moveAnimation->stop();
    }
    move(target);
}

bool AISessionFloatingBubbles::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        _place(false);
    return QWidget::eventFilter(watched, event);
}

void AISessionFloatingBubbles::paintEvent(QPaintEvent *)
{
    const QList<AIConversationSession *> list = sessions();
    if (list.isEmpty() || _appear <= 0.0)
        return;
    AIConversationSession *session = list.last();
    // OutBack passes 1 before it settles, so the bubble briefly grows beyond full size. Opacity
    // has its own curve and is clamped to the range the painter accepts.
    const QEasingCurve scaleCurve(_appearing ? QEasingCurve::OutBack : QEasingCurve::InCubic);
    const QEasingCurve opacityCurve(_appearing ? QEasingCurve::OutCubic : QEasingCurve::InCubic);
    const double scale = scaleCurve.valueForProgress(_appear);
    const double opacity = std::clamp(opacityCurve.valueForProgress(_appear), 0.0, 1.0);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity);
    const QPointF centre(width() / 2.0, height() / 2.0);
    // Moving the origin to the centre and back makes the bubble scale about its middle rather than
    // its top-left corner.
    painter.translate(centre);
    painter.scale(scale, scale);
    painter.translate(-centre);

    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QRectF circle(kShadowMargin, kShadowMargin, kSize, kSize);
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

void AISessionFloatingBubbles::mouseReleaseEvent(QMouseEvent *event)
{
    const QList<AIConversationSession *> list = sessions();
    // A bubble on its way out no longer takes taps, even though it may still be visible.
    if (event->button() == Qt::LeftButton && !list.isEmpty() && _appearing && _inputs.onTap)
        _inputs.onTap(list.last());
}
