#pragma once

#include <QList>
#include <QRectF>
#include <QString>

// Rectangles of page text are in page points with the origin at the bottom
// left and y growing upwards: a rectangle's top is numerically larger than its
// bottom. A plain holder rather than QRectF, whose edges assume y down.
struct PdfTextRect
{
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
    double width() const { return right - left; }
    bool operator==(const PdfTextRect &) const = default;
};

// One line of page text.
struct PdfTextFragment
{
    int start = 0;  // index into the page text
    int length = 0; // UTF-16 code units, its "\n" included
    PdfTextRect bounds;
    QList<PdfTextRect> charRects; // one per code unit of the fragment
    QString direction;            // "ltr", "vrtl" or "unknown"
    bool operator==(const PdfTextFragment &) const = default;
};

// The text of one page as offsets into it are stored (highlights, selection):
// one rectangle per UTF-16 code unit of `text`.
struct PdfPageText
{
    int pageNumber = 0; // 1-based
    QString text;
    QList<PdfTextRect> charRects;
    QList<PdfTextFragment> fragments;
    bool operator==(const PdfPageText &) const = default;
};
