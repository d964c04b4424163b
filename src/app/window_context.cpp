/*
 * Builds and owns the services of one window and takes it from its start arguments to a root
 * widget on screen. The constructor makes what needs no start-up; main() then starts the engines,
 * opens the library, loads the stores and ends in a reader or a main window branch. A failure puts
 * up an error page or a library page, whose buttons start again or repair, so the library part can
 * run more than once on one object. Steps use what earlier steps made, so their order matters, and
 * coroutines check a QPointer because the window may close while they wait.
 */
#include "app/window_context.h"

#include <QPointer>

#include "app/my_app.h"
#include "services/reader_window_arguments.h"
#include "services/desktop_reader_windows.h"
#include "features/reader/presentation/screens/reader_screen_factory.h"
#include "features/settings/settings_screen.h"
#include "app/library_problem_page.h"
#include "app/startup_error_page.h"
#include "app/sub_window_app.h"
#include "core/config/app_config.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/library_repair.h"
#include "core/database/library_salvage.h"
#include "core/network/backend_endpoints.h"
#include "core/network/client_headers.h"
#include "core/network/cooldown_notifier.h"
#include "core/network/intercepting_http_client.h"
#include "core/network/network_http_client.h"
#include "services/asset_manager.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "catalogues/aozora/aozora_gaiji_service.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "core/utils/clock.h"
#include "core/utils/timer_source.h"
#include "features/books/cached_file_existence.h"
#include "features/notifications/message_inbox_service.h"
#include "features/sync/local_sync_service.h"
#include "core/utils/log_categories.h"
#include "l10n/app_localizations.h"
#include "features/ai_context/ai_context_waiting_room.h"
#include "features/ai_context/book_metadata_embedding_controller.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_provider_loader.h"
#include "features/ai_context/embedding_provider_resolver.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "features/auth/auth_service.h"
#include "features/books/book_service.h"
#include "reader_stores/book_mention_resource_service.h"
#include "features/book_mentions/book_mention_generation_cache.h"
#include "reader_stores/book_mention_status_cache.h"
#include "features/books/reading_tracker_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_manager.h"
#include "reader_stores/highlight_manager.h"
#include "language/local_text_analyser_impl.h"
#include "pdf/pdf_engine_binding.h"
#include "reader_stores/reader_settings_manager.h"
#include "reader_stores/selection_notifier.h"
#include "services/reader_ai_prompt_templates.h"
#include "language/speech/tts_manager.h"
#include "language/speech/japanese_speech_text.h"
#include "platform/speech/espeak_speech_synthesizer.h"
#include "language/speech/tts_state.h"
#include "native_bridge/native_bridge.h"
#include "platform/cognito_identity_client.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/keychain_secure_storage.h"
#include "platform/method_channel.h"
#include "platform/user_pool_http_client.h"
#include "features/auth/login_screen.h"
#include "platform/platform_folders.h"
#include "platform/preferences_store.h"
#include "platform/window_shared_state.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/write_failure_notice.h"
#include "core/database/database_write_sharing.h"
#include "services/ai_chat_service.h"
#include "services/ai_config_manager.h"
#include "services/ai_service.h"
#include "services/ai_conversation_manager.h"
#include "services/general_settings_manager.h"
#include "services/guidance_service.h"
#include "services/theme_manager.h"
#include "services/think_controller.h"
#include "services/ui_settings_manager.h"

#include <QDir>
#include <QFuture>
#include <QLocale>
#include <QMainWindow>
#include <QtConcurrent/QtConcurrentRun>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <qcoro/qcorofuture.h>

#include <sqlite3.h>

#include <atomic>
#include <functional>
#include <exception>
#include <memory>

namespace {

// A choice that the preferences file cannot take is logged there; the
// exchange goes on.
QCoro::Task<> applyCloudEmbeddingChoice(EmbeddingConfigManager *embedding, EmbeddingConfig config)
{
    // The configuration was taken by value, so it lives in this coroutine's frame until it is
    // stored; the lambda in _createProviders that starts this has only a local copy.
    co_await embedding->setConfig(config, false);
}

// Coroutines of their own rather than capturing lambdas: a lambda's captures
// live in the closure, which need not outlive the coroutine it started.
// An exchange without a new stamp: stamping now would make a fresh
// installation's defaults the newest copy and replace the user's settings.
QCoro::Task<bool> syncAIConfigAfterSignIn(AIConfigManager *aiConfig)
{
    // A return from here means true; a failed exchange can show itself to the caller only as an
    // exception.
    co_await aiConfig->syncNow();
    co_return true;
}

// Started when another window of the process wrote a table whose rows a
// store of this window keeps in memory: the store reads them again and the
// screens over it follow (a word unsaved in the library's Corpus tab loses
// its underline in an open reader at once; a title dismissed in the
// library's connection graph loses its mark there too). A window's own
// writes are not heard here: they change its stores directly.
QCoro::Task<> reloadWrittenElsewhere(QPointer<QObject> store, std::function<QCoro::Task<>()> reload, QString what)
{
    // Tested before the call because the reload closures of _followWritesElsewhere use the same
    // store pointer without a test of their own.
    if (!store)
        co_return;
    try {
        co_await reload();
    } catch (const std::exception &error) {
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to reload ") + what + QStringLiteral(": ") +
                                          QString::fromUtf8(error.what());
    }
}

// Backs the reloadStores callback given to BookService. The user id is taken by value because the
// callback receives a reference, which need not last over the two waits.
QCoro::Task<> reloadUserStores(AppDatabase *database, HighlightManager *highlights, DictionaryLookupManager *lookups,
                               QString userId)
{
    co_await highlights->init(database, userId);
    co_await lookups->init(database, userId);
}

// Started outside the coroutines that await them (see docs/architecture.md
// on GCC 12 and lambdas in coroutines).
QFuture<std::optional<DatabaseError>> checkLibraryLater(const QString &path)
{
    // Errors come back as values: an exception that is not a QException would cross the QFuture as
    // QUnhandledException and lose its DatabaseError type. The path is captured by value since the
    // caller's reference may be gone when the pool thread reads it.
    return QtConcurrent::run([path]() -> std::optional<DatabaseError> {
        try {
            LibraryRepair::check(path);
        } catch (const DatabaseError &error) {
            return error;
        } catch (const std::exception &error) {
            // An error of another kind is wrapped with code 0, so the waiting side has one type to
            // handle.
            return DatabaseError(QString::fromUtf8(error.what()), 0, path);
        }
        return std::nullopt;
    });
}

// What came of recovering the library or of keeping it aside.
struct RepairOutcome
{
    // Recovering fills recovery, starting anew fills keptPath. A failure can stand beside a filled
    // recovery, because the counting that follows may throw, so readers have to test failure
    // first.
    std::optional<LibraryRepair::Recovery> recovery;
    QString keptPath;
    std::optional<WriteFailure> failure;
};

// userId: the library's own account, whose rows the page counts. Once
// stopped is set (the window went away) the recovery ends at its next step
// or finishes, so that the process can end with it.
QFuture<RepairOutcome> repairLibraryLater(const QString &path, const QDateTime &now, bool recover, const QString &userId,
                                          std::shared_ptr<const std::atomic_bool> stopped)
{
    return QtConcurrent::run([path, now, recover, userId, stopped] {
        RepairOutcome outcome;
        try {
            if (recover) {
                outcome.recovery = LibraryRepair::recover(path, now, {}, LibraryRepair::kLockWaitMs,
                                                          [stopped] { return stopped->load(); });
                // Rows are counted only when the schema could be read; otherwise _repairLibrary
                // tells the user that nothing was readable.
                if (outcome.recovery->schemaRead)
                    LibrarySalvage::countFor(*outcome.recovery, path, userId);
            } else {
                outcome.keptPath = LibraryRepair::startNew(path, now);
            }
        } catch (const DatabaseError &error) {
            // A stop asked for (the window went away) is no failure.
            if (error.primaryCode() == SQLITE_INTERRUPT)
                qCInfo(lcApp).noquote() << QStringLiteral("Library repair stopped: ") + QString::fromUtf8(error.what());
            else
                qCWarning(lcApp).noquote() << QStringLiteral("Failed to repair the library: ") + QString::fromUtf8(error.what());
            // A stop is stored as a failure too. After the window's end it is not shown, as
            // _repairLibrary returns before it looks at the outcome.
            outcome.failure = DatabaseError::writeFailureOf(error, path);
        } catch (const std::exception &error) {
            qCWarning(lcApp).noquote() << QStringLiteral("Failed to repair the library: ") + QString::fromUtf8(error.what());
            outcome.failure = DatabaseError::writeFailureOf(error, path);
        }
        return outcome;
    });
}

// What came of finishing a repair that a stop cut short.
struct FinishOutcome
{
    // Empty when finishInterrupted gives back nothing; _tryLibraryStart then goes on to open the
    // library normally.
    std::optional<LibraryRepair::Interrupted> finished;
    std::optional<DatabaseError> failure;
};

// Runs on a pool thread and returns its error in the outcome, which _tryLibraryStart throws again
// on its own side, so that it is handled like any other failure at opening.
QFuture<FinishOutcome> finishRepairLater(const QString &path, const QString &userId)
{
    return QtConcurrent::run([path, userId] {
        FinishOutcome outcome;
        try {
            outcome.finished = LibraryRepair::finishInterrupted(path);
            // Any other action has no recovered rows to count; its page shows the kept path
            // instead.
            if (outcome.finished && outcome.finished->action == LibraryRepair::Interrupted::Action::recovered)
                LibrarySalvage::countFor(outcome.finished->recovery, path, userId);
        } catch (const DatabaseError &error) {
            qCWarning(lcApp).noquote() << QStringLiteral("Failed to finish the repair of the library: ") + error.message();
            outcome.failure = error;
        } catch (const std::exception &error) {
            qCWarning(lcApp).noquote() << QStringLiteral("Failed to finish the repair of the library: ")
                                              + QString::fromUtf8(error.what());
            outcome.failure = DatabaseError(QString::fromUtf8(error.what()), 0, path);
        }
        return outcome;
    });
}

} // namespace

