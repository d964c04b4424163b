/*
 * Forwards reads and writes of settings unchanged to the AppDatabase it is given, which it does
 * not own and which must outlive it.
 */
#include "app/app_database_setting_store.h"

#include "core/database/app_database.h"

AppDatabaseSettingStore::AppDatabaseSettingStore(AppDatabase &database)
    : _database(database)
{
}

void AppDatabaseSettingStore::saveSetting(const QString &key, const std::optional<QString> &value)
{
    _database.saveSetting(key, value);
}

std::optional<QString> AppDatabaseSettingStore::getSetting(const QString &key)
{
    return _database.getSetting(key);
}
