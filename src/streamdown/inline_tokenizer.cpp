/*
 * Splits the text of one block into a flat list of inline tokens in a single pass from left to
 * right. At each position tokenize tries its rules in a fixed order; the first that matches emits
 * its token and moves past it, and a character that no rule wants joins a text buffer, which is
 * flushed before the next token. Questions about what lies ahead, such as the closing bracket or
 * backtick run, go to TextTables, which scans the text once per kind of question, so many failed
 * openers do not each rescan the rest. No state is kept between calls.
 */
#include "streamdown/inline_tokenizer.h"

#include <QHash>

#include <algorithm>
#include <vector>

namespace {

// U+FEFF is named separately because QChar::isSpace does not count it as a space.
bool isAutolinkSpace(QChar c)
{
    return c.isSpace() || c == QChar(0xFEFF);
}

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

bool isBareUrlStop(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\t':
    case '\n':
    case '<':
    case '>':
    case '"':
    case '\'':
        return true;
    default:
        return false;
    }
}

bool isTrailingUrlPunctuation(QChar c)
{
    switch (c.unicode()) {
    case '.':
    case ',':
    case '!':
    case '?':
    case ')':
    case ':':
    case ';':
        return true;
    default:
        return false;
    }
}

// Lookup tables of one text, each built on first use. "next…(p)" answers
// the first position q >= p where the thing is found, or -1.
class TextTables
{
public:
    explicit TextTables(const QString &text) : _text(text), _n(text.size()) {}

    int nextDollar(qsizetype p) { return at(_nextDollar, p, [this](qsizetype q) { return isDollar(q); }); }
    int nextDoubleDollar(qsizetype p)
    {
        // isDollar checks its bound, so asking about q + 1 at the last character is simply false.
        return at(_nextDoubleDollar, p, [this](qsizetype q) { return isDollar(q) && isDollar(q + 1); });
    }
    int nextGreater(qsizetype p)
    {
        return at(_nextGreater, p, [this](qsizetype q) { return _text.at(q) == QLatin1Char('>'); });
    }
    int nextLess(qsizetype p)
    {
        return at(_nextLess, p, [this](qsizetype q) { return _text.at(q) == QLatin1Char('<'); });
    }
    int nextBareUrlStop(qsizetype p)
    {
        return at(_nextBareStop, p, [this](qsizetype q) { return isBareUrlStop(_text.at(q)); });
    }
    int nextNonBlank(qsizetype p)
    {
        // Only spaces and tabs are skipped; a newline counts as the next non-blank character.
        return at(_nextNonBlank, p, [this](qsizetype q) { return !isSpaceOrTab(_text.at(q)); });
    }
    // The end of a link URL: ")", space, tab or double quote not skipped by a backslash.
    int nextUrlStop(qsizetype p)
    {
        return at(_nextUrlStop, p, [this](qsizetype q) {
            const QChar c = _text.at(q);
            return !escaped(q)
                && (c == QLatin1Char(')') || c == QLatin1Char(' ') || c == QLatin1Char('\t')
                    || c == QLatin1Char('"'));
        });
    }
    int nextTitleQuote(qsizetype p)
    {
        return at(_nextQuote, p, [this](qsizetype q) { return !escaped(q) && _text.at(q) == QLatin1Char('"'); });
    }

    // The "]" that closes the "[" at s (depth counting, backslash pairs skipped), or -1.
    int closingBracket(qsizetype s)
    {
        if (escaped(s)) {
            // Not reachable from the tokenizer's loop (an escaped "[" is taken by
            // the escape rule); answered by a direct scan all the same.
            int depth = 1;
            for (qsizetype q = s + 1; q < _n; ++q) {
                const QChar c = _text.at(q);
                if (c == QLatin1Char('\\')) {
                    ++q;
                } else if (c == QLatin1Char('[')) {
                    ++depth;
                } else if (c == QLatin1Char(']') && --depth == 0) {
                    return int(q);
                }
            }
            return -1;
        }
        if (_partner.empty()) {
            // One pass with a stack pairs all brackets of the text: in "[a[b]c]" the "]" at 4 pops
            // the "[" at 2 and the "]" at 6 pops the one at 0. A "[" that is never closed keeps
            // -1, and a "]" without an opener is ignored. The answer equals counting depth from s,
            // without a new scan per "[".
            _partner.assign(_n, -1);
            std::vector<int> open;
            for (qsizetype q = 0; q < _n; ++q) {
                if (escaped(q))
                    continue;
                const QChar c = _text.at(q);
                if (c == QLatin1Char('[')) {
                    open.push_back(int(q));
                } else if (c == QLatin1Char(']') && !open.empty()) {
                    _partner[open.back()] = int(q);
                    open.pop_back();
                }
            }
        }
        return _partner[s];
    }

