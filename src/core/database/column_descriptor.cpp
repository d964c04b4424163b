/*
 * Renders one declared column as SQLite definition text, joining quoted name, storage type,
 * nullability, default and constraint in that order.
 */
#include "core/database/column_descriptor.h"

QString sqlTypeName(LogicalType type)
{
    switch (type) {
    case LogicalType::Text:
        return QStringLiteral("TEXT");
    case LogicalType::Real:
        return QStringLiteral("REAL");
    case LogicalType::Blob:
        return QStringLiteral("BLOB");
    case LogicalType::Integer:
    case LogicalType::BigInt:
    case LogicalType::Boolean:
    case LogicalType::DateTime:
        return QStringLiteral("INTEGER");
    }
    return QStringLiteral("TEXT");
}

QString ColumnDescriptor::definitionSql() const
{
    QString sql = QLatin1Char('"') + sqlName + QStringLiteral("\" ") + sqlTypeName(type);
    sql += nullable ? QStringLiteral(" NULL") : QStringLiteral(" NOT NULL");
    if (hasDefault())
        sql += QStringLiteral(" DEFAULT ") + defaultSql;
    QString check = constraint;
    // Storage is a plain INTEGER, so this check is what rejects a 2. NULL still passes in a
    // nullable column, because SQLite fails a CHECK only on a false result.
    if (type == LogicalType::Boolean)
        check = QStringLiteral("CHECK (\"%1\" IN (0, 1))").arg(sqlName);
    if (!check.isEmpty())
        sql += QLatin1Char(' ') + check;
    return sql;
}
