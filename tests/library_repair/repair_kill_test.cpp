// Recover (and Start a new library) killed after each of its file steps,
// then the program started again: the next start shows either the
// damaged-library page again, with the damaged file where and as it was and
// nothing half-made beside it, or the repair finished, with the damaged
// file kept byte for byte and the recovered library holding what the
// recovery found. Never an empty library in silence.
//
// The repair runs in a child process (this program again, running
// RepairKillChild.Run), which kills itself (SIGKILL) right after the step
// it was told.
#include "library_repair/repair_fixture.h"

#include "app/library_problem_page.h"
#include "app/my_app.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/library_repair.h"
#include "core/database/query_executor.h"
#include "core/database/sqlite_connection.h"
#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QUrl>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

using namespace repair_fixture;

const char *const kChildVariable = "QUORVEL_REPAIR_KILL_CHILD";
const QString kStepMark = QStringLiteral("@@ step ");

const QStringList kRecoverSteps{QStringLiteral("built"),
                                QStringLiteral("journal"),
                                QStringLiteral("kept quorvel.sqlite-wal"),
                                QStringLiteral("kept quorvel.sqlite-shm"),
                                QStringLiteral("kept quorvel.sqlite"),
                                QStringLiteral("in place"),
                                QStringLiteral("done")};
const QStringList kStartNewSteps{QStringLiteral("journal"), QStringLiteral("kept quorvel.sqlite-wal"),
                                 QStringLiteral("kept quorvel.sqlite-shm"), QStringLiteral("kept quorvel.sqlite"),
                                 QStringLiteral("done")};

// In the child: runs the repair named, and dies right after step n (or
// after the step of that name).
TEST(RepairKillChild, Run)
{
    const QStringList job = QString::fromUtf8(qgetenv(kChildVariable)).split(QLatin1Char('|'));
    if (job.size() != 3)
        GTEST_SKIP() << "the kill test runs this in a child process";
    const QString path = job.at(0);
    const bool recover = job.at(1) == u"recover";
    bool byNumber = false;
    const int killAfter = job.at(2).toInt(&byNumber);
    int steps = 0;
    const auto afterStep = [&](const QString &step) {
        std::fputs((kStepMark + step + QLatin1Char('\n')).toUtf8().constData(), stdout);
        std::fflush(stdout);
        if (byNumber ? ++steps == killAfter : step == job.at(2))
            std::raise(SIGKILL);
    };
    if (recover)
        LibraryRepair::recover(path, QDateTime::currentDateTime(), afterStep);
    else
        LibraryRepair::startNew(path, QDateTime::currentDateTime(), afterStep);
}

// The damaged library as a kill leaves it: the file, its log and the log's
// index, with the newest highlights in the log only; one page of the
// books' table zeroed in the file.
struct DamagedFiles
{
    QByteArray file;
    QByteArray wal;
    QByteArray shm;
    qint64 books = 0;
    qint64 highlights = 0;
};

DamagedFiles makeDamagedLibrary(const QString &path)
{
    makeLibrary(path, QFileInfo(path).dir().filePath(QStringLiteral("books")),
                LibrarySize{.books = 60, .highlights = 80, .sessions = 20, .lookups = 20});
    const QString copy = path + QStringLiteral(".copy");
    {
        SqliteConnection w(path, SqliteConnection::OpenMode::readWrite);
        w.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
        for (int i = 0; i < 10; ++i) {
            w.executeScript(QStringLiteral("BEGIN;"));
            for (const char *table : {"highlight_sync_records", "annotations"}) {
                w.execute(QStringLiteral("INSERT INTO %1 (%2, book_uuid, type, note_content) VALUES (?, 'book-0001', "
                                         "'note', 'in the log')")
                              .arg(QLatin1String(table), QLatin1String(table[0] == 'h' ? "uuid" : "id")),
                          {QStringLiteral("logged-%1").arg(i)});
            }
            w.executeScript(QStringLiteral("COMMIT;"));
        }
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            EXPECT_TRUE(QFile::copy(path + suffix, copy + suffix));
    }
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(path + suffix);
        EXPECT_TRUE(QFile::rename(copy + suffix, path + suffix));
    }
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::ownReadOnly);
        const auto leaf = c.select(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'books' AND pagetype = 'leaf' "
                                                  "ORDER BY path LIMIT 1 OFFSET 2"));
        EXPECT_FALSE(leaf.empty());
        zeroPages(path, {int(leaf.front().readInt(QStringLiteral("pageno")))});
    }
    return DamagedFiles{fileBytes(path), fileBytes(path + QStringLiteral("-wal")),
                        fileBytes(path + QStringLiteral("-shm")), 60, 90};
}

struct Child
{
    QStringList steps;
    bool killed = false;
};

