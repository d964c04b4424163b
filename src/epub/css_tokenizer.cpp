/*
 * Splits stylesheet text into a flat list of tokens in one pass from left to right. The consume
 * methods share one cursor, _i: run() notes where it stands, next() looks at the character there
 * and picks the branch that moves it, and the text between the two positions becomes the token's
 * raw. The helpers that look ahead leave the cursor alone. Every branch of next() moves the cursor
 * by at least one character, and that is what ends the loop on malformed input too.
 */
#include "epub/css_tokenizer.h"

namespace {

using Kind = CssToken::Kind;

bool isNameStart(QChar c)
{
    // Code units from 0x80 up all count, so both halves of a surrogate pair pass and a character
    // outside the basic plane is not split between two tokens.
    return c.isLetter() || c == QLatin1Char('_') || c.unicode() >= 0x80;
}

bool isNameChar(QChar c)
{
    return isNameStart(c) || c.isDigit() || c == QLatin1Char('-');
}

bool isHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

bool isWs(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')
        || c == QLatin1Char('\f');
}

class Tokenizer
{
public:
    explicit Tokenizer(const QString &text)
        : _s(text)
        , _n(text.size())
    {
    }

    std::vector<CssToken> run()
    {
        std::vector<CssToken> out;
        while (_i < _n) {
            const qsizetype start = _i;
            CssToken token;
            if (!next(token))
                continue; // comment
            // raw is cut from the source by position, while value holds the decoded text: a string
            // written "a\"b" has the value a"b, but its raw keeps the quotes and the backslash.
            token.raw = _s.mid(start, _i - start);
            out.push_back(std::move(token));
        }
        return out;
    }

private:
    // Past the end this gives a null character, which matches none of the character tests here, so
    // lookahead needs no bounds check of its own. Only the upper bound is tested; i must not be
    // negative.
    QChar at(qsizetype i) const { return i < _n ? _s.at(i) : QChar(); }

    bool validEscape(qsizetype i) const
    {
        // The bounds test is needed because the null character past the end is not a newline:
        // without it a backslash at the very end would count as an escape.
        return at(i) == QLatin1Char('\\') && i + 1 < _n && at(i + 1) != QLatin1Char('\n');
    }

    bool startsIdent(qsizetype i) const
    {
        const QChar c = at(i);
        // A hyphen alone does not start an identifier; what follows decides. "-webkit" and "--x"
        // do start one, "-1" does not.
        if (c == QLatin1Char('-')) {
            const QChar d = at(i + 1);
            return isNameStart(d) || d == QLatin1Char('-') || validEscape(i + 1);
        }
        if (isNameStart(c))
            return true;
        return validEscape(i);
    }

    bool startsNumber(qsizetype i) const
    {
        const QChar c = at(i);
        // A sign or a dot needs a digit behind it: "-3", "+.5" and ".5" start a number, while a
        // lone "+" or "." ends up as a Delim.
        if (c == QLatin1Char('+') || c == QLatin1Char('-')) {
            if (at(i + 1).isDigit())
                return true;
            return at(i + 1) == QLatin1Char('.') && at(i + 2).isDigit();
        }
        if (c == QLatin1Char('.'))
            return at(i + 1).isDigit();
        return c.isDigit();
    }

    // After a backslash has been consumed.
    QString consumeEscape()
    {
        // The callers here check that a character follows the backslash, so this only covers a
        // call made at the end of the text.
        if (_i >= _n)
            return QString(QChar(0xFFFD));
        if (isHexDigit(at(_i))) {
            // Up to six hex digits, then one whitespace character that merely ends the escape:
            // "\41 b" gives "Ab", whereas "\41b" is read as the single code 0x41B.
            QString hex;
            while (_i < _n && hex.size() < 6 && isHexDigit(at(_i)))
                hex += at(_i++);
            if (_i < _n && isWs(at(_i)))
                ++_i;
            bool ok = false;
            const uint code = hex.toUInt(&ok, 16);
            // Six digits reach up to 0xFFFFFF, past the last code point. Such values, zero and the
            // surrogate range become the replacement character.
            if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return QString(QChar(0xFFFD));
            // A code above 0xFFFF takes two QChars, which is why the method returns a string and
            // not one character.
            const char32_t c32 = char32_t(code);
            return QString::fromUcs4(&c32, 1);
        }
        return QString(at(_i++));
    }

