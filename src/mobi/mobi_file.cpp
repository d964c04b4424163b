#include "mobi/mobi_file.h"

#include "mobi/mobi_conversion_exception.h"

#include <algorithm>
#include <limits>

namespace {

constexpr qint64 kMinimumFileSize = 86;
constexpr qint64 kRecordTableStart = 78;
constexpr int kCompressionNone = 1;
constexpr int kCompressionPalmDoc = 2;
constexpr int kCompressionHuffCdic = 17480;
constexpr quint32 kExthFlag = 0x40;
constexpr int kExthCoverOffset = 201;
constexpr int kExthThumbnailOffset = 202;
constexpr int kExthLanguage = 524;

quint32 readU32(const char *at)
{
    const auto *p = reinterpret_cast<const uchar *>(at);
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

quint16 readU16(const char *at)
{
    const auto *p = reinterpret_cast<const uchar *>(at);
    return quint16((p[0] << 8) | p[1]);
}

// Four bytes as ASCII, a byte above 127 becoming the replacement character.
QString readAscii4(const char *at)
{
    QString out;
    for (int i = 0; i < 4; ++i) {
        const uchar c = uchar(at[i]);
        out += c > 127 ? QChar(QChar::ReplacementCharacter) : QChar(c);
    }
    return out;
}

// Windows-1252 for 0x80..0x9F; the undefined five map to themselves.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

[[noreturn]] void fail(const QString &message)
{
    throw MobiConversionException(message);
}

} // namespace

QString _decodeMobiText(QByteArrayView bytes, int encoding)
{
    if (encoding != 1252)
        return QString::fromUtf8(bytes);
    QString out(bytes.size(), Qt::Uninitialized);
    QChar *dst = out.data();
    for (const char byte : bytes) {
        const uchar c = uchar(byte);
        *dst++ = (c >= 0x80 && c <= 0x9F) ? QChar(kCp1252High[c - 0x80]) : QChar(c);
    }
    return out;
}

_MobiFile _MobiFile::parse(const QByteArray &bytes)
{
    const qint64 size = bytes.size();
    const char *data = bytes.constData();
    if (size < kMinimumFileSize)
        fail(QStringLiteral("File is too small to be a MOBI book."));

    const QString type = readAscii4(data + 60);
    const QString creator = readAscii4(data + 64);
    if (type != QLatin1String("BOOK") || creator != QLatin1String("MOBI"))
        fail(QStringLiteral("Not a MOBI file (PDB type \"%1%2\", expected \"BOOKMOBI\").").arg(type, creator));

    const qint64 n = readU16(data + 76);
    if (n < 2 || size < kRecordTableStart + 8 * n)
        fail(QStringLiteral("MOBI record table is corrupt."));

    _MobiFile file;
    file._bytes = bytes;
    file._recordOffsets.reserve(n + 1);
    for (qint64 i = 0; i < n; ++i)
        file._recordOffsets.append(readU32(data + kRecordTableStart + 8 * i));
    file._recordOffsets.append(size);
    for (qint64 i = 0; i < n; ++i) {
        if (file._recordOffsets[i] > file._recordOffsets[i + 1] || file._recordOffsets[i + 1] > size)
            fail(QStringLiteral("MOBI record offsets are corrupt."));
    }

    const QByteArrayView record0 = file.record(0);
    const qint64 length0 = record0.size();
    const char *r0 = record0.data();
    if (length0 < 16)
        fail(QStringLiteral("MOBI header record is truncated."));

    file._compression = readU16(r0);
    file._textLength = readU32(r0 + 4);
    file._textRecordCount = readU16(r0 + 8);
    const int encryption = readU16(r0 + 12);
    if (encryption != 0)
        fail(QStringLiteral("This book is DRM-protected and cannot be converted."));
    if (file._compression == kCompressionHuffCdic)
        fail(QStringLiteral("This book uses HUFF/CDIC compression, which is not supported yet. "
                            "Please convert it to EPUB with a tool like Calibre."));
    if (file._compression != kCompressionNone && file._compression != kCompressionPalmDoc)
        fail(QStringLiteral("Unknown MOBI compression type (%1).").arg(file._compression));
    if (file._textRecordCount < 1 || file._textRecordCount >= n)
        fail(QStringLiteral("MOBI text record count is corrupt."));

    file._firstImageRecord = int(n);
    if (length0 < 24 || readAscii4(r0 + 16) != QLatin1String("MOBI"))
        return file; // no MOBI header: UTF-8, no images, no metadata

    const qint64 headerLength = readU32(r0 + 20);
    file._textEncoding = int(readU32(r0 + 28));
    if (length0 >= 112) {
        const qint64 first = readU32(r0 + 108);
        file._firstImageRecord = int(first > 0 && first < n ? first : n);
    }
    if (headerLength >= 228 && length0 >= 244)
        file._extraDataFlags = readU16(r0 + 242);
    if (length0 >= 92) {
        const qint64 offset = readU32(r0 + 84);
        const qint64 length = readU32(r0 + 88);
        if (offset > 0 && length > 0 && offset + length <= length0)
            file._fullName = _decodeMobiText(record0.sliced(offset, length), file._textEncoding);
    }
    const quint32 exthFlags = length0 >= 132 ? readU32(r0 + 128) : 0;
    if (exthFlags & kExthFlag) {
        const qint64 start = file._recordOffsets[0] + 16 + headerLength;
        file._readExth(start, file._recordOffsets[1]);
    }
    return file;
}

void _MobiFile::_readExth(qint64 start, qint64 end)
{
    // A damaged block stops quietly, keeping what was read before.
    const char *data = _bytes.constData();
    if (end - start < 12 || QByteArrayView(data + start, 4) != QByteArrayView("EXTH"))
        return;
    const quint32 count = readU32(data + start + 8);
    qint64 at = start + 12;
    for (quint32 i = 0; i < count; ++i) {
        if (end - at < 8)
            return;
        const int type = int(readU32(data + at));
        const qint64 length = readU32(data + at + 4);
        if (length < 8 || length > end - at)
            return;
        const QByteArrayView value(data + at + 8, length - 8);
        if (type == kExthCoverOffset || type == kExthThumbnailOffset) {
            if (value.size() == 4)
                _exth.insert(type, QString::number(readU32(value.data())));
        } else {
            _exth.insert(type, _decodeMobiText(value, _textEncoding));
        }
        at += length;
    }
}

QByteArrayView _MobiFile::record(int index) const
{
    const qint64 start = _recordOffsets[index];
    return QByteArrayView(_bytes.constData() + start, _recordOffsets[index + 1] - start);
}

QByteArrayView _MobiFile::_removeTrailingEntries(QByteArrayView record, quint32 flags)
{
    qint64 end = record.size();
    const auto *data = reinterpret_cast<const uchar *>(record.data());
    for (quint32 bits = flags >> 1; bits != 0; bits >>= 1) {
        if (!(bits & 1))
            continue;
        // The entry's size ends the entry: up to four bytes, a byte with the
        // top bit set starting the number afresh.
        qint64 value = 0;
        for (qint64 i = std::max<qint64>(end - 4, 0); i < end; ++i) {
            if (data[i] & 0x80)
                value = 0;
            value = value * 128 + (data[i] & 0x7F);
        }
        end -= value;
        if (end < 0)
            fail(QStringLiteral("MOBI text record is corrupt."));
    }
    if ((flags & 1) && end > 0) {
        end -= (data[end - 1] & 3) + 1;
        if (end < 0)
            fail(QStringLiteral("MOBI text record is corrupt."));
    }
    return record.first(end);
}

void _MobiFile::_decompressPalmDoc(QByteArrayView input, QByteArray &out)
{
    // Each input byte yields at most 5 output bytes (a two-byte pair copies
    // up to 10), so the output is sized once and trimmed at the end.
    const qint64 base = out.size();
    out.resize(base + input.size() * 5);
    char *const start = out.data() + base;
    char *dst = start;
    const auto *in = reinterpret_cast<const uchar *>(input.data());
    const qint64 size = input.size();
    qint64 i = 0;
    while (i < size) {
        const uchar c = in[i++];
        if (c == 0x00 || (c >= 0x09 && c <= 0x7F)) {
            *dst++ = char(c);
        } else if (c <= 0x08) {
            const qint64 count = std::min<qint64>(c, size - i);
            std::copy(in + i, in + i + count, dst);
            dst += count;
            i += count;
        } else if (c >= 0xC0) {
            *dst++ = ' ';
            *dst++ = char(c ^ 0x80);
        } else {
            if (i >= size)
                break;
            const unsigned pair = (unsigned(c) << 8) | in[i++];
            const qint64 distance = (pair >> 3) & 0x7FF;
            const int length = int(pair & 7) + 3;
            if (distance == 0)
                continue;
            for (int k = 0; k < length; ++k) {
                // Overlapping copies repeat what was just written.
                const qint64 from = (dst - start) - distance;
                *dst = from < 0 ? ' ' : start[from];
                ++dst;
            }
        }
    }
    out.resize(base + (dst - start));
}

QByteArray _MobiFile::extractRawTextBytes() const
{
    QByteArray text;
    text.reserve(std::min<qint64>(_textLength, qint64(_bytes.size()) * 8));
    for (int i = 1; i <= _textRecordCount; ++i) {
        const QByteArrayView content = _removeTrailingEntries(record(i), _extraDataFlags);
        if (_compression == kCompressionPalmDoc)
            _decompressPalmDoc(content, text);
        else
            text.append(content);
    }
    if (text.size() > _textLength)
        text.truncate(_textLength);
    return text;
}

QString _MobiFile::_detectImageType(QByteArrayView record)
{
    if (record.size() < 8)
        return QString();
    const auto *p = reinterpret_cast<const uchar *>(record.data());
    if (p[0] == 0xFF && p[1] == 0xD8)
        return QStringLiteral("jpg");
    if (p[0] == 0x89 && p[1] == 0x50 && p[2] == 0x4E && p[3] == 0x47)
        return QStringLiteral("png");
    if (p[0] == 0x47 && p[1] == 0x49 && p[2] == 0x46)
        return QStringLiteral("gif");
    if (p[0] == 0x42 && p[1] == 0x4D)
        return QStringLiteral("bmp");
    return QString();
}

MobiImageMap _MobiFile::extractImages() const
{
    MobiImageMap images;
    // Numbering counts every record from the first image record, images or
    // not, because the text's recindex values count them that way.
    for (int i = _firstImageRecord; i < recordCount(); ++i) {
        const QByteArrayView bytes = record(i);
        const QString extension = _detectImageType(bytes);
        if (!extension.isEmpty())
            images.insert(i - _firstImageRecord + 1, MobiImage{bytes.toByteArray(), extension});
    }
    return images;
}

std::optional<int> _MobiFile::coverImageIndex() const
{
    const auto it = _exth.constFind(kExthCoverOffset);
    if (it == _exth.cend())
        return std::nullopt;
    bool ok = false;
    const qint64 offset = it->toLongLong(&ok);
    if (!ok || offset + 1 > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(offset + 1);
}

std::optional<QString> _MobiFile::language() const
{
    const QString value = _exth.value(kExthLanguage).trimmed();
    if (value.isEmpty())
        return std::nullopt;
    return value;
}
