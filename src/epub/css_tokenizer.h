#pragma once

#include <QString>

#include <vector>

// One token of CSS source text, after the tokenization rules of CSS Syntax
// Level 3 (comments dropped). `raw` is the source text of the token, which is
// what the printer writes back.
struct CssToken
{
    enum class Kind {
        Ident,
        Function,   // value = name, raw includes "("
        AtKeyword,  // value = name without "@"
        Hash,       // value = name without "#"
        String,     // value = unescaped content
        BadString,
        Url,        // value = the URL
        BadUrl,
        Delim,      // value = the character
        Number,
        Percentage,
        Dimension,  // value = number text, unit = unit
        Whitespace,
        Cdo,
        Cdc,
        Colon,
        Semicolon,
        Comma,
        LeftBracket,
        RightBracket,
        LeftParen,
        RightParen,
        LeftBrace,
        RightBrace,
    };

    Kind kind = Kind::Delim;
    QString value;
    QString unit;
    QString raw;
    bool hashIsId = false;

    bool is(Kind k) const { return kind == k; }
    bool isDelim(QChar c) const { return kind == Kind::Delim && value.size() == 1 && value.at(0) == c; }
};

// Turns stylesheet text into tokens. Never fails: malformed input becomes
// bad-string, bad-url or delimiter tokens that the parser then skips.
class CssTokenizer
{
public:
    static std::vector<CssToken> tokenize(const QString &text);
};
