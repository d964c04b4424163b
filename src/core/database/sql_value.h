#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <variant>

// A value as SQLite stores it: NULL, a 64-bit integer, a real, text or a blob.
// Every value the database layer writes or reads passes through this type, so
// the conversions to and from the row fields live in one place (row_support.h).
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

inline bool isSqlNull(const SqlValue &value)
{
    return std::holds_alternative<std::monostate>(value);
}

// Short text for error messages and debug output.
QString describeSqlValue(const SqlValue &value);
