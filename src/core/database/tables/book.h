#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "books": The library's combined book record: metadata, file on disk, reading and cloud state.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_BOOKS_COLUMNS(X) \
    X(id, "id", Integer, false, "", "PRIMARY KEY AUTOINCREMENT", 0, 0) \
    X(uuid, "uuid", Text, false, "", "UNIQUE", 0, 0) \
    X(title, "title", Text, false, "", "", 1, 255) \
    X(author, "author", Text, true, "", "", 0, 0) \
    X(description, "description", Text, true, "", "", 0, 0) \
    X(publisher, "publisher", Text, true, "", "", 0, 0) \
    X(publishDate, "publish_date", DateTime, true, "", "", 0, 0) \
    X(language, "language", Text, true, "", "", 0, 0) \
    X(filePath, "file_path", Text, false, "", "", 0, 0) \
    X(coverPath, "cover_path", Text, true, "", "", 0, 0) \
    X(format, "format", Text, false, "", "", 0, 0) \
    X(tags, "tags", Text, true, "", "", 0, 0) \
    X(createdAt, "created_at", DateTime, false, kCurrentTimeDefault, "", 0, 0) \
    X(lastReadAt, "last_read_at", DateTime, true, "", "", 0, 0) \
    X(progress, "progress", Real, false, "0.0", "", 0, 0) \
    X(rate, "rate", Integer, false, "0", "", 0, 0) \
    X(ttsLocation, "tts_location", Text, true, "", "", 0, 0) \
    X(isSynced, "is_synced", Boolean, false, "0", "", 0, 0) \
    X(cloudId, "cloud_id", Text, true, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(sourceMd5, "source_md5", Text, true, "", "", 0, 0) \
    X(collection, "collection", Text, true, "", "", 0, 0) \
    X(importStatus, "import_status", Text, true, "", "", 0, 0) \
    X(importError, "import_error", Text, true, "", "", 0, 0) \
    X(isPinned, "is_pinned", Boolean, false, "0", "", 0, 0) \
    X(customTocJson, "custom_toc_json", Text, true, "", "", 0, 0)

struct BooksCompanion;

struct Book
{
    QDB_ROW_BODY(Book, QUORVEL_BOOKS_COLUMNS)
    BooksCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const Book &row, size_t seed = 0);

struct BooksCompanion
{
    QDB_HOLDER_BODY(BooksCompanion, QUORVEL_BOOKS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static BooksCompanion insert(const QString &uuid, const QString &title, const QString &filePath, const QString &format);
    static BooksCompanion insert(const QString &uuid, const QString &title, const QString &filePath, const QString &format, BooksCompanion others);
};

using $BooksTable = TypedTable<Book>;
