#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "book_op_logs": One entry per changed synchronised field of a cloud-tracked book.
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_BOOK_OP_LOGS_COLUMNS(X) \
    X(id, "id", Text, false, "", "", 0, 0) \
    X(bookUuid, "book_uuid", Text, false, "", "", 0, 0) \
    X(userId, "user_id", Text, false, "'guest'", "", 0, 0) \
    X(fieldName, "field_name", Text, false, "", "", 0, 0) \
    X(fieldValue, "field_value", Text, true, "", "", 0, 0) \
    X(updateTime, "update_time", DateTime, false, kCurrentTimeDefault, "", 0, 0)

struct BookOpLogsCompanion;

struct BookOpLog
{
    QDB_ROW_BODY(BookOpLog, QUORVEL_BOOK_OP_LOGS_COLUMNS)
    BookOpLogsCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const BookOpLog &row, size_t seed = 0);

struct BookOpLogsCompanion
{
    QDB_HOLDER_BODY(BookOpLogsCompanion, QUORVEL_BOOK_OP_LOGS_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static BookOpLogsCompanion insert(const QString &id, const QString &bookUuid, const QString &fieldName);
    static BookOpLogsCompanion insert(const QString &id, const QString &bookUuid, const QString &fieldName, BookOpLogsCompanion others);
};

using $BookOpLogsTable = TypedTable<BookOpLog>;
