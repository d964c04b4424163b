#pragma once

#include <QString>

#include <optional>

// The database's machine-wide settings table as the theme manager uses it.
class SettingStore
{
public:
    virtual ~SettingStore() = default;
    virtual void saveSetting(const QString &key, const std::optional<QString> &value) = 0;
    virtual std::optional<QString> getSetting(const QString &key) = 0;
};
