/*
 * Draws a sync button whose glyph, tooltip and badge follow the state passed to setState(). A sync
 * starts the animation, whose value changes store the angle and redraw the icon; its finished
 * handler decides whether another turn follows. Ending a sync therefore only clears a flag, and
 * the running turn plays out. Clicks leave as pressed(), and the widget starts no sync itself.
 */
#include "features/book_library/presentation/widgets/animated_sync_button.h"

#include "core/theme/app_theme.h"
#include "features/notifications/unread_badge.h"
#include "l10n/app_localizations.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QVariantAnimation>

namespace {

// Two arrows chasing each other round a circle; the problem form adds an
// exclamation mark in the middle.
QIcon syncIcon(const QColor &color, double angle, bool problem)
{
    const int size = 48;
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(size / 2.0, size / 2.0);
    p.rotate(angle);
    p.setPen(QPen(color, 4.5, Qt::SolidLine, Qt::RoundCap));
    const QRectF circle(-15, -15, 30, 30);
    // drawArc() counts in sixteenths of a degree. The arcs span 30 to 160 and 210 to 340 degrees,
    // which leaves two gaps of 50 degrees for the arrow heads.
    p.drawArc(circle, 30 * 16, 130 * 16);
    p.drawArc(circle, 210 * 16, 130 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // One head is drawn in the left gap and the same shape, rotated by 180 degrees, in the right
    // one.
    for (int half = 0; half < 2; ++half) {
        p.save();
        p.rotate(half * 180);
        QPainterPath head;
        head.moveTo(-15 - 6, -4);
        head.lineTo(-15 + 6, -4);
        head.lineTo(-15, 4);
        head.closeSubpath();
        p.drawPath(head);
        p.restore();
    }
    if (problem) {
        // Dropping the rotation keeps the exclamation mark upright; the reset also drops the move
        // to the centre, so that is applied again.
        p.resetTransform();
        p.translate(size / 2.0, size / 2.0);
        p.setPen(QPen(color, 4.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -7), QPointF(0, 2));
        p.drawPoint(QPointF(0, 8));
    }
    return QIcon(pixmap);
}

} // namespace

AnimatedSyncButton::AnimatedSyncButton(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AnimatedSyncButton"));
    _button = new QToolButton;
    _button->setObjectName(QStringLiteral("syncButton"));
    _button->setAutoRaise(true);
    _button->setFixedSize(40, 40);
    _button->setIconSize(QSize(24, 24));
    _button->setFocusPolicy(Qt::TabFocus);
    // The button is not added to the layout itself: it is handed to the badge, and the layout
    // takes the badge.
    _badge = new UnreadBadge(_button, 0, 14, 0, 0, this);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_badge);
    connect(_button, &QToolButton::clicked, this, [this] {
        if (!_syncing)
            emit pressed();
    });

    // One turn per second; each turn ends by itself and is restarted while
    // the sync runs, so a stop lets the current turn finish.
    _controller = new QVariantAnimation(this);
    // 0 and 360 degrees draw the same glyph, so one turn joins the next without a jump.
    _controller->setStartValue(0.0);
    _controller->setEndValue(360.0);
    _controller->setDuration(turnMs);
    connect(_controller, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _angle = value.toDouble();
        _updateIcon();
    });
    connect(_controller, &QVariantAnimation::finished, this, [this] {
        // A hidden button lets its animation lapse even if the sync goes on; showEvent() picks it
        // up again.
        if (_syncing && isVisible()) {
            _controller->start();
            return;
        }
        _angle = 0;
        _updateIcon();
    });
    _updateIcon();
    _updateTooltip();
}

bool AnimatedSyncButton::isTurning() const
{
    return _controller->state() == QAbstractAnimation::Running;
}

void AnimatedSyncButton::setState(bool isSyncing, const std::optional<QString> &error, int pendingCount)
{
    // Compared before the fields are overwritten. The pending count is left out because neither
    // the icon nor the tooltip uses it.
    const bool changed = isSyncing != _syncing || error != _error;
    _syncing = isSyncing;
    _error = error;
    _badge->setCount(pendingCount);
    _button->setEnabled(!_syncing);
    // A turn still running from the previous sync is kept, so a quick restart does not make the
    // glyph jump back to its start.
    if (_syncing && !isTurning())
        _startTurning();
    if (changed) {
        _updateIcon();
        _updateTooltip();
    }
}

void AnimatedSyncButton::_startTurning()
{
    _controller->stop();
    _controller->start();
}

void AnimatedSyncButton::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (_syncing && !isTurning())
        _startTurning();
}

void AnimatedSyncButton::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Language affects the tooltip, the palette affects the icon, and a new parent can affect
    // both, since both lookups start from this widget. The queued call has this widget as its
    // context, so it is dropped if the widget is destroyed first.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::ParentChange
        || event->type() == QEvent::PaletteChange) {
        // The window's theme is stored after its palette: read it a turn later.
        QMetaObject::invokeMethod(this, [this] {
            _updateIcon();
            _updateTooltip();
        }, Qt::QueuedConnection);
    }
}

void AnimatedSyncButton::_updateIcon()
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    const bool problem = _error.has_value();
    // With an error set the glyph stays at angle 0, even while a turn is still running.
    _button->setIcon(syncIcon(problem ? scheme.error : scheme.onSurfaceVariant, problem ? 0 : _angle, problem));
}

void AnimatedSyncButton::_updateTooltip()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    QString tip;
    // A running sync takes precedence over a stored error. Without localizations each branch falls
    // back to English text.
    if (_syncing)
        tip = texts ? texts->syncingCloudStatus() : QStringLiteral("Syncing cloud status...");
    else if (_error)
        tip = texts ? texts->syncFailedRetry(*_error) : QStringLiteral("Sync failed: %1\nClick to retry").arg(*_error);
    else
        tip = texts ? texts->syncCloudStatus() : QStringLiteral("Sync cloud status");
    _button->setToolTip(tip);
}
