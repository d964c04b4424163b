/*
 * Turns a stored value into readable text by letting std::visit pick the overload for its type:
 * reals get 17 significant digits, enough to tell two different doubles apart, and blobs become
 * hex such as x'00ff'.
 */
#include "core/database/sql_value.h"

QString describeSqlValue(const SqlValue &value)
{
    struct Visitor
    {
        QString operator()(std::monostate) const { return QStringLiteral("NULL"); }
        QString operator()(qint64 v) const { return QString::number(v); }
        QString operator()(double v) const { return QString::number(v, 'g', 17); }
        QString operator()(const QString &v) const { return QLatin1Char('\'') + v + QLatin1Char('\''); }
        QString operator()(const QByteArray &v) const
        {
            return QStringLiteral("x'") + QString::fromLatin1(v.toHex()) + QLatin1Char('\'');
        }
    };
    return std::visit(Visitor{}, value);
}
