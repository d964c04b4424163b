#pragma once

#include <QDateTime>
#include <QString>

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>

// Raised by PublicMessage::fromJson for an element that is not a message.
class MalformedPublicMessage : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One announcement the back end publishes to every installation.
struct PublicMessage
{
    qint64 id = 0;
    QString title;
    QString content;
    // As sent: UTC when the text had a zone, local time otherwise.
    QDateTime createdAt;

    // "id" must be an integer; "title" and "content" default to "" when
    // missing or null; a missing or unreadable "created_at" becomes `now`.
    // Raises MalformedPublicMessage otherwise.
    static PublicMessage fromJson(const nlohmann::json &json, const QDateTime &now);

    bool operator==(const PublicMessage &) const = default;
};
