#pragma once

#include <QColor>
#include <QSizeF>

class QPainter;

// The horseshoe magnet of the smart-selection toggle: the body stroked in
// the painter's colour, a red and a blue pole tip (grey shades when the
// colour is the inactive grey).
class MagnetPainter
{
public:
    // Material grey, mid shade: the colour of an inactive magnet.
    static QColor inactiveGrey() { return QColor(0x9E, 0x9E, 0x9E); }

    explicit MagnetPainter(QColor color) : _color(color) {}
    void paint(QPainter &painter, const QSizeF &size) const;
    QColor color() const { return _color; }
    QColor leftPoleColor() const;
    QColor rightPoleColor() const;

private:
    QColor _color;
};
