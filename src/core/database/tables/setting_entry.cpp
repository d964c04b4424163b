/*
 * Generates the SettingEntry row and companion code and builds companions around the key.
 */
#include "core/database/tables/setting_entry.h"

QDB_DEFINE_ROW(SettingEntry, QUORVEL_SETTING_ENTRIES_COLUMNS, "setting_entries", QStringLiteral("key"))
QDB_DEFINE_HOLDER(SettingEntriesCompanion, SettingEntry, QUORVEL_SETTING_ENTRIES_COLUMNS)

SettingEntriesCompanion SettingEntriesCompanion::insert(const QString &key, SettingEntriesCompanion others)
{
    others.key = key;
    return others;
}

// Leaves value unset; that column is nullable without a default, so the row stores NULL.
SettingEntriesCompanion SettingEntriesCompanion::insert(const QString &key)
{
    return insert(key, SettingEntriesCompanion());
}