Child runChild(const QString &path, bool recover, const QString &killAfter)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable),
                       QStringLiteral("%1|%2|%3")
                           .arg(path, recover ? QStringLiteral("recover") : QStringLiteral("new"), killAfter));
    process.setProcessEnvironment(environment);
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=RepairKillChild.Run")});
    EXPECT_TRUE(process.waitForFinished(kLoadedMachineWaitMs));
    Child child;
    child.killed = process.exitStatus() == QProcess::CrashExit;
    for (const QByteArray &line : process.readAllStandardOutput().split('\n')) {
        const QString text = QString::fromUtf8(line);
        if (text.startsWith(kStepMark))
            child.steps << text.mid(kStepMark.size());
    }
    return child;
}


qint64 countIn(const QString &path, const QString &sql)
{
    SqliteConnection c(path, SqliteConnection::OpenMode::ownReadOnly);
    return std::get<qint64>(c.select(sql).front().values().front());
}

void expectNothingHalfMade(const QString &folder)
{
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("quorvel.sqlite.re*")}), QStringList());
}

void expectKeptWhole(const QString &kept, const DamagedFiles &damaged)
{
    EXPECT_EQ(fileBytes(kept), damaged.file) << "the kept file is not the damaged one";
    EXPECT_EQ(fileBytes(kept + QStringLiteral("-wal")), damaged.wal) << "the kept log is not the damaged one";
}

class RepairKill : public ::testing::TestWithParam<bool>
{
};

TEST_P(RepairKill, TheNextStartShowsTheDamagedPageOrTheFinishedRepairNeverAnEmptyLibrary)
{
    const bool recover = GetParam();
    const QStringList steps = recover ? kRecoverSteps : kStartNewSteps;
    for (int n = 1; n <= steps.size(); ++n) {
        SCOPED_TRACE(QStringLiteral("killed after %1").arg(steps.at(n - 1)).toStdString());
        TempDocuments home;
        const QString folder = home.documentsFolder();
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
        const DamagedFiles damaged = makeDamagedLibrary(path);

        const Child child = runChild(path, recover, QString::number(n));
        ASSERT_TRUE(child.killed) << "the child was not killed; it reported " << child.steps.join(", ").toStdString();
        ASSERT_EQ(child.steps, steps.mid(0, n));

        StartedMainWindow w{QSize(1000, 700)};
        LibraryProblemPage *page = w.problemPage();
        if (recover && n == 1) {
            // Killed before its journal: as if Recover had not been chosen.
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->state(), LibraryProblemPage::State::question);
            EXPECT_TRUE(page->recoverButton()->isVisible());
            EXPECT_EQ(fileBytes(path), damaged.file);
            EXPECT_EQ(fileBytes(path + QStringLiteral("-wal")), damaged.wal);
            expectNothingHalfMade(folder);
            continue;
        }
        if (n == steps.size()) {
            // Killed once done: the repaired (or new) library opens.
            ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
        } else {
            ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
            ASSERT_EQ(page->state(), recover ? LibraryProblemPage::State::recovered : LibraryProblemPage::State::startedNew)
                << page->message().toStdString();
            EXPECT_TRUE(page->message().contains(AppLocalizations::english().libraryRepairFinishedAtStart()));
            expectKeptWhole(page->keptPath(), damaged);
            if (recover) {
                // 60 books, 27 highlights without a note, 53 notes and the
                // log's 10, two collections.
                EXPECT_TRUE(page->message().contains(QStringLiteral(
                    "The recovered library holds 60 books, 90 highlights (63 with notes) and 2 collections.")))
                    << page->message().toStdString();
            }
            QTest::mouseClick(page->openLibraryButton(), Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
        }
        expectNothingHalfMade(folder);
        const QStringList kept = QDir(folder).entryList({QStringLiteral("quorvel.sqlite.damaged-*[0-9]")});
        ASSERT_EQ(kept.size(), 1) << kept.join(", ").toStdString();
        expectKeptWhole(QDir(folder).filePath(kept.front()), damaged);
        const qint64 books = w.context->database()->select(w.context->database()->books()).size();
        if (recover) {
            // Every book (the lost page's from their copies) and every
            // highlight, the log's too.
            EXPECT_EQ(books, damaged.books);
            EXPECT_EQ(countIn(path, QStringLiteral("SELECT count(*) FROM highlight_sync_records")), damaged.highlights);
        } else {
            EXPECT_EQ(books, 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Repair, RepairKill, ::testing::Values(true, false),
                         [](const auto &info) { return std::string(info.param ? "Recover" : "StartNew"); });

// What ordinary use does to a library's folder between a kill and the next
// start, none of which changes what the files hold: copied away and back
// (cp -a: the same bytes and times, other inodes), touched, or read with a
// read-only SQLite connection (which rewrites the -shm, or leaves an empty
// -wal). The journal of the previous build (files told by device, inode and
// time) is finished after them too.
enum class Event { copiedAwayAndBack, touched, readReadOnly };

struct EventCase
{
    const char *name;
    Event event;
    bool previousBuildJournal;
};

// The files directly in folder (the books' folder is left alone).
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
}

void happen(Event event, const QString &folder, const QString &home)
{
    switch (event) {
    case Event::copiedAwayAndBack: {
        const QString away = QDir(home).filePath(QStringLiteral("away-") + QFileInfo(folder).fileName());
        ASSERT_TRUE(QDir().mkpath(away));
        for (const QString &name : filesIn(folder)) {
            const QString file = QDir(folder).filePath(name);
            ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), file, away}), 0);
            ASSERT_TRUE(QFile::remove(file));
            ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), QDir(away).filePath(name), folder}),
                      0);
        }
        break;
    }
    case Event::touched:
        for (const QString &name : filesIn(folder)) {
            ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(QDir(folder).filePath(name)).constData(), nullptr, 0), 0);
        }
        break;
    case Event::readReadOnly:
        // As sqlite3 'file:...?mode=ro' does: the library and the kept file,
        // wherever they are.
        for (const QString &name : filesIn(folder)) {
            if (name != u"quorvel.sqlite" && !(name.startsWith(u"quorvel.sqlite.damaged-") && !name.contains(u"-wal")
                                                && !name.contains(u"-shm")))
                continue;
            const QByteArray uri = "file:" + QUrl::toPercentEncoding(QDir(folder).filePath(name), "/") + "?mode=ro";
            sqlite3 *db = nullptr;
            if (sqlite3_open_v2(uri.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr) == SQLITE_OK)
                sqlite3_exec(db, "SELECT count(*) FROM highlight_sync_records", nullptr, nullptr, nullptr);
            sqlite3_close_v2(db);
        }
        break;
    }
}

