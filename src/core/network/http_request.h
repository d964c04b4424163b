#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

#include <chrono>
#include <optional>

// One HTTP request as the app's clients send it. Headers keep the order in
// which they were set; names compare case-insensitively.
struct HttpRequest
{
    // Every request has a transfer time-out; this one applies unless a
    // caller gives its own.
    static constexpr std::chrono::milliseconds defaultTimeout{30000};

    QByteArray method = "GET";
    QUrl url;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds timeout = defaultTimeout;

    // The value of the first header of that name, or none.
    std::optional<QByteArray> header(const QByteArray &name) const;
    // Replaces every header of that name by one with the given value.
    void setHeader(const QByteArray &name, const QByteArray &value);

    // The URL as error texts and logs may show it: without its query and
    // user info, which can carry credentials.
    QString loggableUrl() const;
    // text with every spelling of the full URL replaced by loggableUrl()
    // (Qt's own error texts repeat the URL).
    QString redactUrl(QString text) const;

    bool operator==(const HttpRequest &) const = default;
};
