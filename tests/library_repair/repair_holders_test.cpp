// One holder during a repair. Another window of the process lets go of the
// library while the main window recovers it: its writes meanwhile are
// refused in plain words, and afterwards land in the recovered library.
// A holder that does not let go (another program) makes Recover say so and
// change nothing. quorvel-bookctl, run in a loop while Recover runs, meets
// the lock and says the library is being repaired; every call that said it
// saved is in the recovered library, and the kept file is the damaged one
// byte for byte. The tools refuse a library whose repair was cut short, and
// `quorvel-bookctl repair` finishes it.
#include "library_repair/repair_fixture.h"

#include "app/library_problem_page.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/database_write_sharing.h"
#include "core/database/library_repair.h"
#include "core/database/sqlite_connection.h"
#include "l10n/app_localizations.h"
#include "platform/window_shared_state.h"
#include "shared/widgets/write_failure_notice.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>

namespace {

using namespace repair_fixture;
using State = LibraryProblemPage::State;

// The id doubles as the marker the tests look for later ('before', 'during', 'after'). Book 1 must
// be one of the library's own books, which makeHolderLibrary's 30 provide.
HighlightSyncRecord holderHighlight(const QString &id)
{
    return HighlightSyncRecord{.uuid = id,
                               .userId = QStringLiteral("guest"),
                               .bookUuid = bookUuid(1),
                               .type = QStringLiteral("note"),
                               .noteContent = QStringLiteral("typed in another window"),
                               .createdAt = QDateTime::currentDateTime(),
                               .updateTime = QDateTime::currentDateTime(),
                               .isDeleted = false};
}

// A library at the documents folder of home with one page of its reading
// history zeroed (reads and writes of books and highlights still work).
QString makeHolderLibrary(const TempDocuments &home)
{
    const QString folder = home.documentsFolder();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    // The history must fill at least two leaf pages, since the query below takes the second one.
    // The 30 books and 40 highlights are the counts the tests expect back after a repair.
    makeLibrary(path, QDir(folder).filePath(QStringLiteral("books")),
                LibrarySize{.books = 30, .highlights = 40, .sessions = 200, .lookups = 10});
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        // dbstat lists each page of the table's tree. OFFSET 1 skips the first leaf, so the root
        // and the other leaves stay readable and only part of the history is lost.
        const auto leaf = c.select(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'reading_session_records' AND "
                                                  "pagetype = 'leaf' ORDER BY path LIMIT 1 OFFSET 1"));
        EXPECT_FALSE(leaf.empty());
        // SQLite reads a page from the log before the file, so a copy left in the log would hide
        // the zeroed page. The checkpoint moves every page into the file and empties the log
        // first.
        c.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        zeroPages(path, {int(leaf.front().readInt(QStringLiteral("pageno")))});
    }
    return path;
}


// Clicks button and waits for the work it starts to end; false when the wait runs out or the page
// is deleted meanwhile. The QPointer lets the wait notice that deletion.
bool actOn(QPointer<LibraryProblemPage> page, QPushButton *button)
{
    // Made before the click, because a change emitted within the click itself would be missed by a
    // later spy.
    QSignalSpy changes(page.data(), &LibraryProblemPage::stateChanged);
    QTest::mouseClick(button, Qt::LeftButton);
    return waitFor([&] {
        // One change is only the step into busy, so at least two are needed and the last must not
        // be busy. For example, busy then recovered ends the wait, while busy alone does not. A
        // deleted page ends it at once, and the final "&& page" turns that into false.
        return !page || (changes.count() >= 2 && changes.last().at(0).value<State>() != State::busy);
    }) && page;
}

