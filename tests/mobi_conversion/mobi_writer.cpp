/*
 * Assembles a MOBI file in memory from the fields of MobiWriter, consistent or deliberately not.
 * build() cuts and encodes the text, gets the header record from record0(), adds the extra records
 * and passes the list to database(), which lays out the Palm header, the offset table and the
 * record bytes. Numbers are written big-endian. record0() works out the number of text records by
 * itself, so its formula has to match the way build() cuts the text.
 */
#include "mobi_writer.h"

namespace {

// Overwrites bytes in place and never grows the array, so the caller has to allocate all four
// beforehand.
void putU32(QByteArray &bytes, int at, quint32 value)
{
    bytes[at] = char(value >> 24);
    bytes[at + 1] = char(value >> 16);
    bytes[at + 2] = char(value >> 8);
    bytes[at + 3] = char(value);
}

void putU16(QByteArray &bytes, int at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}

QByteArray u32(quint32 value)
{
    QByteArray out(4, '\0');
    putU32(out, 0, value);
    return out;
}

} // namespace

// Bytes 0x01 to 0x08 and from 0x80 up have a meaning of their own in PalmDOC, so each gets a run
// prefix of length one: C3 A9 becomes 01 C3 01 A9. The output can be twice as long as the input.
QByteArray MobiWriter::palmDocLiteral(QByteArrayView bytes)
{
    QByteArray out;
    for (const char byte : bytes) {
        const uchar c = uchar(byte);
        if (c == 0x00 || (c >= 0x09 && c <= 0x7F)) {
            out += byte;
        } else {
            out += char(1);
            out += byte;
        }
    }
    return out;
}

QByteArray MobiWriter::database(const QByteArray &type, const QByteArray &creator, const QList<QByteArray> &records)
{
    QByteArray header(78, '\0');
    const QByteArray name = "test-book";
    header.replace(0, name.size(), name);
    // Cut or padded to exactly four characters, so that replace() leaves the header at 78 bytes.
    header.replace(60, 4, type.left(4).leftJustified(4, ' '));
    header.replace(64, 4, creator.left(4).leftJustified(4, ' '));
    putU16(header, 76, quint16(records.size()));
    // Eight bytes per record and a gap of two zero bytes, which the first offset has to include:
    // two records give 78 + 18 = 96.
    QByteArray table(8 * records.size() + 2, '\0');
    quint32 offset = quint32(header.size() + table.size());
    for (int i = 0; i < records.size(); ++i) {
        putU32(table, 8 * i, offset);
        putU32(table, 8 * i + 4, quint32(i));
        offset += quint32(records[i].size());
    }
    QByteArray out = header + table;
    for (const QByteArray &record : records)
        out += record;
    return out;
}

QByteArray MobiWriter::record0(int recordCount) const
{
    // An explicit count is written even if it is wrong, and it also moves the default first image
    // record below. Otherwise the division rounds up, (10103 + 4095) / 4096 = 3, and an empty text
    // still counts as one record.
    const int textRecords = textRecordCount ? *textRecordCount
                                            : int(rawTextRecords.isEmpty()
                                                      ? std::max<qsizetype>(1, (text.size() + textRecordSize - 1) / textRecordSize)
                                                      : rawTextRecords.size());
    QByteArray r(16, '\0');
    putU16(r, 0, quint16(compression));
    putU32(r, 4, textLength ? *textLength : quint32(text.size()));
    putU16(r, 8, quint16(textRecords));
    putU16(r, 10, quint16(textRecordSize));
    putU16(r, 12, quint16(encryption));
    if (withMobiHeader) {
        // The buffer has room for the fixed fields even if headerLength is tiny, while the stated
        // length stays as given.
        QByteArray mobi(int(std::max<quint32>(headerLength, 24)), '\0');
        mobi.replace(0, 4, "MOBI");
        putU32(mobi, 4, headerLength);
        putU32(mobi, 8, 2);
        putU32(mobi, 12, encoding);
        // Offsets below are from the start of record 0 (16 before the MOBI header).
        const auto put = [&](int at, quint32 value) {
            // A field beyond the end of a short header is left out, not written past the buffer.
            if (at - 16 + 4 <= mobi.size())
                putU32(mobi, at - 16, value);
        };
        put(108, firstImageRecord ? *firstImageRecord : quint32(1 + textRecords));
        put(128, exth.isEmpty() ? 0 : 0x40);
        if (242 - 16 + 2 <= mobi.size())
            putU16(mobi, 242 - 16, extraDataFlags);
        // This copies the header, so its fields have to be set before; later changes must go to r.
        r += mobi;
        if (!exth.isEmpty()) {
            QByteArray block = "EXTH";
            QByteArray records;
            // A record's length includes its own 8 bytes, so "Author" is stated as 14.
            for (const auto &[type, data] : exth)
                records += u32(type) + u32(quint32(data.size() + 8)) + data;
            block += u32(quint32(12 + records.size())) + u32(quint32(exth.size())) + records;
            r += block;
        }
        if (!fullName.isEmpty()) {
            const int at = int(r.size());
            r += fullName;
            // Offset and length are stored only if the header has at least 76 bytes; otherwise
            // nothing points to the name.
            if (88 + 4 <= 16 + mobi.size()) {
                putU32(r, 84, quint32(at));
                putU32(r, 88, quint32(fullName.size()));
            }
        }
    }
    if (r.size() < record0MinimumSize)
        r += QByteArray(record0MinimumSize - r.size(), '\0');
    // A short MOBI header leaves offset 242 to padding; the flags are still
    // written there, where a reader must not look.
    if (withMobiHeader && headerLength < 228 && r.size() >= 244 && exth.isEmpty() && fullName.isEmpty())
        putU16(r, 242, extraDataFlags);
    // Adds one to four zero bytes, never none: 248 becomes 252.
    r += QByteArray(4 - r.size() % 4, '\0');
    Q_UNUSED(recordCount);
    return r;
}

QByteArray MobiWriter::build() const
{
    // Ready-made records are written as they are, without compression or trailing bytes.
    QList<QByteArray> textRecords = rawTextRecords;
    if (textRecords.isEmpty()) {
        // The test for 0 gives an empty text its one record, as record0() counts it. The cut comes
        // before compression, so textRecordSize limits the uncompressed size; it must be above
        // zero.
        for (qsizetype at = 0; at < text.size() || at == 0; at += textRecordSize) {
            const QByteArray part = text.mid(at, textRecordSize);
            textRecords.append((compression == 2 ? palmDocLiteral(part) : part) + trailingBytes);
            if (text.isEmpty())
                break;
        }
    }
    QList<QByteArray> records;
    records.append(record0(int(1 + textRecords.size() + extraRecords.size())));
    records += textRecords;
    records += extraRecords;
    return database(type, creator, records);
}

QByteArray fakeImage(const char *kind, int size)
{
    QByteArray head;
    const QByteArray k(kind);
    if (k == "jpg")
        head = QByteArray("\xFF\xD8\xFF\xE0", 4);
    else if (k == "png")
        head = QByteArray("\x89PNG\r\n\x1A\n", 8);
    else if (k == "gif")
        head = "GIF89a";
    else if (k == "bmp")
        head = "BM";
    else
        head = k; // e.g. "FLIS", "EOF\x0D"
    // A size below the signature's length does not shorten it, because the padding stops at zero.
    return head + QByteArray(std::max<int>(0, size - int(head.size())), 'x');
}
