/*
 * Fills the dependency structs of the dictionary and translation pages with pointers and callbacks
 * taken from one WindowServices. Callbacks that go back to the window hold a QPointer and test it
 * when they run, so after the window is gone they give a fallback value instead of touching it.
 * The plain pointers and the analyser callback have no such test, so a page must not use them once
 * their owners are destroyed. dictionaryPage takes its AI part from windowAi, and two coroutines
 * reduce the dictionary dialogs' optional results to booleans.
 */
#include "features/lookup/selection_lookup_wiring.h"

#include "services/window_services.h"
#include "core/config/app_config.h"
#include "core/network/intercepting_http_client.h"
#include "features/auth/auth_service.h"
#include "features/books/book_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "features/reader_chrome/book_language_dialog.h"
#include "features/lookup/dictionary_dialogs.h"
#include "features/lookup/dictionary_options_dialog.h"
#include "services/ai_config_manager.h"
#include "services/ai_service.h"
#include "services/ai_stream.h"
#include "features/settings/settings_screen.h"

#include <QApplication>
#include <QPointer>

namespace {

// The window's dictionary dialogs open over the window itself (the selection
// menu's page gives no widget of its own). Not over the active window: once
// a first dialog has closed no window may be active, and a dialog without
// an opener neither takes the window's theme nor stays over it.
QWidget *dialogHost(const QPointer<WindowServices> &window)
{
    QWidget *root = window ? window->root() : nullptr;
    return root ? root->window() : QApplication::activeWindow();
}

// The QPointers come by value because a coroutine copies its parameters into its frame; references
// could dangle once it is suspended. A manager that is gone, or an empty result from the dialogs,
// counts as not ready.
QCoro::Task<bool> ensureDictionaryReady(QPointer<DictionaryManager> manager, QPointer<QWidget> host,
                                        DetectedLanguage language)
{
    if (!manager)
        co_return false;
    QCoro::Task<std::optional<AppDictionary>> ensuring =
        DictionaryDialogs::ensureDictionaryPreferenceAndReady(host, *manager, language);
    const std::optional<AppDictionary> ready = co_await ensuring;
    co_return ready.has_value();
}

QCoro::Task<bool> openDictionaryOptions(QPointer<DictionaryManager> manager, QPointer<QWidget> host,
                                        DetectedLanguage language, bool closeWhenReady)
{
    if (!manager)
        co_return false;
    QCoro::Task<std::optional<bool>> showing =
        DictionaryOptionsDialog::show(host, *manager, language, closeWhenReady);
    const std::optional<bool> result = co_await showing;
    // Comparing the optional with true makes an empty one and one that holds false both come out
    // as false.
    co_return result == true;
}

} // namespace

SelectionLookupWiring::WindowAi SelectionLookupWiring::windowAi(WindowServices &context)
{
    WindowAi deps;
    QPointer<WindowServices> window(&context);
    // Gives a null stream when the window or its AI service is gone, so a caller has to test the
    // pointer before it connects to the stream.
    deps.startAiStream = [window](const QString &prompt, const QString &languageCode) -> std::unique_ptr<AiStream> {
        if (!window || !window->aiService())
            return nullptr;
        return window->aiService()->sendMessageStream(prompt, {}, false, languageCode);
    };
    deps.aiErrorText = [window](const AiError &error) {
        // Without the service there is no user-facing wording, so the error's own text is shown as
        // it is.
        return window && window->aiService() ? window->aiService()->userMessageForError(error) : error.text;
    };
    deps.activeModelName = [window] { return window ? window->aiConfigManager().activeModel() : QString(); };
    deps.uiLanguageCode = [window] {
        return window ? BookLanguageDialog::getEffectiveUiLanguageCode(*window) : QStringLiteral("en");
    };
    deps.generalSettings = &context.generalSettingsManager();
    deps.promptTemplates = &context.readerAIPromptTemplates();
    return deps;
}

