#pragma once

#include "core/network/http_request.h"
#include "core/network/http_streamed_response.h"

#include <qcoro/qcorotask.h>

#include <memory>

// A buffered HTTP answer: head and the whole body.
struct HttpResponse
{
    HttpResponseHead head;
    QByteArray body;

    int statusCode() const { return head.statusCode; }

    bool operator==(const HttpResponse &) const = default;
};

// The app's HTTP client interface. send() is the one operation a client
// implements; the rest are conveniences over it. Transport failures (no
// connection, time-out, closed client) raise HttpException; answers with an
// error status are returned like any other.
class HttpClient
{
public:
    virtual ~HttpClient() = default;

    // Resolves when status and headers have arrived; the body streams.
    virtual QCoro::Task<std::unique_ptr<HttpStreamedResponse>> send(HttpRequest request) = 0;
    // Aborts what is running; later requests fail.
    virtual void close() = 0;

    // send() and read the whole body.
    QCoro::Task<HttpResponse> fetch(HttpRequest request);
    QCoro::Task<HttpResponse> get(QUrl url, QList<QPair<QByteArray, QByteArray>> headers = {});
};
