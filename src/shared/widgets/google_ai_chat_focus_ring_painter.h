#pragma once

#include <QSizeF>

class QPainter;

// The four-colour ring around a focused chat input box and the blurred glow
// that flashes with it when focus arrives. Paints in the box's coordinates;
// the glow reaches 3 px (plus its blur) outside the box.
class GoogleAIChatFocusRingPainter
{
public:
    GoogleAIChatFocusRingPainter(double ringOpacity, double glowOpacity, double rotation);

    void paint(QPainter &painter, const QSizeF &size) const;
    // Whether a painter with these values draws something else.
    bool shouldRepaint(const GoogleAIChatFocusRingPainter &old) const;

    double ringOpacity() const { return _ringOpacity; }
    double glowOpacity() const { return _glowOpacity; }
    // In turns.
    double rotation() const { return _rotation; }

private:
    double _ringOpacity;
    double _glowOpacity;
    double _rotation;
};