DictionaryPage::Dependencies SelectionLookupWiring::dictionaryPage(WindowServices &context)
{
    DictionaryPage::Dependencies deps;
    QPointer<WindowServices> window(&context);
    deps.dictionaries = &context.dictionaryManager();
    // Captured as a plain address, unlike the window: the callback is valid just as long as the
    // analyser itself.
    LocalTextAnalyserImpl *analyser = &context.localTextAnalyser();
    deps.analyser = [analyser](QList<LanguageSegment> segments) { return analyser->analyzeSegments(segments); };
    deps.database = context.database();
    deps.currentUserId = [window] {
        // "guest" is also the owner name that the selection menu puts in place of an empty user
        // id, so both find the same rows.
        return window && window->bookService() ? window->bookService()->currentUserId() : QStringLiteral("guest");
    };
    deps.lookupManager = &context.dictionaryLookupManager();
    QPointer<DictionaryManager> dictionaries(&context.dictionaryManager());
    // dialogHost runs when the dialog is asked for, not while the page is wired, so the dialog
    // gets the window as it is at that moment.
    deps.ensureDictionaryReady = [dictionaries, window](DetectedLanguage language) {
        return ensureDictionaryReady(dictionaries, dialogHost(window), language);
    };
    deps.openDictionaryOptions = [dictionaries, window](DetectedLanguage language, bool closeWhenReady) {
        return openDictionaryOptions(dictionaries, dialogHost(window), language, closeWhenReady);
    };
    SelectionLookupWiring::WindowAi ai = SelectionLookupWiring::windowAi(context);
    deps.startAiStream = std::move(ai.startAiStream);
    deps.aiErrorText = std::move(ai.aiErrorText);
    deps.activeModelName = std::move(ai.activeModelName);
    deps.uiLanguageCode = std::move(ai.uiLanguageCode);
    deps.generalSettings = ai.generalSettings;
    deps.promptTemplates = ai.promptTemplates;
    // A missing window or account service reads as signed out.
    deps.isSignedIn = [window] { return window && window->authService() && window->authService()->isSignedIn(); };
    deps.showLoginPopup = [window](const QString &prompt) {
        if (window && window->authService())
            window->authService()->setShowLoginPopup(true, prompt);
    };
    return deps;
}

TranslationPage::Dependencies SelectionLookupWiring::translationPage(WindowServices &context)
{
    TranslationPage::Dependencies deps;
    QPointer<WindowServices> window(&context);
    DeepLService::Dependencies service;
    service.http = context.interceptingHttpClient();
    service.auth = context.authService();
    service.apiBaseUrl = context.appConfig().apiBaseUrl();
    service.updateDeeplCredits = [window](qint64 daily, std::optional<qint64> weekly) {
        if (window && window->bookService())
            window->bookService()->updateDeeplCredits(daily, weekly);
    };
    // A std::function must be copyable, so the service sits in a shared_ptr: copies of translate
    // share one DeepLService, which lives until the last of them is gone.
    auto deepl = std::make_shared<DeepLService>(service);
    deps.translate = [deepl](QString text, std::optional<QString> source, QString target) {
        return deepl->translate(text, source, target);
    };
    deps.isSignedIn = [window] { return window && window->authService() && window->authService()->isSignedIn(); };
    deps.showLoginPopup = [window](const QString &prompt) {
        if (window && window->authService())
            window->authService()->setShowLoginPopup(true, prompt);
    };
    return deps;
}

void SelectionLookupWiring::openAISettings(WindowServices &context, QWidget *from)
{
    // Without a from widget the window's root is the anchor; if that is null too, nothing opens.
    QPointer<QWidget> anchor(from ? from->window() : context.root());
    if (!anchor)
        return;
    // The lambda captures nothing and takes its values as parameters, because the closure is gone
    // at the end of this statement while the coroutine may still wait for the dialog. Nobody
    // awaits the task, so an exception has to be caught and logged inside it.
    [](QPointer<QWidget> anchor, SettingsDependencies deps) -> QCoro::Task<> {
        try {
            co_await SettingsScreen::show(anchor, deps, SettingsScreen::ai);
        } catch (const std::exception &e) {
            qWarning().noquote() << QStringLiteral("Failed to open settings: ") + QString::fromUtf8(e.what());
        }
    }(anchor, context.settingsDependencies());
}
