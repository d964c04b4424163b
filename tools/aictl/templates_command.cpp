// quorvel-aictl templates
//
// The settings user's prompt templates as the reader loads them, in order,
// and how many stored items could not be read.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

int runTemplatesCommand(AictlContext &context, QStringList &args)
{
    if (!args.isEmpty())
        return 2;
    ReaderAIPromptTemplates::Dependencies deps;
    deps.preferences = &context.preferences();
    deps.aiConfig = &context.manager();
    const ReaderAIPromptTemplates templates(deps);
    const QList<AIPromptTemplate> list = waitForTask(templates.loadPrompts());

    // The stored items that do not decode (the list the reader reads: the
    // user's own, else for a signed-in user the unscoped one).
    PreferencesStore &prefs = context.preferences();
    const QString user = AIConfigManager::normalizeSettingsUserId(context.userId());
    const QString key = ReaderAIPromptTemplates::preferenceKey + QStringLiteral("__owner__") + user;
    std::optional<QStringList> stored = prefs.getStringList(key);
    if (!stored && user != QStringLiteral("guest") && !prefs.contains(key))
        stored = prefs.getStringList(ReaderAIPromptTemplates::preferenceKey);
    int skipped = 0;
    for (const QString &item : stored.value_or(QStringList())) {
        try {
            AIPromptTemplate::fromJson(nlohmann::json::parse(item.toStdString()));
        } catch (const std::exception &) {
            ++skipped;
        }
    }

    nlohmann::ordered_json out;
    out["templates"] = nlohmann::ordered_json::array();
    for (const AIPromptTemplate &t : list)
        out["templates"].push_back(t.toJson());
    out["skipped"] = skipped;
    aictl::printJson(out);
    return 0;
}
