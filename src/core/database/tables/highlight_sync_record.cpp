/*
 * Generates the HighlightSyncRecord row and companion code and builds companions from a required
 * uuid and type.
 */
#include "core/database/tables/highlight_sync_record.h"

QDB_DEFINE_ROW(HighlightSyncRecord, QUORVEL_HIGHLIGHT_SYNC_RECORDS_COLUMNS, "highlight_sync_records", QStringLiteral("uuid"))
QDB_DEFINE_HOLDER(HighlightSyncRecordsCompanion, HighlightSyncRecord, QUORVEL_HIGHLIGHT_SYNC_RECORDS_COLUMNS)

HighlightSyncRecordsCompanion HighlightSyncRecordsCompanion::insert(const QString &uuid, const QString &type, HighlightSyncRecordsCompanion others)
{
    // Because others is taken by value, these assignments leave a companion the caller passed as
    // an lvalue unchanged.
    others.uuid = uuid;
    others.type = type;
    return others;
}

HighlightSyncRecordsCompanion HighlightSyncRecordsCompanion::insert(const QString &uuid, const QString &type)
{
    return insert(uuid, type, HighlightSyncRecordsCompanion());
}
