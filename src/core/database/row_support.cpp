/*
 * Turns SQLite values into typed row fields, and fields into JSON and debug text. The plain-type
 * readers look at which alternative the SqlValue holds, convert it where they accept it, and
 * otherwise end in one throwing helper; the boolean and date-time readers pass through the integer
 * reader. Date-times lose their fraction of a second on the way to the database but keep
 * milliseconds in JSON and debug text. The functions share no state.
 */
#include "core/database/row_support.h"

#include "core/database/database_error.h"

namespace RowSupport {

namespace {

[[noreturn]] void conversionFailure(const SqlValue &v, const QString &column, const char *wanted)
{
    // NULL for a nullable field is taken by the std::optional overload before any plain reader
    // runs, so a NULL that gets here belongs to a required field.
    if (isSqlNull(v)) {
        throw DatabaseError(QStringLiteral("Column %1 is NOT NULL but the database holds NULL")
                                .arg(column.isEmpty() ? QStringLiteral("?") : column));
    }
    // The three-argument arg() substitutes in one pass, so a "%2" inside the stored value is not
    // replaced by the column name. left(80) keeps a long text from flooding the message.
    throw DatabaseError(QStringLiteral("Cannot read %1 from column %2 as %3")
                            .arg(describeSqlValue(v).left(80), column.isEmpty() ? QStringLiteral("?") : column,
                                 QLatin1String(wanted)));
}

} // namespace

qint64 dateTimeToSeconds(const QDateTime &time)
{
    // Milliseconds (floor of the microseconds) divided down to whole seconds,
    // truncating toward zero: the fraction of a second is dropped.
    return time.toMSecsSinceEpoch() / 1000;
}

QDateTime dateTimeFromSeconds(qint64 seconds)
{
    // A UTC time of 10:00:00.750 that was stored and read back is local time with .000, so
    // fieldEquals reports it as different from the original.
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000); // local time
}

void readField(const SqlValue &v, QString &out, const QString &column)
{
    if (const auto *s = std::get_if<QString>(&v)) {
        out = *s;
    } else if (const auto *i = std::get_if<qint64>(&v)) {
        out = QString::number(*i);
    } else if (const auto *d = std::get_if<double>(&v)) {
        // 17 significant digits are enough to get the same double back from the text: 0.1 becomes
        // "0.10000000000000001".
        out = QString::number(*d, 'g', 17);
    } else {
        conversionFailure(v, column, "text");
    }
}

void readField(const SqlValue &v, qint64 &out, const QString &column)
{
    if (const auto *i = std::get_if<qint64>(&v)) {
        out = *i;
    } else if (const auto *d = std::get_if<double>(&v)) {
        // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
        out = qint64(*d);
    } else if (const auto *s = std::get_if<QString>(&v)) {
        bool ok = false;
        // Surrounding blanks are accepted, so " 42 " reads as 42, while "" and "4.5" fail. On
        // failure out has already been set to 0 when the exception leaves.
        out = s->trimmed().toLongLong(&ok);
        if (!ok)
            conversionFailure(v, column, "integer");
    } else {
        conversionFailure(v, column, "integer");
    }
}

void readField(const SqlValue &v, double &out, const QString &column)
{
    if (const auto *d = std::get_if<double>(&v)) {
        out = *d;
    } else if (const auto *i = std::get_if<qint64>(&v)) {
        // Integers beyond 2^53 may be rounded to the nearest double.
        out = double(*i);
    } else if (const auto *s = std::get_if<QString>(&v)) {
        bool ok = false;
        out = s->trimmed().toDouble(&ok);
        if (!ok)
            conversionFailure(v, column, "real");
    } else {
        conversionFailure(v, column, "real");
    }
}

void readField(const SqlValue &v, bool &out, const QString &column)
{
    qint64 number = 0;
    // Must come before the integer reader, which would also accept text: the string "1" is refused
    // here.
    if (!std::holds_alternative<qint64>(v) && !std::holds_alternative<double>(v))
        conversionFailure(v, column, "boolean");
    readField(v, number, column);
    out = number != 0;
}

void readField(const SqlValue &v, QDateTime &out, const QString &column)
{
    if (!std::holds_alternative<qint64>(v) && !std::holds_alternative<double>(v))
        conversionFailure(v, column, "date-time");
    qint64 seconds = 0;
    readField(v, seconds, column);
    out = dateTimeFromSeconds(seconds);
}

void readField(const SqlValue &v, QByteArray &out, const QString &column)
{
    if (const auto *b = std::get_if<QByteArray>(&v))
        out = *b;
    else if (const auto *s = std::get_if<QString>(&v))
        out = s->toUtf8();
    else
        conversionFailure(v, column, "blob");
}

nlohmann::ordered_json toJsonValue(const QString &v)
{
    return v.toStdString();
}

nlohmann::ordered_json toJsonValue(qint64 v)
{
    return v;
}

nlohmann::ordered_json toJsonValue(double v)
{
    return v;
}

nlohmann::ordered_json toJsonValue(bool v)
{
    return v;
}

nlohmann::ordered_json toJsonValue(const QDateTime &v)
{
    return v.toMSecsSinceEpoch();
}

nlohmann::ordered_json toJsonValue(const QByteArray &v)
{
    // Bytes go through unsigned char because char may be signed; 0xFF is listed as 255, not -1.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const char byte : v)
        list.push_back(int(static_cast<unsigned char>(byte)));
    return list;
}

bool fieldEquals(const QDateTime &a, const QDateTime &b)
{
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    // Only UTC is told apart: a local time and one with a fixed offset count as the same kind and
    // are then compared by instant.
    const bool aUtc = a.timeSpec() == Qt::UTC;
    const bool bUtc = b.timeSpec() == Qt::UTC;
    return aUtc == bUtc && a.toMSecsSinceEpoch() == b.toMSecsSinceEpoch();
}

bool fieldEquals(const std::optional<QDateTime> &a, const std::optional<QDateTime> &b)
{
    if (a.has_value() != b.has_value())
        return false;
    return !a || fieldEquals(*a, *b);
}

QString debugValue(const QString &v)
{
    return v;
}

QString debugValue(qint64 v)
{
    return QString::number(v);
}

QString debugValue(double v)
{
    return QString::number(v);
}

QString debugValue(bool v)
{
    return v ? QStringLiteral("true") : QStringLiteral("false");
}

QString debugValue(const QDateTime &v)
{
    return v.toString(Qt::ISODateWithMs);
}

QString debugValue(const QByteArray &v)
{
    QStringList bytes;
    for (const char byte : v)
        bytes << QString::number(int(static_cast<unsigned char>(byte)));
    return QLatin1Char('[') + bytes.join(QStringLiteral(", ")) + QLatin1Char(']');
}

} // namespace RowSupport
