#include "services/ai_conversation_manager.h"

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"
#include "services/ai_conversation_session.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace {

// {"nodeId": ..., "offset": ...} of a stored session, or none.
std::optional<SelectionPosition> positionOf(const nlohmann::json &session, const char *key)
{
    const auto it = session.find(key);
    if (it == session.end() || !it->is_object())
        return std::nullopt;
    const auto node = it->find("nodeId");
    if (node == it->end() || !node->is_string())
        return std::nullopt;
    SelectionPosition position;
    position.nodeId = QString::fromStdString(node->get<std::string>());
    const auto offset = it->find("offset");
    position.offset = offset != it->end() && offset->is_number_integer() ? offset->get<int>() : 0;
    return position;
}

} // namespace

AIConversationManager::AIConversationManager(QObject *parent)
    : QObject(parent)
{
}

void AIConversationManager::loadSessionsForBook(const QString &bookUuid)
{
    if (!_database || bookUuid.isEmpty())
        return;
    std::vector<AiChatSessionRecord> rows;
    try {
        rows = _database->select(_database->aiChatSessionRecords(),
                                 Where::eq(QStringLiteral("book_uuid"), bookUuid) &&
                                     Where::eq(QStringLiteral("user_id"), currentUserId()));
    } catch (const std::exception &e) {
        qCWarning(lcAi).noquote() << QStringLiteral("Failed to load AI sessions: ") + QString::fromUtf8(e.what());
        return;
    }
    bool added = false;
    for (const AiChatSessionRecord &row : rows) {
        bool known = false;
        for (const Entry &entry : std::as_const(_sessions))
            known = known || (entry.session && entry.session->id() == row.id);
        if (known)
            continue;
        std::optional<SelectionPosition> start, end;
        try {
            const nlohmann::json json = nlohmann::json::parse(row.sessionJson.toStdString());
            if (json.is_object()) {
                start = positionOf(json, "start");
                end = positionOf(json, "end");
            }
        } catch (const std::exception &e) {
            qCWarning(lcAi).noquote() << QStringLiteral("Failed to read AI session ") + row.id + QStringLiteral(": ") +
                                             QString::fromUtf8(e.what());
            continue;
        }
        auto *session = new AIConversationSession(row.id, row.chapterPath.value_or(QString()), start, end, this);
        connect(session, &AIConversationSession::changed, this, &AIConversationManager::changed);
        _sessions.append({bookUuid, session});
        added = true;
    }
    if (added)
        emit changed();
}

QList<AIConversationSession *> AIConversationManager::getSessionsForBook(const QString &bookUuid) const
{
    QList<AIConversationSession *> out;
    for (const Entry &entry : _sessions)
        if (entry.bookUuid == bookUuid && entry.session)
            out << entry.session.data();
    return out;
}

void AIConversationManager::expandSession(const QString &sessionId)
{
    for (const Entry &entry : std::as_const(_sessions))
        if (entry.session)
            entry.session->setExpanded(entry.session->id() == sessionId);
}
