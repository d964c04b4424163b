/*
 * Checks the cloud side of the book service: usage counters, uploads, downloads and deletions.
 * Each fixture pairs a signed-in service with its own fake HTTP server; a test adds book rows,
 * scripts the answers by method and path, and then runs one service call to its end. The results
 * are read from the requests recorded in order of arrival, the book and sync rows, the dirty marks
 * and the files on disk. Routes have to be scripted before the call that needs them, and several
 * answers to one route are served in turn.
 */
#include "book_library/book_library_test_support.h"
#include "core/network/backend_endpoints.h"
#include "services/asset_manager.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "platform/preferences_store.h"
#include "support/fake_http_server.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/zip_builder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The expected headers spell out "Bearer token-1", so a change of the token here has to be made
// there too.
const QString kUser = QStringLiteral("user-1");
const QString kToken = QStringLiteral("token-1");

// A signed-in window's book service against a fake back end.
struct CloudFixture : LibraryFixture
{
    FakeHttpServer api;

    CloudFixture()
    {
        // The service must know the fake server's address before its first request, and the user
        // id decides whose rows and usage it works on.
        books->setApiBaseUrl(api.baseUrl().toString());
        books->setCurrentUserId(kUser);
    }

    // Makes an absolute URL on the fake server, for answers and records that themselves carry a
    // link the service will follow.
    QString url(const QString &path) const { return api.url(path).toString(); }

    // Any user id in the given fields is overwritten with the signed-in user. The default content
    // is four bytes long.
    Book addUserBook(const QString &uuid = UuidUtils::v4(), BooksCompanion others = {},
                     const QString &fileName = QStringLiteral("book.epub"), const QByteArray &content = "EPUB")
    {
        others.userId = kUser;
        return addBook(uuid, others, fileName, content);
    }

    // A book known only from the cloud: no file on this machine.
    Book addCloudBook(const QString &format = QStringLiteral("epub"), const std::optional<QString> &cloudId = {})
    {
        // The row is inserted directly, with an empty file path, so that nothing is written to
        // disk and a download has to create the folder and the file.
        const QString uuid = UuidUtils::v4();
        BooksCompanion others;
        others.userId = kUser;
        others.isSynced = true;
        others.cloudId = cloudId;
        const qint64 id = db.addBook(BooksCompanion::insert(uuid, QStringLiteral("Cloud ") + uuid.left(8), QString(),
                                                            format, others));
        return db.selectSingle(db.books(), Where::eq(QStringLiteral("id"), id));
    }

    // Needs an existing sync record, as the lookup is dereferenced unchecked. Both cloud fields
    // are replaced: leaving out the file id sets it to null, not to what it was.
    void setCloudFile(const Book &book, const std::optional<QString> &path, const std::optional<QString> &fileId = {})
    {
        BookSyncRecord record = *syncRecord(book);
        record.cloudFilePath = path;
        record.cloudFileId = fileId;
        db.upsertBookSyncRecord(record, false);
    }

    // Records are looked up by book and user together, so another user's record for the same uuid
    // is not picked up.
    std::optional<BookSyncRecord> syncRecord(const Book &book)
    {
        return db.selectSingleOrNull(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), book.uuid)
                                                               && Where::eq(QStringLiteral("user_id"), book.userId));
    }

    // Dirty means that the uuid is listed for the user's next push of the "book_sync" table.
    bool isDirty(const Book &book) { return db.getDirtySyncUuids(QStringLiteral("book_sync"), book.userId).contains(book.uuid); }

    // Matches the path only, whatever the method. Callers take value(0), which gives a default
    // request when none came, so a missing request shows as failed comparisons and not as a crash.
    QList<RecordedRequest> requestsTo(const QString &path) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &request : api.requests()) {
            if (request.path == path)
                found << request;
        }
        return found;
    }

    // Entries read like "GET /v1/user/storage", without the query. Comparing the whole list checks
    // the order and also that nothing else was sent.
    QStringList paths() const
    {
        QStringList list;
        for (const RecordedRequest &request : api.requests())
            list << request.method + QLatin1Char(' ') + request.path;
        return list;
    }

    // A finished upload or cloud deletion reads the usage again, so tests that get that far script
    // these two answers as well.
    void answerUsage()
    {
        api.on("GET", "/v1/user/storage",
               FakeResponse::json(200, R"({"used_bytes": 10, "max_bytes": 100, "is_admin": false})"));
        api.on("GET", "/v1/user/db-usage", FakeResponse::json(200, R"({"used_bytes": 1, "max_bytes": 2})"));
    }
};

// Only what a plain client sends by itself and the operation's own headers.
void expectNoClientHeaders(const RecordedRequest &request)
{
    // The check uses a lower-case prefix, in line with the lower-case names by which the tests
    // look up headers.
    for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
        EXPECT_FALSE(it.key().startsWith(QLatin1String("x-"))) << it.key().toStdString() << " on " << request.path.toStdString();
}

// --- usage counters -----------------------------------------------------------------------

TEST(BookCloudUsage, AGuestMakesNoRequestAndKeepsTheGuestValues)
{
    // Usage and the admin flag are first set to values no guest has, so the checks below can only
    // pass if the call resets them. The token is passed on purpose: the user id alone decides that
    // no request is made.
    CloudFixture f;
    f.books->setCurrentUserId(QStringLiteral("guest"));
    AccountUsage used;
    used.usedBytes = 77;
    f.books->setUsage(used);
    f.books->setIsAdmin(true);
    ASSERT_FALSE(awaitOutcome(f.books->fetchUserStorage(kToken)).error);
    EXPECT_EQ(f.api.requestCount(), 0);
    EXPECT_EQ(f.books->usage(), AccountUsage::guest());
    EXPECT_FALSE(f.books->isAdmin());
}

