// quorvel-aictl agent-tool BOOK NAME [ARGS_JSON] [--current-chapter N] [--guard]
//
// Runs one reader agent tool on a book (an EPUB file, or a library book's
// uuid under --home, whose highlights the tools see) as the agent would, in
// a fresh conversation: --current-chapter is the reader's chapter (spine
// index, 0 by default), --guard turns the spoiler guard on (unread access is
// then asked for and denied: nobody is there to answer). Prints the result as
// sent to the model (compact JSON), then one line per reference it minted:
//   {"id", "chapterPath", "nodeId", "chapterTitle", "snippet"}
// Arguments that are not a JSON object, an unknown tool or a failing tool
// print {"error"} and exit 1.

#include "aictl/aictl_agent_book.h"
#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "services/reference_store.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

namespace {

struct AgentToolRun
{
    std::optional<nlohmann::ordered_json> result;
    QString error;
};

QCoro::Task<> agentToolRunOnce(AgentTool tool, nlohmann::ordered_json args, AgentToolRun *run)
{
    try {
        QCoro::Task<nlohmann::ordered_json> running = tool.handler(args);
        run->result = co_await running;
    } catch (const std::exception &e) {
        run->error = QString::fromUtf8(e.what());
    }
}

QCoro::Task<bool> agentToolNobodyAnswers(QString)
{
    co_return false;
}

} // namespace

int runAgentToolCommand(AictlContext &context, QStringList &args)
{
    int current = 0;
    if (!aictl::takeCurrentChapter(args, &current))
        return 2;
    const bool guard = args.removeAll(QStringLiteral("--guard")) > 0;
    if (args.size() < 2 || args.size() > 3)
        return 2;
    const QString bookArgument = args[0];
    const QString name = args[1];
    const nlohmann::ordered_json toolArgs =
        args.size() == 3 ? nlohmann::ordered_json::parse(args[2].toStdString(), nullptr, false)
                         : nlohmann::ordered_json::object();
    if (toolArgs.is_discarded() || !toolArgs.is_object()) {
        aictl::printJson({{"error", "ARGS_JSON must be a JSON object"}});
        return 1;
    }

    aictl::AgentBook book;
    QString error;
    if (!book.open(context, bookArgument, current, &error)) {
        aictl::printJson({{"error", error.toStdString()}});
        return 1;
    }
    EpubReaderAgentToolset::TurnHooks hooks;
    hooks.references = std::make_shared<ReferenceStore>();
    hooks.spoilerGuard = guard;
    hooks.isGuardActive = [guard] { return guard; };
    hooks.publishPlan = [](const QStringList &, int) {};
    hooks.requestUnreadAccess = [](QString reason) { return agentToolNobodyAnswers(reason); };
    const QList<AgentTool> tools = book.toolset()->buildTools(hooks);
    std::optional<AgentTool> tool;
    QStringList names;
    for (const AgentTool &candidate : tools) {
        names << candidate.name;
        if (candidate.name == name)
            tool = candidate;
    }
    if (!tool) {
        aictl::printJson({{"error", (QStringLiteral("Unknown tool \"") + name + QStringLiteral("\". Available tools: ")
                                     + names.join(QStringLiteral(", ")))
                                        .toStdString()}});
        return 1;
    }
    AgentToolRun run;
    waitForTask(agentToolRunOnce(*tool, toolArgs, &run));
    if (!run.result) {
        aictl::printJson({{"error", run.error.toStdString()}});
        return 1;
    }
    aictl::printJson(*run.result);
    for (const AgentReference &ref : hooks.references->refs())
        aictl::printJson(aictl::referenceJson(ref));
    return 0;
}