TEST(RepairHolders, AnotherWindowOfTheProgramLetsGoAndWritesIntoTheRecoveredLibrary)
{
    TempDocuments home;
    const QString path = makeHolderLibrary(home);
    // The damage has to be in the file before the window starts, because the problem page comes
    // from that start. If there is none, the assertion below prints the startup error instead.
    StartedMainWindow w{QSize(1000, 700)};
    QPointer<LibraryProblemPage> page = w.problemPage();
    ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();

    // A reader window of the same process, with the library open.
    AppDatabase reader(AppDatabase::openConnection());
    // This joins the reader to the window's shared state, the same object that announces the
    // repair below. The holder in the next test has no such link.
    DatabaseWriteSharing sharing(reader, w.context->sharedState());
    // The log was emptied when the library was made, so this write gives it frames for the repair
    // to read and keep.
    reader.upsertHighlightSyncRecord(holderHighlight(QStringLiteral("before")));

    // While the repair runs, its writes are refused with the plain reason.
    std::optional<WriteFailure> refused;
    QObject::connect(&w.context->sharedState(), &WindowSharedState::libraryRepairChanged, &reader,
                     [&](const QString &, bool running) {
                         // The signal also comes with running false; writing then would test the
                         // wrong moment, so only the start of a repair is answered.
                         if (!running)
                             return;
                         try {
                             reader.upsertHighlightSyncRecord(holderHighlight(QStringLiteral("during")));
                         } catch (const DatabaseError &error) {
                             // A write that went through would throw nothing and leave refused
                             // empty, which the has_value assertion after the repair catches.
                             refused = error.writeFailure();
                         }
                     });
    // The damaged file and its log as the repair finds them: closing the
    // window's connection copies nothing of the log into the file.
    const QByteArray file = fileBytes(path);
    const QByteArray log = fileBytes(path + QStringLiteral("-wal"));
    // With an empty log, the comparison of the kept -wal below would prove nothing.
    ASSERT_FALSE(log.isEmpty());
    ASSERT_TRUE(actOn(page, page->recoverButton()));
    ASSERT_EQ(page->state(), State::recovered) << page->message().toStdString();
    EXPECT_EQ(fileBytes(page->keptPath()), file);
    EXPECT_EQ(fileBytes(page->keptPath() + QStringLiteral("-wal")), log);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->reason, WriteFailure::Reason::libraryRepairing);
    EXPECT_EQ(WriteFailureNotice::reasonText(*refused, AppLocalizations::english()),
              AppLocalizations::english().writeFailureLibraryRepairing(QDir::toNativeSeparators(path)));

    // Afterwards the same window writes into the recovered library.
    reader.upsertHighlightSyncRecord(holderHighlight(QStringLiteral("after")));
    // The set has to match exactly: a refused write that landed anyway would add 'during', and a
    // repair that passed over the log could lose 'before'.
    EXPECT_EQ(keysOf(path, "highlight_sync_records", "uuid", "uuid IN ('before', 'during', 'after')"),
              (QSet<QString>{QStringLiteral("before"), QStringLiteral("after")}));
    // Had the reader gone on with its old handle, 'after' would have gone into the file that was
    // moved aside.
    EXPECT_TRUE(keysOf(page->keptPath(), "highlight_sync_records", "uuid", "uuid = 'after'").isEmpty());
}

TEST(RepairHolders, AHolderThatDoesNotLetGoMakesRecoverSaySoAndChangeNothing)
{
    TempDocuments home;
    const QString path = makeHolderLibrary(home);
    const QByteArray damaged = fileBytes(path);
    // Another program's connection: nothing tells it to let go.
    AppDatabase other(QueryExecutor::forFile(path));
    // SQLite puts off reading a file until the first statement, so this query is what makes the
    // connection a real holder.
    other.customSelect(QStringLiteral("SELECT count(*) FROM books"));

    try {
        LibraryRepair::recover(path, QDateTime::currentDateTime(), {}, 100);
        FAIL() << "recovered under another holder";
    } catch (const DatabaseError &error) {
        EXPECT_EQ(error.writeFailure().reason, WriteFailure::Reason::libraryInUse);
    }
    EXPECT_EQ(fileBytes(path), damaged);
    // The pattern needs a dot after "sqlite", so it finds a journal, a half-built library or a
    // kept file (.repair, .recovering, .damaged-...), but not the holder's own quorvel.sqlite-wal.
    EXPECT_EQ(QDir(QFileInfo(path).path()).entryList({QStringLiteral("quorvel.sqlite.*")}), QStringList());
    // Starting a new library would also move the file from under the holder, so it has to refuse
    // in the same way.
    EXPECT_THROW(LibraryRepair::startNew(path, QDateTime::currentDateTime(), {}, 100), DatabaseError);
    EXPECT_EQ(fileBytes(path), damaged);
}

QString toolPath(const QString &name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
}

struct ToolRun
{
    // Stays -1 for a tool that crashed or was killed, so that it matches neither of the codes the
    // tests expect, 0 for done and 1 for refused.
    int exitCode = -1;
    QString out;
};

