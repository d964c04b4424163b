// A damaged library file (any bytes, split between the file and its
// write-ahead log) through the page reader and the whole salvage that
// builds a new library of it.

#include "core/database/library_salvage.h"
#include "core/database/sqlite_page_reader.h"

#include "fuzz_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <exception>

namespace {

void writeFuzzFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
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
    // The last byte says how much of the end is the log (none for 0).
    const qsizetype logShare = bytes.isEmpty() ? 0 : uchar(bytes.back()) % 4;
    const qsizetype logBytes = logShare == 0 ? 0 : bytes.size() / (logShare + 1);
    writeFuzzFile(path, bytes.left(bytes.size() - logBytes));
    if (logBytes > 0)
        writeFuzzFile(path + QStringLiteral("-wal"), bytes.right(logBytes));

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
