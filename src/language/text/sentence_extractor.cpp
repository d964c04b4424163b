/*
 * Finds the sentence around an offset, and builds a context around a selection in which the
 * selection is marked. The context code puts the two ends in order, then widens a window, by
 * paragraphs or by sentences, until the selection's share of it is small enough or the text runs
 * out. Escaping and marking come last, so lengths and offsets refer to the raw text until then.
 * PageText lets the sentence search walk across line breaks.
 */
#include "language/text/sentence_extractor.h"

#include "services/target_tags.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace {

// Looks at the character alone, so the dot in 3.14 ends a sentence too. A line break is not in the
// list, which lets a sentence run on across lines.
bool isTerminator(QChar c)
{
    switch (c.unicode()) {
    case u'.':
    case u'!':
    case u'?':
    case u'。':
    case u'！':
    case u'？':
    case u'…':
        return true;
    default:
        return false;
    }
}

// The ends of a selection: (paragraph or line index, offset in it).
struct Position
{
    int line = 0;
    int offset = 0;

    // Compares the members in the order they are declared, so line has to stay ahead of offset for
    // this to be text order.
    auto operator<=>(const Position &) const = default;
};

// Clamps both ends into the texts and puts the earlier one first.
std::pair<Position, Position> orderedEnds(const QStringList &texts, int startIndex, int startOffset, int endIndex,
                                          int endOffset)
{
    // texts must not be empty: last would be -1 and the clamp's range invalid. Both callers return
    // before that. An offset may equal the text's size, which means just behind its last
    // character.
    const int last = int(texts.size()) - 1;
    const auto clamped = [&](int index, int offset) {
        const int line = std::clamp(index, 0, last);
        return Position{line, std::clamp(offset, 0, int(texts[line].size()))};
    };
    Position start = clamped(startIndex, startOffset);
    Position end = clamped(endIndex, endOffset);
    if (end < start)
        std::swap(start, end);
    return {start, end};
}

QString selectedText(const QStringList &texts, Position start, Position end)
{
    if (start.line == end.line)
        return texts[start.line].mid(start.offset, end.offset - start.offset);
    QStringList parts{texts[start.line].mid(start.offset)};
    for (int i = start.line + 1; i < end.line; ++i)
        parts << texts[i];
    parts << texts[end.line].left(end.offset);
    return parts.join(QLatin1Char('\n'));
}

// selected / whole > 0.65, without rounding.
bool selectionTooLarge(qint64 selected, qint64 whole)
{
    // For 65 of 100 both products are 6500 and the selection passes; 66 of 100 is too large.
    return selected * 100 > whole * 65;
}

// Walks the characters of a page as one text: the position at a line's end
// is the line break after it, except after the last line, where it is the
// end of the text.
class PageText
{
public:
    // Keeps a reference, so the lines have to outlive this object, and there must be at least one.
    explicit PageText(const QStringList &lines) : _lines(lines) {}

    // The character at a position; nothing at the end of the text.
    std::optional<QChar> at(Position p) const
    {
        const QString &line = _lines[p.line];
        if (p.offset < line.size())
            return line.at(p.offset);
        if (p.line < lastLine())
            return QLatin1Char('\n');
        return std::nullopt;
    }

    std::optional<Position> before(Position p) const
    {
        if (p.offset > 0)
            return Position{p.line, p.offset - 1};
        if (p.line > 0)
            return Position{p.line - 1, int(_lines[p.line - 1].size())};
        return std::nullopt;
    }

    std::optional<Position> after(Position p) const
    {
        if (p.offset < _lines[p.line].size())
            return Position{p.line, p.offset + 1};
        if (p.line < lastLine())
            return Position{p.line + 1, 0};
        return std::nullopt;
    }

    // Goes back until the character before p is a terminator or the text begins, then skips blanks
    // and line breaks forward. That skip can pass the position it was given: in "A. B" from offset
    // 2, the blank, the result is 3.
    Position sentenceStart(Position p) const
    {
        for (;;) {
            const std::optional<Position> previous = before(p);
            if (!previous) {
                p = {};
                break;
            }
            if (isTerminator(*at(*previous)))
                break;
            p = *previous;
        }
        return skipForward(p, [](QChar c) { return c.isSpace(); });
    }

