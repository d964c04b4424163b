#include "core/database/embedding_blob.h"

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
    const size_t count = size_t(blob.size()) / 4;
    std::vector<float> vector(count);
    for (size_t i = 0; i < count; ++i) {
        const quint32 bits = qFromLittleEndian<quint32>(blob.constData() + i * 4);
        std::memcpy(&vector[i], &bits, 4);
    }
    return vector;
}

} // namespace EmbeddingBlob
