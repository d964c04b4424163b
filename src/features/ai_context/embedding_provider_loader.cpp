/*
 * Wraps the resolver with the waiting step that the local model needs, working on its own copy of
 * the resolver throughout.
 */
#include "features/ai_context/embedding_provider_loader.h"

#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/local_embedding_model_manager.h"

QCoro::Task<std::optional<ResolvedEmbeddingProvider>> EmbeddingProviderLoader::load(
    const EmbeddingProviderResolver *resolver)
{
    if (!resolver)
        co_return std::nullopt;
    // A copy: the caller's resolver may be gone when init resumes.
    const EmbeddingProviderResolver resolving = *resolver;
    // Refers into the copy, which stays in the coroutine's frame across each co_await.
    const EmbeddingProviderResolver::Dependencies &deps = resolving.dependencies();
    // Other providers skip the wait, so they never cause the local model to load.
    if (deps.config && deps.localModel && deps.config->provider() == EmbeddingProvider::local)
        co_await deps.localModel->init();
    std::optional<ResolvedEmbeddingProvider> resolved = co_await resolving.resolve();
    co_return resolved;
}

std::function<QCoro::Task<std::optional<ResolvedEmbeddingProvider>>()> EmbeddingProviderLoader::sourceOf(
    const EmbeddingProviderResolver *resolver)
{
    // Only the pointer is captured; a null one is fine, as load() then answers none.
    return [resolver] { return load(resolver); };
}
