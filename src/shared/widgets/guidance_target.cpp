#include "shared/widgets/guidance_target.h"

#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/guidance_tip_coordinator.h"
#include "shared/widgets/scheme_colors.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kCycleMs = 3600; // 1800 ms out and 1800 ms back
// A few cycles draw the eye; after them the glow rests at its brightest, so
// that a window left open repaints nothing (each frame repaints what lies
// under the glow).
constexpr int kPulseCycles = 3;
constexpr qreal kMaxScale = 1.18;
constexpr int kTipGap = 8;
constexpr int kTipMaxWidth = 280;
constexpr int kTipPadH = 8;
constexpr int kTipPadV = 4;
constexpr int kTipIcon = 12;
constexpr int kTipIconGap = 4;
constexpr int kTipShadowMargin = 6;
constexpr int kTipEdgeMargin = 8;

// Draws a soft shadow of a rounded rectangle as stacked translucent rings,
// close enough to a blurred box shadow at these small sizes.
void paintBoxShadow(QPainter &p, const QRectF &rect, qreal radius, const QColor &color, qreal blur, qreal spread,
                    QPointF offset = {})
{
    if (color.alphaF() <= 0.0)
        return;
    const int steps = qMax(1, int(std::ceil(blur / 1.5)));
    // Where all rings overlap (inside the box) they add up to the colour's
    // own opacity; towards the outer edge fewer rings overlap, which fades.
    const qreal ringAlpha = 1.0 - std::pow(1.0 - color.alphaF(), 1.0 / steps);
    p.setPen(Qt::NoPen);
    for (int i = steps; i >= 1; --i) {
        const qreal grow = spread + blur * qreal(i) / steps * 0.75;
        QColor c = color;
        c.setAlphaF(float(ringAlpha));
        p.setBrush(c);
        p.drawRoundedRect(rect.translated(offset).adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
    }
}

QFont tipFont(const QWidget *w)
{
    QFont font = w->font();
    font.setPixelSize(10);
    font.setWeight(QFont::Medium);
    return font;
}

// The pulsing ring around the target, in the overlay's own coordinates.
class GlowOverlay : public QWidget
{
public:
    explicit GlowOverlay(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName(QStringLiteral("guidanceGlow"));
    }

    // clip: where the glow may show, in the parent's coordinates; a null
    // rectangle for anywhere.
    void place(const QRect &target, qreal scale, qreal radius, const QColor &primary, const QRect &clip)
    {
        _scale = scale;
        _radius = radius;
        _primary = primary;
        const int margin = int(std::ceil(qMax(target.width(), target.height()) * (kMaxScale - 1.0) / 2.0
                                         + (2.0 + 10.0) * kMaxScale + 3.0));
        setGeometry(target.adjusted(-margin, -margin, margin, margin));
        _target = QRectF(target.translated(-geometry().topLeft()));
        _clip = clip.isNull() ? QRect() : clip.translated(-geometry().topLeft());
        QWidget::update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const qreal s = _scale;
        const qreal t = (kMaxScale - s) / (kMaxScale - 1.0);
        const QPointF c = _target.center();
        const QRectF box(c.x() - _target.width() * s / 2.0, c.y() - _target.height() * s / 2.0, _target.width() * s,
                         _target.height() * s);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!_clip.isNull())
            p.setClipRect(_clip);
        // The shadow's rings are drawn once into a picture and only scaled and
        // faded per frame: drawing them anew sixty times a second kept the UI
        // thread busy while the library came up.
        if (t > 0.0) {
            const QPixmap &shadow = _shadowPixmap();
            const qreal dpr = shadow.devicePixelRatio();
            const QSizeF logical(shadow.width() / dpr, shadow.height() / dpr);
            p.save();
            p.setOpacity(t);
            p.translate(c);
            p.scale(s, s);
            p.drawPixmap(QRectF(QPointF(-logical.width() / 2.0, -logical.height() / 2.0), logical), shadow,
                         QRectF(shadow.rect()));
            p.restore();
        }
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(SchemeColors::withOpacity(_primary, 0.7 * t), 2.0));
        p.drawRoundedRect(box.adjusted(1, 1, -1, -1), _radius * s, _radius * s);
    }

