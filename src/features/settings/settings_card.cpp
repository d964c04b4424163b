/*
 * Paints a rounded, bordered panel behind a vertical layout without spacing, which callers fill
 * through body().
 */
#include "features/settings/settings_card.h"

#include "core/theme/app_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

SettingsCard::SettingsCard(int padding, QWidget *parent)
    : QFrame(parent)
    , _body(new QVBoxLayout(this))
{
    _body->setContentsMargins(padding, padding, padding, padding);
    _body->setSpacing(0);
}

void SettingsCard::paintEvent(QPaintEvent *)
{
    const ColorScheme scheme = AppTheme::of(this).colorScheme;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Moved in by half a pixel on each side, so the 1-pixel border lies wholly inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(path, scheme.surface);
    p.setPen(QPen(scheme.outlineVariant, 1));
    p.drawPath(path);
}
