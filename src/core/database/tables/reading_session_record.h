#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "reading_session_records": Reading sessions measured by the reading tracker.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_READING_SESSION_RECORDS_COLUMNS(X) \
    X(uuid, "uuid", Text, false, "", "", 0, 0) \
    X(bookUuid, "book_uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(startAt, "start_at", DateTime, false, "", "", 0, 0) \
    X(lastActiveAt, "last_active_at", DateTime, false, "", "", 0, 0) \
    X(endAt, "end_at", DateTime, true, "", "", 0, 0) \
    X(activeSeconds, "active_seconds", Integer, false, "0", "", 0, 0) \
    X(startProgress, "start_progress", Real, false, "0.0", "", 0, 0) \
    X(endProgress, "end_progress", Real, false, "0.0", "", 0, 0) \
    X(isFinished, "is_finished", Boolean, false, "0", "", 0, 0) \
    X(isUploaded, "is_uploaded", Boolean, false, "0", "", 0, 0)

struct ReadingSessionRecordsCompanion;

struct ReadingSessionRecord
{
    QDB_ROW_BODY(ReadingSessionRecord, QUORVEL_READING_SESSION_RECORDS_COLUMNS)
    ReadingSessionRecordsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const ReadingSessionRecord &row, size_t seed = 0);

struct ReadingSessionRecordsCompanion
{
    QDB_HOLDER_BODY(ReadingSessionRecordsCompanion, QUORVEL_READING_SESSION_RECORDS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static ReadingSessionRecordsCompanion insert(const QString &uuid, const QString &bookUuid, const QDateTime &startAt, const QDateTime &lastActiveAt);
    static ReadingSessionRecordsCompanion insert(const QString &uuid, const QString &bookUuid, const QDateTime &startAt, const QDateTime &lastActiveAt, ReadingSessionRecordsCompanion others);
};

using $ReadingSessionRecordsTable = TypedTable<ReadingSessionRecord>;
