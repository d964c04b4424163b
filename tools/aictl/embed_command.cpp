// quorvel-aictl embed --provider local|openai|googleAI|quorvelAI [--model M]
//                     [--model-file F] [--query] TEXT...
//
// Embeds each TEXT through the provider as the app resolves it (documents,
// or search questions with --query). QUORVEL_AI_KEY is the OpenAI or Google
// key of this run, QUORVEL_ID_TOKEN the cloud's sign-in; the local provider
// runs the support folder's model (or F) in quorvel_native. Prints
//   {"modelId": "openai:text-embedding-3-small", "dimension": 1536, "vectors": [[…], …]}
// or {"error": "…"} with exit 1.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "core/config/app_config.h"
#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/ai_context/local_gguf_embedding_provider.h"
#include "native_bridge/native_bridge.h"
#include "platform/platform_folders.h"
#include "services/ai_config_manager.h"
#include "core/utils/task_wait.h"

namespace {

// Turns the TEXT arguments into vectors with one embedding provider and prints them as a single
// JSON object. The command parses its options, stores the key and the provider choice in the
// managers, and then builds a resolver over them, since embedAll asks that resolver which provider
// to use. embedAll is a coroutine the command blocks on; its error text decides both the JSON
// printed and the exit code. The bridge, model manager, headers and auth object are locals the
// resolver reaches through pointers, so they must outlive that wait.
class EmbedEnvironmentAuth final : public AuthAccess
{
public:
    explicit EmbedEnvironmentAuth(QString token)
        : _token(std::move(token))
    {
    }
    QCoro::Task<std::optional<QString>> getIdToken() override
    {
        // An empty token is turned into nullopt, so callers can tell a missing sign-in from a
        // token without looking at the text.
        const std::optional<QString> token = _token.isEmpty() ? std::nullopt : std::optional<QString>(_token);
        co_return token;
    }
    void setShowLoginPopup(bool, std::optional<QString>) override {}

private:
    QString _token;
};

// Error has to be tested first: when a later text fails, modelId and the vectors of the earlier
// texts are already filled in. On success there is one vector per text, in argument order.
struct Embedding
{
    QString modelId;
    QList<QVector<double>> vectors;
    QString error;
};

// The pointers must stay valid until the task ends, while texts is taken by value so the coroutine
// holds its own list. Exceptions are turned into the error field here and do not reach the waiting
// command.
QCoro::Task<Embedding> embedAll(const EmbeddingProviderResolver *resolver, NativeBridge *bridge,
                                LocalEmbeddingModelManager *models, QStringList texts, bool query)
{
    Embedding out;
    try {
        // Both must be ready before resolve(), because the resolver was given the bridge and the
        // local model to choose from.
        co_await bridge->init();
        co_await models->init();
        const std::optional<ResolvedEmbeddingProvider> resolved = co_await resolver->resolve();
        if (!resolved) {
            // An empty result is not an exception, so the message is built here from the
            // configured provider: the local one lacks its model file, the others lack a key or
            // model name.
            const EmbeddingProvider provider = resolver->dependencies().config->provider();
            out.error = provider == EmbeddingProvider::local
                            ? LocalGgufEmbeddingProvider::notDownloadedMessage
                            : EmbeddingProviders::label(provider) +
                                  QStringLiteral(" has no API key or model (set QUORVEL_AI_KEY, --model).");
            co_return out;
        }
        out.modelId = resolved->modelId;
        for (const QString &text : texts) {
            QVector<double> vector;
            // Some models embed questions and passages differently, so a vector made with --query
            // is meant to be compared with vectors made without it.
            if (query)
                vector = co_await resolved->provider->embedQuery(text);
            else
                vector = co_await resolved->provider->embedDocument(text);
            out.vectors.append(vector);
        }
    } catch (const std::exception &e) {
        out.error = QString::fromUtf8(e.what());
    }
    co_return out;
}

} // namespace

int runEmbedCommand(AictlContext &context, QStringList &args)
{
    bool ok = true;
    const std::optional<QString> name = aictl::takeOption(args, QStringLiteral("--provider"), &ok);
    const std::optional<QString> model = aictl::takeOption(args, QStringLiteral("--model"), &ok);
    const std::optional<QString> modelFile = aictl::takeOption(args, QStringLiteral("--model-file"), &ok);
    // This runs after the options are taken and before args is checked, so whatever remains counts
    // as text and --query may stand anywhere.
    const bool query = args.removeAll(QStringLiteral("--query")) > 0;
    const std::optional<EmbeddingProvider> provider = EmbeddingProviders::fromName(name.value_or(QString()));
    if (!ok || !provider || *provider == EmbeddingProvider::disabled || args.isEmpty())
        return 2;

    AIConfigManager &ai = context.manager();
    // The stored configuration is loaded first and only the key and the configured flag are
    // replaced, so its base URL and other fields survive the save. This has to happen before the
    // provider is resolved.
    if (!context.aiKey().isEmpty() && (*provider == EmbeddingProvider::openai || *provider == EmbeddingProvider::googleAI)) {
        const AIProvider aiProvider = *provider == EmbeddingProvider::openai ? AIProvider::openai : AIProvider::googleAI;
        AIConfig config = waitForTask(ai.configForProvider(aiProvider));
        config.apiKey = context.aiKey();
        config.isConfigured = true;
        waitForTask(ai.saveProviderConfig(config));
    }
    EmbeddingConfigManager embeddingConfig(context.preferences(), ai);
    waitForTask(embeddingConfig.setConfig({*provider, model.value_or(QString())}, false));

    NativeBridge bridge;
    LocalEmbeddingModelManager models(PlatformFolders::applicationSupportFolder(), &bridge, context.http(),
                                      context.endpoints().modelHubBase);
    if (modelFile)
        models.setModelFile(*modelFile);
    ClientHeaders headers;
    EmbedEnvironmentAuth auth(context.idToken());
    EmbeddingProviderResolver::Dependencies deps;
    deps.config = &embeddingConfig;
    deps.aiConfig = &ai;
    deps.localModel = &models;
    deps.bridge = &bridge;
    deps.http = context.http();
    deps.openAiApiBase = context.endpoints().openAiApiBase;
    deps.googleApiBase = context.endpoints().googleApiBase;
    deps.apiBaseUrl = context.apiBase().isEmpty() ? AppConfig::defaultApiBaseUrl : context.apiBase();
    deps.clientHeaders = &headers;
    deps.auth = &auth;
    const EmbeddingProviderResolver resolver(deps);

    const Embedding result = waitForTask(embedAll(&resolver, &bridge, &models, args, query));
    if (!result.error.isEmpty()) {
        aictl::printJson({{"error", result.error.toStdString()}});
        return 1;
    }
    nlohmann::ordered_json vectors = nlohmann::ordered_json::array();
    for (const QVector<double> &vector : result.vectors)
        vectors.push_back(std::vector<double>(vector.begin(), vector.end()));
    nlohmann::ordered_json out;
    out["modelId"] = result.modelId.toStdString();
    // The first vector stands for all of them: two texts of 1536 numbers each give dimension 1536
    // and two rows.
    out["dimension"] = result.vectors.isEmpty() ? 0 : result.vectors.first().size();
    out["vectors"] = std::move(vectors);
    aictl::printJson(out);
    return 0;
}
