#include "core/utils/time_utils.h"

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
    if (parsed.timeSpec() == Qt::LocalTime && !trimmed.endsWith(QLatin1Char('Z'))
        && !trimmed.contains(QLatin1Char('+')) && trimmed.lastIndexOf(QLatin1Char('-')) < 10) {
        // No zone given: the back end always means UTC.
        parsed.setTimeSpec(Qt::UTC);
    }
    return parsed.toUTC();
}

} // namespace TimeUtils
