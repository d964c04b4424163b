#pragma once

#include "features/ai_context/resolved_embedding_provider.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class EmbeddingProviderResolver;

// The resolution the background embedders and the retrieval services share:
// when the local model is the configured choice it is loaded first (its
// state is only known after init), then the choice is resolved.
class EmbeddingProviderLoader
{
public:
    EmbeddingProviderLoader() = delete;

    // None without a resolver or when the choice cannot be used now.
    static QCoro::Task<std::optional<ResolvedEmbeddingProvider>> load(const EmbeddingProviderResolver *resolver);
    // load() over a resolver that outlives the function (the window's).
    static std::function<QCoro::Task<std::optional<ResolvedEmbeddingProvider>>()> sourceOf(
        const EmbeddingProviderResolver *resolver);
};
