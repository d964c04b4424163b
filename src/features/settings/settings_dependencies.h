#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

class AIConfigManager;
class AppConfig;
class AuthService;
class BookService;
class DictionaryManager;
class EmbeddingConfigManager;
class GeneralSettingsManager;
class HttpClient;
class LocalEmbeddingModelManager;
class ReaderAIPromptTemplates;
class ThemeManager;
class TimerSource;
class TtsManager;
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
    // The AI page: provider settings, embedding choice, local model and
    // prompt templates of the window; the page's save pauses run on timers
    // (the event loop's when none is given).
    AIConfigManager *aiConfig = nullptr;
    EmbeddingConfigManager *embeddingConfig = nullptr;
    LocalEmbeddingModelManager *localEmbeddingModel = nullptr;
    ReaderAIPromptTemplates *promptTemplates = nullptr;
    TimerSource *timers = nullptr;
    // The read-aloud page: the window's speech manager.
    TtsManager *tts = nullptr;
    // The window's offline dictionaries (the Dictionary tab).
    DictionaryManager *dictionaries = nullptr;
    // A plain client for the reading-profile requests (no interception).
    std::shared_ptr<HttpClient> plainHttp;
    // The program's version; none when it cannot be told. Defaults to the
    // version and build number the program was built with.
    std::function<std::optional<AppVersionInfo>()> appInfo;
};
