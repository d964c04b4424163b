// A library file damaged while the program was closed (a zeroed page, a
// file cut short, a file that is not a database at all), and a library
// that cannot be opened or made. The main window finds the damage when it
// starts and shows the damaged-library page instead of failing writes
// later; recovering keeps every row that can still be read and the damaged
// file byte for byte; a new library leaves the books' files alone; the
// tools say it in plain words instead of aborting or hanging.
#include "write_failures/failing_library.h"

#include "app/library_problem_page.h"
#include "app/my_app.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/database/sqlite_connection.h"
#include "core/theme/app_theme.h"
#include "l10n/app_localizations.h"
#include "services/theme_manager.h"
#include "shared/widgets/write_failure_notice.h"
#include "support/started_main_window.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {


using Counts = QHash<QString, qint64>;
using State = LibraryProblemPage::State;

// Enough rows that each table spans several pages: a zeroed page then
// loses its own rows only.
constexpr int kBooks = 240;
constexpr int kNotes = 240;
constexpr int kHighlights = 400;
const QStringList kTables{QStringLiteral("books"), QStringLiteral("annotations"),
                          QStringLiteral("highlight_sync_records"), QStringLiteral("setting_entries")};

QString bookUuid(int i)
{
    return QStringLiteral("book-%1").arg(i, 4, 10, QLatin1Char('0'));
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The books' files: names and contents.
QByteArray folderDigest(const QString &folder)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringList files;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext();)
        files << it.next();
    files.sort();
    for (const QString &file : files) {
        hash.addData(file.toUtf8());
        hash.addData(fileBytes(file));
    }
    return hash.result();
}

QString booksFolder(const FailingLibrary &library)
{
    return library.documentsFolder() + QStringLiteral("/books");
}

