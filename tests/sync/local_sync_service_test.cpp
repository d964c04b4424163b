// The cloud sync service against a local fake back end, with time moved by
// hand.

#include "sync/sync_test_support.h"

#include "reader_stores/book_mention_status_cache.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"

#include <QSignalSpy>
#include <QTest>

namespace {

const QString kUserId = QStringLiteral("u1");
// The fixture's clock starts here and moves when a test advances it. It is UTC, so the expected
// bodies can spell it as 2024-03-01T10:00:00.000Z in whatever time zone the tests run.
const QDateTime kT0(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);

// An answer with no records under key, yet with a server time. That time is in June, three months
// after kT0, so a stored watermark shows whether it came from the answer or from the clock.
QByteArray emptyPull(const char *key)
{
    return QByteArray("{\"") + key + "\": [], \"serverSyncTime\": \"2024-06-01T00:00:00.000Z\"}";
}

// Everything one sync run needs. Members are constructed in the order written and destroyed in
// reverse: timers refers to clock, and service takes the account, client, database, server
// address, clock and timers, so service has to stay below them.
struct SyncFixture
{
    FreshDatabase fresh;
    AppDatabase &db = *fresh.db;
    FakeClock clock{kT0};
    FakeTimerSource timers{clock};
    FakeHttpServer server;
    NetworkHttpClient http;
    FixedAccount account;
    HighlightManager highlights;
    DictionaryLookupManager lookups;
    BookMentionStatusCache mentionStatuses;
    int aiSyncs = 0;
    LocalSyncService service{&account, &http, &db, server.baseUrl().toString(), clock, timers};

    // Hooks the stores up and counts AI settings syncs instead of performing them. Routes exist
    // for the three pulls of a plain run but for no push, so a test that leaves rows dirty
    // registers the push answer itself.
    SyncFixture()
    {
        service.setStores(SyncStores{&highlights, &lookups, &mentionStatuses, [this](QString) -> QCoro::Task<> {
                                         ++aiSyncs;
                                         co_return;
                                     }});
        server.on("POST", "/v1/sync/books/pull", FakeResponse::json(200, emptyPull("bookSyncRecords")));
        server.on("POST", "/v1/sync/highlights/pull", FakeResponse::json(200, emptyPull("highlightSyncRecords")));
        server.on("POST", "/v1/sync/dictionary-lookups/pull",
                  FakeResponse::json(200, emptyPull("dictionaryLookupSyncRecords")));
    }

    // Finished means the run came to an end, not that it succeeded, so tests look at lastError()
    // too. The ASSERT returns from this helper; the calling test carries on.
    void sync() { ASSERT_TRUE(awaitOutcome(service.syncNow()).finished); }

    // Writes the row and marks it dirty (the true argument). Calling it again with the same uuid
    // replaces the text and marks it again, which is how tests make an edit. Both times come from
    // the clock, so two calls without an advance give equal update times.
    void addDirtyHighlight(const QString &uuid, const QString &text = QStringLiteral("local"))
    {
        HighlightSyncRecord row;
        row.uuid = uuid;
        row.userId = kUserId;
        row.bookUuid = QStringLiteral("b1");
        row.contentId = QStringLiteral("ch1.xhtml");
        row.type = QStringLiteral("highlight");
        row.highlightedText = text;
        row.startNodeId = QStringLiteral("ch1.xhtml_1");
        row.startOffset = 0;
        row.endNodeId = QStringLiteral("ch1.xhtml_1");
        row.endOffset = 4;
        row.createdAt = clock.now();
        row.updateTime = clock.now();
        db.upsertHighlightSyncRecord(row, true);
    }

    QString highlightText(const QString &uuid)
    {
        return db.selectSingle(db.highlightSyncRecords(), Where::eq(QStringLiteral("uuid"), uuid))
            .highlightedText.value_or(QString());
    }

