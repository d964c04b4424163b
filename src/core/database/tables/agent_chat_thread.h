#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "agent_chat_threads": Conversations with the reader agent about one book.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_AGENT_CHAT_THREADS_COLUMNS(X) \
    X(id, "id", Text, false, "", "", 0, 0) \
    X(bookUuid, "book_uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(title, "title", Text, false, "", "", 0, 0) \
    X(sessionHistoryJson, "session_history_json", Text, false, "", "", 0, 0) \
    X(transcriptJson, "transcript_json", Text, false, "", "", 0, 0) \
    X(refsJson, "refs_json", Text, false, "", "", 0, 0) \
    X(unreadAccessGranted, "unread_access_granted", Boolean, false, "0", "", 0, 0) \
    X(isFiction, "is_fiction", Text, true, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0)

struct AgentChatThreadsCompanion;

struct AgentChatThread
{
    QDB_ROW_BODY(AgentChatThread, QUORVEL_AGENT_CHAT_THREADS_COLUMNS)
    AgentChatThreadsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const AgentChatThread &row, size_t seed = 0);

struct AgentChatThreadsCompanion
{
    QDB_HOLDER_BODY(AgentChatThreadsCompanion, QUORVEL_AGENT_CHAT_THREADS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static AgentChatThreadsCompanion insert(const QString &id, const QString &bookUuid, const QString &title, const QString &sessionHistoryJson, const QString &transcriptJson, const QString &refsJson);
    static AgentChatThreadsCompanion insert(const QString &id, const QString &bookUuid, const QString &title, const QString &sessionHistoryJson, const QString &transcriptJson, const QString &refsJson, AgentChatThreadsCompanion others);
};

using $AgentChatThreadsTable = TypedTable<AgentChatThread>;
