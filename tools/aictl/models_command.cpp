// quorvel-aictl models --provider NAME [--base-url URL]
//
// Lists what the provider offers, as the settings do: the ids of
// fetchAvailableModels in its order. The base URL (LM Studio, Ollama) and
// QUORVEL_AI_KEY apply to this run only.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "services/ai_config_manager.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

#include <exception>
#include <iostream>

namespace {

struct ModelsOutcome
{
    QStringList models;
    QString error;
    bool failed = false;
};

QCoro::Task<> fetchModels(AIConfigManager *manager, AIProvider provider, ModelsOutcome *outcome)
{
    try {
        outcome->models = co_await manager->fetchAvailableModels(provider);
    } catch (const std::exception &error) {
        outcome->failed = true;
        outcome->error = QString::fromUtf8(error.what());
    }
}

QCoro::Task<> prepare(AIConfigManager *manager, AIConfig config)
{
    co_await manager->saveProviderConfig(config);
}

} // namespace

int runModelsCommand(AictlContext &context, QStringList &args)
{
    bool ok = true;
    const std::optional<QString> name = aictl::takeOption(args, QStringLiteral("--provider"), &ok);
    const std::optional<QString> baseUrl = aictl::takeOption(args, QStringLiteral("--base-url"), &ok);
    if (!ok || !name || !args.isEmpty())
        return 2;
    const std::optional<AIProvider> provider = AIProviders::fromName(*name);
    if (!provider) {
        std::cerr << "unknown provider: " << name->toStdString() << "\n";
        return 2;
    }
    AIConfigManager &manager = context.manager();
    AIConfig config = waitForTask(manager.configForProvider(*provider));
    if (baseUrl)
        config.baseUrl = *baseUrl;
    if (!context.aiKey().isEmpty())
        config.apiKey = context.aiKey();
    // Kept in the run's copy of the preferences and the in-memory keyring.
    waitForTask(prepare(&manager, config));

    ModelsOutcome outcome;
    waitForTask(fetchModels(&manager, *provider, &outcome));
    nlohmann::ordered_json out;
    out["provider"] = name->toStdString();
    if (outcome.failed) {
        out["error"] = outcome.error.toStdString();
        aictl::printJson(out);
        return 1;
    }
    out["models"] = nlohmann::ordered_json::array();
    for (const QString &model : outcome.models)
        out["models"].push_back(model.toStdString());
    aictl::printJson(out);
    return 0;
}
