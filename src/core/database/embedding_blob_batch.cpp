/*
 * Packs blobs one after another into a buffer of float-sized words, each rounded up to whole
 * words, while the entries record where a blob starts and its true length in bytes. The two are
 * filled together by append(), and takeWords() gives away only the buffer.
 */
#include "core/database/embedding_blob_batch.h"

#include <cstring>

void EmbeddingBlobBatch::reserve(std::size_t rows, std::size_t bytes)
{
    _entries.reserve(rows);
    // Rounding wastes at most 3 bytes a row, so this is always enough: 2 rows of 5 bytes take 4
    // words, and (10 + 6) / 4 = 4.
    _words.reserve((bytes + 3 * rows) / 4);
}

void EmbeddingBlobBatch::append(const QString &key, QByteArrayView blob)
{
    const std::size_t bytes = std::size_t(blob.size());
    const std::size_t offset = _words.size();
    const std::size_t words = (bytes + 3) / 4;
    if (words > 0) {
        _words.resize(offset + words);
        // The last word's unused bytes read as zero.
        _words[offset + words - 1] = 0.0f;
        // Must come after the zeroing, which would otherwise wipe the data in the last word.
        std::memcpy(_words.data() + offset, blob.data(), bytes);
    }
    _entries.push_back({key, offset, bytes});
}

QByteArrayView EmbeddingBlobBatch::blobAt(std::size_t index) const
{
    const Entry &entry = _entries.at(index);
    // After takeWords the buffer is gone.
    if (entry.byteLength == 0 || entry.wordOffset + (entry.byteLength + 3) / 4 > _words.size())
        return {};
    return QByteArrayView(reinterpret_cast<const char *>(_words.data() + entry.wordOffset), qsizetype(entry.byteLength));
}

EmbeddingFloatBlock EmbeddingBlobBatch::takeWords()
{
    EmbeddingFloatBlock words = std::move(_words);
    _words.clear();
    return words;
}
