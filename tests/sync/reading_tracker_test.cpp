// The reading tracker: counting, heartbeats, activity, sessions, recovery,
// upload and statistics.

#include "sync/sync_test_support.h"

#include "features/books/reading_session_lock.h"
#include "features/books/reading_stats_api.h"
#include "features/books/reading_tracker_service.h"
#include "core/database/database_error.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <QWidget>

#include <signal.h>

namespace {

const QDateTime kStart(QDate(2024, 3, 1), QTime(10, 0), Qt::UTC);

// Collects the warning lines of one test.
class LogLines
{
public:
    // Qt takes a plain function as message handler, so the static handle() finds the object
    // through current(), which leaves room for one LogLines at a time. While it lives, messages of
    // whatever type land in lines and are not passed on to the previous handler.
    LogLines() { _previous = qInstallMessageHandler(&LogLines::handle); current() = this; }
    ~LogLines()
    {
        // The old handler goes back before the pointer is cleared, so no message is sent to an
        // object on its way out.
        qInstallMessageHandler(_previous);
        current() = nullptr;
    }
    bool contains(const QString &text) const
    {
        for (const QString &line : lines) {
            if (line.contains(text))
                return true;
        }
        return false;
    }
    QStringList lines;

private:
    static LogLines *&current()
    {
        static LogLines *instance = nullptr;
        return instance;
    }
    static void handle(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (current())
            current()->lines << message;
    }
    QtMessageHandler _previous = nullptr;
};

// One tracker with the things it talks to. tracker is built by make() while the fixture itself is
// being constructed, and make() uses the clock, timers, lock directory, database, account, server
// and window, so these have to be declared above it. surface is a child of window and is declared
// after it, so it is destroyed before its parent.
struct TrackerFixture
{
    FreshDatabase fresh;
    AppDatabase &db = *fresh.db;
    FakeClock clock{kStart};
    FakeTimerSource timers{clock};
    FakeHttpServer server;
    FixedAccount account;
    QWidget window;
    QWidget surface{&window};
    QString locks = QDir(fresh.home.root()).filePath(QStringLiteral("locks"));
    std::unique_ptr<ReadingTrackerService> tracker = make();

    std::unique_ptr<ReadingTrackerService> make()
    {
        auto t = std::make_unique<ReadingTrackerService>(clock, timers, locks);
        QCoro::waitFor(t->init(&db));
        t->setAuthService(&account);
        t->setApiBaseUrl(server.baseUrl().toString());
        t->setActivityWindow(&window);
        return t;
    }

    void start(const QString &book = QStringLiteral("b1"), double progress = 0.2)
    {
        QCoro::waitFor(tracker->startSession(book, QStringLiteral("u1"), progress));
    }

    ReadingSessionRecord row(const QString &uuid)
    {
        return db.selectSingle(db.readingSessionRecords(), Where::eq(QStringLiteral("uuid"), uuid));
    }

    void acceptEverything()
    {
        server.on("POST", "/v1/reading-records/push", FakeResponse::json(200, "{}"));
    }
};

} // namespace

