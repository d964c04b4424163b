#pragma once

#include <QFont>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>

// One thing a laid-out formula paints. Positions are relative to the
// box's origin on its baseline, y growing downwards.
struct MathPaintItem
{
    enum class Kind { glyph, rule, text };

    Kind kind = Kind::glyph;
    QPointF position;   // glyph and text: the origin on the baseline
    uint glyph = 0;     // a glyph of the math font
    qreal pixelSize = 0;
    QRectF rect;        // rule
    QString text;       // text drawn with `font` (characters the math font lacks)
    QFont font;
};

// A laid-out piece of a formula, in pixels: the box of TeX (width, height
// above the baseline, depth below it) with what it paints.
struct MathBox
{
    qreal width = 0;
    qreal height = 0;
    qreal depth = 0;
    // Set when the box is one glyph of the math font: its italic correction
    // and accent attachment place scripts and accents.
    bool singleGlyph = false;
    qreal italic = 0;
    qreal topAccent = 0;
    QList<MathPaintItem> items;

    // Paints `other` with its origin at (dx, dy) of this box (its baseline
    // dy below this one's) and widens this box's height and depth to hold
    // it; the width is the caller's.
    void place(const MathBox &other, qreal dx, qreal dy);
    void addRule(const QRectF &rect);
};
