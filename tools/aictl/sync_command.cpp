// quorvel-aictl sync
//
// One exchange of the settings user's settings copy with the back end
// (--api-base), as the app runs it after sign-in. The token comes from
// QUORVEL_ID_TOKEN; without one nothing is sent. Works on the tool's copy of
// the preferences, so the user's own file is never changed.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "core/network/client_headers.h"
#include "features/ai_context/embedding_config_manager.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/ui_settings_manager.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

namespace {

// A coroutine of its own, not a capturing lambda's: the closure need not
// outlive the task it starts.
QCoro::Task<> applyEmbeddingChoice(EmbeddingConfigManager *embedding, EmbeddingConfig config)
{
    co_await embedding->setConfig(config, false);
}

} // namespace

int runSyncCommand(AictlContext &context, QStringList &args)
{
    if (!args.isEmpty())
        return 2;
    const QString token = context.idToken();
    if (token.isEmpty()) {
        aictl::printJson({{"synced", false}});
        return 1;
    }
    AIConfigManager &manager = context.manager();
    PreferencesStore &preferences = context.preferences();
    waitForTask(manager.loadConfig(false));
    UISettingsManager ui(preferences, manager);
    GeneralSettingsManager general(preferences, manager);
    EmbeddingConfigManager embedding(preferences, manager);
    ClientHeaders headers;
    waitForTask(ui.load());
    waitForTask(general.setActiveSettingsUserId(context.userId()));
    waitForTask(embedding.load());

    AIConfigCloudLinks links;
    links.clientHeaders = &headers;
    links.apiBaseUrl = context.apiBase();
    links.ui = &ui;
    links.general = &general;
    links.embeddingChoice = [&embedding] {
        return qMakePair(EmbeddingProviders::name(embedding.provider()), embedding.modelName());
    };
    links.applyEmbeddingChoice = [&embedding](const QString &provider, const QString &model) {
        EmbeddingConfig config;
        config.provider = EmbeddingProviders::fromName(provider).value_or(EmbeddingProvider::local);
        config.modelName = model;
        return applyEmbeddingChoice(&embedding, config);
    };
    manager.setCloudLinks(std::move(links));
    waitForTask(manager.syncWithCloud(token));
    manager.setCloudLinks({});

    const AIConfigCloudSyncResult result = manager.lastCloudSyncResult();
    auto stamp = [&](const char *key) {
        return preferences.getString(QString::fromLatin1(key) + QStringLiteral("__owner__") +
                                     AIConfigManager::normalizeSettingsUserId(context.userId()))
            .value_or(QStringLiteral("1970-01-01T00:00:00.000Z"))
            .toStdString();
    };
    nlohmann::ordered_json out;
    out["synced"] = result.sent && result.status == 200;
    out["status"] = result.status;
    out["changed"] = result.changed;
    out["aiApplied"] = result.aiApplied;
    out["settingsLastUpdated"] = stamp("settings_last_updated");
    out["aiConfigLastUpdated"] = stamp("ai_config_last_updated");
    aictl::printJson(out);
    return out["synced"].get<bool>() ? 0 : 1;
}
