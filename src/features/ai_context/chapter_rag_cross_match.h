#pragma once

#include "features/ai_context/chapter_rag_source.h"

// A chunk chosen for a prompt, with the source it came from and its cosine
// with the question (0 for a neighbour without a vector).
struct ChapterRagCrossMatch
{
    ChapterRagSource source;
    ChapterChunk chunk;
    double score = 0;
};