// Rewrites the journal's files as the previous build recorded them: each by
// its device, inode, size, change counter and time of change, as the files
// are now.
void makeJournalOfThePreviousBuild(const QString &path)
{
    const QString journalPath = LibraryRepair::journalPathFor(path);
    nlohmann::json json = nlohmann::json::parse(fileBytes(journalPath).toStdString());
    ASSERT_TRUE(json.contains("files"));
    const QString kept = QFileInfo(path).dir().filePath(QString::fromStdString(json["kept"].get<std::string>()));
    const auto identity = [](const QString &file) -> nlohmann::json {
        struct stat info;
        if (::lstat(QFile::encodeName(file).constData(), &info) != 0)
            return nullptr;
        const QByteArray header = fileBytes(file).left(28);
        const quint32 counter = header.size() == 28 ? qFromBigEndian<quint32>(header.constData() + 24) : 0;
        return {{"device", quint64(info.st_dev)},
                {"inode", quint64(info.st_ino)},
                {"size", qint64(info.st_size)},
                {"changeCounter", counter},
                {"modifiedNs", qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec}};
    };
    // Kept aside, or still under its own name: wherever the step left it.
    const auto either = [&](const QString &suffix) {
        const nlohmann::json aside = identity(kept + suffix);
        return aside.is_null() ? identity(path + suffix) : aside;
    };
    nlohmann::json files;
    files["damaged"] = either(QString());
    files["damagedWal"] = either(QStringLiteral("-wal"));
    files["damagedShm"] = either(QStringLiteral("-shm"));
    if (json["action"] == "recover") {
        const nlohmann::json building = identity(path + QStringLiteral(".recovering"));
        files["recovered"] = building.is_null() ? identity(path) : building;
    }
    json["files"] = files;
    writeBytes(journalPath, QByteArray::fromStdString(json.dump(2)));
}

const EventCase kEvents[] = {
    {"copied away and back", Event::copiedAwayAndBack, false},
    {"touched", Event::touched, false},
    {"read read-only", Event::readReadOnly, false},
    {"copied away and back, under the journal of the previous build", Event::copiedAwayAndBack, true},
    {"read read-only, under the journal of the previous build", Event::readReadOnly, true},
};

// One kill at each step, then each event on a copy of what the kill left.
TEST(RepairKillThenOrdinaryUse, TheNextStartStillFinishesTheRepair)
{
    for (const bool recover : {true, false}) {
        const QStringList steps = recover ? kRecoverSteps : kStartNewSteps;
        // From the journal (the commit point) to before it is removed.
        for (int n = recover ? 2 : 1; n < steps.size(); ++n) {
            const QString killed = QStringLiteral("%1, killed after %2")
                                       .arg(recover ? QStringLiteral("Recover") : QStringLiteral("Start new"),
                                            steps.at(n - 1));
            TempDocuments home;
            const QString left = QDir(home.root()).filePath(QStringLiteral("left"));
            QDir().mkpath(left);
            const QString leftPath = QDir(left).filePath(QStringLiteral("quorvel.sqlite"));
            const DamagedFiles damaged = makeDamagedLibrary(leftPath);
            const Child child = runChild(leftPath, recover, QString::number(n));
            ASSERT_TRUE(child.killed) << killed.toStdString() << ": " << child.steps.join(", ").toStdString();
            for (const EventCase &c : kEvents) {
                SCOPED_TRACE((killed + QStringLiteral(", then ") + QString::fromLatin1(c.name)).toStdString());
                const QString folder = QDir(home.root()).filePath(QString::fromLatin1(c.name).replace(u' ', u'-'));
                ASSERT_EQ(QProcess::execute(QStringLiteral("cp"), {QStringLiteral("-a"), left, folder}), 0);
                const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
                if (c.previousBuildJournal) {
                    makeJournalOfThePreviousBuild(path);
                    ASSERT_FALSE(HasFatalFailure());
                }
                happen(c.event, folder, home.root());
                ASSERT_FALSE(HasFatalFailure());

                std::optional<LibraryRepair::Interrupted> finished;
                try {
                    finished = LibraryRepair::finishInterrupted(path);
                } catch (const DatabaseError &error) {
                    ADD_FAILURE() << error.message().toStdString();
                    continue;
                }
                ASSERT_TRUE(finished.has_value());
                EXPECT_EQ(finished->action, recover ? LibraryRepair::Interrupted::Action::recovered
                                                    : LibraryRepair::Interrupted::Action::startedNew);
                expectKeptWhole(finished->keptPath, damaged);
                EXPECT_FALSE(LibraryRepair::hasRepairLeftovers(path));
                if (recover) {
                    EXPECT_EQ(countIn(path, QStringLiteral("SELECT count(*) FROM books")), damaged.books);
                    EXPECT_EQ(countIn(path, QStringLiteral("SELECT count(*) FROM highlight_sync_records")),
                              damaged.highlights);
                } else {
                    EXPECT_FALSE(QFileInfo(path).size() > 0) << "a new library should be made at the next opening";
                }
            }
        }
    }
}

