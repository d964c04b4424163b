// quorvel-aictl sessions --book UUID
//
// The stored reader AI sessions of the book and the --user (the app
// database under --home), in creation order, one line each: {"id",
// "chapterPath", "createdAt", "updatedAt", "session"}, or {"id", "error"}
// for a row whose session cannot be read.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "core/database/app_database.h"
#include "services/ai_conversation_manager.h"
#include "services/ai_conversation_session.h"

#include <iostream>
#include <memory>

namespace {

nlohmann::ordered_json isoTime(const QDateTime &time)
{
    return time.isValid() ? nlohmann::ordered_json(time.toUTC().toString(Qt::ISODateWithMs).toStdString())
                          : nlohmann::ordered_json(nullptr);
}

} // namespace

int runSessionsCommand(AictlContext &context, QStringList &args)
{
    bool ok = true;
    const std::optional<QString> book = aictl::takeOption(args, QStringLiteral("--book"), &ok);
    if (!ok || !book || book->isEmpty() || !args.isEmpty())
        return 2;
    AppDatabase db(AppDatabase::openConnection());
    std::vector<AiChatSessionRecord> rows;
    try {
        rows = db.getAiChatSessionRecordsForBook(*book, context.userId());
    } catch (const std::exception &e) {
        std::cerr << "quorvel-aictl: cannot read the stored sessions: " << e.what() << "\n";
        return 1;
    }
    for (const AiChatSessionRecord &row : rows) {
        nlohmann::ordered_json out;
        out["id"] = row.id.toStdString();
        try {
            // Read as the manager reads it, so that the tool lists what a window would load.
            std::unique_ptr<AIConversationSession> session(AIConversationManager::sessionFromRecord(row, nullptr));
            out["chapterPath"] = row.chapterPath ? nlohmann::ordered_json(row.chapterPath->toStdString())
                                                 : nlohmann::ordered_json(nullptr);
            out["createdAt"] = isoTime(row.createdAt);
            out["updatedAt"] = isoTime(row.updatedAt);
            out["session"] = nlohmann::ordered_json::parse(row.sessionJson.toStdString());
        } catch (const std::exception &e) {
            out = nlohmann::ordered_json{{"id", row.id.toStdString()}, {"error", e.what()}};
        }
        aictl::printJson(out);
    }
    return 0;
}
