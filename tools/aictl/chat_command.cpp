// quorvel-aictl chat --provider NAME --model M [--base-url URL] [--history FILE]
//                    [--one-shot] [--disable-thinking] [--max-response N] MESSAGE
//
// Sends MESSAGE through AIService as the app would: one line per streamed
// event ({"chunk": …} or {"status": n}), then {"done": true, "text", "answer",
// "thinking"}; a failure prints {"error", "userMessage"} and exits 1. FILE is
// a JSON list of {"isUser", "content"}. The cloud path uses --api-base and
// QUORVEL_ID_TOKEN; QUORVEL_AI_KEY is the provider's key for this run.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "aictl/aictl_request_service.h"
#include "services/ai_answer_utils.h"
#include "services/ai_service.h"
#include "core/utils/task_wait.h"

#include <QEventLoop>
#include <QFile>

#include <qcoro/qcorotask.h>

#include <iostream>

namespace {

// Reads the whole list or nothing: one malformed entry rejects the file, so a conversation is
// never sent with a turn missing. An empty list is valid and gives an empty history.
std::optional<QList<ChatMessage>> readHistory(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the history file: ") + path;
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // With exceptions turned off, broken JSON yields a discarded value that is not an array, so it
    // ends in the same error as valid JSON of another type.
    const nlohmann::json json = nlohmann::json::parse(bytes.constData(), bytes.constData() + bytes.size(), nullptr, false);
    if (!json.is_array()) {
        *error = QStringLiteral("the history file is not a JSON list");
        return std::nullopt;
    }
    QList<ChatMessage> history;
    for (const nlohmann::json &item : json) {
        // The order of the tests matters: each key is known to exist before it is indexed, since
        // indexing a const object with a missing key is undefined.
        if (!item.is_object() || !item.contains("isUser") || !item["isUser"].is_boolean() || !item.contains("content")
            || !item["content"].is_string()) {
            *error = QStringLiteral("every history entry needs a boolean \"isUser\" and a string \"content\"");
            return std::nullopt;
        }
        history << ChatMessage{item["isUser"].get<bool>(), QString::fromStdString(item["content"].get<std::string>())};
    }
    return history;
}

// Prints the closing line and answers exit code 0, so the caller can return the result directly.
// The raw text is printed next to the answer and thinking parts extracted from it.
int printDone(const QString &text)
{
    const auto [answer, thinking] = extractThinkingContent(text);
    nlohmann::ordered_json out;
    out["done"] = true;
    out["text"] = text.toStdString();
    out["answer"] = answer.toStdString();
    out["thinking"] = thinking.toStdString();
    aictl::printJson(out);
    return 0;
}

int printFailure(const AIService &service, const AiError &error)
{
    nlohmann::ordered_json out;
    out["error"] = error.text.toStdString();
    out["userMessage"] = service.userMessageForError(error).toStdString();
    aictl::printJson(out);
    return 1;
}

// Carries the result out of the coroutine; text is meaningful only when error is empty.
struct OneShotOutcome
{
    QString text;
    std::optional<AiError> error;
};

// Catches failures inside the coroutine and stores them, so the waiting caller checks one field
// instead of handling exceptions. An AiException keeps its own AiError, while another standard
// exception is wrapped as an http error with its message.
QCoro::Task<> oneShot(AIService *service, QString message, QList<ChatMessage> history, bool disableThinking,
                      OneShotOutcome *outcome)
{
    try {
        outcome->text = co_await service->sendMessage(message, std::nullopt, history, disableThinking);
    } catch (const AiException &error) {
        outcome->error = error.error();
    } catch (const std::exception &error) {
        outcome->error = AiError{AiError::Kind::http, QString::fromUtf8(error.what())};
    }
}

} // namespace

int runChatCommand(AictlContext &context, QStringList &args)
{
    bool ok = true;
    const std::optional<QString> name = aictl::takeOption(args, QStringLiteral("--provider"), &ok);
    const std::optional<QString> model = aictl::takeOption(args, QStringLiteral("--model"), &ok);
    const std::optional<QString> baseUrl = aictl::takeOption(args, QStringLiteral("--base-url"), &ok);
    const std::optional<QString> historyFile = aictl::takeOption(args, QStringLiteral("--history"), &ok);
    const std::optional<QString> maxResponse = aictl::takeOption(args, QStringLiteral("--max-response"), &ok);
    // The flags are removed before the count below, which then expects MESSAGE to be the only word
    // left. A message of several words must therefore arrive as one argument.
    const bool oneShotCall = args.removeAll(QStringLiteral("--one-shot")) > 0;
    const bool disableThinking = args.removeAll(QStringLiteral("--disable-thinking")) > 0;
    if (!ok || !name || !model || args.size() != 1)
        return 2;
    const std::optional<AIProvider> provider = AIProviders::fromName(*name);
    bool numberOk = true;
    // "--max-response abc" fails through numberOk and "--max-response 0" through the limit test;
    // both answer 2.
    const int limit = maxResponse ? maxResponse->toInt(&numberOk) : AIConfig::defaultMaxResponseLength;
    if (!provider || !numberOk || limit <= 0)
        return 2;
    const QString message = args.first();
    QList<ChatMessage> history;
    if (historyFile) {
        QString error;
        const std::optional<QList<ChatMessage>> read = readHistory(*historyFile, &error);
        if (!read) {
            // An unusable history file counts as wrong usage: the reason goes to standard error,
            // keeping standard output for JSON lines, and nothing is sent.
            std::cerr << "quorvel-aictl: " << error.toStdString() << "\n";
            return 2;
        }
        history = *read;
    }

    // The limit is set even when --max-response is absent, so the default replaces the one in the
    // provider's configuration. The object must live as long as the service reference and the
    // stream taken from it.
    const AictlRequestService requests(context, AictlRequestService::ProviderChoice{*provider, *model, baseUrl, limit});
    AIService &service = requests.service();

    if (oneShotCall) {
        OneShotOutcome outcome;
        waitForTask(oneShot(&service, message, history, disableThinking, &outcome));
        return outcome.error ? printFailure(service, *outcome.error) : printDone(outcome.text);
    }

    std::unique_ptr<AiStream> stream = service.sendMessageStream(message, history, disableThinking);
    QString text;
    std::optional<AiError> failure;
    QEventLoop loop;
    // Each piece is printed as it arrives and also gathered for the closing line: "Hel" and "lo"
    // print two chunks, then "Hello" as the full text.
    QObject::connect(stream.get(), &AiStream::chunk, [&](const QString &piece) {
        text += piece;
        nlohmann::ordered_json out;
        out["chunk"] = piece.toStdString();
        aictl::printJson(out);
    });
    QObject::connect(stream.get(), &AiStream::status, [](int value) {
        nlohmann::ordered_json out;
        out["status"] = value;
        aictl::printJson(out);
    });
    // Records the error before leaving the loop, because the recorded value is what later tells a
    // failure from a normal finish.
    QObject::connect(stream.get(), &AiStream::failed, [&](const AiError &error) {
        failure = error;
        loop.quit();
    });
    QObject::connect(stream.get(), &AiStream::finished, &loop, &QEventLoop::quit);
    stream->start();
    // The stream may end within start(), and a quit() sent before exec() has no effect, so
    // entering the loop then would wait forever.
    if (stream->isRunning())
        loop.exec();
    // After a failure the chunks already printed stand, but the last line is the error, not a
    // "done" line with partial text.
    return failure ? printFailure(service, *failure) : printDone(text);
}
