// The page reader against SQLite itself: on a healthy file it reads every
// row of every table exactly as SQLite does (long rows over overflow pages,
// every kind of value, rows added after a column was), through the
// write-ahead log; on a damaged one it loses only what lived on the pages
// that were hit.
#include "core/database/sqlite_connection.h"
#include "core/database/sqlite_page_reader.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

namespace {

using Row = SqlitePageReader::Row;

std::vector<Row> sqliteRows(SqliteConnection &c, const QString &table)
{
    std::vector<Row> rows;
    for (const QueryRow &row : c.select(QStringLiteral("SELECT rowid, * FROM %1 ORDER BY rowid").arg(table))) {
        Row out{std::get<qint64>(row.values().front()), {row.values().begin() + 1, row.values().end()}};
        rows.push_back(out);
    }
    return rows;
}

quint32 rootPage(SqliteConnection &c, const QString &table)
{
    return quint32(c.select(QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = ?"), {table})
                       .front()
                       .readInt(QStringLiteral("rootpage")));
}

// A table of every kind of value, some rows long enough for overflow pages,
// and rows written before a column was added (shorter records).
void fillValues(SqliteConnection &c)
{
    c.executeScript(QStringLiteral("CREATE TABLE kinds (id INTEGER PRIMARY KEY, t TEXT, i INTEGER, r REAL, b BLOB);"));
    const std::vector<SqlValue> samples{
        std::monostate{}, qint64(0), qint64(1), qint64(-1), qint64(127), qint64(-128), qint64(32767), qint64(-32769),
        qint64(8388607), qint64(-8388609), qint64(2147483647), qint64(-2147483649LL), qint64(140737488355327LL),
        std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::min(), 3.25, -0.0, 1e300,
        QStringLiteral("ascii"), QStringLiteral("日本語のテキスト 𠮷"), QString(), QByteArray("\x00\x01\xff", 3), QByteArray()};
    c.executeScript(QStringLiteral("BEGIN;"));
    for (size_t i = 0; i < samples.size(); ++i) {
        c.execute(QStringLiteral("INSERT INTO kinds (t, i, r, b) VALUES (?, ?, ?, ?)"),
                  {samples[i], samples[(i + 3) % samples.size()], samples[(i + 7) % samples.size()],
                   samples[(i + 11) % samples.size()]});
    }
    for (int i = 0; i < 40; ++i) {
        // From a little over one page to several pages long.
        c.execute(QStringLiteral("INSERT INTO kinds (t, b) VALUES (?, ?)"),
                  {QStringLiteral("long %1 ").arg(i).repeated(300 + i * 97), QByteArray(5000 + i * 1500, char('a' + i % 26))});
    }
    c.executeScript(QStringLiteral("COMMIT; ALTER TABLE kinds ADD COLUMN added TEXT DEFAULT 'x';"));
    c.execute(QStringLiteral("INSERT INTO kinds (t, added) VALUES ('after the column', 'y')"));
}

TEST(SqlitePageReader, ReadsEveryRowAsSqliteDoesThroughTheLog)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("values.sqlite"));
    SqliteConnection c(path);
    c.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"));
    fillValues(c);
    c.executeScript(QStringLiteral("CREATE TABLE many (k TEXT PRIMARY KEY, n INTEGER); BEGIN;"));
    for (int i = 0; i < 3000; ++i)
        c.execute(QStringLiteral("INSERT INTO many VALUES (?, ?)"), {QStringLiteral("key %1").arg(i * 7919 % 3001), qint64(i)});
    c.executeScript(QStringLiteral("COMMIT; DELETE FROM many WHERE n % 3 = 0;"));

