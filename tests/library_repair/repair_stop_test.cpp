// Recover stopped on the way (the window closed, the program told to end):
// stopped while the new file is built, or once it is built but before its
// journal, the damaged library stays where and as it was with nothing
// beside it, and the next Recover finishes the repair; asked to stop once
// the journal is written, the repair is finished. A window closed during
// Recover stops it, so that the program can end.
#include "library_repair/repair_fixture.h"

#include "app/library_problem_page.h"
#include "app/window_context.h"
#include "core/database/database_error.h"
#include "core/database/library_repair.h"
#include "core/database/sqlite_connection.h"
#include "support/held_thread_pool.h"
#include "support/log_collector.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QDir>
#include <QTemporaryDir>
#include <QPushButton>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <memory>

namespace {

using namespace repair_fixture;
using State = LibraryProblemPage::State;

// A library with one leaf of the highlights zeroed: their copies in the
// other table bring them back.
QByteArray makeDamaged(const QString &path)
{
    makeLibrary(path, QFileInfo(path).dir().filePath(QStringLiteral("books")),
                LibrarySize{.books = 40, .highlights = 120, .sessions = 20, .lookups = 10, .mentions = 10});
    const Snapshot shot = snapshot(path);
    zeroPages(path, {shot.tables.value(QStringLiteral("highlight_sync_records")).leaves.value(1)});
    return fileBytes(path);
}

// The damaged file where it was, and nothing of a repair beside it: no
// half-made file, no journal, nothing kept aside.
void expectUntouched(const QString &path, const QByteArray &damaged)
{
    EXPECT_TRUE(fileBytes(path) == damaged) << "the damaged file changed";
    const QStringList beside = QDir(QFileInfo(path).path()).entryList({QFileInfo(path).fileName() + QStringLiteral(".*")});
    EXPECT_TRUE(beside.isEmpty()) << "left beside it: " << beside.join(QStringLiteral(", ")).toStdString();
    EXPECT_FALSE(LibraryRepair::hasRepairLeftovers(path));
}

struct StopCase
{
    const char *name;
    // Which of the repair's questions answers "stop", from the number it
    // asks on its way to the journal.
    int (*stopAt)(int asked);
};

void PrintTo(const StopCase &row, std::ostream *out)
{
    *out << row.name;
}

const StopCase kStopCases[] = {
    {"BeforeAnythingIsRead", [](int) { return 1; }},
    {"HalfWayThroughThePages", [](int asked) { return asked / 2; }},
    // The new file is built and synced; the journal is next.
    {"OnceBuiltBeforeTheJournal", [](int asked) { return asked; }},
};

class RepairStop : public ::testing::TestWithParam<StopCase>
{
};

TEST_P(RepairStop, LeavesTheDamagedLibraryAsItWasAndTheNextRecoverFinishes)
{
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    const QByteArray damaged = makeDamaged(path);

    // How many times a whole repair asks, up to its journal (a run on a
    // copy: nothing of it is counted after the journal).
    int asked = 0;
    {
        QTemporaryDir other;
        const QString copy = other.filePath(QStringLiteral("quorvel.sqlite"));
        writeBytes(copy, damaged);
        bool journalWritten = false;
        LibraryRepair::recover(
            copy, QDateTime::currentDateTime(),
            [&](const QString &step) { journalWritten = journalWritten || step == u"journal"; },
            LibraryRepair::kLockWaitMs, [&] {
                if (!journalWritten)
                    ++asked;
                return false;
            });
    }
    // At least a page of rows at a time, and once before the journal.
    ASSERT_GT(asked, 10);

    const int stopAt = GetParam().stopAt(asked);
    int questions = 0;
    QStringList steps;
    try {
        LibraryRepair::recover(
            path, QDateTime::currentDateTime(), [&](const QString &step) { steps << step; }, LibraryRepair::kLockWaitMs,
            [&] { return ++questions >= stopAt; });
        FAIL() << "the repair was not stopped";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.primaryCode(), SQLITE_INTERRUPT) << error.message().toStdString();
    }
    EXPECT_EQ(questions, stopAt) << "the repair went on after it was asked to stop";
    EXPECT_FALSE(steps.contains(QStringLiteral("journal")));
    expectUntouched(path, damaged);
    // Nothing for the next start to finish; the damage is still there.
    EXPECT_EQ(LibraryRepair::finishInterrupted(path), std::nullopt);
    EXPECT_THROW(LibraryRepair::check(path), DatabaseError);

    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_EQ(fileBytes(recovery.keptPath), damaged);
    EXPECT_EQ(keysOf(path, QStringLiteral("highlight_sync_records"), QStringLiteral("uuid")).size(), 120);
    EXPECT_NO_THROW(LibraryRepair::check(path));
}

INSTANTIATE_TEST_SUITE_P(Stopped, RepairStop, ::testing::ValuesIn(kStopCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RepairStop, AskedOnceTheJournalIsWrittenTheRepairIsFinished)
{
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    const QByteArray damaged = makeDamaged(path);

    bool stop = false;
    QStringList steps;
    const LibraryRecovery recovery = LibraryRepair::recover(
        path, QDateTime::currentDateTime(),
        [&](const QString &step) {
            steps << step;
            stop = stop || step == u"journal";
        },
        LibraryRepair::kLockWaitMs, [&] { return stop; });
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_EQ(steps.last(), QStringLiteral("done"));
    EXPECT_FALSE(LibraryRepair::hasRepairLeftovers(path));
    EXPECT_EQ(fileBytes(recovery.keptPath), damaged);
    EXPECT_EQ(keysOf(path, QStringLiteral("highlight_sync_records"), QStringLiteral("uuid")).size(), 120);
}

// The window's Recover waits on the pool while the window is closed: the
// work it starts there stops before it changes anything, instead of
// running to its end with no window to show it (the program ends only when
// the pool's work is done).
TEST(RepairStop, ClosingTheWindowDuringRecoverStopsIt)
{
    TempDocuments home;
    const QString folder = home.documentsFolder();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    const QByteArray damaged = makeDamaged(path);

    auto window = std::make_unique<StartedMainWindow>(QSize(1000, 700));
    QPointer<LibraryProblemPage> page = window->problemPage();
    ASSERT_NE(page, nullptr) << window->context->startupError().toStdString();
    {
        LogCollector log;
        HeldThreadPool held;
        QTest::mouseClick(page->recoverButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return page && page->state() == State::busy; }));
        window.reset();
        held.release();
        QThreadPool::globalInstance()->waitForDone();
        // A stop the user asked for is said as one, not as a failure.
        const QString said = log.lines().join(QLatin1Char('\n'));
        EXPECT_FALSE(log.contains(QStringLiteral("Failed to repair the library"))) << said.toStdString();
        EXPECT_EQ(log.lines(QtInfoMsg).filter(QStringLiteral("Library repair stopped")).size(), 1) << said.toStdString();
    }
    // The awaiting step ends with no window to go back to.
    QCoreApplication::processEvents();
    expectUntouched(path, damaged);

    // The next start: the damaged-library page again, and its Recover
    // finishes the repair.
    StartedMainWindow again{QSize(1000, 700)};
    page = again.problemPage();
    ASSERT_NE(page, nullptr) << again.context->startupError().toStdString();
    EXPECT_EQ(page->state(), State::question);
    QTest::mouseClick(page->recoverButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !page || page->state() == State::recovered; }) && page)
        << page->message().toStdString();
    EXPECT_EQ(fileBytes(page->keptPath()), damaged);
}

} // namespace
