/*
 * Defines the row and holder of ai_chat_session_records from one column list, and builds insert
 * holders from the two required values.
 */
#include "core/database/tables/ai_chat_session_record.h"

QDB_DEFINE_ROW(AiChatSessionRecord, QUORVEL_AI_CHAT_SESSION_RECORDS_COLUMNS, "ai_chat_session_records", QStringLiteral("id"))
QDB_DEFINE_HOLDER(AiChatSessionRecordsCompanion, AiChatSessionRecord, QUORVEL_AI_CHAT_SESSION_RECORDS_COLUMNS)

AiChatSessionRecordsCompanion AiChatSessionRecordsCompanion::insert(const QString &id, const QString &sessionJson, AiChatSessionRecordsCompanion others)
{
    // Set after others arrives, so id and sessionJson win over values it already carried.
    others.id = id;
    others.sessionJson = sessionJson;
    return others;
}

AiChatSessionRecordsCompanion AiChatSessionRecordsCompanion::insert(const QString &id, const QString &sessionJson)
{
    return insert(id, sessionJson, AiChatSessionRecordsCompanion());
}
