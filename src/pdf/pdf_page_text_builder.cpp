#include "pdf/pdf_page_text_builder.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace {

struct Line
{
    QString text;
    QList<PdfTextRect> rects; // one per code unit
    int characters = 0;       // code points
    bool vertical = false;
    PdfTextRect bounds;
};

PdfTextRect unite(const PdfTextRect &a, const PdfTextRect &b)
{
    return {std::min(a.left, b.left), std::max(a.top, b.top), std::max(a.right, b.right),
            std::min(a.bottom, b.bottom)};
}

PdfTextRect zeroWidthAfter(const PdfTextRect &before)
{
    return {before.right, before.top, before.right, before.bottom};
}

// The next box lies below the previous one (centres, y up) and shares some x.
bool stacksDownwards(const PdfTextRect &previous, const PdfTextRect &next)
{
    const double previousCentre = (previous.top + previous.bottom) / 2;
    const double nextCentre = (next.top + next.bottom) / 2;
    const double overlap = std::min(previous.right, next.right) - std::max(previous.left, next.left);
    return nextCentre < previousCentre && overlap > 0;
}

void appendWord(Line &line, const PdfTextWord &word, QList<PdfTextRect> &characterBoxes)
{
    int box = 0;
    for (int i = 0; i < word.text.size(); ++i) {
        const PdfTextRect rect = box < word.charBoxes.size() ? word.charBoxes[box] : word.bounds;
        line.text.append(word.text[i]);
        line.rects.append(rect);
        if (word.text[i].isHighSurrogate() && i + 1 < word.text.size() && word.text[i + 1].isLowSurrogate()) {
            line.text.append(word.text[++i]);
            line.rects.append(rect);
        }
        characterBoxes.append(rect);
        ++box;
    }
    line.characters += box;
}

// Gaps narrower than this (points) are no cut: lines of one paragraph may
// touch or overlap a little.
constexpr double kMinCutGap = 1.0;

struct Cut
{
    double gap = 0;
    QList<int> first;
    QList<int> second;
};

// The widest gap that splits `group` into two sets of lines, one wholly
// before the other along an axis (top to bottom, or left to right).
Cut widestCut(const QList<Line> &lines, const QList<int> &group, bool vertical)
{
    QList<int> sorted = group;
    const auto lead = [&](int i) { return vertical ? lines[i].bounds.left : -lines[i].bounds.top; };
    const auto tail = [&](int i) { return vertical ? lines[i].bounds.right : -lines[i].bounds.bottom; };
    std::stable_sort(sorted.begin(), sorted.end(), [&](int a, int b) { return lead(a) < lead(b); });
    Cut best;
    double reach = tail(sorted.first());
    for (int k = 1; k < sorted.size(); ++k) {
        const double gap = lead(sorted[k]) - reach;
        if (gap > kMinCutGap && gap > best.gap) {
            best.gap = gap;
            best.first = sorted.mid(0, k);
            best.second = sorted.mid(k);
        }
        reach = std::max(reach, tail(sorted[k]));
    }
    return best;
}

// The engine reads the two sides of a cut down the page row by row (a table
// of contents, a table with rows): it switches sides about once a line.
// Columns of running text it reads in long runs.
bool readsRowByRow(const QList<int> &group, const Cut &cut)
{
    if (cut.first.isEmpty())
        return false;
    const QSet<int> first(cut.first.cbegin(), cut.first.cend());
    int switches = 0;
    for (int k = 1; k < group.size(); ++k)
        switches += first.contains(group[k]) != first.contains(group[k - 1]) ? 1 : 0;
    return 2 * switches >= std::min(cut.first.size(), cut.second.size());
}

// Lines sharing a row: they overlap by more than half the shorter one's
// height.
bool shareRow(const PdfTextRect &a, const PdfTextRect &b)
{
    const double overlap = std::min(a.top, b.top) - std::max(a.bottom, b.bottom);
    return overlap > 0.5 * std::min(a.top - a.bottom, b.top - b.bottom);
}

// Most lines of the side stand beside another of its lines in a row: the
// cells of a table (figures in columns), whichever order the engine read
// them in. A column of running text has one line a row.
bool isMostlyCells(const QList<Line> &lines, const QList<int> &side)
{
    QList<int> sorted = side;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [&](int a, int b) { return lines[a].bounds.top > lines[b].bounds.top; });
    int inRows = 0;
    for (int k = 0; k < sorted.size(); ++k) {
        const PdfTextRect &bounds = lines[sorted[k]].bounds;
        const bool withPrevious = k > 0 && shareRow(lines[sorted[k - 1]].bounds, bounds);
        const bool withNext = k + 1 < sorted.size() && shareRow(bounds, lines[sorted[k + 1]].bounds);
        inRows += withPrevious || withNext ? 1 : 0;
    }
    return 2 * inRows > sorted.size();
}

