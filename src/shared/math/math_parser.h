#pragma once

#include "shared/math/math_atom.h"
#include "shared/math/math_symbols.h"

#include <QString>

#include <optional>

// Parses the TeX subset of formulas in AI answers into an atom list. The
// text comes from a model, so every fault is an error that names it (an
// unknown command, a missing argument, unbalanced braces, \left without
// \right), and nesting is bounded so no input can exhaust the stack.
class MathParser
{
public:
    // Deeper nesting of groups, fractions, roots, scripts or environments
    // is an error.
    static constexpr int maxDepth = 48;

    struct Result
    {
        MathList list;
        QString error; // empty when the formula parsed
    };

    static Result parse(const QString &tex);

private:
    explicit MathParser(const QString &tex);

    enum class Stop { end, closeBrace, right, ampersand, newline, endEnvironment };

    // Parses atoms until a stop token; the stop found is in `_stop`.
    MathList parseList(int depth);
    bool parseAtom(MathList &list, int depth);
    // One argument: a group in braces, a command or one character.
    MathList parseArgument(const QString &command, int depth);
    std::optional<QString> parseBraceText(const QString &command);
    bool parseCommand(MathList &list, const QString &command, int depth);
    void parseScript(MathList &list, bool superscript, int depth);
    MathAtom parseEnvironment(const QString &name, int depth);
    QString readCommandName();
    QString readDelimiterToken();
    void skipSpaces();
    bool atEnd() const { return _pos >= _text.size(); }
    void fail(const QString &error);
    MathAtom symbolAtom(char32_t codepoint, MathClass mathClass) const;

    QString _text;
    int _pos = 0;
    QString _error;
    Stop _stop = Stop::end;
    MathSymbols::Alphabet _alphabet = MathSymbols::Alphabet::normal;
};
