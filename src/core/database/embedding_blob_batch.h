#pragma once

#include "core/database/embedding_block_allocator.h"

#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <vector>

// Many rows' embedding blobs read into one buffer, each with its row's key
// (a book uuid): one allocation for a whole library instead of one per row.
// Every blob starts on a 4-byte word of the buffer, so its floats can be
// decoded where they lie (EmbeddingBlob::decodeInPlace).
class EmbeddingBlobBatch
{
public:
    struct Entry
    {
        QString key;
        std::size_t wordOffset = 0;
        std::size_t byteLength = 0;
    };

    // Room for rows blobs of bytes in all (a hint; appending grows as needed).
    void reserve(std::size_t rows, std::size_t bytes);
    void append(const QString &key, QByteArrayView blob);

    std::size_t size() const { return _entries.size(); }
    bool isEmpty() const { return _entries.empty(); }
    const std::vector<Entry> &entries() const { return _entries; }
    // The blob of entry index as it was stored (empty once the words are taken).
    QByteArrayView blobAt(std::size_t index) const;

    // The buffer: entry i's bytes start at word entries()[i].wordOffset, the
    // unused bytes of a blob's last word are zero. The entries stay; blobAt
    // answers nothing more.
    EmbeddingFloatBlock takeWords();

private:
    std::vector<Entry> _entries;
    EmbeddingFloatBlock _words;
};
