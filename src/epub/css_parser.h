#pragma once

#include "epub/css_tokenizer.h"

#include <QString>

#include <vector>

// The syntax tree of a stylesheet, as far as the style resolver uses it:
// style rules with their selector lists and declarations, and at-rules with
// either nested rules (@media, @supports, ...) or declarations (@font-face).

struct CssSimpleSelector
{
    enum class Kind { Element, Class, Id, Attribute, PseudoClass, PseudoElement, Negation };
    Kind kind = Kind::Element;
    QString name; // as written; the resolver lower-cases

    bool operator==(const CssSimpleSelector &) const = default;
    bool isPseudo() const { return kind == Kind::PseudoClass || kind == Kind::PseudoElement; }
};

struct CssSelector
{
    std::vector<CssSimpleSelector> parts; // in source order
    bool hasCombinator = false;           // descendant, ">", "+" or "~" between parts

    bool operator==(const CssSelector &) const = default;
};

struct CssDeclaration
{
    QString name;  // as written; "*name" for the star hack
    QString value; // the expression printed back as CSS, without "!important"
    bool important = false;

    bool operator==(const CssDeclaration &) const = default;
};

struct CssRule
{
    enum class Kind { Style, At };
    Kind kind = Kind::Style;
    QString atName;                    // at-rules: lower-cased name without "@"
    std::vector<CssSelector> selectors; // style rules
    std::vector<CssDeclaration> declarations;
    std::vector<CssRule> rules; // nested rules of grouping at-rules
};

struct CssStyleSheet
{
    std::vector<CssRule> rules;
};

// Parses stylesheet text with the error recovery of CSS Syntax Level 3: a
// malformed declaration is dropped up to the next ";", a rule whose selector
// cannot be read is dropped whole, an unclosed block ends at the end of the
// text. Never fails.
class CssParser
{
public:
    static CssStyleSheet parse(const QString &text);
    // Prints tokens back as CSS text: whitespace runs as one space, url()
    // as url("..."), everything else as written.
    static QString print(const std::vector<CssToken> &tokens, size_t begin, size_t end);
    // Selector list of a rule prelude; empty when it is not valid.
    static std::vector<CssSelector> parseSelectorList(const std::vector<CssToken> &tokens, size_t begin, size_t end);
};
