#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "book_local_records": The part of a book that belongs to this machine only.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_BOOK_LOCAL_RECORDS_COLUMNS(X) \
    X(bookUuid, "book_uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(filePath, "file_path", Text, true, "", "", 0, 0) \
    X(coverPath, "cover_path", Text, true, "", "", 0, 0) \
    X(isFileAvailable, "is_file_available", Boolean, false, "1", "", 0, 0) \
    X(importStatus, "import_status", Text, true, "", "", 0, 0) \
    X(cachePath, "cache_path", Text, true, "", "", 0, 0) \
    X(uiStateJson, "ui_state_json", Text, true, "", "", 0, 0) \
    X(storageStateJson, "storage_state_json", Text, true, "", "", 0, 0) \
    X(legacyIsSynced, "legacy_is_synced", Boolean, false, "0", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(updatedAt, "updated_at", DateTime, false, kCurrentTimeDefault, "", 0, 0)

struct BookLocalRecordsCompanion;

struct BookLocalRecord
{
    QDB_ROW_BODY(BookLocalRecord, QUORVEL_BOOK_LOCAL_RECORDS_COLUMNS)
    BookLocalRecordsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const BookLocalRecord &row, size_t seed = 0);

struct BookLocalRecordsCompanion
{
    QDB_HOLDER_BODY(BookLocalRecordsCompanion, QUORVEL_BOOK_LOCAL_RECORDS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static BookLocalRecordsCompanion insert(const QString &bookUuid);
    static BookLocalRecordsCompanion insert(const QString &bookUuid, BookLocalRecordsCompanion others);
};

using $BookLocalRecordsTable = TypedTable<BookLocalRecord>;
