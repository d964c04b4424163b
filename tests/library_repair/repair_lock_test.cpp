// The library's lock as an ordinary user meets it where it cannot be taken
// the usual way: a lock file a command run as root left behind (it cannot
// be written), one that cannot even be read, a library in a folder that
// cannot be written. A repair never runs without holding the lock alone:
// it still takes it through a lock file it can only read, and so refuses
// while another process holds the library; where no lock can be had it
// refuses and says why. A connection that holds no lock only reads.
//
// The user's side runs in a child process (this program again, running
// RepairLockChild.Run). Run as root, the child takes the ids of "nobody"
// first: root opens any file, whatever its mode.
#include "library_repair/repair_fixture.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/library_lock.h"
#include "core/database/library_repair.h"
#include "core/database/query_executor.h"
#include "core/database/sqlite_connection.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace repair_fixture;

const char *const kLockChildVariable = "QUORVEL_REPAIR_LOCK_CHILD";
const QString kLockMark = QStringLiteral("@@ ");
constexpr uid_t kNobody = 65534;

void reportToParent(const QString &line)
{
    std::fputs((kLockMark + line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// In the child: as an ordinary user, opens the library, reads and writes
// it, then recovers it; reports what each did.
TEST(RepairLockChild, Run)
{
    const QString path = QString::fromUtf8(qgetenv(kLockChildVariable));
    if (path.isEmpty())
        GTEST_SKIP() << "the lock test runs this in a child process";
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(kNobody), 0);
        ASSERT_EQ(::setuid(kNobody), 0);
    }
    {
        AppDatabase database(QueryExecutor::forFile(path));
        try {
            reportToParent(QStringLiteral("read %1").arg(database.select(database.books()).size()));
        } catch (const std::exception &error) {
            reportToParent(QStringLiteral("read failed ") + QString::fromUtf8(error.what()));
        }
        try {
            database.upsertHighlightSyncRecord(HighlightSyncRecord{.uuid = QStringLiteral("written-by-the-user"),
                                                                   .userId = QStringLiteral("guest"),
                                                                   .bookUuid = bookUuid(1),
                                                                   .type = QStringLiteral("note"),
                                                                   .noteContent = QStringLiteral("a note"),
                                                                   .createdAt = QDateTime::currentDateTime(),
                                                                   .updateTime = QDateTime::currentDateTime(),
                                                                   .isDeleted = false});
            reportToParent(QStringLiteral("write done"));
        } catch (const DatabaseError &error) {
            reportToParent(QStringLiteral("write refused %1 ").arg(int(error.writeFailure().reason)) + error.message());
        }
    }
    try {
        const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime(), {}, 100);
        reportToParent(recovery.schemaRead ? QStringLiteral("recover done") : QStringLiteral("recover nothing"));
    } catch (const DatabaseError &error) {
        reportToParent(QStringLiteral("recover refused %1 ").arg(int(error.writeFailure().reason)) + error.message());
    }
}

const char *const kReadChildVariable = "QUORVEL_LIBRARY_READ_CHILD";

// In the child: as an ordinary user, reads the library's books, says
// whether the newest changes may be hidden, and tries a write.
TEST(RepairLockChild, Read)
{
    const QString path = QString::fromUtf8(qgetenv(kReadChildVariable));
    if (path.isEmpty())
        GTEST_SKIP() << "the read-only test runs this in a child process";
    if (::geteuid() == 0) {
        ASSERT_EQ(::setgroups(0, nullptr), 0);
        ASSERT_EQ(::setgid(kNobody), 0);
        ASSERT_EQ(::setuid(kNobody), 0);
    }
    AppDatabase database(QueryExecutor::forFile(path));
    try {
        reportToParent(QStringLiteral("read %1").arg(database.select(database.books()).size()));
        reportToParent(QStringLiteral("hidden %1").arg(database.executor().hidesLatestChanges() ? 1 : 0));
        reportToParent(QStringLiteral("read-only %1").arg(database.isReadOnly() ? 1 : 0));
    } catch (const std::exception &error) {
        reportToParent(QStringLiteral("read failed ") + QString::fromUtf8(error.what()));
    }
    try {
        database.saveSetting(QStringLiteral("written"), QStringLiteral("by the user"));
        reportToParent(QStringLiteral("write done"));
    } catch (const DatabaseError &error) {
        reportToParent(QStringLiteral("write refused %1 ").arg(int(error.writeFailure().reason)) + error.message());
    }
}