// The two requests run one after the other, storage first, and each fills its own part of the same
// usage value.
TEST(BookCloudUsage, StorageFiguresThenDatabaseFigures)
{
    CloudFixture f;
    // Two kinds of gap are covered here: embedding_credits_remaining is present but null, and
    // deepl_chars_remaining is not there at all.
    f.api.on("GET", "/v1/user/storage", FakeResponse::json(200, R"({
        "used_bytes": 1000, "max_bytes": 5000, "is_admin": true, "used_books": 3, "max_books": 80,
        "ai_credits_remaining": 7, "ai_credits_limit": 9, "ai_credits_remaining_week": 40, "ai_credits_limit_week": 60,
        "embedding_credits_remaining": null, "deepl_chars_limit": 12345, "deepl_chars_limit_week": 99999})"));
    f.api.on("GET", "/v1/user/db-usage", FakeResponse::json(200, R"({"used_bytes": 321, "max_bytes": 654})"));
    // The spy has to be attached before the fetch, or the first notifications would go uncounted.
    QSignalSpy changed(f.books.get(), &BookService::changed);
    ASSERT_FALSE(awaitOutcome(f.books->fetchUserStorage(kToken)).error);
    EXPECT_EQ(f.paths(), (QStringList{"GET /v1/user/storage", "GET /v1/user/db-usage"}));
    for (const RecordedRequest &request : f.api.requests()) {
        EXPECT_EQ(request.headers.value("authorization"), "Bearer token-1");
        expectNoClientHeaders(request);
    }
    const AccountUsage &usage = f.books->usage();
    EXPECT_EQ(usage.usedBytes, 1000);
    EXPECT_EQ(usage.maxBytes, 5000);
    EXPECT_TRUE(f.books->isAdmin());
    EXPECT_EQ(usage.usedBooks, 3);
    EXPECT_EQ(usage.maxBooks, 80);
    EXPECT_EQ(usage.aiCreditsRemaining, 7);
    EXPECT_EQ(usage.aiCreditsLimit, 9);
    EXPECT_EQ(usage.aiCreditsRemainingWeek, 40);
    EXPECT_EQ(usage.aiCreditsLimitWeek, 60);
    // null and absent fields keep what they had.
    EXPECT_EQ(usage.embeddingCreditsRemaining, AccountUsage::kGuestEmbeddingCreditsLimit);
    // The limit of 12345 arrives without a remaining count, and the remaining count is not derived
    // from it.
    EXPECT_EQ(usage.deeplCharsRemaining, AccountUsage::kGuestDeeplCharsLimit);
    EXPECT_EQ(usage.deeplCharsLimit, 12345);
    EXPECT_EQ(usage.deeplCharsLimitWeek, 99999);
    EXPECT_EQ(usage.dbUsedBytes, 321);
    EXPECT_EQ(usage.dbMaxBytes, 654);
    // A lower bound only, so extra notifications do not break the test.
    EXPECT_GE(changed.count(), 2);
}

// The answer is taken whole or not at all: max_bytes is a valid 5000, yet it stays at 50 because
// used_bytes is a string. The error is logged and not passed on to the caller.
TEST(BookCloudUsage, AFieldOfTheWrongTypeIsLoggedAndTheCountersStay)
{
    CloudFixture f;
    AccountUsage before;
    before.usedBytes = 5;
    before.maxBytes = 50;
    f.books->setUsage(before);
    f.api.on("GET", "/v1/user/storage", FakeResponse::json(200, R"({"used_bytes": "1000", "max_bytes": 5000, "is_admin": false})"));
    LogCollector logs;
    ASSERT_FALSE(awaitOutcome(f.books->fetchUserStorage(kToken)).error);
    EXPECT_TRUE(logs.contains("Error fetching user storage: \"used_bytes\" is not a number"));
    EXPECT_EQ(f.books->usage(), before);
    // An unreadable storage answer ends the fetch before the database figures, unlike the refused
    // one in the next test.
    EXPECT_EQ(f.paths(), QStringList{"GET /v1/user/storage"});
}

// A refused storage request costs only its own figures. The limit keeps its guest value, while the
// second request still goes out and brings 8 and 9.
TEST(BookCloudUsage, AFailedStorageAnswerIsLoggedAndTheDatabaseFiguresStillCome)
{
    CloudFixture f;
    f.api.on("GET", "/v1/user/storage", FakeResponse::text(401, "expired"));
    f.api.on("GET", "/v1/user/db-usage", FakeResponse::json(200, R"({"used_bytes": 8, "max_bytes": 9})"));
    LogCollector logs;
    ASSERT_FALSE(awaitOutcome(f.books->fetchUserStorage(kToken)).error);
    EXPECT_TRUE(logs.contains("Failed to fetch user storage: 401 expired"));
    EXPECT_EQ(f.books->usage().maxBytes, AccountUsage::kGuestMaxBytes);
    EXPECT_EQ(f.books->usage().dbUsedBytes, 8);
    EXPECT_EQ(f.books->usage().dbMaxBytes, 9);
}

// --- upload ---------------------------------------------------------------------------------------

TEST(BookCloudUpload, UploadsThroughThePresignedUrlAndRecordsTheCloudCopy)
{
    // The whole upload takes three steps: ask the API for a URL and key, PUT the bytes to that
    // URL, then report completion with the key. The usage is read again after that.
    CloudFixture f;
    const Book book = f.addUserBook(UuidUtils::v4(),
                                    BooksCompanion{.description = std::optional<QString>(QStringLiteral("About")),
                                                   .language = std::optional<QString>(QStringLiteral("ja"))},
                                    QStringLiteral("book.epub"), "EPUB-BYTES");
    // The signature holds an encoded plus. The URL has to be used exactly as given, since a bare
    // "+" in a query is commonly read as a space.
    f.api.on("GET", "/v1/book/file/upload-url",
             FakeResponse::json(200, QJsonDocument(QJsonObject{{"uploadURL", f.url("/r2/put?sig=a%2Bb")},
                                                               {"key", "books/u1/file.epub"}})
                                         .toJson()));
    f.api.on("PUT", "/r2/put", FakeResponse::text(204, ""));
    f.api.on("POST", "/v1/book/file/complete-upload", FakeResponse::json(201, R"({"uuid": "cloud-9"})"));
    f.answerUsage();

    const auto outcome = awaitOutcome(f.books->syncBookToCloud(book, kToken));
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(f.books->getSyncState(book.uuid), "synced");

    const RecordedRequest urlRequest = f.requestsTo("/v1/book/file/upload-url").value(0);
    EXPECT_EQ(urlRequest.query.value("contentType"), "application/epub+zip");
    EXPECT_EQ(urlRequest.query.value("extension"), "epub");
    // "EPUB-BYTES" has 10 bytes; the same size turns up again in the completion body, the sync
    // record and the size cache.
    EXPECT_EQ(urlRequest.query.value("fileSize"), "10");
    const RecordedRequest put = f.requestsTo("/r2/put").value(0);
    EXPECT_EQ(put.body, "EPUB-BYTES");
    EXPECT_EQ(put.query.value("sig"), "a+b");
    EXPECT_EQ(put.headers.value("content-type"), "application/epub+zip");
    // A presigned URL carries its own authorisation in the query, so the user's token is not sent
    // to the storage host.
    EXPECT_FALSE(put.headers.contains("authorization"));
    const RecordedRequest complete = f.requestsTo("/v1/book/file/complete-upload").value(0);
    EXPECT_EQ(complete.headers.value("content-type"), "application/json");
    // Compared as raw bytes, so the order of the keys and the compact form count too. The test
    // sets no author or publisher, and they travel as "Unknown" and an empty string.
    EXPECT_EQ(complete.body, QStringLiteral(R"({"uuid":"%1","title":"%2","author":"Unknown","description":"About",)"
                                            R"("publisher":"","language":"ja","key":"books/u1/file.epub",)"
                                            R"("fileSize":10,"format":"epub"})")
                                 .arg(book.uuid, book.title)
                                 .toUtf8());
    for (const RecordedRequest &request : f.api.requests())
        expectNoClientHeaders(request);
    // Skips the three upload requests and leaves the two that refresh the usage.
    EXPECT_EQ(f.paths().mid(3), (QStringList{"GET /v1/user/storage", "GET /v1/user/db-usage"}));

    const Book stored = f.reload(book);
    EXPECT_EQ(stored.cloudId, "cloud-9");
    EXPECT_TRUE(stored.isSynced);
    const BookSyncRecord record = *f.syncRecord(book);
    // The id comes from the completion answer, while the path below is the key handed out with the
    // upload URL.
    EXPECT_EQ(record.cloudFileId, "cloud-9");
    EXPECT_EQ(record.cloudFilePath, "books/u1/file.epub");
    EXPECT_EQ(record.cloudFileSize, 10);
    EXPECT_EQ(record.cloudFileFormat, "epub");
    EXPECT_EQ(record.cloudFileStatus, "uploaded");
    EXPECT_TRUE(record.isSynced);
    EXPECT_FALSE(record.isDeleted);
    EXPECT_EQ(record.language, "ja");
    // The server made the record itself: nothing to push.
    EXPECT_FALSE(f.isDirty(book));
    // The size is remembered after the upload, so it can be shown without looking at the file
    // again.
    EXPECT_EQ(f.books->getCachedStoredBookFileSize(book), 10);
}

