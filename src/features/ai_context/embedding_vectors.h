#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// The vector format every embedding store shares: doubles in memory, stored
// as little-endian 32-bit floats without a header; content hashes as
// lower-case SHA-256 hex of the UTF-8 text. Vectors are compared as stored,
// never normalised first.
namespace EmbeddingVectors {

QString contentHash(const QString &text);
// 0 when either is empty, their lengths differ or a norm is 0.
double cosineSimilarity(const QVector<double> &a, const QVector<double> &b);
QByteArray vectorToBytes(const QVector<double> &vector);
// floor(length / 4) values; trailing bytes are ignored.
QVector<double> vectorFromBytes(const QByteArray &bytes);

} // namespace EmbeddingVectors
