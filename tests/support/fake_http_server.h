#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

// Holds a streamed answer at one chunk until the test opens it, so that a
// test sees a transfer in the middle without racing it against a delay.
class FakeGate
{
public:
    void open();
    // Blocks the server's thread until open() was called.
    void wait();

private:
    std::mutex _mutex;
    std::condition_variable _opened;
    bool _isOpen = false;
};

// One scripted answer of the fake server.
struct FakeResponse
{
    int status = 200;
    QByteArray contentType = "application/json";
    QMap<QByteArray, QByteArray> headers;
    // The body, sent with a Content-Length unless chunks are given.
    QByteArray body;
    // When not empty, the body is sent with chunked transfer encoding, one
    // write per chunk, with delayBetweenChunks before each one after the first.
    QList<QByteArray> chunks;
    std::chrono::milliseconds delayBeforeResponse{0};
    std::chrono::milliseconds delayBetweenChunks{0};
    // Closes the connection after the chunks instead of ending the body (the
    // body is then sent with a length one byte longer than the chunks).
    bool dropAfterChunks = false;
    // When set, the chunk at holdBeforeChunk is sent once the gate opens.
    std::shared_ptr<FakeGate> gate;
    qsizetype holdBeforeChunk = 0;

    static FakeResponse json(int status, QByteArray body);
    static FakeResponse text(int status, QByteArray body);
    // A server-sent-event stream: the events' bytes, split at the given
    // offsets of the whole body (offsets may fall inside an event or a
    // UTF-8 sequence, as a real network may split them).
    static FakeResponse sse(const QByteArray &body, const QList<int> &splitOffsets,
                            std::chrono::milliseconds delay = std::chrono::milliseconds(20));
};

struct RecordedRequest
{
    QString method;
    QString path;
    QMap<QString, QString> query;
    QMap<QString, QString> headers; // names in lower case
    QByteArray body;
};

// An HTTP server on 127.0.0.1 (a free port) for network tests. Routes are
// scripted per method and path: each request takes the next queued answer of
// its route, and the last answer repeats. Unscripted requests get 404.
// Every request is recorded. Runs on its own threads; all members are safe to
// call from the test thread.
class FakeHttpServer
{
public:
    // How long a kept-alive connection may idle. Stopping the server waits
    // for idle connections to time out, so tests keep it short (the library
    // counts whole seconds; its own default is 5).
    static constexpr std::chrono::seconds defaultKeepAliveTimeout{1};

    explicit FakeHttpServer(std::chrono::seconds keepAliveTimeout = defaultKeepAliveTimeout);
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer &) = delete;
    FakeHttpServer &operator=(const FakeHttpServer &) = delete;

    int port() const;
    QUrl baseUrl() const; // "http://127.0.0.1:<port>"
    QUrl url(const QString &path) const;

    // Appends an answer to the route's queue.
    void on(const QString &method, const QString &path, FakeResponse response);
    void clearRoutes();

    QList<RecordedRequest> requests() const;
    int requestCount() const;
    // Spins the Qt event loop until n requests arrived or the time-out passed.
    bool waitForRequests(int n, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};
