/*
 * Decides how two lines of text meet at a line break, and rebuilds a stretch of text with its
 * breaks resolved. between() judges one break; join() asks it about each newline in the range and
 * notes, for each unit it keeps, the index that unit had in the source. pageRange() and
 * pageRanges() use those offsets to map a span of joined text back. The joined text and its
 * offsets must keep equal lengths, so an append or chop on one is matched on the other.
 */
#include "pdf/pdf_line_join.h"

#include "pdf/pdf_word_census.h"

#include <algorithm>

namespace {

constexpr char16_t kSoftHyphen = 0x00AD;

// A newline is not blank here, so trimming around a break stops at the neighbouring line's end.
bool pdfLineJoinBlank(QChar c)
{
    return c.isSpace() && c != QLatin1Char('\n');
}

// The word that ends `before` (its last unit the line-end hyphen at `end`)
// holds another hyphen: a compound.
bool pdfLineJoinCompound(QStringView before, qsizetype end)
{
    // For "well-known-" the scan from the last "n" reaches the first hyphen and answers true; for
    // "a-b exam-" it stops at the space and answers false.
    for (qsizetype i = end - 1; i >= 0; --i) {
        const QChar c = before.at(i);
        if (PdfLineJoin::isHyphen(c))
            return true;
        if (!c.isLetterOrNumber() && !c.isMark())
            return false;
    }
    return false;
}

// The code point that ends `text` at `end` and the one that starts it at
// `start` (an ideograph beyond the first plane is a surrogate pair).
char32_t pdfLineJoinLastPoint(QStringView text, qsizetype end)
{
    // Needs end to be at least 1; between() has already turned away empty sides.
    const QChar last = text.at(end - 1);
    if (last.isLowSurrogate() && end >= 2 && text.at(end - 2).isHighSurrogate())
        return QChar::surrogateToUcs4(text.at(end - 2), last);
    return last.unicode();
}

char32_t pdfLineJoinFirstPoint(QStringView text, qsizetype start)
{
    const QChar first = text.at(start);
    if (first.isHighSurrogate() && start + 1 < text.size() && text.at(start + 1).isLowSurrogate())
        return QChar::surrogateToUcs4(first, text.at(start + 1));
    return first.unicode();
}

} // namespace

bool PdfLineJoin::isUnspacedScript(char32_t c)
{
    return (c >= 0x2E80 && c <= 0x2FDF)     // radicals
        || (c >= 0x3001 && c <= 0x303F)     // CJK punctuation (not the ideographic space)
        || (c >= 0x3040 && c <= 0x30FF)     // hiragana, katakana
        || (c >= 0x3100 && c <= 0x312F)     // bopomofo
        || (c >= 0x31A0 && c <= 0x31FF)     // bopomofo, strokes, small katakana
        || (c >= 0x3300 && c <= 0x4DBF)     // CJK compatibility, extension A
        || (c >= 0x4E00 && c <= 0x9FFF)     // unified ideographs
        || (c >= 0xF900 && c <= 0xFAFF)     // compatibility ideographs
        || (c >= 0xFE30 && c <= 0xFE4F)     // vertical forms of punctuation
        || (c >= 0xFF01 && c <= 0xFF9F)     // full-width forms, half-width katakana
        || (c >= 0xFFE0 && c <= 0xFFE6)     // full-width signs
        || (c >= 0x1B000 && c <= 0x1B16F)   // kana supplement
        || (c >= 0x20000 && c <= 0x3FFFF);  // ideographs beyond the first plane
}

bool PdfLineJoin::isHyphen(QChar c)
{
    // Hyphen-minus, hyphen, soft hyphen.
    return c == QLatin1Char('-') || c.unicode() == 0x2010 || c.unicode() == kSoftHyphen;
}

PdfLineJoin::Kind PdfLineJoin::between(QStringView before, QStringView after, const PdfWordCensus *census)
{
    qsizetype end = before.size();
    while (end > 0 && pdfLineJoinBlank(before.at(end - 1)))
        --end;
    qsizetype start = 0;
    while (start < after.size() && pdfLineJoinBlank(after.at(start)))
        ++start;
    if (end == 0 || start == after.size())
        return Kind::space;
    // One side in such a script is enough, and this comes before the hyphen rules, so a hyphen
    // beside an ideograph is left in place.
    if (isUnspacedScript(pdfLineJoinLastPoint(before, end)) || isUnspacedScript(pdfLineJoinFirstPoint(after, start)))
        return Kind::runOn;
    if (!isHyphen(before.at(end - 1)))
        return Kind::space;
    const QChar hyphen = before.at(end - 1);
    const QChar next = after.at(start);
    // A soft hyphen marks a possible break by definition, so neither the census nor the compound
    // rule is consulted.
    if (hyphen.unicode() == kSoftHyphen)
        return next.isLetterOrNumber() ? Kind::dropHyphen : Kind::space;
    if (end < 2)
        return Kind::space;
    const QChar last = before.at(end - 2);
    if (!last.isLetterOrNumber() || !next.isLetterOrNumber())
        return Kind::space;
    // Keeps the hyphen of "1990-" before "95" (a digit), "Anglo-" before "Saxon" (a capital) and
    // "well-known-" (a compound).
    if (!last.isLetter() || !next.isLower() || pdfLineJoinCompound(before, end - 1))
        return Kind::keepHyphen;
    if (!census)
        return Kind::dropHyphen;
    // Cuts out the letters on both sides of the hyphen: "exam-" followed by "ple," asks the census
    // about "exam" and "ple".
    qsizetype headStart = end - 1;
    while (headStart > 0 && (before.at(headStart - 1).isLetter() || before.at(headStart - 1).isMark()))
        --headStart;
    qsizetype tailEnd = start;
    while (tailEnd < after.size() && (after.at(tailEnd).isLetter() || after.at(tailEnd).isMark()))
        ++tailEnd;
    return census->readsJoined(before.mid(headStart, end - 1 - headStart), after.mid(start, tailEnd - start))
        ? Kind::dropHyphen
        : Kind::keepHyphen;
}

