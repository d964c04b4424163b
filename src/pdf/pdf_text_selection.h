#pragma once

#include "pdf/pdf_page_text.h"

#include <QPainterPath>
#include <QRectF>
#include <QString>

#include <functional>

class QPainter;

// One end of the viewer's text selection: a character of a page text. As
// the selection's end it is inclusive.
struct PdfTextSelectionPoint
{
    PdfPageText pageText;
    int index = 0;
    bool operator==(const PdfTextSelectionPoint &) const = default;
};

// The part [start, end) of one page text.
struct PdfPageTextRange
{
    PdfPageText pageText;
    int start = 0;
    int end = 0;
    int pageNumber() const { return pageText.pageNumber; }
    QString text() const { return pageText.text.mid(start, end - start); }
    bool operator==(const PdfPageTextRange &) const = default;
};

// Where a selection handle goes: the box of the selection's first or last
// character in view coordinates, and the direction of its line.
struct PdfSelectionHandleAnchor
{
    bool isStart = true;
    QRectF rect;
    QString direction; // "ltr", "vrtl" or "unknown"
};

// A handle as the screen builds it: the area it covers (view coordinates),
// which is also where it can be grabbed, and how it is drawn.
struct PdfSelectionHandle
{
    QPainterPath shape;
    std::function<void(QPainter &)> paint;
};
