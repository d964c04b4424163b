#pragma once

#include "core/database/sql_value.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QFile;

// Reads an SQLite database file page by page, without SQLite, so that what
// is left of a damaged file can still be read. SQLite gives up on a table
// at the first page it cannot parse (and on the whole file when the schema's
// pages are hit); this reader loses only the rows that lived on the pages
// that cannot be read:
//  - a table's b-tree is followed from its root page as far as its pages
//    parse; a child page that does not (zeroed, cut off, overwritten)
//    counts as lost and the walk goes on with its siblings;
//  - leaf pages that no tree reaches any more (their parent page was lost)
//    are found by scanning the file (strayLeaves), leaving out the pages on
//    the free list, so that a lost interior page loses no row.
//
// The write-ahead log beside the file is read as SQLite would replay it:
// each page comes from the last frame of the log's last complete
// transaction that holds it, else from the file. Frames whose salts or
// running checksum do not match, and those after the last commit, are
// left out. The header's fields (the free list, user_version) are those of
// page 1 as the log has it: the file's own copy of page 1 is as old as the
// last checkpoint.
//
// Nothing in the file is trusted: every offset, length and page number is
// checked against the page and the file, trees are walked with a visited
// set and a depth bound, overflow chains are bounded by the length they
// must carry and by the pages there are. An overflow page belongs to one
// cell: a chain that runs into a page another cell's chain holds (or into
// itself) is cut, so many cells pointing at one long chain cost one walk
// of it, not one each. Pages are read on demand and rows are handed on a
// leaf page at a time, so a large file costs memory only for the page at
// hand. What cannot be read (a cell too large for the memory there is) is
// skipped. The file is only ever opened for reading; a reader is not
// shared between threads.
//
// File format terms (SQLite's "Database File Format" document): page 1
// starts with the 100-byte header; a b-tree page starts with its type
// (0x05 interior table, 0x0D leaf table, 0x02/0x0A index), its cell count,
// then an array of 2-byte cell offsets; a table leaf cell holds the
// payload's length, the rowid and the record (a header of serial types,
// then the values), spilling into a chain of overflow pages when long.
class SqlitePageReader
{
public:
    struct Row
    {
        qint64 rowid = 0;
        std::vector<SqlValue> values;
        // The row stands on a page that shows damage (a cell that could not
        // be read, rowids out of order): whoever writes it checks its values
        // against the table's columns first.
        bool suspect = false;
        bool operator==(const Row &) const = default;
    };

    // Takes the rows of one leaf page as they are read.
    using RowSink = std::function<void(std::vector<Row> &&rows)>;

    // What a walk of one b-tree found.
    struct TreeRead
    {
        // Empty when the rows were handed to a RowSink.
        std::vector<Row> rows;
        // Every page of the tree that was read (interior, leaf, overflow).
        QSet<quint32> pages;
        // Pages the tree points at that could not be read, and cells of
        // readable pages that could not be (a bad record, a lost overflow
        // page).
        int lostPages = 0;
        int lostCells = 0;
        // The pages among lostPages: the tree's own, whatever they hold now.
        QSet<quint32> lost;
        bool complete() const { return lostPages == 0 && lostCells == 0; }
    };

    // Opens path for reading, with path + "-wal" when there is one. A file
    // that cannot be opened reads as having no pages.
    explicit SqlitePageReader(const QString &path);
    ~SqlitePageReader();
    SqlitePageReader(const SqlitePageReader &) = delete;
    SqlitePageReader &operator=(const SqlitePageReader &) = delete;

    // Whether page 1 starts with a readable SQLite header. Without one the
    // page size is taken to be 4096 (the default) and nothing of the header
    // (user_version, free list, encoding) is known.
    bool hasHeader() const { return _hasHeader; }
    // Whether anything of the file is a database: its header, or a page of
    // a table's rows anywhere (what a repair could still read).
    bool holdsAnyOfADatabase() const { return _hasHeader || !strayLeaves({}).empty(); }
    quint32 pageSize() const { return _pageSize; }
    // Pages that can hold the database: as the last commit of the log says
    // (never past what the file and the log hold), else as the file's length
    // gives (fewer when the header says the database ends earlier).
    quint32 pageCount() const { return _pageCount; }
    // PRAGMA user_version as the header holds it (0 without a header).
    int userVersion() const { return _userVersion; }
    // Frames of the log that are part of the database.
    int walFrames() const { return int(_walFrameOf.size()); }
    // Pages read so far (from the file or the log), for a bound on the work
    // a file can make.
    qint64 pagesRead() const { return _pagesRead; }

