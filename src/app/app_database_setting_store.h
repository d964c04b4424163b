#pragma once

#include "services/setting_store.h"

class AppDatabase;

// Lets the settings-table users (themes, reader settings) work on a window's
// AppDatabase through the small SettingStore interface.
class AppDatabaseSettingStore final : public SettingStore
{
public:
    explicit AppDatabaseSettingStore(AppDatabase &database);

    void saveSetting(const QString &key, const std::optional<QString> &value) override;
    std::optional<QString> getSetting(const QString &key) override;

private:
    AppDatabase &_database;
};