    // The start of the first backtick run after s of exactly `length` backticks, or -1.
    int closingBacktickRun(qsizetype s, int length)
    {
        // A flag is needed because a text without backticks leaves the hash empty even after the
        // scan.
        if (!_runsBuilt) {
            _runsBuilt = true;
            for (qsizetype q = 0; q < _n;) {
                if (_text.at(q) != QLatin1Char('`')) {
                    ++q;
                    continue;
                }
                qsizetype end = q;
                while (end < _n && _text.at(end) == QLatin1Char('`'))
                    ++end;
                // Runs are recorded whole and in ascending order, which the binary search below
                // relies on. In "``a`b``" length 2 has starts 0 and 5 and length 1 has start 3, so
                // the opener at 0 is closed at 5. Backslashes are not considered: a backtick after
                // one can still close a code span.
                _runsByLength[int(end - q)].push_back(int(q));
                q = end;
            }
        }
        const auto found = _runsByLength.constFind(length);
        if (found == _runsByLength.constEnd())
            return -1;
        // upper_bound looks strictly after s, so the opening run never finds itself.
        const auto it = std::upper_bound(found->begin(), found->end(), int(s));
        return it == found->end() ? -1 : *it;
    }

private:
    bool isDollar(qsizetype q) const { return q < _n && _text.at(q) == QLatin1Char('$'); }

    // Whether the character at q is skipped by a backslash before it. Backslash
    // pairing runs left to right from any position after a non-backslash, so
    // one table serves every scan that starts there.
    bool escaped(qsizetype q)
    {
        if (_escaped.empty()) {
            _escaped.assign(_n + 1, 0);
            // A backslash that is itself skipped does not skip the next character: in "\\[" the
            // second backslash is escaped and the bracket is not. The extra last element lets the
            // loop write i + 1 without a test.
            for (qsizetype i = 0; i < _n; ++i)
                _escaped[i + 1] = _text.at(i) == QLatin1Char('\\') && !_escaped[i];
        }
        return _escaped[q];
    }

    // Answers from a table filled from right to left, where each entry holds its own position if
    // pred matches there and otherwise its right neighbour's answer. For "a$b$" the dollar table
    // is 1, 1, 3, 3, -1, so a search from 2 gives 3. The final -1 ends the chain and keeps a built
    // table from being empty, which is the sign for "not built yet". A table must always be used
    // with the same pred, and p must not be negative.
    template <class Pred>
    int at(std::vector<int> &table, qsizetype p, Pred pred)
    {
        if (p >= _n)
            return -1;
        if (table.empty()) {
            table.assign(_n + 1, -1);
            for (qsizetype q = _n - 1; q >= 0; --q)
                table[q] = pred(q) ? int(q) : table[q + 1];
        }
        return table[p];
    }

    // Held by reference: the string must outlive the tables and stay unchanged, or the stored
    // positions no longer fit it.
    const QString &_text;
    const qsizetype _n;
    std::vector<int> _nextDollar, _nextDoubleDollar, _nextGreater, _nextLess, _nextBareStop, _nextNonBlank,
        _nextUrlStop, _nextQuote, _partner;
    std::vector<char> _escaped;
    QHash<int, std::vector<int>> _runsByLength;
    bool _runsBuilt = false;
};

struct LinkParse {
    LinkToken token;
    qsizetype end = 0; // just after the ")"
};

// Parses [text](url "title") with the "[" at s. In [a](b "c") the bracket closes at 2, the URL is
// 4 to 5, the title 7 to 8, and the ")" at 9 makes end 10. URL and title may be empty or, for the
// title, absent. The parts are cut raw, so backslashes inside them remain.
std::optional<LinkParse> parseLink(const QString &text, TextTables &tables, qsizetype s, bool isImage)
{
    const qsizetype n = text.size();
    if (s >= n || text.at(s) != QLatin1Char('['))
        return std::nullopt;
    const int close = tables.closingBracket(s);
    if (close < 0 || close + 1 >= n || text.at(close + 1) != QLatin1Char('('))
        return std::nullopt;
    int p = tables.nextNonBlank(close + 2);
    if (p < 0)
        return std::nullopt;
    int urlEnd = tables.nextUrlStop(p);
    // With no stop the URL would reach the end of the text; nextNonBlank then gives -1 and the
    // link is refused.
    if (urlEnd < 0)
        urlEnd = int(n);
    // Texts are cut only once the link is known to parse: a failed attempt
    // must not copy the rest of the block.
    const int urlStart = p;
    p = tables.nextNonBlank(urlEnd);
    int titleStart = -1;
    int titleEnd = -1;
    if (p >= 0 && text.at(p) == QLatin1Char('"')) {
        titleStart = p + 1;
        titleEnd = tables.nextTitleQuote(titleStart);
        if (titleEnd < 0)
            return std::nullopt;
        p = tables.nextNonBlank(titleEnd + 1);
    }
    if (p < 0 || text.at(p) != QLatin1Char(')'))
        return std::nullopt;
    LinkParse result;
    result.token.text = text.mid(s + 1, close - s - 1);
    result.token.url = text.mid(urlStart, urlEnd - urlStart);
    if (titleStart >= 0)
        result.token.title = text.mid(titleStart, titleEnd - titleStart);
    result.token.isImage = isImage;
    result.end = p + 1;
    return result;
}

} // namespace

