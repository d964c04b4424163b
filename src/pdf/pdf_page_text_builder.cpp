#include "pdf/pdf_page_text_builder.h"

#include <algorithm>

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
