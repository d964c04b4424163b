#include "core/database/database_error.h"
#include "core/database/sqlite_connection.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <thread>

#include <sqlite3.h>

// A write waiting for another connection's lock. The other writer runs on a
// thread of its own with its own connection, as another process would, and
// takes the lock again right after each commit: the lock is free only for
// the instant between its transactions.
namespace {

// Long enough that a loaded machine's scheduler never starves the holder
// between two commits for that long.
constexpr int kStallMs = 1000;

struct LockHolder
{
    const char *name;
    // Whether the holder commits one transaction after another (for three
    // stall limits) or holds a single one open until the waiter has answered.
    bool commits;
    // The waiter's answer: no error, or SQLite's primary result code.
    std::optional<int> expectedError;
};

// A neighbour that keeps the lock and keeps writing (a long transaction
// spilling to the log, so the files change without a commit) is waited for
// only up to the overall limit, not for its whole run (here, the test's own
// cap of 60 s).
TEST(WriteLockWaitLimit, EndsAfterTheOverallLimitWhileTheHolderKeepsWriting)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = QDir(folder.path()).filePath(QStringLiteral("shared.sqlite"));
    SqliteConnection waiter(file);
    waiter.setBusyWait(kStallMs, 2 * kStallMs);
    waiter.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE rows (who TEXT, data BLOB);"));

    std::atomic<bool> holding = false;
    std::atomic<bool> answered = false;
    bool stoppedByAnswer = false;
    std::thread other([&] {
        SqliteConnection writer(file);
        writer.executeScript(QStringLiteral("PRAGMA cache_size=4; BEGIN IMMEDIATE;"));
        holding = true;
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!answered && std::chrono::steady_clock::now() < cap) {
            writer.execute(QStringLiteral("INSERT INTO rows VALUES ('other', randomblob(65536))"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        stoppedByAnswer = answered;
        writer.executeScript(QStringLiteral("ROLLBACK;"));
    });
    while (!holding)
        std::this_thread::yield();
    std::optional<int> error;
    try {
        waiter.executeScript(QStringLiteral("BEGIN IMMEDIATE; COMMIT;"));
    } catch (const DatabaseError &e) {
        error = e.primaryCode();
    }
    answered = true;
    other.join();
    EXPECT_TRUE(stoppedByAnswer) << "the waiter waited for the holder's whole run";
    EXPECT_EQ(error, std::optional<int>(SQLITE_BUSY));
}

class WriteLockWait : public ::testing::TestWithParam<LockHolder>
{
};

TEST_P(WriteLockWait, LastsWhileTheHolderCommits)
{
    const LockHolder holder = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = QDir(folder.path()).filePath(QStringLiteral("shared.sqlite"));
    SqliteConnection waiter(file);
    waiter.setBusyWait(kStallMs);
    waiter.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; CREATE TABLE rows (who TEXT);"));

    std::atomic<bool> holding = false;
    std::atomic<bool> answered = false;
    int committed = 0;
    std::thread other([&] {
        SqliteConnection writer(file);
        writer.setBusyWait(kStallMs);
        writer.executeScript(QStringLiteral("BEGIN IMMEDIATE;"));
        holding = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kStallMs);
        while (holder.commits && std::chrono::steady_clock::now() < until) {
            writer.execute(QStringLiteral("INSERT INTO rows VALUES ('other')"));
            ++committed;
            // Commits hold the lock through their sync; this stands for it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            writer.executeScript(QStringLiteral("COMMIT; BEGIN IMMEDIATE;"));
        }
        while (!holder.commits && !answered)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        writer.executeScript(holder.commits ? QStringLiteral("COMMIT;") : QStringLiteral("ROLLBACK;"));
    });
    while (!holding)
        std::this_thread::yield();

    std::optional<int> error;
    try {
        waiter.executeScript(QStringLiteral("BEGIN IMMEDIATE;"));
        waiter.execute(QStringLiteral("INSERT INTO rows VALUES ('waiter')"));
        waiter.executeScript(QStringLiteral("COMMIT;"));
    } catch (const DatabaseError &e) {
        error = e.primaryCode();
    }
    answered = true;
    other.join();

    EXPECT_EQ(error, holder.expectedError);
    const auto rows = waiter.select(QStringLiteral("SELECT who, COUNT(*) AS n FROM rows GROUP BY who ORDER BY who"));
    std::map<QString, qint64> counts;
    for (const QueryRow &row : rows)
        counts[row.readString(QStringLiteral("who"))] = row.readInt(QStringLiteral("n"));
    EXPECT_EQ(counts[QStringLiteral("other")], committed);
    EXPECT_EQ(counts[QStringLiteral("waiter")], holder.expectedError ? 0 : 1);
}

// The committing holder keeps the lock for three stall limits.
INSTANTIATE_TEST_SUITE_P(Holders, WriteLockWait,
                         ::testing::Values(LockHolder{"CommitsInAQuickLoop", true, std::nullopt},
                                           LockHolder{"HoldsWithoutCommitting", false, SQLITE_BUSY}),
                         [](const ::testing::TestParamInfo<LockHolder> &info) { return std::string(info.param.name); });

} // namespace