// Members are made in the order of their needs, since many constructors take references or raw
// pointers to services made above them. The services that depend on the open library or the loaded
// configuration follow in _startFromLibrary and _createProviders.
WindowContext::WindowContext(const QStringList &startArguments, WindowRegistry *registry, QWidget *hostWindow,
                             WindowChannels channels, QObject *parent)
    : WindowServices(parent)
    , _startArguments(StartArguments::parse(startArguments))
    , _registry(registry)
    , _hostWindow(hostWindow)
    , _channels(channels)
{
    // A registry reader takes the id from its arguments. Other windows, and a reader whose id was
    // not a number, ask the registry by host window, and a host unknown there gets the main
    // window's id.
    if (_startArguments.role == WindowRole::multiWindowReader && _startArguments.windowId)
        _windowId = *_startArguments.windowId;
    else if (registry && hostWindow)
        _windowId = registry->windowIdOf(hostWindow).value_or(WindowRegistry::mainWindowId);

    // Services whose construction needs nothing of the start-up; their
    // loading happens in the start-up's steps.
    if (_registry) {
        // Windows with the same registry meet in one shared state, through which they hear of each
        // other's writes and repairs. Without a registry the window gets a state of its own, so
        // the code below can rely on a non-null pointer.
        _sharedState = &WindowSharedState::of(*_registry);
    } else {
        _ownSharedState = std::make_unique<WindowSharedState>();
        _sharedState = _ownSharedState.get();
    }
    _preferences = std::make_unique<PreferencesStore>();
    // Joined to the shared state before any service is given the store.
    _preferences->shareWith(_sharedState);
    _appConfig = std::make_unique<AppConfig>();
    _nativeBridge = std::make_unique<NativeBridge>();
    _pdfEngine = std::make_unique<PdfEngineBinding>();
    _guidance = std::make_unique<GuidanceService>(*_preferences);
    _themeManager = std::make_unique<ThemeManager>();
    _highlightManager = std::make_unique<HighlightManager>();
    _dictionaryLookupManager = std::make_unique<DictionaryLookupManager>();
    _readerSettingsManager = std::make_unique<ReaderSettingsManager>();
    _selectionNotifier = std::make_unique<SelectionNotifier>(_guidance.get());
    _aiConversationManager = std::make_unique<AIConversationManager>();
    // A session whose row cannot be written stays on screen with its answer;
    // the window says why it was not kept.
    connect(_aiConversationManager.get(), &AIConversationManager::saveFailed, this,
            [this](const QString &, const WriteFailure &failure) {
                // Asked when the failure happens: the root may have been replaced since, and
                // before there is a root the host window carries the notice.
                QWidget *where = _root ? _root.data() : _hostWindow.data();
                WriteFailureNotice::show(where, AppLocalizations::ofOrEnglish(where).saveFailedAiSession(), failure);
            });
    connect(_aiConversationManager.get(), &AIConversationManager::removeFailed, this,
            [this](const WriteFailure &failure) {
                QWidget *where = _root ? _root.data() : _hostWindow.data();
                WriteFailureNotice::show(where, AppLocalizations::ofOrEnglish(where).saveFailedChange(), failure);
            });
    // Provider calls are not back-end calls: they go through the plain client.
    _plainHttp = std::make_shared<NetworkHttpClient>();
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        // No session bus, so no Secret Service: answer "no keyring" at once
        // rather than have the keychain library try to start a bus.
        auto none = std::make_unique<InMemorySecureStorage>(AIConfigManager::keyringScope);
        none->setAvailable(false);
        _aiKeyring = std::move(none);
    } else {
        _aiKeyring = std::make_unique<KeychainSecureStorage>(AIConfigManager::keyringScope);
    }
    _aiConfigManager = std::make_unique<AIConfigManager>(*_preferences, *_aiKeyring, _plainHttp, _aiEndpoints);
    // Joined before the embedding, interface and general settings managers below are built on this
    // manager.
    _aiConfigManager->shareWith(*_sharedState);
    _embeddingConfigManager = std::make_unique<EmbeddingConfigManager>(*_preferences, *_aiConfigManager);
    _uiSettingsManager = std::make_unique<UISettingsManager>(*_preferences, *_aiConfigManager);
    _generalSettingsManager = std::make_unique<GeneralSettingsManager>(*_preferences, *_aiConfigManager);
    {
        ReaderAIPromptTemplates::Dependencies prompts;
        prompts.preferences = _preferences.get();
        prompts.aiConfig = _aiConfigManager.get();
        // The AI service comes later in the start-up; templates are only
        // translated once it exists.
        prompts.sendMessage = [this](QString prompt, std::optional<AIConfig> config) -> QCoro::Task<QString> {
            if (!_aiService)
                throw std::runtime_error("No AI service is available in this window.");
            co_return co_await _aiService->sendMessage(prompt, config);
        };
        _readerAIPromptTemplates = std::make_unique<ReaderAIPromptTemplates>(prompts);
    }
    _thinkController = std::make_unique<ThinkController>(*_preferences);
    _dictionaryDatabaseService = std::make_unique<DictionaryDatabaseService>(PlatformFolders::documentsFolder());
    _dictionaryManager = std::make_unique<DictionaryManager>(PlatformFolders::documentsFolder(),
                                                             _dictionaryDatabaseService.get(), _nativeBridge.get());
    // Takes references to the bridge and the dictionary manager, so both must have been made by
    // now.
    _localTextAnalyser = std::make_unique<LocalTextAnalyserImpl>(*_nativeBridge, *_dictionaryManager);
    _localEmbeddingModelManager =
        std::make_unique<LocalEmbeddingModelManager>(PlatformFolders::applicationSupportFolder(), _nativeBridge.get(),
                                                     _plainHttp, _aiEndpoints.modelHubBase);
    _ttsState = std::make_unique<TtsState>();
    _bookMentionStatusCache = std::make_unique<BookMentionStatusCache>();
    _bookMentionResourceService = std::make_unique<BookMentionResourceService>();
    _bookMentionGenerationCache = std::make_unique<BookMentionGenerationCache>();
    // Starts without an engine behind it; useSpeechEngine sets the synthesizer later.
    _ttsManager = std::make_unique<TtsManager>(*_ttsState, _preferences.get(), nullptr);
    _clock = std::make_unique<SystemClock>();
    _timerSource = std::make_unique<SystemTimerSource>();
    // Holds the clock and the timer source made just above; its lock files lie in a folder under
    // the documents folder.
    _readingTracker = std::make_unique<ReadingTrackerService>(
        *_clock, *_timerSource, QDir(PlatformFolders::documentsFolder()).filePath(QStringLiteral("reading_session_locks")));
    _cachedFileExistence = std::make_unique<CachedFileExistence>(*_clock);
    _clientHeaders = std::make_unique<ClientHeaders>();
    _cooldownNotifier = std::make_unique<CooldownNotifier>(*_clock);
}

