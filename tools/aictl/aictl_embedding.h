#pragma once
// quorvel-aictl: the embedding side of a window for the retrieval commands:
// the run's embedding choice (the settings user's, or the one given on the
// command line), the local model of the support folder, and the resolver.

#include "features/ai_context/embedding_provider.h"

#include <QString>

#include <memory>
#include <optional>

class AictlContext;
class AuthAccess;
class ClientHeaders;
class EmbeddingConfigManager;
class EmbeddingProviderResolver;
class LocalEmbeddingModelManager;
class NativeBridge;

class AictlEmbedding
{
public:
    // provider: none keeps the settings user's choice. An OpenAI or Google
    // choice takes its key from QUORVEL_AI_KEY.
    AictlEmbedding(AictlContext &context, std::optional<EmbeddingProvider> provider, const QString &model);
    ~AictlEmbedding();

    // Parses --embed-provider NAME; false for an unknown name.
    static bool parseProvider(const std::optional<QString> &name, std::optional<EmbeddingProvider> *provider);

    EmbeddingConfigManager &config() const { return *_config; }
    LocalEmbeddingModelManager &models() const { return *_models; }
    const EmbeddingProviderResolver *resolver() const { return _resolver.get(); }

private:
    std::unique_ptr<EmbeddingConfigManager> _config;
    std::unique_ptr<NativeBridge> _bridge;
    std::unique_ptr<LocalEmbeddingModelManager> _models;
    std::unique_ptr<ClientHeaders> _headers;
    std::unique_ptr<AuthAccess> _auth;
    std::unique_ptr<EmbeddingProviderResolver> _resolver;
};
