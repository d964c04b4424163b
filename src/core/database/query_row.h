#pragma once

#include "core/database/sql_value.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// One result row of a select: the values in result order, found by the
// column's result name (what SQLite reports, e.g. "title" or an alias).
class QueryRow
{
public:
    QueryRow() = default;
    QueryRow(QStringList names, std::vector<SqlValue> values);

    const QStringList &names() const { return _names; }
    const std::vector<SqlValue> &values() const { return _values; }
    int size() const { return int(_values.size()); }

    bool contains(const QString &name) const { return _index.contains(name); }
    // Throws DatabaseError when the row has no such column.
    const SqlValue &value(const QString &name) const;
    const SqlValue &at(int index) const { return _values.at(size_t(index)); }

    // Typed reads for custom selects; throw DatabaseError on NULL or a value
    // of another kind.
    qint64 readInt(const QString &name) const;
    QString readString(const QString &name) const;
    std::optional<QString> readNullableString(const QString &name) const;

private:
    QStringList _names;
    std::vector<SqlValue> _values;
    QHash<QString, int> _index;
};
