#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "ai_chat_session_records": AI conversations started from a selection, one JSON document each.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_AI_CHAT_SESSION_RECORDS_COLUMNS(X) \
    X(id, "id", Text, false, "", "", 0, 0) \
    X(bookUuid, "book_uuid", Text, true, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(chapterPath, "chapter_path", Text, true, "", "", 0, 0) \
    X(sessionJson, "session_json", Text, false, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0)

struct AiChatSessionRecordsCompanion;

struct AiChatSessionRecord
{
    QDB_ROW_BODY(AiChatSessionRecord, QUORVEL_AI_CHAT_SESSION_RECORDS_COLUMNS)
    AiChatSessionRecordsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const AiChatSessionRecord &row, size_t seed = 0);

struct AiChatSessionRecordsCompanion
{
    QDB_HOLDER_BODY(AiChatSessionRecordsCompanion, QUORVEL_AI_CHAT_SESSION_RECORDS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static AiChatSessionRecordsCompanion insert(const QString &id, const QString &sessionJson);
    static AiChatSessionRecordsCompanion insert(const QString &id, const QString &sessionJson, AiChatSessionRecordsCompanion others);
};

using $AiChatSessionRecordsTable = TypedTable<AiChatSessionRecord>;
