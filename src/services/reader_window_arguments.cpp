/*
 * Turns a reader window's arguments into a JSON string, and reads such a string back as a plain
 * map. The two directions are not symmetric: decoding neither checks which keys are present nor
 * fills in defaults.
 */
#include "services/reader_window_arguments.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <nlohmann/json.hpp>

QString ReaderWindowArguments::toJson() const
{
    // The ordered variant keeps keys in the order they are assigned, so moving a line below
    // changes the encoded string.
    nlohmann::ordered_json json;
    json["type"] = type.toStdString();
    json["bookUuid"] = bookUuid.toStdString();
    json["filePath"] = filePath.toStdString();
    json["format"] = format.toStdString();
    json["title"] = title.toStdString();
    json["userId"] = userId.toStdString();
    if (!notice.isEmpty())
        json["notice"] = notice.toStdString();
    return QString::fromStdString(json.dump());
}

QVariantMap ReaderWindowArguments::decode(const QString &json)
{
    if (json.isEmpty())
        return {};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw InvalidWindowArgumentsError("window arguments are not JSON: " + error.errorString().toStdString());
    if (!document.isObject())
        throw InvalidWindowArgumentsError("window arguments are not a JSON object");
    return document.object().toVariantMap();
}
