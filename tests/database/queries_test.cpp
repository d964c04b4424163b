/*
 * Runs typed writes, reads, watched queries, transactions and path re-rooting of AppDatabase
 * against a real SQLite file. Tests that touch storage build their own FreshDatabase, so no rows
 * pass from one test to the next, and f.second() opens another connection to the same file for the
 * two-window checks. Data goes in through companions, which carry only the columns that were set,
 * and comes back as row structs compared field by field or whole. Watched reads are recorded by
 * Listener, whose list of row counts shows both how often a result came and what state it was read
 * from. Deliveries are checked straight after the write, without running an event loop.
 */
#include "database_test_support.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Names a column and a value but no table, so the same filter serves books and bookSyncRecords,
// and either of two connections.
const Where kU1 = Where::eq(QStringLiteral("uuid"), QStringLiteral("u1"));

// The uuid also ends the file path, so "u1" is stored with "/b/u1". Optional columns go in through
// others; those left unset take the table's defaults.
void addBook(AppDatabase &db, const QString &uuid, BooksCompanion others = {})
{
    db.insert(db.books(), BooksCompanion::insert(uuid, QStringLiteral("Title"), QStringLiteral("/b/") + uuid,
                                                 QStringLiteral("epub"), others));
}

// Counts the results a watched read delivers.
struct Listener
{
    // A QObject can be neither copied nor moved, so neither can Listener. The callback below
    // captures this, and that pointer needs the address to stay the same.
    QObject context;
    // One entry per delivery: the length counts emissions, and each value is the number of rows in
    // that result.
    std::vector<size_t> sizes;
    template <class Q>
    void attach(Q &query)
    {
        // The callback is generic because typed watches and custom selects deliver different row
        // types; it needs nothing from the rows but size().
        query.listen(&context, [this](const auto &rows) { sizes.push_back(rows.size()); });
    }
};

TEST(QueriesTest, UpsertUpdatesOnlyTheCarriedColumns)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // No row has this uuid yet, so the upsert inserts one, with an author and a rate for the
    // second call to leave alone.
    db.upsert(db.bookSyncRecords(), BookSyncRecordsCompanion::insert(QStringLiteral("u1"), QStringLiteral("First"), QStringLiteral("epub"),
                                                                     {.author = QStringLiteral("Soseki"), .rate = 4}));
    // The same uuid hits the existing row. Title, format and an explicit null description are
    // carried; author and rate are absent and must not be reset to null or a default.
    db.upsert(db.bookSyncRecords(), BookSyncRecordsCompanion::insert(QStringLiteral("u1"), QStringLiteral("Second"), QStringLiteral("pdf"),
                                                                     {.description = std::nullopt}));
    const auto rows = db.select(db.bookSyncRecords());
    // A single row shows that the conflict became an update and not a second insert.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].title, QStringLiteral("Second"));
    EXPECT_EQ(rows[0].format, QStringLiteral("pdf"));
    EXPECT_EQ(rows[0].author, QStringLiteral("Soseki")); // absent: kept
    EXPECT_EQ(rows[0].rate, 4);
}

TEST(QueriesTest, ReplaceWritesTheWholeRowAndNeverInserts)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Both dates are whole seconds because that is all the database keeps; a fraction would make
    // the full comparison at the end fail.
    const BookSyncRecord record{.uuid = "u1", .userId = "guest", .title = "T", .author = "A", .format = "epub",
                                .createdAt = QDateTime::fromSecsSinceEpoch(100), .rate = 3,
                                .updateTime = QDateTime::fromSecsSinceEpoch(200)};
    // With no stored row to match, replace returns false and leaves the table empty. That is how
    // it differs from upsert.
    EXPECT_FALSE(db.replace(db.bookSyncRecords(), record));
    EXPECT_TRUE(db.select(db.bookSyncRecords()).empty());

    db.insert(db.bookSyncRecords(), record);
    // In copyWith a present null clears the field. Replace must therefore write NULL over the
    // stored "A" and not skip the column as a partial update would.
    const BookSyncRecord changed = record.copyWith({.author = std::nullopt, .rate = 5});
    EXPECT_TRUE(db.replace(db.bookSyncRecords(), changed));
    // Comparing the whole record also catches a column that replace left out or changed by
    // mistake.
    EXPECT_EQ(db.selectSingle(db.bookSyncRecords(), kU1), changed);
}

