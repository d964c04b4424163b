/*
 * Tests a cache that remembers for a while whether a file exists. exists() answers from a fresh
 * entry or starts a check, cachedExists() only reports what is already known, refresh() asks
 * again, and invalidate() drops an entry and raises the revision. A fake clock makes the age of an
 * entry exact, and checkCount() tells a cached answer from a new check.
 */
#include "features/books/cached_file_existence.h"
#include "support/fake_clock.h"
#include "support/task_outcome.h"

#include <QFile>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>

namespace {

struct CachedFileExistenceTest : ::testing::Test
{
    QTemporaryDir dir;
    FakeClock clock;

    QString makeFile(const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
        return path;
    }
};

// Starts a task now and records its answer when it completes.
struct Started
{
    // Declared before task, whose initialiser uses it. It is shared with the coroutine, so the
    // answer has a place to go even if this object is gone first.
    std::shared_ptr<std::optional<bool>> answer = std::make_shared<std::optional<bool>>();
    QCoro::Task<> task;
    // The lambda captures nothing and takes both values as parameters: those are kept in the
    // coroutine's frame, while captures would vanish with the temporary lambda.
    explicit Started(QCoro::Task<bool> inner)
        : task([](QCoro::Task<bool> t, std::shared_ptr<std::optional<bool>> out) -> QCoro::Task<> {
            *out = co_await t;
        }(std::move(inner), answer))
    {
    }
};

TEST_F(CachedFileExistenceTest, TwoQuestionsBeforeTheFirstCheckEndsShareOneCheck)
{
    const QString path = makeFile("book.epub");
    QSemaphore release;
    // Atomic because the check runs on another thread; on this one, acquire() would block before
    // release() is reached.
    std::atomic<int> calls{0};
    CachedFileExistence cache(clock, [&](const QString &p) {
        ++calls;
        release.acquire(); // holds the check until both questions are asked
        return QFileInfo::exists(p);
    });
    Started first(cache.exists(path));
    Started second(cache.exists(path));
    EXPECT_EQ(cache.cachedExists(path), std::nullopt);
    // One release lets exactly one check through. A second check would stay blocked and be counted
    // in calls.
    release.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first.answer->has_value() && second.answer->has_value(); }, 10000));
    EXPECT_EQ(*first.answer, true);
    EXPECT_EQ(*second.answer, true);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(cache.checkCount(), 1);
    // Waited for on its own, so the test does not rely on the cache being filled by the time the
    // answers arrive.
    EXPECT_TRUE(QTest::qWaitFor([&] { return cache.cachedExists(path) == std::optional<bool>(true); }, 10000));
}

TEST_F(CachedFileExistenceTest, ADeletedFileStaysPresentForExactlyFiveMinutes)
{
    const QString path = makeFile("book.epub");
    CachedFileExistence cache(clock);
    EXPECT_EQ(awaitOutcome(cache.exists(path)).value, true);
    // The entry must be in the cache before the clock moves, or its age could count from the later
    // time.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.cachedExists(path).has_value(); }, 10000));
    QFile::remove(path);

    clock.advanceSeconds(300); // exactly 300 s: still fresh
    EXPECT_EQ(cache.cachedExists(path), true);
    EXPECT_EQ(awaitOutcome(cache.exists(path)).value, true);
    EXPECT_EQ(cache.checkCount(), 1);

    clock.advanceMs(1); // 300.001 s: stale, asked again
    EXPECT_EQ(cache.cachedExists(path), std::nullopt);
    EXPECT_EQ(awaitOutcome(cache.exists(path)).value, false);
    EXPECT_EQ(cache.checkCount(), 2);
}

TEST_F(CachedFileExistenceTest, RefreshAsksAgainWithoutARevisionAndInvalidateBumpsItForAnyPath)
{
    const QString path = makeFile("book.epub");
    CachedFileExistence cache(clock);
    QSignalSpy revisions(&cache, &CachedFileExistence::invalidationRevisionChanged);
    EXPECT_EQ(awaitOutcome(cache.exists(path)).value, true);
    QFile::remove(path);

    // The entry still says true and is fresh, as the clock has not moved; refresh() looks at the
    // disk all the same.
    EXPECT_EQ(awaitOutcome(cache.refresh(path)).value, false);
    EXPECT_EQ(cache.invalidationRevision(), 0);
    EXPECT_EQ(revisions.count(), 0);

    // A path without an entry raises the revision too.
    cache.invalidate(dir.filePath("never-checked.epub"));
    EXPECT_EQ(cache.invalidationRevision(), 1);
    cache.invalidate(path);
    EXPECT_EQ(cache.invalidationRevision(), 2);
    EXPECT_EQ(cache.cachedExists(path), std::nullopt);
    cache.invalidate(QString()); // nothing for an empty path
    EXPECT_EQ(cache.invalidationRevision(), 2);
    EXPECT_EQ(revisions.count(), 2);
    EXPECT_EQ(awaitOutcome(cache.refresh(QString())).value, false);
}

TEST_F(CachedFileExistenceTest, AFailedCheckIsCachedAsMissing)
{
    // The check throws instead of answering; the caller must get false and not the exception.
    CachedFileExistence cache(clock, [](const QString &) -> bool { throw std::runtime_error("permission denied"); });
    EXPECT_EQ(awaitOutcome(cache.exists("/root/secret/book.epub")).value, false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return cache.cachedExists(QStringLiteral("/root/secret/book.epub")).has_value(); }, 10000));
    // False, not an absent value: the failure is kept like any answer, so asking again starts no
    // second check.
    EXPECT_EQ(cache.cachedExists(QStringLiteral("/root/secret/book.epub")), false);
    EXPECT_EQ(awaitOutcome(cache.exists("/root/secret/book.epub")).value, false);
    EXPECT_EQ(cache.checkCount(), 1);
}

TEST_F(CachedFileExistenceTest, AnEmptyPathIsMissingWithoutACheck)
{
    CachedFileExistence cache(clock);
    EXPECT_EQ(cache.cachedExists(QString()), false);
    // An absent path counts as an empty one. Both give a definite false, where an unchecked path
    // would give no value.
    EXPECT_EQ(cache.cachedExists(std::optional<QString>()), false);
    EXPECT_EQ(awaitOutcome(cache.exists(QString())).value, false);
    EXPECT_EQ(cache.checkCount(), 0);
}

} // namespace