private:
    // The shadow at scale 1 and full strength, centred in its picture.
    const QPixmap &_shadowPixmap()
    {
        const qreal dpr = devicePixelRatioF();
        const QSizeF size = _target.size();
        if (_shadow.isNull() || _shadowSize != size || _shadowRadius != _radius || _shadowColor != _primary
            || _shadow.devicePixelRatio() != dpr) {
            // Room for the rings: blur 10 and spread 2 at scale 1.
            const qreal pad = 2.0 + 10.0 + 2.0;
            const QSizeF logical(size.width() + 2 * pad, size.height() + 2 * pad);
            QPixmap pixmap((logical * dpr).toSize());
            pixmap.setDevicePixelRatio(dpr);
            pixmap.fill(Qt::transparent);
            QPainter painter(&pixmap);
            painter.setRenderHint(QPainter::Antialiasing);
            paintBoxShadow(painter, QRectF(QPointF(pad, pad), size), _radius, SchemeColors::withOpacity(_primary, 0.35),
                           10.0, 2.0);
            painter.end();
            _shadow = pixmap;
            _shadowSize = size;
            _shadowRadius = _radius;
            _shadowColor = _primary;
        }
        return _shadow;
    }

    QRectF _target;
    QRect _clip;
    qreal _scale = 1.0;
    qreal _radius = 8.0;
    QColor _primary;
    QPixmap _shadow;
    QSizeF _shadowSize;
    qreal _shadowRadius = 0;
    QColor _shadowColor;
};

// The tip bubble: light bulb and text in a small rounded box.
class TipOverlay : public QWidget
{
public:
    explicit TipOverlay(QWidget *parent)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setObjectName(QStringLiteral("guidanceTip"));
    }

    void setContent(const QString &text)
    {
        _text = text;
        const QFontMetrics fm(tipFont(this));
        const int maxText = kTipMaxWidth - 2 * kTipPadH - kTipIcon - kTipIconGap;
        const QRect textRect = fm.boundingRect(QRect(0, 0, maxText, 10000), Qt::TextWordWrap | Qt::AlignHCenter, text);
        _textSize = QSize(qMin(maxText, textRect.width() + 1), textRect.height());
        _box = QSize(2 * kTipPadH + kTipIcon + kTipIconGap + _textSize.width(),
                     2 * kTipPadV + qMax(kTipIcon, _textSize.height()));
        resize(_box + QSize(2 * kTipShadowMargin, 2 * kTipShadowMargin));
        QWidget::update();
    }

    // Size of the bubble itself, without the room for its shadow.
    QSize boxSize() const { return _box; }
    QRect boxGeometry() const { return geometry().adjusted(kTipShadowMargin, kTipShadowMargin, -kTipShadowMargin, -kTipShadowMargin); }
    void moveBoxTo(const QPoint &topLeft) { move(topLeft - QPoint(kTipShadowMargin, kTipShadowMargin)); }
    // Where the tip may show, in the parent's coordinates (null: anywhere).
    void setClip(const QRect &clip)
    {
        const QRect local = clip.isNull() ? QRect() : clip.translated(-pos());
        if (local != _clip) {
            _clip = local;
            QWidget::update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (!_clip.isNull())
            p.setClipRect(_clip);
        const QRectF box(kTipShadowMargin, kTipShadowMargin, _box.width(), _box.height());
        paintBoxShadow(p, box, 6, QColor::fromRgbF(0, 0, 0, 0.1f), 4, 0, QPointF(0, 2));
        // The window's theme, not the palette of the widget under the tip: a
        // transparent card header's palette has a transparent black window
        // colour, which made the bubble near-black in the light theme.
        const ColorScheme colors = AppTheme::of(this).colorScheme;
        p.setPen(QPen(SchemeColors::withOpacity(colors.secondary, 0.3), 1.0));
        p.setBrush(SchemeColors::withOpacity(colors.secondaryContainer, 0.95));
        p.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);

        const qreal contentH = box.height() - 2 * kTipPadV;
        const QRectF icon(box.left() + kTipPadH, box.top() + kTipPadV + (contentH - kTipIcon) / 2.0, kTipIcon, kTipIcon);
        MaterialGlyphs::paint(p, icon, MaterialGlyphs::Lightbulb, colors.onSecondaryContainer);
        p.setFont(tipFont(this));
        p.setPen(colors.onSecondaryContainer);
        const QRectF text(icon.right() + kTipIconGap, box.top() + kTipPadV + (contentH - _textSize.height()) / 2.0,
                          _textSize.width(), _textSize.height());
        p.drawText(text, Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignVCenter, _text);
    }

private:
    QString _text;
    QRect _clip;
    QSize _textSize;
    QSize _box;
};

} // namespace

