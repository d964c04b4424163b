#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

#include <optional>

// Writes small MOBI books for the tests: a Palm database with record 0
// (PalmDOC header, MOBI header, EXTH, full name), the text records and any
// further records (images, index or end-of-file records).
struct MobiWriter
{
    QByteArray type = "BOOK";
    QByteArray creator = "MOBI";
    int compression = 2; // PalmDOC, written literal-only
    int encryption = 0;
    bool withMobiHeader = true;
    quint32 headerLength = 232;
    quint32 encoding = 65001;
    QByteArray fullName; // empty: no full name
    QList<QPair<quint32, QByteArray>> exth;
    std::optional<quint32> firstImageRecord; // default: the record after the text
    quint16 extraDataFlags = 0;
    int record0MinimumSize = 0; // pads record 0
    std::optional<quint32> textLength; // default: the text's length
    std::optional<quint16> textRecordCount;

    QByteArray text;
    int textRecordSize = 4096;
    // Appended to every text record after compression (trailing entries).
    QByteArray trailingBytes;
    // Records written instead of cutting `text` (already compressed).
    QList<QByteArray> rawTextRecords;
    QList<QByteArray> extraRecords; // after the text records

    QByteArray build() const;
    QByteArray record0(int recordCount) const;

    // PalmDOC without back-references: bytes that need it are escaped with
    // a literal-run prefix.
    static QByteArray palmDocLiteral(QByteArrayView bytes);
    // A Palm database around the given records.
    static QByteArray database(const QByteArray &type, const QByteArray &creator, const QList<QByteArray> &records);
};

// The first bytes of an image of each kind, padded to `size`.
QByteArray fakeImage(const char *kind, int size = 32);
