/*
 * Turns embedding vectors into bytes for storage and back, scores two vectors against each other
 * and hashes the text behind them. Values are narrowed to float on the way to bytes, so a vector
 * that has been stored and read back can differ slightly from the one computed. The functions keep
 * no state between calls.
 */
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
    // Four running sums each: the additions of one sum wait on each other,
    // four independent ones keep the core busy (a book's scan is some
    // 10,000 of these).
    const double *x = a.constData();
    const double *y = b.constData();
    const qsizetype n = a.size();
    double dot[4] = {0, 0, 0, 0};
    double normA[4] = {0, 0, 0, 0};
    double normB[4] = {0, 0, 0, 0};
    qsizetype i = 0;
    for (; i + 4 <= n; i += 4) {
        for (int k = 0; k < 4; ++k) {
            dot[k] += x[i + k] * y[i + k];
            normA[k] += x[i + k] * x[i + k];
            normB[k] += y[i + k] * y[i + k];
        }
    }
    // Up to three values are left over and go into the first sums: with 10 values the blocks cover
    // 0 to 7 and this loop adds 8 and 9.
    for (; i < n; ++i) {
        dot[0] += x[i] * y[i];
        normA[0] += x[i] * x[i];
        normB[0] += y[i] * y[i];
    }
    const double d = (dot[0] + dot[1]) + (dot[2] + dot[3]);
    const double na = (normA[0] + normA[1]) + (normA[2] + normA[3]);
    const double nb = (normB[0] + normB[1]) + (normB[2] + normB[3]);
    // Without this test a zero vector would give 0/0, a NaN that compares false with every score.
    if (na == 0.0 || nb == 0.0)
        return 0.0;
    return d / (std::sqrt(na) * std::sqrt(nb));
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