    void addDirtyBook(const QString &uuid)
    {
        BookSyncRecord row;
        row.uuid = uuid;
        row.userId = kUserId;
        row.title = QStringLiteral("Book ") + uuid;
        row.format = QStringLiteral("epub");
        row.createdAt = clock.now();
        row.updateTime = clock.now();
        db.upsertBookSyncRecord(row, true);
    }

    // A title change for a book. fieldValue holds JSON, so the string carries its own quotes, and
    // they appear escaped in the pushed body.
    void addOpLog(const QString &id, const QString &bookUuid)
    {
        db.insert(db.bookOpLogs(), BookOpLogsCompanion::insert(id, bookUuid, QStringLiteral("title"),
                                                                {.userId = kUserId,
                                                                 .fieldValue = QStringLiteral("\"New\""),
                                                                 .updateTime = clock.now()}));
    }
};

// A pull answer with one highlight at the same place as addDirtyHighlight() uses. Its times are in
// January, before kT0, so by update time alone a local row from the fixture would be the newer
// one.
QByteArray pulledHighlight(const QString &uuid, const QString &text)
{
    nlohmann::ordered_json record = {{"uuid", uuid.toStdString()},
                                     {"bookUuid", "b1"},
                                     {"contentId", "ch1.xhtml"},
                                     {"type", "highlight"},
                                     {"highlightedText", text.toStdString()},
                                     {"startNodeId", "ch1.xhtml_1"},
                                     {"startOffset", 0},
                                     {"endNodeId", "ch1.xhtml_1"},
                                     {"endOffset", 4},
                                     {"createdAt", "2024-01-01T00:00:00.000Z"},
                                     {"updateTime", "2024-01-01T00:00:00.000Z"},
                                     {"isDeleted", false}};
    nlohmann::ordered_json answer = {{"highlightSyncRecords", nlohmann::ordered_json::array({record})},
                                     {"serverSyncTime", "2024-06-01T00:00:00.000Z"}};
    return QByteArray::fromStdString(answer.dump());
}

} // namespace

// Two runs on a database with no changes: the first has no watermark and asks with null, the
// second asks with the server time the first one stored.
TEST(LocalSyncService, NothingDirtySendsExactlyThePulls)
{
    SyncFixture f;
    f.sync();
    const QList<RecordedRequest> requests = f.server.requests();
    EXPECT_EQ(pathsOf(requests), QStringList({"/v1/sync/books/pull", "/v1/sync/highlights/pull",
                                              "/v1/sync/dictionary-lookups/pull"}));
    for (const RecordedRequest &request : requests) {
        EXPECT_EQ(request.method, QStringLiteral("POST"));
        EXPECT_EQ(request.headers.value("authorization"), QStringLiteral("Bearer tok"));
        EXPECT_EQ(request.headers.value("content-type"), QStringLiteral("application/json"));
        EXPECT_EQ(request.body, QByteArray(R"({"lastPullTime":null})"));
    }
    EXPECT_EQ(f.service.lastError(), std::nullopt);
    EXPECT_FALSE(f.service.isSyncing());
    EXPECT_EQ(f.aiSyncs, 1);
    // The watermark is the server's time; the next pull sends it.
    EXPECT_EQ(f.db.getLastPullTime(QStringLiteral("highlight_sync"), kUserId)->toUTC(),
              QDateTime(QDate(2024, 6, 1), QTime(0, 0), Qt::UTC));
    f.clock.advanceSeconds(5);
    f.sync();
    EXPECT_EQ(f.server.requestCount(), 6);
    EXPECT_EQ(f.server.requests().last().body, QByteArray(R"({"lastPullTime":"2024-06-01T00:00:00.000Z"})"));
}

