/*
 * Remembers a yes or no per book uuid in a hash, inside an object that lives as a direct child of
 * its owner and dies with it.
 */
#include "features/reader_ai/reader_agent_fiction_cache.h"

ReaderAgentFictionCache *ReaderAgentFictionCache::of(QObject &owner)
{
    if (auto *cache = owner.findChild<ReaderAgentFictionCache *>(QString(), Qt::FindDirectChildrenOnly))
        return cache;
    return new ReaderAgentFictionCache(&owner);
}

std::optional<bool> ReaderAgentFictionCache::verdict(const QString &bookUuid) const
{
    const auto it = _verdicts.constFind(bookUuid);
    // An unknown book gives nullopt, which is not a stored false.
    return it == _verdicts.cend() ? std::nullopt : std::optional<bool>(*it);
}

void ReaderAgentFictionCache::store(const QString &bookUuid, bool isFiction)
{
    _verdicts.insert(bookUuid, isFiction);
}
