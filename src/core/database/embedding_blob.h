#pragma once

#include <QByteArray>

#include <cstddef>
#include <vector>

// The stored form of an embedding vector: consecutive IEEE-754 32-bit floats,
// least significant byte first, no header (dimension × 4 bytes).
namespace EmbeddingBlob {
QByteArray encode(const std::vector<float> &vector);
// As many floats as the blob holds whole 4-byte groups; trailing bytes are
// ignored.
std::vector<float> decode(const QByteArray &blob);
// The floats of bytes / 4 whole groups at data, written to out (room for
// that many): one copy on little-endian machines.
void decodeInto(const char *data, std::size_t bytes, float *out);
// Turns count stored words, copied as they were into floats, into the
// floats they stand for (nothing to do on little-endian machines).
void decodeInPlace(float *words, std::size_t count);
} // namespace EmbeddingBlob