// In the first case user and token stay set, so signedIn by itself has to stop the run. No changed
// signal and no error means such a call ends before a run is even announced.
TEST(LocalSyncService, NotSignedInOrNoTokenSendsNothing)
{
    struct Case
    {
        const char *name;
        bool signedIn;
        std::optional<QString> user;
        std::optional<QString> token;
    };
    for (const Case &c : {Case{"signed out", false, QStringLiteral("u1"), QStringLiteral("tok")},
                          Case{"guest", true, QStringLiteral("guest"), QStringLiteral("tok")},
                          Case{"no token", true, QStringLiteral("u1"), std::nullopt},
                          Case{"empty token", true, QStringLiteral("u1"), QString()}}) {
        SCOPED_TRACE(c.name);
        SyncFixture f;
        f.account.signedIn = c.signedIn;
        f.account.user = c.user;
        f.account.token = c.token;
        QSignalSpy changed(&f.service, &LocalSyncService::changed);
        f.sync();
        EXPECT_EQ(f.server.requestCount(), 0);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(f.service.lastError(), std::nullopt);
    }
}

// Pins the push body byte for byte: key order, unset fields written as null, progress as 0.0 but
// rate as 0, and no user id, though the local rows carry one.
TEST(LocalSyncService, BooksPushGoldenBodyAndAcceptedKeys)
{
    SyncFixture f;
    f.addDirtyBook(QStringLiteral("b1"));
    f.addDirtyBook(QStringLiteral("b2"));
    f.addOpLog(QStringLiteral("op1"), QStringLiteral("b2"));
    // The server takes b1's record and b2's op log, not b2's record.
    f.server.on("POST", "/v1/sync/books/push",
                FakeResponse::json(200, R"({"acceptedBookUuids": ["b1"], "acceptedBookOpIds": ["op1"]})"));
    f.sync();
    // Pushes go out before the pulls, so the push is the first of the recorded requests.
    const RecordedRequest push = f.server.requests().first();
    ASSERT_EQ(push.path, QStringLiteral("/v1/sync/books/push"));
    EXPECT_EQ(push.body,
              QByteArray(R"({"bookSyncRecords":[{"uuid":"b1","title":"Book b1","author":null,"description":null,)"
                         R"("publisher":null,"publishDate":null,"language":null,"format":"epub","tags":null,)"
                         R"("collection":null,"createdAt":"2024-03-01T10:00:00.000Z","lastReadAt":null,)"
                         R"("progress":0.0,"rate":0,"ttsLocation":null,"cloudFileId":null,"cloudFilePath":null,)"
                         R"("cloudFileSize":null,"cloudFileFormat":null,"cloudFileStatus":null,)"
                         R"("updateTime":"2024-03-01T10:00:00.000Z","isDeleted":false,"isPinned":false,)"
                         R"("customTocJson":null},{"uuid":"b2","title":"Book b2","author":null,"description":null,)"
                         R"("publisher":null,"publishDate":null,"language":null,"format":"epub","tags":null,)"
                         R"("collection":null,"createdAt":"2024-03-01T10:00:00.000Z","lastReadAt":null,)"
                         R"("progress":0.0,"rate":0,"ttsLocation":null,"cloudFileId":null,"cloudFilePath":null,)"
                         R"("cloudFileSize":null,"cloudFileFormat":null,"cloudFileStatus":null,)"
                         R"("updateTime":"2024-03-01T10:00:00.000Z","isDeleted":false,"isPinned":false,)"
                         R"("customTocJson":null}],"bookOpLogs":[{"id":"op1","bookUuid":"b2","fieldName":"title",)"
                         R"("fieldValue":"\"New\"","updateTime":"2024-03-01T10:00:00.000Z"}]})"));
    // b1 accepted; b2's mark goes with its accepted op log.
    EXPECT_TRUE(f.db.getDirtySyncUuids(QStringLiteral("book_sync"), kUserId).isEmpty());
    EXPECT_TRUE(f.db.getUnsyncedBookOpLogs(kUserId).empty());
    EXPECT_TRUE(f.db.selectSingle(f.db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("b1"))).isSynced);
}

