// quorvel-aictl session-ask --book UUID [--provider NAME --model M [--base-url URL]]
//                           [--template NAME] [--selected TEXT] [--chapter PATH]
//                           [--start NODE:OFFSET --end NODE:OFFSET] [--follow-up TEXT]...
//                           [--stop-after N] [--regenerate] PROMPT
//
// Runs one reader AI session through AIConversationManager over the app
// database under --home, as the reader would: PROMPT is the first prompt
// (without --template, a question about --selected is sent in the quoted
// selected-context form), each --follow-up is asked after the previous
// answer, --stop-after N stops every answer after N chunks and --regenerate
// asks the last question again. Prints {"chunk"} and {"status"} lines as the
// session shows them, then the stored row {"id", "bookUuid", "userId",
// "chapterPath", "session", "response", "error"}; exit 0 answered (or
// stopped), 1 failed.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "aictl/aictl_request_service.h"
#include "core/database/app_database.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"
#include "services/ai_stream.h"
#include "services/selected_context_message.h"

#include <QEventLoop>
#include <QPointer>

#include <iostream>

namespace {

// "NODE:OFFSET" (the node id may itself hold colons).
std::optional<SelectionPosition> positionArgument(const QString &text)
{
    const int colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool ok = false;
    const int offset = text.mid(colon + 1).toInt(&ok);
    if (!ok || offset < 0)
        return std::nullopt;
    return SelectionPosition{text.left(colon), offset, std::nullopt, std::nullopt};
}

nlohmann::ordered_json textOrNull(const std::optional<QString> &text)
{
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

// Waits for the session's running answer, printing what it shows, and stops
// it after stopAfter chunks (0: never).
void followAnswer(AIConversationManager &manager, AIConversationSession *session, int stopAfter)
{
    AiStream *stream = session->stream();
    if (!stream || !session->isGenerating())
        return;
    QEventLoop loop;
    int chunks = 0;
    QObject::connect(stream, &AiStream::status, &loop, [&chunks, session](int) {
        // Queue notices show only until the first piece, as in the session.
        if (chunks > 0)
            return;
        nlohmann::ordered_json out;
        out["status"] = session->latestAssistantText().toStdString();
        aictl::printJson(out);
    });
    QObject::connect(stream, &AiStream::chunk, &loop, [&, session](const QString &piece) {
        ++chunks;
        nlohmann::ordered_json out;
        out["chunk"] = piece.toStdString();
        aictl::printJson(out);
        if (stopAfter > 0 && chunks == stopAfter)
            manager.stopGeneration(session->id());
    });
    QObject::connect(session, &AIConversationSession::changed, &loop, [&loop, session] {
        if (!session->isGenerating())
            loop.quit();
    });
    if (session->isGenerating())
        loop.exec();
}

} // namespace

int runSessionAskCommand(AictlContext &context, QStringList &args)
{
    bool ok = true;
    const std::optional<QString> book = aictl::takeOption(args, QStringLiteral("--book"), &ok);
    const std::optional<QString> providerName = aictl::takeOption(args, QStringLiteral("--provider"), &ok);
    const std::optional<QString> model = aictl::takeOption(args, QStringLiteral("--model"), &ok);
    const std::optional<QString> baseUrl = aictl::takeOption(args, QStringLiteral("--base-url"), &ok);
    const std::optional<QString> templateName = aictl::takeOption(args, QStringLiteral("--template"), &ok);
    const std::optional<QString> selected = aictl::takeOption(args, QStringLiteral("--selected"), &ok);
    const std::optional<QString> chapter = aictl::takeOption(args, QStringLiteral("--chapter"), &ok);
    const std::optional<QString> startText = aictl::takeOption(args, QStringLiteral("--start"), &ok);
    const std::optional<QString> endText = aictl::takeOption(args, QStringLiteral("--end"), &ok);
    const std::optional<QString> stopAfterText = aictl::takeOption(args, QStringLiteral("--stop-after"), &ok);
    QStringList followUps;
    while (const std::optional<QString> followUp = aictl::takeOption(args, QStringLiteral("--follow-up"), &ok))
        followUps << *followUp;
    const bool regenerate = args.removeAll(QStringLiteral("--regenerate")) > 0;
    if (!ok || !book || book->isEmpty() || args.size() != 1 || providerName.has_value() != model.has_value()
        || startText.has_value() != endText.has_value())
        return 2;
    std::optional<AictlRequestService::ProviderChoice> choice;
    if (providerName) {
        const std::optional<AIProvider> provider = AIProviders::fromName(*providerName);
        if (!provider)
            return 2;
        choice = AictlRequestService::ProviderChoice{*provider, *model, baseUrl, std::nullopt};
    }
    int stopAfter = 0;
    if (stopAfterText) {
        stopAfter = stopAfterText->toInt(&ok);
        if (!ok || stopAfter <= 0)
            return 2;
    }
    std::optional<SelectionPosition> start, end;
    if (startText) {
        start = positionArgument(*startText);
        end = positionArgument(*endText);
        if (!start || !end)
            return 2;
    }

    const AictlRequestService requests(context, choice);
    AppDatabase db(AppDatabase::openConnection());
    AIConversationManager manager;
    manager.setDatabase(&db);
    manager.setAIService(&requests.service());
    manager.setGeneralSettings(&requests.general());
    manager.setThinkController(&requests.think());
    const QString userId = context.userId();
    manager.setCurrentUserIdSource([userId] { return userId; });

    const QString question = args.first();
    const QString selectedText = selected.value_or(QString());
    QString name = templateName.value_or(QString());
    QString prompt = question;
    if (!templateName) {
        name = selected ? QStringLiteral("Custom Select Prompt") : QStringLiteral("General Chat");
        if (selected)
            prompt = SelectedContextMessage::compose(selectedText, question);
    }
    QPointer<AIConversationSession> session =
        manager.startNewSession(*book, chapter.value_or(QString()), std::nullopt, name, prompt, selectedText,
                                std::nullopt, start, end);
    followAnswer(manager, session, stopAfter);
    for (const QString &followUp : std::as_const(followUps)) {
        if (!session || session->error())
            break;
        manager.sendFollowUp(session->id(), followUp);
        followAnswer(manager, session, stopAfter);
    }
    if (session && regenerate) {
        manager.regenerateSession(session->id());
        followAnswer(manager, session, stopAfter);
    }
    if (!session)
        return 1;

    nlohmann::ordered_json out;
    out["id"] = session->id().toStdString();
    out["bookUuid"] = textOrNull(session->bookUuid());
    out["userId"] = session->ownerUserId().toStdString();
    out["chapterPath"] = textOrNull(session->chapterPath().isEmpty() ? std::nullopt
                                                                     : std::optional<QString>(session->chapterPath()));
    QString stored = AIConversationManager::sessionJson(*session);
    try {
        for (const AiChatSessionRecord &row : db.getAiChatSessionRecordsForBook(*book, session->ownerUserId()))
            if (row.id == session->id())
                stored = row.sessionJson;
    } catch (const std::exception &e) {
        std::cerr << "quorvel-aictl: cannot read the stored session: " << e.what() << "\n";
    }
    out["session"] = nlohmann::ordered_json::parse(stored.toStdString(), nullptr, false);
    out["response"] = session->response().toStdString();
    out["error"] = textOrNull(session->error());
    aictl::printJson(out);
    return session->error() ? 1 : 0;
}
