#include "core/database/sqlite_page_reader.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>

namespace {

constexpr int kHeaderBytes = 100;
constexpr quint32 kDefaultPageSize = 4096;
// Deeper than any real table's tree (a 4 KB page holds hundreds of
// children); a deeper walk is a loop the visited set did not catch.
constexpr int kMaxDepth = 40;
constexpr int kWalHeaderBytes = 32;
constexpr int kWalFrameHeaderBytes = 24;
constexpr quint32 kWalMagic = 0x377f0682;

enum PageType : quint8 {
    interiorIndex = 0x02,
    interiorTable = 0x05,
    leafIndex = 0x0A,
    leafTable = 0x0D,
};

quint32 be32(const uchar *p)
{
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint16 be16(const uchar *p)
{
    return quint16((p[0] << 8) | p[1]);
}

const uchar *bytesOf(const QByteArray &data)
{
    return reinterpret_cast<const uchar *>(data.constData());
}

// An SQLite varint at data[at], at most 9 bytes and never past end; none
// when it runs past end.
std::optional<std::pair<quint64, int>> varint(const uchar *data, qint64 at, qint64 end)
{
    quint64 value = 0;
    for (int i = 0; i < 9; ++i) {
        if (at + i >= end)
            return std::nullopt;
        const uchar byte = data[at + i];
        if (i == 8)
            return std::make_pair((value << 8) | byte, 9);
        value = (value << 7) | (byte & 0x7f);
        if (!(byte & 0x80))
            return std::make_pair(value, i + 1);
    }
    return std::nullopt;
}

// The running checksum of the write-ahead log over data (a multiple of 8
// bytes), words read big-endian or little-endian as the log's magic says.
void walChecksum(bool bigEndian, const uchar *data, int length, quint32 &s1, quint32 &s2)
{
    for (int i = 0; i + 8 <= length; i += 8) {
        quint32 x0, x1;
        if (bigEndian) {
            x0 = be32(data + i);
            x1 = be32(data + i + 4);
        } else {
            x0 = quint32(data[i]) | (quint32(data[i + 1]) << 8) | (quint32(data[i + 2]) << 16)
                 | (quint32(data[i + 3]) << 24);
            x1 = quint32(data[i + 4]) | (quint32(data[i + 5]) << 8) | (quint32(data[i + 6]) << 16)
                 | (quint32(data[i + 7]) << 24);
        }
        s1 += x0 + s2;
        s2 += x1 + s1;
    }
}

// Where a b-tree page's own header starts (after the file header on page 1).
int headerOffset(quint32 number)
{
    return number == 1 ? kHeaderBytes : 0;
}

// The cell offsets of a b-tree page of the given type, checked against the
// page; none when the page is not such a page.
std::optional<std::vector<int>> cellOffsets(const QByteArray &page, quint32 number, quint32 usable,
                                            std::initializer_list<quint8> types)
{
    const int at = headerOffset(number);
    if (page.size() < at + 12)
        return std::nullopt;
    const uchar *p = bytesOf(page);
    const quint8 type = p[at];
    if (std::find(types.begin(), types.end(), type) == types.end())
        return std::nullopt;
    const bool interior = type == interiorTable || type == interiorIndex;
    const int cells = be16(p + at + 3);
    const int pointers = at + (interior ? 12 : 8);
    if (pointers + 2 * cells > int(usable))
        return std::nullopt;
    std::vector<int> offsets;
    offsets.reserve(size_t(cells));
    for (int i = 0; i < cells; ++i) {
        const int offset = be16(p + pointers + 2 * i);
        if (offset < pointers + 2 * cells || offset >= int(usable))
            return std::nullopt;
        offsets.push_back(offset);
    }
    return offsets;
}

} // namespace

// The fields of a database header the reader uses.
struct SqlitePageReader::Header
{
    quint32 pageSize = kDefaultPageSize;
    quint32 usable = kDefaultPageSize;
    int userVersion = 0;
    int encoding = 1;
    quint32 firstTrunk = 0;
    quint32 freeCount = 0;
    bool autoVacuum = false;
    // The database's size as the header gives it; 0 when not known.
    quint32 pageCount = 0;

