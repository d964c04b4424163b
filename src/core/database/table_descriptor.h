#pragma once

#include "core/database/column_descriptor.h"
#include "core/database/column_source.h"
#include "core/database/query_row.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// What the persistence layer knows of one table: its SQL name (and an alias
// when a query names the table twice), its columns in declared order, its
// primary key, its DDL and the validation run before every insert or update.
class TableDescriptor
{
public:
    TableDescriptor(QString tableName, const std::vector<ColumnDescriptor> *columns, QStringList primaryKey);

    QString actualTableName() const { return _tableName; }
    QString aliasedName() const { return _alias.value_or(_tableName); }
    bool isAliased() const { return _alias.has_value(); }

    const std::vector<ColumnDescriptor> &columns() const { return *_columns; }
    // nullptr for an unknown column.
    const ColumnDescriptor *column(const QString &sqlName) const;
    const QStringList &primaryKey() const { return _primaryKey; }
    bool hasAutoIncrementKey() const;

    // "CREATE TABLE IF NOT EXISTS "t" (...)" in declared column order.
    QString createTableSql() const;
    // A column name quoted and, for an aliased descriptor, qualified with the
    // alias: "b"."title".
    QString qualified(const QString &column) const;
    // The column list of a select over this table, each qualified.
    QString selectColumnsSql() const;

    // Throws InvalidDataError listing every failing column. Unknown column
    // names are reported too, so a typo never reaches SQL text.
    void validateIntegrity(const ColumnSource &source, bool isInserting) const;

protected:
    QString _tableName;
    std::optional<QString> _alias;
    const std::vector<ColumnDescriptor> *_columns;
    QStringList _primaryKey;
};

// A descriptor that also turns result rows into its row type.
template <class Row>
class TypedTable : public TableDescriptor
{
public:
    using RowType = Row;

    TypedTable()
        : TableDescriptor(Row::tableName(), &Row::columnDescriptors(), Row::primaryKey())
    {
    }

    // Builds the row value; with a prefix, columns are read as "prefix.name"
    // (for joins whose result columns were aliased that way).
    Row map(const QueryRow &row, const std::optional<QString> &tablePrefix = std::nullopt) const
    {
        return Row::fromRow(row, tablePrefix ? *tablePrefix + QLatin1Char('.') : QString());
    }

    TypedTable createAlias(const QString &alias) const
    {
        TypedTable copy(*this);
        copy._alias = alias;
        return copy;
    }
};
