#pragma once

#include "app/library_problem_page.h"
#include "app/start_arguments.h"
#include "core/network/ai_endpoints.h"
#include "features/books/book_service.h"
#include "features/auth/auth_service.h"
#include "features/settings/settings_dependencies.h"
#include "platform/window_registry.h"
#include "services/window_services.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class CognitoIdentityClient;
class DatabaseWriteSharing;
class WindowSharedState;
class HttpClient;
class UserPoolHttpClient;
class EspeakEngine;
class EspeakSpeechSynthesizer;

// The engine of one window: it runs the window's start-up and owns one
// instance of every service the window uses, its own database connection
// included. Windows share nothing else but the database file, the
// preferences file, book files and the window registry: its messages, and
// its WindowSharedState through which they hear of each other's writes.
//
// Start-up (main()) runs its steps in a fixed order; awaited steps finish
// before the next one starts, started steps run on in the background and
// only log their failures:
//
//   ensureInitialized, NativeBridge.init, PdfEngineBinding.init,
//   AppConfig.load, AuthService.preLoad, decideRole, openConnection (the
//   library opened; in the main window first checked for damage),
//   normalizeBookPaths (failure only logged, but for damage), BookService,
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
// window shows an error page with the message instead of its root. A
// library file that is damaged, or that cannot be opened or made, has a
// page of its own (LibraryProblemPage): the main window recovers the file
// or starts a new library from there, and Retry tries the opening again;
// either way the start-up then goes on from openConnection.
class WindowContext : public WindowServices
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
    WindowId windowId() const override { return _windowId; }
    QVariantMap readerArguments() const { return _readerArguments; }
    QStringList startupSteps() const { return _steps; }
    bool isStarted() const { return _started; }
    // Empty while the start-up has not failed.
    QString startupError() const { return _startupError; }
    // Why the library file cannot be used, while the window shows the
    // damaged-library or cannot-open page instead of its root.
    std::optional<WriteFailure> libraryFailure() const { return _libraryFailure; }

    QWidget *hostWindow() const { return _hostWindow; }
    QWidget *root() const override { return _root; }
    WindowRegistry *registry() const override { return _registry; }
    WindowChannels channels() const override { return _channels; }

    PreferencesStore &preferences() const override { return *_preferences; }
    // How this window hears of the other windows' writes: the registry's,
    // or one of its own for a window without a registry.
    WindowSharedState &sharedState() const { return *_sharedState; }
    AppConfig &appConfig() const override { return *_appConfig; }
    AppDatabase *database() const override { return _database.get(); }
    NativeBridge &nativeBridge() const override { return *_nativeBridge; }
    // Makes the window's PDF documents and drains them when the window goes.
    PdfEngineBinding &pdfEngine() const override { return *_pdfEngine; }
    BookService *bookService() const override { return _bookService.get(); }
    AuthService *authService() const override { return _authService.get(); }
    // The user-pool client the window's AuthService drives.
    CognitoIdentityClient *identityClient() const { return _identityClient.get(); }
    AIChatService *aiChatService() const override { return _aiChatService.get(); }
    GuidanceService &guidance() const override { return *_guidance; }
    ThemeManager &themeManager() const override { return *_themeManager; }
    HighlightManager &highlightManager() const override { return *_highlightManager; }
    DictionaryLookupManager &dictionaryLookupManager() const override { return *_dictionaryLookupManager; }
    ReaderSettingsManager &readerSettingsManager() const override { return *_readerSettingsManager; }
    // The window's one text selection, shared by all its reader surfaces.
    SelectionNotifier &selectionNotifier() const override { return *_selectionNotifier; }
    AIConversationManager &aiConversationManager() const override { return *_aiConversationManager; }
    AIConfigManager &aiConfigManager() const override { return *_aiConfigManager; }
    EmbeddingConfigManager &embeddingConfigManager() const override { return *_embeddingConfigManager; }
    UISettingsManager &uiSettingsManager() const override { return *_uiSettingsManager; }
    GeneralSettingsManager &generalSettingsManager() const override { return *_generalSettingsManager; }
    ReaderAIPromptTemplates &readerAIPromptTemplates() const override { return *_readerAIPromptTemplates; }
    ThinkController &thinkController() const override { return *_thinkController; }
    LocalTextAnalyserImpl &localTextAnalyser() const override { return *_localTextAnalyser; }
    DictionaryManager &dictionaryManager() const override { return *_dictionaryManager; }
    DictionaryDatabaseService &dictionaryDatabaseService() const override { return *_dictionaryDatabaseService; }
    ReadingTrackerService &readingTracker() const override { return *_readingTracker; }
    LocalEmbeddingModelManager &localEmbeddingModelManager() const override { return *_localEmbeddingModelManager; }
    TtsState &ttsState() const override { return *_ttsState; }
    // The mentioned-book decisions and the stored chapter mentions the
    // reading views of this window read.
    BookMentionStatusCache *bookMentionStatusCache() const override { return _bookMentionStatusCache.get(); }
    BookMentionResourceService *bookMentionResourceService() const override { return _bookMentionResourceService.get(); }
    BookMentionGenerationCache *bookMentionGenerationCache() const override { return _bookMentionGenerationCache.get(); }
    TtsManager &ttsManager() const override { return *_ttsManager; }
    // Read-aloud speaks through the host's espeak-ng engine (shared by the
    // windows); without one every speak fails and is logged.
    void useSpeechEngine(EspeakEngine &engine);
    // The synthesiser over that engine; null before useSpeechEngine.
    EspeakSpeechSynthesizer *speechSynthesizer() const { return _speechSynthesizer.get(); }
    // Created by the start-up for the roots: the library chat's context
    // picks; the main window also has the cloud sync, the inbox and the
    // book-metadata embeddings.
    // The checked client of the back-end calls (client headers, sign-in
    // and cooldown rules); it follows the window's AuthService.
    InterceptingHttpClient *interceptingHttpClient() const override { return _interceptingHttpClient.get(); }
    std::shared_ptr<HttpClient> plainHttp() const override { return _plainHttp; }
    MessageInboxService *messageInboxService() const override { return _messageInboxService.get(); }
    ClientHeaders &clientHeaders() const override { return *_clientHeaders; }
    // Where the AI providers' public APIs are (the production addresses).
    const AiEndpoints &aiEndpoints() const override { return _aiEndpoints; }
    CooldownNotifier &cooldownNotifier() const override { return *_cooldownNotifier; }
    const Clock &clock() const override { return *_clock; }
    // The timers of the window's services (opening marks, retries, sync).
    TimerSource &timerSource() const override { return *_timerSource; }
    // Remembered answers to "does this book file exist?" of the library.
    CachedFileExistence &cachedFileExistence() const override { return *_cachedFileExistence; }
    // The AI requests of this window (created with the providers).
    AIService *aiService() const override { return _aiService.get(); }
    EmbeddingProviderResolver *embeddingProviderResolver() const override { return _embeddingProviderResolver.get(); }
    AIContextWaitingRoom *aiContextWaitingRoom() const override { return _aiContextWaitingRoom.get(); }
    LocalSyncService *localSyncService() const override { return _localSyncService.get(); }
    // The resource index of the service's resource host and the public
    // catalogues (created with the providers, in every window).
    AssetManager *assetManager() const override { return _assetManager.get(); }
    AozoraDatabaseService *aozoraDatabaseService() const override { return _aozoraDatabaseService.get(); }
    AozoraGaijiService *aozoraGaijiService() const override { return _aozoraGaijiService.get(); }
    GutenbergDatabaseService *gutenbergDatabaseService() const override { return _gutenbergDatabaseService.get(); }
    BookMetadataEmbeddingController *bookMetadataEmbeddingController() const override
    {
        return _bookMetadataEmbeddingController.get();
    }

    // What the settings screen of this window uses.
    SettingsDependencies settingsDependencies() const override;
    QCoro::Task<> showSettingsScreen(QWidget *host, int tab, std::optional<QString> promptId) override;
    QWidget *createReaderScreen(const QString &filePath, const QString &bookUuid, const QString &format,
                                bool isInOwnWindow) override;
    // The store of the login form's remembered credentials.
    std::unique_ptr<SecureStorage> makeLoginCredentialStorage() const override;

    // A reader window's account figures after its user changed.
    QCoro::Task<> _refreshSubWindowUserTier();