GuidanceTarget::GuidanceTarget(GuidanceService *service, GuidanceTaskId task, QWidget *child, bool showGuidance,
                               qreal borderRadius, TipPosition tipPosition, QWidget *parent)
    : QWidget(parent)
    , _service(service)
    , _task(task)
    , _child(child)
    , _showGuidance(showGuidance)
    , _borderRadius(borderRadius)
    , _tipPosition(tipPosition)
    , _animation(new QVariantAnimation(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (_child)
        layout->addWidget(_child);

    _animation->setStartValue(0.0);
    _animation->setEndValue(1.0);
    _animation->setDuration(kCycleMs);
    _animation->setLoopCount(kPulseCycles);
    connect(_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _scale = glowScaleAtCycle(value.toReal());
        _placeOverlays();
    });
    connect(_animation, &QAbstractAnimation::finished, this, [this] {
        _pulsed = true;
        _scale = 1.0;
        _placeOverlays();
    });
    if (_service)
        connect(_service, &GuidanceService::changed, this, &GuidanceTarget::_refresh);
    _watchAncestors();
    _refresh();
}

GuidanceTarget::~GuidanceTarget()
{
    for (const QPointer<QWidget> &ancestor : std::as_const(_watchedAncestors))
        if (ancestor)
            ancestor->removeEventFilter(this);
    _animation->stop();
    // Another target of the task may take the tip.
    if (_coordinator)
        _coordinator->remove(this);
    delete _glow;
    delete _tip;
}

void GuidanceTarget::setTask(GuidanceTaskId task)
{
    _task = task;
    _refresh();
}

void GuidanceTarget::setShowGuidance(bool show)
{
    _showGuidance = show;
    _refresh();
}

void GuidanceTarget::setBorderRadius(qreal radius)
{
    _borderRadius = radius;
    _refresh();
}

void GuidanceTarget::setTipPosition(TipPosition position)
{
    _tipPosition = position;
    _refresh();
}

void GuidanceTarget::setClipWidget(QWidget *widget)
{
    _clipWidget = widget;
    _placeOverlays();
}

QWidget *GuidanceTarget::effectiveClipWidget() const
{
    if (_clipWidget)
        return _clipWidget;
    for (QWidget *w = parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(w->parentWidget());
        if (area && area->viewport() == w)
            return w;
    }
    return nullptr;
}

void GuidanceTarget::_watchAncestors()
{
    for (const QPointer<QWidget> &ancestor : std::as_const(_watchedAncestors))
        if (ancestor)
            ancestor->removeEventFilter(this);
    _watchedAncestors.clear();
    // Up to the window: a new parent anywhere above means a new host.
    for (QWidget *w = parentWidget(); w; w = w->parentWidget()) {
        w->installEventFilter(this);
        _watchedAncestors << w;
    }
    if (QWidget *host = window(); host != this)
        for (QObject *child : host->children())
            _watchWindowChild(child);
}

void GuidanceTarget::_watchWindowChild(QObject *child)
{
    auto *widget = qobject_cast<QWidget *>(child);
    // Overlays that let the mouse through (these glows and tips) cover nothing.
    if (!widget || widget->isWindow() || widget->testAttribute(Qt::WA_TransparentForMouseEvents)
        || widget->isAncestorOf(this))
        return;
    widget->installEventFilter(this);
    _watchedAncestors << widget;
}

bool GuidanceTarget::_isCovered() const
{
    if (QWidget *modal = QApplication::activeModalWidget(); modal && modal->window() != window()) {
        const QWidget *over = modal->parentWidget();
        if (modal->windowModality() == Qt::ApplicationModal || (over && over->window() == window()))
            return true;
    }
    QWidget *host = _glow ? _glow->parentWidget() : nullptr;
    if (!host || host == this)
        return false;
    const QRect clip = _clipInHost();
    const QRect seen = (clip.isNull() ? _rectInHost() : _rectInHost() & clip) & host->rect();
    if (seen.isEmpty())
        return false;
    // Only what lies over the window's part that holds the control counts:
    // a page or sheet put over the window's content. Within that part (a
    // tile's cover over the list the control is in, or the list itself
    // under a control the mouse goes through) nothing covers it.
    QWidget *top = host->childAt(seen.center());
    if (!top)
        return false;
    while (top->parentWidget() && top->parentWidget() != host)
        top = top->parentWidget();
    return top != this && !top->isAncestorOf(this);
}

