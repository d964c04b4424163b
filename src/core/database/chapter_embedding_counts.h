#pragma once

#include <QtGlobal>

// How much of a book has chapter vectors: stored rows (all models) and the
// distinct chapters they cover.
struct ChapterEmbeddingCounts
{
    qint64 rowCount = 0;
    qint64 chapterCount = 0;

    bool operator==(const ChapterEmbeddingCounts &) const = default;
};
