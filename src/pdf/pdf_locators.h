#pragma once

#include "reader_stores/highlight.h"

#include <QString>

#include <optional>
#include <utility>

// Positions in a PDF are a page and a UTF-16 offset into that page's text.
// The node id of a page is "page_" + its 1-based number; highlights of PDF
// books store these ids as their start and end node ids.

QString pdfNodeId(int pageNumber);

// The page number of a node id; nothing for anything but "page_" followed by
// a decimal integer that fits an int.
std::optional<int> pageNumberFromNodeId(const QString &nodeId);

// The part (start, end exclusive) of a highlight that lies on one page whose
// text has the given length; nothing when none of it does.
std::optional<std::pair<int, int>> highlightRangeOnPage(const Highlight &highlight, int pageNumber,
                                                        int pageTextLength);
