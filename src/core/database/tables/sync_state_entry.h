#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "sync_state_entries": Per sync type and user, the back end time up to which records were pulled.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_SYNC_STATE_ENTRIES_COLUMNS(X) \
    X(syncType, "sync_type", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(lastPullTime, "last_pull_time", DateTime, true, "", "", 0, 0)

struct SyncStateEntriesCompanion;

struct SyncStateEntry
{
    QDB_ROW_BODY(SyncStateEntry, QUORVEL_SYNC_STATE_ENTRIES_COLUMNS)
    SyncStateEntriesCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const SyncStateEntry &row, size_t seed = 0);

struct SyncStateEntriesCompanion
{
    QDB_HOLDER_BODY(SyncStateEntriesCompanion, QUORVEL_SYNC_STATE_ENTRIES_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static SyncStateEntriesCompanion insert(const QString &syncType);
    static SyncStateEntriesCompanion insert(const QString &syncType, SyncStateEntriesCompanion others);
};

using $SyncStateEntriesTable = TypedTable<SyncStateEntry>;
