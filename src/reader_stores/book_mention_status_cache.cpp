/*
 * Answers from memory which status a user gave a title, once that user's mentioned-book rows have
 * been read from the database. Loading goes through one reader that tells a failed read from an
 * empty result, so a failure does not replace a map already held. When new data is in place, a
 * shared revision counter goes up and is signalled.
 */
#include "reader_stores/book_mention_status_cache.h"

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"

#include <exception>

std::optional<QString> BookMentionStatusCache::statusOf(const QString &userId, const QString &titleKey) const
{
    const auto user = _statuses.constFind(userId);
    if (user == _statuses.constEnd())
        return std::nullopt;
    const auto status = user->constFind(titleKey);
    if (status == user->constEnd())
        return std::nullopt;
    return *status;
}

// Builds the map from the rows not marked deleted; when two rows share a title key, the later one
// wins.
std::optional<QHash<QString, QString>> BookMentionStatusCache::_read(AppDatabase *database, const QString &userId)
{
    QHash<QString, QString> statuses;
    try {
        const std::vector<MentionedBook> rows = database->select(
            database->mentionedBooks(),
            Where::eq(QStringLiteral("user_id"), userId) && Where::eq(QStringLiteral("is_deleted"), false));
        for (const MentionedBook &row : rows)
            statuses.insert(row.titleKey, row.status);
    } catch (const std::exception &e) {
        qCWarning(lcReader).noquote() << QStringLiteral("Failed to load book mention statuses: ") + QString::fromUtf8(e.what());
        return std::nullopt;
    }
    return statuses;
}

QCoro::Task<> BookMentionStatusCache::ensureLoaded(AppDatabase *database, const QString &userId)
{
    // A null database returns before the user is marked as loaded, so a later call can still load.
    if (!database || _loadedUsers.contains(userId))
        co_return;
    std::optional<QHash<QString, QString>> statuses = _read(database, userId);
    if (!statuses)
        co_return;
    _statuses.insert(userId, std::move(*statuses));
    _loadedUsers.insert(userId);
    ++_revision;
    emit revisionChanged(_revision);
}

QCoro::Task<> BookMentionStatusCache::reloadLoadedUsers(AppDatabase *database)
{
    if (!database)
        co_return;
    bool changed = false;
    for (const QString &userId : QList<QString>(_loadedUsers.cbegin(), _loadedUsers.cend())) {
        std::optional<QHash<QString, QString>> statuses = _read(database, userId);
        // Equal maps cause no rebuild of the views, and several changed users raise the revision
        // once, after the loop.
        if (!statuses || *statuses == _statuses.value(userId))
            continue;
        _statuses.insert(userId, std::move(*statuses));
        changed = true;
    }
    if (!changed)
        co_return;
    ++_revision;
    emit revisionChanged(_revision);
}

QCoro::Task<> BookMentionStatusCache::reload(AppDatabase *database, const QString &userId)
{
    // The old map stays readable until the new one is in.
    _loadedUsers.remove(userId);
    // With the mark gone this reads again; if the read fails, the user stays unmarked and the next
    // ensureLoaded retries.
    co_await ensureLoaded(database, userId);
}

void BookMentionStatusCache::setStatus(const QString &userId, const QString &titleKey, const QString &status)
{
    _statuses[userId].insert(titleKey, status);
    ++_revision;
    emit revisionChanged(_revision);
}
