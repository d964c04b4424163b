#pragma once

#include "features/ai_context/embedding_provider.h"

#include <QString>

// The user's embedding choice: a provider and its model name.
struct EmbeddingConfig
{
    EmbeddingProvider provider = EmbeddingProvider::quorvelAI;
    QString modelName = QStringLiteral("gemini-embedding-001");

    EmbeddingConfig copyWith(const QString &newModelName) const { return {provider, newModelName}; }

    bool operator==(const EmbeddingConfig &) const = default;
};
