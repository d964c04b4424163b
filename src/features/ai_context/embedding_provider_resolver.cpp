/*
 * Checks whether the configured embedding choice can be used and, if so, pairs a new provider
 * object with a model id. resolve() does the full work and may suspend for the key look-up, while
 * configuredModelId() only reads the configuration. Both share the id rules of modelIdOf() or the
 * same constants, so vectors stored under an id can be matched to the current choice.
 */
#include "features/ai_context/embedding_provider_resolver.h"

#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/google_ai_embedding_provider.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/local_gguf_embedding_provider.h"
#include "features/ai_context/open_ai_embedding_provider.h"
#include "features/ai_context/quorvel_ai_embedding_provider.h"
#include "services/ai_config_manager.h"

const QString EmbeddingProviderResolver::localModelId = QStringLiteral("nomic-embed-text-v1.5.Q4_K_M");
// The prefix keeps this apart from the same model used with the user's own key, whose id is
// "googleAI:gemini-embedding-001".
const QString EmbeddingProviderResolver::cloudModelId = QStringLiteral("quorvelAI:gemini-embedding-001");

EmbeddingProviderResolver::EmbeddingProviderResolver(Dependencies dependencies)
    : _deps(std::move(dependencies))
{
}

QCoro::Task<std::optional<ResolvedEmbeddingProvider>> EmbeddingProviderResolver::resolve() const
{
    // A copy: the resolver may be gone when the key look-up resumes.
    const Dependencies deps = _deps;
    if (!deps.config)
        co_return std::nullopt;
    // A snapshot: a change of settings during the key look-up does not mix two choices in one
    // result.
    const EmbeddingConfig config = deps.config->config();
    switch (config.provider) {
    case EmbeddingProvider::local: {
        // Does not wait for the model: unless it is ready at this moment the answer is none, so
        // callers that want it loaded must run init() first.
        if (!deps.localModel || !deps.bridge ||
            deps.localModel->status() != LocalEmbeddingModelManager::Status::ready)
            co_return std::nullopt;
        ResolvedEmbeddingProvider resolved{
            std::make_shared<LocalGgufEmbeddingProvider>(*deps.localModel, *deps.bridge), localModelId};
        co_return resolved;
    }
    case EmbeddingProvider::openai:
    case EmbeddingProvider::googleAI: {
        if (!deps.aiConfig)
            co_return std::nullopt;
        const bool openai = config.provider == EmbeddingProvider::openai;
        const AIProvider aiProvider = openai ? AIProvider::openai : AIProvider::googleAI;
        // The key comes from the general AI configuration, while the model name comes from the
        // embedding configuration.
        const AIConfig stored = co_await deps.aiConfig->configForProvider(aiProvider);
        const QString key = stored.apiKey.trimmed();
        const QString model = config.modelName.trimmed();
        // A key or name made only of spaces counts as missing after trimming.
        if (key.isEmpty() || model.isEmpty())
            co_return std::nullopt;
        ResolvedEmbeddingProvider resolved;
        if (openai)
            resolved.provider = std::make_shared<OpenAIEmbeddingProvider>(deps.http, deps.openAiApiBase, key, model);
        else
            resolved.provider = std::make_shared<GoogleAIEmbeddingProvider>(deps.http, deps.googleApiBase, key, model);
        // Always holds a value here: modelIdOf() trims and tests the same model name, which was
        // just found not empty.
        resolved.modelId = *modelIdOf(config);
        co_return resolved;
    }
    case EmbeddingProvider::quorvelAI: {
        // No key is needed or checked in this branch; sign-in access, client headers and the
        // credit callback are handed on to the provider.
        QuorvelAIEmbeddingProvider::Dependencies cloud;
        cloud.http = deps.http;
        cloud.apiBaseUrl = deps.apiBaseUrl;
        cloud.clientHeaders = deps.clientHeaders;
        cloud.auth = deps.auth;
        cloud.updateEmbeddingCredits = deps.updateEmbeddingCredits;
        ResolvedEmbeddingProvider resolved{std::make_shared<QuorvelAIEmbeddingProvider>(cloud), cloudModelId};
        co_return resolved;
    }
    case EmbeddingProvider::disabled:
        break;
    }
    co_return std::nullopt;
}

std::optional<QString> EmbeddingProviderResolver::configuredModelId() const
{
    if (!_deps.config)
        return std::nullopt;
    return modelIdOf(_deps.config->config());
}

// Must give the same id as resolve() for the same configuration, or stored vectors would no longer
// match the provider that made them.
std::optional<QString> EmbeddingProviderResolver::modelIdOf(const EmbeddingConfig &config)
{
    switch (config.provider) {
    case EmbeddingProvider::local:
        return localModelId;
    case EmbeddingProvider::openai:
    case EmbeddingProvider::googleAI: {
        const QString model = config.modelName.trimmed();
        if (model.isEmpty())
            return std::nullopt;
        // The provider is part of the id: openai with " text-embedding-3-small " gives
        // "openai:text-embedding-3-small".
        return EmbeddingProviders::name(config.provider) + QLatin1Char(':') + model;
    }
    case EmbeddingProvider::quorvelAI:
        return cloudModelId;
    case EmbeddingProvider::disabled:
        break;
    }
    return std::nullopt;
}
