// Rows the user deleted stay deleted through a repair. A library written
// with secure deletion off (as SQLite's own default build does) keeps its
// deleted rows on the pages it freed; once the list of those pages is lost
// (its first trunk page, the header), a page-by-page read finds them as
// stray leaves. Where an index of their table can be read whole, a row it
// does not list is not brought back; where none can, the recovery says that
// deleted entries may have come back. Each case is checked against what
// SQLite reads of the library before the damage.
#include "library_repair/repair_fixture.h"

#include "core/database/library_repair.h"
#include "core/database/sqlite_connection.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

using namespace repair_fixture;
using Part = LibraryRecovery::Part;

const QHash<QString, QString> kKeysOfTable{
    {QStringLiteral("books"), QStringLiteral("uuid")},
    {QStringLiteral("book_sync_records"), QStringLiteral("uuid")},
    {QStringLiteral("book_local_records"), QStringLiteral("book_uuid")},
    {QStringLiteral("annotations"), QStringLiteral("id")},
    {QStringLiteral("highlight_sync_records"), QStringLiteral("uuid")},
};

int rootPageOf(const QString &path, const QString &name)
{
    SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
    return int(c.select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = ?"), {name})
                   .front()
                   .readInt(QStringLiteral("rootpage")));
}

QSet<int> indexRootsOf(const QString &path, const QString &table)
{
    QSet<int> roots;
    SqliteConnection c(path, SqliteConnection::OpenMode::readOnly);
    for (const QueryRow &row : c.select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE type = 'index' AND "
                                                       "tbl_name = ? AND rootpage > 0"),
                                        {table}))
        roots.insert(int(row.readInt(QStringLiteral("rootpage"))));
    return roots;
}

int firstTrunkOf(const QString &path)
{
    const QByteArray header = fileBytes(path).left(100);
    return int(qFromBigEndian<quint32>(header.constData() + 32));
}

struct DeletedCase
{
    const char *name;
    QSet<int> (*pages)(const QString &path, const Snapshot &shot);
    // Whether an index of every table that took stray rows can be read.
    bool indexesRead;
};

void PrintTo(const DeletedCase &row, std::ostream *out)
{
    *out << row.name;
}

const DeletedCase kDeletedCases[] = {
    // The free list's first trunk and the roots of both tables of the
    // books: their leaves, live and freed, are all strays.
    {"FirstTrunkAndTheBooksRoots",
     [](const QString &path, const Snapshot &) {
         return QSet<int>{firstTrunkOf(path), rootPageOf(path, "books"), rootPageOf(path, "book_sync_records"),
                          rootPageOf(path, "highlight_sync_records")};
     },
     true},
    // The header, and with it the whole free list.
    {"HeaderAndTheBooksRoots",
     [](const QString &path, const Snapshot &) {
         return QSet<int>{1, rootPageOf(path, "books"), rootPageOf(path, "book_sync_records")};
     },
     true},
    // ... and the indexes of the books: nothing tells a deleted book from a
    // live one.
    {"FirstTrunkTheBooksRootAndItsIndexes",
     [](const QString &path, const Snapshot &) {
         return QSet<int>{firstTrunkOf(path), rootPageOf(path, "books")}.unite(indexRootsOf(path, "books"));
     },
     false},
    // Every page of the schema: no index is known.
    {"EveryPageOfTheSchema", [](const QString &, const Snapshot &shot) { return shot.schemaPages; }, false},
};

