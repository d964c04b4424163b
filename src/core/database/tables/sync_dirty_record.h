#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "sync_dirty_records": Marks of records changed on this machine that still have to be pushed.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_SYNC_DIRTY_RECORDS_COLUMNS(X) \
    X(syncType, "sync_type", Text, false, "", "", 0, 0) \
    X(uuid, "uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(markedAt, "marked_at", DateTime, false, kCurrentTimeDefault, "", 0, 0)

struct SyncDirtyRecordsCompanion;

struct SyncDirtyRecord
{
    QDB_ROW_BODY(SyncDirtyRecord, QUORVEL_SYNC_DIRTY_RECORDS_COLUMNS)
    SyncDirtyRecordsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const SyncDirtyRecord &row, size_t seed = 0);

struct SyncDirtyRecordsCompanion
{
    QDB_HOLDER_BODY(SyncDirtyRecordsCompanion, QUORVEL_SYNC_DIRTY_RECORDS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static SyncDirtyRecordsCompanion insert(const QString &syncType, const QString &uuid);
    static SyncDirtyRecordsCompanion insert(const QString &syncType, const QString &uuid, SyncDirtyRecordsCompanion others);
};

using $SyncDirtyRecordsTable = TypedTable<SyncDirtyRecord>;