// Files put back by hand between a kill and the next start: a backup (with
// its log) after the damaged file was kept aside, a good library before it
// was moved. The start stops and names them, changing nothing; what it
// tells the user to do then works.
enum class Remedy { moveNamedOut, deleteJournal };

struct HandCase
{
    const char *name;
    QString killAfter;
    // The journal as an older program wrote it (no file identities).
    bool olderJournal;
    // The files named as differing (the rest of the message is free).
    QStringList named;
    Remedy remedy;
};

class RepairFilesPutBack : public ::testing::TestWithParam<HandCase>
{
};

// Every file of the folder (not its subfolders), by name.
QMap<QString, QByteArray> folderFiles(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, fileBytes(QDir(folder).filePath(name)));
    return files;
}

// A library's folder as a case leaves it: a repair killed after its step,
// then the user's backup put in place of the library.
struct PutBack
{
    QString folder;
    QString path;
    QString journalPath;
    // The damaged file the repair began with.
    QByteArray damaged;
    LibrarySize size{.books = 20, .highlights = 30, .sessions = 120, .lookups = 10};
};

void putBackAfterAKill(const HandCase &c, const TempDocuments &home, PutBack &put)
{
    put.folder = home.documentsFolder();
    QDir().mkpath(put.folder);
    put.path = QDir(put.folder).filePath(QStringLiteral("quorvel.sqlite"));
    const QString &folder = put.folder;
    const QString &path = put.path;
    const LibrarySize &size = put.size;

    // The user's backup, made before the damage: its newest notes are
    // still in its log.
    const QString backup = QDir(home.root()).filePath(QStringLiteral("backup/quorvel.sqlite"));
    QDir().mkpath(QFileInfo(backup).path());
    makeLibrary(backup, QDir(home.root()).filePath(QStringLiteral("backup/books")), size);
    {
        SqliteConnection w(backup, SqliteConnection::OpenMode::readWrite);
        w.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
        for (int i = 0; i < 5; ++i) {
            w.execute(QStringLiteral("INSERT INTO highlight_sync_records (uuid, book_uuid, type, note_content) VALUES "
                                     "(?, 'book-0001', 'note', 'in the backup log')"),
                      {QStringLiteral("backup-%1").arg(i)});
        }
        for (const QString &suffix : {QString(), QStringLiteral("-wal")})
            ASSERT_TRUE(QFile::copy(backup + suffix, backup + QStringLiteral(".copy") + suffix));
    }
    // The library as a clean close leaves it (no log), a page zeroed.
    makeLibrary(path, QDir(folder).filePath(QStringLiteral("books")), size);
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        const auto leaf = c.select(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'reading_session_records' "
                                                  "AND pagetype = 'leaf' LIMIT 1"));
        ASSERT_FALSE(leaf.empty());
        zeroPages(path, {int(leaf.front().readInt(QStringLiteral("pageno")))});
    }
    put.damaged = fileBytes(path);

    const Child child = runChild(path, true, c.killAfter);
    ASSERT_TRUE(child.killed) << child.steps.join(", ").toStdString();
    ASSERT_EQ(child.steps.last(), c.killAfter);
    put.journalPath = LibraryRepair::journalPathFor(path);
    const QString &journalPath = put.journalPath;
    if (c.olderJournal) {
        QFile journal(journalPath);
        ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
        nlohmann::json json = nlohmann::json::parse(journal.readAll().toStdString());
        journal.close();
        ASSERT_TRUE(json.contains("files"));
        json.erase("files");
        writeBytes(journalPath, QByteArray::fromStdString(json.dump()));
    }
    // The user puts the backup in place of the library.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    for (const QString &suffix : {QString(), QStringLiteral("-wal")})
        ASSERT_TRUE(QFile::copy(backup + QStringLiteral(".copy") + suffix, path + suffix));
}