// Covers two fallbacks of the completion step. A body such as "ok" is still a success, and the
// book's own uuid then serves as the cloud id.
TEST(BookCloudUpload, AnAnswerWithoutUuidKeepsTheBookUuidAndAPendingChangeStaysMarked)
{
    CloudFixture f;
    const Book book = f.addUserBook();
    // The mark stands for a change made before the upload. Together with the previous test this
    // shows that an upload neither sets nor clears the mark; clearing it would lose the change.
    f.db.markDirtySyncUuid(QStringLiteral("book_sync"), book.uuid, kUser);
    f.api.on("GET", "/v1/book/file/upload-url",
             FakeResponse::json(200, QJsonDocument(QJsonObject{{"uploadURL", f.url("/r2/put")}, {"key", "k/1"}}).toJson()));
    f.api.on("PUT", "/r2/put", FakeResponse::text(200, ""));
    f.api.on("POST", "/v1/book/file/complete-upload", FakeResponse::text(200, "ok"));
    f.answerUsage();
    ASSERT_FALSE(awaitOutcome(f.books->syncBookToCloud(book, kToken)).error);
    EXPECT_EQ(f.reload(book).cloudId, book.uuid);
    EXPECT_TRUE(f.isDirty(book));
}

// One way for an upload to fail: the answers to script and the exact text the book must end up
// with.
struct UploadFailureCase
{
    const char *name;
    QList<std::pair<QString, FakeResponse>> answers; // "METHOD path" -> answer
    QString error;
};

class BookCloudUploadFailure : public ::testing::TestWithParam<UploadFailureCase>
{
};

TEST_P(BookCloudUploadFailure, FailsTheBookWithTheText)
{
    CloudFixture f;
    const Book book = f.addUserBook();
    // Answers to one route are served in turn, so a default registered ahead of the case's own
    // would be used first. It is therefore added only when the case does not begin with that
    // route; a new case for the upload URL must list it first.
    if (GetParam().answers.value(0).first != QLatin1String("GET /v1/book/file/upload-url"))
        f.api.on("GET", "/v1/book/file/upload-url",
                 FakeResponse::json(200, QJsonDocument(QJsonObject{{"uploadURL", f.url("/r2/put")}, {"key", "k/1"}}).toJson()));
    // Splits at the first blank: "PUT /r2/put" becomes the method "PUT" and the path "/r2/put".
    for (const auto &[route, answer] : GetParam().answers)
        f.api.on(route.section(' ', 0, 0), route.section(' ', 1), answer);
    const auto outcome = awaitOutcome(f.books->syncBookToCloud(book, kToken));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, GetParam().error);
    // The same text must reach the caller and the stored sync error, while the book row stays as
    // it was before the attempt.
    EXPECT_EQ(f.books->getSyncState(book.uuid), "failed");
    EXPECT_EQ(f.books->getSyncError(book.uuid), GetParam().error);
    EXPECT_FALSE(f.reload(book).isSynced);
    EXPECT_FALSE(f.reload(book).cloudId);
}

// For a refused upload URL the text is the answer's "message", else its "error", else the raw
// body. The storage host's refusal shows the status and its phrase instead of the body "no", and a
// refused completion puts a prefix before the body. The names become test names, so they must be
// unique and hold only letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, BookCloudUploadFailure,
    ::testing::Values(
        UploadFailureCase{"MessageOfTheUploadUrlAnswer",
                          {{"GET /v1/book/file/upload-url",
                            FakeResponse::json(400, R"({"message": "Storage limit exceeded", "error": "x"})")}},
                          "Storage limit exceeded"},
        UploadFailureCase{"ErrorOfTheUploadUrlAnswer",
                          {{"GET /v1/book/file/upload-url", FakeResponse::json(403, R"({"error": "forbidden"})")}},
                          "forbidden"},
        UploadFailureCase{"BodyThatIsNoJson",
                          {{"GET /v1/book/file/upload-url", FakeResponse::text(400, "plain failure")}},
                          "plain failure"},
        UploadFailureCase{"StorageHostRefuses",
                          {{"PUT /r2/put", FakeResponse::text(403, "no")}},
                          "Failed to upload file to R2: 403 Forbidden"},
        UploadFailureCase{"CompletionRefused",
                          {{"PUT /r2/put", FakeResponse::text(201, "")},
                           {"POST /v1/book/file/complete-upload", FakeResponse::text(500, "db down")}},
                          "Failed to complete book upload: db down"}),
    [](const ::testing::TestParamInfo<UploadFailureCase> &info) { return info.param.name; });

TEST(BookCloudUpload, AMissingFileFailsBeforeAnyRequest)
{
    CloudFixture f;
    // With empty content the row names a path where no file exists, which the service notices
    // before it asks for an upload URL.
    const Book book = f.addUserBook(UuidUtils::v4(), {}, QStringLiteral("book.epub"), QByteArray());
    const auto outcome = awaitOutcome(f.books->syncBookToCloud(book, kToken));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, "Book file does not exist locally: " + book.filePath);
    EXPECT_EQ(f.api.requestCount(), 0);
}

