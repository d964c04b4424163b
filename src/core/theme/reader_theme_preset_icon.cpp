/*
 * Paints a preset's swatch: a disc in the page colour ringed with the accent, and a dot in the
 * text colour at its centre.
 */
#include "core/theme/reader_theme_preset_icon.h"

#include <QPainter>
#include <QPixmap>

QIcon readerThemePresetIcon(const ReaderThemePreset &preset)
{
    QPixmap pixmap(36, 36);
    // At ratio 2 the 36 pixels are 18 units, so the ring from 1 to 17 has room for its pen.
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(preset.accent, 1.5));
    p.setBrush(preset.background);
    p.drawEllipse(QRectF(1, 1, 16, 16));
    p.setBrush(preset.text);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(6, 6, 6, 6));
    return QIcon(pixmap);
}