TEST_P(RepairFilesPutBack, TheStartStopsChangingNothingAndSaysWhatDiffers)
{
    const HandCase &c = GetParam();
    TempDocuments home;
    PutBack put;
    putBackAfterAKill(c, home, put);
    ASSERT_FALSE(HasFatalFailure());
    const QString &folder = put.folder;
    const QString &path = put.path;
    const QString &journalPath = put.journalPath;
    const QByteArray &damaged = put.damaged;
    const LibrarySize &size = put.size;
    const QMap<QString, QByteArray> before = folderFiles(folder);

    try {
        LibraryRepair::finishInterrupted(path);
        FAIL() << "the repair was finished over a file put back by hand";
    } catch (const DatabaseError &error) {
        if (!c.olderJournal) {
            EXPECT_EQ(error.writeFailure().reason, WriteFailure::Reason::libraryRepairFilesChanged);
            // The changes follow the sentence, one after another.
            for (const QString &name : c.named) {
                EXPECT_TRUE(error.message().contains(QStringLiteral(": ") + name + QLatin1Char(' '))
                            || error.message().contains(QStringLiteral("; ") + name + QLatin1Char(' ')))
                    << error.message().toStdString();
            }
        }
    }
    EXPECT_EQ(folderFiles(folder), before) << "a file was moved, changed or removed";
    EXPECT_TRUE(LibraryRepair::isRepairPending(path));

    if (!c.olderJournal) {
        // The window's start says the same, in plain words.
        {
            StartedMainWindow w{QSize(1000, 700)};
            LibraryProblemPage *page = w.problemPage();
            ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
            // On the page, the way on is its Retry, not opening the
            // program it is in.
            EXPECT_TRUE(page->message().contains(AppLocalizations::english().libraryRepairFilesChangedRetry(
                QDir::toNativeSeparators(path), QDir::toNativeSeparators(journalPath))))
                << page->message().toStdString();
            EXPECT_FALSE(page->message().contains(QStringLiteral("open Quorvel Reader"))) << page->message().toStdString();
            EXPECT_TRUE(page->retryButton()->isVisible());
            // In the theme the library put back keeps.
            EXPECT_EQ(AppTheme::of(page).scaffoldBackgroundColor, AppTheme::dark().scaffoldBackgroundColor);
        }
        EXPECT_EQ(folderFiles(folder), before) << "the window's start changed the files";
    }
    if (c.olderJournal)
        return;

    if (c.remedy == Remedy::moveNamedOut) {
        for (const QString &name : c.named)
            ASSERT_TRUE(QFile::rename(QDir(folder).filePath(name), QDir(home.root()).filePath(name)));
        const auto finished = LibraryRepair::finishInterrupted(path);
        ASSERT_TRUE(finished.has_value());
        EXPECT_EQ(fileBytes(finished->keptPath), damaged);
        EXPECT_EQ(countIn(path, QStringLiteral("SELECT count(*) FROM books")), size.books);
    } else {
        QFile::remove(journalPath);
        EXPECT_FALSE(LibraryRepair::finishInterrupted(path).has_value());
        EXPECT_EQ(countIn(path, QStringLiteral("SELECT count(*) FROM highlight_sync_records WHERE note_content = "
                                               "'in the backup log'")),
                  5);
    }
    EXPECT_FALSE(LibraryRepair::hasRepairLeftovers(path));
}

// What the page and the tools say to do is what finishes it: the command
// line names the changed files instead of sending the user to a start that
// would refuse again, and on the page, done as it says, Retry finishes the
// repair or opens the library kept.
TEST_P(RepairFilesPutBack, RetryOnThePageFinishesWhatItsWordsSay)
{
    const HandCase &c = GetParam();
    if (c.olderJournal)
        GTEST_SKIP() << "a journal without the files' identities cannot tell a change";
    TempDocuments home;
    PutBack put;
    putBackAfterAKill(c, home, put);
    ASSERT_FALSE(HasFatalFailure());
    const AppLocalizations &l10n = AppLocalizations::english();
    const QString file = QDir::toNativeSeparators(put.path);
    const QString journal = QDir::toNativeSeparators(put.journalPath);

    const QString bookctl = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
    if (QFileInfo::exists(bookctl)) {
        QProcess list;
        list.start(bookctl, {QStringLiteral("list"), QStringLiteral("--documents"), put.folder});
        ASSERT_TRUE(list.waitForFinished(kLoadedMachineWaitMs));
        const QString out = QString::fromUtf8(list.readAllStandardOutput());
        EXPECT_EQ(list.exitCode(), 1);
        EXPECT_TRUE(out.contains(l10n.writeFailureLibraryRepairFilesChanged(file, journal))) << out.toStdString();
        EXPECT_FALSE(out.contains(l10n.writeFailureLibraryRepairCutShort(file))) << out.toStdString();
        // The files that differ, on the details line.
        const QString details = QString::fromUtf8(list.readAllStandardError());
        for (const QString &name : c.named)
            EXPECT_TRUE(details.contains(name + QLatin1Char(' '))) << details.toStdString();
    }

    StartedMainWindow w{QSize(1000, 700)};
    QPointer<LibraryProblemPage> page = w.problemPage();
    ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
    ASSERT_TRUE(page->message().contains(l10n.libraryRepairFilesChangedRetry(file, journal)))
        << page->message().toStdString();
    if (c.remedy == Remedy::moveNamedOut) {
        for (const QString &name : c.named)
            ASSERT_TRUE(QFile::rename(QDir(put.folder).filePath(name), QDir(home.root()).filePath(name)));
    } else {
        ASSERT_TRUE(QFile::remove(put.journalPath));
    }
    QTest::mouseClick(page->retryButton(), Qt::LeftButton);
    if (c.remedy == Remedy::moveNamedOut) {
        ASSERT_TRUE(waitFor([&] {
            auto *shown = w.problemPage();
            return shown && shown->state() == LibraryProblemPage::State::recovered;
        })) << w.context->startupError().toStdString();
        EXPECT_EQ(fileBytes(w.problemPage()->keptPath()), put.damaged);
        QTest::mouseClick(w.problemPage()->openLibraryButton(), Qt::LeftButton);
    }
    ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
    EXPECT_EQ(qint64(w.context->database()->select(w.context->database()->books()).size()), put.size.books);
    EXPECT_FALSE(LibraryRepair::hasRepairLeftovers(put.path));
}

