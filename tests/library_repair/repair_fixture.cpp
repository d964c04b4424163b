/*
 * Builds library files with predictable content, damages them at the level of database pages, and
 * works out which rows the damage leaves reachable. makeLibrary fills a file in two passes, first
 * through AppDatabase and then with plain SQL, and makeLibraryOfKind adds an older schema, deleted
 * rows or an unmerged log around it. snapshot has to run while the file is still whole, since it
 * asks SQLite which leaf page holds which row. zeroPages, scribble and cutTo then write behind
 * SQLite's back, and readable compares their outcome with the snapshot. Page arithmetic here takes
 * 4096 bytes a page, with pages numbered from 1.
 */
#include "library_repair/repair_fixture.h"

#include "core/database/app_database.h"
#include "core/database/sqlite_connection.h"
#include "core/utils/book_folders.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

namespace repair_fixture {

namespace {

// Times count from one fixed second instead of the clock, so two runs store the same values and
// larger offsets are later times.
QDateTime fixtureTime(qint64 seconds)
{
    return QDateTime::fromSecsSinceEpoch(1'700'000'000 + seconds);
}

// For table and column names, which SQL cannot bind as parameters. The name itself must hold no
// double quote, as none is doubled here.
QString fixtureQuoted(const QString &name)
{
    return QLatin1Char('"') + name + QLatin1Char('"');
}

} // namespace

// Padded to four digits, so 7 gives book-0007 and text order equals number order up to 9999. The
// literal 'book-0001' in the inserts further down depends on this form.
QString bookUuid(int i)
{
    return QStringLiteral("book-%1").arg(i, 4, 10, QLatin1Char('0'));
}

// Hashes the uuid, not the bytes of the book's file: the database row and the file beside the book
// can both be given the same value without reading anything.
QString bookSourceMd5(int i)
{
    return QString::fromLatin1(QCryptographicHash::hash(bookUuid(i).toUtf8(), QCryptographicHash::Md5).toHex());
}

// Highlights and sessions are dealt out to the books by remainder, so size.books must be above
// zero whenever either of them is. The books' files come last and need no database.
void makeLibrary(const QString &path, const QString &booksFolder, const LibrarySize &size)
{
    {
        AppDatabase db(QueryExecutor::forFile(path));
        // One transaction around the whole first pass, so the many small writes share a single
        // commit.
        db.transaction([&] {
            for (int i = 0; i < size.books; ++i) {
                const QString uuid = bookUuid(i);
                const QString file = QDir(booksFolder).filePath(uuid + QStringLiteral("/book.epub"));
                BooksCompanion book =
                    BooksCompanion::insert(uuid, QStringLiteral("Book %1").arg(i), file, QStringLiteral("epub"));
                book.author = QStringLiteral("Author %1").arg(i % 9);
                book.description = QStringLiteral("A description of book %1. ").arg(i).repeated(5);
                book.createdAt = fixtureTime(i);
                book.progress = double(i % 10) / 10.0;
                book.rate = i % 6;
                // As an import stores it: how a book already in the library
                // is found again.
                book.sourceMd5 = bookSourceMd5(i);
                // The first match wins: books 0, 4 and 8 go to Classics, 7 and 14 to Later, and
                // 28, which divides by both, to Classics. The others, such as 1, are given no
                // collection.
                if (i % 4 == 0)
                    book.collection = QStringLiteral("Classics");
                else if (i % 7 == 0)
                    book.collection = QStringLiteral("Later");
                db.addBook(book);
            }
            for (int j = 0; j < size.highlights; ++j) {
                // Two of three highlights carry a note: 0, 3 and 6 are plain with a null note, 1,
                // 2, 4 and 5 are notes. With 12 books, highlight 13 belongs to book-0001.
                const bool note = j % 3 != 0;
                db.upsertHighlightSyncRecord(
                    HighlightSyncRecord{.uuid = QStringLiteral("hl-%1").arg(j, 4, 10, QLatin1Char('0')),
                                        .userId = QStringLiteral("guest"),
                                        .bookUuid = bookUuid(j % size.books),
                                        .contentId = QStringLiteral("OEBPS/ch%1.xhtml").arg(j % 5),
                                        .type = note ? QStringLiteral("note") : QStringLiteral("highlight"),
                                        .color = QStringLiteral("4294967040"),
                                        .highlightedText = QStringLiteral("the highlighted words %1").arg(j),
                                        .noteContent = note ? std::optional<QString>(QStringLiteral("My note %1").arg(j))
                                                            : std::nullopt,
                                        .startNodeId = QStringLiteral("OEBPS/ch1.xhtml_%1").arg(j),
                                        .startOffset = j % 7,
                                        .endNodeId = QStringLiteral("OEBPS/ch1.xhtml_%1").arg(j),
                                        .endOffset = 12,
                                        .createdAt = fixtureTime(1000 + j),
                                        .updateTime = fixtureTime(2000 + j),
                                        .isDeleted = false},
                    false);
            }
            db.saveSetting(QStringLiteral("appTheme"), QStringLiteral("dark"));
            // The values alone come to at least 150 times 54 bytes, about 8,100, so the settings
            // cannot fit on a single page and damage to one page need not take them all.
            for (int k = 0; k < 150; ++k)
                db.saveSetting(QStringLiteral("setting.%1").arg(k), QStringLiteral("a stored value %1; ").arg(k).repeated(3));
        });
    }
    {
        // Opened only after the AppDatabase has gone out of scope. The tables filled from here on
        // are written with direct SQL, so their column names must match the schema that
        // AppDatabase made.
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        c.executeScript(QStringLiteral("BEGIN;"));
        // Sessions start a minute apart and last 40 seconds, so they never overlap: session 2
        // starts 120 seconds after the base time and ends at 160.
        for (int s = 0; s < size.sessions; ++s) {
            c.execute(QStringLiteral("INSERT INTO reading_session_records (uuid, book_uuid, start_at, last_active_at, "
                                     "end_at, active_seconds, start_progress, end_progress, is_finished) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, 1)"),
                      {QStringLiteral("session-%1").arg(s), bookUuid(s % size.books), qint64(1'700'000'000 + s * 60),
                       qint64(1'700'000'030 + s * 60), qint64(1'700'000'040 + s * 60), qint64(40), 0.25, 0.5});
        }
        // Mentions 0, 5 and 10 are dismissed and the rest active. Even ones have a recommendation
        // text and odd ones a null, so both forms of the column occur.
        for (int m = 0; m < size.mentions; ++m) {
            c.execute(QStringLiteral("INSERT INTO book_name_extractions (id, user_id, title_key, display_title, status, "
                                     "recommendation_text, created_at, updated_at) VALUES (?, 'guest', ?, ?, ?, ?, ?, ?)"),
                      {QStringLiteral("mention-%1").arg(m), QStringLiteral("a title %1").arg(m),
                       QStringLiteral("A Title %1").arg(m), m % 5 == 0 ? QStringLiteral("dismissed") : QStringLiteral("active"),
                       m % 2 == 0 ? SqlValue(QStringLiteral("Read it for chapter %1").arg(m)) : SqlValue(),
                       qint64(1'700'000'000 + m), qint64(1'700'100'000 + m)});
        }
        // The term and its reading are Japanese, so the stored text takes several bytes a
        // character and shows whether text comes back intact.
        for (int l = 0; l < size.lookups; ++l) {
            c.execute(QStringLiteral("INSERT INTO dictionary_lookup_sync_records (uuid, term, reading, "
                                     "definition_json, source_language) VALUES (?, ?, ?, ?, 'ja')"),
                      {QStringLiteral("lookup-%1").arg(l), QStringLiteral("言葉%1").arg(l), QStringLiteral("ことば"),
                       QStringLiteral("{\"senses\":[\"word %1\"]}").arg(l)});
        }
        // A book added and removed: the books' counter stands past their
        // largest id, so that id is never handed out again.
        c.execute(QStringLiteral("INSERT INTO books (uuid, title, file_path, format) VALUES ('removed', 'Removed', '', "
                                 "'epub')"));
        // In a new file with 12 books the removed row takes id 13. Deleting it leaves 12 as the
        // largest id but 13 in the counter, a difference that the remaining rows alone cannot
        // tell.
        c.execute(QStringLiteral("DELETE FROM books WHERE uuid = 'removed'"));
        // The checkpoint has to follow the commit. It moves the log's pages into the file and
        // empties the log, so that code reading or damaging the main file by offset meets the real
        // rows.
        c.executeScript(QStringLiteral("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    // Each file is 14 bytes longer than the one before, 280 for book 0 and 294 for book 1, so a
    // mix-up between books shows in size and content. The bytes are no real EPUB.
    for (int i = 0; i < size.books; ++i) {
        const QString folder = QDir(booksFolder).filePath(bookUuid(i));
        QDir().mkpath(folder);
        QFile book(QDir(folder).filePath(QStringLiteral("book.epub")));
        EXPECT_TRUE(book.open(QIODevice::WriteOnly));
        book.write(QByteArray("PK book bytes ").repeated(20 + i));
        // Beside it, as an import keeps it: the source MD5.
        EXPECT_TRUE(BookFolders::writeSourceMd5(folder, bookSourceMd5(i)));
    }
}

// The ASSERT macros need a void function and leave only this one: after a failure the caller goes
// on with a half-made library unless it checks for it.
void makeLibraryOfKind(const QString &folder, const LibraryKind &kind)
{
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    // A null oldVersion means a new file in the current schema. Otherwise the script builds the
    // old one, and its connection closes with this block, before makeLibrary opens the same path.
    if (kind.oldVersion) {
        QFile script(QStringLiteral(QUORVEL_SOURCE_DIR "/tests/database/old_versions/") + QLatin1String(kind.oldVersion)
                     + QStringLiteral(".sql"));
        ASSERT_TRUE(script.open(QIODevice::ReadOnly)) << script.fileName().toStdString();
        SqliteConnection raw(path);
        raw.executeScript(QString::fromUtf8(script.readAll()));
    }
    // Opening it migrates an older file first.
    makeLibrary(path, QDir(folder).filePath(QStringLiteral("books")), kind.size);
    if (kind.deletedOnFreedPages) {
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        c.executeScript(QStringLiteral(
            "PRAGMA secure_delete=OFF; BEGIN;"
            "DELETE FROM highlight_sync_records WHERE uuid BETWEEN 'hl-0040' AND 'hl-0160';"
            "DELETE FROM annotations WHERE id BETWEEN 'hl-0040' AND 'hl-0160';"
            "DELETE FROM reading_session_records WHERE rowid BETWEEN 41 AND 100;"
            "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    if (kind.rowsInLog) {
        {
            // Freed pages, on the free list in the file itself.
            SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
            // Neighbouring rowids lie on neighbouring leaves, so removing a run of 60 empties
            // whole pages instead of thinning many. Without the checkpoint the free list would
            // still be in the log, where freePagesOf does not look.
            c.executeScript(QStringLiteral("DELETE FROM reading_session_records WHERE rowid BETWEEN 41 AND 100;"
                                           "PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        // Read before the new notes are written, since they take pages off this list again.
        const QSet<int> freed = freePagesOf(path);
        ASSERT_FALSE(freed.isEmpty());
        const QString held = QDir(folder).filePath(QStringLiteral("held.sqlite"));
        {
            SqliteConnection w(path, SqliteConnection::OpenMode::readWrite);
            // Turning automatic checkpoints off keeps the commits in the log. Otherwise SQLite
            // could copy them into the main file on its own, and the file would no longer list the
            // reused pages as free.
            w.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
            // Notes written one by one, each its own commit: their new leaves
            // take the freed pages.
            for (int i = 0; i < 30; ++i) {
                w.executeScript(QStringLiteral("BEGIN;"));
                const QString id = QStringLiteral("late-%1").arg(i, 2, 10, QLatin1Char('0'));
                const QString note = QStringLiteral("written last %1; ").arg(i).repeated(8);
                // The times start at 1,800,000,000, later than those makeLibrary stores, so these
                // are the newest notes by time as well. The same id and text go to annotations
                // too, to keep the two tables in step.
                w.execute(QStringLiteral("INSERT INTO highlight_sync_records (uuid, book_uuid, type, note_content, "
                                         "created_at, update_time) VALUES (?, 'book-0001', 'note', ?, ?, ?)"),
                          {id, note, qint64(1'800'000'000 + i), qint64(1'800'000'000 + i)});
                w.execute(QStringLiteral("INSERT INTO annotations (id, book_uuid, type, note_content, created_at, "
                                         "updated_at) VALUES (?, 'book-0001', 'note', ?, ?, ?)"),
                          {id, note, qint64(1'800'000'000 + i), qint64(1'800'000'000 + i)});
                w.executeScript(QStringLiteral("COMMIT;"));
            }
            // The file and its log as a kill leaves them.
            ASSERT_TRUE(QFile::copy(path, held));
            // Both copies are taken while w is still open: closing the last connection merges the
            // log into the file and deletes it, and the state wanted here would be gone.
            ASSERT_TRUE(QFile::copy(path + QStringLiteral("-wal"), held + QStringLiteral("-wal")));
        }
        // The merged file must go first, because QFile::rename does not replace an existing file.
        // A leftover -wal or -shm would belong to the other state. SQLite rebuilds the -shm from
        // the log on the next open.
        for (const char *suffix : {"", "-wal", "-shm"})
            QFile::remove(path + QLatin1String(suffix));
        ASSERT_TRUE(QFile::rename(held, path));
        ASSERT_TRUE(QFile::rename(held + QStringLiteral("-wal"), path + QStringLiteral("-wal")));
        // Some of the newest rows stand on pages the file lists as free.
        ASSERT_TRUE(pagesInLog(path).intersects(freed));
    }
}

// The log is copied only if there is one, under its matching name, as committed rows may stand in
// it alone. QFile::copy never overwrites, so the target folder must not hold a library yet.
void copyLibrary(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const char *name : {"quorvel.sqlite", "quorvel.sqlite-wal"}) {
        const QString file = QDir(from).filePath(QLatin1String(name));
        if (QFileInfo::exists(file)) {
            ASSERT_TRUE(QFile::copy(file, QDir(to).filePath(QLatin1String(name))));
        }
    }
    // The books' files are only read: one folder serves every copy.
    ASSERT_TRUE(QFile::link(QDir(from).filePath(QStringLiteral("books")), QDir(to).filePath(QStringLiteral("books"))));
}

// Reads the free list from the raw bytes of the main file, so it reports what the file says even
// where a log holds newer pages.
QSet<int> freePagesOf(const QString &path)
{
    const QByteArray file = fileBytes(path);
    // SQLite stores these numbers with the high byte first. Past the end of the file the answer is
    // 0, which ends the walk below on a file that was cut short.
    const auto word = [&file](qint64 at) {
        return at + 4 <= file.size() ? quint32(quint8(file[at])) << 24 | quint32(quint8(file[at + 1])) << 16
                                           | quint32(quint8(file[at + 2])) << 8 | quint32(quint8(file[at + 3]))
                                     : 0u;
    };
    // Serves as the result and as the record of trunks visited: a chain that leads back to a known
    // page stops instead of looping forever.
    QSet<int> pages;
    // Trunk pages: the next trunk, a count, then the leaf pages.
    for (quint32 trunk = word(32); trunk > 0 && !pages.contains(int(trunk)); trunk = word(qint64(trunk - 1) * 4096)) {
        // A trunk page is itself free, so it counts too. Trunk 7 starts at byte 24576, with the
        // next trunk's number there, the count at 24580 and the leaf numbers from 24584.
        pages.insert(int(trunk));
        const qint64 at = qint64(trunk - 1) * 4096;
        // A 4096-byte trunk has room for 1022 numbers after its first 8 bytes, so a damaged count
        // cannot lead the loop beyond the page.
        for (quint32 i = 0; i < word(at + 4) && i < 1022; ++i)
            pages.insert(int(word(at + 8 + 4 * i)));
    }
    return pages;
}

// Names the pages with a committed version in the log, found by walking its frames. Checksums and
// salts are not compared, so the log must hold no frames left from an earlier round.
QSet<int> pagesInLog(const QString &path)
{
    const QByteArray log = fileBytes(path + QStringLiteral("-wal"));
    QSet<int> pages;
    if (log.size() < 32)
        return pages;
    const auto word = [&log](qint64 at) {
        return quint32(quint8(log[at])) << 24 | quint32(quint8(log[at + 1])) << 16 | quint32(quint8(log[at + 2])) << 8
               | quint32(quint8(log[at + 3]));
    };
    const qint64 pageSize = word(8);
    QSet<int> pending;
    // A 32-byte header comes first, then frames of 24 bytes plus a page: with 4096-byte pages they
    // start at 32, 4152 and 8272. A last frame that is not complete is left out.
    for (qint64 at = 32; pageSize > 0 && at + 24 + pageSize <= log.size(); at += 24 + pageSize) {
        pending.insert(int(word(at)));
        // Only a transaction's last frame has a nonzero value here, and pages count once it is
        // reached. Frames for pages 5, 9 with the commit, and 12 give 5 and 9, since SQLite would
        // ignore 12 as well.
        if (word(at + 4) != 0) {
            pages.unite(pending);
            pending.clear();
        }
    }
    return pages;
}

// Pairs rows with pages by position, so the file must be undamaged and must not change between the
// queries.
Snapshot snapshot(const QString &path)
{
    Snapshot shot;
    SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
    shot.pageSize = int(std::get<qint64>(c.select(QStringLiteral("PRAGMA page_size")).front().values().front()));
    shot.pageCount = int(std::get<qint64>(c.select(QStringLiteral("PRAGMA page_count")).front().values().front()));
    for (const QString &table : kTables) {
        TableRows rows;
        rows.rows = rowsOf(path, table);
        // dbstat lists the tree in key order: the leaves' cells, in that
        // order, are the rows in rowid order.
        const auto pages = c.select(
            QStringLiteral("SELECT pageno, pagetype, ncell FROM dbstat WHERE name = ? ORDER BY path"), {table});
        // Moves forward once per cell across the pages and is not reset between them. If the first
        // leaf has 30 cells, the 31st row belongs to the second leaf.
        auto row = rows.rows.cbegin();
        for (const QueryRow &page : pages) {
            const int number = int(page.readInt(QStringLiteral("pageno")));
            // Interior and overflow pages are noted as the table's own as well, but only leaves
            // hold the rows' cells, so the others must not advance the row.
            rows.pages.insert(number);
            if (page.readString(QStringLiteral("pagetype")) != u"leaf")
                continue;
            rows.leaves << number;
            for (qint64 cell = 0; cell < page.readInt(QStringLiteral("ncell")) && row != rows.rows.cend(); ++cell, ++row)
                rows.leafOf.insert(row.key(), number);
        }
        // A row left over means that cells and rows did not line up, and then leafOf would be
        // wrong for the whole table.
        EXPECT_EQ(row, rows.rows.cend()) << table.toStdString() << ": rows left over after the leaves";
        shot.tables.insert(table, rows);
    }
    for (const QueryRow &row : c.select(QStringLiteral("SELECT name, seq FROM sqlite_sequence")))
        shot.counters.insert(row.readString(QStringLiteral("name")), row.readInt(QStringLiteral("seq")));
    for (const QueryRow &page : c.select(QStringLiteral("SELECT pageno FROM dbstat WHERE name = 'sqlite_sequence'")))
        shot.counterPages.insert(int(page.readInt(QStringLiteral("pageno"))));
    // The same pairing for the schema's own tree: its entries in rowid order against the cells of
    // its leaves. dbstat may report that tree under either of the two names.
    const auto names = c.select(QStringLiteral("SELECT name FROM sqlite_master ORDER BY rowid"));
    auto name = names.cbegin();
    for (const QueryRow &page : c.select(QStringLiteral("SELECT pageno, pagetype, ncell FROM dbstat "
                                                        "WHERE name IN ('sqlite_master', 'sqlite_schema') ORDER BY path"))) {
        shot.schemaPages.insert(int(page.readInt(QStringLiteral("pageno"))));
        if (page.readString(QStringLiteral("pagetype")) != u"leaf")
            continue;
        for (qint64 cell = 0; cell < page.readInt(QStringLiteral("ncell")) && name != names.cend(); ++cell, ++name)
            shot.schemaLeafOf.insert(name->readString(QStringLiteral("name")), int(page.readInt(QStringLiteral("pageno"))));
    }
    return shot;
}

// Page 1 is at byte 0 and includes the database header. A page that also has a version in the log
// still reads from there, which is why readable asks the log first.
void zeroPages(const QString &path, const QSet<int> &pages)
{
    // ReadWrite keeps the existing content. WriteOnly by itself would empty the file before the
    // first page is written.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    for (const int page : pages) {
        ASSERT_GT(page, 0);
        file.seek(qint64(page - 1) * 4096);
        file.write(QByteArray(4096, '\0'));
    }
}

// The same seed writes the same bytes, so a failing case can be repeated. Answers the pages
// touched, and length must be at least 1 for that to be right.
QSet<int> scribble(const QString &path, qint64 from, qint64 length, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(length, Qt::Uninitialized);
    for (qint64 i = 0; i < length; ++i)
        bytes[i] = char(random.bounded(256));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(from);
    file.write(bytes);
    QSet<int> pages;
    for (qint64 at = from; at < from + length; at += 4096)
        pages.insert(int(at / 4096) + 1);
    // The loop steps from an offset that may lie inside a page and can miss the last one. From
    // 4000 with length 200 it adds only page 1, while the final byte, 4199, is on page 2.
    pages.insert(int((from + length - 1) / 4096) + 1);
    return pages;
}

int cutTo(const QString &path, double fraction)
{
    const qint64 pages = QFileInfo(path).size() / 4096;
    const qint64 kept = qint64(double(pages) * fraction);
    EXPECT_TRUE(QFile::resize(path, kept * 4096));
    return int(kept) + 1;
}

namespace {

// Lets insert (with args) write a second row with the key of an existing one,
// past the unique index named index, then leaves the index as it was:
// answers the rowid of the later row.
qint64 duplicateRow(const QString &path, const QString &index, const QString &insert, const std::vector<SqlValue> &args)
{
    qint64 original = 0;
    qint64 helperRoot = 0;
    {
        // SQLite finds an index by the root page in its schema row. Pointing that at the empty
        // tree of a helper index makes the unique check find nothing, while the index's real tree
        // stays untouched.
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        c.executeScript(QStringLiteral("CREATE TABLE dup_helper (x TEXT); CREATE UNIQUE INDEX dup_helper_x ON dup_helper (x);"));
        helperRoot = c.select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'dup_helper_x'"))
                         .front()
                         .readInt(QStringLiteral("rootpage"));
        original = c.select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = ?"), {index})
                       .front()
                       .readInt(QStringLiteral("rootpage"));
        // SQLite refuses updates of sqlite_master without this. The setting belongs to the
        // connection, so the second one has to turn it on again.
        c.executeScript(QStringLiteral("PRAGMA writable_schema=ON;"));
        c.execute(QStringLiteral("UPDATE sqlite_master SET rootpage = ? WHERE name = ?"), {helperRoot, index});
    }
    qint64 rowid = 0;
    {
        // The index now reads an empty tree: the key is free.
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        // Only the named index is blinded: other unique indexes of the table still apply, so the
        // insert must not repeat a key of theirs. The new row's entry goes into the helper's tree.
        c.execute(insert, args);
        rowid = c.lastInsertRowId();
        c.executeScript(QStringLiteral("PRAGMA writable_schema=ON;"));
        // Back on its own tree, the index knows the first row alone. A lookup by key finds that
        // one, and only a scan of the table meets both.
        c.execute(QStringLiteral("UPDATE sqlite_master SET rootpage = ? WHERE name = ?"), {original, index});
        c.execute(QStringLiteral("UPDATE sqlite_master SET rootpage = ? WHERE name = 'dup_helper_x'"), {helperRoot});
        c.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    return rowid;
}

} // namespace

// SQLite numbers automatic indexes in the order of the table's constraints, so this name stands
// for uuid only as long as that key is declared first.
qint64 duplicateBook(const QString &path, int ofBook)
{
    return duplicateRow(path, QStringLiteral("sqlite_autoindex_books_1"),
                        QStringLiteral("INSERT INTO books (uuid, title, file_path, format, description) "
                                       "VALUES (?, 'The later copy', '', 'epub', 'written last')"),
                        {bookUuid(ofBook)});
}

// The copy gets the higher rowid but an update time of 1,600,000,000, before those of the fixture.
// Choosing between the two by rowid and by time therefore gives different answers.
qint64 duplicateHighlight(const QString &path, const QString &uuid)
{
    return duplicateRow(path, QStringLiteral("sqlite_autoindex_highlight_sync_records_1"),
                        QStringLiteral("INSERT INTO highlight_sync_records (uuid, book_uuid, type, note_content, "
                                       "created_at, update_time) VALUES (?, 'book-0001', 'note', 'an older copy', "
                                       "1600000000, 1600000000)"),
                        {uuid});
}

// A rowid the snapshot does not know gives leaf 0 and counts as unreadable. A version in the log
// outweighs both overwriting and the cut. With cutFrom at 51, leaf 50 is readable and 51 is not,
// and 0 means no cut. Overflow pages are not considered.
bool readable(const TableRows &table, qint64 rowid, const Damage &damage)
{
    const int leaf = table.leafOf.value(rowid);
    return leaf > 0
           && (damage.inLog.contains(leaf)
               || (!damage.pages.contains(leaf) && (damage.cutFrom == 0 || leaf < damage.cutFrom)));
}

// NOT INDEXED makes SQLite scan the table itself, so a second row that its index does not know is
// returned too.
QMap<qint64, std::vector<SqlValue>> rowsOf(const QString &path, const QString &table)
{
    QMap<qint64, std::vector<SqlValue>> rows;
    SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
    for (const QueryRow &row : c.select(QStringLiteral("SELECT rowid, * FROM %1 NOT INDEXED ORDER BY rowid")
                                            .arg(fixtureQuoted(table)))) {
        // The rowid selected in front is taken off, so that positions match the column order
        // columnsOf gives.
        std::vector<SqlValue> values(row.values().begin() + 1, row.values().end());
        rows.insert(std::get<qint64>(row.values().front()), values);
    }
    return rows;
}

// The condition is pasted in as SQL and cannot be empty. Being a set, the answer holds a key once
// even where two rows share it.
QSet<QString> keysOf(const QString &path, const QString &table, const QString &column, const QString &condition)
{
    QSet<QString> keys;
    SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
    for (const QueryRow &row : c.select(QStringLiteral("SELECT %1 AS k FROM %2 WHERE %3")
                                            .arg(fixtureQuoted(column), fixtureQuoted(table), condition))) {
        keys.insert(row.readString(QStringLiteral("k")));
    }
    return keys;
}

// Opens the file on each call to learn the columns. In a loop over many rows, call columnsOf once
// and use the other overload.
QString columnOf(const QString &table, const QString &column, const std::vector<SqlValue> &row, const QString &path)
{
    return columnOf(columnsOf(path, table), column, row);
}

QStringList columnsOf(const QString &path, const QString &table)
{
    QStringList names;
    SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
    for (const QueryRow &info : c.select(QStringLiteral("PRAGMA table_info(%1)").arg(fixtureQuoted(table))))
        names << info.readString(QStringLiteral("name"));
    return names;
}

// A column the table lacks, a row too short for it, and a number or null in its place all give a
// null string, so the answer alone does not tell them apart.
QString columnOf(const QStringList &columns, const QString &column, const std::vector<SqlValue> &row)
{
    const qsizetype at = columns.indexOf(column);
    if (at < 0 || size_t(at) >= row.size())
        return {};
    const auto *text = std::get_if<QString>(&row[size_t(at)]);
    return text ? *text : QString();
}

// A file that cannot be opened reads as empty, which is how pagesInLog answers no pages for a
// library without a log.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole content: Truncate makes sure that no tail of a longer earlier file stays
// behind the new bytes.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

} // namespace repair_fixture
