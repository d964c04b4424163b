/*
 * Sends requests through one QNetworkAccessManager, suspends the coroutine until the reply has
 * finished, and turns the reply into a response or an HttpException. The presence of an HTTP
 * status decides which: a 404 or 500 is returned as a response, and a reply without a status
 * throws. close() only sets a flag that refuses later sends; requests under way go on.
 */
#include "platform/user_pool_http_client.h"

#include "core/network/http_exception.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

#include <coroutine>

namespace {

// Suspends until the reply has finished; resumes in a later turn of the
// event loop, once, whatever signals the reply emits on the way.
struct FinishedAwaiter
{
    QNetworkReply *reply;
    // A reply that has already finished will not signal again, so suspending on it would wait
    // forever.
    bool await_ready() const noexcept { return reply->isFinished(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // Resuming a coroutine twice is undefined behaviour; the flag lets only the first signal
        // through.
        auto resumed = std::make_shared<bool>(false);
        QObject::connect(reply, &QNetworkReply::finished, reply, [waiter, resumed] {
            if (*resumed)
                return;
            *resumed = true;
            // The zero timer lets the reply's signal unwind before the rest of send() runs. The
            // timer is not tied to the reply, so it fires even if the reply is deleted meanwhile,
            // which is why send() tests its QPointer afterwards.
            QTimer::singleShot(0, [waiter] { waiter.resume(); });
        });
    }
    void await_resume() const noexcept {}
};

} // namespace

UserPoolHttpClient::UserPoolHttpClient()
    : _network(std::make_unique<QNetworkAccessManager>())
{
}

UserPoolHttpClient::~UserPoolHttpClient() = default;

void UserPoolHttpClient::close()
{
    _closed = true;
}

QCoro::Task<std::unique_ptr<HttpStreamedResponse>> UserPoolHttpClient::send(HttpRequest request)
{
    if (_closed)
        throw HttpException(HttpException::Kind::closed,
                            QStringLiteral("Client is already closed: %1").arg(request.url.toString()));
    QNetworkRequest networkRequest(request.url);
    for (const auto &[name, value] : request.headers)
        networkRequest.setRawHeader(name, value);
    // Qt applies this to time without any bytes moving, not to the whole request, and 0 turns it
    // off.
    networkRequest.setTransferTimeout(static_cast<int>(request.timeout.count()));
    QPointer<QNetworkReply> reply = _network->sendCustomRequest(networkRequest, request.method, request.body);
    co_await FinishedAwaiter{reply.data()};
    if (!reply)
        throw HttpException(HttpException::Kind::closed,
                            QStringLiteral("Connection closed before the answer of %1 was received")
                                .arg(request.url.toString()));
    // From here each way out, the throws included, releases the reply through the event loop.
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply.data(),
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        const auto error = reply->error();
        // Qt aborts a reply whose transfer timeout expires, which shows as OperationCanceledError,
        // so both codes count as a timeout.
        if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
            throw HttpException(HttpException::Kind::timeout,
                                QStringLiteral("Request to %1 timed out after %2 ms")
                                    .arg(request.url.toString())
                                    .arg(request.timeout.count()));
        throw HttpException(HttpException::Kind::network,
                            QStringLiteral("Request to %1 failed: %2").arg(request.url.toString(), reply->errorString()));
    }
    HttpResponseHead head;
    head.statusCode = status.toInt();
    head.reasonPhrase = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    for (const auto &[name, value] : reply->rawHeaderPairs())
        head.headers.append({name, value});
    const QByteArray body = reply->readAll();
    // The length of the body in hand, which can differ from a Content-Length header when Qt has
    // decompressed it.
    head.contentLength = body.size();
    co_return std::make_unique<HttpStreamedResponse>(head, request, body);
}
