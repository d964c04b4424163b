#pragma once

#include "core/database/sql_value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// One result row of a select: the values in result order, found by the
// column's result name (what SQLite reports, e.g. "title" or an alias).
class QueryRow
{
public:
    QueryRow()
        : _columns(makeColumns({}))
    {
    }
    // Result names shared by every row of one result.
    struct Columns
    {
        QStringList names;
        QHash<QString, int> index; // first column of a name wins
    };

    QueryRow(QStringList names, std::vector<SqlValue> values);
    QueryRow(std::shared_ptr<const Columns> columns, std::vector<SqlValue> values);
    static std::shared_ptr<const Columns> makeColumns(QStringList names);

    const QStringList &names() const { return _columns->names; }
    const std::vector<SqlValue> &values() const { return _values; }
    int size() const { return int(_values.size()); }

    bool contains(const QString &name) const { return _columns->index.contains(name); }
    // Throws DatabaseError when the row has no such column.
    const SqlValue &value(const QString &name) const;
    // value(prefix + name) without building the text when prefix is empty.
    const SqlValue &value(const QString &prefix, const QString &name) const
    {
        return prefix.isEmpty() ? value(name) : value(prefix + name);
    }
    const SqlValue &at(int index) const { return _values.at(size_t(index)); }

    // Typed reads for custom selects; throw DatabaseError on NULL or a value
    // of another kind.
    qint64 readInt(const QString &name) const;
    QString readString(const QString &name) const;
    std::optional<QString> readNullableString(const QString &name) const;

private:
    std::shared_ptr<const Columns> _columns;
    std::vector<SqlValue> _values;
};
