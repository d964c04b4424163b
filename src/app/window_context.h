#pragma once

#include "app/start_arguments.h"
#include "core/network/ai_endpoints.h"
#include "features/book_library/services/book_service.h"
#include "features/auth/auth_service.h"
#include "features/settings/settings_dependencies.h"
#include "platform/window_registry.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class AIChatService;
class AozoraDatabaseService;
class AssetManager;
class GutenbergDatabaseService;
class AIService;
class ClientHeaders;
class Clock;
class TimerSource;
class CognitoIdentityClient;
class CooldownNotifier;
class HttpClient;
class SecureStorage;
class UserPoolHttpClient;
class InterceptingHttpClient;
class MessageInboxService;
class AIConfigManager;
class AIContextWaitingRoom;
class AIConversationManager;
class AppConfig;
class AppDatabase;
class AuthService;
class BookMentionResourceService;
class BookMentionStatusCache;
class BookMetadataEmbeddingController;
class BookService;
class CachedFileExistence;
class DictionaryDatabaseService;
class DictionaryLookupManager;
class DictionaryManager;
class EmbeddingConfigManager;
class GeneralSettingsManager;
class GuidanceService;
class HighlightManager;
class LocalEmbeddingModelManager;
class LocalSyncService;
class LocalTextAnalyserImpl;
class MethodChannel;
class NativeBridge;
class PdfEngineBinding;
class PreferencesStore;
class QWidget;
class ReaderAIPromptTemplates;
class ReaderSettingsManager;
class SelectionNotifier;
class ReadingTrackerService;
class ThemeManager;
class ThinkController;
class TtsManager;
class TtsState;
class UISettingsManager;

// The host's ends of the method channels a window's app side talks over.
struct WindowChannels
{
    MethodChannel *fileOpen = nullptr;      // "quorvel/file_open", main window only
    MethodChannel *windowControl = nullptr; // "quorvel/window_control"
    MethodChannel *visionOcr = nullptr;     // "quorvel/vision_ocr"
};

// The engine of one window: it runs the window's start-up and owns one
// instance of every service the window uses, its own database connection
// included. Windows share nothing else but the database file, the
// preferences file, book files and the messages of the window registry.
//
// Start-up (main()) runs its steps in a fixed order; awaited steps finish
// before the next one starts, started steps run on in the background and
// only log their failures:
//
//   ensureInitialized, NativeBridge.init, PdfEngineBinding.init,
//   AppConfig.load, AuthService.preLoad, decideRole, openConnection,
//   normalizeBookPaths (failure only logged), BookService,
//   AIChatService.loadSessions, GuidanceService.init, ThemeManager.init,
//   HighlightManager.init, DictionaryLookupManager.init,
//   ReaderSettingsManager.init, AIConversationManager.setDatabase,
//   AIConfigManager.loadConfig, EmbeddingConfigManager.load,
//   _startAIConfigSubWindowBroadcast, UISettingsManager.load,
//   GeneralSettingsManager.load, ThinkController.load,
//   [started] LocalTextAnalyserImpl.preload, DictionaryManager.loadResources,
//             AuthService.init, ReadingTrackerService.init +
//             recoverOrphanSessions, LocalEmbeddingModelManager.init
//   then a reader window: BookService.onUserLogin (not for "guest"),
//        [started] _refreshSubWindowUserTier, installMessageHandler
//        ("multi_window" only), SubWindowApp;
//   or the main window: installMessageHandler, MyApp.
//
// A failing awaited step ends the start-up: the failure is logged and the
// window shows an error page with the message instead of its root.
class WindowContext : public QObject
{
    Q_OBJECT
public:
    // Called with each step's name as it starts; an exception thrown from it
    // fails that step (tests record the order and inject failures this way).
    using StepObserver = std::function<void(const QString &step)>;

    // hostWindow receives the root; registry may be null for a window that
    // runs alone. The context must be destroyed before hostWindow.
    WindowContext(const QStringList &startArguments, WindowRegistry *registry, QWidget *hostWindow,
                  WindowChannels channels, QObject *parent = nullptr);
    ~WindowContext() override;

    void setStepObserver(StepObserver observer) { _stepObserver = std::move(observer); }

    // The start-up; completes once the root (or the error page) is in place.
    QCoro::Task<> main();

    const StartArguments &startArguments() const { return _startArguments; }
    WindowRole role() const { return _startArguments.role; }
    WindowId windowId() const { return _windowId; }
    QVariantMap readerArguments() const { return _readerArguments; }
    QStringList startupSteps() const { return _steps; }
    bool isStarted() const { return _started; }
    // Empty while the start-up has not failed.
    QString startupError() const { return _startupError; }

    QWidget *hostWindow() const { return _hostWindow; }
    QWidget *root() const { return _root; }
    WindowRegistry *registry() const { return _registry; }
    WindowChannels channels() const { return _channels; }

