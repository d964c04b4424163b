#pragma once

#include "features/ai_context/embedding_provider.h"

#include <QList>
#include <QString>

// A model a provider offers for embeddings, with the languages it covers.
// The first option of a provider is its default model.
struct EmbeddingModelOption
{
    QString modelName;
    QString coverageLabel;

    static QList<EmbeddingModelOption> optionsFor(EmbeddingProvider provider);

    bool operator==(const EmbeddingModelOption &) const = default;
};