// The context owns the synthesizer and gives the speech manager a plain pointer, so the engine
// passed in has to outlive the synthesizer made from it.
void WindowContext::useSpeechEngine(EspeakEngine &engine)
{
    _speechSynthesizer = std::make_unique<EspeakSpeechSynthesizer>(engine);
    LocalTextAnalyserImpl *analyser = _localTextAnalyser.get();
    // Text goes through the Japanese reading step with its locale and known readings before it is
    // spoken. The filter keeps a raw pointer to the analyser, which this context owns as well.
    _speechSynthesizer->textFilter = [analyser](QString text, QString locale, QList<TextReading> readings) {
        return JapaneseSpeechText::forLocale(analyser, text, locale, readings);
    };
    // Handed over last, when the text filter is already in place.
    _ttsManager->setSynthesizer(_speechSynthesizer.get());
}

// The order is deliberate: PDF work ends first, then the widgets go, then running answers are
// stopped while the database still exists, then the clients are closed. Members are destroyed
// after this body, so the widgets' destructors still find their services.
WindowContext::~WindowContext()
{
    // Open PDF documents finish or drop their thread work before anything
    // their answers could reach is gone.
    if (_pdfEngine)
        _pdfEngine->closeAll();
    // The root's widgets use the services: they go first.
    delete _root.data();
    // Answers still streaming are kept as a stop keeps them, while the
    // window's database is still open: nothing of theirs outlives it.
    if (_aiConversationManager)
        _aiConversationManager->stopAllGenerating();
    // The checked client is closed when the window goes away.
    if (_interceptingHttpClient)
        _interceptingHttpClient->close();
    if (_userPoolHttp)
        _userPoolHttp->close();
    // An empty handler replaces the one installed at start, so the registry keeps no callback into
    // a window that is gone.
    if (_registry)
        _registry->setMessageHandler(_windowId, {});
}

// Records the step, logs it and tells the observer, if one is set. It is called before the work it
// names, so after a failure the last entry shows how far the start came.
void WindowContext::_step(const QString &name)
{
    _steps.append(name);
    qCDebug(lcApp).noquote() << QStringLiteral("Window %1 start-up: %2").arg(_windowId).arg(name);
    if (_stepObserver)
        _stepObserver(name);
}

// Starts work without waiting for it. An exception ends in a log line with the given prefix, so a
// failed preload does not stop the window from opening.
void WindowContext::_startLogged(const QString &name, const QString &failurePrefix,
                                 std::function<QCoro::Task<>()> work)
{
    // The lambda captures nothing and takes its data as parameters, which are copied into the
    // coroutine frame. The work closure therefore lives there until the task it started has
    // finished, even though the lambda itself is gone at once.
    [](QPointer<WindowContext> self, QString name, QString failurePrefix,
       std::function<QCoro::Task<>()> work) -> QCoro::Task<> {
        QString failure;
        try {
            if (!self)
                co_return;
            self->_step(name);
            co_await work();
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!failure.isNull())
            qCWarning(lcApp).noquote() << failurePrefix + failure;
    }(QPointer<WindowContext>(this), name, failurePrefix, std::move(work));
}

// Runs the two halves of the start. A failure of the engines shows the plain error page and the
// library is not touched; failures of the library are handled inside _tryLibraryStart.
QCoro::Task<> WindowContext::main()
{
    QPointer<WindowContext> self(this);
    QString failure;
    try {
        co_await _startEngines();
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        // An exception may carry no text; the page and the signal still need words to show.
        if (failure.isEmpty())
            failure = QStringLiteral("unknown error");
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to start the window: ") + failure;
        _showStartupError(failure);
        co_return;
    }
    co_await _startWithLibrary();
}

// Leaves the enclosing coroutine when the window went away during the last wait. It expects a
// local QPointer named self and is to be used after a co_await, before the next use of a member.
#define QUORVEL_ALIVE() \
    if (!self)          \
        co_return;

// These engines do not depend on the library and run once per window. A retry from the library
// page enters at _startWithLibrary and leaves them alone.
QCoro::Task<> WindowContext::_startEngines()
{
    QPointer<WindowContext> self(this);

    _step(QStringLiteral("ensureInitialized"));
    _step(QStringLiteral("NativeBridge.init"));
    co_await _nativeBridge->init();
    QUORVEL_ALIVE();
    _step(QStringLiteral("PdfEngineBinding.init"));
    co_await _pdfEngine->init();
    QUORVEL_ALIVE();
    _step(QStringLiteral("AppConfig.load"));
    co_await _appConfig->load();
    QUORVEL_ALIVE();
    _step(QStringLiteral("AuthService.preLoad"));
    // Comes after the configuration because it needs the environment from it. The remembered
    // account serves _libraryUserId and the later AuthService.
    _cachedAuth = AuthService::preLoad(*_preferences, _appConfig->env());
    QUORVEL_ALIVE();

    _step(QStringLiteral("decideRole"));
}

// The library page's retry and open buttons enter here, as main() does.
QCoro::Task<> WindowContext::_startWithLibrary()
{
    // One at a time: a second click of the page's button while the start-up
    // runs is dropped.
    if (_startingLibrary)
        co_return;
    QPointer<WindowContext> self(this);
    _startingLibrary = true;
    co_await _tryLibraryStart();
    // _tryLibraryStart catches the standard exceptions of the start, so a failed attempt normally
    // comes back here and the next click can try again.
    if (self)
        _startingLibrary = false;
}

// Makes one attempt and turns its failure into a page. The two facts that decide which page are
// whether the library was already open (atOpening) and whether the error is about the library
// (libraryFailure).
QCoro::Task<> WindowContext::_tryLibraryStart()
{
    QPointer<WindowContext> self(this);
    QString failure;
    std::optional<WriteFailure> libraryFailure;
    bool atOpening = true;
    try {
        // The role is tested first, so a reader window does not look for leftovers or finish a
        // repair; that is left to the main window.
        if (!_startArguments.isReaderWindow()
            && LibraryRepair::hasRepairLeftovers(AppDatabase::openConnection()->path())) {
            // A repair the last run was stopped in the middle of is finished
            // (or what it had half made removed) before anything opens the
            // library, and said so.
            const QString path = AppDatabase::openConnection()->path();
            // The page that may follow reads its theme there.
            _libraryPath = path;
            // The future has a name in the frame before it is awaited, like the other worker calls
            // here.
            QFuture<FinishOutcome> finishing = finishRepairLater(path, _libraryUserId());
            FinishOutcome outcome = co_await finishing;
            if (!self)
                co_return;
            // Thrown inside the try block while atOpening is still true, so it is shown as a
            // library that failed at opening.
            if (outcome.failure)
                throw *outcome.failure;
            if (outcome.finished) {
                // The attempt ends with this page and the library is not opened yet; the page's
                // open button starts a new attempt.
                co_await _showFinishedRepair(*outcome.finished);
                co_return;
            }
        }
        co_await _openLibrary();
        if (!self)
            co_return;
        // From here on services hold the database, so a failure no longer allows moving the file.
        atOpening = false;
        co_await _startFromLibrary();
    } catch (const DatabaseError &e) {
        failure = e.message();
        // At opening any database error concerns the library. Later only damage does, and another
        // database error goes to the plain error page.
        if (e.isDamage() || atOpening)
            libraryFailure = DatabaseError::writeFailureOf(e, _libraryPath);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!self || failure.isNull())
        co_return;
    // A null text means no failure, while an empty one is a failure without words.
    if (failure.isEmpty())
        failure = QStringLiteral("unknown error");
    qCWarning(lcApp).noquote() << QStringLiteral("Failed to start the window: ") + failure;
    if (!libraryFailure) {
        _showStartupError(failure);
        co_return;
    }
    // An error that names no file gets the path remembered at opening, since the page reads
    // settings from and repairs that file.
    if (libraryFailure->path.isEmpty())
        libraryFailure->path = _libraryPath;
    LibraryProblemPage::Kind kind = LibraryProblemPage::Kind::cannotOpen;
    // Damage at opening offers the repair in the main window; damage in a reader window, or found
    // later, gives the page without it. An error without damage gives "cannot open" at opening and
    // the plain error page afterwards.
    if (libraryFailure->reason == WriteFailure::Reason::damaged) {
        // Only the main window repairs, and only before anything holds the
        // library: it is the window the others are opened from.
        kind = atOpening && !_startArguments.isReaderWindow() ? LibraryProblemPage::Kind::damaged
                                                               : LibraryProblemPage::Kind::damagedElsewhere;
    } else if (!atOpening) {
        _showStartupError(failure);
        co_return;
    }
    if (atOpening) {
        // Nothing holds the file once the page is up: it may be moved
        // aside, or opened again by a retry. Closing leaves its log as it
        // is (a damaged file is kept as it was).
        _databaseSharing.reset();
        // There is no database yet if finishing an interrupted repair was what failed.
        if (_database)
            _database->suspendForRepair();
        _database.reset();
    }
    const WriteFailure shown = *libraryFailure;
    // Awaited here, after the handlers, because C++ does not allow co_await inside a catch block.
    co_await _showLibraryProblem(kind, shown);
}

