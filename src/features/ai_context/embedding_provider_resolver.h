#pragma once

#include "features/ai_context/resolved_embedding_provider.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct EmbeddingConfig;
class AIConfigManager;
class AuthAccess;
class ClientHeaders;
class EmbeddingConfigManager;
class HttpClient;
class LocalEmbeddingModelManager;
class NativeBridge;
struct AiEndpoints;

// Turns the window's current embedding choice into a provider ready to
// embed and the id of its vector space; nothing when the choice cannot be
// used now (disabled, no key or model, the local model not ready).
class EmbeddingProviderResolver
{
public:
    static const QString localModelId;
    static const QString cloudModelId;

    struct Dependencies
    {
        EmbeddingConfigManager *config = nullptr;
        AIConfigManager *aiConfig = nullptr; // the online providers' keys
        LocalEmbeddingModelManager *localModel = nullptr;
        NativeBridge *bridge = nullptr;
        std::shared_ptr<HttpClient> http; // the plain client
        QString openAiApiBase;
        QString googleApiBase;
        QString apiBaseUrl; // the back end
        ClientHeaders *clientHeaders = nullptr;
        AuthAccess *auth = nullptr;
        std::function<void(qint64, std::optional<qint64>)> updateEmbeddingCredits;
    };

    explicit EmbeddingProviderResolver(Dependencies dependencies);

    QCoro::Task<std::optional<ResolvedEmbeddingProvider>> resolve() const;
    // The id of the vector space the current choice resolves to when it can
    // be used, told without loading a model or reading a key (none when
    // disabled or when an online choice names no model).
    std::optional<QString> configuredModelId() const;
    static std::optional<QString> modelIdOf(const EmbeddingConfig &config);
    const Dependencies &dependencies() const { return _deps; }

private:
    Dependencies _deps;
};
