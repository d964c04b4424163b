#pragma once

#include "shared/math/math_atom.h"

#include <QString>

#include <optional>

// The command tables of the formula parser: symbols with their classes,
// big operators, operator names, accents, delimiters and math alphabets.
class MathSymbols
{
public:
    struct Symbol
    {
        char32_t codepoint;
        MathClass mathClass;
    };
    struct Operator
    {
        QString text;      // the glyph, or the name for an operator name
        bool isName;
        bool limits;       // limits above and below in display style
    };
    enum class Alphabet { normal, roman, bold, italic, blackboard, calligraphic };

    // \alpha, \leq, \to, … (the command without its backslash).
    static std::optional<Symbol> symbol(const QString &command);
    static std::optional<Operator> bigOperator(const QString &command);
    // The combining mark of an accent command (\hat → U+0302).
    static std::optional<char32_t> accent(const QString &command);
    // A delimiter after \left or \right: "(" or "\langle" → its character;
    // "." → U+0000 (no delimiter).
    static std::optional<char32_t> delimiter(const QString &token);
    // The class of a character typed as it is ("+" bin, "=" rel, …).
    static MathClass classOf(char32_t c);
    // A character in an alphabet: letters of the normal alphabet are
    // italic, digits upright; characters the alphabet lacks stay as they are.
    static char32_t inAlphabet(char32_t c, Alphabet alphabet);
};