    // A terminator at p itself ends the sentence, but just behind one the search runs on: in "Ab.
    // Cd." offset 2 gives 3, and offset 3 gives 7.
    Position sentenceEnd(Position p) const
    {
        for (;;) {
            const std::optional<QChar> c = at(p);
            if (!c)
                return p;
            if (isTerminator(*c))
                return *after(p);
            p = *after(p);
        }
    }

    // Stepping back over blanks and terminators first keeps "?!" from counting as a sentence of
    // its own. In "A. B. C." from offset 6 it stops at the B and returns 3.
    std::optional<Position> previousSentenceStart(Position p) const
    {
        std::optional<Position> q = before(p);
        while (q && isGap(*at(*q)))
            q = before(*q);
        if (!q)
            return std::nullopt;
        return sentenceStart(*q);
    }

    std::optional<Position> nextSentenceEnd(Position p) const
    {
        p = skipForward(p, isGap);
        if (!at(p))
            return std::nullopt;
        return sentenceEnd(p);
    }

    // Characters from a to b, a line break counting one.
    qint64 distance(Position a, Position b) const
    {
        // a must not lie behind b. For the lines "abc" and "de", from offset 1 in the first to the
        // end of the second, it is 2 + 1 + 2 = 5.
        if (a.line == b.line)
            return b.offset - a.offset;
        qint64 length = _lines[a.line].size() - a.offset + 1;
        for (int i = a.line + 1; i < b.line; ++i)
            length += _lines[i].size() + 1;
        return length + b.offset;
    }

private:
    static bool isGap(QChar c) { return c.isSpace() || isTerminator(c); }

    template<typename Skip>
    Position skipForward(Position p, Skip skip) const
    {
        for (;;) {
            const std::optional<QChar> c = at(p);
            if (!c || !skip(*c))
                return p;
            p = *after(p);
        }
    }

    int lastLine() const { return int(_lines.size()) - 1; }

    const QStringList &_lines;
};

// A paragraph or line of the context with the marks at the given offsets
// (-1: none). The book's own text around and between them is escaped, so the
// marks are the only ones in the context.
QString markedPart(const QString &text, int startOffset, int endOffset)
{
    if (startOffset < 0 && endOffset < 0)
        return TargetTags::escape(text);
    // With one mark missing, the selection reaches to that edge of the text. The slices are
    // escaped one by one because the offsets belong to the unescaped text: "abcd" with 1 and 3 is
    // cut into a, bc and d, with the marks around bc.
    const int from = startOffset < 0 ? 0 : startOffset;
    const int to = endOffset < 0 ? int(text.size()) : endOffset;
    QString out = TargetTags::escape(text.left(from));
    if (startOffset >= 0)
        out += QStringLiteral("<target>");
    out += TargetTags::escape(text.mid(from, to - from));
    if (endOffset >= 0)
        out += QStringLiteral("</target>");
    out += TargetTags::escape(text.mid(to));
    return out;
}

} // namespace

ExtractedSentence SentenceExtractor::extractWithRange(const QString &text, int offset)
{
    if (text.isEmpty())
        return {};
    const int length = int(text.size());
    // An offset behind the end counts as the last character. The backward scan starts one before
    // it, so an offset on a terminator belongs to the sentence it closes. In "One. Two!" offset 6
    // finds the dot at 3, moves start to 5 and end to 9, and returns "Two!".
    const int at = std::clamp(offset, 0, length - 1);
    int start = 0;
    for (int i = at - 1; i >= 0; --i) {
        if (isTerminator(text.at(i))) {
            start = i + 1;
            while (start < length && text.at(start) == QLatin1Char(' '))
                ++start;
            break;
        }
    }
    int end = length;
    for (int j = at; j < length; ++j) {
        if (isTerminator(text.at(j))) {
            end = j + 1;
            break;
        }
    }
    // Takes the blanks the loop above leaves, such as tabs, line breaks and those that open the
    // text. start moves along, so it stays the offset of the first character returned.
    while (start < end && text.at(start).isSpace())
        ++start;
    while (end > start && text.at(end - 1).isSpace())
        --end;
    return {text.mid(start, end - start), start};
}

