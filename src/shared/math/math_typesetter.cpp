/*
 * Chains the parser and the layout: a missing math font or a parse error ends the call with the
 * error set and no formula, so only a list that parsed is laid out.
 */
#include "shared/math/math_typesetter.h"

#include "shared/math/math_font.h"
#include "shared/math/math_layout.h"
#include "shared/math/math_parser.h"

#include <QFontInfo>

qreal MathTypesetter::pixelSizeOf(const QFont &font)
{
    if (font.pixelSize() > 0)
        return font.pixelSize();
    // Points become pixels at 96 per inch: 12 pt is 12 * 96 / 72 = 16 px, whatever the screen's
    // density.
    if (font.pointSizeF() > 0)
        return font.pointSizeF() * 96.0 / 72.0;
    return QFontInfo(font).pixelSize();
}

MathTypesetter::Result MathTypesetter::typeset(const QString &tex, bool displayStyle, const QFont &font, const QColor &color)
{
    Result result;
    const MathFont *mathFont = MathFont::shared();
    if (!mathFont) {
        result.error = QStringLiteral("The math font is not available");
        return result;
    }
    MathParser::Result parsed = MathParser::parse(tex);
    if (!parsed.error.isEmpty()) {
        result.error = parsed.error;
        return result;
    }
    MathBox box = MathLayout::layout(*mathFont, parsed.list, displayStyle, pixelSizeOf(font), font);
    result.formula = MathFormula(std::move(box), color);
    return result;
}
