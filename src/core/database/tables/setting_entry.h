#pragma once

#include "core/database/row_support.h"
#include "core/database/table_descriptor.h"

// Table "setting_entries": Machine-wide key-value settings (no user column).
// Columns in declared order: (field, SQL name, type, nullable, default, constraint, min length, max length).
#define QUORVEL_SETTING_ENTRIES_COLUMNS(X) \
    X(key, "key", Text, false, "", "", 0, 0) \
    X(value, "value", Text, true, "", "", 0, 0)

struct SettingEntriesCompanion;

struct SettingEntry
{
    QDB_ROW_BODY(SettingEntry, QUORVEL_SETTING_ENTRIES_COLUMNS)
    SettingEntriesCompanion toCompanion(bool nullToAbsent) const;
};
size_t qHash(const SettingEntry &row, size_t seed = 0);

struct SettingEntriesCompanion
{
    QDB_HOLDER_BODY(SettingEntriesCompanion, QUORVEL_SETTING_ENTRIES_COLUMNS)
    // A row to insert: the columns required on insert as plain values, the
    // others from `others` (absent ones take their SQL default).
    static SettingEntriesCompanion insert(const QString &key);
    static SettingEntriesCompanion insert(const QString &key, SettingEntriesCompanion others);
};

using $SettingEntriesTable = TypedTable<SettingEntry>;
