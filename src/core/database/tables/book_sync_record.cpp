/*
 * Generates the BookSyncRecord row and companion code and builds companions from the required
 * uuid, title and format.
 */
#include "core/database/tables/book_sync_record.h"

QDB_DEFINE_ROW(BookSyncRecord, QUORVEL_BOOK_SYNC_RECORDS_COLUMNS, "book_sync_records", QStringLiteral("uuid"))
QDB_DEFINE_HOLDER(BookSyncRecordsCompanion, BookSyncRecord, QUORVEL_BOOK_SYNC_RECORDS_COLUMNS)

BookSyncRecordsCompanion BookSyncRecordsCompanion::insert(const QString &uuid, const QString &title, const QString &format, BookSyncRecordsCompanion others)
{
    others.uuid = uuid;
    // Assigned as is; the 1 to 255 length limits for title are declared in the column list.
    others.title = title;
    others.format = format;
    return others;
}

BookSyncRecordsCompanion BookSyncRecordsCompanion::insert(const QString &uuid, const QString &title, const QString &format)
{
    return insert(uuid, title, format, BookSyncRecordsCompanion());
}
