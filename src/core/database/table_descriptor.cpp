/*
 * Answers questions about one table from its column list: lookup by SQL name, DDL, quoted select
 * lists and a check of values before a write. The CREATE TABLE text and the select list both walk
 * the columns in declared order, so their positions agree. No SQL runs here; the methods return
 * text or pointers, and the check reports by throwing.
 */
#include "core/database/table_descriptor.h"

#include "core/database/invalid_data_error.h"

// The column list is held by pointer and not copied, so it must outlive this descriptor and every
// copy or alias made from it.
TableDescriptor::TableDescriptor(QString tableName, const std::vector<ColumnDescriptor> *columns,
                                 QStringList primaryKey)
    : _tableName(std::move(tableName))
    , _columns(columns)
    , _primaryKey(std::move(primaryKey))
{
}

const ColumnDescriptor *TableDescriptor::column(const QString &sqlName) const
{
    // The match is case-sensitive, and the result points into the shared column list, so it holds
    // only while that list is unchanged.
    for (const auto &c : *_columns) {
        if (c.sqlName == sqlName)
            return &c;
    }
    return nullptr;
}

bool TableDescriptor::hasAutoIncrementKey() const
{
    for (const auto &c : *_columns) {
        if (c.isAutoIncrement())
            return true;
    }
    return false;
}

QString TableDescriptor::createTableSql() const
{
    QStringList definitions;
    for (const auto &c : *_columns)
        definitions << c.definitionSql();
    // arg() fills in the table name before the definitions are appended, so a percent sign inside
    // a column default is left alone.
    QString sql = QStringLiteral("CREATE TABLE IF NOT EXISTS \"%1\" (").arg(_tableName) + definitions.join(QStringLiteral(", "));
    // SQLite allows AUTOINCREMENT only on a column that is itself declared INTEGER PRIMARY KEY,
    // and a table takes one primary key, so the table-level clause is added just for the other
    // tables. For the key id it reads PRIMARY KEY ("id").
    if (!hasAutoIncrementKey()) {
        QStringList keys;
        for (const auto &k : _primaryKey)
            keys << QLatin1Char('"') + k + QLatin1Char('"');
        sql += QStringLiteral(", PRIMARY KEY (") + keys.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    return sql + QLatin1Char(')');
}

QString TableDescriptor::qualified(const QString &column) const
{
    const QString quoted = QLatin1Char('"') + column + QLatin1Char('"');
    if (!_alias)
        return quoted;
    return QLatin1Char('"') + *_alias + QStringLiteral("\".") + quoted;
}

QString TableDescriptor::selectColumnsSql() const
{
    QStringList names;
    for (const auto &c : *_columns)
        names << qualified(c.sqlName);
    return names.join(QStringLiteral(", "));
}

void TableDescriptor::validateIntegrity(const ColumnSource &source, bool isInserting) const
{
    std::vector<InvalidDataError::Failure> failures;
    for (const auto &[name, value] : source.entries()) {
        const ColumnDescriptor *c = column(name);
        if (!c) {
            failures.push_back({name, QStringLiteral("This column does not exist in %1.").arg(_tableName)});
            continue;
        }
        if (isSqlNull(value)) {
            if (!c->nullable) {
                failures.push_back({name, QStringLiteral("This column is not nullable and doesn't have a "
                                                         "default value. Null fields thus can't be inserted.")});
            }
            continue; // a null passes the length test
        }
        if (c->hasLengthTest()) {
            // Both bounds are inclusive: with a range of 1 to 5, five characters pass and six
            // fail. size() counts UTF-16 units, so an emoji usually counts as two or more.
            if (const auto *text = std::get_if<QString>(&value)) {
                if (text->size() < c->minLength)
                    failures.push_back({name, QStringLiteral("Must at least be %1 characters long.").arg(c->minLength)});
                else if (text->size() > c->maxLength)
                    failures.push_back({name, QStringLiteral("Must at most be %1 characters long.").arg(c->maxLength)});
            }
        }
    }
    // An update may name just the columns it changes, so missing ones count as failures only on
    // insert.
    if (isInserting) {
        for (const auto &c : *_columns) {
            if (c.requiredOnInsert() && !source.contains(c.sqlName))
                failures.push_back({c.sqlName, QStringLiteral("This value was required, but isn't present")});
        }
    }
    if (!failures.empty())
        throw InvalidDataError(_tableName, std::move(failures));
}