TEST(QueriesTest, UpdateAndDeleteWithFilter)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Two guests and one other user: a filter on guest must touch two of the three rows, so an
    // ignored filter would show up as a count of 3.
    addBook(db, QStringLiteral("u1"), {.userId = QStringLiteral("guest")});
    addBook(db, QStringLiteral("u2"), {.userId = QStringLiteral("guest")});
    addBook(db, QStringLiteral("u3"), {.userId = QStringLiteral("user")});
    const Where guest = Where::eq(QStringLiteral("user_id"), QStringLiteral("guest"));
    // The return value is the number of rows changed. The companion carries progress alone, so the
    // other columns stay as inserted.
    EXPECT_EQ(db.update(db.books(), BooksCompanion{.progress = 0.5}, guest), 2);
    // 0.5 has an exact binary form, so an equality filter on the stored real finds it. The third
    // book still has the default 0.0.
    EXPECT_EQ(db.select(db.books(), Where::eq(QStringLiteral("progress"), 0.5)).size(), 2u);
    // Both conditions must hold, so of the two guests only u2 goes.
    EXPECT_EQ(db.deleteWhere(db.books(), guest && Where::eq(QStringLiteral("uuid"), QStringLiteral("u2"))), 1);
    // An empty list matches no row. If it were treated as no filter at all, this call would empty
    // the table.
    EXPECT_EQ(db.deleteWhere(db.books(), Where::in(QStringLiteral("uuid"), {})), 0);
    // Three books less one deleted leaves u1 and u3.
    EXPECT_EQ(db.select(db.books(), {}, QStringLiteral("uuid")).size(), 2u);
}

TEST(QueriesTest, SingleReads)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // For a missing row one call returns nullopt and the other throws; callers choose by whether
    // absence is normal for them.
    EXPECT_EQ(db.selectSingleOrNull(db.books(), kU1), std::nullopt);
    EXPECT_THROW(db.selectSingle(db.books(), kU1), DatabaseError);
    addBook(db, QStringLiteral("u1"));
    addBook(db, QStringLiteral("u2"));
    EXPECT_EQ(db.selectSingle(db.books(), kU1).uuid, QStringLiteral("u1"));
    // Several matches are an error, never "the first one".
    EXPECT_THROW(db.selectSingleOrNull(db.books(), Where()), DatabaseError);
    // A default Where sets no condition, so both books match.
    EXPECT_THROW(db.selectSingle(db.books(), Where()), DatabaseError);
}

TEST(QueriesTest, CustomStatementsBindTheirVariables)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Pasted into the SQL text, the quote would end the literal and the rest would run as a
    // statement. Bound as a variable, it is plain data and must come back unchanged.
    const QString hostile = QStringLiteral("x'); DROP TABLE books; --");
    // An empty SqlValue binds NULL. The last argument names the table the statement writes to,
    // which the SQL text is not asked for.
    db.customStatement(QStringLiteral("INSERT INTO setting_entries (key, value) VALUES (?, ?)"), {hostile, SqlValue{}},
                       {QStringLiteral("setting_entries")});
    const auto rows = db.customSelect(QStringLiteral("SELECT key, value FROM setting_entries WHERE key = ?"), {hostile});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].readString(QStringLiteral("key")), hostile);
    EXPECT_EQ(rows[0].readNullableString(QStringLiteral("value")), std::nullopt);
    // This read would throw if the bound text had been run and the books table were gone.
    EXPECT_NO_THROW(db.select(db.books()));
    // A wrong number of variables is refused.
    EXPECT_THROW(db.customSelect(QStringLiteral("SELECT ? + ?"), {qint64(1)}), DatabaseError);
    // So is more than one statement in one text.
    EXPECT_THROW(db.customStatement(QStringLiteral("DELETE FROM books; DELETE FROM annotations")), DatabaseError);
}

TEST(QueriesTest, WatchedReadEmitsAtOnceAndAfterEveryCommittedWrite)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    auto query = db.watch(db.books());
    Listener listener;
    listener.attach(*query);
    // Attaching delivers the current result at once, here an empty table, so a listener needs no
    // separate first read.
    EXPECT_EQ(listener.sizes, (std::vector<size_t>{0}));

    addBook(db, QStringLiteral("u1"));
    EXPECT_EQ(listener.sizes, (std::vector<size_t>{0, 1}));

    // A write to another table is not the query's business.
    db.saveSetting(QStringLiteral("k"), QStringLiteral("v"));
    EXPECT_EQ(listener.sizes.size(), 2u);

    // Two writes in one transaction: one emission, after commit.
    db.transaction([&] {
        addBook(db, QStringLiteral("u2"));
        addBook(db, QStringLiteral("u3"));
        // The two rows are written but not committed, so the listener must not have heard of them
        // yet.
        EXPECT_EQ(listener.sizes.size(), 2u);
    });
    // The count goes from 1 straight to 3; a 2 in between would mean an emission per write.
    EXPECT_EQ(listener.sizes, (std::vector<size_t>{0, 1, 3}));

    // A rolled-back write: nothing.
    EXPECT_THROW(db.transaction([&] {
        addBook(db, QStringLiteral("u4"));
        throw std::runtime_error("stop");
    }),
                 std::runtime_error);
    EXPECT_EQ(listener.sizes.size(), 3u);

    // Another window's write is visible to reads but not announced here.
    auto other = f.second();
    // The write goes through another connection, and change announcements are made only by the
    // connection that wrote.
    addBook(*other, QStringLiteral("u5"));
    EXPECT_EQ(listener.sizes.size(), 3u);
    // u1, u2, u3 and u5 make four: u4 was rolled back, and u5 is read from the shared file
    // although it was not announced.
    EXPECT_EQ(db.select(db.books()).size(), 4u);

    // A single-row watch over a custom select.
    auto setting = db.watchCustomSelect(QStringLiteral("SELECT value FROM setting_entries WHERE key = ?"), {QStringLiteral("k")},
                                        {QStringLiteral("setting_entries")});
    Listener settingListener;
    settingListener.attach(*setting);
    db.saveSetting(QStringLiteral("k"), QStringLiteral("w"));
    // One row on attaching and one after the save, because saving the same key overwrites it. The
    // size cannot show the change, so the next check looks at the value.
    EXPECT_EQ(settingListener.sizes, (std::vector<size_t>{1, 1}));
    EXPECT_EQ(setting->value().front().readString(QStringLiteral("value")), QStringLiteral("w"));
}

