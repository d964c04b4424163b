#pragma once

#include "platform/window_registry.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class AIChatService;
class AIConfigManager;
class AIContextWaitingRoom;
class AIConversationManager;
class AIService;
struct AiEndpoints;
class AozoraDatabaseService;
class AozoraGaijiService;
class AppConfig;
class AppDatabase;
class HttpClient;
class AssetManager;
class AuthService;
class BookMentionResourceService;
class BookMentionStatusCache;
class BookMentionGenerationCache;
class BookMetadataEmbeddingController;
class BookService;
class CachedFileExistence;
class ClientHeaders;
class Clock;
class CooldownNotifier;
class DictionaryDatabaseService;
class DictionaryLookupManager;
class DictionaryManager;
class EmbeddingConfigManager;
class EmbeddingProviderResolver;
class GeneralSettingsManager;
class GuidanceService;
class GutenbergDatabaseService;
class HighlightManager;
class InterceptingHttpClient;
class LocalEmbeddingModelManager;
class LocalSyncService;
class LocalTextAnalyserImpl;
class MessageInboxService;
class MethodChannel;
class NativeBridge;
class PdfEngineBinding;
class PreferencesStore;
class QWidget;
class ReaderAIPromptTemplates;
class ReaderSettingsManager;
class ReadingTrackerService;
class SecureStorage;
class SelectionNotifier;
class ThemeManager;
class ThinkController;
class TimerSource;
class TtsManager;
class TtsState;
class UISettingsManager;
struct SettingsDependencies;

// The host's ends of the method channels a window's app side talks over.
struct WindowChannels
{
    MethodChannel *fileOpen = nullptr;      // "quorvel/file_open", main window only
    MethodChannel *windowControl = nullptr; // "quorvel/window_control"
    MethodChannel *visionOcr = nullptr;     // "quorvel/vision_ocr"
};

// What a screen, panel or dialog may ask of the window it lives in: the
// window's one instance of each service. The window's start-up (app/) makes
// them and implements this; screens see only this interface, so nothing
// below app/ depends on how a window starts, and a test can hand a screen
// fakes of just the services it uses.
//
// Accessors that answer a pointer may answer null: before the start-up made
// that service, or in windows that have none (the sync service, the inbox
// and the book-metadata embeddings live in the main window only).
//
// A QObject so that work which outlives a turn of the event loop can hold a
// QPointer to it and stop once the window is gone.
class WindowServices : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual WindowId windowId() const = 0;
    // The root widget of the window once the start-up put it in place.
    virtual QWidget *root() const = 0;
    virtual WindowRegistry *registry() const = 0;
    virtual WindowChannels channels() const = 0;

    virtual PreferencesStore &preferences() const = 0;
    virtual AppConfig &appConfig() const = 0;
    virtual AppDatabase *database() const = 0;
    virtual NativeBridge &nativeBridge() const = 0;
    // Makes the window's PDF documents and drains them when the window goes.
    virtual PdfEngineBinding &pdfEngine() const = 0;
    virtual const Clock &clock() const = 0;
    // The timers of the window's services (opening marks, retries, sync).
    virtual TimerSource &timerSource() const = 0;

    virtual BookService *bookService() const = 0;
    virtual AuthService *authService() const = 0;
    virtual AIChatService *aiChatService() const = 0;
    virtual GuidanceService &guidance() const = 0;
    virtual ThemeManager &themeManager() const = 0;
    virtual HighlightManager &highlightManager() const = 0;
    virtual DictionaryLookupManager &dictionaryLookupManager() const = 0;
    virtual ReaderSettingsManager &readerSettingsManager() const = 0;
    // The window's one text selection, shared by all its reader surfaces.
    virtual SelectionNotifier &selectionNotifier() const = 0;
    virtual AIConversationManager &aiConversationManager() const = 0;
    virtual AIConfigManager &aiConfigManager() const = 0;
    virtual EmbeddingConfigManager &embeddingConfigManager() const = 0;
    virtual UISettingsManager &uiSettingsManager() const = 0;
    virtual GeneralSettingsManager &generalSettingsManager() const = 0;
    virtual ReaderAIPromptTemplates &readerAIPromptTemplates() const = 0;
    virtual ThinkController &thinkController() const = 0;
    virtual LocalTextAnalyserImpl &localTextAnalyser() const = 0;
    virtual DictionaryManager &dictionaryManager() const = 0;
    virtual DictionaryDatabaseService &dictionaryDatabaseService() const = 0;
    virtual ReadingTrackerService &readingTracker() const = 0;
    virtual LocalEmbeddingModelManager &localEmbeddingModelManager() const = 0;
    virtual TtsState &ttsState() const = 0;
    virtual TtsManager &ttsManager() const = 0;
    // The mentioned-book decisions and the stored chapter mentions the
    // reading views of this window read.
    virtual BookMentionStatusCache *bookMentionStatusCache() const = 0;
    virtual BookMentionResourceService *bookMentionResourceService() const = 0;
    // Mention recommendations still streaming after their sheet closed.
    virtual BookMentionGenerationCache *bookMentionGenerationCache() const = 0;
    // The checked client of the back-end calls (client headers, sign-in and
    // cooldown rules); it follows the window's AuthService.
    virtual InterceptingHttpClient *interceptingHttpClient() const = 0;
    // The client without the back end's interceptor (public pictures, model hubs).
    virtual std::shared_ptr<HttpClient> plainHttp() const = 0;
    virtual MessageInboxService *messageInboxService() const = 0;
    virtual ClientHeaders &clientHeaders() const = 0;
    // Where the AI providers' public APIs are (the production addresses).
    virtual const AiEndpoints &aiEndpoints() const = 0;
    virtual CooldownNotifier &cooldownNotifier() const = 0;
    // Remembered answers to "does this book file exist?" of the library.
    virtual CachedFileExistence &cachedFileExistence() const = 0;
    // The AI requests of this window (created with the providers).
    virtual AIService *aiService() const = 0;
    // Turns the embedding choice into a provider (created with the AI service).
    virtual EmbeddingProviderResolver *embeddingProviderResolver() const = 0;
    virtual AIContextWaitingRoom *aiContextWaitingRoom() const = 0;
    virtual LocalSyncService *localSyncService() const = 0;
    // The resource index of the service's resource host and the public
    // catalogues (created with the providers, in every window).
    virtual AssetManager *assetManager() const = 0;
    virtual AozoraDatabaseService *aozoraDatabaseService() const = 0;
    // The external-character images of Aozora works and their cache.
    virtual AozoraGaijiService *aozoraGaijiService() const = 0;
    virtual GutenbergDatabaseService *gutenbergDatabaseService() const = 0;
    virtual BookMetadataEmbeddingController *bookMetadataEmbeddingController() const = 0;

    // What the settings screen of this window uses.
    virtual SettingsDependencies settingsDependencies() const = 0;
    // Shows this window's settings screen over `host` on a tab (SettingsTab),
    // with the prompt manager opened on `promptId` when given; completes when
    // the screen closes. For features that open the settings without using
    // them otherwise (the settings use those features).
    virtual QCoro::Task<> showSettingsScreen(QWidget *host, int tab, std::optional<QString> promptId) = 0;
    // The reader screen for a book format: the PDF reader for "pdf", the EPUB
    // reader for every other format. For features below the reader that open
    // a book in the window's own page stack.
    virtual QWidget *createReaderScreen(const QString &filePath, const QString &bookUuid, const QString &format,
                                        bool isInOwnWindow) = 0;
    // The store of the login form's remembered credentials.
    virtual std::unique_ptr<SecureStorage> makeLoginCredentialStorage() const = 0;
};