struct ChildReport
{
    QString read;
    QString write;
    QString recover;
};

ChildReport runLockChild(const QString &path)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kLockChildVariable), path);
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RepairLockChild.Run")});
    EXPECT_TRUE(process.waitForFinished(kLoadedMachineWaitMs));
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    ChildReport child;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        if (!line.startsWith(kLockMark))
            continue;
        const QString text = line.mid(kLockMark.size());
        if (text.startsWith(u"read"))
            child.read = text;
        else if (text.startsWith(u"write"))
            child.write = text;
        else if (text.startsWith(u"recover"))
            child.recover = text;
    }
    EXPECT_FALSE(child.recover.isEmpty()) << out.toStdString()
                                          << QString::fromUtf8(process.readAllStandardError()).toStdString();
    return child;
}

void giveToUser(const QString &file)
{
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(QFile::encodeName(file).constData(), kNobody, kNobody), 0) << file.toStdString();
    }
}

void setMode(const QString &file, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0) << file.toStdString();
}

QString refused(WriteFailure::Reason reason)
{
    return QStringLiteral("refused %1 ").arg(int(reason));
}

struct LockCase
{
    const char *name;
    // The lock file's mode (made by another user where run as root); -1:
    // there is none.
    int lockMode;
    bool folderWritable;
    // Another process holds the library (shared) while the user's repair
    // runs.
    bool heldElsewhere;
    QString write;
    QString recover;
    // Part of the reason a refusal gives; empty for none.
    QString because;
};

class RepairLock : public ::testing::TestWithParam<LockCase>
{
};

