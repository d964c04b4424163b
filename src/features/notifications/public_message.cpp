#include "features/notifications/public_message.h"

#include <nlohmann/json.hpp>

#include <QTimeZone>

namespace {

QString optionalText(const nlohmann::json &json, const char *key)
{
    const auto it = json.find(key);
    if (it == json.end() || it->is_null())
        return QString();
    if (!it->is_string())
        throw MalformedPublicMessage(std::string("\"") + key + "\" is not a string");
    return QString::fromStdString(it->get<std::string>());
}

QDateTime parseCreatedAt(const nlohmann::json &json, const QDateTime &now)
{
    const auto it = json.find("created_at");
    if (it == json.end() || !it->is_string())
        return now;
    const QString text = QString::fromStdString(it->get<std::string>());
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid())
        return now;
    // A zone or offset in the text means a UTC instant; none means local time.
    if (parsed.timeSpec() != Qt::LocalTime)
        parsed = parsed.toUTC();
    return parsed;
}

} // namespace

PublicMessage PublicMessage::fromJson(const nlohmann::json &json, const QDateTime &now)
{
    if (!json.is_object())
        throw MalformedPublicMessage("message is not a JSON object");
    const auto id = json.find("id");
    if (id == json.end() || !id->is_number_integer())
        throw MalformedPublicMessage("message has no integer \"id\"");

    PublicMessage message;
    message.id = id->get<qint64>();
    message.title = optionalText(json, "title");
    message.content = optionalText(json, "content");
    message.createdAt = parseCreatedAt(json, now);
    return message;
}
