/*
 * Connects a read to its database's write signal and re-runs it when the written tables overlap
 * its own.
 */
#include "core/database/watched_query.h"

#include "core/database/app_database.h"
#include "core/utils/log_categories.h"

#include <exception>

WatchedQueryBase::WatchedQueryBase(AppDatabase *database, QSet<QString> readsFrom)
    : _readsFrom(std::move(readsFrom))
{
    connect(database, &AppDatabase::tablesUpdated, this, &WatchedQueryBase::onTablesUpdated);
}

void WatchedQueryBase::onTablesUpdated(const QSet<QString> &tables)
{
    if (!_readsFrom.intersects(tables))
        return;
    try {
        // A throwing select leaves refresh() before it assigns the value, so updated() is not
        // emitted either.
        refresh();
    } catch (const std::exception &error) {
        // Keep the last result; the next write gives another chance.
        qCWarning(lcDatabase) << "Failed to refresh watched query:" << error.what();
    }
}