// A library with books, notes, highlights and the dark theme, written and
// closed (everything in the main file); answers the rows of each table.
Counts makeLibrary(FailingLibrary &library)
{
    {
        AppDatabase db(QueryExecutor::forFile(library.databasePath()));
        db.saveSetting(QStringLiteral("appTheme"), QStringLiteral("dark"));
        db.saveSetting(QStringLiteral("isDark"), QStringLiteral("true"));
    }
    {
        SqliteConnection c(library.databasePath(), SqliteConnection::OpenMode::readWrite);
        c.executeScript(QStringLiteral("BEGIN;"));
        for (int i = 0; i < kBooks; ++i) {
            c.execute(QStringLiteral("INSERT INTO books (uuid, title, file_path, format, description) "
                                     "VALUES (?, ?, ?, 'epub', ?)"),
                      {bookUuid(i), QStringLiteral("Book %1").arg(i),
                       booksFolder(library) + QStringLiteral("/%1/book.epub").arg(bookUuid(i)),
                       QStringLiteral("A description. ").repeated(12)});
        }
        for (int i = 0; i < kNotes; ++i) {
            c.execute(QStringLiteral("INSERT INTO annotations (id, type, book_uuid, note_content, highlighted_text) "
                                     "VALUES (?, 'note', ?, ?, ?)"),
                      {QStringLiteral("note-%1").arg(i), bookUuid(i % 7), QStringLiteral("My note %1. ").arg(i).repeated(6),
                       QStringLiteral("the text")});
        }
        for (int i = 0; i < kHighlights; ++i) {
            c.execute(QStringLiteral("INSERT INTO highlight_sync_records (uuid, type, book_uuid, content_id, "
                                     "start_node_id, start_offset, end_node_id, end_offset, note_content) "
                                     "VALUES (?, 'highlight', ?, 'ch1.xhtml', 'ch1.xhtml_1', 0, 'ch1.xhtml_1', 5, ?)"),
                      {QStringLiteral("hl-%1").arg(i, 4, 10, QLatin1Char('0')), bookUuid(i % 3),
                       QStringLiteral("Highlight note %1. ").arg(i).repeated(4)});
        }
        c.executeScript(QStringLiteral("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    for (int i = 0; i < 2; ++i) {
        QDir().mkpath(booksFolder(library) + QLatin1Char('/') + bookUuid(i));
        QFile book(booksFolder(library) + QStringLiteral("/%1/book.epub").arg(bookUuid(i)));
        EXPECT_TRUE(book.open(QIODevice::WriteOnly));
        book.write(QByteArray("PK book bytes ").repeated(100 + i));
    }
    Counts counts;
    for (const QString &table : kTables)
        counts.insert(table, library.count(table));
    return counts;
}

// What a recovery keeps: the rows of each table (tables not named keep all
// of theirs), tables that may lose rows without their number being known,
// or nothing at all.
struct Expected
{
    Counts rows;
    QStringList atMost;
    bool nothingReadable = false;
};

enum class Leaf { first, middle, last };

// A leaf page of a table or index, in key order: its number and how many
// entries it holds.
std::pair<int, int> leafOf(const QString &path, const QString &tree, Leaf which)
{
    SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
    const auto rows = c.select(
        QStringLiteral("SELECT pageno, ncell FROM dbstat WHERE name = ? AND pagetype = 'leaf' ORDER BY path"), {tree});
    if (which != Leaf::first) {
        EXPECT_GE(rows.size(), 3u) << tree.toStdString() << " is too small to lose one page of it";
    }
    if (rows.empty())
        return {0, 0};
    const size_t at = which == Leaf::first ? 0 : which == Leaf::middle ? rows.size() / 2 : rows.size() - 1;
    const QueryRow &row = rows.at(at);
    return {int(row.readInt(QStringLiteral("pageno"))), int(row.readInt(QStringLiteral("ncell")))};
}

void zeroPage(const QString &path, int page)
{
    ASSERT_GT(page, 1);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(qint64(page - 1) * 4096);
    file.write(QByteArray(4096, '\0'));
}

Expected zeroTablePage(FailingLibrary &library, const Counts &before, const QString &table, Leaf which)
{
    const auto [page, cells] = leafOf(library.databasePath(), table, which);
    zeroPage(library.databasePath(), page);
    Expected expected;
    expected.rows.insert(table, before.value(table) - cells);
    return expected;
}

// Reading goes on after the lost page.
Expected zeroBooks(FailingLibrary &library, const Counts &before)
{
    return zeroTablePage(library, before, QStringLiteral("books"), Leaf::middle);
}

// The newest books are lost: their ids are still never handed out again.
Expected zeroLastBooks(FailingLibrary &library, const Counts &before)
{
    return zeroTablePage(library, before, QStringLiteral("books"), Leaf::last);
}

Expected zeroHighlights(FailingLibrary &library, const Counts &before)
{
    return zeroTablePage(library, before, QStringLiteral("highlight_sync_records"), Leaf::middle);
}

// The reading sessions (none yet: the table's one page) are lost; no row
// of the tables counted here is.
Expected zeroReadingSessions(FailingLibrary &library, const Counts &)
{
    zeroPage(library.databasePath(),
             leafOf(library.databasePath(), QStringLiteral("reading_session_records"), Leaf::first).first);
    return {};
}

// The first leaf of the books' uuid index (the whole index, when it fits
// on one page): book-0000 can no longer be looked up by its uuid, and no
// row is lost.
Expected zeroIndex(FailingLibrary &library, const Counts &)
{
    zeroPage(library.databasePath(), leafOf(library.databasePath(), QStringLiteral("sqlite_autoindex_books_1"), Leaf::first).first);
    return {};
}

// The header and the schema's first page: the tables, the settings among
// them, are found on their own pages.
Expected zeroSchemaPage(FailingLibrary &library, const Counts &)
{
    QFile file(library.databasePath());
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    file.write(QByteArray(4096, '\0'));
    return {};
}

Expected cutInHalf(FailingLibrary &library, const Counts &)
{
    const QString path = library.databasePath();
    const qint64 pages = QFileInfo(path).size() / 4096;
    const qint64 kept = pages / 2;
    Expected expected;
    {
        // A table whose pages all lie before the cut keeps all its rows.
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        for (const QString &table : kTables) {
            const auto rows = c.select(QStringLiteral("SELECT max(pageno) AS last FROM dbstat WHERE name = ?"), {table});
            if (rows.front().readInt(QStringLiteral("last")) > kept)
                expected.atMost << table;
        }
    }
    EXPECT_TRUE(QFile::resize(path, kept * 4096));
    EXPECT_FALSE(expected.atMost.isEmpty());
    return expected;
}

Expected notADatabase(FailingLibrary &library, const Counts &)
{
    QFile file(library.databasePath());
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QByteArray("This is not a library, only text.\n").repeated(300));
    Expected expected;
    expected.nothingReadable = true;
    return expected;
}

struct DamageCase
{
    const char *name;
    Expected (*damage)(FailingLibrary &library, const Counts &before);
    // A command of quorvel-bookctl that reads the damaged part; empty for
    // none.
    QStringList bookctl;
    // Whether quorvel-reader meets the damage when it looks book-0000 up.
    bool reader;
    // Whether the row also starts a new library from the damaged one.
    bool startNew;
};

void PrintTo(const DamageCase &row, std::ostream *out)
{
    *out << row.name;
}

struct ToolRun
{
    int exitCode = -1;
    bool crashed = false;
    QStringList lines;
};

// Runs a tool built beside this test on the library; none when it is not
// built.
std::optional<ToolRun> runTool(const QString &name, const QStringList &args)
{
    const QString tool = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    if (!QFileInfo::exists(tool))
        return std::nullopt;
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, args);
    ToolRun run;
    // A command that hangs fails here, with its own message.
    EXPECT_TRUE(process.waitForFinished(kLoadedMachineWaitMs)) << name.toStdString() << " hangs";
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    run.crashed = process.exitStatus() == QProcess::CrashExit;
    run.exitCode = process.exitCode();
    for (const QByteArray &line : process.readAll().split('\n'))
        run.lines << QString::fromUtf8(line);
    return run;
}

