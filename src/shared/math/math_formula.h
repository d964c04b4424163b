#pragma once

#include "shared/math/math_box.h"

#include <QColor>
#include <QPointF>

class QPainter;

// A typeset formula, in pixels. The origin of `paint` is the top-left
// corner; the baseline lies `baseline()` below it.
class MathFormula
{
public:
    MathFormula() = default;
    MathFormula(MathBox box, QColor color);

    qreal width() const { return _box.width; }
    qreal height() const { return _box.height; }
    qreal depth() const { return _box.depth; }
    qreal baseline() const { return _box.height; }
    QColor color() const { return _color; }
    // What the formula paints, relative to the left end of its baseline.
    const QList<MathPaintItem> &items() const { return _box.items; }

    void paint(QPainter *painter, const QPointF &origin) const;

private:
    MathBox _box;
    QColor _color;
};