// The tracker counts in ticks of five seconds and stops 180 s after the last activity. The minute
// that follows adds nothing, and the drag does not bring it back: 180 plus the next 10 s makes
// 190.
TEST(ReadingTracker, IdleCutOffAtExactly180Seconds)
{
    TrackerFixture f;
    f.start();
    // Ticks at 5, 10, …: the one at 180 s still counts, 185 s does not.
    f.clock.advanceSeconds(180);
    EXPECT_EQ(f.tracker->activeSeconds(), 180);
    f.clock.advanceSeconds(60);
    EXPECT_EQ(f.tracker->activeSeconds(), 180);
    // A drag in the window counts again.
    QMouseEvent drag(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    // The event goes to a child widget, which counts as activity in the window set with
    // setActivityWindow(). The held left button is what sets it apart from a hover.
    QApplication::sendEvent(&f.surface, &drag);
    f.clock.advanceSeconds(10);
    EXPECT_EQ(f.tracker->activeSeconds(), 190);
}

TEST(ReadingTracker, HoverIsNoActivityButWheelAndKeysAre)
{
    TrackerFixture f;
    f.start();
    // Well past the 180 s limit, so lastActivityAt() lies clearly behind the clock and a wrongly
    // counted event would move it.
    f.clock.advanceSeconds(200);
    const QDateTime idleSince = f.tracker->lastActivityAt();
    QMouseEvent hover(QEvent::MouseMove, QPointF(5, 5), QPointF(5, 5), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&f.surface, &hover);
    EXPECT_EQ(f.tracker->lastActivityAt(), idleSince);
    QWidget otherWindow;
    QWheelEvent elsewhere(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
    QApplication::sendEvent(&otherWindow, &elsewhere);
    EXPECT_EQ(f.tracker->lastActivityAt(), idleSince);

    QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(&f.surface, &wheel);
    EXPECT_EQ(f.tracker->lastActivityAt(), f.clock.now());
    f.clock.advanceSeconds(100);
    QKeyEvent key(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    QApplication::sendEvent(&f.surface, &key);
    EXPECT_EQ(f.tracker->lastActivityAt(), f.clock.now());
}

// Follows the row and the counter side by side. The heartbeat at 30 s writes the seconds and the
// latest progress; going inactive at 40 s writes without waiting for the next heartbeat at 60 s.
// The 60 s in the background are lost to the count, so 5 s after the return it stands at 45.
TEST(ReadingTracker, HeartbeatsAndBackground)
{
    TrackerFixture f;
    f.start();
    const QString uuid = *f.tracker->sessionUuid();
    f.tracker->onProgressChanged(0.4);
    f.clock.advanceSeconds(30);
    ReadingSessionRecord row = f.row(uuid);
    EXPECT_EQ(row.activeSeconds, 30);
    EXPECT_DOUBLE_EQ(row.endProgress, 0.4);
    EXPECT_FALSE(row.isFinished);

    // Leaving the foreground writes at once and stops counting.
    f.clock.advanceSeconds(10);
    f.tracker->didChangeAppLifecycleState(Qt::ApplicationInactive);
    EXPECT_EQ(f.row(uuid).activeSeconds, 40);
    f.clock.advanceSeconds(60);
    EXPECT_EQ(f.tracker->activeSeconds(), 40);
    // Coming back counts as activity.
    f.tracker->didChangeAppLifecycleState(Qt::ApplicationActive);
    EXPECT_EQ(f.tracker->lastActivityAt(), f.clock.now());
    f.clock.advanceSeconds(5);
    EXPECT_EQ(f.tracker->activeSeconds(), 45);
}

// A session whose row cannot be written (a full disk) still counts, says
// so, and is written at the next heartbeat once the disk takes it.
TEST(ReadingTracker, ASessionWhoseRowCannotBeWrittenCountsOnAndIsWrittenLater)
{
    TrackerFixture f;
    QList<WriteFailure> failures;
    QObject::connect(f.tracker.get(), &ReadingTrackerService::writeFailed, f.tracker.get(),
                     [&](const QString &book, const WriteFailure &failure) {
                         EXPECT_EQ(book, QStringLiteral("b1"));
                         failures << failure;
                     });
    bool full = true;
    // Fails statements on the sessions table while full is true. SELECT gets through, so the row
    // checks still work; full is captured by reference, so the test frees the disk by setting it
    // false.
    f.db.connection().setStatementHook([&](const QString &sql) {
        if (full && sql.contains(QStringLiteral("reading_session_records")) && !sql.startsWith(QStringLiteral("SELECT")))
            throw DatabaseError(QStringLiteral("database or disk is full"), 13);
    });
    f.start();
    ASSERT_TRUE(f.tracker->sessionUuid().has_value());
    const QString uuid = *f.tracker->sessionUuid();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].reason, WriteFailure::Reason::diskFull);
    EXPECT_EQ(f.db.select(f.db.readingSessionRecords()).size(), 0u);

    f.clock.advanceSeconds(30);
    EXPECT_EQ(failures.size(), 2);
    full = false;
    // The heartbeat at 30 s tried again and failed, giving the second failure. The one at 60 s
    // succeeds and has to create the row, since none was stored: it holds the full 60 seconds and
    // the original start time, not the time of the write.
    f.clock.advanceSeconds(30);
    EXPECT_EQ(f.row(uuid).activeSeconds, 60);
    EXPECT_EQ(f.row(uuid).startAt.toUTC(), kStart);
    QCoro::waitFor(f.tracker->endSession());
    EXPECT_TRUE(f.row(uuid).isFinished);
    EXPECT_EQ(failures.size(), 2);
}

// Without a session the value is dropped, not kept for later, so 0.7 leaves 0.0. Within one,
// values are held between 0 and 1: 1.3 becomes 1.0 and -0.2 becomes 0.0.
TEST(ReadingTracker, ProgressIsClampedAndIgnoredWithoutSession)
{
    TrackerFixture f;
    f.tracker->onProgressChanged(0.7);
    EXPECT_DOUBLE_EQ(f.tracker->currentProgress(), 0.0);
    f.start();
    for (const auto &[given, stored] : std::vector<std::pair<double, double>>{{1.3, 1.0}, {-0.2, 0.0}, {0.5, 0.5}}) {
        f.tracker->onProgressChanged(given);
        EXPECT_DOUBLE_EQ(f.tracker->currentProgress(), stored) << given;
    }
}

// Starting b2 without endSession() closes b1 at the current clock time, with 20 s from four ticks,
// and sends it off. The body holds just the finished session, not the one now running, and neither
// user id nor progress.
TEST(ReadingTracker, SecondSessionFinishesTheFirstAndUploads)
{
    TrackerFixture f;
    f.server.on("POST", "/v1/reading-records/push", FakeResponse::json(200, "{\"acceptedReadingRecordUuids\": []}"));
    f.start(QStringLiteral("b1"), 0.1);
    const QString first = *f.tracker->sessionUuid();
    f.clock.advanceSeconds(20);
    f.start(QStringLiteral("b2"), 0.3);
    const QString second = *f.tracker->sessionUuid();
    EXPECT_NE(first, second);
    const ReadingSessionRecord old = f.row(first);
    EXPECT_TRUE(old.isFinished);
    EXPECT_EQ(old.activeSeconds, 20);
    EXPECT_EQ(old.endAt->toUTC(), kStart.addSecs(20));
    EXPECT_FALSE(f.row(second).isFinished);
    EXPECT_DOUBLE_EQ(f.row(second).startProgress, 0.3);
    EXPECT_EQ(f.timers.activeCount(), 1); // one tick timer
    ASSERT_TRUE(f.server.waitForRequests(1));
    const RecordedRequest upload = f.server.requests().first();
    EXPECT_EQ(upload.headers.value("authorization"), QStringLiteral("Bearer tok"));
    EXPECT_EQ(upload.headers.value("content-type"), QStringLiteral("application/json"));
    EXPECT_FALSE(upload.headers.contains("x-client-version"));
    EXPECT_EQ(upload.body, (R"({"readingRecords":[{"uuid":")" + first.toUtf8()
                            + R"(","bookUuid":"b1","startAt":"2024-03-01T10:00:00.000Z",)"
                              R"("endAt":"2024-03-01T10:00:20.000Z","activeSeconds":20}]})"));
    // An answer without accepted uuids marks nothing uploaded.
    QTRY_VERIFY_WITH_TIMEOUT(!f.tracker->isUploading(), 5000);
    EXPECT_FALSE(f.row(first).isUploaded);
}