TEST(BookCloudUpload, AStalledAnswerTimesOut)
{
    CloudFixture f;
    // The limits are, in order, the one for API requests and the one for file transfers. The
    // answer comes after 1500 ms, five times the limit, which leaves room for a slow machine.
    f.books->setCloudTimeouts({std::chrono::milliseconds(300), std::chrono::milliseconds(300)});
    const Book book = f.addUserBook();
    FakeResponse slow = FakeResponse::json(200, "{}");
    slow.delayBeforeResponse = std::chrono::milliseconds(1500);
    f.api.on("GET", "/v1/book/file/upload-url", slow);
    const auto outcome = awaitOutcome(f.books->syncBookToCloud(book, kToken));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains("timed out")) << outcome.error->toStdString();
    EXPECT_EQ(f.books->getSyncState(book.uuid), "failed");
}

// Pins the defaults, 30 seconds for a request and 60 for a transfer, because the other tests
// replace them with far shorter ones.
TEST(BookCloudUpload, DefaultTimeLimits)
{
    EXPECT_EQ(BookService::CloudTimeouts{}.request, std::chrono::milliseconds(30000));
    EXPECT_EQ(BookService::CloudTimeouts{}.transfer, std::chrono::milliseconds(60000));
}

// Catalogue books: the server's shared copy, never an upload.
struct CatalogueFixture : CloudFixture
{
    // Declaration order matters: the asset manager is built from the preferences, and both
    // catalogue services are built from the asset manager.
    PreferencesStore preferences{documents + QStringLiteral("/preferences.ini")};
    // This endpoint is not the fake server, so the request lists in these tests hold only what the
    // book service itself sends.
    AssetManager assets{preferences, BackendEndpoints{QString(), QStringLiteral("http://127.0.0.1:9")}, clock};
    // Nothing is installed in these folders, which is why calls that need a catalogue index fail
    // with the texts checked below.
    AozoraDatabaseService aozora{assets, nullptr, documents + QStringLiteral("/catalogues")};
    GutenbergDatabaseService gutenberg{assets, nullptr, clock, documents + QStringLiteral("/support")};

    CatalogueFixture() { books->setCatalogues(&aozora, &gutenberg); }

    // The prefix of the cloud id, such as "gutenberg:", marks the book as a catalogue book. The
    // content has 9 bytes.
    Book addCatalogueBook(const QString &cloudId, const QString &format = QStringLiteral("epub"))
    {
        return addUserBook(UuidUtils::v4(), BooksCompanion{.cloudId = std::optional<QString>(cloudId)},
                           QStringLiteral("book.") + format, "CATALOGUE");
    }
};

// When the server already has a copy, one status request replaces the whole upload, and the list
// of paths shows that no usage request follows either.
TEST(BookCloudUpload, ACachedGutenbergBookTakesTheSharedCopyAndIsMarkedForTheSync)
{
    CatalogueFixture f;
    const Book book = f.addCatalogueBook(QStringLiteral("gutenberg:1342"));
    f.api.on("POST", "/v1/book/gutenberg/cache/status",
             FakeResponse::json(200, R"({"cached": true, "url": "https://cdn.example/1342.epub"})"));
    const auto outcome = awaitOutcome(f.books->syncBookToCloud(book, kToken));
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(f.paths(), QStringList{"POST /v1/book/gutenberg/cache/status"});
    // The prefix is cut off, and the rest is sent as a string, not a number.
    EXPECT_EQ(f.api.requests().value(0).body, R"({"book_id":"1342"})");
    EXPECT_EQ(f.reload(book).cloudId, "gutenberg:1342");
    EXPECT_TRUE(f.reload(book).isSynced);
    const BookSyncRecord record = *f.syncRecord(book);
    EXPECT_EQ(record.cloudFileId, "gutenberg:1342");
    // The record holds a full URL here where an ordinary upload stores a key; downloads tell the
    // two apart.
    EXPECT_EQ(record.cloudFilePath, "https://cdn.example/1342.epub");
    // The status answer gives no size, so this is the size of the local file.
    EXPECT_EQ(record.cloudFileSize, 9);
    EXPECT_EQ(record.cloudFileStatus, "uploaded");
    // No completion request has told the server about this record, so it must be pushed by the
    // sync. After an ordinary upload the opposite holds.
    EXPECT_TRUE(f.isDirty(book));
    EXPECT_EQ(f.books->getSyncState(book.uuid), "synced");
}

// Three separate ways to fail, each in its own scope with a new fixture so that requests and
// states do not mix.
TEST(BookCloudUpload, ACatalogueBookWithoutTheInstalledIndexFailsWithItsText)
{
    {
        CatalogueFixture f;
        const Book book = f.addCatalogueBook(QStringLiteral("gutenberg:1342"));
        // With no shared copy the service turns to the installed index, and there is none.
        f.api.on("POST", "/v1/book/gutenberg/cache/status", FakeResponse::json(200, R"({"cached": false})"));
        const auto outcome = awaitOutcome(f.books->syncBookToCloud(book, kToken));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, "Project Gutenberg index database is not installed.");
        EXPECT_EQ(f.books->getSyncState(book.uuid), "failed");
    }
    {
        CatalogueFixture f;
        // An Aozora book needs its index before anything else, so it fails without a single
        // request.
        const Book book = f.addCatalogueBook(QStringLiteral("aozora:000879"), QStringLiteral("html"));
        const auto outcome = awaitOutcome(f.books->syncBookToCloud(book, kToken));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, "Aozora index database is not installed.");
        EXPECT_EQ(f.api.requestCount(), 0);
    }
    {
        CatalogueFixture f;
        const Book book = f.addCatalogueBook(QStringLiteral("gutenberg:1342"));
        // A failed status check is an error of its own and does not count as "not cached";
        // otherwise the text would be the one about the index.
        f.api.on("POST", "/v1/book/gutenberg/cache/status", FakeResponse::text(502, "bad gateway"));
        const auto outcome = awaitOutcome(f.books->syncBookToCloud(book, kToken));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, "Failed to check Gutenberg R2 cache: HTTP 502 - bad gateway");
    }
}

// --- download --------------------------------------------------------------------------------------