// A missing key and a null one both count as nothing accepted, and neither is an error. The book,
// its op log and the highlight stay marked, so they can be sent again.
TEST(LocalSyncService, AnswerWithoutAcceptedKeysClearsNothing)
{
    SyncFixture f;
    f.addDirtyBook(QStringLiteral("b1"));
    f.addOpLog(QStringLiteral("op1"), QStringLiteral("b1"));
    f.addDirtyHighlight(QStringLiteral("h1"));
    f.server.on("POST", "/v1/sync/books/push", FakeResponse::json(200, "{}"));
    f.server.on("POST", "/v1/sync/highlights/push", FakeResponse::json(200, R"({"acceptedHighlightUuids": null})"));
    f.sync();
    EXPECT_EQ(f.db.getDirtySyncUuids(QStringLiteral("book_sync"), kUserId), QStringList({"b1"}));
    EXPECT_EQ(f.db.getUnsyncedBookOpLogs(kUserId).size(), 1u);
    EXPECT_EQ(f.db.getDirtySyncUuids(QStringLiteral("highlight_sync"), kUserId), QStringList({"h1"}));
    EXPECT_EQ(f.service.lastError(), std::nullopt);
}

// A push answered with 500 ends the run on the spot: no pull follows, the AI settings are not
// synced, and h1 stays dirty. changed still fires for the end of the run.
TEST(LocalSyncService, FailedHighlightsPushStopsTheRun)
{
    SyncFixture f;
    f.addDirtyHighlight(QStringLiteral("h1"));
    f.db.upsertDictionaryLookupSyncRecord([&] {
        DictionaryLookupSyncRecord row;
        row.uuid = QStringLiteral("d1");
        row.userId = kUserId;
        row.term = QStringLiteral("term");
        row.createdAt = f.clock.now();
        row.updateTime = f.clock.now();
        return row;
    }());
    f.server.on("POST", "/v1/sync/highlights/push", FakeResponse::text(500, "boom"));
    QSignalSpy changed(&f.service, &LocalSyncService::changed);
    f.sync();
    EXPECT_EQ(pathsOf(f.server.requests()), QStringList({"/v1/sync/highlights/push"}));
    EXPECT_EQ(f.service.lastError(), QStringLiteral("Sync highlights push failed: 500 boom"));
    EXPECT_EQ(f.service.lastErrorText(), QStringLiteral("Exception: Sync highlights push failed: 500 boom"));
    EXPECT_EQ(f.aiSyncs, 0);
    EXPECT_FALSE(f.service.isSyncing());
    EXPECT_EQ(changed.count(), 2); // started, ended
    EXPECT_EQ(f.db.getDirtySyncUuids(QStringLiteral("highlight_sync"), kUserId), QStringList({"h1"}));
}

// Covers three answers: books without serverSyncTime, highlights with one, look-ups with a null
// one. Where the server gives no time the clock's is stored, here kT0 as the clock is not moved. A
// null or absent record list does not keep the watermark from being stored.
TEST(LocalSyncService, WatermarkFromServerOrNow)
{
    SyncFixture f;
    f.server.clearRoutes();
    f.server.on("POST", "/v1/sync/books/pull", FakeResponse::json(200, R"({"bookSyncRecords": null})"));
    f.server.on("POST", "/v1/sync/highlights/pull", FakeResponse::json(200, emptyPull("highlightSyncRecords")));
    f.server.on("POST", "/v1/sync/dictionary-lookups/pull", FakeResponse::json(200, "{\"serverSyncTime\": null}"));
    f.sync();
    EXPECT_EQ(f.db.getLastPullTime(QStringLiteral("book_sync"), kUserId)->toUTC(), kT0);
    EXPECT_EQ(f.db.getLastPullTime(QStringLiteral("dictionary_lookup_sync"), kUserId)->toUTC(), kT0);
    EXPECT_EQ(f.db.getLastPullTime(QStringLiteral("highlight_sync"), kUserId)->toUTC(),
              QDateTime(QDate(2024, 6, 1), QTime(0, 0), Qt::UTC));
}