    // Read while the rows are still in the log only.
    const SqlitePageReader reader(path);
    ASSERT_TRUE(reader.hasHeader());
    EXPECT_GT(reader.walFrames(), 0);
    for (const QString &table : {QStringLiteral("kinds"), QStringLiteral("many")}) {
        SCOPED_TRACE(table.toStdString());
        const SqlitePageReader::TreeRead read = reader.readTable(rootPage(c, table));
        EXPECT_TRUE(read.complete());
        const std::vector<Row> expected = sqliteRows(c, table);
        ASSERT_EQ(read.rows.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(read.rows[i].rowid, expected[i].rowid);
            // Trailing columns added later are absent from older records;
            // the rowid's own column holds no value of its own.
            std::vector<SqlValue> values = read.rows[i].values;
            if (table == u"kinds" && isSqlNull(values.front()))
                values.front() = read.rows[i].rowid;
            // A real with no fraction is stored as an integer; its column
            // makes it a real again.
            if (table == u"kinds" && std::holds_alternative<qint64>(values.at(3)))
                values.at(3) = double(std::get<qint64>(values.at(3)));
            if (values.size() < expected[i].values.size())
                values.emplace_back(QStringLiteral("x"));
            EXPECT_EQ(values, expected[i].values) << "row " << expected[i].rowid;
        }
    }
    // Every page is either in a tree, on the free list, or an index's.
    QSet<quint32> reached;
    for (const QString &table : {QStringLiteral("sqlite_master"), QStringLiteral("kinds"), QStringLiteral("many")})
        reached.unite(reader.readTable(table == u"sqlite_master" ? 1 : rootPage(c, table)).pages);
    EXPECT_EQ(reader.strayLeaves(reached), std::vector<quint32>());
}

TEST(SqlitePageReader, LosesOnlyTheRowsOfTheLostPagesAndFindsTheLeavesOfALostParent)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("pages.sqlite"));
    std::vector<Row> all;
    quint32 root = 0;
    QList<std::pair<quint32, qint64>> leaves; // page, cells
    {
        SqliteConnection c(path);
        c.executeScript(QStringLiteral("CREATE TABLE t (a TEXT, b INTEGER); BEGIN;"));
        for (int i = 0; i < 2000; ++i)
            c.execute(QStringLiteral("INSERT INTO t VALUES (?, ?)"), {QStringLiteral("row %1 ").arg(i).repeated(3), qint64(i)});
        c.executeScript(QStringLiteral("COMMIT;"));
        all = sqliteRows(c, QStringLiteral("t"));
        root = rootPage(c, QStringLiteral("t"));
        for (const QueryRow &row : c.select(QStringLiteral(
                 "SELECT pageno, ncell FROM dbstat WHERE name = 't' AND pagetype = 'leaf' ORDER BY path")))
            leaves.append({quint32(row.readInt(QStringLiteral("pageno"))), row.readInt(QStringLiteral("ncell"))});
    }
    ASSERT_GT(leaves.size(), 10);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const auto zero = [&file](quint32 page) {
        file.seek(qint64(page - 1) * 4096);
        file.write(QByteArray(4096, '\0'));
        file.flush();
    };
    // One leaf: its rows, and only those, are gone.
    const int lost = 4;
    zero(leaves.at(lost).first);
    qint64 before = 0;
    for (int i = 0; i < lost; ++i)
        before += leaves.at(i).second;
    std::vector<Row> expected = all;
    expected.erase(expected.begin() + before, expected.begin() + before + leaves.at(lost).second);
    {
        const SqlitePageReader reader(path);
        const SqlitePageReader::TreeRead read = reader.readTable(root);
        EXPECT_EQ(read.lostPages, 1);
        EXPECT_EQ(read.rows, expected);
    }
    // The root too: every other leaf is found as a stray, whole.
    zero(root);
    {
        const SqlitePageReader reader(path);
        const SqlitePageReader::TreeRead read = reader.readTable(root);
        EXPECT_TRUE(read.rows.empty());
        std::vector<Row> found;
        for (const quint32 leaf : reader.strayLeaves(reader.readTable(1).pages)) {
            int cells = 0;
            const std::vector<Row> rows = reader.readLeaf(leaf, &cells);
            EXPECT_EQ(cells, 0);
            found.insert(found.end(), rows.begin(), rows.end());
        }
        std::sort(found.begin(), found.end(), [](const Row &a, const Row &b) { return a.rowid < b.rowid; });
        EXPECT_EQ(found, expected);
    }
}

