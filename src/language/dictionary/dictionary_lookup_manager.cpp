/*
 * Reads the user's look-ups that are not deleted from the database and keeps them in memory,
 * grouped by book. init() sets the database and the user and then runs reload(), which builds new
 * groups, compares them with the current ones and swaps them in; getLookups() reads only this
 * store.
 */
#include "language/dictionary/dictionary_lookup_manager.h"

#include "core/database/app_database.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace {

using Groups = QHash<QString, QList<DictionaryLookupSyncRecord>>;

// The "bookUuid" of a look-up's context JSON; none for a missing or
// malformed context, or one without a book.
std::optional<QString> bookUuidOfContext(const std::optional<QString> &contextJson)
{
    if (!contextJson)
        return std::nullopt;
    // With exceptions switched off, malformed text gives a discarded value, which the is_object()
    // test turns away.
    const auto json = nlohmann::json::parse(contextJson->toStdString(), nullptr, false);
    if (!json.is_object())
        return std::nullopt;
    const auto it = json.find("bookUuid");
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    const QString uuid = QString::fromStdString(it->get<std::string>());
    if (uuid.isEmpty())
        return std::nullopt;
    return uuid;
}

Groups groupByBook(const std::vector<DictionaryLookupSyncRecord> &rows)
{
    Groups groups;
    // Appending keeps the order of the query, so a book's list stays oldest first. A row without a
    // book is left out.
    for (const DictionaryLookupSyncRecord &row : rows) {
        if (const std::optional<QString> book = bookUuidOfContext(row.contextJson))
            groups[*book].append(row);
    }
    return groups;
}

} // namespace

DictionaryLookupManager::DictionaryLookupManager(QObject *parent)
    : QObject(parent)
{
}

QCoro::Task<> DictionaryLookupManager::init(AppDatabase *database, const QString &userId)
{
    _database = database;
    _userId = userId.trimmed().isEmpty() ? QStringLiteral("guest") : userId.trimmed();
    co_await reload();
}

QCoro::Task<> DictionaryLookupManager::reload()
{
    // The number is taken before the read and compared after the grouping, so a reload that was
    // overtaken publishes nothing.
    const quint64 generation = ++_reloadGeneration;
    std::vector<DictionaryLookupSyncRecord> rows;
    if (_database) {
        rows = _database->select(_database->dictionaryLookupSyncRecords(),
                                 Where::eq(QStringLiteral("user_id"), _userId)
                                     && Where::eq(QStringLiteral("is_deleted"), false),
                                 QStringLiteral("created_at ASC, rowid ASC"));
    }
    // Grouped on this thread: the account switch awaits this step inside
    // the book service, whose window may close while a worker runs.
    Groups groups = groupByBook(rows);
    if (generation != _reloadGeneration)
        co_return;
    // Equal groups end here, so changed() is not emitted for a reload that brought nothing new.
    if (groups == _byBook)
        co_return;
    _byBook = std::move(groups);
    emit changed();
}

QList<DictionaryLookupSyncRecord> DictionaryLookupManager::getLookups(const std::optional<QString> &bookUuid) const
{
    if (!bookUuid)
        return {};
    return _byBook.value(*bookUuid);
}