TEST(BookCloudDownload, ASharedCopyIsFetchedDirectlyWithoutHeaders)
{
    CloudFixture f;
    const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("gutenberg:11"));
    // The cloud path is an absolute URL, so it is fetched as it stands, with no call for a
    // download URL first.
    f.setCloudFile(book, f.url("/shared/11.epub"), QStringLiteral("gutenberg:11"));
    f.api.on("GET", "/shared/11.epub", FakeResponse::text(200, "SHARED"));
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    // The file is named "book" plus the format, inside the folder that belongs to the book's uuid.
    EXPECT_EQ(*outcome.value, QDir(f.folderOf(book.uuid)).filePath("book.epub"));
    EXPECT_EQ(f.paths(), QStringList{"GET /shared/11.epub"});
    // The shared host is not the API, so the token stays out of this request.
    EXPECT_FALSE(f.api.requests().value(0).headers.contains("authorization"));
    QFile file(*outcome.value);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "SHARED");
    const Book stored = f.reload(book);
    EXPECT_EQ(stored.filePath, *outcome.value);
    EXPECT_TRUE(stored.isSynced);
    EXPECT_EQ(stored.cloudId, "gutenberg:11");
    EXPECT_EQ(f.books->getSyncState(book.uuid), "synced");
    // Progress exists only while a download runs; a finished one has no value, rather than a full
    // count.
    EXPECT_FALSE(f.books->getDownloadProgress(book.uuid));
    // Besides the book row, the record of what this machine holds must name the file, or the book
    // would still look absent here.
    const auto local = f.db.selectSingleOrNull(f.db.bookLocalRecords(), Where::eq("book_uuid", book.uuid));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->isFileAvailable);
    EXPECT_EQ(local->filePath, *outcome.value);
}

TEST(BookCloudDownload, AStorageKeyGoesThroughTheDownloadUrl)
{
    CloudFixture f;
    const Book book = f.addCloudBook(QStringLiteral("pdf"), QStringLiteral("cid-1"));
    // A path that is no URL is a storage key and has to be exchanged for a link first. The plus in
    // it must arrive as a plus, so it has to be encoded in the query.
    f.setCloudFile(book, QStringLiteral("books/u1/a+b.pdf"), QStringLiteral("cid-1"));
    f.api.on("GET", "/v1/book/file/download-url",
             FakeResponse::json(200, QJsonDocument(QJsonObject{{"downloadURL", f.url("/files/1")}}).toJson()));
    f.api.on("GET", "/files/1", FakeResponse::text(200, "%PDF-not-really"));
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    EXPECT_EQ(*outcome.value, QDir(f.folderOf(book.uuid)).filePath("book.pdf"));
    EXPECT_EQ(f.paths(), (QStringList{"GET /v1/book/file/download-url", "GET /files/1"}));
    EXPECT_EQ(f.api.requests().value(0).query.value("key"), "books/u1/a+b.pdf");
    // The token goes to the API alone; the second request, to the storage link, carries none.
    EXPECT_EQ(f.api.requests().value(0).headers.value("authorization"), "Bearer token-1");
    EXPECT_FALSE(f.api.requests().value(1).headers.contains("authorization"));
}

// No cloud path is recorded, so the service asks for the book's metadata by cloud id. The pdf
// entry comes first, yet "EPUB" is chosen, as the format is compared without regard to case.
TEST(BookCloudDownload, TheFileListIsChosenByFormat)
{
    CloudFixture f;
    const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("cid-2"));
    f.api.on("GET", "/v1/book/meta/cid-2", FakeResponse::json(200, R"({"file_list": [
        {"format": "pdf", "key": "k/pdf"}, {"format": "EPUB", "key": "k/epub"}]})"));
    f.api.on("GET", "/v1/book/file/download-url",
             FakeResponse::json(200, QJsonDocument(QJsonObject{{"downloadURL", f.url("/files/2")}}).toJson()));
    f.api.on("GET", "/files/2", FakeResponse::text(200, "E"));
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    EXPECT_EQ(f.requestsTo("/v1/book/file/download-url").value(0).query.value("key"), "k/epub");
}

// The last step of the search for a key: no path in the record and an empty file list. The message
// says that the cloud has no file content for this book yet, and it is kept as the sync error too.
TEST(BookCloudDownload, NoKeyAnywhereMeansNoCloudFile)
{
    CloudFixture f;
    const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("cid-3"));
    f.api.on("GET", "/v1/book/meta/cid-3", FakeResponse::json(200, R"({"file_list": []})"));
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, "云端尚无此书的文件内容");
    EXPECT_EQ(f.books->getSyncState(book.uuid), "failed");
    EXPECT_EQ(f.books->getSyncError(book.uuid), "云端尚无此书的文件内容");
}

TEST(BookCloudDownload, ServerErrorsAreRetriedAfter350And700MillisecondsWithNewUrls)
{
    CloudFixture f;
    const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("cid-4"));
    f.setCloudFile(book, QStringLiteral("books/u1/4.epub"), QStringLiteral("cid-4"));
    // Three answers on one route, each with its own link, so the order of /f1, /f2 and /f3 below
    // proves that every attempt asked for a new one.
    for (int i = 1; i <= 3; ++i)
        f.api.on("GET", "/v1/book/file/download-url",
                 FakeResponse::json(200, QJsonDocument(QJsonObject{{"downloadURL", f.url(QStringLiteral("/f%1").arg(i))}})
                                             .toJson()));
    f.api.on("GET", "/f1", FakeResponse::text(503, "busy"));
    f.api.on("GET", "/f2", FakeResponse::text(503, "busy"));
    f.api.on("GET", "/f3", FakeResponse::text(200, "THIRD"));
    TaskOutcome<QString> outcome;
    // Starts the download without waiting for it, because the test has to move the clock while it
    // runs. The outcome is written through the pointer and must outlive the task.
    QCoro::Task<> running = task_outcome_detail::capture<QString>(f.books->downloadBookFromCloud(book, kToken), &outcome);

    for (const int delay : {350, 700}) {
        // The wait starts once the failed answer is in; 1 ms short of it nothing happens.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.timers.activeCount() == 1; }, 10000));
        // Each attempt makes two requests. The first round starts at 2 and waits for 4, the second
        // starts at 4 and waits for 6.
        const int before = f.api.requestCount();
        f.clock.advanceMs(delay - 1);
        EXPECT_EQ(f.timers.activeCount(), 1);
        EXPECT_EQ(f.api.requestCount(), before);
        // The last millisecond makes it 350 and then 700, and only now may the next attempt begin.
        // The retry waits run on the fixture's clock, so the test does not sleep through them.
        f.clock.advanceMs(1);
        ASSERT_TRUE(f.api.waitForRequests(before + 2, std::chrono::milliseconds(10000)));
    }
    // The third answer succeeds, so no timer is left to drive and the task can simply run to its
    // end.
    QCoro::waitFor(running);
    ASSERT_TRUE(outcome.value) << outcome.error.value_or("").toStdString();
    EXPECT_EQ(f.paths(), (QStringList{"GET /v1/book/file/download-url", "GET /f1", "GET /v1/book/file/download-url",
                                      "GET /f2", "GET /v1/book/file/download-url", "GET /f3"}));
    QFile file(*outcome.value);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "THIRD");
}

