/*
 * Turns the positioned text fragments of a PDF page into flowing blocks of text. _linesOf() trims
 * fragments into lines and turns vertical writing into horizontal geometry, _segmentIntoColumns()
 * splits the lines into reading columns, and _groupIntoBlocks() joins neighbouring lines of a
 * column. Vertical positions grow upwards, so a larger top is higher on the page. Offsets into the
 * page text are carried through every step, so that each character of a block can be traced back
 * to its source.
 */
#include "features/reader/data/services/pdf/pdf_reflow_extractor.h"

#include <algorithm>
#include <cmath>

bool PdfReflowExtractor::_isMostlyVertical(const PdfPageText &pageText)
{
    qint64 vertical = 0;
    qint64 all = 0;
    for (const PdfTextFragment &fragment : pageText.fragments) {
        all += fragment.length;
        if (fragment.direction == QLatin1String("vrtl"))
            vertical += fragment.length;
    }
    // Fragments weigh by their length, and exactly half is not enough: 60 vertical characters of
    // 100 pass, 50 do not. A page without characters counts as horizontal.
    return all > 0 && vertical * 2 > all;
}

QList<RawTextLine> PdfReflowExtractor::_linesOf(const PdfPageText &pageText)
{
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
        // The start moves past the trimmed space: a fragment at 40 holding "  ab " gives a line
        // from 42 to 44.
        line.startOffset = fragment.start + int(first);
        line.endOffset = line.startOffset + int(line.text.size());
        lines.append(line);
    }
    if (!_isMostlyVertical(pageText) || lines.isEmpty())
        return lines;
    // Any constant stands in for the page height: every rule below compares
    // positions with each other, none with the page.
    double height = lines.constFirst().top;
    for (const RawTextLine &line : lines)
        height = std::max(height, line.top);
    // A quarter turn makes each vertical column a horizontal line, with the rightmost column on
    // top, as it is read first. With height 800, a column with right 500, left 480, top 700 and
    // bottom 300 becomes top 500, bottom 480, left 100, right 500. The copy is needed because the
    // fields are overwritten while they are still being read.
    for (RawTextLine &line : lines) {
        const RawTextLine upright = line;
        line.top = upright.right;
        line.bottom = upright.left;
        line.left = height - upright.top;
        line.right = height - upright.bottom;
    }
    return lines;
}

QList<PdfReflowBlock> PdfReflowExtractor::extractFromPageText(const PdfPageText &pageText) const
{
    return extractBlocks(_linesOf(pageText), pageText.pageNumber);
}

