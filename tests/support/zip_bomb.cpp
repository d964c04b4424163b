/*
 * Builds a ZIP archive in memory with some stored entries and one deflated entry of zeros that
 * expands to a chosen size. The large entry is put together from one compressed block repeated, so
 * its full contents are never held in memory. Each entry is kept as a RawEntry with the offset of
 * its local header, from which the central directory is written once all the data is in place.
 */
#include "support/zip_bomb.h"

#include <zlib.h>

namespace {

// Appends the lowest `bytes` bytes, least significant first; higher bits are dropped, so a value
// must fit its field.
void putLe(QByteArray &out, quint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xff));
}

struct RawEntry
{
    QByteArray name;
    quint16 method = 0;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint64 offset = 0;
};

// Local header (with a zip64 extra field when a size does not fit 32 bits).
QByteArray localHeader(const RawEntry &e)
{
    // 0xffffffff in a 32-bit size field means "see the extra field", so a size of exactly that
    // value needs zip64 as well.
    const bool zip64 = e.size >= 0xffffffffULL || e.compressedSize >= 0xffffffffULL;
    QByteArray h;
    putLe(h, 0x04034b50, 4);
    putLe(h, zip64 ? 45 : 20, 2);
    putLe(h, 0, 2); // flags
    putLe(h, e.method, 2);
    putLe(h, 0, 2); // time
    putLe(h, 0x21, 2); // date: 1980-01-01
    putLe(h, e.crc, 4);
    putLe(h, zip64 ? 0xffffffffULL : e.compressedSize, 4);
    putLe(h, zip64 ? 0xffffffffULL : e.size, 4);
    putLe(h, quint64(e.name.size()), 2);
    putLe(h, zip64 ? 20 : 0, 2);
    h += e.name;
    if (zip64) {
        // The extra field is 20 bytes: id and length, then 16 for both sizes, the uncompressed one
        // first.
        putLe(h, 1, 2);
        putLe(h, 16, 2);
        putLe(h, e.size, 8);
        putLe(h, e.compressedSize, 8);
    }
    return h;
}

QByteArray centralHeader(const RawEntry &e)
{
    const bool zip64 = e.size >= 0xffffffffULL || e.compressedSize >= 0xffffffffULL;
    QByteArray h;
    putLe(h, 0x02014b50, 4);
    putLe(h, (3 << 8) | 45, 2);
    putLe(h, zip64 ? 45 : 20, 2);
    putLe(h, 0, 2);
    putLe(h, e.method, 2);
    putLe(h, 0, 2);
    putLe(h, 0x21, 2);
    putLe(h, e.crc, 4);
    putLe(h, zip64 ? 0xffffffffULL : e.compressedSize, 4);
    putLe(h, zip64 ? 0xffffffffULL : e.size, 4);
    putLe(h, quint64(e.name.size()), 2);
    putLe(h, zip64 ? 20 : 0, 2);
    putLe(h, 0, 2); // comment
    putLe(h, 0, 2); // disk
    putLe(h, 0, 2); // internal attributes
    putLe(h, quint64(0100644) << 16, 4);
    // Offsets have 32 bits here even with zip64 sizes, so the entries must start below 4 GiB.
    putLe(h, e.offset, 4);
    h += e.name;
    if (zip64) {
        putLe(h, 1, 2);
        putLe(h, 16, 2);
        putLe(h, e.size, 8);
        putLe(h, e.compressedSize, 8);
    }
    return h;
}

} // namespace

QByteArray zeroBombZip(const std::vector<std::pair<QString, QByteArray>> &storedEntries, const QString &bombName,
                       quint64 inflatedSize, qint64 declaredSize)
{
    QByteArray out;
    std::vector<RawEntry> entries;
    for (const auto &[name, bytes] : storedEntries) {
        RawEntry e;
        e.name = name.toUtf8();
        e.crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(bytes.constData()), uInt(bytes.size())));
        e.compressedSize = e.size = quint64(bytes.size());
        e.offset = quint64(out.size());
        out += localHeader(e);
        out += bytes;
        entries.push_back(e);
    }

    // One fully flushed deflate block of a MiB of zeros stands alone, so the
    // stream is that block repeated, a shorter one for the rest, and an empty
    // final block.
    const auto deflateZeros = [](quint64 count, int flush) {
        z_stream z{};
        // Negative window bits give a raw deflate stream without zlib's header, as ZIP entries
        // need it.
        deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        QByteArray zeros(qsizetype(count), '\0');
        // Room for the worst case plus the flush marker, so a single deflate call takes all the
        // input.
        QByteArray packed(qsizetype(deflateBound(&z, uLong(count)) + 64), '\0');
        z.next_in = reinterpret_cast<Bytef *>(zeros.data());
        z.avail_in = uInt(count);
        z.next_out = reinterpret_cast<Bytef *>(packed.data());
        z.avail_out = uInt(packed.size());
        deflate(&z, flush);
        packed.truncate(qsizetype(z.total_out));
        deflateEnd(&z);
        return packed;
    };
    constexpr quint64 kBlock = 1 << 20;
    // A full flush ends on a byte boundary and forgets earlier data, which lets copies of the
    // block be joined.
    const QByteArray block = deflateZeros(kBlock, Z_FULL_FLUSH);
    const QByteArray zeroBlock(qsizetype(kBlock), '\0');
    const uLong blockCrc = crc32(0, reinterpret_cast<const Bytef *>(zeroBlock.constData()), uInt(kBlock));

    RawEntry bomb;
    bomb.name = bombName.toUtf8();
    bomb.method = 8;
    bomb.offset = quint64(out.size());
    QByteArray data;
    uLong crc = 0;
    // For 2.5 MiB this is 2 whole blocks and a rest of 524,288 bytes.
    const quint64 whole = inflatedSize / kBlock;
    data.reserve(qsizetype((whole + 1) * quint64(block.size()) + 64));
    for (quint64 i = 0; i < whole; ++i) {
        data += block;
        // Joins the checksums from the blocks' own CRC and length, without going over the zeros
        // again.
        crc = crc32_combine(crc, blockCrc, z_off_t(kBlock));
    }
    const quint64 rest = inflatedSize % kBlock;
    if (rest) {
        data += deflateZeros(rest, Z_FULL_FLUSH);
        crc = crc32_combine(crc, crc32(0, reinterpret_cast<const Bytef *>(zeroBlock.constData()), uInt(rest)),
                            z_off_t(rest));
    }
    // The flushed blocks are not marked final, so an empty finishing block closes the stream.
    data += deflateZeros(0, Z_FINISH);
    bomb.crc = quint32(crc);
    bomb.compressedSize = quint64(data.size());
    // A declared size of 0 or more replaces the true one in both headers; CRC and compressed size
    // still describe the real data.
    bomb.size = declaredSize < 0 ? inflatedSize : quint64(declaredSize);
    out += localHeader(bomb);
    out += data;
    entries.push_back(bomb);

    const quint64 directoryOffset = quint64(out.size());
    for (const RawEntry &e : entries)
        out += centralHeader(e);
    const quint64 directorySize = quint64(out.size()) - directoryOffset;
    putLe(out, 0x06054b50, 4);
    putLe(out, 0, 2);
    putLe(out, 0, 2);
    putLe(out, entries.size(), 2);
    putLe(out, entries.size(), 2);
    putLe(out, directorySize, 4);
    putLe(out, directoryOffset, 4);
    putLe(out, 0, 2);
    return out;
}