    static std::optional<Header> parse(const QByteArray &bytes)
    {
        if (bytes.size() < kHeaderBytes || !bytes.startsWith(QByteArrayLiteral("SQLite format 3\0")))
            return std::nullopt;
        const uchar *h = bytesOf(bytes);
        quint32 size = be16(h + 16);
        if (size == 1)
            size = 65536;
        const bool powerOfTwo = size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
        const quint8 reserved = h[20];
        if (!powerOfTwo || size - reserved < 480)
            return std::nullopt;
        Header header;
        header.pageSize = size;
        header.usable = size - reserved;
        header.userVersion = int(be32(h + 60));
        const quint32 encoding = be32(h + 56);
        header.encoding = encoding >= 1 && encoding <= 3 ? int(encoding) : 1;
        header.firstTrunk = be32(h + 32);
        header.freeCount = be32(h + 36);
        header.autoVacuum = be32(h + 52) != 0;
        // The size in the header counts only when it was written by the
        // same change as the counter beside it.
        if (be32(h + 92) == be32(h + 24))
            header.pageCount = be32(h + 28);
        return header;
    }
};

SqlitePageReader::SqlitePageReader(const QString &path)
    : _file(std::make_unique<QFile>(path))
{
    if (!_file->open(QIODevice::ReadOnly))
        return;
    const std::optional<Header> header = Header::parse(_file->read(kHeaderBytes));
    if (header)
        _useHeader(*header);
    _readWal(path + QStringLiteral("-wal"));
    if (!_wal) {
        // The header's size only leaves out pages past the database's end:
        // a page beyond the file cannot be read anyway (a file cut short).
        const quint32 filePages = quint32((_file->size() + _pageSize - 1) / _pageSize);
        _declaredPageCount = header ? header->pageCount : 0;
        _pageCount = _declaredPageCount > 0 ? std::min(_declaredPageCount, filePages) : filePages;
        return;
    }
    // The log's last commit gave the size; the rest of the header is page 1
    // as the log has it, when it holds it (the free list changes with
    // every page a transaction frees or takes).
    if (_walFrameOf.contains(1)) {
        if (const std::optional<Header> current = Header::parse(page(1)); current && current->pageSize == _pageSize)
            _useHeader(*current);
    }
}

void SqlitePageReader::_useHeader(const Header &header)
{
    _hasHeader = true;
    _pageSize = header.pageSize;
    _usable = header.usable;
    _userVersion = header.userVersion;
    _encoding = header.encoding;
    _firstTrunk = header.firstTrunk;
    _freeCount = header.freeCount;
    _autoVacuum = header.autoVacuum;
}

SqlitePageReader::~SqlitePageReader() = default;

void SqlitePageReader::_readWal(const QString &path)
{
    auto wal = std::make_unique<QFile>(path);
    if (!wal->open(QIODevice::ReadOnly))
        return;
    const QByteArray header = wal->read(kWalHeaderBytes);
    if (header.size() < kWalHeaderBytes)
        return;
    const uchar *h = bytesOf(header);
    const quint32 magic = be32(h);
    if ((magic & ~1u) != kWalMagic)
        return;
    // Without a header of its own, the file's pages are the log's size.
    const quint32 walPageSize = be32(h + 8);
    if (walPageSize != _pageSize) {
        const bool powerOfTwo = walPageSize >= 512 && walPageSize <= 65536 && (walPageSize & (walPageSize - 1)) == 0;
        if (_hasHeader || !powerOfTwo)
            return;
    }
    const bool bigEndian = magic & 1;
    quint32 s1 = 0, s2 = 0;
    walChecksum(bigEndian, h, 24, s1, s2);
    if (s1 != be32(h + 24) || s2 != be32(h + 28))
        return;
    const quint32 salt1 = be32(h + 16);
    const quint32 salt2 = be32(h + 20);

    QHash<quint32, qint64> pending;
    QHash<quint32, qint64> committed;
    quint32 committedSize = 0;
    const qint64 frameBytes = kWalFrameHeaderBytes + qint64(walPageSize);
    for (qint64 at = kWalHeaderBytes;; at += frameBytes) {
        if (!wal->seek(at))
            break;
        const QByteArray frame = wal->read(frameBytes);
        if (frame.size() < frameBytes)
            break;
        const uchar *f = bytesOf(frame);
        if (be32(f + 8) != salt1 || be32(f + 12) != salt2)
            break;
        walChecksum(bigEndian, f, 8, s1, s2);
        walChecksum(bigEndian, f + kWalFrameHeaderBytes, int(walPageSize), s1, s2);
        if (s1 != be32(f + 16) || s2 != be32(f + 20))
            break;
        const quint32 number = be32(f);
        if (number == 0)
            break;
        pending.insert(number, at + kWalFrameHeaderBytes);
        if (const quint32 size = be32(f + 4); size != 0) {
            for (auto it = pending.cbegin(); it != pending.cend(); ++it)
                committed.insert(it.key(), it.value());
            pending.clear();
            committedSize = size;
        }
    }
    if (committed.isEmpty())
        return;
    // A commit that shrank the file drops the pages past its size.
    quint32 highest = 0;
    for (auto it = committed.begin(); it != committed.end();) {
        if (it.key() > committedSize) {
            it = committed.erase(it);
        } else {
            highest = std::max(highest, it.key());
            ++it;
        }
    }
    _walFrameOf = std::move(committed);
    // A page past both the file and the log was never written: a size
    // beyond them is not scanned.
    const quint32 filePages = quint32((_file->size() + walPageSize - 1) / walPageSize);
    _declaredPageCount = committedSize;
    _pageCount = std::min(committedSize, std::max(filePages, highest));
    _pageSize = walPageSize;
    _usable = _hasHeader ? _usable : walPageSize;
    _wal = std::move(wal);
}

QByteArray SqlitePageReader::page(quint32 number) const
{
    if (number == 0 || number > _pageCount)
        return {};
    ++_pagesRead;
    if (const auto frame = _walFrameOf.constFind(number); frame != _walFrameOf.cend()) {
        if (_wal->seek(*frame)) {
            QByteArray data = _wal->read(_pageSize);
            if (data.size() == qint64(_pageSize))
                return data;
        }
        return {};
    }
    if (!_file->isOpen() || !_file->seek(qint64(number - 1) * _pageSize))
        return {};
    QByteArray data = _file->read(_pageSize);
    // A page cut short by the end of the file is lost as a whole.
    return data.size() == qint64(_pageSize) ? data : QByteArray();
}

std::optional<QByteArray> SqlitePageReader::_overflow(quint32 first, qint64 length, quint64 cell,
                                                      QSet<quint32> *pages) const
{
    const qint64 perPage = qint64(_usable) - 4;
    // A chain longer than the database could hold: nothing is read, and
    // nothing reserved, for a length no page carries.
    if ((length + perPage - 1) / perPage > qint64(_pageCount))
        return std::nullopt;
    QByteArray out;
    QSet<quint32> chain;
    quint32 next = first;
    while (out.size() < length) {
        if (next == 0 || chain.contains(next))
            return std::nullopt;
        // A page of another cell's chain: it is read once, for the cell
        // that reached it first.
        if (const auto owner = _overflowCell.constFind(next); owner != _overflowCell.cend() && *owner != cell)
            return std::nullopt;
        _overflowCell.insert(next, cell);
        chain.insert(next);
        const QByteArray page = this->page(next);
        if (page.isEmpty())
            return std::nullopt;
        // Only once the chain is this cell's own.
        if (out.isEmpty())
            out.reserve(length);
        const qint64 take = std::min(perPage, length - out.size());
        out.append(page.constData() + 4, take);
        next = be32(bytesOf(page));
    }
    if (pages)
        pages->unite(chain);
    return out;
}

std::optional<std::vector<SqlValue>> SqlitePageReader::_record(const QByteArray &payload) const
{
    const uchar *p = bytesOf(payload);
    const qint64 end = payload.size();
    const auto headerLength = varint(p, 0, end);
    if (!headerLength || qint64(headerLength->first) > end || qint64(headerLength->first) < headerLength->second)
        return std::nullopt;
    const qint64 headerEnd = qint64(headerLength->first);
    std::vector<quint64> types;
    for (qint64 at = headerLength->second; at < headerEnd;) {
        const auto type = varint(p, at, headerEnd);
        if (!type)
            return std::nullopt;
        types.push_back(type->first);
        at += type->second;
    }
    std::vector<SqlValue> values;
    values.reserve(types.size());
    qint64 at = headerEnd;
    for (const quint64 type : types) {
        static constexpr int kIntBytes[] = {0, 1, 2, 3, 4, 6, 8};
        if (type == 0) {
            values.emplace_back(std::monostate{});
        } else if (type <= 6) {
            const int bytes = kIntBytes[type];
            if (at + bytes > end)
                return std::nullopt;
            qint64 value = (p[at] & 0x80) ? -1 : 0;
            for (int i = 0; i < bytes; ++i)
                value = qint64((quint64(value) << 8) | p[at + i]);
            values.emplace_back(value);
            at += bytes;
        } else if (type == 7) {
            if (at + 8 > end)
                return std::nullopt;
            quint64 bits = 0;
            for (int i = 0; i < 8; ++i)
                bits = (bits << 8) | p[at + i];
            double value;
            std::memcpy(&value, &bits, sizeof value);
            values.emplace_back(value);
            at += 8;
        } else if (type == 8 || type == 9) {
            values.emplace_back(qint64(type - 8));
        } else if (type == 10 || type == 11) {
            return std::nullopt;
        } else {
            const quint64 length = (type - (type % 2 ? 13 : 12)) / 2;
            if (length > quint64(end - at))
                return std::nullopt;
            const char *data = payload.constData() + at;
            if (type % 2 == 0) {
                values.emplace_back(QByteArray(data, qsizetype(length)));
            } else if (_encoding == 1) {
                values.emplace_back(QString::fromUtf8(data, qsizetype(length)));
            } else {
                QString text(qsizetype(length / 2), Qt::Uninitialized);
                for (quint64 i = 0; i + 1 < length; i += 2) {
                    const uchar a = uchar(data[i]), b = uchar(data[i + 1]);
                    text[qsizetype(i / 2)] = QChar(_encoding == 2 ? char16_t(a | (b << 8)) : char16_t((a << 8) | b));
                }
                values.emplace_back(text);
            }
            at += qint64(length);
        }
    }
    // The values fill the payload exactly, or it is not a record.
    if (at != end)
        return std::nullopt;
    return values;
}

std::optional<QByteArray> SqlitePageReader::_cellPayload(const QByteArray &page, quint32 number, int offset,
                                                         qint64 start, qint64 total, qint64 maxLocal,
                                                         QSet<quint32> *pages) const
{
    qint64 local = total;
    if (total > maxLocal) {
        const qint64 m = ((qint64(_usable) - 12) * 32 / 255) - 23;
        const qint64 k = m + ((total - m) % (qint64(_usable) - 4));
        local = k <= maxLocal ? k : m;
    }
    if (start + local + (local < total ? 4 : 0) > _usable)
        return std::nullopt;
    QByteArray payload(page.constData() + start, local);
    if (local < total) {
        const quint64 cell = (quint64(number) << 16) | quint64(offset);
        const auto rest = _overflow(be32(bytesOf(page) + start + local), total - local, cell, pages);
        if (!rest)
            return std::nullopt;
        payload.append(*rest);
    }
    return payload;
}

std::optional<SqlitePageReader::Row> SqlitePageReader::_tableLeafCell(const QByteArray &page, quint32 number,
                                                                      int offset, QSet<quint32> *pages) const
{
    const uchar *p = bytesOf(page);
    const qint64 end = _usable;
    const auto length = varint(p, offset, end);
    if (!length)
        return std::nullopt;
    const auto rowid = varint(p, offset + length->second, end);
    if (!rowid)
        return std::nullopt;
    const qint64 start = offset + length->second + rowid->second;
    const qint64 total = qint64(length->first);
    // A record longer than any SQLite writes is not one.
    if (length->first > 0x7fffffffULL)
        return std::nullopt;
    const std::optional<QByteArray> payload =
        _cellPayload(page, number, offset, start, total, qint64(_usable) - 35, pages);
    if (!payload)
        return std::nullopt;
    auto values = _record(*payload);
    if (!values)
        return std::nullopt;
    return Row{qint64(rowid->first), std::move(*values)};
}

std::vector<SqlitePageReader::Row> SqlitePageReader::readLeaf(quint32 number, int *lostCells,
                                                              QSet<quint32> *pages) const
{
    return _leafRows(page(number), number, lostCells, pages);
}

std::vector<SqlitePageReader::Row> SqlitePageReader::_leafRows(const QByteArray &data, quint32 number,
                                                               int *lostCells, QSet<quint32> *pages) const
{
    const auto offsets = cellOffsets(data, number, _usable, {leafTable});
    if (!offsets)
        return {};
    std::vector<Row> rows;
    rows.reserve(offsets->size());
    bool damaged = false;
    QSet<int> read;
    for (const int offset : *offsets) {
        std::optional<Row> row;
        // The same cell twice is damage; reading it again would only
        // repeat the walk of its overflow chain.
        if (!read.contains(offset)) {
            read.insert(offset);
            try {
                row = _tableLeafCell(data, number, offset, pages);
            } catch (const std::exception &) {
                // Too large for the memory there is: skipped like any cell
                // that cannot be read.
                row.reset();
            }
        }
        if (row) {
            damaged = damaged || (!rows.empty() && row->rowid <= rows.back().rowid);
            rows.push_back(std::move(*row));
        } else {
            damaged = true;
            if (lostCells)
                ++*lostCells;
        }
    }
    if (damaged) {
        for (Row &row : rows)
            row.suspect = true;
    }
    if (pages)
        pages->insert(number);
    return rows;
}

SqlitePageReader::TreeRead SqlitePageReader::readTable(quint32 root) const
{
    std::vector<Row> rows;
    TreeRead read = readTable(root, [&rows](std::vector<Row> &&leaf) {
        rows.insert(rows.end(), std::make_move_iterator(leaf.begin()), std::make_move_iterator(leaf.end()));
    });
    read.rows = std::move(rows);
    return read;
}

SqlitePageReader::TreeRead SqlitePageReader::readTable(quint32 root, const RowSink &sink) const
{
    TreeRead read;
    // Depth-first, children in key order, so rows come out in rowid order.
    // Each page carries the rowids its parents allow it: above low (when
    // bounded below) and at most high (when bounded above).
    struct Pending
    {
        quint32 page;
        int depth;
        std::optional<qint64> low;
        std::optional<qint64> high;
    };
    std::vector<Pending> stack{{root, 0, std::nullopt, std::nullopt}};
    while (!stack.empty()) {
        const Pending at = stack.back();
        stack.pop_back();
        if (at.depth > kMaxDepth || read.pages.contains(at.page)) {
            ++read.lostPages;
            continue;
        }
        const QByteArray data = page(at.page);
        const auto offsets = cellOffsets(data, at.page, _usable, {interiorTable, leafTable});
        if (!offsets) {
            ++read.lostPages;
            read.lost.insert(at.page);
            continue;
        }
        read.pages.insert(at.page);
        const uchar *p = bytesOf(data);
        const int header = headerOffset(at.page);
        const auto inRange = [&at](qint64 rowid) {
            return (!at.low || rowid > *at.low) && (!at.high || rowid <= *at.high);
        };
        if (p[header] == leafTable) {
            int lostCells = 0;
            std::vector<Row> rows = _leafRows(data, at.page, &lostCells, &read.pages);
            read.lostCells += lostCells;
            const auto outside =
                std::remove_if(rows.begin(), rows.end(), [&](const Row &row) { return !inRange(row.rowid); });
            read.lostCells += int(rows.end() - outside);
            rows.erase(outside, rows.end());
            if (!rows.empty())
                sink(std::move(rows));
            continue;
        }
        struct Child
        {
            quint32 page;
            std::optional<qint64> low;
            std::optional<qint64> high;
        };
        std::vector<Child> children;
        children.reserve(offsets->size() + 1);
        std::optional<qint64> low = at.low;
        for (const int offset : *offsets) {
            const auto key = varint(p, offset + 4, _usable);
            if (offset + 4 > int(_usable) || !key || !inRange(qint64(key->first))
                || (low && qint64(key->first) <= *low)) {
                // A key out of order: the page was overwritten, and where
                // its children's rows lie is not known.
                ++read.lostCells;
                continue;
            }
            children.push_back({be32(p + offset), low, qint64(key->first)});
            low = qint64(key->first);
        }
        children.push_back({be32(p + header + 8), low, at.high});
        for (auto child = children.rbegin(); child != children.rend(); ++child)
            stack.push_back({child->page, at.depth + 1, child->low, child->high});
    }
    return read;
}

QSet<quint32> SqlitePageReader::_freePages(bool *whole) const
{
    QSet<quint32> free;
    if (whole)
        *whole = false;
    if (!_hasHeader)
        return free;
    quint32 trunk = _firstTrunk;
    const quint32 perTrunk = _usable / 4 - 2;
    bool sound = true;
    while (trunk != 0 && trunk <= _pageCount && !free.contains(trunk) && quint32(free.size()) <= _freeCount) {
        free.insert(trunk);
        const QByteArray data = page(trunk);
        if (data.isEmpty()) {
            sound = false;
            break;
        }
        const uchar *p = bytesOf(data);
        const quint32 listed = be32(p + 4);
        sound = sound && listed <= perTrunk;
        const quint32 leaves = std::min(listed, perTrunk);
        for (quint32 i = 0; i < leaves; ++i) {
            // Only pages that exist: a trunk of garbage cannot make the set
            // larger than the file.
            const quint32 leaf = be32(p + 8 + 4 * i);
            if (leaf >= 2 && leaf <= _pageCount && !free.contains(leaf))
                free.insert(leaf);
            else
                sound = false;
        }
        trunk = be32(p);
    }
    // Whole: the chain ended at its end, and found the pages the header
    // counts, each once.
    if (whole)
        *whole = sound && trunk == 0 && quint32(free.size()) == _freeCount;
    return free;
}

bool SqlitePageReader::freeListReadWhole() const
{
    bool whole = false;
    _freePages(&whole);
    return whole;
}

std::optional<std::vector<SqlValue>> SqlitePageReader::_indexCell(const QByteArray &page, quint32 number, int offset,
                                                                  QSet<quint32> *pages) const
{
    const uchar *p = bytesOf(page);
    const qint64 end = _usable;
    const auto length = varint(p, offset, end);
    if (!length || length->first > 0x7fffffffULL)
        return std::nullopt;
    const qint64 start = offset + length->second;
    const qint64 total = qint64(length->first);
    // An index cell keeps less of its payload on the page than a table's.
    const std::optional<QByteArray> payload =
        _cellPayload(page, number, offset, start, total, ((qint64(_usable) - 12) * 64 / 255) - 23, pages);
    if (!payload)
        return std::nullopt;
    auto values = _record(*payload);
    // The last value is the rowid of the entry's row.
    if (!values || values->empty() || !std::holds_alternative<qint64>(values->back()))
        return std::nullopt;
    return values;
}

SqlitePageReader::IndexRead SqlitePageReader::readIndex(quint32 root) const
{
    IndexRead read;
    std::vector<std::pair<quint32, int>> stack{{root, 0}};
    while (!stack.empty()) {
        const auto [number, depth] = stack.back();
        stack.pop_back();
        if (depth > kMaxDepth || read.pages.contains(number)) {
            ++read.lostPages;
            continue;
        }
        const QByteArray data = page(number);
        const auto offsets = cellOffsets(data, number, _usable, {interiorIndex, leafIndex});
        if (!offsets) {
            ++read.lostPages;
            continue;
        }
        read.pages.insert(number);
        const uchar *p = bytesOf(data);
        const int header = headerOffset(number);
        const bool interior = p[header] == interiorIndex;
        for (const int offset : *offsets) {
            if (interior) {
                if (offset + 4 > int(_usable)) {
                    ++read.lostCells;
                    continue;
                }
                stack.push_back({be32(p + offset), depth + 1});
            }
            std::optional<std::vector<SqlValue>> entry;
            try {
                entry = _indexCell(data, number, interior ? offset + 4 : offset, &read.pages);
            } catch (const std::exception &) {
                entry.reset();
            }
            if (entry)
                read.entries.push_back(std::move(*entry));
            else
                ++read.lostCells;
        }
        if (interior)
            stack.push_back({be32(p + header + 8), depth + 1});
    }
    return read;
}

bool SqlitePageReader::_isPointerMapPage(quint32 number) const
{
    if (!_autoVacuum || number < 2)
        return false;
    // The first is page 2; then one every (usable / 5 + 1) pages.
    const quint32 span = _usable / 5 + 1;
    return (number - 2) % span == 0;
}

std::vector<quint32> SqlitePageReader::strayLeaves(const QSet<quint32> &reached) const
{
    const QSet<quint32> free = _freePages();
    std::vector<quint32> stray;
    for (quint32 number = 2; number <= _pageCount; ++number) {
        if (reached.contains(number) || free.contains(number) || _isPointerMapPage(number))
            continue;
        const QByteArray data = page(number);
        if (data.isEmpty() || uchar(data.at(0)) != leafTable)
            continue;
        if (cellOffsets(data, number, _usable, {leafTable}))
            stray.push_back(number);
    }
    return stray;
}

bool SqlitePageReader::everyPageAccountedFor(const QSet<quint32> &accounted) const
{
    if (_declaredPageCount == 0 || _declaredPageCount > _pageCount)
        return false;
    const QSet<quint32> free = _freePages();
    for (quint32 number = 2; number <= _pageCount; ++number) {
        if (accounted.contains(number) || free.contains(number) || _isPointerMapPage(number))
            continue;
        const QByteArray data = page(number);
        if (data.isEmpty())
            return false;
        if (cellOffsets(data, number, _usable, {interiorTable, interiorIndex, leafIndex}))
            continue;
        // The leaf of an empty table holds no row to lose.
        const auto cells = cellOffsets(data, number, _usable, {leafTable});
        if (!cells || !cells->empty())
            return false;
    }
    return true;
}
