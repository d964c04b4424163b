/*
 * Reads typed fields out of JSON records and writes them back for the sync DTOs. Record fields are
 * read strictly: present() finds the value, the typed readers check it, and any mismatch throws
 * SyncRecordError naming the key. Answers are read more loosely: parseAnswerObject() insists on an
 * object, but objectsOf() and stringsOf() treat a missing or non-array list as empty. Writing
 * turns empty optionals and invalid times into null.
 */
#include "core/sync/sync_json.h"

#include "core/sync/sync_record_error.h"
#include "core/utils/time_utils.h"

#include <cmath>

namespace SyncJson {

namespace {

// Returns null for both a missing key and a JSON null, so the readers treat them alike. The
// pointer refers into the given object and is valid only as long as that is.
const Json *present(const Json &object, const char *key)
{
    // Without this check find() would simply miss on an array or a number, and the error would
    // wrongly speak of a missing key.
    if (!object.is_object())
        throw SyncRecordError(QStringLiteral("record is not a JSON object"));
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Marked noreturn because the callers go on to read the value straight after the check.
[[noreturn]] void wrongType(const char *key, const char *expected)
{
    throw SyncRecordError(QStringLiteral("\"%1\" is not %2").arg(QLatin1String(key), QLatin1String(expected)));
}

const Json &required(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        throw SyncRecordError(QStringLiteral("\"%1\" is missing").arg(QLatin1String(key)));
    return *value;
}

// Shared by the required and the optional time reader; the key serves only the error text.
QDateTime readTime(const Json &value, const char *key)
{
    if (!value.is_string())
        wrongType(key, "a time string");
    const QString text = QString::fromStdString(value.get<std::string>());
    const std::optional<QDateTime> parsed = TimeUtils::parseIso8601Local(text);
    if (!parsed)
        throw SyncRecordError(QStringLiteral("\"%1\" is not a time: %2").arg(QLatin1String(key), text));
    return *parsed;
}

} // namespace

QString requiredString(const Json &object, const char *key)
{
    const Json &value = required(object, key);
    if (!value.is_string())
        wrongType(key, "a string");
    return QString::fromStdString(value.get<std::string>());
}

std::optional<QString> optionalString(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        wrongType(key, "a string");
    return QString::fromStdString(value->get<std::string>());
}

std::optional<qint64> optionalInteger(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    // A number with a fraction part fails even when it is whole, such as 3.0; optionalNumber()
    // takes both kinds.
    if (!value->is_number_integer())
        wrongType(key, "an integer");
    return value->get<qint64>();
}

std::optional<double> optionalNumber(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        wrongType(key, "a number");
    return value->get<double>();
}

QDateTime requiredTime(const Json &object, const char *key)
{
    return readTime(required(object, key), key);
}

// Only a missing or null value gives an empty result; a present but unreadable time throws.
std::optional<QDateTime> optionalTime(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    return readTime(*value, key);
}

bool requiredBool(const Json &object, const char *key)
{
    const Json &value = required(object, key);
    if (!value.is_boolean())
        wrongType(key, "a boolean");
    return value.get<bool>();
}

// Missing stays distinct from false, so the caller picks the default.
std::optional<bool> optionalBool(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_boolean())
        wrongType(key, "a boolean");
    return value->get<bool>();
}

Json text(const std::optional<QString> &value)
{
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json text(const QString &value)
{
    return Json(value.toStdString());
}

QString writeTime(const QDateTime &value)
{
    // QDateTime holds milliseconds, so the microsecond digits never apply.
    return TimeUtils::toUtcIso8601(value);
}

Json time(const std::optional<QDateTime> &value)
{
    // An invalid QDateTime is treated like an empty one, so no broken time text is written.
    return value && value->isValid() ? Json(writeTime(*value).toStdString()) : Json(nullptr);
}

Json time(const QDateTime &value)
{
    // The explicit optional selects the overload above; passing the plain value would call this
    // function again without end.
    return time(std::optional<QDateTime>(value));
}

Json parseAnswerObject(const QByteArray &body)
{
    // The false turns parse exceptions off, so bad text comes back as a discarded value. The
    // length is given because the body is passed as a range and not as a terminated string.
    Json answer = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    if (answer.is_discarded())
        throw SyncRecordError(QStringLiteral("answer is not JSON"));
    if (!answer.is_object())
        throw SyncRecordError(QStringLiteral("answer is not a JSON object"));
    return answer;
}

// Elements that are not objects are dropped, so [{}, 3, {}] gives two entries and positions may
// differ from the answer's. The results are copies and do not depend on the answer's lifetime.
std::vector<Json> objectsOf(const Json &answer, const char *key)
{
    std::vector<Json> objects;
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_array())
        return objects;
    objects.reserve(it->size());
    for (const Json &element : *it) {
        if (element.is_object())
            objects.push_back(element);
    }
    return objects;
}

// Keeps every element: one that is not a string is given as its JSON text, so ["a", 5, null] gives
// "a", "5" and "null".
QStringList stringsOf(const Json &answer, const char *key)
{
    QStringList strings;
    const auto it = answer.find(key);
    if (it == answer.end() || !it->is_array())
        return strings;
    for (const Json &element : *it) {
        if (element.is_string())
            strings << QString::fromStdString(element.get<std::string>());
        else
            strings << QString::fromStdString(element.dump());
    }
    return strings;
}

QByteArray dump(const Json &value)
{
    // Gives compact JSON without line breaks; nlohmann throws if a string in it is not valid
    // UTF-8.
    return QByteArray::fromStdString(value.dump());
}

} // namespace SyncJson
