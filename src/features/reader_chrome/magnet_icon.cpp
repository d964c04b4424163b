/*
 * Shows a fixed-size magnet that ignores the mouse and looks up its colour at each paint.
 */
#include "features/reader_chrome/magnet_icon.h"

#include "features/reader_chrome/magnet_painter.h"
#include "shared/widgets/scheme_colors.h"

#include <QPainter>

MagnetIcon::MagnetIcon(bool active, int size, QWidget *parent) : QWidget(parent), _active(active)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MagnetIcon::setActive(bool active)
{
    if (_active == active)
        return;
    _active = active;
    update();
}

// The grey has to be exactly inactiveGrey(), because MagnetPainter compares against it to choose
// grey poles.
QColor MagnetIcon::color() const
{
    return _active ? SchemeColors::of(this).primary : MagnetPainter::inactiveGrey();
}

void MagnetIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    MagnetPainter(color()).paint(painter, size());
}