    QString consumeName()
    {
        // The first character is not checked here. Callers that need an identifier ask
        // startsIdent() first; the "#" branch of next() does not, which lets "#123" through.
        QString name;
        while (_i < _n) {
            const QChar c = at(_i);
            if (isNameChar(c)) {
                name += c;
                ++_i;
            } else if (validEscape(_i)) {
                ++_i;
                name += consumeEscape();
            } else {
                break;
            }
        }
        return name;
    }

    QString consumeNumberText()
    {
        const qsizetype start = _i;
        if (at(_i) == QLatin1Char('+') || at(_i) == QLatin1Char('-'))
            ++_i;
        while (at(_i).isDigit())
            ++_i;
        // The dot is taken only with a digit behind it: in "1.5em" it belongs to the number, in
        // "1." it is left for the next token.
        if (at(_i) == QLatin1Char('.') && at(_i + 1).isDigit()) {
            _i += 2;
            while (at(_i).isDigit())
                ++_i;
        }
        // The exponent needs a digit after the letter or after its sign, so "2e3" and "2e-3" are
        // read whole while the "e" of "2em" stays for the unit.
        if ((at(_i) == QLatin1Char('e') || at(_i) == QLatin1Char('E'))
            && (at(_i + 1).isDigit()
                || ((at(_i + 1) == QLatin1Char('+') || at(_i + 1) == QLatin1Char('-')) && at(_i + 2).isDigit()))) {
            _i += 2;
            while (at(_i).isDigit())
                ++_i;
        }
        return _s.mid(start, _i - start);
    }

    void consumeNumeric(CssToken &t)
    {
        // The number is kept as written, sign included, and not converted: "+.50" stays "+.50".
        t.value = consumeNumberText();
        if (startsIdent(_i)) {
            t.kind = Kind::Dimension;
            t.unit = consumeName();
        } else if (at(_i) == QLatin1Char('%')) {
            ++_i;
            t.kind = Kind::Percentage;
        } else {
            t.kind = Kind::Number;
        }
    }

    void consumeString(CssToken &t, QChar quote)
    {
        // The opening quote is already consumed. With the kind set up front, a string that the end
        // of the text cuts off is still a String holding what was read.
        t.kind = Kind::String;
        while (_i < _n) {
            const QChar c = at(_i);
            if (c == quote) {
                ++_i;
                return;
            }
            if (c == QLatin1Char('\n')) {
                t.kind = Kind::BadString; // the newline is not consumed
                return;
            }
            if (c == QLatin1Char('\\')) {
                // A backslash as the last character adds nothing to the value; raw still has it.
                if (_i + 1 >= _n) {
                    ++_i;
                    continue;
                }
                // A backslash before a newline continues the string on the next line, and neither
                // character goes into the value.
                if (at(_i + 1) == QLatin1Char('\n')) {
                    _i += 2;
                    continue;
                }
                ++_i;
                t.value += consumeEscape();
                continue;
            }
            t.value += c;
            ++_i;
        }
    }

    void consumeBadUrlRemnants()
    {
        while (_i < _n) {
            const QChar c = at(_i);
            if (c == QLatin1Char(')')) {
                ++_i;
                return;
            }
            // An escape is stepped over as a unit, so in "a\)b)" the first parenthesis does not
            // end the token.
            if (validEscape(_i)) {
                ++_i;
                consumeEscape();
            } else {
                ++_i;
            }
        }
    }

    void consumeUrl(CssToken &t)
    {
        t.kind = Kind::Url;
        while (_i < _n && isWs(at(_i)))
            ++_i;
        while (_i < _n) {
            const QChar c = at(_i);
            if (c == QLatin1Char(')')) {
                ++_i;
                return;
            }
            // Whitespace may only stand before the closing parenthesis: "url(a b)" becomes a
            // BadUrl whose value stays "a".
            if (isWs(c)) {
                while (_i < _n && isWs(at(_i)))
                    ++_i;
                if (_i >= _n)
                    return;
                if (at(_i) == QLatin1Char(')')) {
                    ++_i;
                    return;
                }
                t.kind = Kind::BadUrl;
                consumeBadUrlRemnants();
                return;
            }
            if (c == QLatin1Char('"') || c == QLatin1Char('\'') || c == QLatin1Char('(')) {
                t.kind = Kind::BadUrl;
                consumeBadUrlRemnants();
                return;
            }
            if (c == QLatin1Char('\\')) {
                if (validEscape(_i)) {
                    ++_i;
                    t.value += consumeEscape();
                    continue;
                }
                t.kind = Kind::BadUrl;
                consumeBadUrlRemnants();
                return;
            }
            t.value += c;
            ++_i;
        }
    }