// A 403 would be the same on a second try, so it ends the download at once, unlike the 503 of the
// test before.
TEST(BookCloudDownload, ARefusalIsNotRetried)
{
    CloudFixture f;
    const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("cid-5"));
    f.setCloudFile(book, QStringLiteral("books/u1/5.epub"), QStringLiteral("cid-5"));
    f.api.on("GET", "/v1/book/file/download-url",
             FakeResponse::json(200, QJsonDocument(QJsonObject{{"downloadURL", f.url("/f")}}).toJson()));
    f.api.on("GET", "/f", FakeResponse::text(403, "expired"));
    LogCollector logs;
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, "Failed to download book content from Cloudflare: 403");
    // One request for the link and one for the file; with no active timer either, no retry is
    // pending.
    EXPECT_EQ(f.api.requestCount(), 2);
    EXPECT_EQ(f.timers.activeCount(), 0);
    EXPECT_TRUE(logs.contains("=== [BookDownload Exception] ==="));
    EXPECT_TRUE(logs.contains("Exception details: Failed to download book content from Cloudflare: 403"));
    EXPECT_FALSE(f.books->getDownloadProgress(book.uuid));

    // The download URL itself refused: its body is the text.
    CloudFixture g;
    const Book other = g.addCloudBook(QStringLiteral("epub"), QStringLiteral("cid-6"));
    g.setCloudFile(other, QStringLiteral("books/u1/6.epub"), QStringLiteral("cid-6"));
    g.api.on("GET", "/v1/book/file/download-url", FakeResponse::text(404, "no such key"));
    const auto refused = awaitOutcome(g.books->downloadBookFromCloud(other, kToken));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error, "Failed to get download URL: no such key");
}

TEST(BookCloudDownload, SilenceFromTheStorageHostFailsTheDownload)
{
    CloudFixture f;
    // The request limit is kept long, so only the transfer limit of 300 ms can end this download.
    f.books->setCloudTimeouts({std::chrono::milliseconds(5000), std::chrono::milliseconds(300)});
    const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("cid-7"));
    f.setCloudFile(book, f.url("/slow.epub"));
    FakeResponse slow;
    slow.contentType = "application/epub+zip";
    // The first chunk arrives and the second is held back for 1500 ms, so the limit must still
    // apply once bytes have started to come.
    slow.chunks = {"first", "second"};
    slow.delayBetweenChunks = std::chrono::milliseconds(1500);
    f.api.on("GET", "/slow.epub", slow);
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains("timed out")) << outcome.error->toStdString();
    EXPECT_EQ(f.books->getSyncState(book.uuid), "failed");
    EXPECT_FALSE(f.books->getDownloadProgress(book.uuid));
    // The part already received must not be recorded as the book's file.
    EXPECT_TRUE(f.reload(book).filePath.isEmpty());
}

TEST(BookCloudDownload, ProgressFollowsEveryChunk)
{
    CloudFixture f;
    const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("cid-8"));
    f.setCloudFile(book, f.url("/chunked.epub"));
    FakeResponse chunked;
    chunked.contentType = "application/epub+zip";
    // The sizes add up to 1000 + 2000 + 500 = 3500 bytes. The pause between chunks makes it likely
    // that they are reported one by one.
    chunked.chunks = {QByteArray(1000, 'a'), QByteArray(2000, 'b'), QByteArray(500, 'c')};
    chunked.delayBetweenChunks = std::chrono::milliseconds(30);
    f.api.on("GET", "/chunked.epub", chunked);
    QList<std::pair<qint64, qint64>> reported;
    QList<std::pair<qint64, qint64>> kept;
    // The signal also fires for other changes, so equal neighbours are dropped and downloads
    // without progress are skipped. What remains is the history a view would see.
    QObject::connect(f.books.get(), &BookService::changed, [&] {
        const auto progress = f.books->getDownloadProgress(book.uuid);
        if (progress && (kept.isEmpty() || kept.last() != *progress))
            kept << *progress;
    });
    const auto outcome = awaitOutcome(
        f.books->downloadBookFromCloud(book, kToken, [&](qint64 received, qint64 total) { reported << std::make_pair(received, total); }));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    // Chunks may be merged on the way, so the test asks for at least two reports, a strict rise
    // and the right end, not for an exact list.
    ASSERT_GE(reported.size(), 2);
    EXPECT_EQ(reported.first(), std::make_pair(qint64(0), qint64(0))); // chunked: no length
    EXPECT_EQ(reported.last().first, 3500);
    for (int i = 1; i < reported.size(); ++i)
        EXPECT_GT(reported[i].first, reported[i - 1].first);
    // The callback and the value kept by the service must go through the same pairs, or two
    // displays of one download would differ.
    EXPECT_EQ(kept, reported);
    EXPECT_FALSE(f.books->getDownloadProgress(book.uuid));
    EXPECT_EQ(QFileInfo(*outcome.value).size(), 3500);
}

// The book's bytes go to a temporary beside its file, never all into
// memory: an answer past the archive limit of a book is refused and leaves
// nothing behind.
TEST(BookCloudDownload, AnAnswerPastTheBookLimitIsRefusedAndLeavesNothing)
{
    struct Case
    {
        const char *name;
        FakeResponse answer;
    };
    FakeResponse endless;
    endless.contentType = "application/epub+zip";
    // 40 chunks of 1000 bytes with no announced length: the limit of 3000 can only be noticed by
    // counting, at the earliest when the total passes it in the fourth chunk.
    endless.chunks = QList<QByteArray>(40, QByteArray(1000, 'x'));
    // Here the 5000 bytes are announced up front, so the size is known before the body is read.
    FakeResponse announced = FakeResponse::text(200, QByteArray(5000, 'x'));
    announced.contentType = "application/epub+zip"; // sent as it is, with its length
    for (const Case &c : {Case{"no length, too many bytes", endless}, Case{"a length past the limit", announced}}) {
        SCOPED_TRACE(c.name);
        CloudFixture f;
        ArchiveLimits limits;
        // Downloads share the total-size limit set for imported archives.
        limits.maxTotalBytes = 3000;
        f.books->setImportArchiveLimits(limits);
        const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("cid-big"));
        f.setCloudFile(book, f.url("/big.epub"));
        f.api.on("GET", "/big.epub", c.answer);
        const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error, "The download is larger than the limit of 3000 bytes.");
        EXPECT_EQ(f.books->getSyncState(book.uuid), "failed");
        EXPECT_TRUE(f.reload(book).filePath.isEmpty());
        // Hidden entries are listed as well, because the temporary's name begins with a dot and
        // would otherwise be overlooked.
        EXPECT_EQ(QDir(f.folderOf(book.uuid)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList());
    }
}

TEST(BookCloudDownload, UnfinishedDownloadsOfAKilledRunGoWhenTheBookIsDownloadedAgain)
{
    CloudFixture f;
    const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("cid-again"));
    f.setCloudFile(book, f.url("/again.epub"));
    f.api.on("GET", "/again.epub", FakeResponse::text(200, "WHOLE"));
    QDir().mkpath(f.folderOf(book.uuid));
    // The name follows the pattern of the service's temporaries: a dot, the target's name,
    // ".download." and a random ending. The clean-up goes by this pattern, so a change of the
    // naming has to be made here too.
    QFile stale(QDir(f.folderOf(book.uuid)).filePath(".book.epub.download.Qw3rt1"));
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("HALF");
    stale.close();
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    // Exactly one entry may remain: the old temporary is gone and the new one has become the book.
    EXPECT_EQ(QDir(f.folderOf(book.uuid)).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"book.epub"});
    QFile file(*outcome.value);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "WHOLE");
}

