#pragma once

#include "features/ai_context/semantic_match.h"

#include <QList>

// What one semantic search of a book answers: the hits (best first) and the
// coverage so far, or the flag that the local model is not ready.
struct BookSemanticSearchOutcome
{
    QList<SemanticMatch> matches;
    int indexedChapters = 0;
    int totalChapters = 0; // spine entries
    bool modelUnavailable = false;
};
