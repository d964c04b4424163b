#pragma once

#include "core/network/http_request.h"
#include "core/network/http_response_head.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <optional>

class QNetworkReply;

// An HTTP answer whose body is read as it arrives.
//
// Two sources: a live network reply (the body streams from the socket), or
// bytes already held in memory (a body that a client had to read to inspect
// it, handed on so that the caller can still read it, exactly once).
// Reading the body of a live reply fails with HttpException when the
// connection breaks or the transfer times out.
class HttpStreamedResponse : public QObject
{
    Q_OBJECT
public:
    // Takes ownership of the reply; the head is filled by waitForHead().
    HttpStreamedResponse(QNetworkReply *reply, HttpRequest request);
    // A response over a body held in memory.
    HttpStreamedResponse(HttpResponseHead head, HttpRequest request, QByteArray body);
    ~HttpStreamedResponse() override;

    const HttpResponseHead &head() const { return _head; }
    int statusCode() const { return _head.statusCode; }
    const HttpRequest &request() const { return _request; }

    // At most this much per chunk, so that one step of a reader on the
    // window's thread stays short however far the network got ahead.
    static constexpr qint64 kMaxChunkBytes = 256 * 1024;

    // The next bytes of the body (at most kMaxChunkBytes of a live reply),
    // or none at its end.
    QCoro::Task<std::optional<QByteArray>> readChunk();
    // The rest of the body.
    QCoro::Task<QByteArray> readAll();

    // Live replies: resolves once status and headers are known; raises
    // HttpException when the request failed before that.
    QCoro::Task<> waitForHead();
    // Aborts a live reply; later reads fail as closed.
    void abort();

private:
    // Suspends the reading coroutine until the live reply moves on (head,
    // bytes, end). One waiter at a time: reads of one body are sequential.
    struct ProgressAwaiter
    {
        HttpStreamedResponse *response;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { response->_waiter = waiter; }
        void await_resume() const noexcept {}
    };
    ProgressAwaiter _nextProgress() { return ProgressAwaiter{this}; }
    // Called on every signal of the reply; resumes the waiter once, in a
    // later turn of the event loop, and only while this object lives.
    void _onProgress();

    bool _headKnown() const;
    void _readHead();
    // Raises when the live reply ended in a transport failure.
    void _throwIfFailed() const;

    QPointer<QNetworkReply> _reply;
    HttpRequest _request;
    HttpResponseHead _head;
    std::optional<QByteArray> _buffered;
    bool _finished = false;
    bool _aborted = false;
    std::coroutine_handle<> _waiter;
    bool _wakeScheduled = false;
};