// The way on that never loops: the page offers to open the library as it is
// now; the repair's own files are set aside under names that say so, never
// removed, and nothing of the user's is touched.
TEST_P(RepairFilesPutBack, OpenAsItIsOpensTheFilesAsTheyAreAndSetsTheRepairAside)
{
    const HandCase &c = GetParam();
    if (c.olderJournal)
        GTEST_SKIP() << "a journal without the files' identities cannot tell a change";
    TempDocuments home;
    PutBack put;
    putBackAfterAKill(c, home, put);
    ASSERT_FALSE(HasFatalFailure());
    const QByteArray library = fileBytes(put.path);
    const QByteArray log = fileBytes(put.path + QStringLiteral("-wal"));

    StartedMainWindow w{QSize(1000, 700)};
    QPointer<LibraryProblemPage> page = w.problemPage();
    ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
    ASSERT_TRUE(page->openAsItIsButton()->isVisible());
    EXPECT_EQ(page->openAsItIsButton()->text(), AppLocalizations::english().libraryOpenAsItIs());
    QTest::mouseClick(page->openAsItIsButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
    // The backup, with the notes of its log.
    EXPECT_EQ(qint64(w.context->database()->select(w.context->database()->books()).size()), put.size.books);
    EXPECT_EQ(w.context->database()
                  ->select(w.context->database()->highlightSyncRecords(),
                           Where::eq(QStringLiteral("note_content"), QStringLiteral("in the backup log")))
                  .size(),
              5u);
    EXPECT_FALSE(LibraryRepair::hasRepairLeftovers(put.path));
    const QDir folder(put.folder);
    EXPECT_EQ(folder.entryList({QStringLiteral("quorvel.sqlite.repair.set-aside-*")}).size(), 1);
    EXPECT_EQ(folder.entryList({QStringLiteral("quorvel.sqlite.recovered-*")}).size(), 1);
    // The damaged file the repair began with is kept, wherever it was.
    const QStringList kept = folder.entryList({QStringLiteral("quorvel.sqlite.damaged-*[0-9]")});
    const bool damagedKept = std::any_of(kept.begin(), kept.end(), [&](const QString &name) {
        return fileBytes(folder.filePath(name)) == put.damaged;
    });
    EXPECT_TRUE(damagedKept || c.killAfter == u"journal") << kept.join(", ").toStdString();
}

// A damaged file changed in place after the kill: what the start says names
// what differs, never fields that are equal.
struct ChangeCase
{
    const char *name;
    void (*change)(QByteArray &bytes);
    const char *said;
};

void PrintTo(const ChangeCase &row, std::ostream *out)
{
    *out << row.name;
}

class RepairFileChangedInPlace : public ::testing::TestWithParam<ChangeCase>
{
};

TEST_P(RepairFileChangedInPlace, TheStartNamesWhatDiffers)
{
    const ChangeCase &c = GetParam();
    TempDocuments home;
    const QString folder = home.documentsFolder();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    makeDamagedLibrary(path);
    const Child child = runChild(path, true, QStringLiteral("journal"));
    ASSERT_TRUE(child.killed) << child.steps.join(", ").toStdString();
    QByteArray bytes = fileBytes(path);
    c.change(bytes);
    writeBytes(path, bytes);
    try {
        LibraryRepair::finishInterrupted(path);
        FAIL() << "finished over a changed file";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.writeFailure().reason, WriteFailure::Reason::libraryRepairFilesChanged);
        QString said = QString::fromUtf8(c.said);
        if (said.contains(QStringLiteral("%1")))
            said = said.arg(bytes.size());
        EXPECT_TRUE(error.message().contains(said)) << error.message().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Repair, RepairFileChangedInPlace,
    ::testing::Values(ChangeCase{"OtherBytes", [](QByteArray &b) { b[b.size() / 2] = char(b[b.size() / 2] ^ 0x5a); },
                                 "quorvel.sqlite is not the file the repair began with: its bytes differ (both hold %1 "
                                 "bytes)"},
                      ChangeCase{"OtherChangeCounter", [](QByteArray &b) { b[27] = char(b[27] + 1); },
                                 "quorvel.sqlite is not the file the repair began with: its change counter is"},
                      ChangeCase{"Longer", [](QByteArray &b) { b += QByteArray(4096, '\0'); },
                                 "quorvel.sqlite is not the file the repair began with: it holds %1 bytes"}),
    [](const auto &info) { return std::string(info.param.name); });

// A backup tool puts back an older library file, one that was closed
// cleanly and has no log, after Recover was killed past its journal; the
// damaged file's log and its index stay beside it, as a backup of the one
// file leaves them. However the user goes on (Open as it is on the page,
// or the journal deleted as the message of a command or of the start says),
// the library that opens is the backup, whole: the damaged file's log is
// never replayed into it, and no file is deleted.
enum class WayOn { openAsItIs, journalDeletedAfterTheStart, journalDeletedAfterACommand };

struct BackupCase
{
    const char *name;
    WayOn way;
};

void PrintTo(const BackupCase &row, std::ostream *out)
{
    *out << row.name;
}

class BackupWithoutLog : public ::testing::TestWithParam<BackupCase>
{
};

const QString kEditedInTheLog = QStringLiteral(" [edited in the log]");

// Edits the first books' titles in the log of the damaged library at path,
// the files left as a kill leaves them.
void editBooksInTheLog(const QString &path, int books)
{
    const QString copy = path + QStringLiteral(".copy");
    {
        SqliteConnection w(path, SqliteConnection::OpenMode::readWrite);
        w.executeScript(QStringLiteral("PRAGMA wal_autocheckpoint=0;"));
        for (int i = 0; i < books; ++i) {
            w.execute(QStringLiteral("UPDATE books SET title = title || ? WHERE uuid = ?"), {kEditedInTheLog, bookUuid(i)});
        }
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
            ASSERT_TRUE(QFile::copy(path + suffix, copy + suffix));
    }
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(path + suffix);
        ASSERT_TRUE(QFile::rename(copy + suffix, path + suffix));
    }
}

