/*
 * Sends requests through one QNetworkAccessManager and keeps weak pointers to the responses, so
 * that close() can abort those still alive. Closing is final: every later send() throws.
 */
#include "core/network/network_http_client.h"

#include "core/network/http_exception.h"

#include <QNetworkReply>
#include <QNetworkRequest>

NetworkHttpClient::NetworkHttpClient()
    : _network(std::make_unique<QNetworkAccessManager>())
{
}

NetworkHttpClient::~NetworkHttpClient()
{
    // Runs before the members are destroyed, so replies are aborted while the manager still
    // exists.
    close();
}

QCoro::Task<std::unique_ptr<HttpStreamedResponse>> NetworkHttpClient::send(HttpRequest request)
{
    if (_closed)
        throw HttpException(HttpException::Kind::closed,
                            QStringLiteral("Client is already closed: %1").arg(request.loggableUrl()));

    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    QNetworkReply *reply = _network->sendCustomRequest(networkRequest, request.method, request.body);
    auto response = std::make_unique<HttpStreamedResponse>(reply, request);
    // Pointers of destroyed responses have turned null; dropping them keeps the list from growing.
    _live.removeAll(nullptr);
    // Listed before the wait, so close() can also abort a request whose head has not arrived.
    _live.append(response.get());
    co_await response->waitForHead();
    co_return response;
}

void NetworkHttpClient::close()
{
    if (_closed)
        return;
    _closed = true;
    // The loop walks a copy, so changes to _live during an abort cannot disturb it.
    const auto live = _live;
    _live.clear();
    for (const QPointer<HttpStreamedResponse> &response : live) {
        if (response)
            response->abort();
    }
}
