#pragma once

#include <QList>
#include <QString>

#include <optional>

// One paragraph or heading of a reflowed page. charOffsets maps every UTF-16
// code unit of text to its offset in the page text, so selections and
// highlights in the reflowed view land on the same page offsets as in the
// page view; a joining space maps to the end of the line before it, and the
// hyphen of a word broken at a line end, left out of text, has no unit.
struct PdfReflowBlock
{
    int pageNumber = 0;
    QString text;
    bool isHeading = false;
    int startOffset = 0;
    int endOffset = 0;
    QList<int> charOffsets;

    // Page-text offset of a position in text (clamped to the block).
    int globalOffsetForLocal(int local) const;
    // Position in text of a page-text offset; nothing outside
    // [startOffset, endOffset].
    std::optional<int> localOffsetForGlobal(int global) const;

    bool operator==(const PdfReflowBlock &) const = default;
};