TEST(QueriesTest, NestedTransactionsRollBackTogether)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // The inner action fails and the outer one swallows it: everything goes.
    EXPECT_THROW(db.transaction([&] {
        addBook(db, QStringLiteral("outer"));
        try {
            // An inner transaction has no rollback of its own. Its failure dooms the outer one, so
            // the outer call throws DatabaseError although its body caught the exception and
            // returned normally.
            db.transaction([&] {
                addBook(db, QStringLiteral("inner"));
                throw std::runtime_error("inner failed");
            });
        } catch (const std::runtime_error &) {
        }
        // Work done after the failed inner call is lost too: "outer", "inner" and "after" all
        // disappear.
        addBook(db, QStringLiteral("after"));
    }),
                 DatabaseError);
    EXPECT_TRUE(db.select(db.books()).empty());
    // The failed commit must also leave the transaction state, or later writes on this connection
    // would join a dead transaction.
    EXPECT_FALSE(db.inTransaction());

    // The outer action fails after a successful inner one: the inner writes go too.
    EXPECT_THROW(db.transaction([&] {
        // Returning from the inner call commits nothing by itself; its row waits for the outer
        // transaction.
        db.transaction([&] { addBook(db, QStringLiteral("inner")); });
        throw std::runtime_error("outer failed");
    }),
                 std::runtime_error);
    EXPECT_TRUE(db.select(db.books()).empty());

    // A validation error inside a transaction rolls back the earlier writes.
    EXPECT_THROW(db.transaction([&] {
        addBook(db, QStringLiteral("ok"));
        // An empty companion lacks the required columns, so this fails in validation and not in
        // SQLite. The exception reaches the caller with its own type.
        db.insert(db.books(), BooksCompanion{});
    }),
                 InvalidDataError);
    EXPECT_TRUE(db.select(db.books()).empty());

    // Success commits, and the value comes back.
    const int answer = db.transaction([&] {
        addBook(db, QStringLiteral("a"));
        // The value passes through both levels, so a caller can nest transactions and still return
        // a result.
        return db.transaction([&] {
            addBook(db, QStringLiteral("b"));
            return 42;
        });
    });
    EXPECT_EQ(answer, 42);
    // Reading through other connections proves the rows were committed; the writer itself would
    // see them even before that.
    EXPECT_EQ(f.second()->select(f.second()->books()).size(), 2u);
}

TEST(QueriesTest, TwoWindowsShareTheFileThroughTheWriteAheadLog)
{
    FreshDatabase f;
    auto other = f.second();
    addBook(*f.db, QStringLiteral("u1"));
    EXPECT_EQ(other->selectSingle(other->books(), kU1).uuid, QStringLiteral("u1"));
    other->update(other->books(), BooksCompanion{.progress = 0.25}, kU1);
    EXPECT_EQ(f.db->selectSingle(f.db->books(), kU1).progress, 0.25);
    // SQLite keeps the "-wal" file beside the database while connections are open, so its presence
    // shows that write-ahead logging is on.
    EXPECT_TRUE(QFile::exists(f.path() + QStringLiteral("-wal")));

    // A reader sees the last committed state while the other window writes.
    other->transaction([&] {
        other->update(other->books(), BooksCompanion{.progress = 0.75}, kU1);
        // The other connection has already written 0.75, but until it commits this one still reads
        // 0.25 and is not blocked.
        EXPECT_EQ(f.db->selectSingle(f.db->books(), kU1).progress, 0.25);
    });
    EXPECT_EQ(f.db->selectSingle(f.db->books(), kU1).progress, 0.75);
}

