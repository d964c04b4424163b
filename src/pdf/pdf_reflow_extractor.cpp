#include "pdf/pdf_reflow_extractor.h"

#include "pdf/pdf_line_join.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

bool PdfReflowExtractor::_isMostlyVertical(const PdfPageText &pageText)
{
    qint64 vertical = 0;
    qint64 all = 0;
    for (const PdfTextFragment &fragment : pageText.fragments) {
        all += fragment.length;
        if (fragment.direction == QLatin1String("vrtl"))
            vertical += fragment.length;
    }
    return all > 0 && vertical * 2 > all;
}

namespace {

double pdfReflowMedian(QList<double> values)
{
    const auto middle = values.begin() + values.size() / 2;
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// The middle of the boxes of a line's letters (or, without letters, of its
// other visible characters), across the line (vertical: left to right),
// along which its type is measured: a symbol's tall box among them is
// outvoted. Nothing when the fragment has no boxes.
std::optional<std::pair<double, double>> pdfReflowTypeExtent(const QString &slice,
                                                             const QList<PdfTextRect> &rects, bool vertical)
{
    if (rects.size() != slice.size())
        return std::nullopt;
    QList<double> lows;
    QList<double> highs;
    lows.reserve(slice.size());
    highs.reserve(slice.size());
    for (const bool lettersOnly : {true, false}) {
        for (qsizetype i = 0; i < slice.size(); ++i) {
            const QChar c = slice.at(i);
            if (lettersOnly ? !c.isLetter() : c.isSpace())
                continue;
            const PdfTextRect &rect = rects[i];
            const double low = vertical ? rect.left : rect.bottom;
            const double high = vertical ? rect.right : rect.top;
            if (!(high > low))
                continue;
            lows.append(low);
            highs.append(high);
        }
        if (!lows.isEmpty())
            break;
    }
    if (lows.isEmpty())
        return std::nullopt;
    return std::make_pair(pdfReflowMedian(lows), pdfReflowMedian(highs));
}

// The text's type height: that of half its characters (a figure's many
// one-letter labels count for little); 0 without lines.
double pdfReflowTextHeight(const QList<RawTextLine> &lines)
{
    QList<std::pair<double, qsizetype>> heights;
    qsizetype characters = 0;
    for (const RawTextLine &line : lines)
        if (line.textHeight() > 0) {
            heights.append({line.textHeight(), line.text.size()});
            characters += line.text.size();
        }
    std::sort(heights.begin(), heights.end());
    double height = 0;
    for (qsizetype k = 0, counted = 0; k < heights.size() && counted * 2 < characters; ++k) {
        counted += heights[k].second;
        height = heights[k].first;
    }
    return height;
}

// What a text is made of: words, or a formula's or a plot's signs and
// figures.
struct PdfReflowMarks
{
    qsizetype letters = 0;
    qsizetype figures = 0;
    qsizetype signs = 0;
    qsizetype longestWord = 0;
};

PdfReflowMarks pdfReflowMarks(const QString &text)
{
    PdfReflowMarks marks;
    qsizetype run = 0;
    for (const QChar c : text) {
        marks.letters += c.isLetter() ? 1 : 0;
        marks.figures += c.isNumber() ? 1 : 0;
        marks.signs += !c.isLetterOrNumber() && !c.isSpace() ? 1 : 0;
        run = c.isLetter() ? run + 1 : 0;
        marks.longestWord = std::max(marks.longestWord, run);
    }
    return marks;
}

// The height of a line's letters as a heading is judged by: a maths
// font's letters may have boxes twice the type's ("∀v ∈ S : ‖v‖" in a line
// of text), so where a third of the letters or more are of the line's
// smallest size, those are its type.
double pdfReflowLetterHeight(const RawTextLine &line)
{
    if (line.charRects.size() != line.text.size())
        return line.textHeight();
    QList<double> heights;
    for (qsizetype i = 0; i < line.text.size(); ++i) {
        const PdfTextRect &rect = line.charRects[i];
        if (line.text.at(i).isLetter() && rect.top > rect.bottom)
            heights.append(rect.top - rect.bottom);
    }
    if (heights.isEmpty())
        return line.textHeight();
    std::sort(heights.begin(), heights.end());
    const auto typeEnd = std::upper_bound(heights.cbegin(), heights.cend(), 1.6 * heights.constFirst());
    const qsizetype type = typeEnd - heights.cbegin();
    if (type == heights.size() || type * 3 < heights.size())
        return line.textHeight();
    return std::min(line.textHeight(), heights[(type - 1) / 2]);
}

// Two lines overlapping by more than half the smaller one's type stand in
// one row.
bool pdfReflowSameRow(const RawTextLine &a, const RawTextLine &b)
{
    const double overlap = std::min(a.textTop(), b.textTop()) - std::max(a.textBottom(), b.textBottom());
    return overlap > 0.5 * std::min(a.textHeight(), b.textHeight());
}

// The column's left edge: the leftmost place (within one point) where at
// least a fifth of the lines, and two, start. A page of dialogue has more
// lines set in than at the edge.
double pdfReflowMargin(QList<double> lefts)
{
    std::sort(lefts.begin(), lefts.end());
    const qsizetype enough = std::max<qsizetype>(2, lefts.size() / 5);
    qsizetype end = 0;
    for (qsizetype start = 0; start < lefts.size(); ++start) {
        end = std::max(end, start);
        while (end < lefts.size() && lefts[end] - lefts[start] <= 1.0)
            ++end;
        if (end - start >= enough)
            return lefts[start];
    }
    return lefts.isEmpty() ? 0.0 : lefts.constFirst();
}

// A line whose text ends as a paragraph's last line does: a full stop,
// question or exclamation mark or a colon, maybe inside closing quotes.
bool pdfReflowEndsSentence(const QString &text)
{
    qsizetype end = text.size();
    while (end > 0 && QStringLiteral("\"'\u2019\u201D\u00BB)]").contains(text.at(end - 1)))
        --end;
    return end > 0 && QStringLiteral(".!?:").contains(text.at(end - 1));
}

int pdfReflowWordCount(const QString &text)
{
    return int(text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
}

// A list item's label at the start of a line: "1)", "a)", "iv.", "(2)",
// a bullet or a dash, then a space.
bool pdfReflowStartsItem(const QString &text)
{
    static const QRegularExpression label(QStringLiteral(
        "^(?:(?:\\d{1,2}|[a-z]|[ivx]{1,4})[.)]|\\((?:\\d{1,2}|[a-z]|[ivx]{1,4})\\)|[\u2022\u25E6\u2013\u2014*-])\\s"));
    return label.match(text).hasMatch();
}

// No letter and no digit: a bracket's piece, a proof's closing box.
bool pdfReflowIsSymbolOnly(const QString &text)
{
    return std::none_of(text.cbegin(), text.cend(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Digits only: a page number.
bool pdfReflowIsNumber(const QString &text)
{
    return !text.isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isDigit(); });
}

// The line in two: its text before `end` and from `next` on (the blanks
// between left out); the line must have its characters' boxes.
std::pair<RawTextLine, RawTextLine> pdfReflowSplit(const RawTextLine &line, qsizetype end, qsizetype next)
{
    RawTextLine first = line;
    RawTextLine second = line;
    first.text = line.text.left(end);
    first.charRects = line.charRects.mid(0, end);
    first.endOffset = line.startOffset + int(end);
    second.text = line.text.mid(next);
    second.charRects = line.charRects.mid(next);
    second.startOffset = line.startOffset + int(next);
    first.left = line.left;
    first.right = line.left;
    for (const PdfTextRect &rect : std::as_const(first.charRects))
        first.right = std::max(first.right, rect.right);
    second.left = line.right;
    for (const PdfTextRect &rect : std::as_const(second.charRects))
        if (rect.width() > 0)
            second.left = std::min(second.left, rect.left);
    return std::make_pair(first, second);
}

// The line parted at the space whose words end by x and begin after it,
// the widest blank of the line (two captions' first lines, not a justified
// line's word gap that happens to fall there); nothing without such a
// space or without the characters' boxes.
std::optional<std::pair<RawTextLine, RawTextLine>> pdfReflowPartAt(const RawTextLine &line, double x)
{
    if (line.charRects.size() != line.text.size())
        return std::nullopt;
    // The widest blank and the one after it.
    double widest = 0;
    double second = 0;
    for (qsizetype i = 1; i + 1 < line.text.size(); ++i) {
        if (!line.text.at(i).isSpace() || line.text.at(i + 1).isSpace() || line.text.at(i - 1).isSpace())
            continue;
        const double blank = line.charRects[i + 1].left - line.charRects[i - 1].right;
        second = std::max(second, std::min(widest, blank));
        widest = std::max(widest, blank);
    }
    for (qsizetype i = 1; i + 1 < line.text.size(); ++i) {
        if (!line.text.at(i).isSpace() || line.text.at(i - 1).isSpace())
            continue;
        qsizetype next = i;
        while (next < line.text.size() && line.text.at(next).isSpace())
            ++next;
        if (next == line.text.size())
            break;
        if (line.charRects[i - 1].right > x + 1.0 || line.charRects[next].left < x
            || line.charRects[next].left - line.charRects[i - 1].right < std::max(widest, 1.2 * second))
            continue;
        return pdfReflowSplit(line, i, next);
    }
    return std::nullopt;
}

// The line parted before each subfigure's label ("(a) ", "(b) ") that
// starts it or follows a blank, each piece with its label's letter (none
// for a piece before the first label). A line without its characters'
// boxes is parted only where a label starts it.
QList<std::pair<QChar, RawTextLine>> pdfReflowPartAtLabels(const RawTextLine &line)
{
    static const QRegularExpression label(QStringLiteral("\\(([a-z])\\)\\s"));
    const bool boxed = line.charRects.size() == line.text.size();
    QList<std::pair<qsizetype, QChar>> starts;
    for (QRegularExpressionMatchIterator it = label.globalMatch(line.text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const qsizetype start = match.capturedStart();
        // After a blank; or the next label after one ("(a) … als(b)": two
        // captions set so close that no space stands between them), not
        // "f(a)".
        const QChar letter = match.captured(1).at(0);
        if (start == 0 || line.text.at(start - 1).isSpace()
            || (!starts.isEmpty() && letter.unicode() == starts.constLast().second.unicode() + 1))
            starts.append({start, letter});
    }
    if (!boxed && starts.size() > 1)
        starts.resize(1);
    QList<std::pair<QChar, RawTextLine>> pieces;
    RawTextLine rest = line;
    for (qsizetype k = starts.size() - 1; k >= 0; --k) {
        const qsizetype start = starts[k].first;
        if (start == 0) {
            pieces.prepend({starts[k].second, rest});
            return pieces;
        }
        if (!boxed)
            break;
        qsizetype end = start;
        while (end > 0 && line.text.at(end - 1).isSpace())
            --end;
        const std::pair<RawTextLine, RawTextLine> two = pdfReflowSplit(rest, end, start);
        pieces.prepend({starts[k].second, two.second});
        rest = two.first;
    }
    pieces.prepend({QChar(), rest});
    return pieces;
}

// The order lines read in, each with whether it is a piece read within the
// row below it. A big operator's upper limit and the tops of its tall
// signs ("k" over a "∑", "dim K" over one, a brace's upper half) sort
// before the row of the formula they belong to, a little above it: in
// smaller type, or reaching into the row. Each reads within that row,
// before the first of its lines that starts right of it.
QList<std::pair<qsizetype, bool>> pdfReflowReadingOrder(const QList<RawTextLine> &lines, double median)
{
    QList<bool> isPiece(lines.size(), false);
    QList<QList<qsizetype>> before(lines.size());
    const auto centre = [](const RawTextLine &line) { return (line.textTop() + line.textBottom()) / 2; };
    for (qsizetype k = 1; k < lines.size(); ++k) {
        if (pdfReflowSameRow(lines[k - 1], lines[k]))
            continue;
        // The pieces: the lines from k whose middles stand level, the row's
        // first line the next below them.
        qsizetype j = k + 1;
        double lowest = centre(lines[k]);
        while (j < lines.size() && j - k < 6 && centre(lines[j]) > lowest - 0.3 * median) {
            lowest = std::min(lowest, centre(lines[j]));
            ++j;
        }
        if (j == lines.size())
            break;
        const RawTextLine &host = lines[j];
        const double letters = pdfReflowLetterHeight(host);
        if (std::abs(letters - median) >= 0.2 * median)
            continue;
        qsizetype rowEnd = j + 1;
        double rowLeft = host.left;
        double rowRight = host.right;
        double rowTop = host.textTop();
        while (rowEnd < lines.size() && pdfReflowSameRow(host, lines[rowEnd])) {
            rowLeft = std::min(rowLeft, lines[rowEnd].left);
            rowRight = std::max(rowRight, lines[rowEnd].right);
            rowTop = std::max(rowTop, lines[rowEnd].textTop());
            ++rowEnd;
        }
        // A formula's row: it states a relation.
        static const QRegularExpression relation(QStringLiteral("[=<>\u2208\u2264\u2265\u2286\u2192]"));
        const bool formula = std::any_of(lines.cbegin() + j, lines.cbegin() + rowEnd,
                                         [](const RawTextLine &line) { return relation.match(line.text).hasMatch(); });
        if (!formula)
            continue;
        const double height = host.textHeight();
        // A limit is signs and letters, or an operator's name ("dim",
        // "max"); a label set over an arrow is a word ("Bem. 15").
        static const QRegularExpression word(QStringLiteral("\\p{Lu}\\p{Ll}{2}|\\p{L}{4}"));
        const bool pieces = std::all_of(lines.cbegin() + k, lines.cbegin() + j, [&](const RawTextLine &piece) {
            const bool small = pdfReflowLetterHeight(piece) < 0.85 * letters;
            const bool unspaced = std::any_of(piece.text.cbegin(), piece.text.cend(), [](QChar c) {
                return PdfLineJoin::isUnspacedScript(c.unicode());
            });
            return (small || (pdfReflowMarks(piece.text).longestWord <= 2 && piece.textBottom() < rowTop))
                && !word.match(piece.text).hasMatch() && !unspaced && !pdfReflowStartsItem(piece.text) && piece.left >= rowLeft + 2 * height
                && piece.right <= rowRight + 0.5 * height && piece.right - piece.left < 8 * height
                && piece.textBottom() - rowTop < 0.5 * height && centre(piece) > centre(host) + 0.3 * height;
        });
        if (!pieces)
            continue;
        QList<qsizetype> held;
        for (qsizetype i = k; i < j; ++i) {
            isPiece[i] = true;
            held.append(i);
        }
        std::stable_sort(held.begin(), held.end(),
                         [&](qsizetype a, qsizetype b) { return lines[a].left < lines[b].left; });
        // Each stands over a gap in the row, with a part of the row after
        // it: a sign over a line's end is an arrow's label, one over its
        // middle a root's or a fraction's inside the line.
        qsizetype next = 0;
        bool overGaps = true;
        for (qsizetype m = j + 1; m < rowEnd; ++m)
            while (next < held.size() && lines[held[next]].left <= lines[m].left + 0.5) {
                overGaps = overGaps && lines[held[next]].left >= lines[m - 1].right - 0.25 * height;
                before[m].append(held[next++]);
            }
        if (next < held.size() || !overGaps) {
            for (qsizetype m = j + 1; m < rowEnd; ++m)
                before[m].clear();
            for (const qsizetype i : held)
                isPiece[i] = false;
            continue;
        }
        k = rowEnd - 1;
    }
    QList<std::pair<qsizetype, bool>> order;
    order.reserve(lines.size());
    for (qsizetype k = 0; k < lines.size(); ++k) {
        if (isPiece[k])
            continue;
        for (const qsizetype piece : before[k])
            order.append({piece, true});
        order.append({k, false});
    }
    return order;
}

} // namespace

QList<RawTextLine> PdfReflowExtractor::_linesOf(const PdfPageText &pageText)
{
    const bool vertical = _isMostlyVertical(pageText);
    QList<RawTextLine> lines;
    for (const PdfTextFragment &fragment : pageText.fragments) {
        const QString slice = pageText.text.mid(fragment.start, fragment.length);
        qsizetype first = 0;
        qsizetype last = slice.size();
        while (first < last && slice.at(first).isSpace())
            ++first;
        while (last > first && slice.at(last - 1).isSpace())
            --last;
        if (first == last)
            continue;
        RawTextLine line;
        line.text = slice.mid(first, last - first);
        line.top = fragment.bounds.top;
        line.bottom = fragment.bounds.bottom;
        line.left = fragment.bounds.left;
        line.right = fragment.bounds.right;
        line.startOffset = fragment.start + int(first);
        line.endOffset = line.startOffset + int(line.text.size());
        if (const auto extent = pdfReflowTypeExtent(slice, fragment.charRects, vertical)) {
            line.typeBottom = extent->first;
            line.typeTop = extent->second;
        }
        if (!vertical && fragment.charRects.size() == slice.size())
            line.charRects = fragment.charRects.mid(first, last - first);
        else if (!vertical && pageText.charRects.size() == pageText.text.size())
            line.charRects = pageText.charRects.mid(line.startOffset, line.text.size());
        lines.append(line);
    }
    if (!vertical || lines.isEmpty())
        return lines;
    // Any constant stands in for the page height: every rule below compares
    // positions with each other, none with the page.
    double height = lines.constFirst().top;
    for (const RawTextLine &line : lines)
        height = std::max(height, line.top);
    for (RawTextLine &line : lines) {
        const RawTextLine upright = line;
        line.top = upright.right;
        line.bottom = upright.left;
        line.left = height - upright.top;
        line.right = height - upright.bottom;
    }
    return lines;
}

QList<PdfReflowBlock> PdfReflowExtractor::extractFromPageText(const PdfPageText &pageText,
                                                              const PdfWordCensus *census) const
{
    return extractBlocks(_linesOf(pageText), pageText.pageNumber, census);
}

QList<PdfReflowBlock> PdfReflowExtractor::extractBlocks(const QList<RawTextLine> &lines, int pageNumber,
                                                        const PdfWordCensus *census) const
{
    if (lines.isEmpty())
        return {};
    // The type of the lines of words: a formula's many bracket pieces and
    // signs make no text size, nor do a plot's many numbers on its axes.
    // That of half their characters, where there are enough to tell: a
    // figure's many short labels count for little.
    QList<double> heights;
    QList<std::pair<double, qsizetype>> sized;
    qsizetype characters = 0;
    for (const RawTextLine &line : lines)
        if (line.textHeight() > 0 && !pdfReflowIsSymbolOnly(line.text)
            && std::any_of(line.text.cbegin(), line.text.cend(), [](QChar c) { return c.isLetter(); })) {
            heights.append(pdfReflowLetterHeight(line));
            sized.append({heights.constLast(), line.text.size()});
            characters += line.text.size();
        }
    double median = heights.isEmpty() ? 1.0 : pdfReflowMedian(heights);
    if (characters >= 200) {
        std::sort(sized.begin(), sized.end());
        qsizetype counted = 0;
        for (const auto &[height, size] : sized) {
            counted += size;
            if (counted * 2 >= characters) {
                median = height;
                break;
            }
        }
    }

    QList<bool> captions;
    const QList<QList<RawTextLine>> groups = _segmentIntoColumns(lines, &captions);
    const double lineStep = _lineStep(groups);
    QList<PdfReflowBlock> blocks;
    for (qsizetype g = 0; g < groups.size(); ++g) {
        // A caption's lines keep a step of their own, not the text's.
        if (!groups[g].isEmpty())
            blocks += _groupIntoBlocks(pageNumber, groups[g], median, captions.value(g) ? 0.0 : lineStep, census);
    }
    return blocks;
}

PdfLineJoin::Joined PdfReflowExtractor::readingText(const PdfPageText &pageText, PdfLineJoin::Hyphens hyphens,
                                                    const PdfWordCensus *census)
{
    if (pageText.fragments.isEmpty())
        return PdfLineJoin::join(pageText.text, 0, pageText.text.size(), hyphens, census);
    // The lines one after the other, a "\n" between them standing on the end
    // of the line before, as the blocks join them.
    const QList<QList<RawTextLine>> groups = _segmentIntoColumns(_linesOf(pageText));
    // Most pages hold their lines in reading order already: the page text
    // reads as it is.
    int reach = -1;
    bool inOrder = true;
    for (const QList<RawTextLine> &group : groups)
        for (const RawTextLine &line : group) {
            inOrder = inOrder && line.startOffset > reach;
            reach = line.endOffset;
        }
    if (inOrder)
        return PdfLineJoin::join(pageText.text, 0, pageText.text.size(), hyphens, census);
    QString lines;
    QList<int> pageOffsets;
    lines.reserve(pageText.text.size());
    pageOffsets.reserve(pageText.text.size());
    const RawTextLine *previous = nullptr;
    for (const QList<RawTextLine> &group : groups) {
        for (const RawTextLine &line : group) {
            if (previous) {
                lines += QLatin1Char('\n');
                pageOffsets.append(previous->endOffset);
            }
            lines += line.text;
            for (int i = 0; i < line.text.size(); ++i)
                pageOffsets.append(line.startOffset + i);
            previous = &line;
        }
    }
    PdfLineJoin::Joined joined = PdfLineJoin::join(lines, 0, lines.size(), hyphens, census);
    for (int &offset : joined.offsets)
        offset = pageOffsets[offset];
    return joined;
}

QList<RawTextLine> PdfReflowExtractor::_sortTopToBottom(QList<RawTextLine> lines)
{
    std::stable_sort(lines.begin(), lines.end(), [](const RawTextLine &a, const RawTextLine &b) {
        if (a.top != b.top)
            return a.top > b.top;
        return a.left < b.left;
    });
    return lines;
}

PdfReflowExtractor::ColumnGutter PdfReflowExtractor::_findColumnGutter(const QList<RawTextLine> &lines)
{
    ColumnGutter best;
    if (lines.size() < 6)
        return best;
    double minLeft = lines.constFirst().left;
    double maxRight = lines.constFirst().right;
    QList<double> heights;
    for (const RawTextLine &line : lines) {
        minLeft = std::min(minLeft, line.left);
        maxRight = std::max(maxRight, line.right);
        if (line.textHeight() > 0)
            heights.append(line.textHeight());
    }
    const double width = maxRight - minLeft;
    if (!(width > 0))
        return best;
    std::sort(heights.begin(), heights.end());
    const double lineHeight = heights.isEmpty() ? 0.0 : heights[heights.size() / 2];
    // Column gutters are wide (LaTeX: 10 pt at 10 pt type); a line start
    // nearer a line end than this is a word gap or a ragged edge.
    const double minGap = std::max(0.3 * lineHeight, 0.01 * width);

    QList<double> lefts;
    QList<double> rights;
    lefts.reserve(lines.size());
    rights.reserve(lines.size());
    for (const RawTextLine &line : lines) {
        lefts.append(line.left);
        rights.append(line.right);
    }
    std::sort(lefts.begin(), lefts.end());
    std::sort(rights.begin(), rights.end());

    // Every line end is a candidate gutter start; the gutter runs to the
    // first line start at least minGap after it. Lines across it, or inside
    // it (a page number between the columns), are spanning lines. Counting
    // through the sorted edges keeps a page of many cells fast.
    int bestSpanning = 0;
    const int count = int(lines.size());
    for (qsizetype i = 0; i < rights.size(); ++i) {
        const double start = rights[i];
        if (i + 1 < rights.size() && rights[i + 1] == start)
            continue;
        const auto next = std::lower_bound(lefts.cbegin(), lefts.cend(), start + minGap);
        if (next == lefts.cend())
            continue;
        const double end = *next;
        const double centre = (start + end) / 2;
        if (centre < minLeft + 0.2 * width || centre > minLeft + 0.8 * width)
            continue;
        const int left = int(i + 1);
        const int right = int(lefts.cend() - next);
        const int spanning = count - left - right;
        // Enough lines on both sides, and most of the page in the columns:
        // a page of prose with a few short or right-set lines is no layout.
        if (left < 3 || right < 3 || spanning > 2 * (left + right))
            continue;
        if (!best.found || spanning < bestSpanning
            || (spanning == bestSpanning && end - start > best.end - best.start)) {
            best = ColumnGutter{true, start, end};
            bestSpanning = spanning;
        }
    }
    if (!best.found)
        return best;
    // A table's cells also leave gutters between them, but its rows read
    // across: a side whose lines mostly stand side by side is no column.
    QList<RawTextLine> left;
    QList<RawTextLine> right;
    for (const RawTextLine &line : lines) {
        if (line.right <= best.start)
            left.append(line);
        else if (line.left >= best.end)
            right.append(line);
    }
    // A side that parts into columns of its own (the second and third of
    // an index in three) stands side by side, and is no table.
    const auto isTable = [](const QList<RawTextLine> &side) {
        return _isMostlySideBySide(side) && !_findColumnGutter(side).found;
    };
    // Its rows run across the gutter too: most lines of the side with fewer
    // lines stand on a line of the other side. Two columns of lists (symbols
    // beside their meanings) each keep a line pitch of their own.
    const auto alignedAcross = [](const QList<RawTextLine> &few, const QList<RawTextLine> &many) {
        const qsizetype aligned = std::count_if(few.cbegin(), few.cend(), [&many](const RawTextLine &line) {
            return std::any_of(many.cbegin(), many.cend(), [&line](const RawTextLine &other) {
                return std::abs(other.textBottom() - line.textBottom())
                    < 0.2 * std::min(line.textHeight(), other.textHeight());
            });
        });
        return aligned * 2 > few.size();
    };
    if ((isTable(left) || isTable(right))
        && (left.size() < right.size() ? alignedAcross(left, right) : alignedAcross(right, left)))
        return ColumnGutter{};
    // Keys beside their meanings (symbols, terms): a side much narrower
    // than the other (which parts into no columns of its own, as an
    // index's do) whose lines mostly stand in a row with a line right of
    // them. Read row by row, each key with its meaning.
    const qsizetype keyed = std::count_if(left.cbegin(), left.cend(), [&lines](const RawTextLine &key) {
        return std::any_of(lines.cbegin(), lines.cend(), [&key](const RawTextLine &other) {
            return other.left > key.right && pdfReflowSameRow(key, other);
        });
    });
    const auto sideWidth = [](const QList<RawTextLine> &side) {
        double from = side.constFirst().left;
        double to = side.constFirst().right;
        for (const RawTextLine &line : side) {
            from = std::min(from, line.left);
            to = std::max(to, line.right);
        }
        return to - from;
    };
    if (!left.isEmpty() && !right.isEmpty() && keyed * 4 >= left.size() * 3
        && sideWidth(left) < 0.5 * sideWidth(right) && !_findColumnGutter(right).found)
        return ColumnGutter{};
    // A column holds running text or a list of entries; a display
    // formula's equation numbers at the right margin are no column.
    if (!_isColumn(left, width) || !_isColumn(right, width))
        return ColumnGutter{};
    return best;
}

bool PdfReflowExtractor::_isColumn(const QList<RawTextLine> &lines, double width)
{
    if (lines.isEmpty())
        return false;
    // The most lines that start on one left edge (within a point).
    const auto onOneEdge = [](const QList<RawTextLine> &some) {
        QList<double> lefts;
        for (const RawTextLine &line : some)
            lefts.append(line.left);
        std::sort(lefts.begin(), lefts.end());
        qsizetype most = 0;
        for (qsizetype start = 0, end = 0; start < lefts.size(); ++start) {
            while (end < lefts.size() && lefts[end] - lefts[start] <= 1.0)
                ++end;
            most = std::max(most, end - start);
        }
        return most;
    };
    // Running text: most lines start at the column's edge (a running
    // head and a formula's part at the right are none), and are wide.
    QList<double> widths;
    widths.reserve(lines.size());
    for (const RawTextLine &line : lines)
        widths.append(line.right - line.left);
    if (pdfReflowMedian(widths) >= 0.15 * width && onOneEdge(lines) * 2 > lines.size())
        return true;
    // An index's or a glossary's column: many lines of words on one left
    // edge, however short. Equation numbers hold no letters.
    QList<RawTextLine> worded;
    for (const RawTextLine &line : lines)
        if (std::any_of(line.text.cbegin(), line.text.cend(), [](QChar c) { return c.isLetter(); }))
            worded.append(line);
    const qsizetype entries = onOneEdge(worded);
    return entries >= 6 && entries * 2 >= lines.size();
}

bool PdfReflowExtractor::_isMostlySideBySide(const QList<RawTextLine> &lines)
{
    const QList<RawTextLine> sorted = _sortTopToBottom(lines);
    int beside = 0;
    for (qsizetype i = 1; i < sorted.size(); ++i) {
        const RawTextLine &above = sorted[i - 1];
        const RawTextLine &line = sorted[i];
        // Overlapping by more than half a line: the same row.
        if (line.textTop() - above.textBottom() > 0.5 * std::min(above.textHeight(), line.textHeight()))
            ++beside;
    }
    return beside * 4 > sorted.size();
}

QList<QList<RawTextLine>> PdfReflowExtractor::_segmentIntoColumns(const QList<RawTextLine> &lines,
                                                                  QList<bool> *captions)
{
    QList<QList<RawTextLine>> groups;
    for (const QList<RawTextLine> &group : _segmentIntoBands(lines))
        groups += _splitSideBySide(group, captions);
    return groups;
}

QList<QList<RawTextLine>> PdfReflowExtractor::_segmentIntoBands(const QList<RawTextLine> &lines)
{
    const ColumnGutter gutter = _findColumnGutter(lines);
    if (!gutter.found)
        return {_sortTopToBottom(lines)};

    // Lines across the gutter (titles, an abstract, a wide figure caption)
    // cut the page into bands; each band reads its left column, then its
    // right one, and the bands and spanning lines read top to bottom.
    QList<QList<RawTextLine>> groups;
    QList<RawTextLine> left;
    QList<RawTextLine> right;
    QList<RawTextLine> spanning;
    // A column may part into columns again (an index in three).
    const auto flushColumns = [&] {
        if (!left.isEmpty())
            groups += _segmentIntoBands(left);
        if (!right.isEmpty())
            groups += _segmentIntoBands(right);
        left.clear();
        right.clear();
    };
    const QList<RawTextLine> sorted = _sortTopToBottom(lines);
    // A running head (a page number at one side, a title at the other)
    // stands alone far above the columns: it reads first, across.
    qsizetype headEnd = 1;
    while (headEnd < sorted.size() && pdfReflowSameRow(sorted.constFirst(), sorted[headEnd]))
        ++headEnd;
    double headBottom = sorted.constFirst().textBottom();
    double headHeight = 0;
    for (qsizetype i = 0; i < headEnd; ++i) {
        headBottom = std::min(headBottom, sorted[i].textBottom());
        headHeight = std::max(headHeight, sorted[i].textHeight());
    }
    if (headEnd == sorted.size() || headBottom - sorted[headEnd].textTop() <= 1.5 * headHeight)
        headEnd = 0;
    for (qsizetype i = 0; i < sorted.size(); ++i) {
        const RawTextLine &line = sorted[i];
        if (i < headEnd) {
            spanning.append(line);
            continue;
        }
        // The short last line of a paragraph across the gutter ends left of
        // it: alone in its row, a line below, at the paragraph's left edge.
        const bool endsSpanning = !spanning.isEmpty() && line.right <= gutter.start
            && line.left < spanning.constLast().left + 1.0
            && spanning.constLast().textBottom() - line.textTop() < line.textHeight()
            && (i + 1 == sorted.size() || !pdfReflowSameRow(line, sorted[i + 1]));
        if (!endsSpanning && (line.right <= gutter.start || line.left >= gutter.end)) {
            if (!spanning.isEmpty()) {
                groups.append(spanning);
                spanning.clear();
            }
            (line.right <= gutter.start ? left : right).append(line);
        } else {
            flushColumns();
            spanning.append(line);
        }
    }
    flushColumns();
    if (!spanning.isEmpty())
        groups.append(spanning);
    return groups;
}

QList<QList<RawTextLine>> PdfReflowExtractor::_splitSideBySide(const QList<RawTextLine> &sorted,
                                                               QList<bool> *captions)
{
    QList<QList<RawTextLine>> rows;
    for (const RawTextLine &line : sorted) {
        if (!rows.isEmpty() && pdfReflowSameRow(rows.last().constFirst(), line))
            rows.last().append(line);
        else
            rows.append({line});
    }
    for (QList<RawTextLine> &row : rows)
        std::stable_sort(row.begin(), row.end(),
                         [](const RawTextLine &a, const RawTextLine &b) { return a.left < b.left; });
    // A formula's left side ("H(t, s) :=") stands at the height between
    // the rows of its cases, overlapping both, left of them: it reads
    // before them. A display's line whose box only grazes the next line's
    // is a row above it.
    const auto rightOf = [](const QList<RawTextLine> &row, const RawTextLine &line) {
        return std::all_of(row.cbegin(), row.cend(), [&line](const RawTextLine &other) {
            return other.left > line.right
                && std::min(other.top, line.top) - std::max(other.bottom, line.bottom) > 0.1 * line.textHeight();
        });
    };
    // The top of a tall bracket round the cases stands higher, right of it.
    const auto bracketAbove = [](const QList<RawTextLine> &row, const RawTextLine &line) {
        return row.size() == 1 && pdfReflowIsSymbolOnly(row.constFirst().text)
            && row.constFirst().left > line.right && row.constFirst().bottom - line.top < line.textHeight();
    };
    for (qsizetype r = 1; r + 1 < rows.size(); ++r) {
        if (rows[r].size() != 1)
            continue;
        const RawTextLine side = rows[r].constFirst();
        if (!rightOf(rows[r + 1], side))
            continue;
        qsizetype to = r;
        while (to > 0 && (rightOf(rows[to - 1], side) || bracketAbove(rows[to - 1], side)))
            --to;
        if (to < r)
            rows.move(r, to);
    }

    const auto rowHeight = [](const QList<RawTextLine> &row) {
        double height = 0;
        for (const RawTextLine &line : row)
            height = std::max(height, line.textHeight());
        return height;
    };
    // Rows of one block stand no more than a line apart; a figure between
    // them parts them.
    const auto near = [&rowHeight](const QList<RawTextLine> &above, const QList<RawTextLine> &below) {
        double bottom = above.constFirst().textBottom();
        for (const RawTextLine &line : above)
            bottom = std::min(bottom, line.textBottom());
        double top = below.constFirst().textTop();
        for (const RawTextLine &line : below)
            top = std::max(top, line.textTop());
        return bottom - top <= std::max(rowHeight(above), rowHeight(below));
    };
    using Gap = std::pair<double, double>;
    // Captions side by side whose first lines stand a word gap apart are
    // one line to the engine: parted at the space where the strip between
    // the sides begins, no piece runs across the strip's start (the right
    // caption's label may stand in the strip). A row that cannot be parted
    // so is left as it is.
    const auto uncrossed = [](QList<RawTextLine> &row, const QList<Gap> &gaps) {
        QList<RawTextLine> parted;
        for (const RawTextLine &line : std::as_const(row)) {
            QList<RawTextLine> pieces{line};
            for (const Gap &gap : gaps) {
                const RawTextLine last = pieces.constLast();
                if (!(last.left < gap.second && last.right > gap.first))
                    continue;
                if (std::optional<std::pair<RawTextLine, RawTextLine>> two = pdfReflowPartAt(last, gap.first)) {
                    pieces.last() = two->first;
                    pieces.append(two->second);
                }
            }
            parted += pieces;
        }
        for (const RawTextLine &line : std::as_const(parted))
            for (const Gap &gap : gaps)
                if (line.left < gap.first && line.right > gap.first)
                    return false;
        row = parted;
        return true;
    };
    // Words of a side's first lines: a figure's labels just above the
    // captions are none of their lines.
    const auto wordy = [](const QList<RawTextLine> &row) {
        return std::all_of(row.cbegin(), row.cend(),
                           [](const RawTextLine &line) { return pdfReflowWordCount(line.text) >= 3; });
    };

    QList<QList<RawTextLine>> groups;
    QList<QList<RawTextLine>> pending; // rows read as they stand
    const auto flushPending = [&] {
        QList<RawTextLine> group;
        for (const QList<RawTextLine> &row : std::as_const(pending))
            group += row;
        if (!group.isEmpty())
            groups.append(group);
        pending.clear();
    };
    // Subfigures' captions side by side: a row in type smaller than the
    // text's whose pieces each begin with the next label ("(a) … (b) …"),
    // their first lines apart or touching; a line below within one
    // caption's reach, from its label to the next one's, goes on with that
    // caption. Each caption reads whole. Nothing where the row is none.
    const double textHeight = pdfReflowTextHeight(sorted);
    const auto captionsAt = [&](qsizetype at, qsizetype &end) -> QList<QList<RawTextLine>> {
        const double height = rowHeight(rows[at]);
        // Smaller than the text's type, or than a figure's title on a page
        // of figures whose captions make most of its text.
        const bool smaller = height < 0.95 * textHeight
            || std::any_of(sorted.cbegin(), sorted.cend(), [height](const RawTextLine &line) {
                   return pdfReflowWordCount(line.text) >= 3 && line.textHeight() * 0.95 > height
                       && line.textHeight() < 1.5 * height;
               });
        if (!smaller)
            return {};
        QList<QList<RawTextLine>> captions;
        char16_t expected = 0;
        for (const RawTextLine &line : rows[at]) {
            for (const auto &[letter, piece] : pdfReflowPartAtLabels(line)) {
                if (letter.isNull()) {
                    // A subscript set beside its caption's line.
                    if (captions.isEmpty())
                        return {};
                    captions.last().append(piece);
                    continue;
                }
                if (!captions.isEmpty() && letter.unicode() != expected)
                    return {};
                captions.append({piece});
                expected = letter.unicode() + 1;
            }
        }
        if (captions.size() < 2)
            return {};
        end = at + 1;
        for (; end < rows.size() && near(rows[end - 1], rows[end]) && rowHeight(rows[end]) <= 1.1 * height; ++end) {
            QList<qsizetype> owners;
            for (const RawTextLine &line : rows[end]) {
                for (qsizetype c = captions.size() - 1; c >= 0; --c) {
                    const bool reaches = line.left >= captions[c].constFirst().left - height
                        && (c + 1 == captions.size() || line.right <= captions[c + 1].constFirst().left + 1.0);
                    if (reaches) {
                        owners.append(c);
                        break;
                    }
                }
            }
            if (owners.size() != rows[end].size())
                break;
            for (qsizetype k = 0; k < owners.size(); ++k)
                captions[owners[k]].append(rows[end][k]);
        }
        return captions;
    };

    QList<qsizetype> captionGroups;
    qsizetype i = 0;
    while (i < rows.size()) {
        qsizetype captionsEnd = i;
        if (const QList<QList<RawTextLine>> found = captionsAt(i, captionsEnd); !found.isEmpty()) {
            flushPending();
            for (qsizetype c = 0; c < found.size(); ++c)
                captionGroups.append(groups.size() + c);
            groups += found;
            i = captionsEnd;
            continue;
        }
        const QList<RawTextLine> &seed = rows[i];
        // The blank strips between the seed row's lines, wider than a word
        // gap, that the rows above and below leave blank too.
        QList<Gap> gaps;
        const double minGap = 0.5 * rowHeight(seed);
        for (qsizetype k = 1; k < seed.size(); ++k)
            if (seed[k].left - seed[k - 1].right > minGap)
                gaps.append({seed[k - 1].right, seed[k].left});
        if (gaps.isEmpty()) {
            pending.append(seed);
            ++i;
            continue;
        }
        qsizetype end = i + 1;
        while (end < rows.size() && near(rows[end - 1], rows[end]) && uncrossed(rows[end], gaps))
            ++end;
        // Rows above it too: a caption centred beside a longer one starts
        // lower.
        qsizetype above = 0;
        while (above < pending.size()) {
            QList<RawTextLine> &row = pending[pending.size() - above - 1];
            if (!near(row, above ? pending[pending.size() - above] : seed) || !wordy(row) || !uncrossed(row, gaps))
                break;
            ++above;
        }

        QList<QList<RawTextLine>> sides(gaps.size() + 1);
        // Rows with a line on both sides of each gap. One such row is a
        // line of prose with a wide space in it (two sentences set apart),
        // or a section number beside its title: the sides stand apart only
        // where two rows or more hold lines on both sides.
        QList<int> rowsAcross(gaps.size(), 0);
        const auto place = [&](const QList<RawTextLine> &row) {
            QList<bool> before(gaps.size(), false);
            QList<bool> after(gaps.size(), false);
            for (const RawTextLine &line : row) {
                qsizetype side = 0;
                while (side < gaps.size() && line.left > gaps[side].first)
                    ++side;
                sides[side].append(line);
                // A proof's closing box at the margin stands beside no text.
                if (pdfReflowIsSymbolOnly(line.text))
                    continue;
                for (qsizetype g = 0; g < gaps.size(); ++g) {
                    before[g] = before[g] || side <= g;
                    after[g] = after[g] || side > g;
                }
            }
            for (qsizetype g = 0; g < gaps.size(); ++g)
                rowsAcross[g] += before[g] && after[g] ? 1 : 0;
        };
        for (qsizetype k = pending.size() - above; k < pending.size(); ++k)
            place(pending[k]);
        for (qsizetype k = i; k < end; ++k)
            place(rows[k]);
        // Prose on every side: each line but a side's last holds a few
        // words. A table's cells are mostly short.
        bool prose = std::all_of(rowsAcross.cbegin(), rowsAcross.cend(), [](int rows) { return rows >= 2; });
        for (const QList<RawTextLine> &side : std::as_const(sides)) {
            for (qsizetype k = 0; prose && k + 1 < side.size(); ++k)
                prose = pdfReflowWordCount(side[k].text) >= 3;
        }
        if (!prose) {
            for (qsizetype k = i; k < end; ++k)
                pending.append(rows[k]);
            i = end;
            continue;
        }
        pending.resize(pending.size() - above);
        flushPending();
        for (const QList<RawTextLine> &side : std::as_const(sides))
            if (!side.isEmpty())
                groups.append(side);
        i = end;
    }
    flushPending();
    if (captions) {
        const qsizetype first = captions->size();
        captions->resize(first + groups.size(), false);
        for (const qsizetype g : std::as_const(captionGroups))
            (*captions)[first + g] = true;
    }
    return groups;
}

double PdfReflowExtractor::_lineStep(const QList<QList<RawTextLine>> &groups)
{
    QList<double> steps;
    for (const QList<RawTextLine> &group : groups) {
        for (qsizetype i = 1; i < group.size(); ++i) {
            const RawTextLine &above = group[i - 1];
            const RawTextLine &line = group[i];
            const double height = above.textHeight();
            if (!(height > 0) || pdfReflowSameRow(above, line)
                || std::abs(line.textHeight() - height) > 0.1 * height)
                continue;
            const double step = (above.textBottom() - line.textBottom()) / height;
            if (step > 0.3 && step < 2.5)
                steps.append(step);
        }
    }
    if (steps.size() < 3)
        return 0;
    // Most steps are within paragraphs and the smallest; the steps between
    // paragraphs are the larger ones.
    std::sort(steps.begin(), steps.end());
    return steps[steps.size() / 4];
}

QList<PdfReflowBlock> PdfReflowExtractor::_groupIntoBlocks(int pageNumber, const QList<RawTextLine> &lines,
                                                           double median, double lineStep,
                                                           const PdfWordCensus *census)
{
    // The column's edges: its left margin, and where three in four lines
    // end at the latest.
    QList<double> lefts;
    QList<double> rights;
    for (const RawTextLine &line : lines) {
        lefts.append(line.left);
        rights.append(line.right);
    }
    std::sort(rights.begin(), rights.end());
    const double margin = pdfReflowMargin(lefts);
    const double rightEdge = rights.isEmpty() ? 0.0 : rights[rights.size() * 3 / 4];
    // A short line ends a paragraph only in a column whose lines mostly
    // run to its right edge: in verse, or a list, every line is short.
    const auto reachesRight = [rightEdge](const RawTextLine &line) {
        return line.right >= rightEdge - line.textHeight();
    };
    const qsizetype reaching = std::count_if(lines.cbegin(), lines.cend(), reachesRight);
    const bool shortLinesEnd = reaching * 2 > lines.size();
    // Where Chinese or Japanese lines end when full: justified, they end
    // on one edge, the rightmost that two of them or more reach. Lines that
    // each end at a place of their own are a list's entries (three or
    // more) or a paragraph whose first line alone is full.
    QList<double> unspacedRights;
    for (const RawTextLine &line : lines)
        if (std::any_of(line.text.cbegin(), line.text.cend(),
                        [](QChar c) { return PdfLineJoin::isUnspacedScript(c.unicode()); }))
            unspacedRights.append(line.right);
    std::sort(unspacedRights.begin(), unspacedRights.end(), std::greater<>());
    double unspacedEdge = unspacedRights.size() < 3 && !unspacedRights.isEmpty()
        ? unspacedRights.constFirst()
        : std::numeric_limits<double>::infinity();
    for (qsizetype i = 1; i < unspacedRights.size(); ++i)
        if (unspacedRights[i - 1] - unspacedRights[i] <= 1.0) {
            unspacedEdge = unspacedRights[i - 1];
            break;
        }

    QList<PdfReflowBlock> blocks;
    QString buffer;
    QList<int> offsets;
    int blockStart = lines.isEmpty() ? 0 : lines.constFirst().startOffset;
    double heightSum = 0;
    int lineCount = 0;

    const auto finish = [&](int endOffset) {
        if (buffer.isEmpty())
            return;
        const double mean = lineCount > 0 ? heightSum / lineCount : median;
        // A heading is words ("第 1 章 2022 年度（…）"): a formula's or a
        // plot's labels in larger type have a sign to every letter or two,
        // or more than two figures to a letter.
        // A figure's labels ("β M", "s2", "s3 s1") are letters one by one,
        // a few apart or with figures; a heading of one letter ("I.")
        // stands alone, and Chinese or Japanese words ("第 1 章") are
        // written a character at a time.
        const PdfReflowMarks marks = pdfReflowMarks(buffer);
        const bool lettersOneByOne = marks.longestWord < 2 && (buffer.contains(QLatin1Char(' ')) || marks.figures > 0)
            && std::none_of(buffer.cbegin(), buffer.cend(),
                            [](QChar c) { return PdfLineJoin::isUnspacedScript(c.unicode()); });
        const bool isHeading = mean > 1.25 * median && marks.letters > 2 * marks.signs
            && 2 * marks.letters > marks.figures && !lettersOneByOne;
        blocks.append(PdfReflowBlock{pageNumber, buffer, isHeading, blockStart, endOffset, offsets});
        buffer.clear();
        offsets.clear();
        heightSum = 0;
        lineCount = 0;
    };

    // An index's column: most lines end in a page number ("Metrik, 6",
    // "Knoten, 20, 17–21"). A head word at the margin over its set-in
    // sub-entries is none of the headings below; the entries read on.
    static const QRegularExpression pageReference(QStringLiteral(",\\s*\\d+(?:[\u2013-]\\d+)?$"));
    const qsizetype referencing = std::count_if(lines.cbegin(), lines.cend(), [](const RawTextLine &line) {
        return pageReference.match(line.text).hasMatch();
    });
    const bool isIndex = referencing >= 6 && referencing * 2 > lines.size();

    // A heading at the margin ("Definition 2", "Beispiel 3 (Basis)"): a
    // short line that is no list item, set out from the line before it
    // and from the line after it (or with a formula far below it). It
    // stands as a block of its own.
    const double bodyHeight = pdfReflowTextHeight(lines);
    // Where justified lines end: the rightmost place (within a point) that
    // two lines reach. Many short lines of formulas pull the three-in-four
    // edge in as far as a heading's words.
    double justifiedEdge = rightEdge;
    for (qsizetype i = rights.size() - 1; i > 0; --i)
        if (rights[i] - rights[i - 1] <= 1.0) {
            justifiedEdge = std::max(rightEdge, rights[i]);
            break;
        }
    const auto isMarginHeading = [&](qsizetype k) {
        const RawTextLine &line = lines[k];
        const double height = line.textHeight();
        // A heading ends with no punctuation; a line of verse mostly does.
        const bool words = std::all_of(line.text.cbegin(), line.text.cend(), [](QChar c) {
            return c.isLetterOrNumber() || c.isSpace() || QStringLiteral("()-.,").contains(c);
        });
        if (isIndex || k + 1 == lines.size() || line.right >= (words ? justifiedEdge : rightEdge) - 2 * height
            || pdfReflowStartsItem(line.text) || QStringLiteral(",;:.!?=").contains(line.text.back()))
            return false;
        // A root's piece far right, in the row below the heading but
        // standing higher than its line, comes first: the line is the next.
        qsizetype n = k + 1;
        while (n + 1 < lines.size() && pdfReflowIsSymbolOnly(lines[n].text) && lines[n].left > line.right + 4 * height
               && pdfReflowSameRow(lines[n], lines[n + 1]))
            ++n;
        const RawTextLine &next = lines[n];
        // A title in large type broken over two lines, the second set in
        // after the chapter's number, reads as one.
        const bool sameType = std::abs(next.textHeight() - height) < 0.1 * height;
        if (sameType && height > 1.25 * bodyHeight && !pdfReflowSameRow(line, next)
            && line.textBottom() - next.textTop() < 1.4 * height)
            return false;
        // The next line set in, or far below (a displayed formula's).
        const bool nextSetIn = (next.left - line.left > 0.5 * height && !pdfReflowSameRow(line, next))
            || line.textBottom() - next.textTop() > 1.4 * height;
        // A paragraph's last line after its first, set in by an indent,
        // follows a full line and closes a sentence; a heading does not. A
        // sentence running on ("that" / "s/he") makes no heading either.
        const RawTextLine *above = k > 0 ? &lines[k - 1] : nullptr;
        const bool runsOn = above && above->text.back().isLetter() && line.text.front().isLower();
        // A line centred under one of its type, away from the margin, goes
        // on with it (a title).
        const bool centredUnder = above && line.left > margin + height && above->left > margin + height
            && std::abs(above->textHeight() - height) < 0.1 * height
            && std::abs((above->left + above->right) - (line.left + line.right)) < height;
        // At the margin under a line there too, it is set off by a line
        // closing a sentence, short or full, or by a change of type above it, begins
        // as a heading and closes no sentence (a paragraph's last line
        // does); its text below is set in by an indent, not a display's.
        const bool underClosedLine = above && std::abs(above->left - line.left) < 0.5 * height
            && next.left - line.left < 4 * height && line.textBottom() - next.textTop() < 1.4 * height
            && !pdfReflowSameRow(*above, line) && line.text.front().isUpper() && !pdfReflowEndsSentence(line.text)
            && (pdfReflowEndsSentence(above->text) || std::abs(above->textHeight() - height) > 0.2 * height);
        const bool setOut = !above || underClosedLine
            || (above->left - line.left > 0.5 * height && !pdfReflowSameRow(*above, line) && !runsOn && !centredUnder
                && !(reachesRight(*above) && above->left - line.left < 4 * height
                     && pdfReflowEndsSentence(line.text)));
        return nextSetIn && setOut;
    };

    const RawTextLine *beforePrevious = nullptr;
    const RawTextLine *previous = nullptr;
    bool previousStarted = false;
    bool previousIsHeading = false;
    // The last line read, where the line compared with is a big operator's
    // line above its limits; and that line's row, across its pieces.
    const RawTextLine *last = nullptr;
    double rowLeft = 0;
    double rowRight = 0;
    bool afterLimits = false;
    // A big operator's limits set under it in smaller type ("⋃" over
    // "U ⊆ M" and "U ∈ T"): they stand within the row of a line in the
    // text's type, away from its left end, close under it. They break no
    // paragraph, and the line after them goes on from the operator's line
    // as if they took no room.
    const auto isLimit = [&](qsizetype k) {
        const RawTextLine &line = lines[k];
        if (!previous || pdfReflowSameRow(*last, line))
            return false;
        // A label set over a sign of the line below ("Satz 4.1" over an
        // arrow) reaches into that line; limits stand clear above the next.
        if ((k + 1 < lines.size() && line.textBottom() < lines[k + 1].textTop()) || pdfReflowStartsItem(line.text))
            return false;
        const double height = previous->textHeight();
        const double letters = pdfReflowLetterHeight(*previous);
        return std::abs(letters - median) < 0.2 * median && pdfReflowLetterHeight(line) < 0.85 * letters
            && line.left >= rowLeft + 2 * height && line.right <= rowRight + 0.5 * height
            && line.right - line.left < 8 * height && last->textBottom() - line.textTop() < height;
    };
    for (const auto &[k, piece] : pdfReflowReadingOrder(lines, median)) {
        const RawTextLine &line = lines[k];
        if (piece) {
            if (!buffer.isEmpty()) {
                buffer += QLatin1Char(' ');
                offsets.append(last->endOffset);
            }
            buffer += line.text;
            for (int i = 0; i < line.text.size(); ++i)
                offsets.append(line.startOffset + i);
            continue;
        }
        if (isLimit(k)) {
            buffer += QLatin1Char(' ');
            offsets.append(last->endOffset);
            buffer += line.text;
            for (int i = 0; i < line.text.size(); ++i)
                offsets.append(line.startOffset + i);
            last = &line;
            afterLimits = true;
            continue;
        }
        const bool isHeading = isMarginHeading(k);
        bool startsBlock = previous == nullptr || isHeading || previousIsHeading;
        if (previous && !startsBlock && pdfReflowSameRow(*previous, line)) {
            // A running head's page number, far from its title; or a
            // footer's, on the last line. A contents entry's number on the
            // last line stands under the entry's above it, or on a page whose
            // number stands in its head already.
            const double blank = line.left - previous->right;
            const bool pageNumber = pdfReflowIsNumber(previous->text) || pdfReflowIsNumber(line.text);
            const bool numberedAbove = (beforePrevious && pdfReflowIsNumber(beforePrevious->text)
                                        && std::abs(beforePrevious->right - line.right) < 1.0)
                || (k > 2 && pdfReflowIsNumber(lines.constFirst().text));
            startsBlock = pageNumber && blank > 4 * line.textHeight()
                && (!beforePrevious || (k + 1 == lines.size() && !numberedAbove));
        } else if (previous && !startsBlock) {
            // The type's measures, not the boxes: one maths symbol makes no
            // heading and no paragraph break.
            const double height = previous->textHeight();
            const double gap = previous->textBottom() - line.textTop();
            // A tall bracket's piece beside a formula's line has no type of
            // its own to compare.
            const auto bracketBeside = [](const RawTextLine &piece, const RawTextLine &other) {
                return piece.text.size() == 1 && pdfReflowIsSymbolOnly(piece.text)
                    && (piece.left >= other.right - 1.0 || piece.right <= other.left + 1.0);
            };
            const bool typeChanges = !bracketBeside(line, *previous) && !bracketBeside(*previous, line)
                && std::abs(line.textHeight() - height) > 0.2 * std::min(line.textHeight(), height);
            // Below the limits in a full line, whose sentence goes on in
            // the next, a skip counts from them.
            const bool underLimits = afterLimits && rowRight >= rightEdge - height;
            const double skip = underLimits ? last->textBottom() - line.textTop() : gap;
            startsBlock = skip > 1.4 * height || typeChanges;
            if (!startsBlock && !pdfReflowSameRow(*previous, line)) {
                // A skip between paragraphs, however small, where the lines
                // of a paragraph keep one step. A line pushed down by a tall
                // formula has its boxes reach into the extra space.
                // A full line whose sentence runs on into the next ends no
                // paragraph, however far the page's glue set them apart.
                const auto prose = [](const QString &text) {
                    const PdfReflowMarks marks = pdfReflowMarks(text);
                    return marks.letters > 2 * marks.signs && marks.longestWord >= 3;
                };
                const bool runsOnFull = reachesRight(*previous) && !pdfReflowEndsSentence(previous->text)
                    && previous->text.back().isLetter() && !line.text.front().isUpper() && prose(previous->text)
                    && prose(line.text);
                if (lineStep > 0 && !runsOnFull && !underLimits) {
                    const double extra = previous->textBottom() - line.textBottom() - lineStep * height;
                    const double boxExtra =
                        extra - (previous->textBottom() - previous->bottom) - (line.top - line.textTop());
                    startsBlock = std::min(extra, boxExtra) > 0.2 * height;
                }
                // A first line set in by a paragraph indent, after a line
                // that ends a paragraph (short, or closing a sentence), or
                // after a one-line paragraph set in as far (dialogue); the
                // lines of a quotation set in as a whole follow each other.
                const double indent = line.left - margin;
                const bool setIn = indent > 0.5 * height && indent < 4 * height;
                const bool endsSentence = pdfReflowEndsSentence(previous->text);
                // A short line after a full one: verse quoted in prose keeps
                // its lines, each as short as the one before it. Where most
                // lines are short (verse), a line closing a sentence ends a
                // paragraph only after a full line, as prose's last line does.
                const bool afterFullLine = !previousStarted && beforePrevious && reachesRight(*beforePrevious);
                const bool endsShort = shortLinesEnd && previous->right < rightEdge - height && afterFullLine;
                const bool previousEnds = endsShort || (endsSentence && (shortLinesEnd || afterFullLine));
                const bool afterOneLineParagraph = previousStarted && endsSentence
                    && std::abs(previous->left - line.left) < 0.25 * height
                    && previous->right < rightEdge - 2 * height;
                startsBlock = startsBlock
                    || (setIn && ((previous->left < margin + 0.25 * height && previousEnds) || afterOneLineParagraph));
                // A list item: its label after the lines of the item before,
                // or after the line that leads into the list. A line of
                // prose that happens to begin so follows one at its left.
                const bool item = pdfReflowStartsItem(line.text)
                    && (std::abs(previous->left - line.left) > 0.5 * height || pdfReflowStartsItem(previous->text));
                startsBlock = startsBlock || item;
                // Chinese and Japanese prose fills its lines to the edge and
                // runs on with nothing between them, the next line from the
                // margin: a line that stops short ends its paragraph or is an
                // entry of a list, as is a line set in below a full one (a
                // contents list's chapter and its sections). A list item's
                // lines hang under its label; a quotation set in from the
                // margin is set in as far from the edge.
                const bool setInFromPrevious = line.left - previous->left > 0.5 * height
                    && !pdfReflowStartsItem(previous->text);
                const double edge = unspacedEdge - std::max(0.0, previous->left - margin);
                startsBlock = startsBlock
                    || ((previous->right < edge - 0.6 * height || setInFromPrevious)
                        && PdfLineJoin::between(previous->text, line.text) == PdfLineJoin::Kind::runOn);
            }
        }
        previousStarted = startsBlock;
        previousIsHeading = isHeading;
        if (startsBlock) {
            finish(last ? last->endOffset : blockStart);
            blockStart = line.startOffset;
        }
        // Lines join with a space; a word broken with a hyphen at the line
        // end joins whole, a hyphen of the word stays without the space, and
        // Chinese or Japanese lines run on with nothing between.
        PdfLineJoin::Kind join =
            buffer.isEmpty() ? PdfLineJoin::Kind::keepHyphen : PdfLineJoin::between(buffer, line.text, census);
        // Cells of a table's row, a blank apart, keep a space between them
        // in any script, and a row's last cell before the next row's first.
        const auto cellsApart = [](const RawTextLine &a, const RawTextLine &b) {
            return pdfReflowSameRow(a, b) && b.left - a.right > 0.5 * std::min(a.textHeight(), b.textHeight());
        };
        if (join == PdfLineJoin::Kind::runOn
            && (cellsApart(*previous, line) || (beforePrevious && cellsApart(*beforePrevious, *previous))))
            join = PdfLineJoin::Kind::space;
        switch (join) {
        case PdfLineJoin::Kind::space:
            buffer += QLatin1Char(' ');
            offsets.append(last->endOffset);
            break;
        case PdfLineJoin::Kind::dropHyphen:
            buffer.chop(1);
            offsets.removeLast();
            break;
        case PdfLineJoin::Kind::keepHyphen:
        case PdfLineJoin::Kind::runOn:
            break;
        }
        buffer += line.text;
        for (int i = 0; i < line.text.size(); ++i)
            offsets.append(line.startOffset + i);
        // A tall sign alone in its line (a root's, a bracket's, the half of
        // a "≅") has no type of its own: a block in larger type is a
        // heading by its words, each line counting by its characters (a
        // symbol in a tall font before its meaning makes no heading).
        if (!pdfReflowIsSymbolOnly(line.text)) {
            heightSum += pdfReflowLetterHeight(line) * double(line.text.size());
            lineCount += int(line.text.size());
        }
        if (previous && pdfReflowSameRow(*previous, line) && !afterLimits) {
            rowLeft = std::min(rowLeft, line.left);
            rowRight = std::max(rowRight, line.right);
        } else {
            rowLeft = line.left;
            rowRight = line.right;
        }
        beforePrevious = previous;
        previous = &line;
        last = &line;
        afterLimits = false;
    }
    finish(last ? last->endOffset : blockStart);
    return blocks;
}