// h9 has just a uuid and a type, so it cannot become a row. The answer does hold a server time,
// but storing it would make the next pull start after a record that was not taken in. With the
// watermark unset, the next pull can bring h9 again.
TEST(LocalSyncService, UnreadableRecordFailsItsTypeAndKeepsTheWatermark)
{
    SyncFixture f;
    f.server.clearRoutes();
    f.server.on("POST", "/v1/sync/books/pull", FakeResponse::json(200, emptyPull("bookSyncRecords")));
    f.server.on("POST", "/v1/sync/highlights/pull",
                FakeResponse::json(200, R"({"highlightSyncRecords": [{"uuid": "h9", "type": "highlight"}],
                                            "serverSyncTime": "2024-07-01T00:00:00Z"})"));
    f.sync();
    EXPECT_EQ(f.db.getLastPullTime(QStringLiteral("highlight_sync"), kUserId), std::nullopt);
    EXPECT_TRUE(f.service.lastError().has_value());
    EXPECT_TRUE(f.db.select(f.db.highlightSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("h9"))).empty());
    EXPECT_EQ(pathsOf(f.server.requests()).size(), 2); // the look-ups pull is skipped
}

// An empty answer must not make the highlights store announce a new revision, while a pulled
// record must, however many signals that takes.
TEST(LocalSyncService, StoresReloadOnlyWhenRecordsCame)
{
    SyncFixture f;
    QSignalSpy highlightsChanged(&f.highlights, &HighlightManager::revisionChanged);
    f.sync();
    EXPECT_EQ(highlightsChanged.count(), 0);

    f.server.clearRoutes();
    f.server.on("POST", "/v1/sync/books/pull", FakeResponse::json(200, emptyPull("bookSyncRecords")));
    f.server.on("POST", "/v1/sync/highlights/pull", FakeResponse::json(200, pulledHighlight("h5", "server")));
    f.server.on("POST", "/v1/sync/dictionary-lookups/pull",
                FakeResponse::json(200, emptyPull("dictionaryLookupSyncRecords")));
    f.sync();
    EXPECT_EQ(f.service.lastError(), std::nullopt);
    EXPECT_GE(highlightsChanged.count(), 1);
    EXPECT_EQ(f.highlights.getHighlights(QStringLiteral("ch1.xhtml"), QStringLiteral("b1")).size(), 1);
}

TEST(LocalSyncService, TwoCallsWithinASecondRunOnce)
{
    SyncFixture f;
    // Both calls are made before anything is waited for, so the second meets a run already begun.
    // It completes without work of its own: three pulls instead of six, and one token request.
    QCoro::Task<> first = f.service.syncNow();
    QCoro::Task<> second = f.service.syncNow();
    QCoro::waitFor(first);
    QCoro::waitFor(second);
    EXPECT_EQ(f.server.requestCount(), 3);
    EXPECT_EQ(f.account.tokenRequests, 1);
}

// A second start() must not add a timer. start() does not sync by itself either: nothing is sent
// at 59 s, and the three pulls go out at 60 s.
TEST(LocalSyncService, StartTwiceKeepsOneTimerAndRunsEveryMinute)
{
    SyncFixture f;
    f.service.start();
    f.service.start();
    EXPECT_EQ(f.timers.activeCount(), 1); // the run timer; the counts are watched, not timed
    f.clock.advanceSeconds(59);
    EXPECT_EQ(f.server.requestCount(), 0);
    f.clock.advanceSeconds(1);
    // The clock is fake but the requests travel in real time, so the test waits for them, then for
    // the run to end before it calls stop().
    ASSERT_TRUE(f.server.waitForRequests(3));
    QTRY_VERIFY_WITH_TIMEOUT(!f.service.isSyncing(), 5000);
    f.service.stop();
    EXPECT_EQ(f.timers.activeCount(), 0);
    EXPECT_EQ(f.service.dirtyRecordCount(), 0);
}

