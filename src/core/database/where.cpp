/*
 * Builds SQL conditions whose text and bound values grow side by side. The factories make single
 * conditions, and the operators join two of them through combine().
 */
#include "core/database/where.h"

#include <QStringList>

namespace {
QString quoted(const QString &column)
{
    return QLatin1Char('"') + column + QLatin1Char('"');
}
} // namespace

Where::Where(QString sql, std::vector<SqlValue> args)
    : _sql(std::move(sql))
    , _args(std::move(args))
{
}

Where Where::equals(const QString &column, const SqlValue &value)
{
    // In SQL "= NULL" is never true, so a null value becomes IS NULL, which binds nothing.
    if (isSqlNull(value))
        return isNull(column);
    return Where(quoted(column) + QStringLiteral(" = ?"), {value});
}

Where Where::isNull(const QString &column)
{
    return Where(quoted(column) + QStringLiteral(" IS NULL"));
}

Where Where::in(const QString &column, const std::vector<SqlValue> &values)
{
    // The constant 0 is false for each row, and being non-empty text it still counts as a
    // condition in combine().
    if (values.empty())
        return Where(QStringLiteral("0"));
    QStringList marks;
    for (size_t i = 0; i < values.size(); ++i)
        marks << QStringLiteral("?");
    return Where(quoted(column) + QStringLiteral(" IN (") + marks.join(QStringLiteral(", ")) + QLatin1Char(')'), values);
}

static Where combine(const Where &a, const Where &b, const char *op)
{
    if (a.isEmpty())
        return b;
    if (b.isEmpty())
        return a;
    // Placeholders are positional, so a's values must precede b's, as their texts do: "x" = ? with
    // 1 and "y" IN (?, ?) with 2, 3 bind 1, 2, 3.
    std::vector<SqlValue> args = a.args();
    args.insert(args.end(), b.args().begin(), b.args().end());
    // The parentheses keep an OR inside one side from regrouping under AND.
    return Where(QLatin1Char('(') + a.sql() + QStringLiteral(") ") + QLatin1String(op) + QStringLiteral(" (") + b.sql()
                     + QLatin1Char(')'),
                 std::move(args));
}

Where Where::operator&&(const Where &other) const
{
    return combine(*this, other, "AND");
}

Where Where::operator||(const Where &other) const
{
    return combine(*this, other, "OR");
}