TEST(BookCloudDownload, AnAozoraWorkIsUnpackedAndItsSizeRecorded)
{
    CloudFixture f;
    // The format "aozora" makes the service treat the download as an archive to unpack, not as the
    // book file itself.
    const Book book = f.addCloudBook(QStringLiteral("aozora"), QStringLiteral("aozora:000879"));
    f.setCloudFile(book, f.url("/aozora/879.zip"), QStringLiteral("aozora:000879"));
    const QByteArray html = "<html><body>羅生門</body></html>";
    // The text sits in a subfolder next to a second file. The subfolder is kept, and both files
    // are unpacked, so links between them keep working.
    const QByteArray zip = ZipBuilder().add("879_ruby/879.html", html).add("879_ruby/note.txt", "n").build();
    FakeResponse answer = FakeResponse::text(200, zip);
    answer.contentType = "application/zip";
    f.api.on("GET", "/aozora/879.zip", answer);
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    EXPECT_EQ(*outcome.value, QDir(f.folderOf(book.uuid)).filePath("879_ruby/879.html"));
    EXPECT_TRUE(QFileInfo::exists(QDir(f.folderOf(book.uuid)).filePath("879_ruby/note.txt")));
    // The size recorded is that of the unpacked page, not of the zip that was transferred.
    EXPECT_EQ(f.syncRecord(book)->cloudFileSize, html.size());
    EXPECT_EQ(f.reload(book).filePath, *outcome.value);
}

TEST(BookCloudDownload, AFormatThatIsNoPlainWordIsStoredAsBin)
{
    CloudFixture f;
    // The format normally becomes the file's extension. This one holds a path separator, so it
    // cannot be used in a name, and "bin" takes its place.
    const Book book = f.addCloudBook(QStringLiteral("../x"), QStringLiteral("cid-9"));
    f.setCloudFile(book, f.url("/odd"));
    f.api.on("GET", "/odd", FakeResponse::text(200, "ODD"));
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    EXPECT_EQ(*outcome.value, QDir(f.folderOf(book.uuid)).filePath("book.bin"));
    EXPECT_FALSE(QFileInfo::exists(QDir(f.booksFolder()).filePath("x")));
    EXPECT_FALSE(QFileInfo::exists(QDir(f.folderOf(book.uuid)).filePath("book.")));
    // The book's own folder must be the only entry, which shows that nothing was written beside
    // it.
    EXPECT_EQ(QDir(f.booksFolder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{book.uuid});
}

TEST(BookCloudDownload, ACloudIdTravelsAsOnePathSegment)
{
    CloudFixture f;
    // Each of "/", "?" and "#" has a meaning of its own in a URL, so the id must be
    // percent-encoded before it is put into the path.
    const Book book = f.addCloudBook(QStringLiteral("epub"), QStringLiteral("a/b?c#d"));
    // httplib records the decoded path: an id sent raw would have ended the
    // path at "?" and never reached the server's route.
    f.api.on("GET", "/v1/book/meta/a/b?c#d", FakeResponse::json(200, R"({"file_list": []})"));
    const auto outcome = awaitOutcome(f.books->downloadBookFromCloud(book, kToken));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, "云端尚无此书的文件内容");
    ASSERT_EQ(f.api.requestCount(), 1);
    EXPECT_EQ(f.api.requests().value(0).path, "/v1/book/meta/a/b?c#d");
    EXPECT_TRUE(f.api.requests().value(0).query.isEmpty());

    f.api.on("DELETE", "/v1/book/a/b?c#d", FakeResponse::text(204, ""));
    f.answerUsage();
    ASSERT_FALSE(awaitOutcome(f.books->deleteBookFromCloud(book, kToken)).error);
    // Request 0 was the metadata lookup, so the deletion is request 1; it has to encode the id in
    // the same way.
    EXPECT_EQ(f.api.requests().value(1).path, "/v1/book/a/b?c#d");
    EXPECT_TRUE(f.api.requests().value(1).query.isEmpty());
}

// --- deletions -------------------------------------------------------------------------------------

// A book uploaded before: its file, cover, cloud id and cloud record.
Book uploadedBook(CloudFixture &f, const QString &cloudId = QStringLiteral("cid-x"))
{
    const Book book = f.addUserBook(UuidUtils::v4(), BooksCompanion{.isSynced = true, .cloudId = std::optional<QString>(cloudId)});
    const QString cover = QDir(f.folderOf(book.uuid)).filePath("cover.png");
    writeFile(cover, "PNG");
    BooksCompanion fields;
    // The cover must be in the row and not only on disk, since a deletion goes by the row's path.
    fields.coverPath = std::optional<QString>(cover);
    f.db.updateBookFields(book.uuid, kUser, fields);
    f.setCloudFile(book, QStringLiteral("books/u1/x.epub"), cloudId);
    // Comes after the writes above, so that a mark seen later can only come from the call under
    // test.
    f.db.clearDirtySyncUuids(QStringLiteral("book_sync"), kUser, {book.uuid});
    // Read again, because the first copy of the row has no cover path yet.
    return f.reload(book);
}

TEST(BookCloudDelete, TheCloudCopyOnlyLeavesALocalBook)
{
    CloudFixture f;
    const Book book = uploadedBook(f);
    // Put into the cache beforehand, so the check below shows that the deletion drops it.
    f.books->cacheStoredBookFileSize(book.uuid, 4);
    f.api.on("DELETE", "/v1/book/cid-x", FakeResponse::text(204, ""));
    f.answerUsage();
    ASSERT_FALSE(awaitOutcome(f.books->deleteBookFromCloud(book, kToken)).error);
    // No "everywhere" in the query: the server is asked for the cloud copy only. The full deletion
    // further down does send it.
    EXPECT_TRUE(f.api.requests().value(0).query.isEmpty());
    const Book stored = f.reload(book);
    EXPECT_FALSE(stored.isSynced);
    EXPECT_FALSE(stored.cloudId);
    const BookSyncRecord record = *f.syncRecord(book);
    // The record itself stays, with only its cloud fields emptied, because the book lives on here.
    EXPECT_FALSE(record.cloudFileId);
    EXPECT_FALSE(record.cloudFilePath);
    EXPECT_FALSE(record.cloudFileStatus);
    EXPECT_TRUE(QFileInfo::exists(book.filePath));
    EXPECT_FALSE(f.books->getCachedStoredBookFileSize(book));
    EXPECT_EQ(f.books->getSyncState(book.uuid), "idle");
    EXPECT_EQ(f.paths().mid(1), (QStringList{"GET /v1/user/storage", "GET /v1/user/db-usage"}));
}