// Pairs a table with the store that keeps its rows in memory. To follow another table, add an
// entry with its actual table name, its store, the reload and the words for the log.
void WindowContext::_followWritesElsewhere()
{
    struct Follower
    {
        QString table;
        QPointer<QObject> store;
        std::function<QCoro::Task<>()> reload;
        QString what;
    };
    // QPointers, since a reload can begin when the window has already dropped the database or a
    // store.
    QPointer<AppDatabase> database(_database.get());
    QPointer<DictionaryLookupManager> lookups(_dictionaryLookupManager.get());
    QPointer<BookMentionStatusCache> mentions(_bookMentionStatusCache.get());
    // Copied into the connection below, so the list outlives this method. The table names come
    // from the database itself and so match the names in the signal.
    const QList<Follower> followers{
        {_database->dictionaryLookupSyncRecords().actualTableName(), lookups.data(),
         [lookups] { return lookups->reload(); }, QStringLiteral("the saved look-ups")},
        {_database->mentionedBooks().actualTableName(), mentions.data(),
         [mentions, database] { return mentions->reloadLoadedUsers(database); },
         QStringLiteral("the statuses of mentioned books")},
    };
    // The sender is made anew with each opening and takes its connections with it, so a second
    // attempt does not reload the stores twice.
    connect(_databaseSharing.get(), &DatabaseWriteSharing::tablesWrittenElsewhere, this,
            [followers](const QSet<QString> &tables) {
                for (const Follower &follower : followers)
                    if (tables.contains(follower.table))
                        reloadWrittenElsewhere(follower.store, follower.reload, follower.what);
            });
}

// Throws when the library cannot be used; _tryLibraryStart then decides on the page. The check
// comes before the first connection, which may create or upgrade the file.
QCoro::Task<> WindowContext::_openLibrary()
{
    QPointer<WindowContext> self(this);
    _step(QStringLiteral("openConnection"));
    // The old sharing object refers to the old database, so it goes before the assignment below
    // destroys that database.
    _databaseSharing.reset();
    _database = std::make_unique<AppDatabase>(AppDatabase::openConnection());
    _databaseSharing = std::make_unique<DatabaseWriteSharing>(*_database, *_sharedState);
    _followWritesElsewhere();
    // Remembered outside the database object, which is dropped on failure, because the problem
    // page and the repair still need the path.
    _libraryPath = _database->executor().path();
    if (!_startArguments.isReaderWindow()) {
        // Damage found now, before anything is written on the file, leads to
        // the damaged-library page rather than to writes that fail later. On
        // a worker, with a connection of its own: it reads the whole file.
        QFuture<std::optional<DatabaseError>> checked = checkLibraryLater(_libraryPath);
        // Other events run during this wait, including the closing of the window, hence the test
        // that follows.
        const std::optional<DatabaseError> damage = co_await checked;
        if (!self)
            co_return;
        if (damage)
            throw *damage;
    }
    // Opened (made, upgraded) now, so that a library that cannot be opened
    // is told as such, not by the first screen that reads it.
    _database->connection();

    _step(QStringLiteral("normalizeBookPaths"));
    // Paths that could not be adjusted do not keep the window from opening; only damage does, as
    // it would show again at every later read.
    try {
        _database->normalizeBookPaths(PlatformFolders::documentsFolder());
    } catch (const DatabaseError &e) {
        // The first read of the books: damage there is damage at opening.
        if (e.isDamage())
            throw;
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to normalize book paths on startup: ") + e.message();
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to normalize book paths on startup: ")
                                          + QString::fromUtf8(e.what());
    }
}