// The pages a write-ahead log holds frames of, committed or not.
QSet<quint32> pagesInWalFile(const QString &walPath)
{
    QFile wal(walPath);
    if (!wal.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = wal.readAll();
    const auto be32At = [&bytes](qint64 at) {
        const auto *p = reinterpret_cast<const uchar *>(bytes.constData() + at);
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    };
    QSet<quint32> pages;
    if (bytes.size() < 32)
        return pages;
    const qint64 frame = 24 + qint64(be32At(8));
    for (qint64 at = 32; at + frame <= bytes.size(); at += frame)
        pages.insert(be32At(at));
    return pages;
}

// The file and its log as a kill leaves them: copied while the connection
// that wrote them still holds them (closing it would checkpoint).
void copyWithLog(const QString &from, const QString &to)
{
    for (const QString &suffix : {QString(), QStringLiteral("-wal")}) {
        QFile::remove(to + suffix);
        ASSERT_TRUE(QFile::copy(from + suffix, to + suffix)) << (from + suffix).toStdString();
    }
}

// Rows of a "notes" table made over one after another: 3,600 of them, five
// to a leaf, under a root of three levels.
void fillNotes(SqliteConnection &c, int from, int count)
{
    c.executeScript(QStringLiteral("BEGIN;"));
    for (int i = from; i < from + count; ++i)
        c.execute(QStringLiteral("INSERT INTO notes (id, body) VALUES (?, ?)"),
                  {qint64(i), QStringLiteral("note %1 ").arg(i).repeated(80).left(760)});
    c.executeScript(QStringLiteral("COMMIT;"));
}

struct LogCase
{
    const char *name;
    // What was written before the last checkpoint, and after it (into the
    // log only).
    void (*checkpointed)(SqliteConnection &c);
    void (*inLog)(SqliteConnection &c);
    // The damage must reach the file's root: the log holds no copy of it.
    bool rootOnlyInFile;
};

// Page 1 of the log (its free list) is what the scan of stray leaves goes by:
// a page the log took from the free list holds live rows; a page it freed
// holds deleted ones, which stay deleted. Either way the page-by-page read
// of a file whose table root is zeroed finds exactly the rows SQLite reads
// from the same file before the damage.
TEST(SqlitePageReader, FindsTheRowsSqliteReadsWhenTheFreeListIsInTheLog)
{
    const LogCase cases[] = {
        {"rows written on a page the log took from the free list",
         [](SqliteConnection &c) {
             // 18 rows, and with them whole leaves, are freed.
             c.executeScript(QStringLiteral("DELETE FROM notes WHERE id BETWEEN 1001 AND 1018;"));
             ASSERT_GT(c.select(QStringLiteral("PRAGMA freelist_count")).front().readInt(QStringLiteral("freelist_count")),
                       0);
         },
         [](SqliteConnection &c) {
             for (int i = 0; i < 30; ++i)
                 fillNotes(c, 5001 + i, 1);
         },
         true},
        {"rows deleted in the log with secure_delete off",
         [](SqliteConnection &) {},
         [](SqliteConnection &c) {
             // 420 rows on 84 leaves; the leaves keep their bytes.
             c.executeScript(QStringLiteral("DELETE FROM notes WHERE id BETWEEN 2001 AND 2420;"));
         },
         false},
    };
    for (const LogCase &row : cases) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("notes.sqlite"));
        const QString intact = dir.filePath(QStringLiteral("intact.sqlite"));
        const QString damaged = dir.filePath(QStringLiteral("damaged.sqlite"));
        quint32 root = 0;
        {
            SqliteConnection c(path);
            c.executeScript(QStringLiteral("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; PRAGMA secure_delete=OFF;"
                                           "CREATE TABLE notes (id INTEGER PRIMARY KEY, body TEXT);"));
            fillNotes(c, 1, 3600);
            row.checkpointed(c);
            c.executeScript(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            row.inLog(c);
            root = rootPage(c, QStringLiteral("notes"));
            copyWithLog(path, intact);
            copyWithLog(path, damaged);
        }
        if (row.rootOnlyInFile) {
            ASSERT_FALSE(pagesInWalFile(damaged + QStringLiteral("-wal")).contains(root));
        }
        QFile file(damaged);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        file.seek(qint64(root - 1) * 4096);
        file.write(QByteArray(4096, '\0'));
        file.close();

        const SqlitePageReader reader(damaged);
        ASSERT_GT(reader.walFrames(), 0);
        const SqlitePageReader::TreeRead tree = reader.readTable(root);
        std::vector<Row> found = tree.rows;
        QSet<quint32> reached = tree.pages;
        reached.unite(reader.readTable(1).pages);
        for (const quint32 leaf : reader.strayLeaves(reached)) {
            const std::vector<Row> rows = reader.readLeaf(leaf);
            found.insert(found.end(), rows.begin(), rows.end());
        }
        std::sort(found.begin(), found.end(), [](const Row &a, const Row &b) { return a.rowid < b.rowid; });
        for (Row &note : found) {
            // The rowid's own column holds no value of its own.
            if (!note.values.empty() && isSqlNull(note.values.front()))
                note.values.front() = note.rowid;
        }
        SqliteConnection c(intact);
        const std::vector<Row> expected = sqliteRows(c, QStringLiteral("notes"));
        const auto rowids = [](const std::vector<Row> &rows) {
            std::vector<qint64> ids;
            for (const Row &note : rows)
                ids.push_back(note.rowid);
            return ids;
        };
        EXPECT_EQ(found.size(), expected.size());
        EXPECT_EQ(rowids(found), rowids(expected));
        if (found.size() == expected.size()) {
            EXPECT_EQ(found, expected);
        }
    }
}