class DeletedRows : public ::testing::TestWithParam<DeletedCase>
{
public:
    static void SetUpTestSuite()
    {
        s_made = std::make_unique<QTemporaryDir>();
        const QString path = s_made->filePath(QStringLiteral("quorvel.sqlite"));
        makeLibrary(path, s_made->filePath(QStringLiteral("books")),
                    LibrarySize{.books = 120, .highlights = 240, .sessions = 40, .lookups = 20, .mentions = 20});
        {
            // The test's own writer, as SQLite built without secure deletion
            // writes: a book and its highlights deleted from every table.
            SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
            c.executeScript(QStringLiteral(
                "PRAGMA secure_delete=OFF; BEGIN;"
                "DELETE FROM highlight_sync_records WHERE book_uuid BETWEEN 'book-0040' AND 'book-0099';"
                "DELETE FROM annotations WHERE book_uuid BETWEEN 'book-0040' AND 'book-0099';"
                "DELETE FROM book_local_records WHERE book_uuid BETWEEN 'book-0040' AND 'book-0099';"
                "DELETE FROM book_sync_records WHERE uuid BETWEEN 'book-0040' AND 'book-0099';"
                "DELETE FROM books WHERE uuid BETWEEN 'book-0040' AND 'book-0099';"
                "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"));
        }
        ASSERT_GT(freePagesOf(path).size(), 4) << "the deletions should free whole pages";
        s_snapshot = snapshot(path);
        for (auto it = kKeysOfTable.cbegin(); it != kKeysOfTable.cend(); ++it)
            s_live.insert(it.key(), keysOf(path, it.key(), it.value()));
    }
    static void TearDownTestSuite() { s_made.reset(); }

    static inline std::unique_ptr<QTemporaryDir> s_made;
    static inline Snapshot s_snapshot;
    // The keys SQLite reads of each table before the damage.
    static inline QHash<QString, QSet<QString>> s_live;
};

TEST_P(DeletedRows, StayDeletedOrTheRecoverySaysTheyMayBeBack)
{
    const DeletedCase &row = GetParam();
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    copyLibrary(s_made->path(), folder);
    const QSet<int> pages = row.pages(path, s_snapshot);
    ASSERT_FALSE(pages.contains(0));
    zeroPages(path, pages);

    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_EQ(recovery.deletedMayBeBack, !row.indexesRead);
    for (auto it = kKeysOfTable.cbegin(); it != kKeysOfTable.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const QSet<QString> now = keysOf(path, it.key(), it.value());
        const QSet<QString> &live = s_live.value(it.key());
        // Only the pages of trees and the schema were lost: every live row
        // is found on its leaf.
        EXPECT_TRUE(now.contains(live)) << "live rows lost";
        if (row.indexesRead) {
            EXPECT_TRUE(QSet<QString>(now).subtract(live).isEmpty())
                << "deleted rows back: " << QStringList(QSet<QString>(now).subtract(live).values()).join(", ").toStdString();
        }
    }
    if (row.indexesRead) {
        // Every book and highlight is back, and the indexes that tell so
        // were read page by page where SQLite could not read the file.
        EXPECT_FALSE(recovery.lost.contains(Part::books));
        EXPECT_FALSE(recovery.lost.contains(Part::highlights));
    }
}

INSTANTIATE_TEST_SUITE_P(FreeListLost, DeletedRows, ::testing::ValuesIn(kDeletedCases),
                         [](const auto &info) { return std::string(info.param.name); });

