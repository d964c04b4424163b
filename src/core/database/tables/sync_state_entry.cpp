/*
 * Builds insert holders for pull state; the short overload hands an empty holder to the long one.
 */
#include "core/database/tables/sync_state_entry.h"

QDB_DEFINE_ROW(SyncStateEntry, QUORVEL_SYNC_STATE_ENTRIES_COLUMNS, "sync_state_entries", QStringLiteral("sync_type"), QStringLiteral("user_id"))
QDB_DEFINE_HOLDER(SyncStateEntriesCompanion, SyncStateEntry, QUORVEL_SYNC_STATE_ENTRIES_COLUMNS)

SyncStateEntriesCompanion SyncStateEntriesCompanion::insert(const QString &syncType, SyncStateEntriesCompanion others)
{
    // Overwrites a syncType that others already carries; its other columns stay as given.
    others.syncType = syncType;
    return others;
}

SyncStateEntriesCompanion SyncStateEntriesCompanion::insert(const QString &syncType)
{
    return insert(syncType, SyncStateEntriesCompanion());
}