QString SentenceExtractor::extract(const QString &text, int offset)
{
    return extractWithRange(text, offset).text;
}

QString TextContextFetcher::getContextFromWidgets(const QStringList &paragraphTexts, int startParagraph,
                                                  int startOffset, int endParagraph, int endOffset)
{
    if (paragraphTexts.isEmpty())
        return {};
    const auto [start, end] = orderedEnds(paragraphTexts, startParagraph, startOffset, endParagraph, endOffset);
    const qint64 selected = selectedText(paragraphTexts, start, end).size();

    int first = start.line;
    int last = end.line;
    qint64 window = last - first;
    for (int i = first; i <= last; ++i)
        window += paragraphTexts[i].size();
    bool before = true;
    // Take three paragraphs of 100 characters with the middle one selected: 100 of 100 is too
    // large, the paragraph before makes the window 201, and 100 of 201 passes. An empty selection
    // passes at once and yields a pair of marks with nothing between them.
    while (window > 0 && selectionTooLarge(selected, window)) {
        const bool canGrowBefore = first > 0;
        const bool canGrowAfter = last < paragraphTexts.size() - 1;
        if (!canGrowBefore && !canGrowAfter)
            break;
        if (canGrowBefore && (before || !canGrowAfter))
            window += paragraphTexts[--first].size() + 1;
        else
            window += paragraphTexts[++last].size() + 1;
        before = !before;
    }

    QStringList out;
    for (int i = first; i <= last; ++i)
        out << markedPart(paragraphTexts[i], i == start.line ? start.offset : -1, i == end.line ? end.offset : -1);
    return out.join(QLatin1Char('\n'));
}

QString TextContextFetcher::getSmartPdfContext(const QStringList &pageLines, int startLine, int startOffset,
                                               int endLine, int endOffset)
{
    if (pageLines.isEmpty())
        return {};
    const auto [start, end] = orderedEnds(pageLines, startLine, startOffset, endLine, endOffset);
    const qint64 selected = selectedText(pageLines, start, end).size();
    if (selected == 0)
        return {};

    const PageText page(pageLines);
    // A selection that begins in the blanks after a sentence would otherwise
    // have its start skipped, and lose its marker when that is a line break.
    Position from = std::min(page.sentenceStart(start), start);
    Position to = page.sentenceEnd(end);
    bool before = true;
    for (;;) {
        const qint64 length = page.distance(from, to);
        if (length > 0 && !selectionTooLarge(selected, length))
            break;
        const auto growBefore = [&] {
            const std::optional<Position> p = page.previousSentenceStart(from);
            if (!p || !(*p < from))
                return false;
            from = *p;
            return true;
        };
        const auto growAfter = [&] {
            const std::optional<Position> p = page.nextSentenceEnd(to);
            if (!p || !(to < *p))
                return false;
            to = *p;
            return true;
        };
        // The || stops at the first side that grew, so a round adds one sentence; the other side
        // steps in when the preferred one has none left.
        const bool grown = before ? (growBefore() || growAfter()) : (growAfter() || growBefore());
        if (!grown)
            break;
        before = !before;
    }

    QStringList out;
    for (int i = from.line; i <= to.line; ++i) {
        const int lineStart = i == from.line ? from.offset : 0;
        const int lineEnd = i == to.line ? to.offset : int(pageLines[i].size());
        const QString part = pageLines[i].mid(lineStart, lineEnd - lineStart);
        // The offsets are shifted into the cut part: with from at 4 and the selection at 10 in the
        // same line, the mark goes in at 6.
        out << markedPart(part, i == start.line ? std::clamp(start.offset, lineStart, lineEnd) - lineStart : -1,
                          i == end.line ? std::clamp(end.offset, lineStart, lineEnd) - lineStart : -1);
    }
    return out.join(QLatin1Char('\n'));
}