// The cloud deletion comes first and must succeed before anything local is touched. After a
// refusal the user still has the file and the cloud id, and can try again.
TEST(BookCloudDelete, AFailedCloudDeletionKeepsTheBook)
{
    CloudFixture f;
    const Book book = uploadedBook(f);
    f.api.on("DELETE", "/v1/book/cid-x", FakeResponse::text(500, "oops"));
    const auto outcome = awaitOutcome(f.books->deleteBookEverywhere(book, kToken));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, "Failed to delete book from cloud: oops");
    EXPECT_EQ(f.books->getSyncState(book.uuid), "failed");
    EXPECT_EQ(f.reload(book).cloudId, "cid-x");
    EXPECT_TRUE(QFileInfo::exists(book.filePath));
}

// One mix of an uploaded or local book with or without a token, and what must be sent and kept in
// that case.
struct EverywhereCase
{
    const char *name;
    bool uploaded;
    bool withToken;
    QStringList requests;
    // The sync record afterwards: gone, or kept as a deletion to push.
    bool recordKept;
};

class BookCloudDeleteEverywhere : public ::testing::TestWithParam<EverywhereCase>
{
};

TEST_P(BookCloudDeleteEverywhere, RemovesTheBookFileAndCoverHere)
{
    const EverywhereCase &c = GetParam();
    CloudFixture f;
    const Book book = c.uploaded ? uploadedBook(f) : f.addUserBook();
    // An uploaded book already has this path in its row. For a local one the file is merely on
    // disk and the row does not know it, so it is left alone.
    const QString cover = QDir(f.folderOf(book.uuid)).filePath("cover.png");
    writeFile(cover, "PNG");
    f.api.on("DELETE", "/v1/book/cid-x", FakeResponse::text(200, ""));
    f.answerUsage();
    const std::optional<QString> token = c.withToken ? std::optional<QString>(kToken) : std::nullopt;
    const auto outcome = awaitOutcome(f.books->deleteBookEverywhere(book, token));
    ASSERT_FALSE(outcome.error) << outcome.error->toStdString();
    EXPECT_EQ(f.paths(), c.requests);
    if (!c.requests.isEmpty()) {
        // The flag tells the server that the book goes entirely, not just its cloud copy.
        EXPECT_EQ(f.api.requests().value(0).query.value("everywhere"), "true");
    }
    EXPECT_FALSE(f.db.getBookByUuid(book.uuid, kUser));
    EXPECT_FALSE(QFileInfo::exists(book.filePath));
    EXPECT_EQ(QFileInfo::exists(cover), !c.uploaded) << "the row's cover path is what goes";
    EXPECT_TRUE(QFileInfo::exists(f.folderOf(book.uuid))) << "only the files, not the folder";
    // The row is gone in each case, but other devices must still learn that an uploaded book was
    // deleted. Its record therefore stays, flagged and marked dirty; a book that never left this
    // machine needs none.
    const std::optional<BookSyncRecord> record = f.syncRecord(book);
    EXPECT_EQ(record.has_value(), c.recordKept);
    if (record) {
        EXPECT_TRUE(record->isDeleted);
        EXPECT_TRUE(f.isDirty(book)) << "the sync service sends the deletion";
    }
    EXPECT_EQ(f.books->getSyncState(book.uuid), "idle");
}

// Without a token an uploaded book is still removed here and sends no request, but its record is
// kept so the deletion can follow later. Local books make no request even when a token is given.
INSTANTIATE_TEST_SUITE_P(
    Cases, BookCloudDeleteEverywhere,
    ::testing::Values(
        EverywhereCase{"CloudBookWithToken", true, true,
                       {"DELETE /v1/book/cid-x", "GET /v1/user/storage", "GET /v1/user/db-usage"}, true},
        EverywhereCase{"CloudBookWithoutToken", true, false, {}, true},
        EverywhereCase{"LocalOnlyBookWithToken", false, true, {}, false},
        EverywhereCase{"LocalOnlyBookWithoutToken", false, false, {}, false}),
    [](const ::testing::TestParamInfo<EverywhereCase> &info) { return info.param.name; });

TEST(BookCloudDelete, TheWipeRemovesTheUsersBookFoldersAndNothingElse)
{
    CloudFixture f;
    const Book mine = f.addUserBook();
    // A nested file the database does not know about: the wipe has to remove the whole folder,
    // while a single deletion leaves the folder in place.
    writeFile(QDir(f.folderOf(mine.uuid)).filePath("extra/page.html"), "x");
    // Added without the signed-in user's id, so it belongs to the guest and must survive.
    const Book guests = f.addBook();
    // A row naming a file outside the books folder: the row goes, the file stays.
    const QString outside = QDir(f.documents).filePath("outside.epub");
    writeFile(outside, "mine, not the library's");
    f.db.addBook(BooksCompanion::insert(UuidUtils::v4(), "Outside", outside, "epub", BooksCompanion{.userId = kUser}));
    // The books to delete come from the server's list, not from the local rows. The second entry
    // has no title and is still processed.
    f.api.on("GET", "/v1/book/meta", FakeResponse::json(200, R"([{"id": "c1", "title": "One"}, {"id": "c2"}])"));
    f.api.on("DELETE", "/v1/book/c1", FakeResponse::text(204, ""));
    f.api.on("DELETE", "/v1/book/c2", FakeResponse::text(500, "stuck"));
    f.api.on("DELETE", "/v1/sync/clear", FakeResponse::text(200, ""));
    const auto outcome = awaitOutcome(f.books->deleteAllAccountData(kToken, {}));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    // The refused c2 is counted and reported in the result instead of ending the call with an
    // error, and the local data is removed all the same.
    EXPECT_EQ(outcome.value->failedCloudDeletions, 1) << "the wipe goes on past a failed book";
    EXPECT_FALSE(QFileInfo::exists(f.folderOf(mine.uuid)));
    EXPECT_TRUE(QFileInfo::exists(guests.filePath));
    EXPECT_TRUE(QFileInfo::exists(outside));
    // The row pointing outside the books folder is among those removed, although its file is kept.
    EXPECT_TRUE(f.db.getAllBooks(kUser).empty());
    EXPECT_EQ(f.db.getAllBooks(QStringLiteral("guest")).size(), 1u);
    // Listing, deletions and the clearing of the sync data all go to the API, so each request has
    // to carry the token.
    for (const RecordedRequest &request : f.api.requests()) {
        EXPECT_EQ(request.headers.value("authorization"), "Bearer token-1");
        expectNoClientHeaders(request);
    }
}

} // namespace
