/*
 * Walks the text once from left to right and, at each index, tries escape, line break, code span,
 * bare URL, math, angle autolink, image, link, emphasis run and strike, in that order. A construct
 * that matches moves the index past itself; a character that opens nothing is added to a pending
 * text buffer. The buffer is flushed before another kind of token is emitted, so neighbouring text
 * pieces merge into one token and the order is kept. Links go through parseLink, which reports
 * where the link ends or that there is none. Strong, emphasis and strike marks come out as
 * unpaired delimiters.
 */
#pragma once

// The inline tokenizer written the slow, literal way: every closer is
// searched by scanning the rest of the text at its opener. It answers the
// same tokens as InlineTokenizer, which finds closers from tables; the tests
// compare the two.

#include "streamdown/inline_token.h"

#include <QRegularExpression>

#include <optional>

namespace reference {

// Characters missing here, such as $ and <, keep their backslash as text and can still open math
// or an autolink afterwards.
inline bool escapable(QChar c)
{
    return QStringLiteral("\\`*_{}[]()#+-.!~|").contains(c);
}

struct Link {
    LinkToken token;
    // Index in the whole text just after the closing parenthesis, where the caller resumes.
    qsizetype end;
};

// The index s must point at the bracket, so for an image the caller passes the position after the
// exclamation mark. For "[a](u)" with s = 0, close is 2, the URL starts at 4 and end is 6. Any
// failure gives nullopt, and the caller then treats the opener as text.
inline std::optional<Link> parseLink(const QString &t, qsizetype s, bool image)
{
    const qsizetype n = t.size();
    if (s >= n || t[s] != '[')
        return std::nullopt;
    int depth = 1;
    qsizetype p = s + 1;
    qsizetype close = -1;
    while (p < n) {
        // Skipping two characters keeps an escaped bracket from changing the depth. A final
        // backslash takes p to n + 1, which simply ends the loop.
        if (t[p] == '\\') {
            p += 2;
            continue;
        }
        if (t[p] == '[')
            ++depth;
        else if (t[p] == ']' && --depth == 0) {
            close = p;
            break;
        }
        ++p;
    }
    if (close < 0 || close + 1 >= n || t[close + 1] != '(')
        return std::nullopt;
    p = close + 2;
    while (p < n && (t[p] == ' ' || t[p] == '\t'))
        ++p;
    const qsizetype urlStart = p;
    // Parentheses are not balanced here: the first unescaped one ends the URL, so "f(1))" yields
    // "f(1" and leaves the last parenthesis as text.
    while (p < n && t[p] != ')' && t[p] != ' ' && t[p] != '\t' && t[p] != '"') {
        if (t[p] == '\\')
            ++p;
        ++p;
    }
    // A backslash at the very end leaves p at n + 1, so it is pulled back before the URL length is
    // computed.
    p = qMin(p, n);
    // Text and URL are cut out raw, with backslashes and inner marks kept. A title that stays
    // nullopt differs from an empty one written as two quotes.
    Link link{LinkToken{t.mid(s + 1, close - s - 1), t.mid(urlStart, p - urlStart), std::nullopt, image}, 0};
    while (p < n && (t[p] == ' ' || t[p] == '\t'))
        ++p;
    if (p < n && t[p] == '"') {
        qsizetype q = p + 1;
        while (q < n && t[q] != '"') {
            if (t[q] == '\\')
                ++q;
            ++q;
        }
        // Without a closing quote the whole link fails, rather than becoming a link without a
        // title.
        if (q >= n)
            return std::nullopt;
        link.token.title = t.mid(p + 1, q - p - 1);
        p = q + 1;
        while (p < n && (t[p] == ' ' || t[p] == '\t'))
            ++p;
    }
    if (p >= n || t[p] != ')')
        return std::nullopt;
    link.end = p + 1;
    return link;
}

inline QList<InlineToken> tokenize(const QString &t, bool math)
{
    static const QRegularExpression autolink(
        // \z: "$" would also match before a final line feed.
        QStringLiteral("^(?:https?://[^\\s<>]+|mailto:[^\\s<>@]+@[^\\s<>]+)\\z"),
        QRegularExpression::UseUnicodePropertiesOption);
    QList<InlineToken> out;
    QString buf;
    // Must run before each non-text token is appended, or the text would come out after it. An
    // empty buffer adds no token.
    auto flush = [&] {
        if (!buf.isEmpty())
            out << InlineTextToken{buf};
        buf.clear();
    };
    const qsizetype n = t.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = t[i];
        if (c == '\\' && i + 1 < n && escapable(t[i + 1])) {
            buf += t[i + 1];
            i += 2;
            continue;
        }
        if (c == '\n') {
            // Only the pending buffer is inspected. Two trailing spaces are enough for a break,
            // but all of them are removed: "a   " becomes "a".
            if (buf.endsWith(QStringLiteral("  "))) {
                while (buf.endsWith(' '))
                    buf.chop(1);
                flush();
                out << HardBreakToken{};
            } else if (buf.endsWith('\\')) {
                buf.chop(1);
                flush();
                out << HardBreakToken{};
            } else {
                buf += ' ';
            }
            ++i;
            continue;
        }
        if (c == '`') {
            qsizetype len = 0;
            while (i + len < n && t[i + len] == '`')
                ++len;
            qsizetype p = i + len;
            qsizetype close = -1;
            while (p < n) {
                if (t[p] != '`') {
                    ++p;
                    continue;
                }
                qsizetype run = 0;
                while (p + run < n && t[p + run] == '`')
                    ++run;
                // Only a run of exactly the opening length closes. Other runs are skipped whole,
                // so in "`a``b`" the double run is content.
                if (run == len) {
                    close = p;
                    break;
                }
                p += run;
            }
            // The whole run becomes text at once; otherwise its shorter tail would be tried as an
            // opener of its own.
            if (close < 0) {
                buf += t.mid(i, len);
                i += len;
                continue;
            }
            QString code = t.mid(i + len, close - i - len);
            // One space is dropped from each end. The size check stops a single space from
            // counting as both ends, and content made only of spaces is kept.
            if (code.size() >= 2 && code.startsWith(' ') && code.endsWith(' ') && !code.trimmed().isEmpty())
                code = code.mid(1, code.size() - 2);
            flush();
            out << CodeSpanToken{code};
            i = close + len;
            continue;
        }
        if (c == 'h' && (t.mid(i).startsWith(QStringLiteral("http://")) || t.mid(i).startsWith(QStringLiteral("https://")))) {
            qsizetype end = i;
            while (end < n && !QStringLiteral(" \t\n<>\"'").contains(t[end]))
                ++end;
            QString url = t.mid(i, end - i);
            while (url.size() > 8 && QStringLiteral(".,!?):;").contains(url.back()))
                url.chop(1);
            flush();
            out << AutolinkToken{url};
            i += url.size();
            continue;
        }
        if (math && c == '$') {
            if (i + 1 < n && t[i + 1] == '$') {
                const qsizetype close = t.indexOf(QStringLiteral("$$"), i + 2);
                // Rejects a missing closer (-1) and an empty body alike. "$$x$" then puts the
                // first dollar in the text, and the second opens inline math.
                if (close > i + 2) {
                    flush();
                    out << MathToken{t.mid(i + 2, close - i - 2), true};
                    i = close + 2;
                    continue;
                }
            }
            if (i + 1 < n && t[i + 1] != ' ' && t[i + 1] != '$') {
                const qsizetype close = t.indexOf('$', i + 2);
                // Only the nearest dollar is considered. In "$5 and $6" it follows a space, so the
                // opener is text and no later dollar is tried for it.
                if (close >= 0 && t[close - 1] != ' ') {
                    flush();
                    out << MathToken{t.mid(i + 1, close - i - 1), false};
                    i = close + 1;
                    continue;
                }
            }
        }
        if (c == '<') {
            const qsizetype close = t.indexOf('>', i + 1);
            if (close >= 0) {
                const QString inner = t.mid(i + 1, close - i - 1);
                if (autolink.match(inner).hasMatch()) {
                    flush();
                    out << AutolinkToken{inner};
                    i = close + 1;
                    continue;
                }
            }
        }
        if (c == '!' && i + 1 < n && t[i + 1] == '[') {
            if (const auto link = parseLink(t, i + 1, true)) {
                flush();
                out << link->token;
                i = link->end;
                continue;
            }
        }
        if (c == '[') {
            if (const auto link = parseLink(t, i, false)) {
                flush();
                out << link->token;
                i = link->end;
                continue;
            }
        }
        if (c == '*' || c == '_') {
            qsizetype len = 0;
            while (i + len < n && t[i + len] == c)
                ++len;
            // A letter or digit on both sides: an underscore run is text.
            const auto wordChar = [&](qsizetype at) {
                return at >= 0 && at < n && !t[at].isSpace() && !t[at].isPunct() && !t[at].isSymbol();
            };
            // Applies to underscores only; an asterisk inside a word remains a delimiter. At
            // either end of the text wordChar is false, so an edge run is a delimiter too.
            if (c == '_' && wordChar(i - 1) && wordChar(i + len)) {
                buf += t.mid(i, len);
                i += len;
                continue;
            }
            flush();
            // A run of three gives one strong and one emphasis, a run of five two strongs and one
            // emphasis.
            for (qsizetype k = 0; k < len / 2; ++k)
                out << StrongDelimToken{};
            if (len % 2)
                out << EmphasisDelimToken{c};
            i += len;
            continue;
        }
        if (c == '~' && i + 1 < n && t[i + 1] == '~') {
            flush();
            out << StrikeDelimToken{};
            i += 2;
            continue;
        }
        // Failed openers land here too, one character at a time, so the loop always advances.
        buf += c;
        ++i;
    }
    flush();
    return out;
}

} // namespace reference
