/*
 * Serves scripted answers over real HTTP on the loopback address, so client code runs against an
 * actual socket. Each request is recorded first, then matched to a queue by method and path, and
 * the answer goes out as a plain body, as chunks, or cut short. The library's threads and the test
 * thread share the queues and the record, both guarded by the mutex in Impl. The constructor
 * returns once the server is running, and the destructor stops it and joins its thread.
 */
#include "support/fake_http_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QUrlQuery>

#include <httplib.h>

#include <mutex>
#include <thread>

FakeResponse FakeResponse::json(int status, QByteArray body)
{
    FakeResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

FakeResponse FakeResponse::text(int status, QByteArray body)
{
    FakeResponse response = json(status, std::move(body));
    response.contentType = "text/plain; charset=utf-8";
    return response;
}

// Offsets count from the start of the body and must ascend. With a body of 10 bytes, offsets 3, 3,
// 7 and 12 give chunks of 3, 4 and 3 bytes: the repeated 3 and the 12 past the end are skipped.
// The rest of the body is appended last, so the list has at least one chunk and handle() streams
// it.
FakeResponse FakeResponse::sse(const QByteArray &body, const QList<int> &splitOffsets,
                               std::chrono::milliseconds delay)
{
    FakeResponse response;
    response.contentType = "text/event-stream";
    response.headers.insert("Cache-Control", "no-cache");
    int start = 0;
    for (int offset : splitOffsets) {
        if (offset <= start || offset >= body.size())
            continue;
        response.chunks.append(body.mid(start, offset - start));
        start = offset;
    }
    response.chunks.append(body.mid(start));
    response.delayBetweenChunks = delay;
    return response;
}

// The mutex guards routes and recorded. The port needs no lock, because it is written before the
// listening thread starts and not changed afterwards.
struct FakeHttpServer::Impl
{
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    QMap<QString, QList<FakeResponse>> routes; // "METHOD path" -> queue
    QList<RecordedRequest> recorded;

    FakeResponse next(const QString &method, const QString &path)
    {
        std::lock_guard lock(mutex);
        auto it = routes.find(method + QLatin1Char(' ') + path);
        if (it == routes.end() || it->isEmpty())
            return FakeResponse::text(404, "not scripted");
        // A queue of 500 then 200 answers 500, 200, 200 and so on: the last entry is returned
        // without being removed.
        if (it->size() > 1)
            return it->takeFirst();
        return it->first();
    }

    void handle(const httplib::Request &request, httplib::Response &response)
    {
        RecordedRequest record;
        record.method = QString::fromStdString(request.method);
        record.path = QString::fromStdString(request.path);
        for (const auto &[name, value] : request.params)
            record.query.insert(QString::fromStdString(name), QString::fromStdString(value));
        // Header names are case-insensitive in HTTP, so they are stored in lower case for lookups
        // that don't depend on the client's spelling. Insert replaces, so a repeated name keeps
        // one value.
        for (const auto &[name, value] : request.headers)
            record.headers.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value));
        record.body = QByteArray::fromStdString(request.body);
        {
            // The lock ends with this block because next() takes the same non-recursive mutex.
            // Recording before any delay lets waitForRequests() see a request whose answer is
            // still held back.
            std::lock_guard lock(mutex);
            recorded.append(record);
        }

        const FakeResponse answer = next(record.method, record.path);
        if (answer.delayBeforeResponse.count() > 0)
            std::this_thread::sleep_for(answer.delayBeforeResponse);
        response.status = answer.status;
        for (auto it = answer.headers.constBegin(); it != answer.headers.constEnd(); ++it)
            response.set_header(it.key().toStdString(), it.value().toStdString());
        if (answer.chunks.isEmpty()) {
            response.set_content(answer.body.toStdString(), answer.contentType.toStdString());
            return;
        }
        // The library calls the provider again and again after handle() has returned, when the
        // local answer is gone. Shared pointers keep the chunks alive and carry the position from
        // call to call.
        auto chunks = std::make_shared<QList<QByteArray>>(answer.chunks);
        auto index = std::make_shared<qsizetype>(0);
        const auto delay = answer.delayBetweenChunks;
        const std::shared_ptr<FakeGate> gate = answer.gate;
        const qsizetype holdAt = answer.holdBeforeChunk;
        if (answer.dropAfterChunks) {
            // Promise one byte more than the chunks hold and close after them:
            // a body cut short of its length is an error for every client,
            // where a chunked body without its last chunk was not always one.
            size_t total = 1;
            for (const QByteArray &chunk : answer.chunks)
                total += size_t(chunk.size());
            response.set_content_provider(
                total, answer.contentType.toStdString(),
                [chunks, index, delay](size_t, size_t, httplib::DataSink &sink) {
                    // Chunks of 3 and 4 bytes are announced as 8, so the library asks again after
                    // 7; returning false then ends the transfer.
                    if (*index >= chunks->size())
                        return false;
                    if (*index > 0 && delay.count() > 0)
                        std::this_thread::sleep_for(delay);
                    const QByteArray &chunk = chunks->at((*index)++);
                    return sink.write(chunk.constData(), static_cast<size_t>(chunk.size()));
                });
            return;
        }
        response.set_chunked_content_provider(
            answer.contentType.toStdString(),
            [chunks, index, delay, gate, holdAt](size_t, httplib::DataSink &sink) {
                if (*index >= chunks->size()) {
                    // Writes the final empty chunk, which tells the client that the body is
                    // complete.
                    sink.done();
                    return true;
                }
                // With holdAt 1, the first chunk is sent and the second waits. The wait blocks a
                // server thread, so the test must open the gate before the server is destroyed, or
                // the join there cannot finish.
                if (gate && *index == holdAt)
                    gate->wait();
                if (*index > 0 && delay.count() > 0)
                    std::this_thread::sleep_for(delay);
                const QByteArray &chunk = chunks->at((*index)++);
                return sink.write(chunk.constData(), static_cast<size_t>(chunk.size()));
            });
    }
};

