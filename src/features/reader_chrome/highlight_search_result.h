#pragma once

#include "reader_stores/highlight.h"

#include <QString>

// One hit of the highlights panel's search: the highlight, where it is, why
// it matched ("note", "select_text" or "context") and the text shown under
// it. A highlight gives at most one hit.
struct HighlightSearchResult
{
    Highlight highlight;
    QString chapterPath;
    QString chapterTitle;
    QString matchType;
    QString snippet;
    // The number after the last "_" of the start node id; 0 without one.
    int paragraphIndex = 0;

    bool operator==(const HighlightSearchResult &) const = default;
};
