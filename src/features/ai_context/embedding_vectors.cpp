#include "features/ai_context/embedding_vectors.h"

#include "core/database/embedding_blob.h"
#include "core/utils/hash_utils.h"

#include <cmath>

namespace EmbeddingVectors {

QString contentHash(const QString &text)
{
    return HashUtils::sha256Hex(text);
}

double cosineSimilarity(const QVector<double> &a, const QVector<double> &b)
{
    if (a.isEmpty() || b.isEmpty() || a.size() != b.size())
        return 0.0;
    double dot = 0.0;
    double normA = 0.0;
    double normB = 0.0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        dot += a[i] * b[i];
        normA += a[i] * a[i];
        normB += b[i] * b[i];
    }
    if (normA == 0.0 || normB == 0.0)
        return 0.0;
    return dot / (std::sqrt(normA) * std::sqrt(normB));
}

QByteArray vectorToBytes(const QVector<double> &vector)
{
    std::vector<float> floats;
    floats.reserve(size_t(vector.size()));
    for (double value : vector)
        floats.push_back(float(value));
    return EmbeddingBlob::encode(floats);
}

QVector<double> vectorFromBytes(const QByteArray &bytes)
{
    const std::vector<float> floats = EmbeddingBlob::decode(bytes);
    QVector<double> out;
    out.reserve(qsizetype(floats.size()));
    for (float value : floats)
        out.append(double(value));
    return out;
}

} // namespace EmbeddingVectors
