/*
 * Reads the fixture, repeats its text and image records, and writes a Palm database around the
 * longer list. Record 0 is copied and then patched, because its counts and positions must match
 * that list. The old header, the new table and the records are joined in that order, with numbers
 * stored big-endian.
 */
#include "support/generated_mobi.h"

#include "mobi/mobi_file.h"

#include <QFile>

namespace {

constexpr qint64 kTargetSize = 5 * 1024 * 1024;
constexpr int kImageCopies = 10;

void putU32(QByteArray &bytes, qint64 at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

void putU16(QByteArray &bytes, qint64 at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}

} // namespace

QByteArray generatedMobiBook()
{
    QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/mobi/jsebook-testbook-lady-susan.mobi"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray source = file.readAll();
    const _MobiFile book = _MobiFile::parse(source);

    QList<QByteArray> text;
    for (int i = 1; i <= book.textRecordCount(); ++i)
        text.append(book.record(i).toByteArray());
    QList<QByteArray> images;
    for (int i = book.firstImageRecord(); i < book.recordCount(); ++i) {
        if (!_MobiFile::_detectImageType(book.record(i)).isEmpty())
            images.append(book.record(i).toByteArray());
    }

    QList<QByteArray> records{book.record(0).toByteArray()};
    qint64 size = 0;
    int copies = 0;
    // Text is added in whole passes until it reaches 5,038,080 bytes, so the new text length is
    // the original times `copies`.
    while (size < kTargetSize - 200 * 1024) {
        for (const QByteArray &record : text) {
            records.append(record);
            size += record.size();
        }
        ++copies;
    }
    // Both are read before the images go in. With three text records the list holds four, so the
    // count is 3 and the first image is record 4.
    const int textCount = int(records.size()) - 1;
    const int firstImage = int(records.size());
    for (int copy = 0; copy < kImageCopies; ++copy)
        records += images;

    // Taken after the last append, since a growing list can move its elements.
    QByteArray &record0 = records[0];
    putU32(record0, 4, quint32(book.textLength() * copies));
    putU16(record0, 8, quint16(textCount));
    putU32(record0, 108, quint32(firstImage));

    QByteArray out = source.left(78);
    putU16(out, 76, quint16(records.size()));
    // Data starts after the 78-byte header, 8 bytes per entry and 2 of padding: at 104 for three
    // records.
    quint32 offset = quint32(78 + 8 * records.size() + 2);
    QByteArray table(8 * records.size() + 2, '\0');
    for (qsizetype i = 0; i < records.size(); ++i) {
        putU32(table, 8 * i, offset);
        putU32(table, 8 * i + 4, quint32(2 * i));
        offset += quint32(records[i].size());
    }
    out += table;
    for (const QByteArray &record : records)
        out += record;
    return out;
}

