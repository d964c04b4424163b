/*
 * Generates the BookOpLog row and companion code and fills the three columns that have no default
 * and cannot be null.
 */
#include "core/database/tables/book_op_log.h"

QDB_DEFINE_ROW(BookOpLog, QUORVEL_BOOK_OP_LOGS_COLUMNS, "book_op_logs", QStringLiteral("id"))
QDB_DEFINE_HOLDER(BookOpLogsCompanion, BookOpLog, QUORVEL_BOOK_OP_LOGS_COLUMNS)

BookOpLogsCompanion BookOpLogsCompanion::insert(const QString &id, const QString &bookUuid, const QString &fieldName, BookOpLogsCompanion others)
{
    // All three arguments are QString, so swapping them still compiles.
    others.id = id;
    others.bookUuid = bookUuid;
    others.fieldName = fieldName;
    return others;
}

BookOpLogsCompanion BookOpLogsCompanion::insert(const QString &id, const QString &bookUuid, const QString &fieldName)
{
    return insert(id, bookUuid, fieldName, BookOpLogsCompanion());
}
