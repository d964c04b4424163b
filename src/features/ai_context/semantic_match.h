#pragma once

#include <QString>

// One hit of a book's semantic search: a chunk of a chapter and how close it
// is to the query.
struct SemanticMatch
{
    QString chapterPath;
    QString chapterTitle;
    int paragraphIndex = 0; // the chunk's first paragraph
    QString text;           // the whole chunk text: title line, overlap, body
    double score = 0.0;     // cosine similarity with the query

    bool operator==(const SemanticMatch &) const = default;
};
