/*
 * Exercises a scripted local HTTP server through a real QNetworkAccessManager, so the checks are
 * made on what a Qt client receives. The server tests script answers per method and path, send
 * requests, mostly through a helper that runs an event loop until the reply finishes, and then
 * look at the status, body, arrival pattern or error. Requests recorded by the server are read
 * back after the exchange. The last test covers the redirected documents folder and the clock that
 * is moved by hand.
 */
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"
#include "platform/platform_folders.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <gtest/gtest.h>

namespace {

struct Received
{
    QList<QByteArray> reads;
    QByteArray body;
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
};

// Runs a local event loop until the reply has finished, so callers can treat the exchange as one
// blocking call. The request is taken by value because the five-second transfer timeout is set on
// it here. That replaces any timeout the caller had chosen, so a test needing its own must send
// the request itself.
Received fetch(QNetworkAccessManager &network, QNetworkRequest request, const QByteArray &verb = "GET",
               const QByteArray &body = {})
{
    Received received;
    request.setTransferTimeout(5000);
    QNetworkReply *reply = network.sendCustomRequest(request, verb, body);
    // Each readyRead adds one entry, so the size of reads tells how many separate arrivals the
    // client noticed. Capturing locals by reference works because the loop below keeps this frame
    // alive until the reply has finished.
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        const QByteArray part = reply->readAll();
        received.reads.append(part);
        received.body += part;
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    // Bytes still buffered at the end go into the body but not into reads, which keeps reads a
    // count of signals.
    received.body += reply->readAll();
    received.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    received.error = reply->error();
    reply->deleteLater();
    return received;
}

TEST(FakeHttpServerTest, ServesSplitServerSentEventsInSeparateReads)
{
    FakeHttpServer server;
    const QByteArray body = "data: {\"delta\":\"こんに\"}\n\ndata: {\"delta\":\"ちは\"}\n\ndata: [DONE]\n\n";
    // Split inside the first event and inside a UTF-8 sequence.
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat"), FakeResponse::sse(body, {10, 21, 40}, std::chrono::milliseconds(60)));

    QNetworkAccessManager network;
    QNetworkRequest request(server.url(QStringLiteral("/v1/chat")));
    request.setRawHeader("Authorization", "Bearer abc");
    const Received received = fetch(network, request, "POST", "{\"q\":1}");

    EXPECT_EQ(received.status, 200);
    EXPECT_EQ(received.body, body);
    // Three cuts make four pieces. Asking for three leaves room for two of them to be read
    // together, or for the last to be picked up after the loop.
    EXPECT_GE(received.reads.size(), 3); // the pieces arrived apart

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, QStringLiteral("POST"));
    EXPECT_EQ(requests[0].headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer abc"));
    EXPECT_EQ(requests[0].body, QByteArray("{\"q\":1}"));
}

TEST(FakeHttpServerTest, QueuedAnswersThenLastRepeatsAndUnscriptedIs404)
{
    FakeHttpServer server;
    server.on(QStringLiteral("GET"), QStringLiteral("/a"), FakeResponse::json(429, "{\"error\":\"cooldown_active\"}"));
    server.on(QStringLiteral("GET"), QStringLiteral("/a"), FakeResponse::json(200, "{}"));
    QNetworkAccessManager network;
    // The query is not part of route matching: /a?x=1 gets the answer scripted for /a, and x is
    // recorded apart.
    EXPECT_EQ(fetch(network, QNetworkRequest(server.url(QStringLiteral("/a?x=1")))).status, 429);
    EXPECT_EQ(fetch(network, QNetworkRequest(server.url(QStringLiteral("/a")))).status, 200);
    EXPECT_EQ(fetch(network, QNetworkRequest(server.url(QStringLiteral("/a")))).status, 200);
    EXPECT_EQ(fetch(network, QNetworkRequest(server.url(QStringLiteral("/b")))).status, 404);
    EXPECT_EQ(server.requests().first().query.value(QStringLiteral("x")), QStringLiteral("1"));
}

TEST(FakeHttpServerTest, DroppedConnectionIsAnErrorForTheClient)
{
    FakeHttpServer server;
    FakeResponse response = FakeResponse::sse("data: partial\n\n", {});
    response.dropAfterChunks = true;
    server.on(QStringLiteral("GET"), QStringLiteral("/drop"), response);
    QNetworkAccessManager network;
    const Received received = fetch(network, QNetworkRequest(server.url(QStringLiteral("/drop"))));
    EXPECT_NE(received.error, QNetworkReply::NoError);
}

TEST(FakeHttpServerTest, DelayedAnswerTripsTheTransferTimeout)
{
    FakeHttpServer server;
    FakeResponse slow = FakeResponse::json(200, "{}");
    // The 600 ms delay outlasts the 100 ms timeout set below. Qt ends such a request by aborting
    // it, hence OperationCanceledError rather than TimeoutError.
    slow.delayBeforeResponse = std::chrono::milliseconds(600);
    server.on(QStringLiteral("GET"), QStringLiteral("/slow"), slow);
    QNetworkAccessManager network;
    QNetworkRequest request(server.url(QStringLiteral("/slow")));
    request.setTransferTimeout(100);
    QNetworkReply *timed = network.get(request);
    QEventLoop loop;
    QObject::connect(timed, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(timed->error(), QNetworkReply::OperationCanceledError);
    timed->deleteLater();
}

TEST(HarnessTest, TempDocumentsAndFakeClock)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    TempDocuments docs;
    // The folder is asked of PlatformFolders, not of docs, to show that the lookup itself has been
    // redirected.
    EXPECT_TRUE(PlatformFolders::documentsFolder().startsWith(docs.root()));
    EXPECT_TRUE(PlatformFolders::documentsFolder().endsWith(QStringLiteral("/quorvel")));
    const QString copy = docs.copyFixture(QStringLiteral("books/epub/idpf-moby-dick.epub"));
    ASSERT_FALSE(copy.isEmpty());
    EXPECT_TRUE(QFileInfo(copy).isWritable());

    FakeClock clock;
    const QDateTime start = clock.now();
    clock.advanceSeconds(90);
    EXPECT_EQ(start.secsTo(clock.now()), 90);
}

} // namespace
