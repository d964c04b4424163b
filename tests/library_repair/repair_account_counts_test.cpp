// The damaged-library page counts what Recover gave back of the library's
// own account (the remembered one, else the guest), never the rows other
// accounts keep in the same file.
#include "library_repair/repair_fixture.h"

#include "app/library_problem_page.h"
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "core/database/library_salvage.h"
#include "core/database/sqlite_connection.h"
#include "l10n/app_localizations.h"
#include "platform/preferences_store.h"
#include "support/started_main_window.h"
#include "support/temp_documents.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

using namespace repair_fixture;

struct AccountCase
{
    const char *name;
    // The account remembered from the last run; empty for none.
    const char *remembered;
    // Whose rows the page counts.
    const char *counted;
};

void PrintTo(const AccountCase &row, std::ostream *out)
{
    *out << row.name;
}

const AccountCase kAccountCases[] = {
    {"Guest", "", "guest"},
    {"RememberedAccount", "reader-1", "reader-1"},
};

// Rows of an account beside the guest's: books (two in a collection),
// highlights and notes of them.
void addAccountRows(const QString &path, const QString &user, int books)
{
    SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
    c.executeScript(QStringLiteral("BEGIN;"));
    for (int i = 0; i < books; ++i) {
        const QString uuid = QStringLiteral("%1-book-%2").arg(user).arg(i);
        c.execute(QStringLiteral("INSERT INTO books (uuid, user_id, title, file_path, format, collection) "
                                 "VALUES (?, ?, ?, '', 'epub', ?)"),
                  {uuid, user, QStringLiteral("Book %1 of %2").arg(i).arg(user),
                   i < 2 ? SqlValue(QStringLiteral("Shelf of %1").arg(user)) : SqlValue()});
        for (int j = 0; j < 3; ++j) {
            c.execute(QStringLiteral("INSERT INTO highlight_sync_records (uuid, user_id, book_uuid, type, note_content) "
                                     "VALUES (?, ?, ?, 'note', ?)"),
                      {QStringLiteral("%1-hl-%2").arg(uuid).arg(j), user, uuid,
                       j == 0 ? SqlValue() : SqlValue(QStringLiteral("a note of %1").arg(user))});
        }
    }
    c.executeScript(QStringLiteral("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
}

qint64 countIn(const QString &path, const QString &sql, const QString &user)
{
    SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
    return std::get<qint64>(c.select(sql, {user}).front().values().front());
}

class AccountCounts : public ::testing::TestWithParam<AccountCase>
{
};

TEST_P(AccountCounts, ThePageCountsTheLibrarysOwnAccount)
{
    const AccountCase &row = GetParam();
    TempDocuments home;
    const QString folder = home.documentsFolder();
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    makeLibrary(path, QDir(folder).filePath(QStringLiteral("books")),
                LibrarySize{.books = 12, .highlights = 30, .sessions = 200, .lookups = 10, .mentions = 0});
    addAccountRows(path, QStringLiteral("reader-1"), 5);
    addAccountRows(path, QStringLiteral("reader-2"), 9);
    if (*row.remembered) {
        PreferencesStore prefs;
        prefs.setBool("auth_is_signed_in", true);
        prefs.setString("auth_user_id", row.remembered);
    }
    {
        // One page of the reading history: the books and highlights stay.
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        const auto leaf = c.select(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'reading_session_records' AND "
                                                  "pagetype = 'leaf' ORDER BY path LIMIT 1 OFFSET 1"));
        ASSERT_FALSE(leaf.empty());
        c.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
        zeroPages(path, {int(leaf.front().readInt(QStringLiteral("pageno")))});
    }

    StartedMainWindow w{QSize(1000, 700)};
    QPointer<LibraryProblemPage> page = w.problemPage();
    ASSERT_NE(page, nullptr) << w.context->startupError().toStdString();
    QSignalSpy changes(page.data(), &LibraryProblemPage::stateChanged);
    QTest::mouseClick(page->recoverButton(), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !page || page->state() == LibraryProblemPage::State::recovered; }) && page)
        << (page ? page->message().toStdString() : std::string());

    const QString user = QString::fromLatin1(row.counted);
    const QString live = QStringLiteral("SELECT count(*) FROM highlight_sync_records h JOIN books b ON b.uuid = "
                                        "h.book_uuid AND b.user_id = h.user_id WHERE h.is_deleted = 0 AND h.user_id = ? AND ");
    const qint64 books = countIn(path, QStringLiteral("SELECT count(*) FROM books WHERE user_id = ?"), user);
    const qint64 collections = countIn(path,
                                       QStringLiteral("SELECT count(DISTINCT collection) FROM books WHERE user_id = ? "
                                                      "AND collection IS NOT NULL AND collection != ''"),
                                       user);
    const qint64 notes = countIn(path, live + QStringLiteral("h.note_content IS NOT NULL AND h.note_content != ''"), user);
    const qint64 highlights = countIn(path, live + QStringLiteral("(h.note_content IS NULL OR h.note_content = '')"), user);
    ASSERT_GT(books, 0);
    ASSERT_GT(notes, 1);
    const auto counted = [](qint64 n, const QString &what) {
        return QStringLiteral("%1 %2%3").arg(n).arg(what, n == 1 ? QString() : QStringLiteral("s"));
    };
    EXPECT_TRUE(page->message().contains(QStringLiteral("%1, %2 (%3 with notes) and %4")
                                             .arg(counted(books, QStringLiteral("book")),
                                                  counted(highlights + notes, QStringLiteral("highlight")))
                                             .arg(notes)
                                             .arg(counted(collections, QStringLiteral("collection")))))
        << page->message().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Account, AccountCounts, ::testing::ValuesIn(kAccountCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The work of counting what a library reaches, in steps of SQLite's
// virtual machine (the same on any machine), for a library of `books`
// books with ten highlights each, half of them notes, and a few notes
// whose book is gone.
qint64 countingWork(int books)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("quorvel.sqlite"));
    {
        AppDatabase db(QueryExecutor::forFile(path));
        db.getSetting(QStringLiteral("made"));
    }
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        c.executeScript(QStringLiteral("BEGIN;"));
        for (int i = 0; i < books; ++i) {
            const QString uuid = QStringLiteral("book-%1").arg(i);
            c.execute(QStringLiteral("INSERT INTO books (uuid, title, file_path, format) VALUES (?, ?, '', 'epub')"),
                      {uuid, QStringLiteral("Book %1").arg(i)});
            for (int j = 0; j < 10; ++j) {
                c.execute(QStringLiteral("INSERT INTO highlight_sync_records (uuid, book_uuid, type, note_content) "
                                         "VALUES (?, ?, 'note', ?)"),
                          {QStringLiteral("%1-hl-%2").arg(uuid).arg(j),
                           SqlValue(j == 9 ? uuid + QStringLiteral("-gone") : uuid),
                           j % 2 == 0 ? SqlValue() : SqlValue(QStringLiteral("a note"))});
            }
        }
        c.executeScript(QStringLiteral("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    QStringList statements;
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::ownReadOnly);
        c.setStatementHook([&statements](const QString &sql) { statements << sql; });
        const LibraryRecovery counts = LibrarySalvage::countReachable(c);
        EXPECT_EQ(counts.books, books);
        EXPECT_EQ(counts.highlights, 5 * books);
        EXPECT_EQ(counts.notes, 4 * books);
        EXPECT_EQ(counts.unattachedNotes, books);
    }
    // The same statements again, each stepped through and measured.
    qint64 steps = 0;
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    for (const QString &sql : std::as_const(statements)) {
        sqlite3_stmt *statement = nullptr;
        const QByteArray text = sql.toUtf8();
        EXPECT_EQ(sqlite3_prepare_v2(db, text.constData(), int(text.size()), &statement, nullptr), SQLITE_OK)
            << text.constData();
        while (sqlite3_step(statement) == SQLITE_ROW) {
        }
        steps += sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close_v2(db);
    return steps;
}

// Counted by a look at the books for every highlight, a library of 3,000
// books and 30,000 highlights took minutes to count, and Recover counts
// twice (for its journal, then for the page).
TEST(CountingWork, GrowsWithTheLibraryNotWithItsBooksTimesItsHighlights)
{
    const qint64 small = countingWork(100);
    const qint64 large = countingWork(400);
    // Four times the rows: about four times the work (a little more for the
    // deeper indexes), where a look at every book per highlight makes it
    // sixteen.
    EXPECT_LT(large, 6 * small) << small << " steps, then " << large;
}

} // namespace