// A table leaf page of cells that are no records (each one's header is
// longer than its payload) behind a header of a 4 KB-page file.
QByteArray leafOfBrokenCells()
{
    QByteArray file(2 * 4096, '\0');
    file.replace(0, 18, QByteArray("SQLite format 3\0\x10\x00", 18));
    file[20] = 0; // no reserved bytes
    QByteArray leaf(4096, '\0');
    leaf[0] = char(0x0d);
    leaf[4] = 3; // cells
    for (int i = 0; i < 3; ++i) {
        const int at = 1000 + 10 * i;
        leaf[8 + 2 * i] = char(at >> 8);
        leaf[9 + 2 * i] = char(at & 0xff);
        // Payload of 5 bytes, rowid i + 1, a record header of 127 bytes.
        leaf.replace(at, 7, QByteArray("\x05") + char(i + 1) + QByteArray("\x7f\x01\x01\x01\x01", 5));
    }
    return file.left(4096) + leaf;
}

// Bytes that are no database at all, or a header that lies: nothing is
// read, nothing crashes; a leaf whose cells cannot be read is found and
// gives no row.
TEST(SqlitePageReader, ReadsNothingFromWhatIsNoDatabase)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        QByteArray bytes;
        std::vector<quint32> strays;
        int lostCells;
    } cases[] = {
        {"empty", {}, {}, 0},
        {"text", QByteArray("not a database\n").repeated(2000), {}, 0},
        {"header only", QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\xff'), {}, 0},
        {"header and a page of ones", QByteArray("SQLite format 3\0\x10\x00", 18) + QByteArray(4096 * 3, '\x0d'), {}, 0},
        {"a leaf of cells that are no records", leafOfBrokenCells(), {2}, 3},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        const QString path = dir.filePath(QString::fromLatin1(row.name));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(row.bytes);
        file.close();
        const SqlitePageReader reader(path);
        EXPECT_TRUE(reader.readTable(1).rows.empty());
        const std::vector<quint32> strays = reader.strayLeaves({});
        EXPECT_EQ(strays, row.strays);
        for (const quint32 leaf : strays) {
            int lostCells = 0;
            EXPECT_TRUE(reader.readLeaf(leaf, &lostCells).empty());
            EXPECT_EQ(lostCells, row.lostCells);
        }
    }
}

} // namespace
