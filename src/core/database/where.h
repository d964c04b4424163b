#pragma once

#include "core/database/row_support.h"
#include "core/database/sql_value.h"

#include <QString>

#include <vector>

// A filter of a select, update or delete: an SQL condition with positional
// "?" variables and their values. Column names come from code; values are
// always bound, never spliced into the text.
class Where
{
public:
    Where() = default; // matches every row
    Where(QString sql, std::vector<SqlValue> args = {});

    // "column" = ? (or IS NULL for a null value).
    static Where equals(const QString &column, const SqlValue &value);
    template <class T>
    static Where eq(const QString &column, const T &value)
    {
        return equals(column, RowSupport::toSql(value));
    }
    static Where isNull(const QString &column);
    // "column" IN (?, ?, ...); an empty list matches nothing.
    static Where in(const QString &column, const std::vector<SqlValue> &values);

    bool isEmpty() const { return _sql.isEmpty(); }
    const QString &sql() const { return _sql; }
    const std::vector<SqlValue> &args() const { return _args; }

    Where operator&&(const Where &other) const;
    Where operator||(const Where &other) const;

private:
    QString _sql;
    std::vector<SqlValue> _args;
};