TEST(ReadingTracker, EndSessionReleasesListenersAndUploadsAccepted)
{
    TrackerFixture f;
    f.start();
    const QString uuid = *f.tracker->sessionUuid();
    EXPECT_TRUE(QFile::exists(ReadingSessionLock::lockPath(f.locks, uuid)));
    // Registered after start() because the answer has to name the uuid that start() made up.
    f.server.on("POST", "/v1/reading-records/push",
                FakeResponse::json(200, "{\"acceptedReadingRecordUuids\": [\"" + uuid.toUtf8() + "\"]}"));
    QCoro::waitFor(f.tracker->endSession());
    EXPECT_EQ(f.tracker->sessionUuid(), std::nullopt);
    EXPECT_EQ(f.timers.activeCount(), 0);
    EXPECT_FALSE(QFile::exists(ReadingSessionLock::lockPath(f.locks, uuid)));
    QTRY_VERIFY_WITH_TIMEOUT(f.row(uuid).isUploaded, 5000);
}

// The session is stored under u1, as start() passes that id, so it is the account's user being
// guest that holds back the upload, both at the end of the session and on the explicit call.
TEST(ReadingTracker, GuestSessionsStayLocal)
{
    TrackerFixture f;
    f.account.user = QStringLiteral("guest");
    f.start();
    QCoro::waitFor(f.tracker->endSession());
    QCoro::waitFor(f.tracker->uploadDirtyRecords());
    EXPECT_EQ(f.server.requestCount(), 0);
}

