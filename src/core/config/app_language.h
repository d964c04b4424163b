#pragma once

#include <QString>

// How far the app supports a language, in this order.
enum class AppLanguageSupportLevel { full, planned, uiOnly };

// A language the app knows about: its code, English name and support level.
struct AppLanguage
{
    QString code;
    QString name;
    AppLanguageSupportLevel supportLevel = AppLanguageSupportLevel::full;

    bool operator==(const AppLanguage &) const = default;
};