// Fills the window's stores from the open library, starts the slow preloads and then branches by
// role. Services that depend on the database are made anew on each attempt, while those from the
// constructor are only initialised again.
QCoro::Task<> WindowContext::_startFromLibrary()
{
    QPointer<WindowContext> self(this);
    const bool readerWindow = _startArguments.isReaderWindow();
    // Clears what an earlier failed attempt left behind, so that a successful retry does not
    // report an old error.
    _libraryFailure.reset();
    _startupError.clear();

    _step(QStringLiteral("BookService"));
    // First of the services here, because the chat service, the conversation manager and the
    // providers ask it for the current user.
    _bookService = std::make_unique<BookService>(*_database, PlatformFolders::documentsFolder(), _timerSource.get());
    _bookService->setFileExistence(_cachedFileExistence.get());
    _bookService->setWindowMessaging(_registry, _windowId);
    _bookService->setApiBaseUrl(_appConfig->apiBaseUrl());
    _bookService->setLocalData(_bookLocalData());
    _bookService->setPdfEngineBinding(_pdfEngine.get());
    // Plain pointers to stores owned by this context; several of them are loaded only by the steps
    // below.
    _bookService->setStores(BookServiceStores{_generalSettingsManager.get(), _uiSettingsManager.get(),
                                              _themeManager.get(), _highlightManager.get(),
                                              _dictionaryLookupManager.get(), _readerSettingsManager.get(),
                                              _aiConfigManager.get(), _database.get(),
                                              _embeddingConfigManager.get()});

    _step(QStringLiteral("AIChatService.loadSessions"));
    // Kept in a named variable so that the sessions are loaded for the user the book service
    // reports at this moment.
    const QString chatUser = _bookService->currentUserId();
    _aiChatService = std::make_unique<AIChatService>(PlatformFolders::documentsFolder(), chatUser, _clock.get(),
                                                     _timerSource.get());
    co_await _aiChatService->loadSessions();
    QUORVEL_ALIVE();

    _step(QStringLiteral("GuidanceService.init"));
    _guidance->init();
    _step(QStringLiteral("ThemeManager.init"));
    co_await _themeManager->init(_database.get());
    QUORVEL_ALIVE();
    if (_themeOfNewLibrary) {
        // A library started anew after damage keeps the look the window had.
        const QString themeId = *_themeOfNewLibrary;
        // Cleared before the wait, so the remembered theme is applied once and a later start does
        // not put it over the user's choice.
        _themeOfNewLibrary.reset();
        QString failure;
        try {
            co_await _themeManager->setThemeId(themeId);
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        QUORVEL_ALIVE();
        if (!failure.isNull())
            qCWarning(lcApp).noquote() << QStringLiteral("Failed to keep the theme in the new library: ") + failure;
    }
    _step(QStringLiteral("HighlightManager.init"));
    // Highlights and look-ups begin with the guest's rows; reloadUserStores can initialise both
    // again for a signed-in user.
    const QString startUser = QStringLiteral("guest");
    co_await _highlightManager->init(_database.get(), startUser);
    QUORVEL_ALIVE();
    _step(QStringLiteral("DictionaryLookupManager.init"));
    co_await _dictionaryLookupManager->init(_database.get(), startUser);
    QUORVEL_ALIVE();
    _step(QStringLiteral("ReaderSettingsManager.init"));
    co_await _readerSettingsManager->init(_database.get());
    QUORVEL_ALIVE();

    _step(QStringLiteral("AIConversationManager.setDatabase"));
    _aiConversationManager->setDatabase(_database.get());
    // Asked at each use instead of storing the id, because the user can change while the window is
    // open. An empty id is the answer once the book service is gone.
    _aiConversationManager->setCurrentUserIdSource([books = QPointer<BookService>(_bookService.get())] {
        return books ? books->currentUserId() : QString();
    });

    _step(QStringLiteral("AIConfigManager.loadConfig"));
    // The flag is true in the main window and false in a reader window.
    co_await _aiConfigManager->loadConfig(!readerWindow);
    QUORVEL_ALIVE();
    _step(QStringLiteral("EmbeddingConfigManager.load"));
    co_await _embeddingConfigManager->load();
    QUORVEL_ALIVE();

    _step(QStringLiteral("_startAIConfigSubWindowBroadcast"));
    // Follows the load above, so on the first start that load is not itself sent to the other
    // windows.
    _startAIConfigSubWindowBroadcast();

    _step(QStringLiteral("UISettingsManager.load"));
    co_await _uiSettingsManager->load();
    QUORVEL_ALIVE();
    _step(QStringLiteral("GeneralSettingsManager.load"));
    co_await _generalSettingsManager->load();
    QUORVEL_ALIVE();
    _step(QStringLiteral("ThinkController.load"));
    co_await _thinkController->load();
    QUORVEL_ALIVE();

    // Started steps: they run on while the window is built.
    LocalTextAnalyserImpl *analyser = _localTextAnalyser.get();
    // From here several steps run side by side; each starts in this order but may finish in
    // another, so none of them may count on an earlier one being done.
    _startLogged(QStringLiteral("LocalTextAnalyserImpl.preload"), QStringLiteral("Failed to preload LocalTextAnalyser: "),
                 [analyser] { return analyser->preload(); });
    // The resource index and the dictionary catalogue built from it.
    _assetManager = std::make_unique<AssetManager>(*_preferences, BackendEndpoints::fromConfig(*_appConfig), *_clock);
    {
        DictionaryManager::Dependencies deps;
        deps.assets = _assetManager.get();
        deps.preferences = _preferences.get();
        deps.http = _plainHttp;
        deps.clock = _clock.get();
        // Made with the window (the text analyser holds it); the catalogue's
        // services join once the configuration is loaded.
        _dictionaryManager->setDependencies(deps);
    }
    // Plain pointers to services of this context are captured here and below; _startLogged checks
    // the context before it begins the work.
    DictionaryManager *dictionaries = _dictionaryManager.get();
    _startLogged(QStringLiteral("DictionaryManager.loadResources"),
                 QStringLiteral("Failed to preload DictionaryManager resources: "),
                 [dictionaries] { return dictionaries->loadResources(); });
    // Made before the tracker step below, which captures the pointer, and before _createProviders,
    // which passes it on.
    _createAuthService();
    AuthService *auth = _authService.get();
    _startLogged(QStringLiteral("AuthService.init"), QStringLiteral("Failed to initialize AuthService at startup: "),
                 [auth] { return auth->init(); });
    ReadingTrackerService *tracker = _readingTracker.get();
    AppDatabase *database = _database.get();
    tracker->setApiBaseUrl(_appConfig->apiBaseUrl());
    tracker->setActivityWindow(_hostWindow);
    _startLogged(QStringLiteral("ReadingTrackerService.init"),
                 QStringLiteral("Failed to recover orphan reading sessions: "),
                 [tracker, database, auth]() -> QCoro::Task<> {
                     // The database comes first and the auth service second, so both are set when
                     // the sessions left open are recovered.
                     co_await tracker->init(database);
                     tracker->setAuthService(auth);
                     co_await tracker->recoverOrphanSessions();
                 });
    LocalEmbeddingModelManager *models = _localEmbeddingModelManager.get();
    _startLogged(QStringLiteral("LocalEmbeddingModelManager.init"),
                 QStringLiteral("Failed to pre-initialize LocalEmbeddingModelManager: "),
                 [models] { return models->init(); });

    // Awaited rather than started, so an exception from either branch reaches _tryLibraryStart and
    // its error pages.
    if (readerWindow)
        co_await _continueAsReaderWindow();
    else
        co_await _continueAsMainWindow();
#undef QUORVEL_ALIVE
}

// Signs in the user named by the arguments before the screen is built, so that the book opens with
// that user's data.
QCoro::Task<> WindowContext::_continueAsReaderWindow()
{
    QPointer<WindowContext> self(this);
    _step(QStringLiteral("decodeArguments"));
    _readerArguments = ReaderWindowArguments::decode(_startArguments.argumentJson);
    // Set before the login and the providers; the configuration broadcast reads this mark to keep
    // a reader window from sending.
    _bookService->setIsReaderWindow(true);

    const QVariant userIdValue = _readerArguments.value(QStringLiteral("userId"));
    // A missing id means the guest, but an id of another type is an error: opening the book under
    // the wrong user would be worse than not opening it.
    if (userIdValue.isValid() && userIdValue.typeId() != QMetaType::QString)
        throw InvalidWindowArgumentsError("\"userId\" of the window arguments is not a string");
    const QString userId = userIdValue.isValid() ? userIdValue.toString() : QStringLiteral("guest");
    if (userId != QStringLiteral("guest")) {
        _step(QStringLiteral("BookService.onUserLogin"));
        const QString noSeparateId;
        // As for the sign-in message: the main window owns the hand-over.
        co_await _bookService->onUserLogin(userId, noSeparateId, false);
        if (!self)
            co_return;
        _step(QStringLiteral("_refreshSubWindowUserTier"));
        // Not awaited: it may go to the network, and the reader should not wait for that. It logs
        // its own failures.
        _refreshSubWindowUserTier();
    }

    if (_startArguments.role == WindowRole::multiWindowReader) {
        _step(QStringLiteral("installMessageHandler"));
        if (_registry) {
            // The handler holds a QPointer, as a message may come in after the window is gone. The
            // standalone reader skips this block and so hears no messages.
            _registry->setMessageHandler(_windowId, [self](QString method, QVariant arguments, WindowId) -> QCoro::Task<void> {
                if (!self)
                    co_return;
                const QString name = method;
                const QVariant value = arguments;
                co_await self->_readerWindowMessageHandler(name, value);
            });
        }
    }

    _createProviders();
    _step(QStringLiteral("SubWindowApp"));
    _setRoot(new SubWindowApp(*this, _readerArguments));
}

// The message handler goes in before the root is built, so that a reader window opened from it
// finds someone listening for "onBookOpened".
QCoro::Task<> WindowContext::_continueAsMainWindow()
{
    QPointer<WindowContext> self(this);
    _step(QStringLiteral("installMessageHandler"));
    if (_registry) {
        _registry->setMessageHandler(_windowId, [self](QString method, QVariant arguments, WindowId) -> QCoro::Task<void> {
            if (!self)
                co_return;
            const QString name = method;
            const QVariant value = arguments;
            co_await self->_mainWindowMessageHandler(name, value);
        });
    } else {
        qCWarning(lcApp) << "Failed to set main window method handler: no window registry";
    }
    if (_registry) {
        // A reader window closed before it said the book was open: its tile
        // stops saying "Opening…".
        connect(_registry, &WindowRegistry::windowRemoved, this, [this] {
            if (!_registry)
                return;
            // The signal is not used to tell which book closed: every book still marked as opening
            // is checked, and one without a reader window loses the mark.
            for (const QString &uuid : _bookService->openingBookUuids()) {
                if (!readerWindowOf(*_registry, uuid))
                    _bookService->setBookOpened(uuid);
            }
        });
    }
    _createProviders();
    _step(QStringLiteral("MyApp"));
    // The path is only a fallback; MyAppHome prefers the files it gets through the file channel.
    _setRoot(new MyApp(*this, _startArguments.initialFilePath));
    _tellIfLatestChangesHidden();
    co_return;
}

// Needs the loaded configuration for its addresses and the account remembered by _startEngines.
// The service begins with that account, and its init() runs afterwards as a started step.
void WindowContext::_createAuthService()
{
    _userPoolHttp = std::make_shared<UserPoolHttpClient>();
    _identityClient = std::make_unique<CognitoIdentityClient>(_userPoolHttp, *_clock, _appConfig->userPoolEndpoint());

    AuthService::Dependencies deps;
    deps.config = _appConfig.get();
    deps.preferences = _preferences.get();
    deps.identityClient = _identityClient.get();
    deps.http = _plainHttp;
    // A factory instead of a ready store, because the scope is known only to the service that
    // asks.
    deps.keychainStores = [](const QString &scope) -> std::unique_ptr<SecureStorage> {
        return std::make_unique<KeychainSecureStorage>(scope);
    };
    deps.configUrl = _appConfig->identityConfigUrl();
    // A sign-in brings the user's AI configuration from the cloud.
    AIConfigManager *aiConfig = _aiConfigManager.get();
    deps.afterSignIn = [aiConfig] { return syncAIConfigAfterSignIn(aiConfig); };
    _authService = std::make_unique<AuthService>(std::move(deps), _cachedAuth);
}

// Gives the book service two actions on local data without making it depend on the stores. Both
// closures hold plain pointers to objects of this context, so they must not be used after it.
BookService::LocalData WindowContext::_bookLocalData()
{
    AppDatabase *database = _database.get();
    HighlightManager *highlights = _highlightManager.get();
    DictionaryLookupManager *lookups = _dictionaryLookupManager.get();
    BookService::LocalData local;
    local.clearAllUserData = [database](const QString &userId) { database->clearAllUserData(userId); };
    local.reloadStores = [database, highlights, lookups](const QString &userId) {
        return reloadUserStores(database, highlights, lookups, userId);
    };
    return local;
}

QCoro::Task<> WindowContext::showSettingsScreen(QWidget *host, int tab, std::optional<QString> promptId)
{
    const SettingsDependencies deps = settingsDependencies();
    co_await SettingsScreen::show(host, deps, tab, promptId);
}

QWidget *WindowContext::createReaderScreen(const QString &filePath, const QString &bookUuid, const QString &format,
                                           bool isInOwnWindow)
{
    // The leading colons pick the free function; without them the name would resolve to this
    // member.
    return ::createReaderScreen(*this, filePath, bookUuid, format, isInOwnWindow);
}

// Collects plain pointers that are valid only while this context lives. The auth and book services
// are null until the library start has made them.
SettingsDependencies WindowContext::settingsDependencies() const
{
    SettingsDependencies deps;
    deps.config = _appConfig.get();
    deps.auth = _authService.get();
    deps.bookService = _bookService.get();
    deps.general = _generalSettingsManager.get();
    deps.ui = _uiSettingsManager.get();
    deps.themes = _themeManager.get();
    deps.aiConfig = _aiConfigManager.get();
    deps.embeddingConfig = _embeddingConfigManager.get();
    deps.localEmbeddingModel = _localEmbeddingModelManager.get();
    deps.promptTemplates = _readerAIPromptTemplates.get();
    deps.timers = _timerSource.get();
    deps.tts = _ttsManager.get();
    deps.plainHttp = _plainHttp;
    deps.dictionaries = _dictionaryManager.get();
    return deps;
}

std::unique_ptr<SecureStorage> WindowContext::makeLoginCredentialStorage() const
{
    return LoginScreen::makeCredentialStorage(*_appConfig);
}

// Wires the network and AI services for both roles, then adds those of the main window. It has to
// run after the auth, book and asset services exist and before the root widget, whose screens use
// the results.
void WindowContext::_createProviders()
{
    _aiContextWaitingRoom = std::make_unique<AIContextWaitingRoom>();
    _aiContextWaitingRoom->followAnnotations(_database.get());
    const BackendEndpoints endpoints = BackendEndpoints::fromConfig(*_appConfig);
    _interceptingHttpClient = std::make_unique<InterceptingHttpClient>(std::make_unique<NetworkHttpClient>(), endpoints,
                                                                       *_clientHeaders, *_cooldownNotifier);
    _interceptingHttpClient->authService = _authService.get();
    // Sets the client's pointer again on every change reported by the auth service.
    connect(_authService.get(), &AuthService::changed, this, [this] {
        _interceptingHttpClient->authService = _authService.get();
    });
    AIService::Dependencies ai;
    ai.config = _aiConfigManager.get();
    ai.general = _generalSettingsManager.get();
    ai.ui = _uiSettingsManager.get();
    ai.http = _plainHttp;
    ai.clientHeaders = _clientHeaders.get();
    ai.auth = _authService.get();
    ai.apiBaseUrl = endpoints.apiBaseUrl;
    // The credit callback may arrive after an answer has outlived the book service, so it goes
    // through a QPointer and is then dropped.
    ai.updateAiCredits = [books = QPointer<BookService>(_bookService.get())](qint64 daily,
                                                                             std::optional<qint64> weekly) {
        if (books)
            books->updateAiCredits(daily, weekly);
    };
    _aiService = std::make_unique<AIService>(ai);
    {
        AIConfigCloudLinks cloud;
        cloud.auth = _authService.get();
        cloud.clientHeaders = _clientHeaders.get();
        cloud.apiBaseUrl = endpoints.apiBaseUrl;
        cloud.ui = _uiSettingsManager.get();
        cloud.general = _generalSettingsManager.get();
        EmbeddingConfigManager *embedding = _embeddingConfigManager.get();
        // Read at the time of the exchange, so the cloud gets the present choice and not the one
        // at start.
        cloud.embeddingChoice = [embedding] {
            return qMakePair(EmbeddingProviders::name(embedding->provider()), embedding->modelName());
        };
        cloud.applyEmbeddingChoice = [embedding](const QString &provider, const QString &model) {
            EmbeddingConfig config;
            // A provider name this program does not know becomes the local provider, while the
            // model name is kept as received.
            config.provider = EmbeddingProviders::fromName(provider).value_or(EmbeddingProvider::local);
            config.modelName = model;
            return applyCloudEmbeddingChoice(embedding, config);
        };
        _aiConfigManager->setCloudLinks(std::move(cloud));
    }
    {
        EmbeddingProviderResolver::Dependencies embed;
        embed.config = _embeddingConfigManager.get();
        embed.aiConfig = _aiConfigManager.get();
        embed.localModel = _localEmbeddingModelManager.get();
        embed.bridge = _nativeBridge.get();
        embed.http = _plainHttp;
        embed.openAiApiBase = _aiEndpoints.openAiApiBase;
        embed.googleApiBase = _aiEndpoints.googleApiBase;
        embed.apiBaseUrl = endpoints.apiBaseUrl;
        embed.clientHeaders = _clientHeaders.get();
        embed.auth = _authService.get();
        embed.updateEmbeddingCredits = [books = QPointer<BookService>(_bookService.get())](
                                           qint64 daily, std::optional<qint64> weekly) {
            if (books)
                books->updateEmbeddingCredits(daily, weekly);
        };
        _embeddingProviderResolver = std::make_unique<EmbeddingProviderResolver>(embed);
    }
    // The conversation manager was made in the constructor without these; it gets them here, once
    // the AI service exists.
    _aiConversationManager->setAIService(_aiService.get());
    _aiConversationManager->setGeneralSettings(_generalSettingsManager.get());
    _aiConversationManager->setThinkController(_thinkController.get());
    _aozoraDatabaseService = std::make_unique<AozoraDatabaseService>(*_assetManager, _plainHttp);
    _gutenbergDatabaseService = std::make_unique<GutenbergDatabaseService>(*_assetManager, _plainHttp, *_clock);
    _aozoraGaijiService = std::make_unique<AozoraGaijiService>(
        QDir(PlatformFolders::applicationSupportFolder()).filePath(QStringLiteral("aozora_gaiji")), endpoints.gaijiBaseUrl);
    _bookService->setCatalogues(_aozoraDatabaseService.get(), _gutenbergDatabaseService.get());
    // A reader window ends here: it has no message inbox, no library sync and no embedding of book
    // metadata, so those members stay null in it.
    if (_startArguments.isReaderWindow())
        return;
    _messageInboxService = std::make_unique<MessageInboxService>(*_preferences, endpoints, *_clientHeaders, *_clock);
    _localSyncService = std::make_unique<LocalSyncService>(_authService.get(), _interceptingHttpClient.get(),
                                                           _database.get(), endpoints.apiBaseUrl, *_clock,
                                                           *_timerSource);
    AIConfigManager *aiConfig = _aiConfigManager.get();
    // The last entry is a callback, so the sync service can trigger the AI settings exchange
    // without knowing the manager.
    _localSyncService->setStores(SyncStores{_highlightManager.get(), _dictionaryLookupManager.get(),
                                            _bookMentionStatusCache.get(),
                                            [aiConfig](QString token) { return aiConfig->syncWithCloud(token); }});
    connect(_authService.get(), &AuthService::changed, this, [this] {
        _localSyncService->updateDependencies(_authService.get(), _interceptingHttpClient.get());
    });
    BookMetadataEmbeddingController::Dependencies metadata;
    metadata.providers = EmbeddingProviderLoader::sourceOf(_embeddingProviderResolver.get());
    EmbeddingConfigManager *embeddingChoice = _embeddingConfigManager.get();
    // Asked when needed, so a changed embedding choice is seen without building the controller
    // again.
    metadata.config = [embeddingChoice] { return embeddingChoice->config(); };
    metadata.timers = _timerSource.get();
    _bookMetadataEmbeddingController =
        std::make_unique<BookMetadataEmbeddingController>(*_localEmbeddingModelManager, std::move(metadata));
    _bookMetadataEmbeddingController->attach(_database.get(), _bookService->currentUserId());
    // Attached again on each change of the book service, because the current user may be another
    // one.
    connect(_bookService.get(), &BookService::changed, this, [this] {
        _bookMetadataEmbeddingController->attach(_database.get(), _bookService->currentUserId());
    });
}

// Fetches the user's storage data for a reader window. Its callers do not wait for it, so it
// catches and logs failures itself.
QCoro::Task<> WindowContext::_refreshSubWindowUserTier()
{
    QPointer<WindowContext> self(this);
    QString failure;
    try {
        co_await _authService->init();
        if (!self)
            co_return;
        const std::optional<QString> token = co_await _authService->getIdToken();
        if (!self)
            co_return;
        // Without a token there is nothing to ask the server with, and the data stay as they are.
        if (token && !token->isEmpty()) {
            const QString value = *token;
            co_await _bookService->fetchUserStorage(value);
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to refresh sub-window user tier: ") + failure;
}

void WindowContext::_startAIConfigSubWindowBroadcast()
{
    connect(_aiConfigManager.get(), &AIConfigManager::changed, this, [this] {
        // Tested when the signal comes, not when it is connected, because _continueAsReaderWindow
        // marks the service after this connection is made.
        if (_bookService->isReaderWindow())
            return;
        if (!_registry) {
            qCWarning(lcApp) << "Failed to broadcast AI config to sub-windows: no window registry";
            return;
        }
        for (const WindowEntry &entry : _registry->windows()) {
            // The sending window is skipped, as it already has the new configuration. The message
            // carries no data: the receiver reads the stored configuration again.
            if (entry.id != _windowId)
                _registry->sendMessage(_windowId, entry.id, QStringLiteral("onAIConfigChanged"));
        }
    });
}

// Ends the "opening" state of a book once its reader window reports it. Other methods and
// arguments that are not strings are ignored.
QCoro::Task<void> WindowContext::_mainWindowMessageHandler(QString method, QVariant arguments)
{
    if (method == QStringLiteral("onBookOpened") && arguments.typeId() == QMetaType::QString)
        _bookService->setBookOpened(arguments.toString());
    co_return;
}

// Keeps a reader window in step with sign-in, sign-out and AI settings changed in another window;
// unknown methods are ignored.
QCoro::Task<void> WindowContext::_readerWindowMessageHandler(QString method, QVariant arguments)
{
    QPointer<WindowContext> self(this);
    if (method == QStringLiteral("onUserLogin")) {
        const QString text = arguments.toString();
        // Only the first colon separates: "mail:u1" gives "mail" and "u1", "a:b:c" gives "a" and
        // "b:c". Text without a colon serves as both values.
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        const QString emailOrLegacyId = colon < 0 ? text : text.left(colon);
        const QString userId = colon < 0 ? text : text.mid(colon + 1);
        // The main window has already handed over what its user accepted:
        // moving the guest's data again here would override a refusal.
        co_await _bookService->onUserLogin(emailOrLegacyId, userId, false);
        if (!self)
            co_return;
        _refreshSubWindowUserTier();
    } else if (method == QStringLiteral("onUserLogout")) {
        const QString userId = arguments.toString();
        co_await _bookService->onUserLogout(userId);
    } else if (method == QStringLiteral("onAIConfigChanged")) {
        co_await _aiConfigManager->loadConfig(false, true);
    }
}

void WindowContext::_setRoot(QWidget *root)
{
    // The old root is deleted at once, so this must not be called from inside one of its own
    // signals; the library page's buttons are queued for that reason.
    delete _root.data();
    _root = root;
    if (_hostWindow) {
        // A QMainWindow takes the root as its central widget. Any other host gets a layout without
        // margins, made the first time and reused for later roots.
        if (auto *mainWindow = qobject_cast<QMainWindow *>(_hostWindow.data())) {
            mainWindow->setCentralWidget(root);
        } else {
            if (!_hostWindow->layout()) {
                auto *layout = new QVBoxLayout(_hostWindow);
                layout->setContentsMargins(0, 0, 0, 0);
            }
            _hostWindow->layout()->addWidget(root);
            // A child added to a window already on screen is shown only in a
            // later turn; the root is there at once.
            if (_hostWindow->isVisible())
                root->show();
        }
    }
    // Set for any root, including an error page; the callers that show such a page put the old
    // value back.
    _started = true;
    emit rootReady(root);
}

// Shows the page without an open database: the theme is read straight from the file and the
// language from the preferences. The page only emits requests, and the work is done by methods of
// this context.
QCoro::Task<> WindowContext::_showLibraryProblem(LibraryProblemPage::Kind kind, WriteFailure failure)
{
    QPointer<WindowContext> self(this);
    _libraryFailure = failure;
    // An error without detail still needs a text, as startupFailed passes it on.
    _startupError = failure.detail.isEmpty() ? QStringLiteral("The library cannot be used") : failure.detail;
    // The page stands before the theme and the texts are loaded: the
    // stored theme as far as it can be read, the user's language.
    QString themeId = LibraryRepair::readSetting(_libraryPath, QStringLiteral("appTheme")).value_or(QString());
    // An unknown or unreadable theme falls back to the "isDark" setting: "true" gives dark, while
    // any other value or none gives light.
    if (!ThemeManager::validThemeIds.contains(themeId))
        themeId = LibraryRepair::readSetting(_libraryPath, QStringLiteral("isDark")) == u"true" ? QStringLiteral("dark")
                                                                                               : QStringLiteral("light");
    QString languageFailure;
    // Failing to load the language must not hide the page that explains the real problem, so it is
    // logged and the texts stay usable.
    try {
        co_await _uiSettingsManager->load();
    } catch (const std::exception &e) {
        languageFailure = QString::fromUtf8(e.what());
    }
    if (!self)
        co_return;
    if (!languageFailure.isNull())
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to load the app language: ") + languageFailure;
    // English is set first and stays in use if the lookup below throws.
    const AppLocalizations *texts = &AppLocalizations::english();
    try {
        texts = &appLocalizationsForLanguage(_uiSettingsManager->languageCode(), QLocale::system());
    } catch (const std::exception &e) {
        qCWarning(lcApp).noquote() << QStringLiteral("Failed to load the app texts: ") + QString::fromUtf8(e.what());
    }

    auto *page = new LibraryProblemPage(kind, failure, themeId, texts);
    // Queued: the page goes away with the start-up that follows, never
    // inside its own button's click.
    connect(page, &LibraryProblemPage::recoverRequested, this, [this] { _repairLibrary(true); }, Qt::QueuedConnection);
    connect(page, &LibraryProblemPage::startNewRequested, this, [this] { _repairLibrary(false); },
            Qt::QueuedConnection);
    connect(page, &LibraryProblemPage::retryRequested, this, [this] { _startWithLibrary(); }, Qt::QueuedConnection);
    connect(page, &LibraryProblemPage::openLibraryRequested, this, [this] { _startWithLibrary(); },
            Qt::QueuedConnection);
    connect(page, &LibraryProblemPage::openAsItIsRequested, this, [this] { _openLibraryAsItIs(); },
            Qt::QueuedConnection);
    // _setRoot marks the window as started, which a problem page is not, so the earlier value is
    // restored.
    const bool wasStarted = _started;
    _setRoot(page);
    _started = wasStarted;
    emit startupFailed(_startupError);
}

// Builds the ordinary page for a damaged library and moves it straight to its result, because the
// repair was completed before the page existed.
QCoro::Task<> WindowContext::_showFinishedRepair(LibraryRepair::Interrupted finished)
{
    QPointer<WindowContext> self(this);
    const WriteFailure damaged{WriteFailure::Reason::damaged, _libraryPath, {}};
    co_await _showLibraryProblem(LibraryProblemPage::Kind::damaged, damaged);
    if (!self)
        co_return;
    // Looked up again after the wait, when the root may have been replaced or deleted.
    auto *page = qobject_cast<LibraryProblemPage *>(_root.data());
    if (!page)
        co_return;
    const QString booksFolder = QDir(PlatformFolders::documentsFolder()).filePath(QStringLiteral("books"));
    page->setFinishedAtStart(true);
    if (finished.action == LibraryRepair::Interrupted::Action::recovered) {
        page->showRecovered(finished.recovery, booksFolder);
    } else {
        // The new library has no stored theme, so the page's theme is remembered and set by the
        // next _startFromLibrary.
        _themeOfNewLibrary = page->themeId();
        page->showStartedNew(finished.keptPath, booksFolder);
    }
}

// Recovers the library or starts a new one on a worker and shows the result on the same page. The
// library is not opened here; that waits for the page's open button.
QCoro::Task<> WindowContext::_repairLibrary(bool recover)
{
    QPointer<WindowContext> self(this);
    QPointer<LibraryProblemPage> page = qobject_cast<LibraryProblemPage *>(_root.data());
    // Only the page for a damaged library may start this. The flag drops a second queued click
    // while a repair is running.
    if (!page || page->kind() != LibraryProblemPage::Kind::damaged || _repairing)
        co_return;
    _repairing = true;
    page->showBusy();
    const QString booksFolder = QDir(PlatformFolders::documentsFolder()).filePath(QStringLiteral("books"));
    // The other windows of the process close their connections first: the
    // repair needs the file alone, and their writes wait for the new one.
    const QString path = _libraryPath;
    // The state may belong to this window and go with it, so it is watched by a QPointer over the
    // wait.
    QPointer<WindowSharedState> shared = _sharedState;
    shared->announceLibraryRepair(path, true);
    // Closing the window ends the program only once the work on the pool is
    // done: a recovery is stopped rather than run to its end unseen.
    const auto stopped = std::make_shared<std::atomic_bool>(false);
    connect(this, &QObject::destroyed, [stopped] { stopped->store(true); });
    QFuture<RepairOutcome> repaired =
        repairLibraryLater(path, _clock->now().toLocalTime(), recover, _libraryUserId(), stopped);
    const RepairOutcome outcome = co_await repaired;
    // Comes before the test of self: the other windows were told to wait and must be released even
    // if this window has closed meanwhile.
    if (shared)
        shared->announceLibraryRepair(path, false);
    if (!self)
        co_return;
    // Released before the page is checked, so a vanished page does not block a later repair.
    _repairing = false;
    if (!page)
        co_return;
    // The order of the tests matters: a failure may come with a partial outcome, and an outcome
    // without recovery and without failure means a new library was started.
    if (outcome.failure) {
        page->showActionFailed(*outcome.failure);
    } else if (outcome.recovery && !outcome.recovery->schemaRead) {
        page->showNothingReadable();
    } else if (outcome.recovery) {
        page->showRecovered(*outcome.recovery, booksFolder);
    } else {
        _themeOfNewLibrary = page->themeId();
        page->showStartedNew(outcome.keptPath, booksFolder);
    }
}

void WindowContext::_tellIfLatestChangesHidden()
{
    // Only read, and without what the log holds: the library shown lacks
    // the latest changes, which nothing else on screen would tell.
    if (!_database || !_database->hidesLatestChanges() || !_root)
        return;
    // Falls back to "not writable" with the library's path when the database gives no reason of
    // its own.
    const WriteFailure reason = _database->readOnlyReason().value_or(
        WriteFailure{WriteFailure::Reason::notWritable, _database->executor().path(), {}});
    // Waits for the next turn of the event loop, when the start has returned. The root is the
    // timer's context, so the notice is dropped if the root is deleted first.
    QTimer::singleShot(0, _root.data(), [root = _root, reason] {
        if (!root)
            return;
        const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(root);
        // Names the log file that SQLite keeps beside the library: for "library.db" that is
        // "library.db-wal".
        WriteFailureNotice::show(root, l10n.libraryReadOnly() + QLatin1Char(' ')
                                           + l10n.libraryLatestChangesNotShown(
                                               QDir::toNativeSeparators(reason.path + QStringLiteral("-wal"))),
                                 reason);
    });
}

// Sets the repair aside on a worker and then makes a normal start. It shares the _repairing flag
// with _repairLibrary, so the two cannot work on the file at once.
QCoro::Task<> WindowContext::_openLibraryAsItIs()
{
    QPointer<WindowContext> self(this);
    QPointer<LibraryProblemPage> page = qobject_cast<LibraryProblemPage *>(_root.data());
    if (!page || _repairing)
        co_return;
    _repairing = true;
    const QString path = _libraryPath;
    const QDateTime now = _clock->now().toLocalTime();
    // Path and time are copied into the closure, so the worker does not touch this object, which
    // may be deleted while it runs.
    QFuture<std::optional<WriteFailure>> settingAside = QtConcurrent::run([path, now]() -> std::optional<WriteFailure> {
        try {
            LibraryRepair::setAside(path, now);
        } catch (const std::exception &error) {
            qCWarning(lcApp).noquote() << QStringLiteral("Failed to set the repair of the library aside: ")
                                              + QString::fromUtf8(error.what());
            return DatabaseError::writeFailureOf(error, path);
        }
        return std::nullopt;
    });
    const std::optional<WriteFailure> failure = co_await settingAside;
    if (!self)
        co_return;
    _repairing = false;
    if (failure) {
        // The page may have gone during the wait; the failure is then left in the log and the
        // library is not opened.
        if (page)
            page->showActionFailed(*failure);
        co_return;
    }
    co_await _startWithLibrary();
}

QString WindowContext::_libraryUserId() const
{
    // As the windows' start takes it: the remembered account, else the guest.
    const std::optional<QString> &id = _cachedAuth.userId;
    // The id counts only with a signed-in account: " u1 " becomes "u1", and a blank or missing id
    // gives the guest.
    return _cachedAuth.isSignedIn && id && !id->trimmed().isEmpty() ? id->trimmed() : QStringLiteral("guest");
}

// For failures that are not about the library file. The page offers no retry, and _started keeps
// its earlier value although a root is now set.
void WindowContext::_showStartupError(const QString &message)
{
    _startupError = message;
    const bool wasStarted = _started;
    _setRoot(new StartupErrorPage(message));
    _started = wasStarted;
    emit startupFailed(message);
}