// The counts are read right after the writes, with no clock advance in between. Op logs are
// counted apart: one highlight and one book make 2 dirty records, and the op log makes 1 pending.
TEST(LocalSyncService, WatchesFeedTheCounts)
{
    SyncFixture f;
    f.service.start();
    QSignalSpy changed(&f.service, &LocalSyncService::changed);
    f.addDirtyHighlight(QStringLiteral("h1"));
    EXPECT_EQ(f.service.dirtyRecordCount(), 1);
    f.addDirtyBook(QStringLiteral("b1"));
    f.addOpLog(QStringLiteral("op1"), QStringLiteral("b1"));
    EXPECT_EQ(f.service.dirtyRecordCount(), 2);
    EXPECT_EQ(f.service.pendingOpLogCount(), 1);
    EXPECT_GE(changed.count(), 3);
}

TEST(LocalSyncService, MentionedBookChangesPushOnceTwoSecondsAfterTheLast)
{
    SyncFixture f;
    f.server.on("POST", "/v1/sync/mentioned-books/push",
                FakeResponse::json(200, R"({"acceptedMentionedBookUuids": []})"));
    f.service.start();
    // Changes fall at 0, 1.5, 3, 4.5 and 6 s, closer together than two seconds, so the wait begins
    // afresh with each change. The loop leaves the clock at 7.5 s; 499 ms more makes 1.999 s since
    // the last change, and one further millisecond sends the push. The minute timer of start() is
    // still far off, so no pull mixes in.
    for (int i = 0; i < 5; ++i) {
        f.db.setMentionedBookStatus(kUserId, QStringLiteral("title-%1").arg(i), QStringLiteral("Title %1").arg(i),
                                    QStringLiteral("favored"));
        f.clock.advanceMs(1500);
    }
    EXPECT_EQ(f.server.requestCount(), 0);
    f.clock.advanceMs(499);
    EXPECT_EQ(f.server.requestCount(), 0);
    f.clock.advanceMs(1);
    ASSERT_TRUE(f.server.waitForRequests(1));
    const QList<RecordedRequest> requests = f.server.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().path, QStringLiteral("/v1/sync/mentioned-books/push"));
    EXPECT_EQ(bodyOf(requests.first())["mentionedBookSyncRecords"].size(), 5u);
}

// The ten minutes run from the last AI settings sync, not from the last run: the run at 9 min
// leaves the count at 1 and does not put off the next, which is due at exactly 10 min.
TEST(LocalSyncService, AiSettingsSyncAtMostEveryTenMinutes)
{
    SyncFixture f;
    f.sync();
    EXPECT_EQ(f.aiSyncs, 1);
    f.clock.advanceSeconds(9 * 60);
    f.sync();
    EXPECT_EQ(f.aiSyncs, 1);
    f.clock.advanceSeconds(60);
    f.sync();
    EXPECT_EQ(f.aiSyncs, 2);
}