    // The bytes of a page (the log's copy when it holds one); empty when the
    // page lies beyond the file or cannot be read.
    QByteArray page(quint32 number) const;

    // Every row of the table b-tree rooted at root that can be read, in
    // rowid order as the tree holds them. A row whose rowid lies outside the
    // range its parent pages give its page is not one (the page was
    // overwritten) and counts as lost.
    TreeRead readTable(quint32 root) const;
    // The same, handing the rows to sink a leaf page at a time instead of
    // keeping them.
    TreeRead readTable(quint32 root, const RowSink &sink) const;

    // What a walk of one index b-tree found.
    struct IndexRead
    {
        // Every entry: the values of its key, then the rowid of its row.
        std::vector<std::vector<SqlValue>> entries;
        QSet<quint32> pages;
        int lostPages = 0;
        int lostCells = 0;
        bool complete() const { return lostPages == 0 && lostCells == 0; }
    };
    // Every entry of the index b-tree rooted at root that can be read (an
    // index keeps entries on its interior pages too).
    IndexRead readIndex(quint32 root) const;

    // Whether the free list was read whole: the header is there, its chain
    // of trunk pages ends where it should, and it lists as many pages as
    // the header counts. Where it was not, freed pages can be taken for
    // stray leaves (with secure deletion off they still hold deleted rows).
    bool freeListReadWhole() const;

    // The rows of one table leaf page (a stray one); lostCells counts the
    // cells that could not be read. Empty when it is not a table leaf.
    std::vector<Row> readLeaf(quint32 number, int *lostCells = nullptr, QSet<quint32> *pages = nullptr) const;

    // Table leaf pages that are neither in reached nor on the free list (as
    // the log has it: a freed page holds no live rows, whatever is left on
    // it) nor the pointer-map pages of an auto-vacuum file, in page order.
    std::vector<quint32> strayLeaves(const QSet<quint32> &reached) const;

    // Whether every page of the database is known for what it is: in
    // accounted (the pages the reads reached, and those their trees lost),
    // on the free list, a pointer-map page, or a b-tree page that holds no
    // row of a table (an interior or index page, the leaf of an empty
    // table). False when a page is
    // none of these (it may have held rows no read found), or when the
    // database's size is not known (no header nor log tells it) or reaches
    // past what the file and the log hold (a file cut short).
    bool everyPageAccountedFor(const QSet<quint32> &accounted) const;

private:
    struct Header;
    void _useHeader(const Header &header);
    void _readWal(const QString &path);
    std::vector<Row> _leafRows(const QByteArray &data, quint32 number, int *lostCells, QSet<quint32> *pages) const;
    std::optional<Row> _tableLeafCell(const QByteArray &page, quint32 number, int offset, QSet<quint32> *pages) const;
    // A cell's payload from `start`: what the page holds (at most
    // `maxLocal` bytes, as SQLite splits it) and the rest from its
    // overflow pages.
    std::optional<QByteArray> _cellPayload(const QByteArray &page, quint32 number, int offset, qint64 start,
                                           qint64 total, qint64 maxLocal, QSet<quint32> *pages) const;
    std::optional<QByteArray> _overflow(quint32 first, qint64 length, quint64 cell, QSet<quint32> *pages) const;
    std::optional<std::vector<SqlValue>> _record(const QByteArray &payload) const;
    std::optional<std::vector<SqlValue>> _indexCell(const QByteArray &page, quint32 number, int offset,
                                                    QSet<quint32> *pages) const;
    QSet<quint32> _freePages(bool *whole = nullptr) const;
    bool _isPointerMapPage(quint32 number) const;

    std::unique_ptr<QFile> _file;
    std::unique_ptr<QFile> _wal;
    bool _hasHeader = false;
    quint32 _pageSize = 4096;
    // Bytes of a page that b-trees may use (less the reserved bytes at its end).
    quint32 _usable = 4096;
    quint32 _pageCount = 0;
    // The size the header or the log's last commit gives; 0 when unknown.
    quint32 _declaredPageCount = 0;
    int _userVersion = 0;
    int _encoding = 1;
    quint32 _firstTrunk = 0;
    quint32 _freeCount = 0;
    bool _autoVacuum = false;
    // Page number -> offset of its frame's page data in the log.
    QHash<quint32, qint64> _walFrameOf;
    // Overflow page -> the cell (its page and offset) whose chain took it.
    mutable QHash<quint32, quint64> _overflowCell;
    mutable qint64 _pagesRead = 0;
};
