/*
 * Keeps the last recorded existence of each path with the time of recording, and answers from that
 * memory alone.
 */
#include "features/book_library/services/cached_file_existence.h"

#include "core/utils/clock.h"

CachedFileExistence::CachedFileExistence(const Clock &clock)
    : _clock(clock)
{
}

std::optional<bool> CachedFileExistence::cachedExists(const QString &path) const
{
    const auto it = _entries.constFind(path);
    if (it == _entries.constEnd())
        return std::nullopt;
    const qint64 age = it->checkedAt.secsTo(_clock.now());
    // An age of 300 seconds still counts; a negative one, after the clock was set back, gives no
    // answer.
    if (age < 0 || age > kFreshSeconds)
        return std::nullopt;
    return it->exists;
}

void CachedFileExistence::remember(const QString &path, bool exists)
{
    _entries.insert(path, Entry{exists, _clock.now()});
}

void CachedFileExistence::forget(const QString &path)
{
    _entries.remove(path);
}