// The flag is never reset, so a wait() that comes after open() returns at once.
void FakeGate::open()
{
    {
        std::lock_guard lock(_mutex);
        _isOpen = true;
    }
    _opened.notify_all();
}

void FakeGate::wait()
{
    std::unique_lock lock(_mutex);
    // The predicate covers both a spurious wake-up and a gate opened before the wait began.
    _opened.wait(lock, [this] { return _isOpen; });
}

FakeHttpServer::FakeHttpServer(std::chrono::seconds keepAliveTimeout)
    : _impl(std::make_unique<Impl>())
{
    auto handler = [this](const httplib::Request &request, httplib::Response &response) {
        _impl->handle(request, response);
    };
    // Matches every path, so unscripted requests also reach handle() and are recorded before they
    // get their 404.
    const char *any = R"(/.*)";
    _impl->server.Get(any, handler);
    _impl->server.Post(any, handler);
    _impl->server.Put(any, handler);
    _impl->server.Patch(any, handler);
    _impl->server.Delete(any, handler);
    _impl->server.Options(any, handler);
    _impl->server.set_keep_alive_timeout(static_cast<time_t>(keepAliveTimeout.count()));
    // Binding before the thread starts makes the port known here, with no need to wait for the
    // listener.
    _impl->port = _impl->server.bind_to_any_port("127.0.0.1");
    _impl->thread = std::thread([this] { _impl->server.listen_after_bind(); });
    // Stopping a server that isn't running yet has no effect, so returning earlier could leave a
    // quick destructor stuck in its join.
    while (!_impl->server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeHttpServer::~FakeHttpServer()
{
    _impl->server.stop();
    if (_impl->thread.joinable())
        _impl->thread.join();
}

int FakeHttpServer::port() const
{
    return _impl->port;
}

QUrl FakeHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(_impl->port));
}

QUrl FakeHttpServer::url(const QString &path) const
{
    QUrl url = baseUrl();
    // setPath() would encode a question mark as part of the path, so "/items?limit=2" is split
    // into path "/items" and query "limit=2".
    const qsizetype question = path.indexOf(QLatin1Char('?'));
    url.setPath(question < 0 ? path : path.left(question));
    if (question >= 0)
        url.setQuery(path.mid(question + 1));
    return url;
}

// The path must be given without a query, since lookups use the request path alone. The method may
// be in either case.
void FakeHttpServer::on(const QString &method, const QString &path, FakeResponse response)
{
    std::lock_guard lock(_impl->mutex);
    _impl->routes[method.toUpper() + QLatin1Char(' ') + path].append(std::move(response));
}

void FakeHttpServer::clearRoutes()
{
    std::lock_guard lock(_impl->mutex);
    _impl->routes.clear();
}

QList<RecordedRequest> FakeHttpServer::requests() const
{
    std::lock_guard lock(_impl->mutex);
    return _impl->recorded;
}

int FakeHttpServer::requestCount() const
{
    std::lock_guard lock(_impl->mutex);
    return static_cast<int>(_impl->recorded.size());
}

// The count covers the server's whole life, and clearRoutes() doesn't reset it. Events are
// processed while waiting because a client living on this thread needs its event loop to send
// anything.
bool FakeHttpServer::waitForRequests(int n, std::chrono::milliseconds timeout) const
{
    QDeadlineTimer deadline(timeout);
    while (requestCount() < n) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}
