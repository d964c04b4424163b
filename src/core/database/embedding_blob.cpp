/*
 * Converts float vectors to and from their stored bytes. Encoding moves each float's bits through
 * a 32-bit integer; decoding copies whole groups first and then corrects the byte order in place,
 * a step that compiles to nothing on little-endian machines.
 */
#include "core/database/embedding_blob.h"

#include <QSysInfo>
#include <QtEndian>

#include <cstring>

namespace EmbeddingBlob {

QByteArray encode(const std::vector<float> &vector)
{
    QByteArray blob(qsizetype(vector.size() * 4), Qt::Uninitialized);
    for (size_t i = 0; i < vector.size(); ++i) {
        quint32 bits = 0;
        std::memcpy(&bits, &vector[i], 4);
        qToLittleEndian(bits, blob.data() + i * 4);
    }
    return blob;
}

std::vector<float> decode(const QByteArray &blob)
{
    // Integer division drops a partial group: 10 bytes give 2 floats.
    std::vector<float> vector(size_t(blob.size()) / 4);
    decodeInto(blob.constData(), size_t(blob.size()), vector.data());
    return vector;
}

void decodeInto(const char *data, std::size_t bytes, float *out)
{
    const size_t count = bytes / 4;
    // An empty vector or view may have a null data pointer, which memcpy must not be given even
    // for zero bytes.
    if (count == 0)
        return;
    std::memcpy(out, data, count * 4);
    decodeInPlace(out, count);
}

void decodeInPlace(float *words, std::size_t count)
{
    if constexpr (QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
        for (size_t i = 0; i < count; ++i) {
            quint32 bits = 0;
            std::memcpy(&bits, &words[i], 4);
            bits = qFromLittleEndian(bits);
            std::memcpy(&words[i], &bits, 4);
        }
    } else {
        (void)words;
        (void)count;
    }
}

} // namespace EmbeddingBlob
