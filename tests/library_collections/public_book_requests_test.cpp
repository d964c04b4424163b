// The back-end requests and downloads of opening a public work, against a
// fake back end and file host.
#include "core/network/network_http_client.h"
#include "features/books/public_import/public_book_import_canceled_exception.h"
#include "features/books/public_import/public_book_requests.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// Drives PublicBookRequests through real HTTP calls to a local fake server and checks both sides:
// what was sent, read back from the server's recorded requests, and what came out as a value or an
// error text. Each test builds its own fixture and registers the server's answers before starting
// a request. awaitOutcome turns a task into an outcome holding a value or an error, so failures
// are compared as texts instead of being caught. Only the cancel test runs its own coroutine,
// because it has to act while a request is still waiting.
struct RequestsFixture
{
    // Must stay declared before requests: members are initialized in declaration order, and the
    // base address below comes from the server.
    FakeHttpServer server;
    PublicBookRequests requests{std::make_shared<NetworkHttpClient>(), server.baseUrl().toString() + "/",
                                QStringLiteral("id-token"),
                                {{"X-Client-Platform", "macOS"}, {"X-Client-Version", "1.0.0+1"}}};

    // Goes through the whole record without stopping, so the latest request to a path wins. The
    // result is empty when the path was never asked for, so callers that dereference it rely on
    // the request having been sent.
    std::optional<RecordedRequest> last(const QString &path) const
    {
        std::optional<RecordedRequest> found;
        for (const RecordedRequest &request : server.requests())
            if (request.path == path)
                found = request;
        return found;
    }
};

} // namespace

