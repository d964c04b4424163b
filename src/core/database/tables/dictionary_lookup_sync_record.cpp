/*
 * Generates the DictionaryLookupSyncRecord row and companion code and builds companions from a
 * required uuid and term.
 */
#include "core/database/tables/dictionary_lookup_sync_record.h"

QDB_DEFINE_ROW(DictionaryLookupSyncRecord, QUORVEL_DICTIONARY_LOOKUP_SYNC_RECORDS_COLUMNS, "dictionary_lookup_sync_records", QStringLiteral("uuid"))
QDB_DEFINE_HOLDER(DictionaryLookupSyncRecordsCompanion, DictionaryLookupSyncRecord, QUORVEL_DICTIONARY_LOOKUP_SYNC_RECORDS_COLUMNS)

DictionaryLookupSyncRecordsCompanion DictionaryLookupSyncRecordsCompanion::insert(const QString &uuid, const QString &term, DictionaryLookupSyncRecordsCompanion others)
{
    others.uuid = uuid;
    others.term = term;
    return others;
}

// With just a uuid and term given, the SQL defaults supply user_id 'guest' and is_deleted 0, while
// nullable columns such as reading become NULL.
DictionaryLookupSyncRecordsCompanion DictionaryLookupSyncRecordsCompanion::insert(const QString &uuid, const QString &term)
{
    return insert(uuid, term, DictionaryLookupSyncRecordsCompanion());
}
