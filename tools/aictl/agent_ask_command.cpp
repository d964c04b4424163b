// quorvel-aictl agent-ask BOOK [--provider NAME --model M [--base-url URL]]
//                         [--current-chapter N] [--allow|--deny] QUESTION...
//
// Asks the reader agent about a book (an EPUB file or a library uuid under
// --home), one turn per QUESTION in one conversation, with the provider of
// the settings or the one given. A question for unread access is answered
// by --allow or --deny (deny by default). Prints one JSON line per event:
//   {"event": "commentary", "text"}
//   {"event": "toolCallStarted", "name", "args"}
//   {"event": "toolCallFinished", "name", "result", "isError"}
//   {"event": "plan", "steps", "completed"}
//   {"event": "permission", "title", "reason", "allowLabel", "denyLabel", "decision"}
//   {"event": "answer", "answer"}
//   {"event": "failed", "message"}
// Exit 0 when the last turn answered, 1 otherwise.

#include "aictl/aictl_agent_book.h"
#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "aictl/aictl_request_service.h"
#include "features/reader_ai/reader_agent_controller.h"
#include "features/reader_ai/reader_agent_fiction_cache.h"
#include "core/utils/task_wait.h"

#include <qcoro/qcorotask.h>

namespace {

nlohmann::ordered_json agentAskEventJson(const AgentEvent &event, bool allow)
{
    nlohmann::ordered_json out;
    std::visit(
        [&out, allow](const auto &e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, AgentCommentary>) {
                out["event"] = "commentary";
                out["text"] = e.text.toStdString();
            } else if constexpr (std::is_same_v<T, AgentToolCallStarted>) {
                out["event"] = "toolCallStarted";
                out["name"] = e.name.toStdString();
                out["args"] = e.args;
            } else if constexpr (std::is_same_v<T, AgentToolCallFinished>) {
                out["event"] = "toolCallFinished";
                out["name"] = e.name.toStdString();
                out["result"] = e.result;
                out["isError"] = e.isError;
            } else if constexpr (std::is_same_v<T, AgentPlanUpdate>) {
                out["event"] = "plan";
                nlohmann::ordered_json steps = nlohmann::ordered_json::array();
                for (const QString &step : e.steps)
                    steps.push_back(step.toStdString());
                out["steps"] = steps;
                out["completed"] = e.completed;
            } else if constexpr (std::is_same_v<T, AgentPermissionRequest>) {
                out["event"] = "permission";
                out["title"] = e.title.toStdString();
                out["reason"] = e.reason.toStdString();
                out["allowLabel"] = e.allowLabel.toStdString();
                out["denyLabel"] = e.denyLabel.toStdString();
                out["decision"] = allow ? "allow" : "deny";
            } else if constexpr (std::is_same_v<T, AgentAnswerReady>) {
                out["event"] = "answer";
                out["answer"] = e.answer.toStdString();
            } else {
                out["event"] = "failed";
                out["message"] = e.message.toStdString();
            }
        },
        event);
    return out;
}

} // namespace

int runAgentAskCommand(AictlContext &context, QStringList &args)
{
    bool ok = true;
    const std::optional<QString> providerName = aictl::takeOption(args, QStringLiteral("--provider"), &ok);
    const std::optional<QString> model = aictl::takeOption(args, QStringLiteral("--model"), &ok);
    const std::optional<QString> baseUrl = aictl::takeOption(args, QStringLiteral("--base-url"), &ok);
    int current = 0;
    if (!ok || !aictl::takeCurrentChapter(args, &current))
        return 2;
    const bool allow = args.removeAll(QStringLiteral("--allow")) > 0;
    const bool deny = args.removeAll(QStringLiteral("--deny")) > 0;
    if ((allow && deny) || args.size() < 2 || providerName.has_value() != model.has_value())
        return 2;
    std::optional<AictlRequestService::ProviderChoice> choice;
    if (providerName) {
        const std::optional<AIProvider> provider = AIProviders::fromName(*providerName);
        if (!provider)
            return 2;
        choice = AictlRequestService::ProviderChoice{*provider, *model, baseUrl, std::nullopt};
    }

    aictl::AgentBook book;
    QString error;
    if (!book.open(context, args.takeFirst(), current, &error)) {
        aictl::printJson({{"error", error.toStdString()}});
        return 1;
    }
    const AictlRequestService requests(context, choice);
    AIService *service = &requests.service();
    ReaderAgentController::Dependencies deps;
    deps.model = ReaderAgentController::modelCallOf(service);
    deps.errorText = [service](const std::exception &e) { return service->userMessageForError(e); };
    deps.fictionCache = ReaderAgentFictionCache::of(book.window());
    ReaderAgentController agent(book.toolset(), deps);

    bool answered = false;
    for (const QString &question : std::as_const(args)) {
        answered = false;
        waitForTask(agent.ask(question, [&answered, allow](const AgentEvent &event) {
            aictl::printJson(agentAskEventJson(event, allow));
            if (const auto *request = std::get_if<AgentPermissionRequest>(&event))
                request->respond(allow);
            answered = std::holds_alternative<AgentAnswerReady>(event);
        }));
    }
    return answered ? 0 : 1;
}