TEST(ReadingTracker, RecoveryAfterACrashFinishesAndUploads)
{
    TrackerFixture f;
    f.acceptEverything();
    // A session a dead process left: its row unfinished, its lock file still
    // there with the dead process's id.
    const QDateTime lastBeat = kStart.addSecs(-600);
    f.db.insertReadingSession(ReadingSessionRecordsCompanion::insert(
        QStringLiteral("crashed"), QStringLiteral("b1"), kStart.addSecs(-900), lastBeat,
        {.userId = QStringLiteral("u1"), .activeSeconds = 120}));
    QDir().mkpath(f.locks);
    pid_t dead = 999999;
    // Looks for a process id not in use, going down from 999999. Signal 0 sends nothing and merely
    // checks: success means the process exists, and so does an error other than ESRCH, such as
    // lacking permission. Recovery could otherwise find the lock's owner alive.
    while (::kill(dead, 0) == 0 || errno != ESRCH)
        --dead;
    QFile lock(ReadingSessionLock::lockPath(f.locks, QStringLiteral("crashed")));
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
    lock.write(QByteArray::number(dead) + "\n" + QCoreApplication::applicationName().toUtf8() + "\n\n");
    lock.close();

    f.server.clearRoutes();
    f.server.on("POST", "/v1/reading-records/push",
                FakeResponse::json(200, R"({"acceptedReadingRecordUuids": ["crashed"]})"));
    // Recovery returns how many sessions it closed and has the upload done by then, so nothing is
    // waited for below. The session ends at its last heartbeat rather than now, so the ten minutes
    // since then are not taken as reading.
    EXPECT_EQ(QCoro::waitFor(f.tracker->recoverOrphanSessions()), 1);
    const ReadingSessionRecord row = f.row(QStringLiteral("crashed"));
    EXPECT_TRUE(row.isFinished);
    EXPECT_EQ(row.endAt->toUTC(), lastBeat);
    EXPECT_TRUE(row.isUploaded);
    EXPECT_EQ(f.server.requestCount(), 1);
}

TEST(ReadingTracker, RecoveryLeavesAHeldSessionAlone)
{
    TrackerFixture f;
    f.start();
    const QString live = *f.tracker->sessionUuid();
    // Idle far beyond the database's 60 s rule: still held by its window.
    f.clock.advanceSeconds(3600);
    TrackerFixture other;
    // A second tracker on the same database and lock directory, as another window would be. The
    // row has had an hour without reading, so the lock held by f's tracker is what keeps it from
    // being finished.
    auto second = std::make_unique<ReadingTrackerService>(f.clock, f.timers, f.locks);
    QCoro::waitFor(second->init(&f.db));
    EXPECT_EQ(QCoro::waitFor(second->recoverOrphanSessions()), 0);
    EXPECT_FALSE(f.row(live).isFinished);
}

