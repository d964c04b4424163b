// quorvel-aictl prompt --template ID --target T [--context C] --language L
//                      [--brief] [--context-aware]
//
// The prompt the reader would send for a built-in template: the template's
// text for the language with the target marked, and the brief-answer and
// context instructions when those switches are given.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/reader_ai_prompt_templates.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <iostream>

int runPromptCommand(AictlContext &context, QStringList &args)
{
    const bool brief = args.removeAll(QStringLiteral("--brief")) > 0;
    const bool contextAware = args.removeAll(QStringLiteral("--context-aware")) > 0;
    bool ok = true;
    const std::optional<QString> id = aictl::takeOption(args, QStringLiteral("--template"), &ok);
    const std::optional<QString> target = aictl::takeOption(args, QStringLiteral("--target"), &ok);
    const std::optional<QString> textContext = aictl::takeOption(args, QStringLiteral("--context"), &ok);
    const std::optional<QString> language = aictl::takeOption(args, QStringLiteral("--language"), &ok);
    if (!ok || !args.isEmpty() || !id || !target || !language)
        return 2;
    const QList<AIPromptTemplate> builtIns = ReaderAIPromptTemplates::builtInTemplates();
    const bool known = std::any_of(builtIns.cbegin(), builtIns.cend(),
                                   [&](const AIPromptTemplate &t) { return t.id == *id; });
    if (!known) {
        std::cerr << "quorvel-aictl: unknown template: " << id->toStdString() << "\n";
        return 1;
    }
    // Settings of the tool's own copy of the preferences.
    GeneralSettingsManager settings(context.preferences(), context.manager());
    waitForTask(settings.setActiveSettingsUserId(context.userId()));
    waitForTask(settings.setBriefAiResponses(brief, false));
    waitForTask(settings.setContextAware(contextAware));
    const QString prompt = ReaderAIPromptTemplates::composePrompt(
        textContext.value_or(QString()), *language, ReaderAIPromptTemplates::defaultPromptById(*id), *target,
        &settings);
    aictl::printJson({{"prompt", prompt.toStdString()}});
    return 0;
}
