/*
 * Builds SQL text together with the arguments for its placeholders and runs it through
 * AppDatabase. A Where gives both its condition and its arguments, and an empty one adds no
 * clause. The order of the arguments must follow the order of the placeholders in the text.
 */
#include "core/database/record_queries.h"

#include "core/database/app_database.h"

namespace RecordQueries {

namespace {
// A quote inside name is not doubled, so name must contain none.
QString quoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}
} // namespace

QString likeContainsPattern(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 8);
    for (const QChar c : text) {
        // The backslash needs escaping too, or one in the text would act on the character after
        // it. For example, 50%_a becomes %50\%\_a%, and an empty text becomes %%, which matches
        // every text.
        if (c == QLatin1Char('\\') || c == QLatin1Char('%') || c == QLatin1Char('_'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

Where inTexts(const QString &column, const QStringList &values)
{
    std::vector<SqlValue> args;
    args.reserve(size_t(values.size()));
    for (const QString &value : values)
        args.emplace_back(value);
    return Where::in(column, args);
}

std::vector<QueryRow> selectPage(AppDatabase &db, const TableDescriptor &table, const Where &where,
                                 const QString &orderBy, qint64 limit, qint64 offset)
{
    QString sql = QStringLiteral("SELECT ") + table.selectColumnsSql() + QStringLiteral(" FROM ")
                  + quoted(table.actualTableName());
    std::vector<SqlValue> args = where.args();
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.sql();
    if (!orderBy.isEmpty())
        sql += QStringLiteral(" ORDER BY ") + orderBy;
    sql += QStringLiteral(" LIMIT ? OFFSET ?");
    // These follow the filter's arguments because LIMIT and OFFSET end the statement: after two
    // filter arguments, limit is the third and offset the fourth. A placeholder in orderBy would
    // shift them.
    args.emplace_back(limit);
    args.emplace_back(offset);
    return db.customSelect(sql, args);
}

qint64 count(AppDatabase &db, const TableDescriptor &table, const QString &expression, const Where &where)
{
    // The alias gives the result a fixed name to read, whatever the expression is. A column as
    // expression leaves out rows where it is NULL.
    QString sql = QStringLiteral("SELECT COUNT(") + expression + QStringLiteral(") AS c FROM ")
                  + quoted(table.actualTableName());
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where.sql();
    const auto rows = db.customSelect(sql, where.args());
    if (rows.empty() || isSqlNull(rows.front().value(QStringLiteral("c"))))
        return 0;
    return rows.front().readInt(QStringLiteral("c"));
}

void markDirty(AppDatabase &db, const QString &syncType, const QString &uuid, const QString &userId,
               const QDateTime &now)
{
    db.upsert(db.syncDirtyRecords(),
              SyncDirtyRecordsCompanion::insert(syncType, uuid, {.userId = userId, .markedAt = now}));
}

} // namespace RecordQueries
