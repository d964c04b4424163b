#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "dictionary_lookup_sync_records": Words saved from a dictionary or AI look-up (the vocabulary).
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_DICTIONARY_LOOKUP_SYNC_RECORDS_COLUMNS(X) \
    X(uuid, "uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(term, "term", Text, false, "", "", 0, 0) \
    X(baseForm, "base_form", Text, true, "", "", 0, 0) \
    X(reading, "reading", Text, true, "", "", 0, 0) \
    X(definitionJson, "definition_json", Text, true, "", "", 0, 0) \
    X(sourceLanguage, "source_language", Text, true, "", "", 0, 0) \
    X(targetLanguage, "target_language", Text, true, "", "", 0, 0) \
    X(contextJson, "context_json", Text, true, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updateTime, "update_time", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(isDeleted, "is_deleted", Boolean, false, "0", "", 0, 0) \
    X(source, "source", Text, true, "", "", 0, 0)

struct DictionaryLookupSyncRecordsCompanion;

struct DictionaryLookupSyncRecord
{
    QDB_ROW_BODY(DictionaryLookupSyncRecord, QUORVEL_DICTIONARY_LOOKUP_SYNC_RECORDS_COLUMNS)
    DictionaryLookupSyncRecordsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const DictionaryLookupSyncRecord &row, size_t seed = 0);

struct DictionaryLookupSyncRecordsCompanion
{
    QDB_HOLDER_BODY(DictionaryLookupSyncRecordsCompanion, QUORVEL_DICTIONARY_LOOKUP_SYNC_RECORDS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static DictionaryLookupSyncRecordsCompanion insert(const QString &uuid, const QString &term);
    static DictionaryLookupSyncRecordsCompanion insert(const QString &uuid, const QString &term, DictionaryLookupSyncRecordsCompanion others);
};

using $DictionaryLookupSyncRecordsTable = TypedTable<DictionaryLookupSyncRecord>;
