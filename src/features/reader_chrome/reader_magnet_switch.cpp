/*
 * Draws a round button whose on/off look is read from the reader settings on demand. A click only
 * runs the callback; the look changes when the settings emit smartSelectionEnabledChanged, which
 * leads to _refresh for the icon, the tooltip and a repaint. A callback that changes no setting
 * therefore leaves the button as it was.
 */
#include "features/reader_chrome/reader_magnet_switch.h"

#include "reader_stores/reader_settings_manager.h"
#include "features/reader_chrome/magnet_icon.h"
#include "features/reader_chrome/reader_chrome_style.h"

#include <QPainter>

ReaderMagnetSwitch::ReaderMagnetSwitch(ReaderSettingsManager &settings, std::function<void()> onToggle,
                                       QWidget *parent)
    : QAbstractButton(parent), _settings(&settings), _onToggle(std::move(onToggle))
{
    setObjectName(QStringLiteral("ReaderMagnetSwitch"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    // The size must be fixed before the icon is moved, as the move reads width() and height(): 40
    // + 2 * 4 gives 48, so the 20 px icon lands at 14, 14.
    setFixedSize(sizeHint());
    _icon = new MagnetIcon(settings.smartSelectionEnabled(), 20, this);
    _icon->move((width() - 20) / 2, (height() - 20) / 2);
    connect(&settings, &ReaderSettingsManager::smartSelectionEnabledChanged, this, &ReaderMagnetSwitch::_refresh);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (_onToggle)
            _onToggle();
    });
    _refresh();
}

QString ReaderMagnetSwitch::tooltipFor(bool on)
{
    return on ? QStringLiteral("磁吸選詞：開啟 (選取時自動擴展至完整詞彙)") : QStringLiteral("磁吸選詞：關閉 (以字為單位選取)");
}

bool ReaderMagnetSwitch::isOn() const
{
    // The guarded pointer turns null when the settings object is destroyed, and the switch then
    // reads as off.
    return _settings && _settings->smartSelectionEnabled();
}

QSize ReaderMagnetSwitch::sizeHint() const
{
    return QSize(kSize + 2 * kShadowMargin, kSize + 2 * kShadowMargin);
}

void ReaderMagnetSwitch::_refresh()
{
    _icon->setActive(isOn());
    setToolTip(tooltipFor(isOn()));
    update();
}

void ReaderMagnetSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ReaderChromeStyle::Colors colors = ReaderChromeStyle::of(this);
    const QRectF circle(kShadowMargin, kShadowMargin, kSize, kSize);
    // The alpha is cut to a whole number: 0.20 * 255 * 0.6 is 30.6, so 30.
    ReaderChromeStyle::paintShadow(painter, circle, kSize / 2.0, QColor(0, 0, 0, int(0.20 * 255 * 0.6)), 4,
                                   QPointF(0, 2));
    painter.setPen(Qt::NoPen);
    painter.setBrush(isOn() ? colors.scheme.primaryContainer
                            : SchemeColors::withOpacity(colors.surfaceContainerHighest, 0.80));
    painter.drawEllipse(circle);
    if (isDown() || underMouse()) {
        painter.setBrush(SchemeColors::withOpacity(colors.scheme.onSurface, isDown() ? 0.12 : 0.06));
        painter.drawEllipse(circle);
    }
}
