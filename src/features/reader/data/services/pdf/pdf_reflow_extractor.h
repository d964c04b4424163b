#pragma once

#include "features/reader/data/services/pdf/pdf_page_text.h"
#include "features/reader/data/services/pdf/pdf_reflow_block.h"
#include "features/reader/data/services/pdf/raw_text_line.h"

#include <QList>

// Paragraphs and headings of one page for reflowed reading: lines from the
// page text's fragments, a two-column page split into its columns, lines in
// reading order, grouped into blocks by the gaps and heights between them.
// Stateless; a pure function of its input.
//
// A page set mostly in vertical ("vrtl") fragments is read in a turned
// frame: each line's right edge becomes its top and the distance down the
// page its left, so the same rules read columns right to left and take the
// gaps between columns, not line heights, for paragraph breaks.
class PdfReflowExtractor
{
public:
    QList<PdfReflowBlock> extractFromPageText(const PdfPageText &pageText) const;
    QList<PdfReflowBlock> extractBlocks(const QList<RawTextLine> &lines, int pageNumber) const;

    // The lines of a page text, turned for a vertical page; for tests.
    static QList<RawTextLine> _linesOf(const PdfPageText &pageText);
    static bool _isMostlyVertical(const PdfPageText &pageText);
    static QList<QList<RawTextLine>> _segmentIntoColumns(const QList<RawTextLine> &lines);
    static QList<RawTextLine> _sortTopToBottom(QList<RawTextLine> lines);
    static QList<PdfReflowBlock> _groupIntoBlocks(int pageNumber, const QList<RawTextLine> &lines, double median);
};
