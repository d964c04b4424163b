#pragma once

#include "pdf/pdf_page_text.h"

#include <QList>
#include <QString>

// One word as the PDF engine reads it, in reading order: one box per Unicode
// character (code point) of its text, page points, y up.
struct PdfTextWord
{
    QString text;
    QList<PdfTextRect> charBoxes;
    PdfTextRect bounds;
    bool spaceAfter = false;
    bool endsLine = false; // the last word of its line
};

// Builds the page text record from the words of a page. Deterministic and
// free of normalisation: stored highlight offsets point into its text.
// - each word's characters with their boxes (a box repeated for both code
//   units of a surrogate pair; the word's bounds stand in for a missing box);
// - " " after a word that has a space after it, "\n" at each line end but the
//   page's last, each with a zero-width box at the right edge of the character
//   before;
// - one fragment per line, its length counting its "\n"; "vrtl" when its
//   boxes stack downwards with overlapping x, "unknown" for one character,
//   "ltr" otherwise; runs of vertical lines ordered right to left;
// - horizontal lines in reading order: split at the widest blank band across
//   or down the page, recursively (rows top first, columns left first); lines
//   with no such band between them keep the engine's order. Only running
//   text is split into columns: a table reads row by row.
PdfPageText buildPdfPageText(int pageNumber, const QList<PdfTextWord> &words);
