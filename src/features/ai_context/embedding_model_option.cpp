/*
 * A fixed table of the embedding models each provider offers; the order matters, since callers may
 * take the first entry as the default.
 */
#include "features/ai_context/embedding_model_option.h"

QList<EmbeddingModelOption> EmbeddingModelOption::optionsFor(EmbeddingProvider provider)
{
    const QString multilingual = QStringLiteral("multilingual");
    const QString wide = QStringLiteral("multilingual (100+ languages)");
    switch (provider) {
    case EmbeddingProvider::openai:
        return {{QStringLiteral("text-embedding-3-small"), multilingual},
                {QStringLiteral("text-embedding-3-large"), multilingual}};
    case EmbeddingProvider::googleAI:
    case EmbeddingProvider::quorvelAI:
        return {{QStringLiteral("gemini-embedding-001"), wide}};
    // Neither offers a choice of model, so callers must be ready for an empty list.
    case EmbeddingProvider::local:
    case EmbeddingProvider::disabled:
        break;
    }
    return {};
}
