/*
 * Converts between QDateTime, Unix seconds and ISO-8601 text. The two parsers differ in what a
 * text without a zone means and in what they answer: parseIso8601 reads it as UTC and answers UTC,
 * parseIso8601Local reads it as local time and answers local time.
 */
#include "core/utils/time_utils.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace TimeUtils {

qint64 toUnixSeconds(const QDateTime &time)
{
    return time.toSecsSinceEpoch();
}

QDateTime fromUnixSeconds(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
}

QString toUtcIso8601(const QDateTime &time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

std::optional<QDateTime> parseIso8601(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!parsed.isValid())
        parsed = QDateTime::fromString(trimmed, Qt::ISODate);
    if (!parsed.isValid())
        return std::nullopt;
    // The date's own hyphens sit at index 4 and 7, so a "-" from index 10 on belongs to an offset.
    // setTimeSpec keeps the clock reading: 12:00 becomes 12:00 UTC, not a converted time.
    if (parsed.timeSpec() == Qt::LocalTime && !trimmed.endsWith(QLatin1Char('Z'))
        && !trimmed.contains(QLatin1Char('+')) && trimmed.lastIndexOf(QLatin1Char('-')) < 10) {
        // No zone given: the back end always means UTC.
        parsed.setTimeSpec(Qt::UTC);
    }
    return parsed.toUTC();
}

std::optional<QDateTime> parseIso8601Local(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^(\\d{4})-(\\d{2})-(\\d{2})"
        "(?:[T ](\\d{2}):(\\d{2})(?::(\\d{2})(?:[.,](\\d+))?)?"
        "\\s*(Z|z|[+-]\\d{2}(?::?(\\d{2}))?)?)?$"));
    const QRegularExpressionMatch m = pattern.match(text.trimmed());
    if (!m.hasMatch())
        return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    if (!date.isValid())
        return std::nullopt;
    int ms = 0;
    // Padded, then cut to three digits: "5" gives 500 and "1234" gives 123, without rounding.
    if (const QString fraction = m.captured(7); !fraction.isEmpty())
        ms = (fraction + QStringLiteral("00")).left(3).toInt();
    QTime time(0, 0);
    if (m.capturedLength(4) > 0) {
        // Absent seconds are captured as empty text, which toInt() turns into 0.
        time = QTime(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt(), ms);
        if (!time.isValid())
            return std::nullopt;
    }
    const QString zone = m.captured(8);
    if (zone.isEmpty())
        return QDateTime(date, time, Qt::LocalTime);
    int offsetSeconds = 0;
    if (zone.compare(QStringLiteral("Z"), Qt::CaseInsensitive) != 0) {
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = m.captured(9).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        // "+05:30" gives 19800 and "-0330" gives -12600; "Z" stays at 0.
        offsetSeconds = (hours * 3600 + minutes * 60) * (zone.startsWith(QLatin1Char('-')) ? -1 : 1);
    }
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds).toLocalTime();
}

} // namespace TimeUtils
