#pragma once

#include "shared/math/math_atom.h"
#include "shared/math/math_box.h"

#include <QFont>

class MathFont;

// Lays out a parsed formula into boxes as TeX does, with the font's MATH
// constants in place of TeX's font parameters: the four styles (display,
// text, script, scriptscript, each also cramped), atom spacing by class,
// scripts, limits, fractions, radicals, stretchy delimiters, accents and
// arrays. A pure function of (atoms, style, size, fonts): no widget.
class MathLayout
{
public:
    // `pixelSize` is the size of text style; `textFont` draws \text runs
    // and characters the math font lacks.
    static MathBox layout(const MathFont &font, const MathList &list, bool displayStyle, qreal pixelSize,
                          const QFont &textFont);

private:
    struct Style
    {
        int level = 1; // 0 display, 1 text, 2 script, 3 scriptscript
        bool cramped = false;

        Style script() const { return Style{level < 2 ? 2 : 3, cramped}; }
        Style sub() const { return Style{level < 2 ? 2 : 3, true}; }
        Style numerator() const { return Style{level == 0 ? 1 : level == 1 ? 2 : 3, cramped}; }
        Style denominator() const { return Style{level == 0 ? 1 : level == 1 ? 2 : 3, true}; }
        Style crampedStyle() const { return Style{level, true}; }
        bool isDisplay() const { return level == 0; }
        bool isScript() const { return level >= 2; }
    };

    MathLayout(const MathFont &font, qreal pixelSize, const QFont &textFont);

    qreal size(Style style) const;
    qreal constant(int which, Style style) const;
    qreal axis(Style style) const;

    MathBox list(const MathList &atoms, Style style) const;
    MathBox atom(const MathAtom &atom, Style style) const;
    MathBox glyphs(const QString &text, Style style) const;
    MathBox textRun(const QString &text, Style style, bool mathFontOnly) const;
    MathBox glyphBox(uint glyph, qreal pixelSize) const;
    MathBox scripts(MathBox nucleus, const MathAtom &atom, Style style, bool isOperator) const;
    MathBox limits(MathBox nucleus, const MathAtom &atom, Style style) const;
    MathBox bigOperator(const MathAtom &atom, Style style) const;
    MathBox fraction(const MathAtom &atom, Style style) const;
    MathBox radical(const MathAtom &atom, Style style) const;
    MathBox leftRight(const MathAtom &atom, Style style) const;
    MathBox accent(const MathAtom &atom, Style style) const;
    MathBox bar(const MathAtom &atom, Style style, bool over) const;
    MathBox array(const MathAtom &atom, Style style) const;
    // A delimiter centred on the axis covering at least `total` (height +
    // depth); an empty string is the null delimiter of TeX.
    MathBox delimiter(const QString &character, qreal total, Style style) const;
    MathBox stretched(uint glyph, qreal total, qreal pixelSize) const;
    MathBox wrapInDelimiters(const MathBox &inner, const QString &left, const QString &right, Style style) const;

    const MathFont &_font;
    qreal _pixelSize;
    QFont _textFont;
};
