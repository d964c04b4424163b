// quorvel-aictl config
//
// The settings user's AI configuration as the app loads it: the active
// provider and model, every provider's fields (whether a key is set, never
// the key) and the model picker's options. Keys come from QUORVEL_AI_KEY
// only, so "hasKey" tells whether the file still holds one in the clear.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "services/ai_config_manager.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

int runConfigCommand(AictlContext &context, QStringList &args)
{
    if (!args.isEmpty())
        return 2;
    AIConfigManager &manager = context.manager();
    const AIConfig current = manager.currentConfig();
    nlohmann::ordered_json out;
    out["provider"] = AIProviders::name(current.provider).toStdString();
    out["model"] = current.modelName.toStdString();
    nlohmann::ordered_json providers = nlohmann::ordered_json::object();
    for (AIProvider provider : AIProviders::all()) {
        const AIConfig config = waitForTask(manager.configForProvider(provider));
        nlohmann::ordered_json entry;
        entry["baseUrl"] = config.baseUrl.toStdString();
        entry["modelName"] = config.modelName.toStdString();
        entry["temperature"] = config.temperature;
        entry["maxTokens"] = config.maxTokens;
        entry["isConfigured"] = config.isConfigured;
        entry["maxResponseLength"] = config.maxResponseLength;
        entry["hasKey"] = !config.apiKey.isEmpty();
        providers[AIProviders::name(provider).toStdString()] = entry;
    }
    out["providers"] = providers;
    out["options"] = nlohmann::ordered_json::array();
    for (const AIModelOption &option : manager.getCombinedModelOptions())
        out["options"].push_back(option.key().toStdString());
    aictl::printJson(out);
    return 0;
}