bool InlineTokenizer::isIntrawordUnderscoreRun(QStringView text, qsizetype start, qsizetype length)
{
    // CommonMark's flanking rules leave such a run unable to open or close
    // emphasis. Runs beside spaces or punctuation stay delimiters.
    const auto wordCharAt = [&](qsizetype at) {
        // The edges of the text count as non-word, so a run at the start or end stays a delimiter.
        // In "snake_case" the run at 5 has "e" and "c" beside it and is text. Characters are
        // tested one UTF-16 unit at a time, so half of a surrogate pair counts as a word
        // character.
        if (at < 0 || at >= text.size())
            return false;
        const QChar c = text.at(at);
        return !c.isSpace() && !c.isPunct() && !c.isSymbol();
    };
    return wordCharAt(start - 1) && wordCharAt(start + length);
}

// A backslash before a character outside this set is ordinary text, and that character then goes
// through the rules as usual.
bool InlineTokenizer::isEscapable(QChar c)
{
    switch (c.unicode()) {
    case '\\':
    case '`':
    case '*':
    case '_':
    case '{':
    case '}':
    case '[':
    case ']':
    case '(':
    case ')':
    case '#':
    case '+':
    case '-':
    case '.':
    case '!':
    case '~':
    case '|':
        return true;
    default:
        return false;
    }
}

bool InlineTokenizer::isAngleAutolink(QStringView text)
{
    const auto plain = [](QChar c) {
        return !isAutolinkSpace(c) && c != QLatin1Char('<') && c != QLatin1Char('>');
    };
    qsizetype start = -1;
    if (text.startsWith(QLatin1String("http://")))
        start = 7;
    else if (text.startsWith(QLatin1String("https://")))
        start = 8;
    // At least one character must follow the scheme, and the schemes match in lower case only.
    if (start >= 0)
        return text.size() > start && std::all_of(text.begin() + start, text.end(), plain);
    if (!text.startsWith(QLatin1String("mailto:")))
        return false;
    const qsizetype at = text.indexOf(QLatin1Char('@'), 7);
    // Something must stand on both sides of the first "@": "mailto:a@b" has it at 8 and passes,
    // "mailto:@b" has it at 7 and fails.
    return at > 7 && at + 1 < text.size() && std::all_of(text.begin() + 7, text.end(), plain);
}

