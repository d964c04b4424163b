#pragma once

#include "pdf/pdf_page_text.h"

#include <QList>
#include <QString>

// One line of a page before it is grouped into blocks: a fragment's text
// trimmed of white space, its bounds in page points (y up) and where the
// trimmed text lies in the page text.
//
// The bounds hold every character's box, and a maths symbol's box may be
// twice the type's height (a symbol font's box); typeTop and typeBottom are
// the middle of the letters' boxes, the line's type, where they are known
// (typeTop > typeBottom). Sizes and gaps between lines are read from them.
// charRects, where known, hold one box per code unit of text: a line the
// engine ran across two captions side by side can be parted at a space.
struct RawTextLine
{
    QString text;
    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;
    int startOffset = 0;
    int endOffset = 0;
    double typeTop = 0;
    double typeBottom = 0;
    QList<PdfTextRect> charRects;

    double height() const { return top - bottom; }
    bool hasType() const { return typeTop > typeBottom; }
    double textTop() const { return hasType() ? typeTop : top; }
    double textBottom() const { return hasType() ? typeBottom : bottom; }
    double textHeight() const { return textTop() - textBottom(); }
    bool operator==(const RawTextLine &) const = default;
};
