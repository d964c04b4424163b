#pragma once

#include <QString>

// One line of a page before it is grouped into blocks: a fragment's text
// trimmed of white space, its bounds in page points (y up) and where the
// trimmed text lies in the page text.
struct RawTextLine
{
    QString text;
    double top = 0;
    double bottom = 0;
    double left = 0;
    double right = 0;
    int startOffset = 0;
    int endOffset = 0;

    double height() const { return top - bottom; }
    bool operator==(const RawTextLine &) const = default;
};
