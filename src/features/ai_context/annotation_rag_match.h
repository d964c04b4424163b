#pragma once

#include "features/ai_context/ai_context_annotation_item.h"
#include "features/ai_context/annotation_embedding_part.h"

#include <QString>

// An annotation close to a chat request: its best part's weighted cosine and
// the text of that part's best chunk.
struct AnnotationRagMatch
{
    AIContextAnnotationItem item;
    double score = 0;
    AnnotationEmbeddingPart part = AnnotationEmbeddingPart::targetText;
    QString matchedText;

    bool operator==(const AnnotationRagMatch &) const = default;
};
