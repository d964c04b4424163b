/*
 * Serves each book's vector as an offset and length into one float block that copies of the set
 * share, copying that block only when a shared set is about to change.
 */
#include "features/ai_context/book_vector_set.h"

BookVectorSet::BookVectorSet()
    : _d(std::make_shared<Data>())
{
}

void BookVectorSet::_detach()
{
    if (_d.use_count() > 1)
        _d = std::make_shared<Data>(*_d);
}

void BookVectorSet::insert(const QString &bookUuid, const std::vector<float> &vector)
{
    _detach();
    // The new floats go at the end, so ranges already recorded keep their offsets; a replaced book
    // is simply pointed at the new place.
    const std::size_t offset = _d->block.size();
    _d->block.insert(_d->block.end(), vector.begin(), vector.end());
    _d->ranges.insert(bookUuid, Range{offset, vector.size()});
}

BookVectorSet BookVectorSet::fromBlock(EmbeddingFloatBlock block, const std::vector<Entry> &entries)
{
    BookVectorSet set;
    set._d->block = std::move(block);
    const std::size_t size = set._d->block.size();
    set._d->ranges.reserve(qsizetype(entries.size()));
    // Subtracting the offset avoids a sum that could overflow: in a block of 10, offset 8 with
    // length 3 is skipped because 3 > 2.
    for (const Entry &entry : entries) {
        // A range outside the block would read past it: such an entry has no vector.
        if (entry.offset > size || entry.length > size - entry.offset)
            continue;
        set._d->ranges.insert(entry.bookUuid, Range{entry.offset, entry.length});
    }
    return set;
}

std::optional<std::span<const float>> BookVectorSet::find(const QString &bookUuid) const
{
    const auto found = _d->ranges.constFind(bookUuid);
    if (found == _d->ranges.constEnd())
        return std::nullopt;
    // The span borrows the block, so it must not be used after an insert or once the last set
    // sharing it is gone.
    return std::span<const float>(_d->block.data() + found->offset, found->length);
}

std::vector<float> BookVectorSet::value(const QString &bookUuid) const
{
    const std::optional<std::span<const float>> floats = find(bookUuid);
    if (!floats)
        return {};
    return std::vector<float>(floats->begin(), floats->end());
}