// One case for rerootPath: stored goes in, expected must come out. An empty optional stands for
// SQL NULL.
struct PathCase
{
    const char *name;
    std::optional<QString> stored;
    std::optional<QString> expected;
};

TEST(QueriesTest, NormalizeBookPaths)
{
    const QString docs = QStringLiteral("/new/root");
    // The path is cut at its first "/books/" and the tail is put behind the new folder:
    // "/old/root/books/1234/book.epub" with "/new/root" gives "/new/root/books/1234/book.epub".
    // Without such a segment the path is returned as it is.
    const std::vector<PathCase> cases = {
        {"re-rooted", QStringLiteral("/old/root/books/1234/book.epub"), QStringLiteral("/new/root/books/1234/book.epub")},
        {"no books segment", QStringLiteral("/elsewhere/1234/book.epub"), QStringLiteral("/elsewhere/1234/book.epub")},
        {"null stays null", std::nullopt, std::nullopt},
        {"empty stays empty", QString(), QString()},
        {"backslashes: tail kept as stored", QStringLiteral("C:\\data\\books\\1234\\book.epub"),
         QStringLiteral("/new/root/books/1234\\book.epub")},
        {"first books segment wins", QStringLiteral("/a/books/b/books/c.epub"), QStringLiteral("/new/root/books/b/books/c.epub")},
        {"already here", QStringLiteral("/new/root/books/9/book.pdf"), QStringLiteral("/new/root/books/9/book.pdf")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppDatabase::rerootPath(c.stored, docs), c.expected);
        // Re-rooting again changes nothing.
        EXPECT_EQ(AppDatabase::rerootPath(c.expected, docs), c.expected);
    }
    // A documents folder that itself contains "/books/" is not re-rooted again and again.
    const QString odd = QStringLiteral("/home/books/data");
    const auto once = AppDatabase::rerootPath(QStringLiteral("/old/books/1/b.epub"), odd);
    EXPECT_EQ(once, QStringLiteral("/home/books/data/books/1/b.epub"));
    // Cutting at the first "/books/" again would give
    // "/home/books/data/books/data/books/1/b.epub", so a path already under the folder must be
    // recognised before any cut.
    EXPECT_EQ(AppDatabase::rerootPath(once, odd), once);
}

TEST(QueriesTest, NormalizeBookPathsRewritesBooksAndLocalRecords)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.insert(db.books(), BooksCompanion::insert("u1", "T", "/old/books/u1/book.epub", "epub",
                                                 {.coverPath = QStringLiteral("/old/books/u1/cover.png"), .progress = 0.5}));
    db.insert(db.books(), BooksCompanion::insert("u2", "T", "/elsewhere/book.epub", "epub"));
    // The cover path is left out here to check that a null column stays null through the rewrite.
    db.insert(db.bookLocalRecords(), BookLocalRecordsCompanion::insert("u1", {.filePath = QStringLiteral("C:\\x\\books\\u1\\book.epub"),
                                                                              .cachePath = QStringLiteral("/old/books/u1/cache.json")}));
    auto query = db.watch(db.books());
    Listener listener;
    listener.attach(*query);

    db.normalizeBookPaths(QStringLiteral("/new"));
    const Book u1 = db.selectSingle(db.books(), kU1);
    EXPECT_EQ(u1.filePath, QStringLiteral("/new/books/u1/book.epub"));
    EXPECT_EQ(u1.coverPath, QStringLiteral("/new/books/u1/cover.png"));
    // Only path columns are rewritten; reading progress must survive.
    EXPECT_EQ(u1.progress, 0.5);
    EXPECT_EQ(db.selectSingle(db.books(), Where::eq(QStringLiteral("uuid"), QStringLiteral("u2"))).filePath,
              QStringLiteral("/elsewhere/book.epub"));
    const auto local = db.selectSingle(db.bookLocalRecords(), {});
    // The slashes around "books" are new, while the backslash in the tail is kept as stored.
    EXPECT_EQ(local.filePath, QStringLiteral("/new/books/u1\\book.epub"));
    EXPECT_EQ(local.coverPath, std::nullopt);
    EXPECT_EQ(local.cachePath, QStringLiteral("/new/books/u1/cache.json"));
    // The first entry came from attaching, so the whole run caused one emission for books,
    // although two paths in u1 changed.
    EXPECT_EQ(listener.sizes.size(), 2u);

    // The second run with the same folder writes nothing.
    db.normalizeBookPaths(QStringLiteral("/new"));
    // Rewriting equal values would still announce a change, so an unchanged count shows that
    // unchanged rows are skipped.
    EXPECT_EQ(listener.sizes.size(), 2u);
    EXPECT_EQ(db.selectSingle(db.books(), kU1), u1);
}

} // namespace