signals:
    void rootReady(QWidget *root);
    void startupFailed(const QString &message);

private:
    void _step(const QString &name);
    // The start-up in three parts: what needs no library; opening the
    // library (and, in the main window, checking it); the rest. A library
    // that is damaged or cannot be opened stops it at the second part with
    // the library page, whose actions run the second part again.
    QCoro::Task<> _startEngines();
    QCoro::Task<> _startWithLibrary();
    QCoro::Task<> _tryLibraryStart();
    QCoro::Task<> _openLibrary();
    // Reloads the stores that keep rows in memory when another window of the
    // process writes their tables (through _databaseSharing).
    void _followWritesElsewhere();
    QCoro::Task<> _startFromLibrary();
    QCoro::Task<> _showLibraryProblem(LibraryProblemPage::Kind kind, WriteFailure failure);
    // Recovers the damaged library (or keeps it aside for a new one) on a
    // worker, then tells the page what came of it.
    QCoro::Task<> _repairLibrary(bool recover);
    // Sets a cut-short repair whose files were changed aside, then opens the
    // library as it is.
    QCoro::Task<> _openLibraryAsItIs();
    // Says, on the library's screen, that the library is read without the
    // latest changes in its log (they could not be read).
    void _tellIfLatestChangesHidden();
    // The account the library's counts are of.
    QString _libraryUserId() const;
    // The page of a repair that the last run was stopped in and this start
    // finished.
    QCoro::Task<> _showFinishedRepair(LibraryRepair::Interrupted finished);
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
    std::optional<WriteFailure> _libraryFailure;
    QString _libraryPath;
    bool _repairing = false;
    bool _startingLibrary = false;
    // The theme the damaged-library page showed, for a library started anew.
    std::optional<QString> _themeOfNewLibrary;
    QPointer<QWidget> _root;
    AuthPreload _cachedAuth;

    std::unique_ptr<WindowSharedState> _ownSharedState;
    WindowSharedState *_sharedState = nullptr;
    std::unique_ptr<PreferencesStore> _preferences;
    std::unique_ptr<AppConfig> _appConfig;
    std::unique_ptr<NativeBridge> _nativeBridge;
    std::unique_ptr<PdfEngineBinding> _pdfEngine;
    std::unique_ptr<AppDatabase> _database;
    std::unique_ptr<DatabaseWriteSharing> _databaseSharing;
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
    // The analyser uses the manager: declared after it, so destroyed first.
    std::unique_ptr<DictionaryManager> _dictionaryManager;
    std::unique_ptr<LocalTextAnalyserImpl> _localTextAnalyser;
    std::unique_ptr<DictionaryDatabaseService> _dictionaryDatabaseService;
    // Plain client of the user-pool settings download and the reading
    // profile (no interception, no client headers).
    std::shared_ptr<HttpClient> _plainHttp;
    // Declared before the account service, which uses it, so it outlives it.
    std::shared_ptr<UserPoolHttpClient> _userPoolHttp;
    std::unique_ptr<CognitoIdentityClient> _identityClient;
    std::unique_ptr<AuthService> _authService;
    std::unique_ptr<AIService> _aiService;
    std::unique_ptr<EmbeddingProviderResolver> _embeddingProviderResolver;
    std::unique_ptr<LocalEmbeddingModelManager> _localEmbeddingModelManager;
    std::unique_ptr<TtsState> _ttsState;
    std::unique_ptr<BookMentionStatusCache> _bookMentionStatusCache;
    std::unique_ptr<BookMentionGenerationCache> _bookMentionGenerationCache;
    std::unique_ptr<BookMentionResourceService> _bookMentionResourceService;
    std::unique_ptr<EspeakSpeechSynthesizer> _speechSynthesizer;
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
    std::unique_ptr<AozoraGaijiService> _aozoraGaijiService;
    std::unique_ptr<GutenbergDatabaseService> _gutenbergDatabaseService;
    std::unique_ptr<BookMetadataEmbeddingController> _bookMetadataEmbeddingController;
};