TEST(ReadingStats, ServerLocalAndFailures)
{
    TrackerFixture f;
    // Two finished local sessions on one day.
    for (const auto &[uuid, seconds] : std::vector<std::pair<QString, int>>{{"s1", 60}, {"s2", 30}}) {
        // These times are local, unlike kStart, and lie at noon of the day the statistics are
        // expected under.
        f.db.insertReadingSession(ReadingSessionRecordsCompanion::insert(
            uuid, QStringLiteral("b1"), QDateTime(QDate(2024, 3, 1), QTime(12, 0)),
            QDateTime(QDate(2024, 3, 1), QTime(12, 5)), {.userId = QStringLiteral("u1")}));
        f.db.finishReadingSession(uuid, seconds, QDateTime(QDate(2024, 3, 1), QTime(12, 5)), 0.5);
    }
    // One day with two sessions and 60 + 30 = 90 s, the same as the totals; the fallbacks below
    // must give exactly this.
    const BookReadingStats local{{ReadingDayStat{QStringLiteral("2024-03-01"), 2, 90}}, 2, 90};
    auto fetch = [&](std::chrono::milliseconds timeout = ReadingStatsApi::requestTimeout) {
        NetworkHttpClient http;
        return QCoro::waitFor(ReadingStatsApi::fetchBookStatsWithSource(
            &f.account, QStringLiteral("b1"), &f.db, QStringLiteral("u1"), f.server.baseUrl().toString(), &http,
            timeout));
    };

    // A partly malformed answer is read leniently: openCount 3.7 is cut to 3, the missing seconds
    // and the null total become 0, and the entry 5, which is not an object, is left out. The
    // source stays server.
    f.server.on("GET", "/v1/reading-stats/book/b1",
                FakeResponse::json(200, R"({"days": [{"day": "2024-02-28", "openCount": 3.7}, 5],
                                            "totalOpenCount": 3, "totalReadingSeconds": null})"));
    ReadingStatsApi::Result result = fetch();
    EXPECT_EQ(result.source, ReadingStatsApi::Source::server);
    EXPECT_EQ(result.stats, (BookReadingStats{{ReadingDayStat{QStringLiteral("2024-02-28"), 3, 0}}, 3, 0}));
    const RecordedRequest request = f.server.requests().last();
    EXPECT_EQ(request.headers.value("authorization"), QStringLiteral("Bearer tok"));
    EXPECT_FALSE(request.headers.contains("content-type"));

    {
        // A 404 falls back without a log line, unlike the time-out in the next block.
        f.server.clearRoutes();
        f.server.on("GET", "/v1/reading-stats/book/b1", FakeResponse::json(404, "{}"));
        LogLines log;
        result = fetch();
        EXPECT_EQ(result.source, ReadingStatsApi::Source::local);
        EXPECT_EQ(result.stats, local);
        EXPECT_FALSE(log.contains(QStringLiteral("ReadingStats:")));
    }
    {
        // The time-out (15 s in use, shortened here) falls back with the log line.
        f.server.clearRoutes();
        FakeResponse slow = FakeResponse::json(200, "{}");
        slow.delayBeforeResponse = std::chrono::milliseconds(1500);
        f.server.on("GET", "/v1/reading-stats/book/b1", slow);
        LogLines log;
        result = fetch(std::chrono::milliseconds(200));
        EXPECT_EQ(result.source, ReadingStatsApi::Source::local);
        EXPECT_EQ(result.stats, local);
        EXPECT_TRUE(log.contains(QStringLiteral("ReadingStats: server fetch failed, using local: ")));
    }
    {
        // A guest gets local statistics without a request.
        const int before = f.server.requestCount();
        f.account.user = QStringLiteral("guest");
        NetworkHttpClient http;
        result = QCoro::waitFor(ReadingStatsApi::fetchBookStatsWithSource(
            &f.account, QStringLiteral("b1"), &f.db, QStringLiteral("guest"), f.server.baseUrl().toString(), &http));
        EXPECT_EQ(result.source, ReadingStatsApi::Source::local);
        EXPECT_EQ(f.server.requestCount(), before);
    }
    EXPECT_EQ(ReadingStatsApi::requestTimeout, std::chrono::milliseconds(15000));
}
