#pragma once

#include "pdf/pdf_line_join.h"
#include "pdf/pdf_page_text.h"
#include "pdf/pdf_reflow_block.h"
#include "pdf/raw_text_line.h"

#include <QList>

class PdfWordCensus;

// Paragraphs and headings of one page for reflowed reading: lines from the
// page text's fragments, a two-column page split into its columns, lines in
// reading order, grouped into blocks by the gaps and heights between them,
// their lines joined as PdfLineJoin reads them (a word broken with a hyphen
// at a line end whole again; with the document's word census, a compound
// broken at its own hyphen keeps it).
// Stateless; a pure function of its input.
//
// Columns: the gutter is an upright strip between line ends and line starts
// that few lines cross. Lines that cross it (a title, an abstract) cut the
// page into bands read top to bottom; inside a band the left column comes
// before the right one. A few rows of lines side by side that read as
// prose (two figures' captions, the cells of a word processor's table row)
// are read side by side, each whole; a table's short cells read by rows.
//
// Paragraphs: a gap wider than the page's usual step from line to line, a
// change of type size, or a first line set in from the column's edge after
// a line that ends a paragraph.
//
// A page set mostly in vertical ("vrtl") fragments is read in a turned
// frame: each line's right edge becomes its top and the distance down the
// page its left, so the same rules read columns right to left and take the
// gaps between columns, not line heights, for paragraph breaks.
class PdfReflowExtractor
{
public:
    QList<PdfReflowBlock> extractFromPageText(const PdfPageText &pageText,
                                              const PdfWordCensus *census = nullptr) const;
    QList<PdfReflowBlock> extractBlocks(const QList<RawTextLine> &lines, int pageNumber,
                                        const PdfWordCensus *census = nullptr) const;

    // The page's lines in the order the blocks read them, as running text
    // (PdfLineJoin::join over them; offsets into the page text). Search
    // reads this, so what reflow shows is found, also where the page text
    // holds its lines in another order. A page text without fragments reads
    // in its own order.
    static PdfLineJoin::Joined readingText(const PdfPageText &pageText,
                                           PdfLineJoin::Hyphens hyphens = PdfLineJoin::Hyphens::joinBrokenWords,
                                           const PdfWordCensus *census = nullptr);

    // The lines of a page text, turned for a vertical page; for tests.
    static QList<RawTextLine> _linesOf(const PdfPageText &pageText);
    static bool _isMostlyVertical(const PdfPageText &pageText);
    // The x range between two columns, page points.
    struct ColumnGutter
    {
        bool found = false;
        double start = 0;
        double end = 0;
    };
    static ColumnGutter _findColumnGutter(const QList<RawTextLine> &lines);
    // A column's running text: most lines start on one left edge and are
    // mostly as wide as 15 % of the page's text or wider. Or an index's
    // entries: six or more lines, and half, start on one left edge and
    // hold words. Equation numbers at the margin, or a running head with a
    // formula's part below it, are no column.
    static bool _isColumn(const QList<RawTextLine> &lines, double width);
    // More than a quarter of the lines share a row with the line above
    // (table cells).
    static bool _isMostlySideBySide(const QList<RawTextLine> &lines);
    // The lines in groups, in reading order: one group for a one-column page;
    // otherwise per band its left and right column, and the spanning lines
    // between bands.
    // With captions, whether each group is a figure's caption, whose lines
    // read as one block.
    static QList<QList<RawTextLine>> _segmentIntoColumns(const QList<RawTextLine> &lines,
                                                         QList<bool> *captions = nullptr);
    // The same before side-by-side lines are split.
    static QList<QList<RawTextLine>> _segmentIntoBands(const QList<RawTextLine> &lines);
    // Lines sorted top to bottom, in groups: the runs of rows whose lines
    // stand side by side as blocks of prose give one group for each side.
    static QList<QList<RawTextLine>> _splitSideBySide(const QList<RawTextLine> &sorted,
                                                      QList<bool> *captions = nullptr);
    static QList<RawTextLine> _sortTopToBottom(QList<RawTextLine> lines);
    // The usual distance from one line to the next, baseline to baseline,
    // in type heights; 0 where the page has too few lines to tell.
    static double _lineStep(const QList<QList<RawTextLine>> &groups);
    static QList<PdfReflowBlock> _groupIntoBlocks(int pageNumber, const QList<RawTextLine> &lines, double median,
                                                  double lineStep, const PdfWordCensus *census);
};
