/*
 * Cuts a key list into consecutive runs, keeping the order: 1200 keys at 500 give 500, 500 and
 * 200.
 */
#include "core/database/key_chunks.h"

namespace KeyChunks {

std::vector<std::vector<SqlValue>> split(const QStringList &keys, int chunkSize)
{
    std::vector<std::vector<SqlValue>> chunks;
    // With a step of zero the loop below would never end.
    if (chunkSize < 1)
        chunkSize = kChunkSize;
    for (qsizetype start = 0; start < keys.size(); start += chunkSize) {
        std::vector<SqlValue> chunk;
        const qsizetype end = std::min<qsizetype>(keys.size(), start + chunkSize);
        chunk.reserve(size_t(end - start));
        for (qsizetype i = start; i < end; ++i)
            chunk.emplace_back(keys.at(i));
        chunks.push_back(std::move(chunk));
    }
    return chunks;
}

} // namespace KeyChunks