TEST(LocalSyncService, PullDoesNotOverwriteAnEditMadeDuringTheRun)
{
    // h1: sent and accepted, then edited again before the pull: keeps the edit.
    // h2: not dirty at push time, edited before the pull: keeps the edit.
    // h3: sent and refused: takes the server's version.
    SyncFixture f;
    f.addDirtyHighlight(QStringLiteral("h1"), QStringLiteral("first"));
    f.addDirtyHighlight(QStringLiteral("h3"), QStringLiteral("refused"));
    f.addDirtyHighlight(QStringLiteral("h2"), QStringLiteral("old"));
    // Leaves h2 as a stored but clean row, so the push does not carry it.
    f.db.clearDirtySyncUuids(QStringLiteral("highlight_sync"), kUserId, {QStringLiteral("h2")});
    // The books pull answers only after the test edited h1 and h2.
    FakeResponse slowBooks = FakeResponse::json(200, emptyPull("bookSyncRecords"));
    // A real second, not clock time: it holds the run between the push and the highlights pull
    // while the test edits.
    slowBooks.delayBeforeResponse = std::chrono::milliseconds(1000);
    f.server.clearRoutes();
    f.server.on("POST", "/v1/sync/highlights/push",
                FakeResponse::json(200, R"({"acceptedHighlightUuids": ["h1"]})"));
    f.server.on("POST", "/v1/sync/books/pull", slowBooks);
    nlohmann::ordered_json answer = nlohmann::ordered_json::parse(pulledHighlight("h1", "server").toStdString());
    for (const char *uuid : {"h2", "h3"}) {
        nlohmann::ordered_json record = answer["highlightSyncRecords"][0];
        record["uuid"] = uuid;
        answer["highlightSyncRecords"].push_back(record);
    }
    f.server.on("POST", "/v1/sync/highlights/pull", FakeResponse::json(200, QByteArray::fromStdString(answer.dump())));
    f.server.on("POST", "/v1/sync/dictionary-lookups/pull",
                FakeResponse::json(200, emptyPull("dictionaryLookupSyncRecords")));

    QCoro::Task<> run = f.service.syncNow();
    ASSERT_TRUE(f.server.waitForRequests(2)); // push answered, books pull waiting
    // The push answer has been received by now, so h1 is no longer waiting to be sent and this
    // edit marks it anew. The clock has not moved, so update times cannot tell the edit from the
    // row that was sent.
    f.addDirtyHighlight(QStringLiteral("h1"), QStringLiteral("edited"));
    f.addDirtyHighlight(QStringLiteral("h2"), QStringLiteral("edited"));
    QCoro::waitFor(run);
    EXPECT_EQ(f.service.lastError(), std::nullopt);
    EXPECT_EQ(f.highlightText(QStringLiteral("h1")), QStringLiteral("edited"));
    EXPECT_EQ(f.highlightText(QStringLiteral("h2")), QStringLiteral("edited"));
    EXPECT_EQ(f.highlightText(QStringLiteral("h3")), QStringLiteral("server"));
    // h1 and h2 are dirty from their edits, h3 since its push was refused; taking the server's
    // text does not clear its mark.
    EXPECT_EQ(f.db.getDirtySyncUuids(QStringLiteral("highlight_sync"), kUserId).size(), 3);
}

// The pull and the push are called directly, so neither start() nor the two-second wait plays a
// part.
TEST(LocalSyncService, MentionedBooksPullReloadsTheStatusCacheAndFailuresLand)
{
    SyncFixture f;
    f.server.on("POST", "/v1/sync/mentioned-books/pull",
                FakeResponse::json(200, R"({"mentionedBookSyncRecords": [{"uuid": "m1", "titleKey": "kokoro",
                    "displayTitle": "Kokoro", "status": "favored", "createdAt": "2024-01-01T00:00:00Z",
                    "updateTime": "2024-01-02T00:00:00Z", "isDeleted": false}]})"));
    QSignalSpy revisions(&f.mentionStatuses, &BookMentionStatusCache::revisionChanged);
    ASSERT_TRUE(awaitOutcome(f.service.pullMentionedBooksNow()).finished);
    EXPECT_EQ(revisions.count(), 1);
    EXPECT_EQ(f.mentionStatuses.statusOf(kUserId, QStringLiteral("kokoro")), QStringLiteral("favored"));
    // The answer has no serverSyncTime, so the clock's time becomes the watermark.
    EXPECT_EQ(f.db.getLastPullTime(QStringLiteral("mentioned_book_sync"), kUserId)->toUTC(), kT0);

    f.db.setMentionedBookStatus(kUserId, QStringLiteral("other"), QStringLiteral("Other"), QStringLiteral("dismissed"));
    f.server.on("POST", "/v1/sync/mentioned-books/push", FakeResponse::text(503, "later"));
    ASSERT_TRUE(awaitOutcome(f.service.pushMentionedBooksIfDirty()).finished);
    EXPECT_EQ(f.service.lastError(), QStringLiteral("Sync mentioned books push failed: 503 later"));
    // Just the new row is dirty: the failed push keeps its mark, and the pulled kokoro row did not
    // get one.
    EXPECT_EQ(f.db.getDirtySyncUuids(QStringLiteral("mentioned_book_sync"), kUserId).size(), 1);
}