TEST_P(RepairLock, ARepairHoldsTheLockAloneOrRefusesAndAConnectionWithoutItOnlyReads)
{
    const LockCase &c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    setMode(home.path(), 0755);
    const QString folder = QDir(home.path()).filePath(QStringLiteral("library"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    makeLibrary(path, QDir(folder).filePath(QStringLiteral("books")),
                LibrarySize{.books = 12, .highlights = 20, .sessions = 120, .lookups = 10});
    {
        SqliteConnection connection(path, SqliteConnection::OpenMode::readWrite);
        const auto leaf = connection.select(QStringLiteral("SELECT pageno FROM dbstat WHERE name = "
                                                           "'reading_session_records' AND pagetype = 'leaf' LIMIT 1"));
        ASSERT_FALSE(leaf.empty());
        zeroPages(path, {int(leaf.front().readInt(QStringLiteral("pageno")))});
    }
    // The user's library, in the user's folder; the lock file is not theirs.
    QFile::remove(LibraryLock::lockPathFor(path));
    giveToUser(folder);
    giveToUser(path);
    if (c.lockMode >= 0) {
        QFile lock(LibraryLock::lockPathFor(path));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.close();
        setMode(lock.fileName(), mode_t(c.lockMode));
    }
    if (!c.folderWritable)
        setMode(folder, 0555);
    const QByteArray damaged = fileBytes(path);

    std::optional<LibraryLock> holder;
    if (c.heldElsewhere) {
        holder = LibraryLock::take(path, LibraryLock::Mode::shared);
        ASSERT_TRUE(holder && holder->isHeld());
    }
    const ChildReport child = runLockChild(path);
    holder.reset();
    setMode(folder, 0755);

    EXPECT_EQ(child.read, QStringLiteral("read 12"));
    EXPECT_TRUE(child.write.startsWith(c.write)) << child.write.toStdString();
    EXPECT_TRUE(child.recover.startsWith(c.recover)) << child.recover.toStdString();
    if (!c.because.isEmpty()) {
        EXPECT_TRUE(child.recover.contains(c.because)) << child.recover.toStdString();
        EXPECT_TRUE(child.write.contains(c.because)) << child.write.toStdString();
    }
    if (!c.recover.startsWith(u"recover done") && !c.write.startsWith(u"write done")) {
        EXPECT_EQ(fileBytes(path), damaged) << "the library was changed by a repair that was refused";
        EXPECT_EQ(QDir(folder).entryList({QStringLiteral("quorvel.sqlite.*")}), QStringList());
    }
}

const QString kPermissionDenied = QString::fromLocal8Bit(std::strerror(EACCES));

INSTANTIATE_TEST_SUITE_P(
    Lock, RepairLock,
    ::testing::Values(
        // Locked through a read-only descriptor: the other holder is seen.
        LockCase{"LockFileOfAnotherUserWhileTheLibraryIsHeld", 0444, true, true, QStringLiteral("write done"),
                 QStringLiteral("recover ") + refused(WriteFailure::Reason::libraryInUse), {}},
        LockCase{"LockFileOfAnotherUserAndNoOtherHolder", 0444, true, false, QStringLiteral("write done"),
                 QStringLiteral("recover done"), {}},
        // No descriptor at all: nothing is written, and the log and the
        // refusal say why (not a stale errno).
        LockCase{"LockFileThatCannotBeRead", 0000, true, false,
                 QStringLiteral("write ") + refused(WriteFailure::Reason::libraryNotLockable),
                 QStringLiteral("recover ") + refused(WriteFailure::Reason::libraryNotLockable), kPermissionDenied},
        // Nothing can be written beside it anyway: read as a snapshot, and
        // told as the folder that cannot be written.
        LockCase{"FolderThatCannotBeWrittenAndNoLockFile", -1, false, false,
                 QStringLiteral("write ") + refused(WriteFailure::Reason::notWritable),
                 QStringLiteral("recover ") + refused(WriteFailure::Reason::notWritable), kPermissionDenied}),
    [](const auto &info) { return std::string(info.param.name); });

// A library whose newest rows are still in its log (the program was killed
// before a checkpoint), opened by a user who cannot take its lock: it is
// read as SQLite itself reads it, through the log, and only read. Where the
// log cannot be read at all, the file is read as it was last checkpointed,
// and the connection says that the latest changes may be missing.
struct ReadCase
{
    const char *name;
    // The lock file's mode (another user's where run as root); -1: none.
    int lockMode;
    bool folderWritable;
    // The log's index beside it, of another user.
    bool withShm;
    bool logReadable;
    WriteFailure::Reason refusal;
    // The library and its log stay another user's (readable, not
    // writable); the folder and the lock are the user's.
    bool filesOfAnotherUser = false;
};

void PrintTo(const ReadCase &row, std::ostream *out)
{
    *out << row.name;
}

class LibraryWithoutLock : public ::testing::TestWithParam<ReadCase>
{
};

TEST_P(LibraryWithoutLock, ShowsWhatTheLogHoldsAndWritesNothing)
{
    const ReadCase &c = GetParam();
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    setMode(home.path(), 0755);
    const QString folder = QDir(home.path()).filePath(QStringLiteral("library"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    makeLibrary(path, QDir(folder).filePath(QStringLiteral("books")),
                LibrarySize{.books = 3, .highlights = 0, .sessions = 0, .lookups = 0, .mentions = 0});
    {
        // Five more books, committed to the log; the files as a kill leaves
        // them (closing would copy the log into the file).
        SqliteConnection w(path, SqliteConnection::OpenMode::readWrite);
        w.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
        for (int i = 0; i < 5; ++i) {
            w.execute(QStringLiteral("INSERT INTO books (uuid, title, file_path, format) VALUES (?, 'Late', '', 'epub')"),
                      {QStringLiteral("late-%1").arg(i)});
        }
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            ASSERT_TRUE(QFile::copy(path + suffix, path + QStringLiteral(".held") + suffix));
    }
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(path + suffix);
        if (suffix != u"-shm" || c.withShm) {
            ASSERT_TRUE(QFile::rename(path + QStringLiteral(".held") + suffix, path + suffix));
        } else {
            QFile::remove(path + QStringLiteral(".held") + suffix);
        }
    }
    // What SQLite itself reads of these files.
    qint64 sqliteReads = 0;
    {
        const QString copy = QDir(home.path()).filePath(QStringLiteral("as-sqlite-reads.sqlite"));
        for (const QString &suffix : {QString(), QStringLiteral("-wal")})
            ASSERT_TRUE(QFile::copy(path + suffix, copy + suffix));
        SqliteConnection c(copy, SqliteConnection::OpenMode::ownReadOnly);
        sqliteReads = std::get<qint64>(c.select(QStringLiteral("SELECT count(*) FROM books")).front().values().front());
    }
    ASSERT_EQ(sqliteReads, 8);

    QFile::remove(LibraryLock::lockPathFor(path));
    giveToUser(folder);
    if (!c.filesOfAnotherUser)
        giveToUser(path);
    if (c.filesOfAnotherUser) {
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            setMode(path + suffix, 0644);
    } else if (c.logReadable) {
        giveToUser(path + QStringLiteral("-wal"));
    } else {
        setMode(path + QStringLiteral("-wal"), 0000);
    }
    if (c.lockMode >= 0) {
        QFile lock(LibraryLock::lockPathFor(path));
        ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
        lock.close();
        setMode(lock.fileName(), mode_t(c.lockMode));
    }
    if (!c.folderWritable)
        setMode(folder, 0555);
    QMap<QString, QByteArray> before;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        before.insert(name, fileBytes(QDir(folder).filePath(name)));

    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kReadChildVariable), path);
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RepairLockChild.Read")});
    ASSERT_TRUE(process.waitForFinished(kLoadedMachineWaitMs));
    setMode(folder, 0755);
    QStringList lines;
    for (const QString &line : QString::fromUtf8(process.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(kLockMark))
            lines << line.mid(kLockMark.size());
    }
    const QString report = lines.join(QStringLiteral(" | "));
    if (c.logReadable) {
        EXPECT_TRUE(lines.contains(QStringLiteral("read %1").arg(sqliteReads))) << report.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("hidden 0"))) << report.toStdString();
    } else {
        // As the file was last checkpointed; and said so.
        EXPECT_TRUE(lines.contains(QStringLiteral("read 3"))) << report.toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("hidden 1"))) << report.toStdString();
    }
    EXPECT_TRUE(report.contains(QStringLiteral("write ") + refused(c.refusal))) << report.toStdString();
    // What the program decides by (whether to offer a write at all) says
    // the same as the refusal.
    EXPECT_TRUE(lines.contains(QStringLiteral("read-only 1"))) << report.toStdString();
    // Nothing of the library was changed by reading it.
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!it.key().endsWith(u"-shm")) {
            EXPECT_EQ(fileBytes(QDir(folder).filePath(it.key())), it.value()) << it.key().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lock, LibraryWithoutLock,
    ::testing::Values(ReadCase{"LockFileThatCannotBeRead", 0000, true, false, true,
                               WriteFailure::Reason::libraryNotLockable},
                      ReadCase{"FolderThatCannotBeWrittenAndNoIndexOfTheLog", -1, false, false, true,
                               WriteFailure::Reason::notWritable},
                      ReadCase{"FolderThatCannotBeWrittenWithTheIndexOfTheLog", -1, false, true, true,
                               WriteFailure::Reason::notWritable},
                      ReadCase{"LogThatCannotBeRead", 0000, true, false, false,
                               WriteFailure::Reason::libraryNotLockable},
                      // SQLite opens a file it may only read read-only when
                      // asked to write it, and a readable index lets it read
                      // the log: no open fails, yet nothing can be written.
                      ReadCase{"FilesOfAnotherUserWithAReadableIndex", -1, true, true, true,
                               WriteFailure::Reason::notWritable, true}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
