// The page reader against SQLite itself: on a healthy file it reads every
// row of every table exactly as SQLite does (long rows over overflow pages,
// every kind of value, rows added after a column was), through the
// write-ahead log; on a damaged one it loses only what lived on the pages
// that were hit.
#include "core/database/sqlite_connection.h"
#include "core/database/sqlite_page_reader.h"

#include <QDir>
#include <QFile>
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
    {
        const SqlitePageReader reader(path);
        const SqlitePageReader::TreeRead read = reader.readTable(root);
        EXPECT_EQ(read.lostPages, 1);
        std::vector<Row> expected = all;
        expected.erase(expected.begin() + before, expected.begin() + before + leaves.at(lost).second);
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
        EXPECT_EQ(found.size(), all.size() - size_t(leaves.at(lost).second));
    }
}

// Bytes that are no database at all, or a header that lies: nothing is
// read, nothing crashes.
TEST(SqlitePageReader, ReadsNothingFromWhatIsNoDatabase)
{
    QTemporaryDir dir;
    const struct
    {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"empty", {}},
        {"text", QByteArray("not a database\n").repeated(2000)},
        {"header only", QByteArray("SQLite format 3\0", 16) + QByteArray(84, '\xff')},
        {"header and a page of ones", QByteArray("SQLite format 3\0\x10\x00", 18) + QByteArray(4096 * 3, '\x0d')},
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
        for (const quint32 leaf : reader.strayLeaves({}))
            EXPECT_TRUE(reader.readLeaf(leaf).empty());
    }
}

} // namespace
