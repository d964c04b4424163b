#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

// Reading and writing the values of the sync records on the wire. Readers
// raise SyncRecordError; "required" fails on a missing key, null or a wrong
// JSON type, "optional" answers nullopt for a missing key or null (and fails
// on a wrong type). Times are written as UTC ISO-8601 and read as local time.
namespace SyncJson {

using Json = nlohmann::ordered_json;

QString requiredString(const Json &object, const char *key);
std::optional<QString> optionalString(const Json &object, const char *key);
// JSON integers only: a fractional number fails.
std::optional<qint64> optionalInteger(const Json &object, const char *key);
// Any JSON number (integers become floating point).
std::optional<double> optionalNumber(const Json &object, const char *key);
QDateTime requiredTime(const Json &object, const char *key);
std::optional<QDateTime> optionalTime(const Json &object, const char *key);
bool requiredBool(const Json &object, const char *key);
std::optional<bool> optionalBool(const Json &object, const char *key);

Json text(const std::optional<QString> &value);
Json text(const QString &value);
Json time(const std::optional<QDateTime> &value);
Json time(const QDateTime &value);
// "YYYY-MM-DDTHH:MM:SS.mmmZ" of the instant.
QString writeTime(const QDateTime &value);

// An answer body: it must decode to a JSON object.
Json parseAnswerObject(const QByteArray &body);
// The objects of an answer's array key; a missing or non-array value is
// empty, elements that are not objects are skipped.
std::vector<Json> objectsOf(const Json &answer, const char *key);
// The elements of an answer's array key in their string form.
QStringList stringsOf(const Json &answer, const char *key);

QByteArray dump(const Json &value);

} // namespace SyncJson
