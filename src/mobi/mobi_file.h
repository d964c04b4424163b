#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

// One image of a MOBI book: the record's bytes and the file extension its
// first bytes give ("jpg", "png", "gif" or "bmp").
struct MobiImage
{
    QByteArray bytes;
    QString extension;

    bool operator==(const MobiImage &) const = default;
};

// Image number (1-based, counted from the first image record) -> image.
using MobiImageMap = QMap<int, MobiImage>;

// A MOBI or AZW book: a Palm database whose record 0 holds the PalmDOC
// header, an optional MOBI header and optional EXTH metadata, followed by
// the text records and, from `firstImageRecord` on, the images and other
// trailing records.
//
// Immutable once parsed, and a pure function of the bytes (no files, no
// shared state), so the conversion runs on any worker thread. The whole file
// is held once (`bytes`, implicitly shared); records are views into it.
//
// Layout read (big-endian): the database type and creator at 60 and 64, the
// record count at 76, the record table from 78 in eight-byte entries; in
// record 0 the compression at 0, text length at 4, text record count at 8,
// encryption at 12, "MOBI" at 16, header length at 20, encoding at 28, full
// name offset and length at 84 and 88, first image record at 108, EXTH
// flags at 128 and the trailing-entry flags at 242.
class _MobiFile
{
public:
    // Checks and reads the headers; throws MobiConversionException with the
    // message the import shows.
    static _MobiFile parse(const QByteArray &bytes);

    const QByteArray &bytes() const { return _bytes; }
    // The start of each record, then the file length.
    const QList<qint64> &recordOffsets() const { return _recordOffsets; }
    int recordCount() const { return int(_recordOffsets.size()) - 1; }
    QByteArrayView record(int index) const;

    int compression() const { return _compression; } // 1 none, 2 PalmDOC
    qint64 textLength() const { return _textLength; }
    int textRecordCount() const { return _textRecordCount; }
    int textEncoding() const { return _textEncoding; } // 1252, else UTF-8
    int firstImageRecord() const { return _firstImageRecord; }
    quint32 extraDataFlags() const { return _extraDataFlags; }
    const std::optional<QString> &fullName() const { return _fullName; }
    const QMap<int, QString> &exth() const { return _exth; }

    // The text records with their trailing entries removed, decompressed and
    // joined, cut to the stated text length. Throws MobiConversionException
    // when a record's trailing entries are longer than the record.
    QByteArray extractRawTextBytes() const;
    MobiImageMap extractImages() const;
    std::optional<int> coverImageIndex() const; // EXTH 201 + 1
    std::optional<QString> language() const;    // EXTH 524, trimmed

    // A text record without its trailing entries (flags: extraDataFlags).
    static QByteArrayView _removeTrailingEntries(QByteArrayView record, quint32 flags);
    // PalmDOC (LZ77) decompression of one record, appended to `out`;
    // back-references never reach before the length `out` had on entry.
    static void _decompressPalmDoc(QByteArrayView input, QByteArray &out);
    // "jpg", "png", "gif", "bmp", or empty when the record is no image.
    static QString _detectImageType(QByteArrayView record);

private:
    _MobiFile() = default;
    void _readExth(qint64 start, qint64 end);

    QByteArray _bytes;
    QList<qint64> _recordOffsets;
    int _compression = 1;
    qint64 _textLength = 0;
    int _textRecordCount = 0;
    int _textEncoding = 65001;
    int _firstImageRecord = 0;
    quint32 _extraDataFlags = 0;
    std::optional<QString> _fullName;
    QMap<int, QString> _exth;
};

// Text of a MOBI book: encoding 1252 is Windows-1252 (the five bytes it
// leaves undefined become the characters with their numbers); any other
// number is UTF-8 with malformed sequences as U+FFFD.
QString _decodeMobiText(QByteArrayView bytes, int encoding);
