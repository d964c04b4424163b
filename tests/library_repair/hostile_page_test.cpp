// Files made to cost the page reader (and the salvage over it) more than
// their size: many cells pointing at one long overflow chain, a cell that
// claims a payload of 2 GB. The work done is counted in pages read, never
// timed; the memory is bounded by running the read under an address-space
// limit in a child process.
#include "core/database/library_salvage.h"
#include "core/database/sqlite_connection.h"
#include "core/database/sqlite_page_reader.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

namespace {

constexpr int kHostilePageSize = 4096;
// The bytes of a payload a table leaf cell keeps on its page when the rest
// spills (SQLite's smallest local part for 4 KB pages), and what each
// overflow page carries after its next-page number.
constexpr int kHostileLocal = 489;
constexpr int kHostilePerOverflowPage = kHostilePageSize - 4;

QByteArray hostileVarint(quint64 value)
{
    QByteArray groups;
    do {
        groups.prepend(char(value & 0x7f));
        value >>= 7;
    } while (value != 0);
    for (qsizetype i = 0; i + 1 < groups.size(); ++i)
        groups[i] = char(groups[i] | 0x80);
    return groups;
}

QByteArray hostileBe32(quint32 value)
{
    const char bytes[] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    return QByteArray(bytes, 4);
}

void putHostileBe16(QByteArray &page, int at, int value)
{
    page[at] = char(value >> 8);
    page[at + 1] = char(value & 0xff);
}

// A b-tree page (at offset `at` of it: 100 on page 1) of the given type
// holding cells, packed from the end of the page.
QByteArray hostileTreePage(quint8 type, const std::vector<QByteArray> &cells, int at = 0,
                           std::optional<quint32> rightChild = std::nullopt)
{
    QByteArray page(kHostilePageSize, '\0');
    page[at] = char(type);
    putHostileBe16(page, at + 3, int(cells.size()));
    const int pointers = at + (rightChild ? 12 : 8);
    if (rightChild)
        page.replace(at + 8, 4, hostileBe32(*rightChild));
    int end = kHostilePageSize;
    for (size_t i = 0; i < cells.size(); ++i) {
        end -= int(cells[i].size());
        page.replace(end, cells[i].size(), cells[i]);
        putHostileBe16(page, pointers + 2 * int(i), end);
    }
    putHostileBe16(page, at + 5, end);
    return page;
}

// A record of values, each given as its serial type and its bytes.
QByteArray hostileRecord(const std::vector<std::pair<quint64, QByteArray>> &values)
{
    QByteArray types;
    QByteArray body;
    for (const auto &[type, bytes] : values) {
        types += hostileVarint(type);
        body += bytes;
    }
    return hostileVarint(quint64(types.size() + 1)) + types + body;
}

// Page 1: the header of a file of pageCount 4 KB pages, and a schema of one
// table t (b BLOB) rooted at page 2.
QByteArray hostileFirstPage(quint32 pageCount)
{
    const QByteArray sql("CREATE TABLE t (b BLOB)");
    const QByteArray entry = hostileRecord({{2 * 5 + 13, "table"},
                                            {2 * 1 + 13, "t"},
                                            {2 * 1 + 13, "t"},
                                            {1, QByteArray(1, '\x02')},
                                            {quint64(2 * sql.size() + 13), sql}});
    QByteArray page =
        hostileTreePage(0x0d, {hostileVarint(quint64(entry.size())) + hostileVarint(1) + entry}, 100);
    QByteArray header(100, '\0');
    header.replace(0, 16, QByteArray("SQLite format 3\0", 16));
    putHostileBe16(header, 16, kHostilePageSize);
    header[18] = 1;
    header[19] = 1;
    header[21] = 64;
    header[22] = 32;
    header[23] = 32;
    header.replace(24, 4, hostileBe32(1));
    header.replace(28, 4, hostileBe32(pageCount));
    header.replace(40, 4, hostileBe32(1));
    header.replace(44, 4, hostileBe32(4));
    header.replace(56, 4, hostileBe32(1));
    header.replace(92, 4, hostileBe32(1));
    page.replace(0, 100, header);
    return page;
}

// The length of the one blob of a record `total` bytes long (its header is
// its own length and the blob's serial type).
qint64 hostileBlobOf(qint64 total)
{
    qint64 blob = total - 2;
    for (int i = 0; i < 2; ++i)
        blob = total - 1 - hostileVarint(quint64(2 * blob + 12)).size();
    return blob;
}

// A table leaf cell of a blob `total` bytes long as a record, its first
// kHostileLocal bytes on the page and the rest from overflow page `chain`.
QByteArray hostileSpillingCell(qint64 rowid, qint64 total, quint32 chain)
{
    const QByteArray type = hostileVarint(quint64(2 * hostileBlobOf(total) + 12));
    QByteArray local = hostileVarint(quint64(1 + type.size())) + type;
    local += QByteArray(kHostileLocal - local.size(), 'c');
    return hostileVarint(quint64(total)) + hostileVarint(quint64(rowid)) + local + hostileBe32(chain);
}

// An overflow chain of count pages from page first on, full of 'c'.
QByteArray hostileChain(quint32 first, int count)
{
    QByteArray pages;
    for (int i = 0; i < count; ++i)
        pages += hostileBe32(i + 1 < count ? first + quint32(i) + 1 : 0) + QByteArray(kHostilePerOverflowPage, 'c');
    return pages;
}

void writeHostileFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Every one of 800 cells (eight on each of 100 leaves) points at the same
// chain of 300 overflow pages. Each page is read once: the first cell gets
// its row, the others are cut where their chain runs into its pages.
TEST(HostilePages, ManyCellsOnOneOverflowChainReadEachPageOnce)
{
    constexpr int kLeaves = 100;
    constexpr int kCellsPerLeaf = 8;
    constexpr int kChain = 300;
    constexpr quint32 kFirstLeaf = 3;
    constexpr quint32 kChainStart = kFirstLeaf + kLeaves;
    constexpr quint32 kPages = kChainStart + kChain - 1;
    constexpr qint64 kTotal = kHostileLocal + qint64(kChain) * kHostilePerOverflowPage;

    QByteArray file = hostileFirstPage(kPages);
    std::vector<QByteArray> dividers;
    for (int leaf = 0; leaf + 1 < kLeaves; ++leaf)
        dividers.push_back(hostileBe32(kFirstLeaf + quint32(leaf)) + hostileVarint(quint64((leaf + 1) * kCellsPerLeaf)));
    file += hostileTreePage(0x05, dividers, 0, kFirstLeaf + kLeaves - 1);
    for (int leaf = 0; leaf < kLeaves; ++leaf) {
        std::vector<QByteArray> cells;
        for (int i = 1; i <= kCellsPerLeaf; ++i)
            cells.push_back(hostileSpillingCell(leaf * kCellsPerLeaf + i, kTotal, kChainStart));
        file += hostileTreePage(0x0d, cells);
    }
    file += hostileChain(kChainStart, kChain);
    ASSERT_EQ(file.size(), qint64(kPages) * kHostilePageSize);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hostile.sqlite"));
    writeHostileFile(path, file);
    {
        const SqlitePageReader reader(path);
        ASSERT_EQ(reader.pageCount(), kPages);
        const SqlitePageReader::TreeRead read = reader.readTable(2);
        EXPECT_LE(reader.pagesRead(), qint64(kPages));
        ASSERT_EQ(read.rows.size(), 1u);
        EXPECT_EQ(read.rows.front().rowid, 1);
        EXPECT_EQ(read.rows.front().values,
                  std::vector<SqlValue>{QByteArray(hostileBlobOf(kTotal), 'c')});
        EXPECT_EQ(read.lostCells, kLeaves * kCellsPerLeaf - 1);
        // Read again, the same cell's chain is its own.
        EXPECT_EQ(reader.readTable(2).rows.size(), 1u);
    }
    // The salvage over it keeps the row that could be read and ends.
    const QString target = dir.filePath(QStringLiteral("recovered.sqlite"));
    const LibraryRecovery recovery = LibrarySalvage::build(path, target, dir.filePath(QStringLiteral("books")));
    ASSERT_TRUE(recovery.schemaRead);
    SqliteConnection c(target, SqliteConnection::OpenMode::readOnly);
    EXPECT_EQ(c.select(QStringLiteral("SELECT rowid, length(b) AS n FROM t")).size(), 1u);
}

// Limits this process's address space to what it uses now and `more`.
bool limitAddressSpace(qint64 more)
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return false;
    const qint64 used = statm.readAll().split(' ').value(0).toLongLong() * sysconf(_SC_PAGESIZE);
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0)
        return false;
    const rlim_t wanted = rlim_t(used + more);
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    return setrlimit(RLIMIT_AS, &limit) == 0;
}