QList<InlineToken> InlineTokenizer::tokenize(const QString &text, bool math)
{
    QList<InlineToken> out;
    QString buffer;
    // Must run before a token is appended, or the text in front of it would end up behind it. An
    // empty buffer adds nothing, so no empty text tokens arise.
    const auto flush = [&] {
        if (!buffer.isEmpty()) {
            out << InlineTextToken{buffer};
            buffer.clear();
        }
    };
    TextTables tables(text);
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = text.at(i);

        // 1. Escape.
        if (c == QLatin1Char('\\') && i + 1 < n && isEscapable(text.at(i + 1))) {
            buffer += text.at(i + 1);
            i += 2;
            continue;
        }

        // 2. Line break: hard after two spaces or a backslash, else soft.
        if (c == QLatin1Char('\n')) {
            if (buffer.endsWith(QLatin1String("  "))) {
                // All trailing spaces go, not just two: "a  \nb" gives the text "a", a hard break
                // and the text "b". If only spaces were buffered, the break stands alone.
                qsizetype end = buffer.size();
                while (end > 0 && buffer.at(end - 1) == QLatin1Char(' '))
                    --end;
                buffer.truncate(end);
                flush();
                out << HardBreakToken{};
            } else if (buffer.endsWith(QLatin1Char('\\'))) {
                // A newline is not escapable, so the backslash before it was buffered as text and
                // is taken out again here.
                buffer.chop(1);
                flush();
                out << HardBreakToken{};
            } else {
                buffer += QLatin1Char(' ');
            }
            ++i;
            continue;
        }

        // 3. Code span: closed by the next run of exactly as many backticks.
        if (c == QLatin1Char('`')) {
            qsizetype run = 0;
            while (i + run < n && text.at(i + run) == QLatin1Char('`'))
                ++run;
            const int close = tables.closingBacktickRun(i, int(run));
            if (close < 0) {
                // The whole run becomes text at once; stepping by one would try its shorter tail
                // as an opener.
                buffer += text.mid(i, run);
                i += run;
                continue;
            }
            QString code = text.mid(i + run, close - i - run);
            // One space is removed from each side so that code can begin or end with a backtick:
            // "`` `a` ``" gives "`a`". Code made only of spaces is kept whole.
            if (code.size() >= 2 && code.startsWith(QLatin1Char(' ')) && code.endsWith(QLatin1Char(' '))
                && !code.trimmed().isEmpty())
                code = code.mid(1, code.size() - 2);
            flush();
            out << CodeSpanToken{code};
            i = close + run;
            continue;
        }

        // 4. Bare URL, anywhere (also inside a word).
        if (c == QLatin1Char('h')
            && (QStringView(text).mid(i).startsWith(QLatin1String("http://"))
                || QStringView(text).mid(i).startsWith(QLatin1String("https://")))) {
            int end = tables.nextBareUrlStop(i);
            if (end < 0)
                end = int(n);
            qsizetype length = end - i;
            while (length > 8 && isTrailingUrlPunctuation(text.at(i + length - 1)))
                --length;
            flush();
            out << AutolinkToken{text.mid(i, length)};
            i += length;
            continue;
        }

        // 5. Math.
        if (math && c == QLatin1Char('$')) {
            if (i + 1 < n && text.at(i + 1) == QLatin1Char('$')) {
                const int close = tables.nextDoubleDollar(i + 2);
                // The content may not be empty: for "$$$$" the closer is found right at i + 2 and
                // the first "$" ends up as text.
                if (close > i + 2) {
                    flush();
                    out << MathToken{text.mid(i + 2, close - i - 2), true};
                    i = close + 2;
                    continue;
                }
            }
            if (i + 1 < n && text.at(i + 1) != QLatin1Char(' ') && text.at(i + 1) != QLatin1Char('$')) {
                const int close = tables.nextDollar(i + 2);
                // Only the nearest "$" is tried, and a space before it rules it out: in "$5 and
                // $6" the second dollar at 7 follows a space, so both stay text. The search starts
                // at i + 2, so the content has at least one character.
                if (close >= 0 && text.at(close - 1) != QLatin1Char(' ')) {
                    flush();
                    out << MathToken{text.mid(i + 1, close - i - 1), false};
                    i = close + 1;
                    continue;
                }
            }
        }

        // 6. Autolink in angle brackets. A "<" before the ">" rules it out,
        // which also keeps the checks of all candidates linear.
        if (c == QLatin1Char('<')) {
            const int close = tables.nextGreater(i + 1);
            if (close >= 0) {
                const int inner = tables.nextLess(i + 1);
                const QStringView candidate = QStringView(text).mid(i + 1, close - i - 1);
                if ((inner < 0 || inner > close) && isAngleAutolink(candidate)) {
                    flush();
                    out << AutolinkToken{candidate.toString()};
                    i = close + 1;
                    continue;
                }
            }
        }

        // 7 and 8. Image and link.
        if ((c == QLatin1Char('!') && i + 1 < n && text.at(i + 1) == QLatin1Char('['))
            || c == QLatin1Char('[')) {
            const bool image = c == QLatin1Char('!');
            // parseLink wants the position of the "[", one further on for an image. If it fails,
            // the "!" or "[" falls through to plain text.
            if (const auto link = parseLink(text, tables, image ? i + 1 : i, image)) {
                flush();
                out << link->token;
                i = link->end;
                continue;
            }
        }

        // 9. Emphasis runs: a strong delimiter per pair, an emphasis one for the odd rest.
        if (c == QLatin1Char('*') || c == QLatin1Char('_')) {
            qsizetype run = 0;
            while (i + run < n && text.at(i + run) == c)
                ++run;
            // Only underscores get this test; a "*" between letters is still a delimiter.
            if (c == QLatin1Char('_') && isIntrawordUnderscoreRun(text, i, run)) {
                // snake_case and file_names: the underscores are text.
                buffer += text.mid(i, run);
                i += run;
                continue;
            }
            flush();
            // "***" gives one strong and one emphasis token, in that order both where a style
            // opens and where it closes.
            for (qsizetype k = 0; k < run / 2; ++k)
                out << StrongDelimToken{};
            if (run % 2 == 1)
                out << EmphasisDelimToken{c};
            i += run;
            continue;
        }

        // 10. Strikethrough.
        if (c == QLatin1Char('~') && i + 1 < n && text.at(i + 1) == QLatin1Char('~')) {
            flush();
            out << StrikeDelimToken{};
            // Tildes are taken two at a time, so "~~~" gives one delimiter and a "~" as text.
            i += 2;
            continue;
        }

        // 11. Text.
        buffer += c;
        ++i;
    }
    // Text after the last token is still in the buffer.
    flush();
    return out;
}
