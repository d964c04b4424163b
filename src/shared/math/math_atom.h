#pragma once

#include <QString>

#include <vector>

// TeX's atom classes; they decide the spacing between neighbours.
enum class MathClass { ord, op, bin, rel, open, close, punct, inner };

struct MathAtom;
using MathList = std::vector<MathAtom>;

// One atom of a parsed formula: a nucleus of some kind with optional
// scripts. Plain data; the parser builds it and the layout reads it.
struct MathAtom
{
    enum class Kind {
        symbol,      // `text`: characters of the math font (already in their math alphabet)
        group,       // `body` in braces: one ord atom
        text,        // `text`: a run set like prose (\text, \operatorname's letters)
        fraction,    // `body` over `second`; `fractionStyle`, `binom`
        radical,     // √ of `body`, degree `second` when `hasIndex`
        bigOperator, // `text` is the operator glyph, or a name when `operatorName`
        leftRight,   // `text` left and `text2` right delimiter ("" for "."), `body` between
        accent,      // `text` (a combining mark) over `body`
        overline,    // a rule over `body`
        underline,   // a rule under `body`
        space,       // `amount` in mu (1/18 em), may be negative
        array,       // `rows` of cells; `environment` says how they are set
    };

    Kind kind = Kind::symbol;
    MathClass mathClass = MathClass::ord;
    QString text;
    QString text2;
    MathList body;
    MathList second;
    MathList sup;
    MathList sub;
    bool hasSup = false;
    bool hasSub = false;
    bool hasIndex = false;
    bool operatorName = false;
    // Big operators: limits above and below in display style (\sum), or
    // always beside (\int, \sin).
    bool limits = false;
    bool binom = false;
    // Accents: \widehat and \widetilde take a variant as wide as the body.
    bool stretchy = false;
    // Fractions: 0 follows the style, 1 forces display (\dfrac), 2 text (\tfrac).
    int fractionStyle = 0;
    qreal amount = 0;
    QString environment;
    std::vector<std::vector<MathList>> rows;
};