TEST(PublicBookRequests, BackEndRequestsCarryTheTokenHeadersAndOrderedBodies)
{
    RequestsFixture f;
    f.server.on("POST", "/v1/book/aozora/cache",
                FakeResponse::json(200, R"({"url": "http://127.0.0.1/a.zip", "size": 3072})"));
    f.server.on("POST", "/v1/book/gutenberg/cache/status", FakeResponse::json(200, R"({"cached": true, "url": null})"));
    f.server.on("POST", "/v1/book/gutenberg/cache", FakeResponse::json(200, R"({"url": "http://127.0.0.1/b.epub"})"));

    const auto aozora = awaitOutcome(f.requests.requestAozoraCache(
        QStringLiteral("127"), QStringLiteral("https://www.aozora.gr.jp/x.html"), QStringLiteral("羅生門"),
        QStringLiteral("芥川 竜之介")));
    // Stops here on an error, since the lines below dereference the value.
    ASSERT_TRUE(aozora.value) << aozora.error->toStdString();
    EXPECT_EQ(aozora.value->url, QStringLiteral("http://127.0.0.1/a.zip"));
    EXPECT_EQ(aozora.value->size, 3072);
    const RecordedRequest sent = *f.last(QStringLiteral("/v1/book/aozora/cache"));
    EXPECT_EQ(sent.method, QStringLiteral("POST"));
    // The fixture passes the bare token; the "Bearer " prefix has to be added by the requests
    // object.
    EXPECT_EQ(sent.headers.value(QStringLiteral("authorization")), QStringLiteral("Bearer id-token"));
    EXPECT_EQ(sent.headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
    EXPECT_EQ(sent.headers.value(QStringLiteral("x-client-platform")), QStringLiteral("macOS"));
    EXPECT_EQ(sent.headers.value(QStringLiteral("x-client-version")), QStringLiteral("1.0.0+1"));
    // Compared as text and not as parsed JSON, so the key order counts too. A QJsonObject would
    // write its keys sorted, with author first, and fail this check.
    EXPECT_EQ(QString::fromUtf8(sent.body),
              QStringLiteral(R"({"book_id":"127","html_file_url":"https://www.aozora.gr.jp/x.html",)"
                             R"("title":"羅生門","author":"芥川 竜之介"})"));

    const auto status = awaitOutcome(f.requests.gutenbergCacheStatus(QStringLiteral("2701")));
    ASSERT_TRUE(status.value);
    EXPECT_TRUE(status.value->cached);
    EXPECT_FALSE(status.value->url) << "null is no address";
    EXPECT_EQ(f.last(QStringLiteral("/v1/book/gutenberg/cache/status"))->body, QByteArray(R"({"book_id":"2701"})"));

    const auto cached = awaitOutcome(f.requests.cacheGutenbergBook(
        QStringLiteral("2701"), QStringLiteral("https://www.gutenberg.org/2701.epub"), QStringLiteral("Moby Dick"),
        QStringLiteral("Melville, Herman")));
    ASSERT_TRUE(cached.value);
    // Two optionals are nested here: the outer one says that the task ended without an error, the
    // inner one whether the answer held an address.
    EXPECT_EQ(*cached.value, std::optional<QString>(QStringLiteral("http://127.0.0.1/b.epub")));
    EXPECT_EQ(f.last(QStringLiteral("/v1/book/gutenberg/cache"))->body,
              QByteArray(R"({"book_id":"2701","epub_url":"https://www.gutenberg.org/2701.epub",)"
                         R"("title":"Moby Dick","author":"Melville, Herman"})"));
}

TEST(PublicBookRequests, FailuresCarryTheirTexts)
{
    RequestsFixture f;
    f.server.on("POST", "/v1/book/aozora/cache", FakeResponse::text(500, "boom"));
    f.server.on("POST", "/v1/book/gutenberg/cache/status", FakeResponse::text(403, "no"));
    // The status is a success and the body is valid JSON, but an array, so the failure has to come
    // from checking the answer's shape and not from the status.
    f.server.on("POST", "/v1/book/gutenberg/cache", FakeResponse::json(200, "[1]"));
    f.server.on("GET", "/missing.zip", FakeResponse::text(404, ""));
    f.server.on("GET", "/empty.zip", FakeResponse::text(200, ""));
    // One text serves for every argument, as only the answers matter in this test.
    const QString work = QStringLiteral("1");
    // The error text joins a prefix for the operation, the status and the response body, here 500
    // and "boom".
    EXPECT_EQ(awaitOutcome(f.requests.requestAozoraCache(work, work, work, work)).error,
              QStringLiteral("Cache request failed: HTTP 500 - boom"));
    EXPECT_EQ(awaitOutcome(f.requests.gutenbergCacheStatus(work)).error,
              QStringLiteral("Failed to check Gutenberg R2 cache: HTTP 403 - no"));
    EXPECT_EQ(awaitOutcome(f.requests.cacheGutenbergBook(work, work, work, work)).error,
              QStringLiteral("Failed to cache Gutenberg book: the answer is not a JSON object"));
    // Keeps only the error and passes no progress callback, so the failing downloads also run
    // without one.
    const auto download = [&f](const QString &path, PublicBookRequests::DownloadKind kind) {
        return awaitOutcome(f.requests.download(f.server.url(path).toString(), kind, nullptr)).error;
    };
    // The same missing file is fetched with both kinds: the kind alone picks the wording. Unlike
    // the cache requests, the text ends at the status, with no body after it.
    EXPECT_EQ(download(QStringLiteral("/missing.zip"), PublicBookRequests::DownloadKind::aozora),
              QStringLiteral("Failed to download book: HTTP 404"));
    EXPECT_EQ(download(QStringLiteral("/missing.zip"), PublicBookRequests::DownloadKind::gutenberg),
              QStringLiteral("Failed to download EPUB: HTTP 404"));
    // A 200 with no bytes counts as a failure, so a caller never gets an empty file as a value.
    EXPECT_EQ(download(QStringLiteral("/empty.zip"), PublicBookRequests::DownloadKind::aozora),
              QStringLiteral("Downloaded file is empty."));
    EXPECT_EQ(download(QStringLiteral("/empty.zip"), PublicBookRequests::DownloadKind::gutenberg),
              QStringLiteral("Downloaded EPUB is empty."));
    // Only the presence of an error is checked, not its wording.
    const auto local = awaitOutcome(f.requests.download(QStringLiteral("file:///etc/hostname"),
                                                        PublicBookRequests::DownloadKind::aozora, nullptr));
    EXPECT_TRUE(local.error) << "a file: address is never read";
}

TEST(PublicBookRequests, DownloadsReportTheirProgressWithAndWithoutALength)
{
    RequestsFixture f;
    // The whole body is set at once, so its length can be announced: 3072 bytes, which the final
    // report must give as both received and total.
    FakeResponse known;
    known.contentType = "application/zip";
    known.body = QByteArray(3072, 'a');
    f.server.on("GET", "/known.zip", known);
    FakeResponse chunked;
    chunked.contentType = "application/zip";
    chunked.chunks = {QByteArray(1024, 'b'), QByteArray(1024, 'c')};
    // The pause separates the two chunks in time, so the download goes on for a while with no
    // total known.
    chunked.delayBetweenChunks = std::chrono::milliseconds(30);
    f.server.on("GET", "/chunked.zip", chunked);

    std::vector<std::pair<qint64, std::optional<qint64>>> seen;
    // Stores every report in order; received is a running sum, not the size of the latest piece.
    const auto record = [&seen](qint64 received, std::optional<qint64> total) { seen.emplace_back(received, total); };
    const auto withLength = awaitOutcome(f.requests.download(f.server.url(QStringLiteral("/known.zip")).toString(),
                                                             PublicBookRequests::DownloadKind::aozora, record));
    ASSERT_TRUE(withLength.value);
    EXPECT_EQ(withLength.value->size(), 3072);
    ASSERT_FALSE(seen.empty());
    // Only the last report is fixed. How many come before it depends on how the data arrives, so
    // their number is not tested.
    EXPECT_EQ(seen.back(), std::make_pair(qint64(3072), std::optional<qint64>(3072)));

    // The first download's reports carry a total and would fail the loop below if they stayed.
    seen.clear();
    const auto withoutLength = awaitOutcome(f.requests.download(
        f.server.url(QStringLiteral("/chunked.zip")).toString(), PublicBookRequests::DownloadKind::aozora, record));
    ASSERT_TRUE(withoutLength.value);
    EXPECT_EQ(withoutLength.value->size(), 2048);
    ASSERT_FALSE(seen.empty());
    for (const auto &[received, total] : seen)
        EXPECT_FALSE(total) << "no length announced";
    // Both chunks add up: 1024 + 1024 = 2048.
    EXPECT_EQ(seen.back().first, 2048);
}

// A cancel aborts the running request: an opening whose request stalls ends
// at once instead of waiting for an answer that may never come.
TEST(PublicBookRequests, CancelAbortsAStalledRequestAndAStalledDownloadTimesOut)
{
    RequestsFixture f;
    FakeResponse stalled = FakeResponse::json(200, R"({"url": "x"})");
    // Longer than the 2000 ms allowed for the cancel below, so a cancel that waited for the answer
    // would fail the test.
    stalled.delayBeforeResponse = std::chrono::milliseconds(4000);
    f.server.on("POST", "/v1/book/aozora/cache", stalled);
    const QString work = QStringLiteral("1");
    std::optional<QString> error;
    bool done = false;
    // The lambda has to stay a named variable: its coroutine reaches the captured locals through
    // the lambda object, which must still exist when the coroutine resumes.
    auto run = [&]() -> QCoro::Task<> {
        // The cancel exception has its own handler ahead of the general one, so a cancel can be
        // told from a network error that the abort might cause.
        try {
            co_await f.requests.requestAozoraCache(work, work, work, work);
        } catch (const PublicBookImportCanceledException &) {
            error = QStringLiteral("canceled");
        } catch (const std::exception &other) {
            error = QString::fromUtf8(other.what());
        }
        // Set after either handler, so the wait below ends on any outcome and the error text then
        // tells which one it was.
        done = true;
    };
    QCoro::Task<> running = run();
    // Cancelling before the server has seen the request would test a request that was never sent,
    // not a running one.
    ASSERT_TRUE(f.server.waitForRequests(1));
    f.requests.cancel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 2000)) << "the head was not awaited";
    EXPECT_EQ(error, QStringLiteral("canceled"));
    // The canceled state stays set after the request has ended.
    EXPECT_TRUE(f.requests.isCanceled());

    // A second fixture is needed because the first requests object remains canceled.
    RequestsFixture slow;
    FakeResponse silent;
    silent.contentType = "application/zip";
    silent.body = "zip";
    silent.delayBeforeResponse = std::chrono::milliseconds(1500);
    slow.server.on("GET", "/slow.zip", silent);
    // The answer comes after 1500 ms, ten times the 150 ms allowed here, so the timeout has to
    // fire first.
    slow.requests.setDownloadStallTimeout(std::chrono::milliseconds(150));
    const auto outcome = awaitOutcome(slow.requests.download(slow.server.url(QStringLiteral("/slow.zip")).toString(),
                                                             PublicBookRequests::DownloadKind::aozora, nullptr));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains(QStringLiteral("timed out"))) << outcome.error->toStdString();
}