// A library whose books do not all have a local record (a book of another
// device, never downloaded here): a repair that lost none of those records
// makes none for them.
TEST(RebuiltCopies, OnlyForRowsATableLost)
{
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    makeLibrary(path, folder + QStringLiteral("/books"),
                LibrarySize{.books = 60, .highlights = 30, .sessions = 0, .lookups = 0, .mentions = 0});
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        c.executeScript(QStringLiteral("DELETE FROM book_local_records WHERE book_uuid BETWEEN 'book-0010' AND "
                                       "'book-0019'; PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    const QSet<QString> local = keysOf(path, "book_local_records", "book_uuid");
    const QSet<QString> synced = keysOf(path, "book_sync_records", "uuid");
    const Snapshot shot = snapshot(path);
    // A leaf of the books: they are made again from their other copies.
    zeroPages(path, {shot.tables.value("books").leaves.value(1)});

    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_GT(recovery.rebuilt.value(QStringLiteral("books")), 0);
    EXPECT_EQ(keysOf(path, "books", "uuid").size(), 60);
    EXPECT_EQ(keysOf(path, "book_local_records", "book_uuid"), local);
    EXPECT_EQ(keysOf(path, "book_sync_records", "uuid"), synced);
}

// An old copy of a row on a freed page: a leaf SQLite freed keeps the cells
// it held where secure deletion was off (a leaf whose cells moved to a
// sibling, then one of them was changed). With the table's root and the
// free list lost, the freed page and the row's live leaf are both strays,
// and both copies carry the row's key and rowid: the one changed last is
// the row, whichever page comes first.
struct OldCopyCase
{
    const char *name;
    const char *table;
    const char *key;
    // The change made after the old copy was left behind.
    const char *change;
};

void PrintTo(const OldCopyCase &row, std::ostream *out)
{
    *out << row.name;
}

const OldCopyCase kOldCopyCases[] = {
    {"EditedNote", "highlight_sync_records", "uuid",
     "note_content = 'the note as edited', update_time = update_time + 86400"},
    {"DeletedHighlight", "highlight_sync_records", "uuid", "is_deleted = 1, update_time = update_time + 86400"},
    {"EditedAnnotation", "annotations", "id", "note_content = 'the note as edited', updated_at = updated_at + 86400"},
};

class OldCopies : public ::testing::TestWithParam<OldCopyCase>
{
};

TEST_P(OldCopies, TheCopyChangedLastIsRecovered)
{
    const OldCopyCase &row = GetParam();
    const QString table = QString::fromLatin1(row.table);
    TempDocuments home;
    const QString folder = home.root() + QStringLiteral("/library");
    QDir().mkpath(folder);
    const QString path = folder + QStringLiteral("/quorvel.sqlite");
    makeLibrary(path, folder + QStringLiteral("/books"),
                LibrarySize{.books = 30, .highlights = 240, .sessions = 0, .lookups = 0, .mentions = 0});
    {
        // Pages freed early in the file: the first highlights' copies.
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        c.executeScript(QStringLiteral("DELETE FROM %1 WHERE %2 < 'hl-0080'; PRAGMA wal_checkpoint(TRUNCATE);")
                            .arg(table, QLatin1String(row.key)));
    }
    const Snapshot before = snapshot(path);
    // The last row, on the table's last leaf.
    const TableRows &rows = before.tables.value(table);
    const qint64 rowid = rows.rows.lastKey();
    const int leaf = rows.leafOf.value(rowid);
    const QString key = columnOf(table, QString::fromLatin1(row.key), rows.rows.last(), path);
    const QByteArray oldLeaf = fileBytes(path).mid(qint64(leaf - 1) * 4096, 4096);
    {
        SqliteConnection c(path, SqliteConnection::OpenMode::readWrite);
        c.execute(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                      .arg(table, QLatin1String(row.change), QLatin1String(row.key)),
                  {key});
        c.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
    }
    const std::vector<SqlValue> live = rowsOf(path, table).value(rowid);
    ASSERT_NE(live, rows.rows.last());
    // The old leaf as a freed page keeps it, read before the live one.
    QSet<int> free = freePagesOf(path);
    free.remove(firstTrunkOf(path));
    ASSERT_FALSE(free.isEmpty());
    const int freed = *std::min_element(free.cbegin(), free.cend());
    ASSERT_LT(freed, rows.leafOf.value(rowid)) << "the freed page should come first";
    QByteArray bytes = fileBytes(path);
    bytes.replace(qint64(freed - 1) * 4096, 4096, oldLeaf);
    writeBytes(path, bytes);
    zeroPages(path, {firstTrunkOf(path), rootPageOf(path, table)});

    const LibraryRecovery recovery = LibraryRepair::recover(path, QDateTime::currentDateTime());
    ASSERT_TRUE(recovery.schemaRead);
    EXPECT_TRUE(rowsOf(path, table).value(rowid) == live) << "the row's old copy was recovered";
}

INSTANTIATE_TEST_SUITE_P(RootAndFreeListLost, OldCopies, ::testing::ValuesIn(kOldCopyCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
