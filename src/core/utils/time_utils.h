#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

// Database timestamps are whole Unix seconds; wire timestamps are UTC ISO-8601.
namespace TimeUtils {
qint64 toUnixSeconds(const QDateTime &time);
QDateTime fromUnixSeconds(qint64 seconds); // UTC
// "2024-05-01T12:34:56.789Z": UTC with milliseconds, as the back end expects.
QString toUtcIso8601(const QDateTime &time);
// Parses ISO-8601 with "Z", an offset or no zone (taken as UTC); nullopt when malformed.
std::optional<QDateTime> parseIso8601(const QString &text);
} // namespace TimeUtils