    PreferencesStore &preferences() const { return *_preferences; }
    AppConfig &appConfig() const { return *_appConfig; }
    AppDatabase *database() const { return _database.get(); }
    NativeBridge &nativeBridge() const { return *_nativeBridge; }
    // Makes the window's PDF documents and drains them when the window goes.
    PdfEngineBinding &pdfEngine() const { return *_pdfEngine; }
    BookService *bookService() const { return _bookService.get(); }
    AuthService *authService() const { return _authService.get(); }
    // The user-pool client the window's AuthService drives.
    CognitoIdentityClient *identityClient() const { return _identityClient.get(); }
    AIChatService *aiChatService() const { return _aiChatService.get(); }
    GuidanceService &guidance() const { return *_guidance; }
    ThemeManager &themeManager() const { return *_themeManager; }
    HighlightManager &highlightManager() const { return *_highlightManager; }
    DictionaryLookupManager &dictionaryLookupManager() const { return *_dictionaryLookupManager; }
    ReaderSettingsManager &readerSettingsManager() const { return *_readerSettingsManager; }
    // The window's one text selection, shared by all its reader surfaces.
    SelectionNotifier &selectionNotifier() const { return *_selectionNotifier; }
    AIConversationManager &aiConversationManager() const { return *_aiConversationManager; }
    AIConfigManager &aiConfigManager() const { return *_aiConfigManager; }
    EmbeddingConfigManager &embeddingConfigManager() const { return *_embeddingConfigManager; }
    UISettingsManager &uiSettingsManager() const { return *_uiSettingsManager; }
    GeneralSettingsManager &generalSettingsManager() const { return *_generalSettingsManager; }
    ReaderAIPromptTemplates &readerAIPromptTemplates() const { return *_readerAIPromptTemplates; }
    ThinkController &thinkController() const { return *_thinkController; }
    LocalTextAnalyserImpl &localTextAnalyser() const { return *_localTextAnalyser; }
    DictionaryManager &dictionaryManager() const { return *_dictionaryManager; }
    DictionaryDatabaseService &dictionaryDatabaseService() const { return *_dictionaryDatabaseService; }
    ReadingTrackerService &readingTracker() const { return *_readingTracker; }
    LocalEmbeddingModelManager &localEmbeddingModelManager() const { return *_localEmbeddingModelManager; }
    TtsState &ttsState() const { return *_ttsState; }
    // The mentioned-book decisions and the stored chapter mentions the
    // reading views of this window read.
    BookMentionStatusCache *bookMentionStatusCache() const { return _bookMentionStatusCache.get(); }
    BookMentionResourceService *bookMentionResourceService() const { return _bookMentionResourceService.get(); }
    TtsManager &ttsManager() const { return *_ttsManager; }
    // Created by the start-up for the roots: the library chat's context
    // picks; the main window also has the cloud sync, the inbox and the
    // book-metadata embeddings.
    // The checked client of the back-end calls (client headers, sign-in
    // and cooldown rules); it follows the window's AuthService.
    InterceptingHttpClient *interceptingHttpClient() const { return _interceptingHttpClient.get(); }
    MessageInboxService *messageInboxService() const { return _messageInboxService.get(); }
    ClientHeaders &clientHeaders() const { return *_clientHeaders; }
    // Where the AI providers' public APIs are (the production addresses).
    const AiEndpoints &aiEndpoints() const { return _aiEndpoints; }
    CooldownNotifier &cooldownNotifier() const { return *_cooldownNotifier; }
    const Clock &clock() const { return *_clock; }
    // The timers of the window's services (opening marks, retries, sync).
    TimerSource &timerSource() const { return *_timerSource; }
    // Remembered answers to "does this book file exist?" of the library.
    CachedFileExistence &cachedFileExistence() const { return *_cachedFileExistence; }
    // The AI requests of this window (created with the providers).
    AIService *aiService() const { return _aiService.get(); }
    AIContextWaitingRoom *aiContextWaitingRoom() const { return _aiContextWaitingRoom.get(); }
    LocalSyncService *localSyncService() const { return _localSyncService.get(); }
    // The resource index of the service's resource host and the public
    // catalogues (created with the providers, in every window).
    AssetManager *assetManager() const { return _assetManager.get(); }
    AozoraDatabaseService *aozoraDatabaseService() const { return _aozoraDatabaseService.get(); }
    GutenbergDatabaseService *gutenbergDatabaseService() const { return _gutenbergDatabaseService.get(); }
    BookMetadataEmbeddingController *bookMetadataEmbeddingController() const
    {
        return _bookMetadataEmbeddingController.get();
    }

    // What the settings screen of this window uses.
    SettingsDependencies settingsDependencies() const;
    // The store of the login form's remembered credentials.
    std::unique_ptr<SecureStorage> makeLoginCredentialStorage() const;