    void consumeIdentLike(CssToken &t)
    {
        const QString name = consumeName();
        if (at(_i) == QLatin1Char('(')) {
            ++_i;
            // The name is compared after its escapes are decoded, so "\75rl(" counts as "url("
            // too.
            if (name.compare(QLatin1String("url"), Qt::CaseInsensitive) == 0) {
                // Looks ahead with j so the cursor stays put. A quoted address makes a Function
                // token named url, with the string and the parenthesis as tokens of their own; an
                // unquoted one is a single Url token.
                qsizetype j = _i;
                while (j < _n && isWs(at(j)))
                    ++j;
                if (at(j) != QLatin1Char('"') && at(j) != QLatin1Char('\'')) {
                    consumeUrl(t);
                    return;
                }
            }
            t.kind = Kind::Function;
            t.value = name;
            return;
        }
        t.kind = Kind::Ident;
        t.value = name;
    }

    // Fills `t`; false for a comment (no token).
    bool next(CssToken &t)
    {
        const QChar c = at(_i);
        if (c == QLatin1Char('/') && at(_i + 1) == QLatin1Char('*')) {
            const qsizetype end = _s.indexOf(QLatin1String("*/"), _i + 2);
            _i = end < 0 ? _n : end + 2;
            return false;
        }
        if (isWs(c)) {
            while (_i < _n && isWs(at(_i)))
                ++_i;
            t.kind = Kind::Whitespace;
            // A run of any length has the value of one space; raw keeps the run itself.
            t.value = QStringLiteral(" ");
            return true;
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
            ++_i;
            consumeString(t, c);
            return true;
        }
        if (c == QLatin1Char('#')) {
            // A "#" with no name behind it falls through to the Delim at the end.
            if (isNameChar(at(_i + 1)) || validEscape(_i + 1)) {
                ++_i;
                t.kind = Kind::Hash;
                // Has to be asked before consumeName() moves the cursor. "#intro" gives true,
                // "#123" false.
                t.hashIsId = startsIdent(_i);
                t.value = consumeName();
                return true;
            }
        }
        if (c == QLatin1Char('(')) { ++_i; t.kind = Kind::LeftParen; return true; }
        if (c == QLatin1Char(')')) { ++_i; t.kind = Kind::RightParen; return true; }
        if (c == QLatin1Char('[')) { ++_i; t.kind = Kind::LeftBracket; return true; }
        if (c == QLatin1Char(']')) { ++_i; t.kind = Kind::RightBracket; return true; }
        if (c == QLatin1Char('{')) { ++_i; t.kind = Kind::LeftBrace; return true; }
        if (c == QLatin1Char('}')) { ++_i; t.kind = Kind::RightBrace; return true; }
        if (c == QLatin1Char(',')) { ++_i; t.kind = Kind::Comma; return true; }
        if (c == QLatin1Char(':')) { ++_i; t.kind = Kind::Colon; return true; }
        if (c == QLatin1Char(';')) { ++_i; t.kind = Kind::Semicolon; return true; }
        if (startsNumber(_i)) {
            consumeNumeric(t);
            return true;
        }
        // Must come before the identifier test: startsIdent() accepts two hyphens, so "-->" would
        // otherwise become the identifier "--" and a Delim.
        if (c == QLatin1Char('-') && at(_i + 1) == QLatin1Char('-') && at(_i + 2) == QLatin1Char('>')) {
            _i += 3;
            t.kind = Kind::Cdc;
            return true;
        }
        if (c == QLatin1Char('<') && _s.mid(_i, 4) == QLatin1String("<!--")) {
            _i += 4;
            t.kind = Kind::Cdo;
            return true;
        }
        if (c == QLatin1Char('@') && startsIdent(_i + 1)) {
            ++_i;
            t.kind = Kind::AtKeyword;
            t.value = consumeName();
            return true;
        }
        if (startsIdent(_i)) {
            consumeIdentLike(t);
            return true;
        }
        ++_i;
        t.kind = Kind::Delim;
        t.value = QString(c);
        return true;
    }

    // Held by reference, so the text must outlive the tokenizer; tokenize() uses it within a
    // single expression.
    const QString &_s;
    const qsizetype _n;
    qsizetype _i = 0;
};

} // namespace

std::vector<CssToken> CssTokenizer::tokenize(const QString &text)
{
    return Tokenizer(text).run();
}
