/*
 * Finds the values of one result row by column name and converts them to the type asked for. The
 * name index is built once by makeColumns, so rows of one result can share it. The typed reads go
 * through value(), which throws for a name the index lacks.
 */
#include "core/database/query_row.h"

#include "core/database/database_error.h"

std::shared_ptr<const QueryRow::Columns> QueryRow::makeColumns(QStringList names)
{
    auto columns = std::make_shared<Columns>();
    columns->names = std::move(names);
    for (int i = 0; i < columns->names.size(); ++i) {
        // With the names id, title, id, the index holds id at 0 and title at 1; the second id can
        // be reached only by position.
        if (!columns->index.contains(columns->names.at(i)))
            columns->index.insert(columns->names.at(i), i);
    }
    return columns;
}

QueryRow::QueryRow(QStringList names, std::vector<SqlValue> values)
    : QueryRow(makeColumns(std::move(names)), std::move(values))
{
}

QueryRow::QueryRow(std::shared_ptr<const Columns> columns, std::vector<SqlValue> values)
    : _columns(std::move(columns))
    , _values(std::move(values))
{
}

const SqlValue &QueryRow::value(const QString &name) const
{
    const auto it = _columns->index.constFind(name);
    if (it == _columns->index.constEnd())
        throw DatabaseError(QStringLiteral("Result row has no column %1").arg(name));
    return _values.at(size_t(it.value()));
}

qint64 QueryRow::readInt(const QString &name) const
{
    const SqlValue &v = value(name);
    if (const auto *i = std::get_if<qint64>(&v))
        return *i;
    // The fraction is cut toward zero: 2.9 reads as 2 and -2.9 as -2.
    if (const auto *d = std::get_if<double>(&v))
        return qint64(*d);
    throw DatabaseError(QStringLiteral("Column %1 holds %2, not an integer").arg(name, describeSqlValue(v)));
}

QString QueryRow::readString(const QString &name) const
{
    const auto text = readNullableString(name);
    if (!text)
        throw DatabaseError(QStringLiteral("Column %1 is NULL").arg(name));
    return *text;
}

std::optional<QString> QueryRow::readNullableString(const QString &name) const
{
    const SqlValue &v = value(name);
    if (isSqlNull(v))
        return std::nullopt;
    if (const auto *s = std::get_if<QString>(&v))
        return *s;
    if (const auto *i = std::get_if<qint64>(&v))
        return QString::number(*i);
    // 17 significant digits let a double survive the trip through text unchanged.
    if (const auto *d = std::get_if<double>(&v))
        return QString::number(*d, 'g', 17);
    // Only a blob may be left here: std::get throws for another kind.
    return QString::fromUtf8(std::get<QByteArray>(v));
}
