/*
 * Generates the ReadingSessionRecord row and companion code and builds companions from the
 * session's uuid, book and two required times.
 */
#include "core/database/tables/reading_session_record.h"

QDB_DEFINE_ROW(ReadingSessionRecord, QUORVEL_READING_SESSION_RECORDS_COLUMNS, "reading_session_records", QStringLiteral("uuid"))
QDB_DEFINE_HOLDER(ReadingSessionRecordsCompanion, ReadingSessionRecord, QUORVEL_READING_SESSION_RECORDS_COLUMNS)

ReadingSessionRecordsCompanion ReadingSessionRecordsCompanion::insert(const QString &uuid, const QString &bookUuid, const QDateTime &startAt, const QDateTime &lastActiveAt, ReadingSessionRecordsCompanion others)
{
    others.uuid = uuid;
    others.bookUuid = bookUuid;
    // Both times lack an SQL default, so the caller must supply them; endAt is nullable and can
    // stay absent. They share a type, so startAt must come first.
    others.startAt = startAt;
    others.lastActiveAt = lastActiveAt;
    return others;
}

ReadingSessionRecordsCompanion ReadingSessionRecordsCompanion::insert(const QString &uuid, const QString &bookUuid, const QDateTime &startAt, const QDateTime &lastActiveAt)
{
    return insert(uuid, bookUuid, startAt, lastActiveAt, ReadingSessionRecordsCompanion());
}