    // A reader window's account figures after its user changed.
    QCoro::Task<> _refreshSubWindowUserTier();

signals:
    void rootReady(QWidget *root);
    void startupFailed(const QString &message);

private:
    void _step(const QString &name);
    QCoro::Task<> _runStartup();
    void _startLogged(const QString &name, const QString &failurePrefix, std::function<QCoro::Task<>()> work);
    void _startAIConfigSubWindowBroadcast();
    QCoro::Task<> _continueAsReaderWindow();
    QCoro::Task<> _continueAsMainWindow();
    void _createProviders();
    void _createAuthService();
    BookService::LocalData _bookLocalData();
    QCoro::Task<void> _mainWindowMessageHandler(QString method, QVariant arguments);
    QCoro::Task<void> _readerWindowMessageHandler(QString method, QVariant arguments);
    void _setRoot(QWidget *root);
    void _showStartupError(const QString &message);

    StartArguments _startArguments;
    QPointer<WindowRegistry> _registry;
    QPointer<QWidget> _hostWindow;
    WindowChannels _channels;
    WindowId _windowId = WindowRegistry::mainWindowId;
    QVariantMap _readerArguments;
    StepObserver _stepObserver;
    QStringList _steps;
    bool _started = false;
    QString _startupError;
    QPointer<QWidget> _root;
    AuthPreload _cachedAuth;

    std::unique_ptr<PreferencesStore> _preferences;
    std::unique_ptr<AppConfig> _appConfig;
    std::unique_ptr<NativeBridge> _nativeBridge;
    std::unique_ptr<PdfEngineBinding> _pdfEngine;
    std::unique_ptr<AppDatabase> _database;
    std::unique_ptr<BookService> _bookService;
    std::unique_ptr<AIChatService> _aiChatService;
    std::unique_ptr<GuidanceService> _guidance;
    std::unique_ptr<ThemeManager> _themeManager;
    std::unique_ptr<HighlightManager> _highlightManager;
    std::unique_ptr<DictionaryLookupManager> _dictionaryLookupManager;
    std::unique_ptr<ReaderSettingsManager> _readerSettingsManager;
    std::unique_ptr<SelectionNotifier> _selectionNotifier;
    std::unique_ptr<AIConversationManager> _aiConversationManager;
    AiEndpoints _aiEndpoints;
    // The AI providers' API keys ("quorvel-ai-keys").
    std::unique_ptr<SecureStorage> _aiKeyring;
    std::unique_ptr<AIConfigManager> _aiConfigManager;
    std::unique_ptr<EmbeddingConfigManager> _embeddingConfigManager;
    std::unique_ptr<UISettingsManager> _uiSettingsManager;
    std::unique_ptr<GeneralSettingsManager> _generalSettingsManager;
    std::unique_ptr<ReaderAIPromptTemplates> _readerAIPromptTemplates;
    std::unique_ptr<ThinkController> _thinkController;
    std::unique_ptr<LocalTextAnalyserImpl> _localTextAnalyser;
    std::unique_ptr<DictionaryManager> _dictionaryManager;
    std::unique_ptr<DictionaryDatabaseService> _dictionaryDatabaseService;
    // Plain client of the user-pool settings download and the reading
    // profile (no interception, no client headers).
    std::shared_ptr<HttpClient> _plainHttp;
    // Declared before the account service, which uses it, so it outlives it.
    std::shared_ptr<UserPoolHttpClient> _userPoolHttp;
    std::unique_ptr<CognitoIdentityClient> _identityClient;
    std::unique_ptr<AuthService> _authService;
    std::unique_ptr<AIService> _aiService;
    std::unique_ptr<LocalEmbeddingModelManager> _localEmbeddingModelManager;
    std::unique_ptr<TtsState> _ttsState;
    std::unique_ptr<BookMentionStatusCache> _bookMentionStatusCache;
    std::unique_ptr<BookMentionResourceService> _bookMentionResourceService;
    std::unique_ptr<TtsManager> _ttsManager;
    std::unique_ptr<Clock> _clock;
    std::unique_ptr<TimerSource> _timerSource;
    // After the clock and timers it runs on, so it goes before them.
    std::unique_ptr<ReadingTrackerService> _readingTracker;
    std::unique_ptr<CachedFileExistence> _cachedFileExistence;
    std::unique_ptr<ClientHeaders> _clientHeaders;
    std::unique_ptr<CooldownNotifier> _cooldownNotifier;
    std::unique_ptr<InterceptingHttpClient> _interceptingHttpClient;
    std::unique_ptr<MessageInboxService> _messageInboxService;
    std::unique_ptr<AIContextWaitingRoom> _aiContextWaitingRoom;
    std::unique_ptr<LocalSyncService> _localSyncService;
    std::unique_ptr<AssetManager> _assetManager;
    std::unique_ptr<AozoraDatabaseService> _aozoraDatabaseService;
    std::unique_ptr<GutenbergDatabaseService> _gutenbergDatabaseService;
    std::unique_ptr<BookMetadataEmbeddingController> _bookMetadataEmbeddingController;
};
