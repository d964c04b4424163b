// Reading sessions across windows: a new window's start-up recovery finishes
// what a crash left open and leaves the live sessions of other windows alone,
// however long they have been idle.

#include "services/desktop_reader_windows.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "features/books/reading_tracker_service.h"
#include "support/temp_documents.h"
#include "test_windows.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

ReadingSessionRecord sessionRow(AppDatabase &db, const QString &uuid)
{
    return db.selectSingle(db.readingSessionRecords(), Where::eq(QStringLiteral("uuid"), uuid));
}

} // namespace

TEST(ReadingSessionsAcrossWindows, RecoveryFinishesOnlyUnheldSessions)
{
    TempDocuments docs;
    TestWindows windows;
    WindowContext *main = windows.startMain();
    ASSERT_NE(main, nullptr);
    ReadingTrackerService &tracker = main->readingTracker();
    ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.isInitialized(); }, 10000));
    AppDatabase &db = *main->database();

    // The main window reads, then sits idle for ten minutes.
    QCoro::waitFor(tracker.startSession(QStringLiteral("live-book"), QStringLiteral("guest"), 0.1));
    ASSERT_TRUE(tracker.sessionUuid());
    const QString live = *tracker.sessionUuid();
    const QDateTime tenMinutesAgo = QDateTime::currentDateTimeUtc().addSecs(-600);
    db.updateReadingSessionHeartbeat(live, 30, tenMinutesAgo, 0.1);
    // A session some earlier run left open, with nobody holding it.
    db.insertReadingSession(ReadingSessionRecordsCompanion::insert(
        QStringLiteral("crashed"), QStringLiteral("old-book"), tenMinutesAgo.addSecs(-60), tenMinutesAgo,
        {.userId = QStringLiteral("guest")}));

    ReaderWindowArguments arguments;
    arguments.bookUuid = QStringLiteral("other-book");
    arguments.filePath = QStringLiteral("/nowhere/other-book.epub");
    arguments.format = QStringLiteral("epub");
    arguments.title = QStringLiteral("Other");
    QCoro::waitFor(openDesktopReaderWindow(windows.registry, arguments));
    ASSERT_EQ(windows.readerIds().size(), 1);
    ASSERT_NE(windows.waitForContext(windows.readerIds().first()), nullptr);

    ASSERT_TRUE(QTest::qWaitFor([&] { return sessionRow(db, QStringLiteral("crashed")).isFinished; }, 10000));
    const ReadingSessionRecord crashed = sessionRow(db, QStringLiteral("crashed"));
    EXPECT_EQ(crashed.endAt->toSecsSinceEpoch(), tenMinutesAgo.toSecsSinceEpoch());
    const ReadingSessionRecord held = sessionRow(db, live);
    EXPECT_FALSE(held.isFinished);
    EXPECT_EQ(held.endAt, std::nullopt);

    // The live session still finishes normally.
    QCoro::waitFor(tracker.endSession());
    EXPECT_TRUE(sessionRow(db, live).isFinished);
}
