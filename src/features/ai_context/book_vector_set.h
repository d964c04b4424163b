#pragma once

#include "core/database/embedding_block_allocator.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

// The library search's vectors by book uuid, all in one block of floats (a
// library's worth is read and decoded as one buffer, and scanned in memory
// order). Copies share the block until one of them is changed.
class BookVectorSet
{
public:
    struct Entry
    {
        QString bookUuid;
        std::size_t offset = 0;
        std::size_t length = 0;
    };

    BookVectorSet();

    // Adds or replaces the book's vector.
    void insert(const QString &bookUuid, const std::vector<float> &vector);
    // Takes a decoded block: each entry's vector is its length in floats from
    // its offset. A later entry of the same book replaces an earlier one.
    static BookVectorSet fromBlock(EmbeddingFloatBlock block, const std::vector<Entry> &entries);

    qsizetype size() const { return _d->ranges.size(); }
    bool isEmpty() const { return _d->ranges.isEmpty(); }
    bool contains(const QString &bookUuid) const { return _d->ranges.contains(bookUuid); }
    // The book's floats, or none when the book has no vector.
    std::optional<std::span<const float>> find(const QString &bookUuid) const;
    std::vector<float> value(const QString &bookUuid) const;

private:
    struct Range
    {
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    struct Data
    {
        EmbeddingFloatBlock block;
        QHash<QString, Range> ranges;
    };
    void _detach();

    std::shared_ptr<Data> _d;
};
