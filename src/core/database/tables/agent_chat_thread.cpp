/*
 * Expands the agent_chat_threads column list into its row and holder definitions and builds
 * holders for inserts, the shorter insert handing an empty holder to the longer one.
 */
#include "core/database/tables/agent_chat_thread.h"

QDB_DEFINE_ROW(AgentChatThread, QUORVEL_AGENT_CHAT_THREADS_COLUMNS, "agent_chat_threads", QStringLiteral("id"))
QDB_DEFINE_HOLDER(AgentChatThreadsCompanion, AgentChatThread, QUORVEL_AGENT_CHAT_THREADS_COLUMNS)

AgentChatThreadsCompanion AgentChatThreadsCompanion::insert(const QString &id, const QString &bookUuid, const QString &title, const QString &sessionHistoryJson, const QString &transcriptJson, const QString &refsJson, AgentChatThreadsCompanion others)
{
    // These arguments replace whatever others held for the same columns; others is a by-value
    // copy, so the caller's holder keeps its values.
    others.id = id;
    others.bookUuid = bookUuid;
    others.title = title;
    others.sessionHistoryJson = sessionHistoryJson;
    others.transcriptJson = transcriptJson;
    others.refsJson = refsJson;
    return others;
}

AgentChatThreadsCompanion AgentChatThreadsCompanion::insert(const QString &id, const QString &bookUuid, const QString &title, const QString &sessionHistoryJson, const QString &transcriptJson, const QString &refsJson)
{
    return insert(id, bookUuid, title, sessionHistoryJson, transcriptJson, refsJson, AgentChatThreadsCompanion());
}
