#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "book_sync_records": The part of a book that is synchronised with the back end.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_BOOK_SYNC_RECORDS_COLUMNS(X) \
    X(uuid, "uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(title, "title", Text, false, "", "", 1, 255) \
    X(author, "author", Text, true, "", "", 0, 0) \
    X(description, "description", Text, true, "", "", 0, 0) \
    X(publisher, "publisher", Text, true, "", "", 0, 0) \
    X(publishDate, "publish_date", DateTime, true, "", "", 0, 0) \
    X(language, "language", Text, true, "", "", 0, 0) \
    X(format, "format", Text, false, "", "", 0, 0) \
    X(tags, "tags", Text, true, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(lastReadAt, "last_read_at", DateTime, true, "", "", 0, 0) \
    X(progress, "progress", Real, false, "0.0", "", 0, 0) \
    X(rate, "rate", Integer, false, "0", "", 0, 0) \
    X(ttsLocation, "tts_location", Text, true, "", "", 0, 0) \
    X(cloudFileId, "cloud_file_id", Text, true, "", "", 0, 0) \
    X(cloudFilePath, "cloud_file_path", Text, true, "", "", 0, 0) \
    X(cloudFileSize, "cloud_file_size", Integer, true, "", "", 0, 0) \
    X(cloudFileFormat, "cloud_file_format", Text, true, "", "", 0, 0) \
    X(cloudFileStatus, "cloud_file_status", Text, true, "", "", 0, 0) \
    X(updateTime, "update_time", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(isDeleted, "is_deleted", Boolean, false, "0", "", 0, 0) \
    X(isSynced, "is_synced", Boolean, false, "0", "", 0, 0) \
    X(collection, "collection", Text, true, "", "", 0, 0) \
    X(isPinned, "is_pinned", Boolean, false, "0", "", 0, 0) \
    X(customTocJson, "custom_toc_json", Text, true, "", "", 0, 0)

struct BookSyncRecordsCompanion;

struct BookSyncRecord
{
    QDB_ROW_BODY(BookSyncRecord, QUORVEL_BOOK_SYNC_RECORDS_COLUMNS)
    BookSyncRecordsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const BookSyncRecord &row, size_t seed = 0);

struct BookSyncRecordsCompanion
{
    QDB_HOLDER_BODY(BookSyncRecordsCompanion, QUORVEL_BOOK_SYNC_RECORDS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static BookSyncRecordsCompanion insert(const QString &uuid, const QString &title, const QString &format);
    static BookSyncRecordsCompanion insert(const QString &uuid, const QString &title, const QString &format, BookSyncRecordsCompanion others);
};

using $BookSyncRecordsTable = TypedTable<BookSyncRecord>;
