#pragma once

#include "features/ai_context/text_embedding_provider.h"

#include <QString>

#include <memory>

// A provider ready to embed and the id of its vector space: vectors are only
// compared or reused between equal model ids.
struct ResolvedEmbeddingProvider
{
    std::shared_ptr<TextEmbeddingProvider> provider;
    QString modelId;
};