bool GuidanceTarget::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    // The rest of the watched widgets are the window's children that may
    // cover the control; only their showing and hiding counts.
    const bool ancestor = widget && widget->isAncestorOf(this);
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (ancestor)
            _placeOverlays();
        break;
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowBlocked:
    case QEvent::WindowUnblocked:
        // A page over the window came or went; a modal dialog opened or closed.
        if (widget && !widget->testAttribute(Qt::WA_TransparentForMouseEvents))
            _placeOverlays();
        break;
    case QEvent::ChildAdded:
        if (watched == window())
            _watchWindowChild(static_cast<QChildEvent *>(event)->child());
        break;
    case QEvent::ParentChange:
        if (!ancestor)
            break;
        // At once, not queued: the next move or resize of the old ancestors
        // would place the overlays against a host no longer above. Qt reads
        // the filter list by index and checks its bounds, so changing it
        // here is safe.
        _watchAncestors();
        _refresh();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

bool GuidanceTarget::isPulsing() const
{
    return _animation->state() == QAbstractAnimation::Running;
}

bool GuidanceTarget::isGuidanceActive() const
{
    return _showGuidance && !(_service && _service->isCompleted(_task));
}

QString GuidanceTarget::tipTextFor(GuidanceTaskId task, const AppLocalizations *texts)
{
    switch (task) {
    case GuidanceTaskId::importBook:
        return texts ? texts->guidanceTipImportBook() : QStringLiteral("Import a book to start");
    case GuidanceTaskId::doubleClickOpenBook:
        return texts ? texts->guidanceTipDoubleClickOpenBook() : QStringLiteral("Double-click to open");
    case GuidanceTaskId::clickAiSessionTextFocus:
        return texts ? texts->guidanceTipClickAiSessionTextFocus() : QStringLiteral("Click card to jump to source text");
    default:
        return QString();
    }
}

QString GuidanceTarget::tipText() const
{
    return tipTextFor(_task, AppLocalizations::of(this));
}

qreal GuidanceTarget::glowScaleAtCycle(qreal cycle)
{
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0.42, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
        return c;
    }();
    cycle = cycle - std::floor(cycle);
    // The same curve runs forward, then back.
    const qreal progress = cycle < 0.5 ? cycle * 2.0 : 2.0 - cycle * 2.0;
    return 1.0 + (kMaxScale - 1.0) * curve.valueForProgress(progress);
}

QWidget *GuidanceTarget::_overlayHost()
{
    QWidget *host = window();
    return host == this ? this : host;
}

void GuidanceTarget::_refresh()
{
    const bool active = isGuidanceActive();
    if (!active) {
        _animation->stop();
        _scale = 1.0;
        if (_glow)
            _glow->hide();
        if (_tip)
            _tip->hide();
        if (_coordinator)
            _coordinator->update();
        return;
    }
    QWidget *host = _overlayHost();
    if (!_glow || _glow->parentWidget() != host) {
        delete _glow;
        _glow = new GlowOverlay(host);
    }
    const QString text = tipText();
    _hasTip = !text.isEmpty();
    if (!text.isEmpty()) {
        if (!_tip || _tip->parentWidget() != host) {
            delete _tip;
            _tip = new TipOverlay(host);
        }
        static_cast<TipOverlay *>(_tip.data())->setContent(text);
    } else if (_tip) {
        _tip->hide();
    }
    GuidanceTipCoordinator *coordinator = _hasTip ? GuidanceTipCoordinator::of(host) : nullptr;
    if (coordinator != _coordinator) {
        if (_coordinator)
            _coordinator->remove(this);
        _coordinator = coordinator;
        if (coordinator)
            coordinator->add(this);
    }
    _placeOverlays();
    // Only the window in use pulses: a window behind another (the library
    // under a reader) would otherwise repaint what lies under the glow sixty
    // times a second for no one. Elsewhere the glow rests at its brightest.
    if (!isVisible() || !isActiveWindow())
        _pulsed = false;
    if (isVisible() && isActiveWindow() && !_pulsed) {
        if (_animation->state() != QAbstractAnimation::Running)
            _animation->start();
    } else if (_animation->state() != QAbstractAnimation::Stopped) {
        _animation->stop();
        _scale = 1.0;
        _placeOverlays();
    }
}

QRect GuidanceTarget::_rectInHost() const
{
    const QWidget *host = _glow ? _glow->parentWidget() : window();
    return QRect(host == this ? QPoint(0, 0) : mapTo(host, QPoint(0, 0)), size());
}

