/*
 * Paints and places a floating pill with two click zones, one to go back and one to close, and
 * passes clicks on them to the two callbacks. The widget is larger than the pill by kShadowMargin
 * on each side. Size, hit zones and painting are all worked out afresh from the label text and its
 * font, so whatever alters the label has to place the widget again as well as repaint it. Showing
 * and hiding alters opacity and scale in paintEvent, while the geometry and the hit zones keep
 * their full size.
 */
#include "features/reader_chrome/return_progress_bubble.h"

#include "features/reader_chrome/reader_chrome_style.h"
#include "l10n/app_localizations.h"

#include <QLinearGradient>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {
constexpr int kShadowMargin = 16;
// Between the pill and an overlay it rises above.
constexpr int kClearance = 12;
}

ReturnProgressBubble::ReturnProgressBubble(std::function<void()> onTap, std::function<void()> onDismiss,
                                           QWidget *parent)
    : ReaderOverlay(parent), _onTap(std::move(onTap)), _onDismiss(std::move(onDismiss))
{
    setObjectName(QStringLiteral("ReturnProgressBubble"));
    setCursor(Qt::PointingHandCursor);
    // Without tracking, moves would arrive only while a button is held and the hover ink would not
    // follow the pointer.
    setMouseTracking(true);
    setAnimation(300, QEasingCurve(QEasingCurve::Linear));
    if (const AppLocalizations *texts = AppLocalizations::of(parent))
        _languageCode = texts->localeName().section(QLatin1Char('_'), 0, 0).section(QLatin1Char('-'), 0, 0);
    else
        _languageCode = QLocale().name().section(QLatin1Char('_'), 0, 0);
    setShown(false, false);
}

QString ReturnProgressBubble::labelFor(double progress, const QString &languageCode)
{
    const QString percent = QString::number(std::lround(progress * 100.0)) + QLatin1Char('%');
    const QString code = languageCode.toLower();
    if (code == u"zh")
        return QStringLiteral("返回到阅读进度 ") + percent;
    if (code == u"ja")
        return QStringLiteral("元の位置に戻る ") + percent;
    if (code == u"fr")
        return QStringLiteral("Retourner à ") + percent;
    return QStringLiteral("Return to reading progress ") + percent;
}

void ReturnProgressBubble::setProgress(double progress)
{
    // The label's width changes with the number ("9%" to "10%"), so the pill must be measured and
    // centred again, not just repainted.
    _progress = progress;
    place();
    update();
}

void ReturnProgressBubble::setBottom(int bottom)
{
    _bottom = bottom;
    place();
}

void ReturnProgressBubble::setKeepClearOf(ReaderOverlay *overlay)
{
    _keepClearOf = overlay;
    place();
}

void ReturnProgressBubble::setLanguageCode(const QString &code)
{
    _languageCode = code;
    place();
    update();
}

// Measuring and drawing must share this font, or the text would no longer fit the width reserved
// for it.
QFont ReturnProgressBubble::_labelFont() const
{
    QFont f = font();
    f.setPointSizeF(11);
    f.setWeight(QFont::DemiBold);
    return f;
}

QSize ReturnProgressBubble::sizeHint() const
{
    const QFontMetrics metrics(_labelFont());
    // Left padding, history icon, gap, text and right padding; returnPartRect repeats this sum and
    // must change with it. A text 200 wide gives 254, and with the divider (1) and the close part
    // (44) a pill of 299, so a widget 331 wide.
    const int returnPart = 16 + 18 + 8 + metrics.horizontalAdvance(label()) + 12;
    const int divider = 1;
    const int closePart = 12 + 16 + 16;
    const int height = std::max(10 + 10 + std::max(18, metrics.height()), 20 + 16);
    return QSize(returnPart + divider + closePart + 2 * kShadowMargin, height + 2 * kShadowMargin);
}

QRectF ReturnProgressBubble::_pillRect() const
{
    return QRectF(rect()).adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
}

QRect ReturnProgressBubble::returnPartRect() const
{
    const QRectF pill = _pillRect();
    const QFontMetrics metrics(_labelFont());
    const int width = 16 + 18 + 8 + metrics.horizontalAdvance(label()) + 12;
    return QRectF(pill.left(), pill.top(), width, pill.height()).toRect();
}

QRect ReturnProgressBubble::closePartRect() const
{
    const QRectF pill = _pillRect();
    const QRect left = returnPartRect();
    // QRect::right() is the last column inside the rectangle, so +1 is the divider's column and +2
    // the first of the close part. With the return part at 16 and 254 wide, its right() is 269,
    // the divider is at 270 and the close part starts at 271.
    return QRectF(left.right() + 2, pill.top(), pill.right() - left.right() - 1, pill.height()).toRect();
}

