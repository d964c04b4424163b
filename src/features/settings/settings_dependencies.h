#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AppConfig;
class AuthService;
class BookService;
class GeneralSettingsManager;
class HttpClient;
class ThemeManager;
class UISettingsManager;

// Version and build number of the running program.
struct AppVersionInfo
{
    QString version;
    QString buildNumber;
    bool operator==(const AppVersionInfo &) const = default;
};

// What the settings screen and its pages use of the window's services.
struct SettingsDependencies
{
    const AppConfig *config = nullptr;
    AuthService *auth = nullptr;
    BookService *bookService = nullptr;
    GeneralSettingsManager *general = nullptr;
    UISettingsManager *ui = nullptr;
    ThemeManager *themes = nullptr;
    // A plain client for the reading-profile requests (no interception).
    std::shared_ptr<HttpClient> plainHttp;
    // The program's version; none when it cannot be told. Defaults to the
    // version and build number the program was built with.
    std::function<std::optional<AppVersionInfo>()> appInfo;
};
