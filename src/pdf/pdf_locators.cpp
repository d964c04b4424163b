/*
 * Builds and parses page node ids, and cuts a highlight that may span several pages down to the
 * offsets it covers on one of them.
 */
#include "pdf/pdf_locators.h"

#include <algorithm>

namespace {
const QString kPagePrefix = QStringLiteral("page_");
}

QString pdfNodeId(int pageNumber)
{
    return kPagePrefix + QString::number(pageNumber);
}

std::optional<int> pageNumberFromNodeId(const QString &nodeId)
{
    if (!nodeId.startsWith(kPagePrefix))
        return std::nullopt;
    bool ok = false;
    // QString::toInt accepts surrounding spaces; an id never has them.
    const QStringView rest = QStringView(nodeId).mid(kPagePrefix.size());
    if (rest.isEmpty() || rest.front().isSpace() || rest.back().isSpace())
        return std::nullopt;
    const int number = rest.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return number;
}

std::optional<std::pair<int, int>> highlightRangeOnPage(const Highlight &highlight, int pageNumber,
                                                        int pageTextLength)
{
    const std::optional<int> startPage = pageNumberFromNodeId(highlight.startNodeId);
    const std::optional<int> endPage = pageNumberFromNodeId(highlight.endNodeId);
    if (!startPage || !endPage)
        return std::nullopt;
    if (pageNumber < *startPage || pageNumber > *endPage)
        return std::nullopt;
    const int length = std::max(0, pageTextLength);
    // Only the first and last page use the stored offsets. For a highlight from page 2 offset 50
    // to page 4 offset 10, with 200 units on each page, page 2 gives 50 to 200, page 3 gives 0 to
    // 200 and page 4 gives 0 to 10.
    int start = pageNumber == *startPage ? highlight.startOffset : 0;
    int end = pageNumber == *endPage ? highlight.endOffset : length;
    start = std::clamp(start, 0, length);
    end = std::clamp(end, 0, length);
    // Also reached when clamping leaves nothing, as with a start offset past the end of the page
    // text.
    if (start >= end)
        return std::nullopt;
    return std::make_pair(start, end);
}