// The command ended (no abort, no hang) with a failure whose text is the
// plain sentence; SQLite's text only on the "details: " line after it.
void expectToldDamaged(const std::optional<ToolRun> &run, const QString &sentence, const char *what)
{
    SCOPED_TRACE(what);
    if (!run)
        return;
    EXPECT_FALSE(run->crashed);
    EXPECT_NE(run->exitCode, 0);
    const qsizetype at = run->lines.indexOf(sentence) >= 0
                             ? run->lines.indexOf(sentence)
                             : run->lines.indexOf(QStringLiteral("{\"error\":\"%1\"}").arg(sentence));
    ASSERT_GE(at, 0) << run->lines.join(QLatin1Char('\n')).toStdString();
    ASSERT_LT(at + 1, run->lines.size());
    EXPECT_TRUE(run->lines.at(at + 1).startsWith(QStringLiteral("details: "))) << run->lines.at(at + 1).toStdString();
    for (const QString &line : run->lines) {
        if (!line.startsWith(QStringLiteral("details: ")) && !line.startsWith(QStringLiteral("quorvel."))) {
            EXPECT_FALSE(line.contains(QStringLiteral("SQL"))) << line.toStdString();
        }
    }
}

void expectToolsTellTheDamage(const FailingLibrary &library, const DamageCase &row)
{
    const QString documents = library.documentsFolder();
    const QString sentence = AppLocalizations::english().writeFailureDamaged(
        QDir::toNativeSeparators(QFileInfo(library.databasePath()).canonicalFilePath()));
    if (!row.bookctl.isEmpty())
        expectToldDamaged(runTool(QStringLiteral("quorvel-bookctl"),
                                  row.bookctl + QStringList{QStringLiteral("--documents"), documents}),
                          sentence, "quorvel-bookctl");
    if (row.reader)
        expectToldDamaged(runTool(QStringLiteral("quorvel-reader"), {QStringLiteral("--documents"), documents,
                                                                     QStringLiteral("--quit"), bookUuid(0)}),
                          sentence, "quorvel-reader");
}