PdfLineJoin::Joined PdfLineJoin::join(const QString &text, qsizetype from, qsizetype to, Hyphens hyphens,
                                      const PdfWordCensus *census)
{
    Joined joined;
    from = std::clamp<qsizetype>(from, 0, text.size());
    // The lower bound is from, so a reversed range gives an empty result.
    to = std::clamp<qsizetype>(to, from, text.size());
    joined.text.reserve(to - from);
    joined.offsets.reserve(to - from);
    const QStringView all(text);
    for (qsizetype i = from; i < to; ++i) {
        const QChar c = text.at(i);
        if (c != QLatin1Char('\n')) {
            joined.text.append(c);
            joined.offsets.append(int(i));
            continue;
        }
        // Finds the end of the visible line. When between() answers dropHyphen, the hyphen sits at
        // lineEnd - 1, so that index is valid below.
        qsizetype lineEnd = i;
        while (lineEnd > 0 && pdfLineJoinBlank(text.at(lineEnd - 1)))
            --lineEnd;
        // Looks at the whole text on both sides, even outside the range, so the same break is
        // judged alike wherever the range starts or ends.
        Kind kind = between(all.left(i), all.mid(i + 1), hyphens == Hyphens::joinBrokenWords ? census : nullptr);
        // A soft hyphen is never shown; any other hyphen may stay.
        if (kind == Kind::dropHyphen && hyphens == Hyphens::keepAll && text.at(lineEnd - 1).unicode() != kSoftHyphen)
            kind = Kind::keepHyphen;
        if (kind == Kind::space) {
            // Keeps a run of breaks to one space: "a", two newlines and "b" become "a b".
            if (!joined.text.isEmpty() && joined.text.back() == QLatin1Char(' '))
                continue;
            joined.text.append(QLatin1Char(' '));
            joined.offsets.append(int(i));
            continue;
        }
        // The gap closes (a hyphen kept, dropped, or lines that run on): the
        // spaces before the break go, and those after it.
        while (!joined.text.isEmpty() && pdfLineJoinBlank(joined.text.back())) {
            joined.text.chop(1);
            joined.offsets.removeLast();
        }
        // The offset check proves that the last unit held is the hyphen itself; when the range
        // starts after it, nothing is cut.
        if (kind == Kind::dropHyphen && !joined.offsets.isEmpty() && joined.offsets.back() == lineEnd - 1) {
            joined.text.chop(1);
            joined.offsets.removeLast();
            joined.droppedHyphen = true;
        }
        while (i + 1 < to && pdfLineJoinBlank(text.at(i + 1)))
            ++i;
    }
    return joined;
}

QList<std::pair<int, int>> PdfLineJoin::Joined::pageRanges(int start, int end, const QString &pageText) const
{
    QList<std::pair<int, int>> ranges;
    start = std::max(start, 0);
    end = std::min(end, int(offsets.size()));
    for (int i = start; i < end; ++i) {
        const int offset = offsets[i];
        // Skipped blanks and hyphens do not split a range. A word broken as "exam-" and "ple"
        // keeps offsets 0 to 3 and 6 to 8, and the gap at 4 and 5 is bridged into 0 to 9. Any
        // other character in the gap, or an offset that steps back, starts a new range.
        bool follows = !ranges.isEmpty() && offset >= ranges.back().second;
        for (int between = follows ? ranges.back().second : offset; follows && between < offset; ++between) {
            const QChar c = between < pageText.size() ? pageText.at(between) : QChar();
            follows = c.isSpace() || isHyphen(c);
        }
        if (follows)
            ranges.back().second = offset + 1;
        else
            ranges.append({offset, offset + 1});
    }
    return ranges;
}

std::pair<int, int> PdfLineJoin::Joined::pageRange(int start, int end) const
{
    if (offsets.isEmpty() || start >= end)
        return {0, 0};
    start = std::clamp(start, 0, int(offsets.size()) - 1);
    // At least one unit remains after clamping, so end - 1 is a valid index. The answer is one
    // span with an exclusive end, gaps included.
    end = std::clamp(end, start + 1, int(offsets.size()));
    return {offsets[start], offsets[end - 1] + 1};
}
