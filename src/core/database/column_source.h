#pragma once

#include "core/database/sql_value.h"

#include <QString>

#include <utility>
#include <vector>

// The column values an insert or update writes, keyed by SQL column name, in
// the order they were added. Row values and value holders produce one with
// their toColumns(); the statements are built from the keys, and the values
// are always bound as parameters.
class ColumnSource
{
public:
    using Entry = std::pair<QString, SqlValue>;

    ColumnSource() = default;
    ColumnSource(std::initializer_list<Entry> entries);

    void set(const QString &column, SqlValue value);
    bool contains(const QString &column) const;
    // nullptr when the column is absent.
    const SqlValue *value(const QString &column) const;
    void remove(const QString &column);

    const std::vector<Entry> &entries() const { return _entries; }
    bool isEmpty() const { return _entries.empty(); }
    int size() const { return int(_entries.size()); }

    bool operator==(const ColumnSource &) const = default;

private:
    std::vector<Entry> _entries;
};
