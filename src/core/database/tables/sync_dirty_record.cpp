/*
 * Builds insert holders for dirty marks; the short overload passes an empty holder on to the long
 * one.
 */
#include "core/database/tables/sync_dirty_record.h"

QDB_DEFINE_ROW(SyncDirtyRecord, QUORVEL_SYNC_DIRTY_RECORDS_COLUMNS, "sync_dirty_records", QStringLiteral("sync_type"), QStringLiteral("uuid"), QStringLiteral("user_id"))
QDB_DEFINE_HOLDER(SyncDirtyRecordsCompanion, SyncDirtyRecord, QUORVEL_SYNC_DIRTY_RECORDS_COLUMNS)

SyncDirtyRecordsCompanion SyncDirtyRecordsCompanion::insert(const QString &syncType, const QString &uuid, SyncDirtyRecordsCompanion others)
{
    // The arguments are written last, so they win over a syncType or uuid already set in others.
    others.syncType = syncType;
    others.uuid = uuid;
    return others;
}

SyncDirtyRecordsCompanion SyncDirtyRecordsCompanion::insert(const QString &syncType, const QString &uuid)
{
    return insert(syncType, uuid, SyncDirtyRecordsCompanion());
}