QRect GuidanceTarget::_clipInHost() const
{
    if (!_glow)
        return QRect();
    QWidget *host = _glow->parentWidget();
    QWidget *clipWidget = effectiveClipWidget();
    if (!clipWidget || clipWidget == host || clipWidget->window() != host->window())
        return QRect();
    const QRect clip(clipWidget->mapTo(host, QPoint(0, 0)), clipWidget->size());
    return clip.isNull() ? QRect(-1, -1, 1, 1) : clip; // nothing shows: a null rectangle would mean no clip
}

bool GuidanceTarget::_isOnScreen() const
{
    if (!_glow || !isGuidanceActive() || !isVisible())
        return false;
    const QRect clip = _clipInHost();
    return (clip.isNull() || clip.intersects(_rectInHost())) && !_isCovered();
}

bool GuidanceTarget::_isWhollyInView() const
{
    const QRect clip = _clipInHost();
    return clip.isNull() || clip.contains(_rectInHost());
}

bool GuidanceTarget::_wantsTip() const
{
    return _hasTip && _tip && _tip->parentWidget() == _glow->parentWidget() && _isOnScreen();
}

QList<QRect> GuidanceTarget::_tipPlaces() const
{
    QList<QRect> places;
    if (!_tip)
        return places;
    const auto *tip = static_cast<const TipOverlay *>(_tip.data());
    const QWidget *host = tip->parentWidget();
    const QRect target = _rectInHost();
    const QRect clip = _clipInHost();
    const QSize box = tip->boxSize();
    // Centred on the control, but never past the window's sides, nor the
    // clip's when there is one (a control near an edge gets its tip shifted
    // inwards).
    int left = target.center().x() + 1 - box.width() / 2;
    const int minLeft = clip.isNull() ? 0 : std::max(0, clip.left());
    const int maxRight = clip.isNull() ? host->width() : std::min(host->width(), clip.right() + 1);
    left = std::max(minLeft + kTipEdgeMargin, std::min(left, maxRight - kTipEdgeMargin - box.width()));
    const int below = target.bottom() + 1 + kTipGap;
    const int above = target.top() - kTipGap - box.height();
    // Wholly inside the list it points into: a tip cut by the list's edge,
    // or lying over what surrounds the list, says nothing.
    const QRect area = clip.isNull() ? host->rect() : clip;
    const int tops[] = {_tipPosition == TipPosition::above ? above : below,
                        _tipPosition == TipPosition::above ? below : above};
    for (const int top : tops) {
        const QRect place(QPoint(left, top), box);
        if (place.top() >= area.top() && place.bottom() <= area.bottom())
            places << place;
    }
    return places;
}

void GuidanceTarget::_showTipAt(const QRect &box)
{
    if (!_tip)
        return;
    auto *tip = static_cast<TipOverlay *>(_tip.data());
    if (box.isNull()) {
        if (tip->isVisible())
            tip->hide();
        return;
    }
    tip->moveBoxTo(box.topLeft());
    tip->setClip(_clipInHost());
    if (!tip->isVisible())
        tip->show();
    // Over the glows, which are raised as they come into view.
    QWidget *host = tip->parentWidget();
    if (host->children().last() != tip)
        tip->raise();
}

void GuidanceTarget::_placeOverlays()
{
    if (!_glow)
        return;
    static_cast<GlowOverlay *>(_glow.data())->place(_rectInHost(), _scale, _borderRadius,
                                                    SchemeColors::of(this).primary, _clipInHost());
    // Guidance only for a control on screen: shown, and not scrolled wholly
    // out of its clip.
    const bool onScreen = _isOnScreen();
    if (onScreen && !_glow->isVisible()) {
        _glow->show();
        _glow->raise();
    } else if (!onScreen && _glow->isVisible()) {
        _glow->hide();
    }
    if (_coordinator)
        _coordinator->update();
    else if (_tip)
        _tip->hide();
}

void GuidanceTarget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _refresh();
}

void GuidanceTarget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    _refresh();
}

void GuidanceTarget::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    _placeOverlays();
}

void GuidanceTarget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    _placeOverlays();
}

bool GuidanceTarget::event(QEvent *event)
{
    const bool handled = QWidget::event(event);
    // A new window means new overlays; a new palette new colours.
    if (event->type() == QEvent::ParentChange)
        _watchAncestors();
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::PaletteChange
        || event->type() == QEvent::WindowActivate || event->type() == QEvent::WindowDeactivate)
        _refresh();
    return handled;
}