// A table's lines row by row, top first, each row left to right.
QList<int> inRows(const QList<Line> &lines, QList<int> group)
{
    std::stable_sort(group.begin(), group.end(),
                     [&](int a, int b) { return lines[a].bounds.top > lines[b].bounds.top; });
    QList<int> ordered;
    for (qsizetype start = 0; start < group.size();) {
        qsizetype end = start + 1;
        while (end < group.size() && shareRow(lines[group[start]].bounds, lines[group[end]].bounds))
            ++end;
        QList<int> row = group.mid(start, end - start);
        std::stable_sort(row.begin(), row.end(),
                         [&](int a, int b) { return lines[a].bounds.left < lines[b].bounds.left; });
        ordered += row;
        start = end;
    }
    return ordered;
}

// Reading order of horizontal lines: cut the group recursively at its widest
// blank band, across (rows, top first) or down (columns, left first). A
// group without any cut keeps the engine's order, and so does a pair of
// sides the engine reads row by row. A table is never cut down, whatever
// order the engine read it in: its rows read across, top first, also where
// they touch. Engines put a column that starts higher before the one beside
// it; this puts it after.
void orderForReading(const QList<Line> &lines, QList<int> group, QList<int> &out)
{
    if (group.size() < 2) {
        out += group;
        return;
    }
    const Cut across = widestCut(lines, group, false);
    Cut down = widestCut(lines, group, true);
    const bool table = isMostlyCells(lines, down.first) || isMostlyCells(lines, down.second);
    if (table || readsRowByRow(group, down))
        down = Cut();
    const Cut &cut = down.gap > across.gap ? down : across;
    if (cut.first.isEmpty()) {
        out += table ? inRows(lines, group) : group;
        return;
    }
    // Each part keeps the engine's order for its own recursion.
    const auto inEngineOrder = [](QList<int> part) {
        std::sort(part.begin(), part.end());
        return part;
    };
    orderForReading(lines, inEngineOrder(cut.first), out);
    orderForReading(lines, inEngineOrder(cut.second), out);
}

} // namespace

PdfPageText buildPdfPageText(int pageNumber, const QList<PdfTextWord> &words)
{
    QList<Line> lines;
    Line current;
    QList<PdfTextRect> characterBoxes; // one per character of the current line
    for (int w = 0; w < words.size(); ++w) {
        const PdfTextWord &word = words[w];
        if (word.text.isEmpty())
            continue;
        appendWord(current, word, characterBoxes);
        const bool lineEnds = word.endsLine || w + 1 == words.size();
        if (word.spaceAfter && !lineEnds) {
            current.text.append(QLatin1Char(' '));
            current.rects.append(zeroWidthAfter(current.rects.back()));
        }
        if (lineEnds) {
            current.vertical = characterBoxes.size() > 1;
            for (int i = 1; i < characterBoxes.size() && current.vertical; ++i)
                current.vertical = stacksDownwards(characterBoxes[i - 1], characterBoxes[i]);
            current.bounds = characterBoxes.value(0);
            for (const PdfTextRect &rect : std::as_const(characterBoxes))
                current.bounds = unite(current.bounds, rect);
            lines.append(current);
            current = Line();
            characterBoxes.clear();
        }
    }

    // Vertical writing reads its columns right to left, whatever order the
    // engine found them in.
    for (auto run = lines.begin(); run != lines.end();) {
        if (!run->vertical) {
            ++run;
            continue;
        }
        auto runEnd = std::find_if(run, lines.end(), [](const Line &line) { return !line.vertical; });
        std::stable_sort(run, runEnd, [](const Line &a, const Line &b) { return a.bounds.right > b.bounds.right; });
        run = runEnd;
    }
    if (lines.size() > 1 && std::none_of(lines.cbegin(), lines.cend(), [](const Line &l) { return l.vertical; })) {
        QList<int> all(lines.size());
        std::iota(all.begin(), all.end(), 0);
        QList<int> order;
        orderForReading(lines, all, order);
        QList<Line> reordered;
        reordered.reserve(lines.size());
        for (int i : std::as_const(order))
            reordered.append(std::move(lines[i]));
        lines = std::move(reordered);
    }

    PdfPageText page;
    page.pageNumber = pageNumber;
    for (int l = 0; l < lines.size(); ++l) {
        Line &line = lines[l];
        if (l + 1 < lines.size()) {
            line.text.append(QLatin1Char('\n'));
            line.rects.append(zeroWidthAfter(line.rects.back()));
        }
        PdfTextFragment fragment;
        fragment.start = int(page.text.size());
        fragment.length = int(line.text.size());
        fragment.bounds = line.bounds;
        fragment.charRects = line.rects;
        fragment.direction = line.characters == 1 ? QStringLiteral("unknown")
            : line.vertical                       ? QStringLiteral("vrtl")
                                                  : QStringLiteral("ltr");
        page.text += line.text;
        page.charRects += line.rects;
        page.fragments.append(std::move(fragment));
    }
    return page;
}
