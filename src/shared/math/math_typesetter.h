#pragma once

#include "shared/math/math_formula.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <optional>

// Typesets the TeX math of AI answers: parses the formula and lays it out
// with the bundled OpenType math font. Pure: no widget, safe on any thread
// that may use fonts.
class MathTypesetter
{
public:
    struct Result
    {
        std::optional<MathFormula> formula;
        QString error; // names the problem when there is no formula

        bool ok() const { return formula.has_value(); }
    };

    // `font` gives the size (text style is set at its pixel size) and the
    // face of \text runs and of characters the math font lacks.
    static Result typeset(const QString &tex, bool displayStyle, const QFont &font, const QColor &color);
    // The pixel size formulas take for a font.
    static qreal pixelSizeOf(const QFont &font);
};
