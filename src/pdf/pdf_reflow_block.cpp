/*
 * Converts positions between a block's text and the page text, in both directions.
 */
#include "pdf/pdf_reflow_block.h"

#include <algorithm>

int PdfReflowBlock::globalOffsetForLocal(int local) const
{
    if (charOffsets.isEmpty())
        return startOffset;
    if (local <= 0)
        return charOffsets.constFirst();
    if (local >= charOffsets.size())
        return endOffset;
    return charOffsets[local];
}

std::optional<int> PdfReflowBlock::localOffsetForGlobal(int global) const
{
    if (global < startOffset || global > endOffset)
        return std::nullopt;
    if (charOffsets.isEmpty())
        return 0;
    // The first unit at or after the offset: with offsets 4, 5, 7, the left-out 6 gives 2.
    return int(std::lower_bound(charOffsets.begin(), charOffsets.end(), global) - charOffsets.begin());
}