QList<PdfReflowBlock> PdfReflowExtractor::extractBlocks(const QList<RawTextLine> &lines, int pageNumber) const
{
    if (lines.isEmpty())
        return {};
    // The median is taken over the whole page, so all columns judge large text by the same
    // measure. Lines without a positive height are left out; for an even count the upper middle
    // value is used.
    QList<double> heights;
    for (const RawTextLine &line : lines)
        if (line.height() > 0)
            heights.append(line.height());
    std::sort(heights.begin(), heights.end());
    const double median = heights.isEmpty() ? 1.0 : heights[heights.size() / 2];

    QList<PdfReflowBlock> blocks;
    for (const QList<RawTextLine> &column : _segmentIntoColumns(lines)) {
        if (!column.isEmpty())
            blocks += _groupIntoBlocks(pageNumber, column, median);
    }
    return blocks;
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

QList<QList<RawTextLine>> PdfReflowExtractor::_segmentIntoColumns(const QList<RawTextLine> &lines)
{
    double minLeft = lines.isEmpty() ? 0 : lines.constFirst().left;
    double maxRight = lines.isEmpty() ? 0 : lines.constFirst().right;
    for (const RawTextLine &line : lines) {
        minLeft = std::min(minLeft, line.left);
        maxRight = std::max(maxRight, line.right);
    }
    const double width = maxRight - minLeft;
    if (!(width > 0))
        return {_sortTopToBottom(lines)};
    // The margin lets a line cross the middle slightly. With text from 50 to 550, mid is 300 and
    // margin 10: a line ending by 310 goes left, otherwise one starting from 290 goes right, and
    // the rest span.
    const double mid = minLeft + width / 2;
    const double margin = 0.02 * width;

    QList<RawTextLine> left;
    QList<RawTextLine> right;
    QList<RawTextLine> spanning;
    for (const RawTextLine &line : lines) {
        if (line.right <= mid + margin)
            left.append(line);
        else if (line.left >= mid - margin)
            right.append(line);
        else
            spanning.append(line);
    }
    // Two columns need three lines on each side and at most 15% spanning lines, so 3 of 20. The
    // minimum also guarantees that constFirst() below has an element.
    bool twoColumns = left.size() >= 3 && right.size() >= 3 && spanning.size() <= 0.15 * lines.size();
    if (twoColumns) {
        double leftEdge = right.constFirst().left;
        for (const RawTextLine &line : right)
            leftEdge = std::min(leftEdge, line.left);
        double rightEdge = left.constFirst().right;
        for (const RawTextLine &line : left)
            rightEdge = std::max(rightEdge, line.right);
        // Measures the gutter between the outermost lines of both sides; at a width of 500 it must
        // be at least 20, otherwise the page is read as one column.
        twoColumns = leftEdge - rightEdge >= 0.04 * width;
    }
    if (!twoColumns)
        return {_sortTopToBottom(lines)};
    return {_sortTopToBottom(left), _sortTopToBottom(right), _sortTopToBottom(spanning)};
}

QList<PdfReflowBlock> PdfReflowExtractor::_groupIntoBlocks(int pageNumber, const QList<RawTextLine> &lines,
                                                           double median)
{
    QList<PdfReflowBlock> blocks;
    QString buffer;
    // Holds one source offset per character of buffer, so both must grow and be cleared together.
    QList<int> offsets;
    int blockStart = lines.isEmpty() ? 0 : lines.constFirst().startOffset;
    double heightSum = 0;
    int lineCount = 0;

    const auto finish = [&](int endOffset) {
        if (buffer.isEmpty())
            return;
        // Text is flagged as large by the block's mean line height: with a median of 10, a mean of
        // 13 is flagged and 12 is not.
        const double mean = lineCount > 0 ? heightSum / lineCount : median;
        blocks.append(PdfReflowBlock{pageNumber, buffer, mean > 1.25 * median, blockStart, endOffset, offsets});
        buffer.clear();
        offsets.clear();
        heightSum = 0;
        lineCount = 0;
    };

    const RawTextLine *previous = nullptr;
    for (const RawTextLine &line : lines) {
        bool startsBlock = previous == nullptr;
        if (previous) {
            // A wide gap or a change of size ends a block. After a line of height 10, a gap of 15
            // or a next height of 13 starts a new one.
            const double gap = previous->bottom - line.top;
            startsBlock = gap > 1.4 * previous->height()
                || std::abs(line.height() - previous->height()) > 0.25 * previous->height();
        }
        if (startsBlock) {
            // The old block must be closed before blockStart moves, because finish() reads it by
            // reference. On the first line the buffer is empty and nothing is added.
            finish(previous ? previous->endOffset : blockStart);
            blockStart = line.startOffset;
        }
        if (!buffer.isEmpty()) {
            buffer += QLatin1Char(' ');
            // The joining space is not in the source, so it takes the previous line's end: "ab" at
            // 10 and "cd" at 13 give "ab cd" with offsets 10, 11, 12, 13, 14.
            offsets.append(previous->endOffset);
        }
        buffer += line.text;
        for (int i = 0; i < line.text.size(); ++i)
            offsets.append(line.startOffset + i);
        heightSum += line.height();
        ++lineCount;
        previous = &line;
    }
    // The last block has no following line to close it.
    finish(previous ? previous->endOffset : blockStart);
    return blocks;
}
