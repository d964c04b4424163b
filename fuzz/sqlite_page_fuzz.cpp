// A damaged library file (any bytes, split between the file and its
// write-ahead log, or a log made whole from some of them) through the page
// reader and the whole salvage that builds a new library of it.

#include "core/database/library_salvage.h"
#include "core/database/sqlite_page_reader.h"

#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <algorithm>
#include <exception>

namespace {

void writeFuzzFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

void putFuzzBe32(QByteArray &bytes, qsizetype at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// The log's running checksum over bytes [from, from + length) of data.
void fuzzLogChecksum(bool bigEndian, const QByteArray &data, qsizetype from, qsizetype length, quint32 &s1,
                     quint32 &s2)
{
    const auto *p = reinterpret_cast<const uchar *>(data.constData() + from);
    for (qsizetype i = 0; i + 8 <= length; i += 8) {
        const quint32 x0 = bigEndian ? qFromBigEndian<quint32>(p + i) : qFromLittleEndian<quint32>(p + i);
        const quint32 x1 = bigEndian ? qFromBigEndian<quint32>(p + i + 4) : qFromLittleEndian<quint32>(p + i + 4);
        s1 += x0 + s2;
        s2 += x1 + s1;
    }
}

// The page size the reader takes the file to have.
quint32 fuzzPageSize(const QByteArray &file)
{
    if (file.size() < 100 || !file.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return 4096;
    quint32 size = (quint32(uchar(file[16])) << 8) | uchar(file[17]);
    if (size == 1)
        size = 65536;
    const bool powerOfTwo = size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
    return powerOfTwo && size - uchar(file[20]) >= 480 ? size : 4096;
}

// A write-ahead log whose salts and checksums hold, made from recipe: each
// frame takes a byte (its page, whether it commits; for page 64, that its
// salt or its checksum is wrong), a place and a length in the page, and
// that many bytes written there over the file's copy of the page. What the
// recipe leaves over ends the log as a torn frame. So the log's pages vary
// while the reader still takes them, up to the last commit or a broken
// frame.
QByteArray fuzzLog(const QByteArray &file, const QByteArray &recipe)
{
    const quint32 pageSize = fuzzPageSize(file);
    const quint32 filePages = quint32((file.size() + pageSize - 1) / pageSize);
    const bool bigEndian = recipe.isEmpty() || (uchar(recipe.front()) & 1);
    QByteArray log(32, '\0');
    putFuzzBe32(log, 0, bigEndian ? 0x377f0683 : 0x377f0682);
    putFuzzBe32(log, 4, 3007000);
    putFuzzBe32(log, 8, pageSize);
    putFuzzBe32(log, 16, 0x5a17c0de);
    putFuzzBe32(log, 20, 0x0badf00d);
    quint32 s1 = 0, s2 = 0;
    fuzzLogChecksum(bigEndian, log, 0, 24, s1, s2);
    putFuzzBe32(log, 24, s1);
    putFuzzBe32(log, 28, s2);
    quint32 highest = filePages;
    qsizetype at = 1;
    while (at + 4 <= recipe.size()) {
        const uchar op = uchar(recipe[at]);
        const quint32 number = quint32(op & 0x3f) + 1;
        const qsizetype place = ((uchar(recipe[at + 1]) << 8) | uchar(recipe[at + 2])) % pageSize;
        const qsizetype length = std::min<qsizetype>(uchar(recipe[at + 3]), recipe.size() - at - 4);
        QByteArray page = file.mid(qsizetype(number - 1) * pageSize, pageSize);
        page.resize(pageSize, '\0');
        page.replace(place, std::min<qsizetype>(length, pageSize - place), recipe.mid(at + 4, length));
        at += 4 + length;
        highest = std::max(highest, number);
        const bool commits = op & 0x40;
        const bool broken = (op & 0xbf) == 0xbf;
        QByteArray frame(24, '\0');
        putFuzzBe32(frame, 0, number);
        putFuzzBe32(frame, 4, commits ? highest : 0);
        frame.replace(8, 8, log.mid(16, 8));
        if (broken && !commits)
            frame[8] = char(frame[8] ^ 1);
        frame += page;
        fuzzLogChecksum(bigEndian, frame, 0, 8, s1, s2);
        fuzzLogChecksum(bigEndian, frame, 24, pageSize, s1, s2);
        putFuzzBe32(frame, 16, broken && commits ? ~s1 : s1);
        putFuzzBe32(frame, 20, s2);
        log += frame;
    }
    return log + recipe.mid(at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("quorvel.sqlite"));
    const QString target = dir.filePath(QStringLiteral("recovered.sqlite"));
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        QFile::remove(dir.filePath(name));
    // The last byte says how much of the end makes the log (none for 0),
    // and whether those bytes are the log itself or the recipe of a log
    // whose frames pass their checks.
    const uchar last = bytes.isEmpty() ? 0 : uchar(bytes.back());
    const qsizetype logShare = last % 4;
    const qsizetype logBytes = logShare == 0 ? 0 : bytes.size() / (logShare + 1);
    const QByteArray file = bytes.left(bytes.size() - logBytes);
    writeFuzzFile(path, file);
    if (logBytes > 0) {
        const QByteArray tail = bytes.right(logBytes);
        writeFuzzFile(path + QStringLiteral("-wal"), (last & 4) ? tail : fuzzLog(file, tail));
    }

    const SqlitePageReader reader(path);
    const SqlitePageReader::TreeRead schema = reader.readTable(1);
    QSet<quint32> reached = schema.pages;
    for (const SqlitePageReader::Row &row : schema.rows) {
        if (row.values.size() == 5) {
            if (const auto *root = std::get_if<qint64>(&row.values[3]); root && *root > 0 && *root < 1 << 20)
                reached.unite(reader.readTable(quint32(*root)).pages);
        }
    }
    for (const quint32 leaf : reader.strayLeaves(reached))
        reader.readLeaf(leaf);
    try {
        LibrarySalvage::build(path, target, dir.filePath(QStringLiteral("books")));
    } catch (const std::exception &) {
    }
    return 0;
}
