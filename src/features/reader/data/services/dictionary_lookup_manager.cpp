/*
 * Keeps one user's saved look-ups in memory and picks out those of a book. init() replaces the
 * list from the database and announces it; getLookups() then filters that list without another
 * query, reading each record's context JSON.
 */
#include "features/reader/data/services/dictionary_lookup_manager.h"

#include "core/database/app_database.h"

#include <nlohmann/json.hpp>

namespace {

std::optional<QString> bookUuidOfContext(const std::optional<QString> &contextJson)
{
    if (!contextJson)
        return std::nullopt;
    // With exceptions switched off, malformed JSON gives a discarded value, which fails the object
    // test below and so counts as no book.
    const auto json = nlohmann::json::parse(contextJson->toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto it = json.find("bookUuid");
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
}

} // namespace

DictionaryLookupManager::DictionaryLookupManager(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> DictionaryLookupManager::init(AppDatabase *database, const QString &userId)
{
    _database = database;
    const QString effective = userId.trimmed().isEmpty() ? QStringLiteral("guest") : userId.trimmed();
    QList<DictionaryLookupSyncRecord> loaded;
    if (database) {
        const auto rows = database->select(database->dictionaryLookupSyncRecords(),
                                           Where::eq(QStringLiteral("user_id"), effective)
                                               && Where::eq(QStringLiteral("is_deleted"), false),
                                           QStringLiteral("created_at ASC"));
        loaded = QList<DictionaryLookupSyncRecord>(rows.begin(), rows.end());
    }
    // User and list change together after the query, so a select that throws leaves the previous
    // pair in place.
    _userId = effective;
    _lookups = std::move(loaded);
    emit changed();
    co_return;
}

QList<DictionaryLookupSyncRecord> DictionaryLookupManager::getLookups(const std::optional<QString> &bookUuid) const
{
    QList<DictionaryLookupSyncRecord> result;
    // Without this return, an absent bookUuid would equal the absent result of every look-up that
    // has no book.
    if (!bookUuid)
        return result;
    for (const auto &lookup : _lookups) {
        if (bookUuidOfContext(lookup.contextJson) == bookUuid)
            result.append(lookup);
    }
    return result;
}