TEST_P(BackupWithoutLog, TheLibraryThatOpensIsTheBackupWhole)
{
    const BackupCase &c = GetParam();
    TempDocuments home;
    const QString folder = home.documentsFolder();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    const QString backup = QDir(home.root()).filePath(QStringLiteral("backup/quorvel.sqlite"));
    QDir().mkpath(QFileInfo(backup).path());
    makeLibrary(backup, QDir(home.root()).filePath(QStringLiteral("backup/books")),
                LibrarySize{.books = 3, .highlights = 4, .sessions = 10, .lookups = 4, .mentions = 0});
    ASSERT_FALSE(QFileInfo::exists(backup + QStringLiteral("-wal")));
    const QSet<QString> backupBooks = keysOf(backup, QStringLiteral("books"), QStringLiteral("uuid"));
    ASSERT_EQ(backupBooks.size(), 3);

    makeDamagedLibrary(path);
    editBooksInTheLog(path, 3);
    ASSERT_FALSE(HasFatalFailure());
    const Child child = runChild(path, true, QStringLiteral("journal"));
    ASSERT_TRUE(child.killed) << child.steps.join(", ").toStdString();
    const QString journal = LibraryRepair::journalPathFor(path);
    const QByteArray log = fileBytes(path + QStringLiteral("-wal"));
    const QByteArray recovered = fileBytes(path + QStringLiteral(".recovering"));
    ASSERT_FALSE(log.isEmpty());
    ASSERT_FALSE(recovered.isEmpty());
    // The backup over the library file alone.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::copy(backup, path));

    const auto expectTheBackup = [&](StartedMainWindow &w) {
        ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
        QSet<QString> shown;
        for (const Book &book : w.context->database()->select(w.context->database()->books())) {
            shown.insert(book.uuid);
            EXPECT_FALSE(book.title.endsWith(kEditedInTheLog)) << book.title.toStdString();
        }
        EXPECT_EQ(shown, backupBooks);
    };
    switch (c.way) {
    case WayOn::openAsItIs: {
        StartedMainWindow w{QSize(1000, 700)};
        QPointer<LibraryProblemPage> page = w.problemPage();
        ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
        ASSERT_TRUE(page->openAsItIsButton()->isVisible()) << page->message().toStdString();
        QTest::mouseClick(page->openAsItIsButton(), Qt::LeftButton);
        expectTheBackup(w);
        break;
    }
    case WayOn::journalDeletedAfterTheStart:
    case WayOn::journalDeletedAfterACommand:
        if (c.way == WayOn::journalDeletedAfterTheStart) {
            StartedMainWindow w{QSize(1000, 700)};
            ASSERT_NE(w.problemPage(), nullptr) << w.context->startupError().toStdString();
        } else {
            AppDatabase database(QueryExecutor::forFile(path));
            try {
                database.select(database.books());
                FAIL() << "a library whose repair was cut short was opened";
            } catch (const DatabaseError &error) {
                EXPECT_EQ(error.writeFailure().reason, WriteFailure::Reason::libraryRepairFilesChanged)
                    << error.message().toStdString();
            }
        }
        ASSERT_TRUE(QFile::remove(journal));
        {
            StartedMainWindow w{QSize(1000, 700)};
            expectTheBackup(w);
        }
        break;
    }
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(keysOf(path, QStringLiteral("books"), QStringLiteral("uuid")), backupBooks);
    {
        SqliteConnection check(path, SqliteConnection::OpenMode::ownReadOnly);
        EXPECT_EQ(check.select(QStringLiteral("PRAGMA integrity_check")).front().readString(QStringLiteral("integrity_check")),
                  QStringLiteral("ok"));
    }
    // Nothing deleted: the damaged file's log and the library the repair
    // made are kept, under names of their own.
    const QMap<QString, QByteArray> after = folderFiles(folder);
    EXPECT_TRUE(std::find(after.begin(), after.end(), log) != after.end()) << after.keys().join(", ").toStdString();
    EXPECT_TRUE(std::find(after.begin(), after.end(), recovered) != after.end()) << after.keys().join(", ").toStdString();
    EXPECT_FALSE(QFileInfo::exists(path + QStringLiteral(".recovering")));
}

