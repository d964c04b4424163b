/*
 * Checks how the service repairs imports that were cut off: rows still marked processing become
 * failed, unless the import's lock is held. A test adds rows through the processing helper,
 * arranges the lock file or the book folder, calls recoverInterruptedImports and reads the rows
 * back with statusOf. The number returned is compared with the rows repaired, and the changed
 * signal is counted to see that a run notifies once, or not when nothing was repaired. Test and
 * service meet on the same lock file because its path comes from the documents folder and the
 * book's uuid.
 */
#include "book_library/book_library_test_support.h"
#include "features/books/book_import_lock.h"

#include <QHostInfo>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>

#include <gtest/gtest.h>

namespace {

struct ImportRepairTest : LibraryFixture, ::testing::Test
{
    Book processing(const QString &userId = QStringLiteral("guest"))
    {
        BooksCompanion others;
        others.userId = userId;
        others.importStatus = std::optional<QString>(QStringLiteral("processing"));
        return addBook(UuidUtils::v4(), others);
    }

    std::optional<QString> statusOf(const Book &book) { return reload(book).importStatus; }

    // A lock file as a process that has since ended left it.
    void leaveStaleLock(const Book &book)
    {
        // The ASSERT macros return from this helper alone, so a calling test carries on after a
        // failure here.
        QProcess ended;
        ended.start(QStringLiteral("true"), {});
        ASSERT_TRUE(ended.waitForFinished(30000));
        // QProcess reports pid 0 once the child has ended, so the fallback is used then:
        // 2147483647, the largest signed 32-bit value, far above the pids Linux gives out.
        const qint64 deadPid = ended.processId() > 0 ? ended.processId() : 2147483647;
        QFile lock(BookImportLock::lockPath(documents, book.uuid));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        // QLockFile begins its file with pid, application name and host name, one per line. The
        // host must be this machine's, since a pid can only be looked up where it ran.
        lock.write(QByteArray::number(deadPid) + "\nquorvel\n" + QSysInfo::machineHostName().toUtf8() + "\n");
    }
};

TEST_F(ImportRepairTest, AnImportWhoseLockIsHeldElsewhereIsLeftAlone)
{
    const Book running = processing();
    const Book interrupted = processing(QStringLiteral("user-2")); // any user's rows are repaired
    // Another window's import holds its lock for its whole life.
    BookImportLock held(documents, running.uuid);
    ASSERT_TRUE(held.tryLock());

    QSignalSpy changed(books.get(), &BookService::changed);
    EXPECT_EQ(books->recoverInterruptedImports(), 1);
    EXPECT_EQ(statusOf(running), QStringLiteral("processing"));
    EXPECT_EQ(statusOf(interrupted), QStringLiteral("failed"));
    EXPECT_EQ(reload(interrupted).importError, BookService::kInterruptedImportError);
    EXPECT_EQ(reload(interrupted).importError,
              QStringLiteral("App was closed or crashed while this book was being imported."));
    EXPECT_EQ(changed.count(), 1);
    // The repair released what it took; the held lock is untouched.
    EXPECT_FALSE(QFile::exists(BookImportLock::lockPath(documents, interrupted.uuid)));
    EXPECT_TRUE(held.isLocked());

    held.unlock();
    // Only the released row counts now; the other one is already failed, so the result is 1 and
    // not 2.
    EXPECT_EQ(books->recoverInterruptedImports(), 1);
    EXPECT_EQ(statusOf(running), QStringLiteral("failed"));
}

TEST_F(ImportRepairTest, TheLockOfACrashedProcessCountsAsFree)
{
    const Book book = processing();
    leaveStaleLock(book);
    EXPECT_EQ(books->recoverInterruptedImports(), 1);
    EXPECT_EQ(statusOf(book), QStringLiteral("failed"));
}

TEST_F(ImportRepairTest, AnImportWithoutAFolderWasInterruptedAndReadyRowsStay)
{
    const Book noFolder = processing();
    QDir(folderOf(noFolder.uuid)).removeRecursively();
    const Book ready = addBook();
    BooksCompanion failed;
    failed.importStatus = std::optional<QString>(QStringLiteral("failed"));
    failed.importError = std::optional<QString>(QStringLiteral("bad archive"));
    const Book earlierFailure = addBook(UuidUtils::v4(), failed);

    QSignalSpy changed(books.get(), &BookService::changed);
    EXPECT_EQ(books->recoverInterruptedImports(), 1);
    EXPECT_EQ(statusOf(noFolder), QStringLiteral("failed"));
    EXPECT_FALSE(QFileInfo::exists(folderOf(noFolder.uuid))); // no folder made for the lock
    // The whole row is compared, so a change to a field other than the status would show as well.
    EXPECT_EQ(reload(ready), ready);
    EXPECT_EQ(reload(earlierFailure).importError, QStringLiteral("bad archive"));
    // Nothing left to repair: no notification.
    EXPECT_EQ(books->recoverInterruptedImports(), 0);
    EXPECT_EQ(changed.count(), 1);
}

TEST_F(ImportRepairTest, ANewServiceStartsTheRepairByItself)
{
    const Book book = processing();
    // The service has to stay in scope while the test polls, as the row need not be repaired yet
    // when makeService returns.
    auto second = makeService();
    EXPECT_TRUE(QTest::qWaitFor([&] { return statusOf(book) == QStringLiteral("failed"); }, 10000));
}

TEST_F(ImportRepairTest, ARepairFailureIsLoggedAndLeavesTheRows)
{
    const Book book = processing();
    // Only the write fails; reads still work, so the repair can find the row and must then report
    // 0.
    failStatementsContaining(db, "UPDATE \"books\"");
    EXPECT_EQ(books->recoverInterruptedImports(), 0);
    clearStatementHook(db);
    EXPECT_EQ(statusOf(book), QStringLiteral("processing"));
}

} // namespace
