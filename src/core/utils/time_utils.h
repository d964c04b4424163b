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
// The sync records' reader: a date alone or a date and time ("T" or a space
// between them), optional seconds and fraction, an optional zone ("Z" or a
// signed hour offset with optional minutes). Without a zone the value is a
// local time. Answers local time; nullopt when malformed.
std::optional<QDateTime> parseIso8601Local(const QString &text);
} // namespace TimeUtils
