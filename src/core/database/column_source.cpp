/*
 * Keeps the values in a vector searched from the front. The constructor feeds its entries through
 * set(), so each column occurs once and the last value given for it wins; names are compared
 * exactly, case included.
 */
#include "core/database/column_source.h"

#include <algorithm>

ColumnSource::ColumnSource(std::initializer_list<Entry> entries)
{
    for (const auto &entry : entries)
        set(entry.first, entry.second);
}

void ColumnSource::set(const QString &column, SqlValue value)
{
    for (auto &entry : _entries) {
        if (entry.first == column) {
            // Overwriting keeps the column's place: setting a, b and then a again leaves the order
            // a, b.
            entry.second = std::move(value);
            return;
        }
    }
    _entries.emplace_back(column, std::move(value));
}

bool ColumnSource::contains(const QString &column) const
{
    return value(column) != nullptr;
}

// The pointer leads into the vector, so a later set() or remove() can leave it dangling.
const SqlValue *ColumnSource::value(const QString &column) const
{
    for (const auto &entry : _entries) {
        if (entry.first == column)
            return &entry.second;
    }
    return nullptr;
}

void ColumnSource::remove(const QString &column)
{
    _entries.erase(std::remove_if(_entries.begin(), _entries.end(),
                                  [&](const Entry &e) { return e.first == column; }),
                   _entries.end());
}
