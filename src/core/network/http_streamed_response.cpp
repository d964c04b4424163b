#include "core/network/http_streamed_response.h"

#include "core/network/http_exception.h"

#include <QNetworkReply>


namespace {

// Errors below HTTP (connection, proxy, protocol); the others only mirror an
// error status, which callers read from the head.
bool isTransportError(QNetworkReply::NetworkError error)
{
    const int code = static_cast<int>(error);
    return (code >= 1 && code < 200) || (code >= 300 && code < 400) || code == QNetworkReply::UnknownNetworkError;
}

} // namespace

HttpStreamedResponse::HttpStreamedResponse(QNetworkReply *reply, HttpRequest request)
    : _reply(reply)
    , _request(std::move(request))
{
    if (!_reply)
        return;
    _finished = _reply->isFinished();
    connect(_reply, &QNetworkReply::metaDataChanged, this, &HttpStreamedResponse::_onProgress);
    connect(_reply, &QNetworkReply::readyRead, this, &HttpStreamedResponse::_onProgress);
    connect(_reply, &QNetworkReply::finished, this, [this] {
        _finished = true;
        _onProgress();
    });
}

void HttpStreamedResponse::_onProgress()
{
    if (!_waiter || _wakeScheduled)
        return;
    _wakeScheduled = true;
    // Queued with this object as context: dropped if it is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this] {
            _wakeScheduled = false;
            if (std::coroutine_handle<> waiter = std::exchange(_waiter, {}))
                waiter.resume();
        },
        Qt::QueuedConnection);
}

HttpStreamedResponse::HttpStreamedResponse(HttpResponseHead head, HttpRequest request, QByteArray body)
    : _request(std::move(request))
    , _head(std::move(head))
    , _buffered(std::move(body))
    , _finished(true)
{
}

HttpStreamedResponse::~HttpStreamedResponse()
{
    if (_reply) {
        _reply->disconnect(this);
        if (!_reply->isFinished())
            _reply->abort();
        _reply->deleteLater();
    }
}

void HttpStreamedResponse::abort()
{
    _aborted = true;
    if (_reply && !_reply->isFinished())
        _reply->abort();
}

bool HttpStreamedResponse::_headKnown() const
{
    if (!_reply)
        return true;
    if (_finished)
        return true;
    const QVariant status = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return false;
    // Redirects are followed; their heads are not the answer.
    const int code = status.toInt();
    return code < 300 || code >= 400;
}

void HttpStreamedResponse::_readHead()
{
    if (!_reply)
        return;
    _head.statusCode = _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _head.reasonPhrase = _reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray();
    _head.headers.clear();
    for (const auto &pair : _reply->rawHeaderPairs())
        _head.headers.append({pair.first, pair.second});
    const QVariant length = _reply->header(QNetworkRequest::ContentLengthHeader);
    _head.contentLength = length.isValid() ? std::optional<qint64>(length.toLongLong()) : std::nullopt;
    _head.isRedirect = _head.statusCode >= 300 && _head.statusCode < 400;
    const QByteArray connection = _reply->rawHeader("Connection").toLower();
    _head.persistentConnection = connection != "close";
}

void HttpStreamedResponse::_throwIfFailed() const
{
    if (_aborted)
        throw HttpException(HttpException::Kind::closed,
                            QStringLiteral("Connection closed before the full answer of %1 was received")
                                .arg(_request.loggableUrl()));
    if (!_reply || !_finished)
        return;
    const auto error = _reply->error();
    if (!isTransportError(error))
        return;
    // Qt files some HTTP answers (400 among them) under its protocol errors;
    // an answer that came with a status is the server's word, not a failure
    // of the transport, and its body stays readable.
    const int code = static_cast<int>(error);
    if (code >= 300 && code < 400 && _reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid())
        return;
    if (error == QNetworkReply::OperationCanceledError || error == QNetworkReply::TimeoutError)
        throw HttpException(HttpException::Kind::timeout,
                            QStringLiteral("Request to %1 timed out after %2 ms")
                                .arg(_request.loggableUrl())
                                .arg(_request.timeout.count()));
    throw HttpException(HttpException::Kind::network,
                        QStringLiteral("Request to %1 failed: %2").arg(_request.loggableUrl(), _request.redactUrl(_reply->errorString())));
}

QCoro::Task<> HttpStreamedResponse::waitForHead()
{
    QPointer<HttpStreamedResponse> self(this);
    while (!_headKnown()) {
        co_await _nextProgress();
        if (!self)
            co_return;
    }
    if (!_reply)
        co_return;
    // A failure before any status line leaves nothing to hand on.
    if (!_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        _throwIfFailed();
        throw HttpException(HttpException::Kind::network,
                            QStringLiteral("Request to %1 failed: no HTTP answer").arg(_request.loggableUrl()));
    }
    _readHead();
}

QCoro::Task<std::optional<QByteArray>> HttpStreamedResponse::readChunk()
{
    if (_buffered) {
        QByteArray bytes = std::move(*_buffered);
        _buffered.reset();
        if (bytes.isEmpty())
            co_return std::nullopt;
        co_return bytes;
    }
    if (!_reply) {
        _throwIfFailed();
        co_return std::nullopt;
    }
    QPointer<HttpStreamedResponse> self(this);
    for (;;) {
        // Bytes that arrived before a connection failed are handed on first
        // (the failure comes with the next read), so a cut answer keeps its
        // part; a cancelled response hands on nothing more.
        if (!_aborted && _reply->bytesAvailable() > 0)
            co_return _reply->read(kMaxChunkBytes);
        _throwIfFailed();
        if (_finished)
            co_return std::nullopt;
        co_await _nextProgress();
        if (!self || !_reply)
            co_return std::nullopt;
    }
}

QCoro::Task<QByteArray> HttpStreamedResponse::readAll()
{
    QByteArray body;
    QPointer<HttpStreamedResponse> self(this);
    for (;;) {
        const std::optional<QByteArray> chunk = co_await readChunk();
        if (!self || !chunk)
            break;
        body += *chunk;
    }
    co_return body;
}
