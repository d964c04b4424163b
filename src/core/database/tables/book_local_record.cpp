/*
 * Generates the BookLocalRecord row and companion code from the header's column list, and builds
 * insertable companions around a required bookUuid.
 */
#include "core/database/tables/book_local_record.h"

QDB_DEFINE_ROW(BookLocalRecord, QUORVEL_BOOK_LOCAL_RECORDS_COLUMNS, "book_local_records", QStringLiteral("book_uuid"))
QDB_DEFINE_HOLDER(BookLocalRecordsCompanion, BookLocalRecord, QUORVEL_BOOK_LOCAL_RECORDS_COLUMNS)

BookLocalRecordsCompanion BookLocalRecordsCompanion::insert(const QString &bookUuid, BookLocalRecordsCompanion others)
{
    // Replaces any bookUuid already set in others, so the argument wins.
    others.bookUuid = bookUuid;
    return others;
}

BookLocalRecordsCompanion BookLocalRecordsCompanion::insert(const QString &bookUuid)
{
    return insert(bookUuid, BookLocalRecordsCompanion());
}
