/*
 * Builds the objects an embedding resolver needs and keeps them alive beside it. The constructor
 * first stores a key from the environment, then loads the embedding choice and overrides it when a
 * provider was given, because the later steps depend on the final choice. The resolver gets plain
 * pointers to the other members; it is declared last in the class and so destroyed first. The
 * context must be open before this is constructed and must outlive it.
 */
#include "aictl/aictl_embedding.h"

#include "aictl/aictl_context.h"
#include "core/config/app_config.h"
#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "native_bridge/native_bridge.h"
#include "platform/platform_folders.h"
#include "services/ai_config_manager.h"
#include "core/utils/task_wait.h"

namespace {

// Answers the token it was constructed with, or none when that is empty, so an unset variable
// reads as not signed in. The login popup request is ignored.
class AictlEmbeddingAuth final : public AuthAccess
{
public:
    explicit AictlEmbeddingAuth(QString token)
        : _token(std::move(token))
    {
    }
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        const std::optional<QString> token = _token.isEmpty() ? std::nullopt : std::optional<QString>(_token);
        co_return token;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}

private:
    QString _token;
};

} // namespace

AictlEmbedding::AictlEmbedding(AictlContext &context, std::optional<EmbeddingProvider> provider, const QString &model)
{
    AIConfigManager &ai = context.manager();
    // Only an OpenAI or Google choice takes the environment's key; with another provider or an
    // empty key the manager's configurations stay as they are.
    if (provider && !context.aiKey().isEmpty()
        && (*provider == EmbeddingProvider::openai || *provider == EmbeddingProvider::googleAI)) {
        const AIProvider aiProvider = *provider == EmbeddingProvider::openai ? AIProvider::openai : AIProvider::googleAI;
        AIConfig config = waitForTask(ai.configForProvider(aiProvider));
        config.apiKey = context.aiKey();
        config.isConfigured = true;
        waitForTask(ai.saveProviderConfig(config));
    }
    _config = std::make_unique<EmbeddingConfigManager>(context.preferences(), ai);
    waitForTask(_config->load());
    // Without a provider the loaded choice stands and model is ignored.
    if (provider)
        waitForTask(_config->setConfig({*provider, model}, false));

    _bridge = std::make_unique<NativeBridge>();
    // The native library is initialised only when the final choice, loaded or given, is the local
    // model.
    if (_config->provider() == EmbeddingProvider::local)
        waitForTask(_bridge->init());
    _models = std::make_unique<LocalEmbeddingModelManager>(PlatformFolders::applicationSupportFolder(), _bridge.get(),
                                                           context.http(), context.endpoints().modelHubBase);
    _headers = std::make_unique<ClientHeaders>();
    _auth = std::make_unique<AictlEmbeddingAuth>(context.idToken());
    EmbeddingProviderResolver::Dependencies deps;
    deps.config = _config.get();
    deps.aiConfig = &ai;
    deps.localModel = _models.get();
    deps.bridge = _bridge.get();
    deps.http = context.http();
    deps.openAiApiBase = context.endpoints().openAiApiBase;
    deps.googleApiBase = context.endpoints().googleApiBase;
    deps.apiBaseUrl = context.apiBase().isEmpty() ? AppConfig::defaultApiBaseUrl : context.apiBase();
    deps.clientHeaders = _headers.get();
    deps.auth = _auth.get();
    _resolver = std::make_unique<EmbeddingProviderResolver>(deps);
}

// Defaulted here because the unique_ptr members need complete types to delete, and the header only
// declares them.
AictlEmbedding::~AictlEmbedding() = default;

// No name gives true with an empty provider, meaning "keep the user's choice". An unknown name
// gives false, and so does the name of the disabled provider, although that one parses.
bool AictlEmbedding::parseProvider(const std::optional<QString> &name, std::optional<EmbeddingProvider> *provider)
{
    provider->reset();
    if (!name)
        return true;
    *provider = EmbeddingProviders::fromName(*name);
    return provider->has_value() && **provider != EmbeddingProvider::disabled;
}
