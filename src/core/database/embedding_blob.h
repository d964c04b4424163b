#pragma once

#include <QByteArray>

#include <vector>

// The stored form of an embedding vector: consecutive IEEE-754 32-bit floats,
// least significant byte first, no header (dimension × 4 bytes).
namespace EmbeddingBlob {
QByteArray encode(const std::vector<float> &vector);
// As many floats as the blob holds whole 4-byte groups; trailing bytes are
// ignored.
std::vector<float> decode(const QByteArray &blob);
} // namespace EmbeddingBlob