ToolRun runTool(const QString &name, const QStringList &args)
{
    QProcess process;
    process.start(toolPath(name), args);
    ToolRun run;
    if (!process.waitForFinished(kLoadedMachineWaitMs)) {
        process.kill();
        // Waits for the killed process to end, so that the exit status read below is its final
        // one.
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Standard output comes first, so callers can parse its first line as the JSON answer. With
    // both streams in one text, a message printed on each of them counts as two.
    run.out = QString::fromUtf8(process.readAllStandardOutput() + process.readAllStandardError());
    return run;
}

TEST(RepairHolders, ACommandInALoopMeetsTheLockAndNothingItSavedIsLost)
{
    if (!QFileInfo::exists(toolPath(QStringLiteral("quorvel-bookctl"))))
        GTEST_SKIP() << "quorvel-bookctl is not built";
    TempDocuments home;
    const QString path = makeHolderLibrary(home);
    const QString documents = QFileInfo(path).path();

    // quorvel-bookctl adds a note per call, as a script would, until told
    // to stop; each call's exit and words are kept.
    struct Call
    {
        int exitCode;
        QString out;
    };
    // Sized in full before the thread starts: the thread fills one element per call and nothing is
    // reallocated. The size also bounds the loop, which ends after 400 calls even if stop is never
    // set.
    std::vector<Call> calls(400);
    std::atomic<int> done{0};
    std::atomic<int> saved{0};
    std::atomic<bool> stop{false};
    // The process is made and waited for inside this thread; waitForFinished needs no event loop
    // there.
    std::thread loop([&] {
        for (size_t i = 0; i < calls.size() && !stop; ++i) {
            // Each call gets its own place and its own text, so a saved note can be traced to its
            // call: call 0 marks ch9.xhtml_1:0 to 1:5 with the note loop-0.
            const ToolRun run =
                runTool(QStringLiteral("quorvel-bookctl"),
                        {QStringLiteral("highlights"), QStringLiteral("add"), bookUuid(2),
                         QStringLiteral("OEBPS/ch9.xhtml_%1:0").arg(i + 1), QStringLiteral("OEBPS/ch9.xhtml_%1:5").arg(i + 1),
                         QStringLiteral("--note"), QStringLiteral("loop-%1").arg(i), QStringLiteral("--documents"),
                         documents});
            calls[i] = Call{run.exitCode, run.out};
            saved += run.exitCode == 0 ? 1 : 0;
            ++done;
        }
    });
    // Recover starts only once some notes are saved, so that the library it reads already holds
    // rows of the loop.
    ASSERT_TRUE(waitFor([&] { return saved >= 3; })) << "the command never saved";

    QHash<QString, QByteArray> atLock;
    std::optional<ToolRun> during;
    const LibraryRecovery recovery =
        LibraryRepair::recover(path, QDateTime::currentDateTime(), [&](const QString &step) {
            // The lock is held from before the build: the files as the
            // repair read them, and a call made now meets the lock.
            if (step == u"built") {
                // The loop writes until the lock is taken, so bytes read before recover could be
                // out of date by the time the file is kept. Read under the lock, they must equal
                // the kept files.
                for (const QString &suffix : {QString(), QStringLiteral("-wal")})
                    atLock.insert(suffix, fileBytes(path + suffix));
                // Whether a call of the loop meets the lock is a matter of timing; this one surely
                // does. Its note does not start with "loop-", which keeps it out of the count
                // below.
                during = runTool(QStringLiteral("quorvel-bookctl"),
                                 {QStringLiteral("highlights"), QStringLiteral("add"), bookUuid(2),
                                  QStringLiteral("OEBPS/ch8.xhtml_1:0"), QStringLiteral("OEBPS/ch8.xhtml_1:5"),
                                  QStringLiteral("--note"), QStringLiteral("during-the-repair"),
                                  QStringLiteral("--documents"), documents});
            }
        });
    // The loop runs one call at a time, so at most one was under way when recover returned.
    // Waiting for three more saves (from 7 to 10, say) therefore shows calls that began after the
    // repair.
    const int savedBefore = saved;
    ASSERT_TRUE(waitFor([&] { return saved >= savedBefore + 3; })) << "the command never saved after the repair";
    stop = true;
    // After the join no other thread touches calls, so its elements can be read without a lock.
    loop.join();

    ASSERT_TRUE(recovery.schemaRead);
    ASSERT_TRUE(during.has_value());
    EXPECT_EQ(during->exitCode, 1) << during->out.toStdString();
    EXPECT_TRUE(during->out.contains(
        AppLocalizations::english().writeFailureLibraryRepairing(QDir::toNativeSeparators(path))))
        << during->out.toStdString();
    EXPECT_EQ(during->out.count(QStringLiteral("is being repaired")), 1) << "said twice: " << during->out.toStdString();
    EXPECT_FALSE(keysOf(path, "highlight_sync_records", "note_content", "note_content = 'during-the-repair'").isEmpty()
                 && during->exitCode == 0)
        << "a call said it saved during the repair and its note is not in the recovered library";
    EXPECT_EQ(fileBytes(recovery.keptPath), atLock.value(QString()));
    EXPECT_EQ(fileBytes(recovery.keptPath + QStringLiteral("-wal")), atLock.value(QStringLiteral("-wal")));
    const QSet<QString> notes = keysOf(path, "highlight_sync_records", "note_content", "note_content LIKE 'loop-%'");
    const QString repairing = AppLocalizations::english().writeFailureLibraryRepairing(QDir::toNativeSeparators(path));
    int refused = 0;
    // Only the first done elements were filled: after 12 calls, those from 0 to 11.
    for (int i = 0; i < done; ++i) {
        SCOPED_TRACE(calls[size_t(i)].out.toStdString());
        if (calls[size_t(i)].exitCode == 0) {
            EXPECT_TRUE(notes.contains(QStringLiteral("loop-%1").arg(i))) << "a saved note is missing";
        } else {
            // A call that did not save must have been refused by the lock and have left no note. A
            // crash or a timeout gives -1 and fails here too.
            ++refused;
            EXPECT_EQ(calls[size_t(i)].exitCode, 1);
            EXPECT_TRUE(calls[size_t(i)].out.contains(repairing));
            EXPECT_FALSE(notes.contains(QStringLiteral("loop-%1").arg(i)));
        }
    }
    // Printed and not checked, since how many calls meet the lock depends on the machine's speed.
    std::cout << "calls: " << done << ", refused while repairing: " << refused << std::endl;
}

TEST(RepairHolders, ToolsRefuseALibraryWhoseRepairWasCutShortAndRepairFinishesIt)
{
    if (!QFileInfo::exists(toolPath(QStringLiteral("quorvel-bookctl"))))
        GTEST_SKIP() << "quorvel-bookctl is not built";
    TempDocuments home;
    const QString path = makeHolderLibrary(home);
    const QString documents = QFileInfo(path).path();
    const QByteArray damaged = fileBytes(path);

    // A repair that fails half-way (here after the file was moved aside)
    // puts everything back as it was.
    EXPECT_THROW(LibraryRepair::recover(path, QDateTime::currentDateTime(),
                                        [](const QString &step) {
                                            // A plain runtime_error, not a DatabaseError, shows
                                            // that recover undoes its steps for a foreign
                                            // exception as well and passes it on.
                                            if (step == u"kept quorvel.sqlite")
                                                throw std::runtime_error("stopped");
                                        }),
                 std::runtime_error);
    EXPECT_EQ(fileBytes(path), damaged);
    EXPECT_FALSE(LibraryRepair::isRepairPending(path));
    EXPECT_EQ(QDir(documents).entryList({QStringLiteral("quorvel.sqlite.*")}), QStringList());

    // A kill instead leaves the journal written and the file moved aside.
    const QString kept = LibraryRepair::damagedNameFor(path, QDateTime::currentDateTime());
    // The repair to be finished needs a built library here. A copy of the damaged one will do,
    // because the steps below read only its books, whose pages are whole.
    ASSERT_TRUE(QFile::copy(path, path + QStringLiteral(".recovering")));
    {
        // The block closes the journal, so its text is on disk before another process reads it.
        QFile journal(path + QStringLiteral(".repair"));
        ASSERT_TRUE(journal.open(QIODevice::WriteOnly));
        // The journal names the kept file without its folder. Its 30 books agree with the library
        // and with the answer expected below.
        journal.write(QByteArrayLiteral("{\"action\":\"recover\",\"kept\":\"") + QFileInfo(kept).fileName().toUtf8()
                      + QByteArrayLiteral("\",\"recovery\":{\"books\":30}}"));
    }
    ASSERT_TRUE(QFile::rename(path, kept));
    ASSERT_TRUE(LibraryRepair::isRepairPending(path));

    const ToolRun list = runTool(QStringLiteral("quorvel-bookctl"),
                                 {QStringLiteral("list"), QStringLiteral("--documents"), documents});
    EXPECT_EQ(list.exitCode, 1);
    EXPECT_TRUE(list.out.contains(
        AppLocalizations::english().writeFailureLibraryRepairCutShort(QDir::toNativeSeparators(path))))
        << list.out.toStdString();
    EXPECT_EQ(list.out.count(QStringLiteral("was cut short")), 1) << "said twice: " << list.out.toStdString();
    // The name is free at this moment, and opening a database for writing could create an empty
    // one there, in the way of the recovered file.
    EXPECT_FALSE(QFileInfo::exists(path)) << "a tool made a library where the repaired one goes";

    const ToolRun repair = runTool(QStringLiteral("quorvel-bookctl"),
                                   {QStringLiteral("repair"), QStringLiteral("--documents"), documents});
    ASSERT_EQ(repair.exitCode, 0) << repair.out.toStdString();
    const auto answer = nlohmann::json::parse(repair.out.section(QLatin1Char('\n'), 0, 0).toStdString());
    EXPECT_EQ(answer.value("finishedInterrupted", false), true);
    // The default of -1 makes an answer without the key fail instead of passing for a count.
    EXPECT_EQ(answer.value("books", -1), 30);
    EXPECT_FALSE(LibraryRepair::isRepairPending(path));
    EXPECT_EQ(fileBytes(kept), damaged);

    const ToolRun again = runTool(QStringLiteral("quorvel-bookctl"),
                                  {QStringLiteral("list"), QStringLiteral("--documents"), documents});
    EXPECT_EQ(again.exitCode, 0) << again.out.toStdString();
    EXPECT_EQ(again.out.count(QStringLiteral("\"uuid\"")), 30);
}

TEST(RepairHolders, RepairCommandRecoversADamagedLibraryAndLeavesAHealthyOneAlone)
{
    if (!QFileInfo::exists(toolPath(QStringLiteral("quorvel-bookctl"))))
        GTEST_SKIP() << "quorvel-bookctl is not built";
    TempDocuments home;
    const QString path = makeHolderLibrary(home);
    const QString documents = QFileInfo(path).path();
    const QByteArray damaged = fileBytes(path);

    const ToolRun repair = runTool(QStringLiteral("quorvel-bookctl"),
                                   {QStringLiteral("repair"), QStringLiteral("--documents"), documents});
    ASSERT_EQ(repair.exitCode, 0) << repair.out.toStdString();
    const auto answer = nlohmann::json::parse(repair.out.section(QLatin1Char('\n'), 0, 0).toStdString());
    EXPECT_EQ(answer.value("damaged", false), true);
    EXPECT_EQ(answer.value("books", -1), 30);
    // The tool counts highlights with and without a note apart, so only their sum is known to be
    // 40. If one key were absent, its -1 would spoil the sum (40 - 1 = 39).
    EXPECT_EQ(answer.value("notes", -1) + answer.value("highlights", -1), 40);
    // Compared as a whole list: naming anything besides the history, whose page was zeroed, would
    // fail.
    EXPECT_EQ(answer["notRecoveredInFull"], nlohmann::json::array({"readingHistory"}));
    EXPECT_EQ(fileBytes(QString::fromStdString(answer.value("kept", std::string()))), damaged);

    const ToolRun healthy = runTool(QStringLiteral("quorvel-bookctl"),
                                    {QStringLiteral("repair"), QStringLiteral("--documents"), documents});
    ASSERT_EQ(healthy.exitCode, 0) << healthy.out.toStdString();
    // The default is true, so the tool has to say outright that the library is not damaged.
    EXPECT_EQ(nlohmann::json::parse(healthy.out.section(QLatin1Char('\n'), 0, 0).toStdString()).value("damaged", true),
              false);
    // The name must end in a digit, which leaves out a -wal beside the kept file. A single match
    // means the second run moved nothing aside.
    EXPECT_EQ(QDir(documents).entryList({QStringLiteral("quorvel.sqlite.damaged-*[0-9]")}).size(), 1);
}

} // namespace