INSTANTIATE_TEST_SUITE_P(
    Repair, BackupWithoutLog,
    ::testing::Values(BackupCase{"OpenAsItIs", WayOn::openAsItIs},
                      BackupCase{"JournalDeletedAfterTheStart", WayOn::journalDeletedAfterTheStart},
                      BackupCase{"JournalDeletedAfterACommand", WayOn::journalDeletedAfterACommand}),
    [](const auto &info) { return std::string(info.param.name); });

// Recover killed after it moved files aside, then a folder backup puts
// them back under their names with the very bytes Recover began with (the
// kept copies stay): a kept name that holds the same bytes counts as
// moved, and the next start finishes the repair.
class RepairFilesRestoredAsTheyWere : public ::testing::TestWithParam<QString>
{
};

TEST_P(RepairFilesRestoredAsTheyWere, TheNextStartFinishesTheRepair)
{
    TempDocuments home;
    const QString folder = home.documentsFolder();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    const DamagedFiles damaged = makeDamagedLibrary(path);
    const Child child = runChild(path, true, GetParam());
    ASSERT_TRUE(child.killed) << child.steps.join(", ").toStdString();
    writeBytes(path, damaged.file);
    writeBytes(path + QStringLiteral("-wal"), damaged.wal);
    writeBytes(path + QStringLiteral("-shm"), damaged.shm);

    StartedMainWindow w{QSize(1000, 700)};
    QPointer<LibraryProblemPage> page = w.problemPage();
    ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
    ASSERT_EQ(page->state(), LibraryProblemPage::State::recovered) << page->message().toStdString();
    expectKeptWhole(page->keptPath(), damaged);
    QTest::mouseClick(page->openLibraryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
    EXPECT_EQ(qint64(w.context->database()->select(w.context->database()->books()).size()), damaged.books);
    EXPECT_EQ(countIn(path, QStringLiteral("SELECT count(*) FROM highlight_sync_records")), damaged.highlights);
    EXPECT_FALSE(LibraryRepair::hasRepairLeftovers(path));
    // One kept copy, and none left under the library's names.
    EXPECT_EQ(QDir(folder).entryList({QStringLiteral("quorvel.sqlite.damaged-*[0-9]")}).size(), 1);
    EXPECT_NE(fileBytes(path), damaged.file);
}

INSTANTIATE_TEST_SUITE_P(Repair, RepairFilesRestoredAsTheyWere,
                         ::testing::Values(QStringLiteral("kept quorvel.sqlite-wal"),
                                           QStringLiteral("kept quorvel.sqlite-shm"),
                                           QStringLiteral("kept quorvel.sqlite")),
                         [](const auto &info) {
                             return std::string(info.param.endsWith(u"-wal")   ? "AfterTheLogWasKept"
                                                : info.param.endsWith(u"-shm") ? "AfterItsIndexWasKept"
                                                                               : "AfterTheFileWasKept");
                         });

INSTANTIATE_TEST_SUITE_P(
    Repair, RepairFilesPutBack,
    ::testing::Values(HandCase{"BackupAfterTheDamagedFileWasKept", QStringLiteral("kept quorvel.sqlite"), false,
                               {QStringLiteral("quorvel.sqlite"), QStringLiteral("quorvel.sqlite-wal")},
                               Remedy::moveNamedOut},
                      HandCase{"GoodLibraryBeforeTheDamagedFileWasMoved", QStringLiteral("journal"), false,
                               {QStringLiteral("quorvel.sqlite"), QStringLiteral("quorvel.sqlite-wal")},
                               Remedy::deleteJournal},
                      HandCase{"BackupAfterTheDamagedFileWasKeptUnderAnOlderJournal",
                               QStringLiteral("kept quorvel.sqlite"), true, {}, Remedy::moveNamedOut}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