QRect ReturnProgressBubble::placement(const QSize &parentSize, qreal) const
{
    const QSize size = sizeHint();
    // The shadow margin is added back so that _bottom measures to the pill and not to the widget:
    // in a parent 800 high, with _bottom 30 and a widget 70 high, the top is 716, the widget ends
    // at 786 and the pill at 770.
    QRect placed((parentSize.width() - size.width()) / 2, parentSize.height() - _bottom - size.height() + kShadowMargin,
                 size.width(), size.height());
    if (_keepClearOf && _keepClearOf->isShown()) {
        const QRect pill = placed.adjusted(kShadowMargin, kShadowMargin, -kShadowMargin, -kShadowMargin);
        const QRect other = _keepClearOf->shownGeometry(parentSize);
        // The pill is grown by the clearance before the test, so it moves up also when it would
        // merely come too close. With the other overlay's top at 700 the widget's bottom() becomes
        // 703, the pill ends at 688 and 12 remain between them; the -1 is there because
        // QRect::bottom() is inclusive.
        if (pill.adjusted(-kClearance, -kClearance, kClearance, kClearance).intersects(other))
            placed.moveBottom(other.top() - kClearance + kShadowMargin - 1);
    }
    return placed;
}

void ReturnProgressBubble::paintEvent(QPaintEvent *)
{
    const qreal shown = shownFraction();
    if (shown <= 0.0)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(shown);
    // The switcher's scale transition, around the centre.
    const QPointF centre = QRectF(rect()).center();
    // Moving the origin to the centre and back makes the scaling shrink towards the middle;
    // without it the pill would shrink into the top left corner.
    painter.translate(centre);
    painter.scale(shown, shown);
    painter.translate(-centre);

    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QRectF pill = _pillRect();
    const qreal radius = std::min<qreal>(30, pill.height() / 2);
    ReaderChromeStyle::paintShadow(painter, pill, radius, QColor(0, 0, 0, int(0.15 * 255)), 12, QPointF(0, 4));
    QLinearGradient gradient(pill.topLeft(), pill.bottomRight());
    gradient.setColorAt(0, colors.dark ? colors.surfaceContainerHigh : QColor(Qt::white));
    gradient.setColorAt(1, colors.dark ? colors.surfaceContainer : colors.surfaceContainerLow);
    painter.setBrush(gradient);
    painter.setPen(QPen(SchemeColors::withOpacity(colors.scheme.primary, 0.20), 1));
    // A pen 1 wide is centred on its path, so the half pixel inset keeps the border inside the
    // pill.
    painter.drawRoundedRect(pill.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);

    // Ink of the part under the pointer, clipped to the pill.
    if (_hoverPart) {
        QPainterPath clip;
        clip.addRoundedRect(pill, radius, radius);
        // Save and restore confine the clip to the ink; the icons and text that follow are drawn
        // without it.
        painter.save();
        painter.setClipPath(clip);
        painter.fillRect(_hoverPart == 1 ? returnPartRect() : closePartRect(),
                         SchemeColors::withOpacity(colors.scheme.onSurface, 0.05));
        painter.restore();
    }

    const QRect left = returnPartRect();
    const QRectF icon(left.left() + 16, pill.center().y() - 9, 18, 18);
    ReaderChromeStyle::paintIcon(painter, icon, ReaderChromeStyle::Icon::History, colors.scheme.primary);
    painter.setFont(_labelFont());
    painter.setPen(colors.scheme.onSurface);
    painter.drawText(QRectF(icon.right() + 8, pill.top(), left.right() - 12 - icon.right() - 8, pill.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, label());
    painter.setPen(QPen(SchemeColors::withOpacity(colors.scheme.onSurface, 0.12), 1));
    painter.drawLine(QPointF(left.right() + 1, pill.center().y() - 10), QPointF(left.right() + 1, pill.center().y() + 10));
    const QRect right = closePartRect();
    ReaderChromeStyle::paintIcon(painter, QRectF(right.left() + 12, pill.center().y() - 8, 16, 16),
                                 ReaderChromeStyle::Icon::Close, SchemeColors::withOpacity(colors.scheme.onSurface, 0.60));
}

// The pill does not hide itself here, that is left to the callbacks. A release on the divider's
// column belongs to neither part and does nothing.
void ReturnProgressBubble::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isShown())
        return;
    if (returnPartRect().contains(event->position().toPoint())) {
        if (_onTap)
            _onTap();
    } else if (closePartRect().contains(event->position().toPoint())) {
        if (_onDismiss)
            _onDismiss();
    }
}

void ReturnProgressBubble::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint p = event->position().toPoint();
    const int part = returnPartRect().contains(p) ? 1 : closePartRect().contains(p) ? 2 : 0;
    // Repaints only when the pointer crosses into another part, not on every move.
    if (part != _hoverPart) {
        _hoverPart = part;
        update();
    }
}

void ReturnProgressBubble::leaveEvent(QEvent *)
{
    _hoverPart = 0;
    update();
}