void expectPlainWords(const LibraryProblemPage &page)
{
    const QString shown = page.title() + page.message();
    for (const char *technical : {"SQL", "malformed", "quick_check", "code 11", "code 26"})
        EXPECT_FALSE(shown.contains(QLatin1String(technical))) << shown.toStdString();
}

// Clicks one of the page's actions and waits for what came of it (the
// page turns busy, then to its outcome).
bool act(QPointer<LibraryProblemPage> page, QPushButton *button)
{
    QSignalSpy changes(page.data(), &LibraryProblemPage::stateChanged);
    QTest::mouseClick(button, Qt::LeftButton);
    return waitFor([&] {
        return !page || (changes.count() >= 2 && changes.last().at(0).value<State>() != State::busy);
    }) && page;
}

class DamagedLibrary : public ::testing::TestWithParam<DamageCase>
{
};

TEST_P(DamagedLibrary, TheMainWindowRecoversWhatCanBeReadAndKeepsTheDamagedFile)
{
    REQUIRE_FAILING_VOLUMES();
    const DamageCase &row = GetParam();
    const AppLocalizations &l10n = AppLocalizations::english();
    FailingLibrary library;
    const QString path = library.databasePath();
    const Counts before = makeLibrary(library);
    const QByteArray books = folderDigest(booksFolder(library));
    const Expected expected = row.damage(library, before);
    const QByteArray damaged = fileBytes(path);

    expectToolsTellTheDamage(library, row);
    EXPECT_EQ(fileBytes(path), damaged) << "a tool wrote on the damaged file";

    {
        StartedMainWindow w{QSize(1000, 700)};
        QPointer<LibraryProblemPage> page = w.problemPage();
        ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
        EXPECT_EQ(page->kind(), LibraryProblemPage::Kind::damaged);
        EXPECT_EQ(page->title(), l10n.libraryDamagedTitle());
        EXPECT_TRUE(page->message().contains(QDir::toNativeSeparators(path))) << page->message().toStdString();
        expectPlainWords(*page);
        EXPECT_FALSE(page->details().isEmpty());
        EXPECT_EQ(w.context->libraryFailure()->reason, WriteFailure::Reason::damaged);
        // The check read the file and wrote nothing on it.
        EXPECT_EQ(fileBytes(path), damaged);
        // The stored theme, where the settings can still be read.
        const bool dark = !expected.nothingReadable;
        EXPECT_EQ(AppTheme::of(page).scaffoldBackgroundColor,
                  (dark ? AppTheme::dark() : AppTheme::light()).scaffoldBackgroundColor);
        saveWidgetSnapshot(&w.host, QStringLiteral("damaged-library-%1").arg(QLatin1String(row.name)));

        ASSERT_TRUE(act(page, page->recoverButton()));
        if (expected.nothingReadable) {
            EXPECT_EQ(page->state(), State::nothingReadable) << page->message().toStdString();
            EXPECT_EQ(fileBytes(path), damaged) << "nothing read, yet the file was changed";
            EXPECT_FALSE(page->recoverButton()->isVisible());
            // The way on that is left: a new library, the file kept.
            ASSERT_TRUE(page->startNewButton()->isVisible());
            ASSERT_TRUE(act(page, page->startNewButton()));
            ASSERT_EQ(page->state(), State::startedNew) << page->message().toStdString();
            EXPECT_EQ(fileBytes(page->keptPath()), damaged);
            QTest::mouseClick(page->openLibraryButton(), Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
            EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
        } else {
            ASSERT_EQ(page->state(), State::recovered) << page->message().toStdString();
            EXPECT_EQ(fileBytes(page->keptPath()), damaged);
            EXPECT_TRUE(page->message().contains(QDir::toNativeSeparators(page->keptPath())));
            EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
            // A highlight lives in both tables, each a copy of the other:
            // what either kept comes back in both (this library writes its
            // notes in one and its highlights in the other).
            const QStringList copies{QStringLiteral("annotations"), QStringLiteral("highlight_sync_records")};
            qint64 highlights = 0;
            bool highlightsAtMost = false;
            for (const QString &table : copies) {
                highlights += expected.rows.value(table, before.value(table));
                highlightsAtMost = highlightsAtMost || expected.atMost.contains(table);
            }
            for (const QString &table : kTables) {
                SCOPED_TRACE(table.toStdString());
                const qint64 now = library.count(table);
                if (copies.contains(table)) {
                    if (highlightsAtMost) {
                        EXPECT_LE(now, highlights);
                    } else {
                        EXPECT_EQ(now, highlights);
                    }
                } else if (expected.atMost.contains(table)) {
                    EXPECT_LE(now, before.value(table));
                } else {
                    EXPECT_EQ(now, expected.rows.value(table, before.value(table)));
                }
            }
            EXPECT_TRUE(page->message().contains(QString::number(library.count(QStringLiteral("books")))));
            EXPECT_EQ(library.count(QStringLiteral("sqlite_sequence"), QStringLiteral("name = 'books' AND seq = %1").arg(kBooks)),
                      1);
            saveWidgetSnapshot(&w.host, QStringLiteral("recovered-library-%1").arg(QLatin1String(row.name)));
            QTest::mouseClick(page->openLibraryButton(), Qt::LeftButton);
            ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
            EXPECT_TRUE(w.context->startupError().isEmpty());
            EXPECT_FALSE(w.context->libraryFailure().has_value());
        }
    }
    EXPECT_EQ(folderDigest(booksFolder(library)), books);
    if (!row.startNew)
        return;

    // The same damaged file again, and a new library this time.
    for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")})
        QFile::remove(path + suffix);
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    {
        StartedMainWindow w{QSize(1000, 700)};
        QPointer<LibraryProblemPage> page = w.problemPage();
        ASSERT_NE(page, nullptr);
        ASSERT_TRUE(act(page, page->startNewButton()));
        ASSERT_EQ(page->state(), State::startedNew) << page->message().toStdString();
        EXPECT_EQ(fileBytes(page->keptPath()), damaged);
        EXPECT_TRUE(page->message().contains(QDir::toNativeSeparators(page->keptPath())));
        EXPECT_TRUE(page->message().contains(QDir::toNativeSeparators(booksFolder(library))));
        QTest::mouseClick(page->openLibraryButton(), Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
        EXPECT_EQ(w.context->database()->select(w.context->database()->books()).size(), 0u);
        // The new library keeps the look the window had.
        EXPECT_EQ(w.context->themeManager().themeId(), QStringLiteral("dark"));
    }
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
    EXPECT_EQ(folderDigest(booksFolder(library)), books);
}

INSTANTIATE_TEST_SUITE_P(
    Damage, DamagedLibrary,
    ::testing::Values(DamageCase{"BooksPage", zeroBooks, {QStringLiteral("list")}, false, true},
                      DamageCase{"LastBooksPage", zeroLastBooks, {QStringLiteral("list")}, false, false},
                      DamageCase{"IndexPage", zeroIndex, {}, true, false},
                      DamageCase{"HighlightsPage", zeroHighlights,
                                 {QStringLiteral("highlights"), QStringLiteral("list"), bookUuid(0)}, false, false},
                      DamageCase{"SchemaPage", zeroSchemaPage, {QStringLiteral("list")}, true, false},
                      DamageCase{"CutInHalf", cutInHalf,
                                 {QStringLiteral("highlights"), QStringLiteral("list"), bookUuid(0)}, false, false},
                      DamageCase{"ReadingSessionsPage", zeroReadingSessions, {QStringLiteral("stats"), bookUuid(0)},
                                 false, false},
                      DamageCase{"NotADatabase", notADatabase, {QStringLiteral("list")}, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// A repair that cannot be written (a full disk, a folder that cannot be
// written) says so, leaves the damaged file where and as it was and nothing
// half-made beside it, and works once the disk lets it.
TEST(DamagedLibraryRepair, ARepairThatCannotBeWrittenLeavesEverythingAsItWas)
{
    REQUIRE_FAILING_VOLUMES();
    const AppLocalizations &l10n = AppLocalizations::english();
    FailingLibrary library;
    const QString path = library.databasePath();
    const Counts before = makeLibrary(library);
    const Expected expected = zeroBooks(library, before);
    const QByteArray damaged = fileBytes(path);
    library.fail(DiskFailure::full);

    StartedMainWindow w{QSize(1000, 700)};
    QPointer<LibraryProblemPage> page = w.problemPage();
    ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
    ASSERT_TRUE(act(page, page->recoverButton()));
    ASSERT_EQ(page->state(), State::actionFailed);
    EXPECT_TRUE(page->message().contains(l10n.libraryRepairFailed() + QLatin1Char(' ') + l10n.writeFailureDiskFull()))
        << page->message().toStdString();
    expectPlainWords(*page);
    EXPECT_EQ(fileBytes(path), damaged);
    EXPECT_EQ(QDir(library.documentsFolder()).entryList({QStringLiteral("quorvel.sqlite.*")}), QStringList());
    EXPECT_TRUE(page->startNewButton()->isEnabled());

    // Nor can it be moved aside where the folder cannot be written.
    library.heal();
    library.fail(DiskFailure::notWritable);
    ASSERT_TRUE(act(page, page->startNewButton()));
    ASSERT_EQ(page->state(), State::actionFailed);
    EXPECT_TRUE(page->message().contains(
        l10n.writeFailureNotWritable(QDir::toNativeSeparators(library.documentsFolder()))))
        << page->message().toStdString();
    EXPECT_EQ(fileBytes(path), damaged);
    EXPECT_EQ(QDir(library.documentsFolder()).entryList({QStringLiteral("quorvel.sqlite.*")}), QStringList());

    library.heal();
    ASSERT_TRUE(act(page, page->recoverButton()));
    ASSERT_EQ(page->state(), State::recovered) << page->message().toStdString();
    EXPECT_EQ(fileBytes(page->keptPath()), damaged);
    EXPECT_EQ(library.count(QStringLiteral("books")), expected.rows.value(QStringLiteral("books")));
}

// A reader window that meets the damage as it opens the library says so in
// plain words and leaves the repair to the main window: it offers no action
// and changes nothing in the file.
TEST(DamagedLibraryReaderWindow, SaysTheFileIsDamagedAndLeavesTheRepairToTheMainWindow)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    const QString path = library.databasePath();
    zeroBooks(library, makeLibrary(library));
    const QByteArray damaged = fileBytes(path);

    QWidget host;
    host.resize(900, 600);
    QPointer<WindowContext> context = new WindowContext(
        {QStringLiteral("multi_window"), QStringLiteral("2"),
         QStringLiteral(R"({"type":"reader","bookUuid":"book-0001","filePath":"/nowhere/book.epub","format":"epub"})")},
        nullptr, &host, WindowChannels{}, &host);
    host.show();
    context->main();
    ASSERT_TRUE(waitFor([&] { return context->root() != nullptr; }));
    auto *page = qobject_cast<LibraryProblemPage *>(context->root());
    ASSERT_NE(page, nullptr) << context->startupError().toStdString();
    EXPECT_EQ(page->kind(), LibraryProblemPage::Kind::damagedElsewhere);
    EXPECT_EQ(page->message(), AppLocalizations::english().writeFailureDamaged(QDir::toNativeSeparators(path)));
    for (QPushButton *action : {page->recoverButton(), page->startNewButton(), page->retryButton()})
        EXPECT_FALSE(action->isVisible());
    EXPECT_EQ(fileBytes(path), damaged);
}

struct UnopenableCase
{
    const char *name;
    DiskFailure failure;
    WriteFailure::Reason reason;
};

void PrintTo(const UnopenableCase &row, std::ostream *out)
{
    *out << row.name;
}

class UnopenableLibrary : public ::testing::TestWithParam<UnopenableCase>
{
};

// A library that cannot even be made: the page says why, and Retry opens
// it once the disk lets it.
TEST_P(UnopenableLibrary, SaysWhyAndRetryOpensItOnceTheDiskLetsIt)
{
    REQUIRE_FAILING_VOLUMES();
    const AppLocalizations &l10n = AppLocalizations::english();
    FailingLibrary library;
    library.fail(GetParam().failure);
    StartedMainWindow w{QSize(1000, 700)};
    QPointer<LibraryProblemPage> page = w.problemPage();
    ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
    EXPECT_EQ(page->kind(), LibraryProblemPage::Kind::cannotOpen);
    EXPECT_EQ(page->failure().reason, GetParam().reason);
    EXPECT_EQ(page->title(), l10n.libraryCannotOpenTitle());
    EXPECT_TRUE(page->message().contains(WriteFailureNotice::reasonText(page->failure(), l10n)))
        << page->message().toStdString();
    expectPlainWords(*page);
    EXPECT_TRUE(page->retryButton()->isVisible());
    saveWidgetSnapshot(&w.host, QStringLiteral("unopenable-library-%1").arg(QLatin1String(GetParam().name)));

    // Still not: the page stays, and says so again.
    QTest::mouseClick(page->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.problemPage() && w.problemPage() != page; }));
    page = w.problemPage();
    EXPECT_EQ(page->failure().reason, GetParam().reason);

    library.heal();
    QTest::mouseClick(page->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
    EXPECT_EQ(library.integrity(), QStringLiteral("ok"));
}

// The check at start reads a healthy library where nothing can be written
// beside it, and finds nothing: the window shows the library, read-only.
TEST_P(UnopenableLibrary, AHealthyLibraryOnTheSameDiskStillOpensForReading)
{
    REQUIRE_FAILING_VOLUMES();
    FailingLibrary library;
    const Counts before = makeLibrary(library);
    {
        // Used before: the settings a first start stores are there.
        StartedMainWindow first{QSize(1000, 700)};
        ASSERT_TRUE(waitFor([&] { return first.showsLibrary(); }));
    }
    const QByteArray bytes = fileBytes(library.databasePath());
    library.fail(GetParam().failure);
    StartedMainWindow w{QSize(1000, 700)};
    ASSERT_TRUE(waitFor([&] { return w.showsLibrary(); })) << w.context->startupError().toStdString();
    EXPECT_EQ(w.problemPage(), nullptr);
    EXPECT_TRUE(w.context->database()->isReadOnly());
    EXPECT_EQ(qint64(w.context->database()->select(w.context->database()->books()).size()),
              before.value(QStringLiteral("books")));
    library.heal();
    EXPECT_EQ(fileBytes(library.databasePath()), bytes);
}

INSTANTIATE_TEST_SUITE_P(Disk, UnopenableLibrary,
                         ::testing::Values(UnopenableCase{"Full", DiskFailure::full, WriteFailure::Reason::diskFull},
                                           UnopenableCase{"NotWritable", DiskFailure::notWritable,
                                                          WriteFailure::Reason::notWritable}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