// A cell claiming a 2 GB payload in a file of three pages: nothing is
// reserved for it (under a 512 MB headroom the read ends normally), the
// cell is lost and the row beside it read.
TEST(HostilePages, AHugePayloadLengthReservesNothingPastTheFile)
{
    constexpr qint64 kClaimed = kHostileLocal + qint64(500'000) * kHostilePerOverflowPage;
    static_assert(kClaimed < 0x7fffffff);
    const QByteArray ok = hostileRecord({{2 * 2 + 12, "ok"}});
    QByteArray file = hostileFirstPage(3);
    file += hostileTreePage(0x0d, {hostileSpillingCell(1, kClaimed, 3),
                                   hostileVarint(quint64(ok.size())) + hostileVarint(2) + ok});
    file += hostileChain(3, 1);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("claims.sqlite"));
    writeHostileFile(path, file);
    const auto readsTheRowBeside = [&path] {
        const SqlitePageReader reader(path);
        const SqlitePageReader::TreeRead read = reader.readTable(2);
        return read.rows.size() == 1 && read.rows.front().rowid == 2
               && read.rows.front().values == std::vector<SqlValue>{QByteArray("ok")} && read.lostCells == 1;
    };
    EXPECT_TRUE(readsTheRowBeside());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!limitAddressSpace(qint64(512) << 20))
                std::_Exit(2);
            std::_Exit(readsTheRowBeside() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
