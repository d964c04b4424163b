#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

// What an HTTP answer says before its body: status line and headers.
struct HttpResponseHead
{
    int statusCode = 0;
    QByteArray reasonPhrase;
    QList<QPair<QByteArray, QByteArray>> headers;
    std::optional<qint64> contentLength;
    bool isRedirect = false;
    bool persistentConnection = true;

    // The value of the first header of that name (case-insensitive), or none.
    std::optional<QByteArray> header(const QByteArray &name) const;

    bool operator==(const HttpResponseHead &) const = default;
};
