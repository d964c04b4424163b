#pragma once

#include "core/network/http_client.h"

#include <QNetworkAccessManager>
#include <QPointer>

#include <memory>

// The default HTTP client: QNetworkAccessManager with a transfer time-out on
// every request. Lives on the thread that made it.
class NetworkHttpClient final : public HttpClient
{
public:
    NetworkHttpClient();
    ~NetworkHttpClient() override;

    QCoro::Task<std::unique_ptr<HttpStreamedResponse>> send(HttpRequest request) override;
    void close() override;

    bool isClosed() const { return _closed; }

private:
    std::unique_ptr<QNetworkAccessManager> _network;
    // Responses whose replies may still run, so close() can abort them.
    QList<QPointer<HttpStreamedResponse>> _live;
    bool _closed = false;
};
