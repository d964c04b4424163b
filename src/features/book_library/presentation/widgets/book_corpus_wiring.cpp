/*
 * Connects the vocabulary view to the services of its window. create() first gathers the
 * dependencies, then builds the view with them and subscribes it to the book service. The
 * callbacks that reach back to the window or the host widget hold them through QPointer and check
 * them at call time, so a late call finds null instead of a deleted object.
 */
#include "features/book_library/presentation/widgets/book_corpus_wiring.h"

#include "services/window_services.h"
#include "services/reader_ai_prompt_templates.h"
#include "features/auth/auth_service.h"
#include "features/books/book_service.h"
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "features/lookup/dictionary_options_dialog.h"
#include "features/lookup/selection_lookup_wiring.h"
#include "features/settings/settings_screen.h"

#include <QPointer>

namespace {

// The parameters are taken by value because the coroutine outlives the call that started it;
// references to the caller's temporaries would dangle after the first suspension.
QCoro::Task<> showSettings(QPointer<QWidget> host, SettingsDependencies deps, int tab)
{
    if (host)
        co_await SettingsScreen::show(host, deps, tab);
}

// Ends at once when the host or the manager is gone, otherwise when the dialog's task ends. The
// dialog's answer is dropped, so a caller learns only that it has finished.
QCoro::Task<> showDictionaryOptions(QPointer<QWidget> host, QPointer<DictionaryManager> manager,
                                    DetectedLanguage language)
{
    if (!host || !manager)
        co_return;
    QCoro::Task<std::optional<bool>> showing = DictionaryOptionsDialog::show(host, *manager, language, false);
    co_await showing;
}

} // namespace

BookCorpusCollectionView::Dependencies BookCorpusWiring::dependencies(WindowServices &context, QWidget *host)
{
    BookCorpusCollectionView::Dependencies deps;
    QPointer<WindowServices> window(&context);
    deps.database = context.database();
    // Falls back to "guest" when the window is gone or has no book service.
    deps.currentUserId = [window] {
        return window && window->bookService() ? window->bookService()->currentUserId() : QStringLiteral("guest");
    };
    deps.dictionaries = &context.dictionaryManager();
    deps.dictionaryDatabase = &context.dictionaryDatabaseService();
    deps.lookupManager = &context.dictionaryLookupManager();
    // Captured as a plain pointer, unlike the window, so the analyser has to live as long as this
    // callback can be called.
    LocalTextAnalyserImpl *analyser = &context.localTextAnalyser();
    deps.analyser = [analyser](QList<LanguageSegment> segments) { return analyser->analyzeSegments(segments); };
    // A local result, so its callbacks can be moved out; each member is read only once.
    SelectionLookupWiring::WindowAi ai = SelectionLookupWiring::windowAi(context);
    deps.startAiStream = std::move(ai.startAiStream);
    deps.aiErrorText = std::move(ai.aiErrorText);
    deps.activeModelName = std::move(ai.activeModelName);
    deps.uiLanguageCode = std::move(ai.uiLanguageCode);
    deps.generalSettings = ai.generalSettings;
    deps.promptTemplates = ai.promptTemplates;
    deps.isLoginPopupShown = [window] { return window && window->authService() && window->authService()->showLoginPopup(); };
    deps.showLoginPopup = [window](const QString &prompt) {
        if (window && window->authService())
            window->authService()->setShowLoginPopup(true, prompt);
    };
    QPointer<QWidget> settingsHost(host);
    deps.openSettings = [window, settingsHost](int tab) {
        // The returned task is not awaited: the coroutine runs on by itself and the callback
        // returns to the view.
        if (window && settingsHost)
            showSettings(settingsHost, window->settingsDependencies(), tab);
    };
    QPointer<DictionaryManager> dictionaries(&context.dictionaryManager());
    deps.openDictionaryOptions = [settingsHost, dictionaries](DetectedLanguage language) {
        return showDictionaryOptions(settingsHost, dictionaries, language);
    };
    return deps;
}

// The parent doubles as the host of the dialogs; with a null parent the settings and dictionary
// options callbacks do nothing. The connection ends by itself when the view or the book service is
// destroyed.
BookCorpusCollectionView *BookCorpusWiring::create(WindowServices &context, int bottomInset, QWidget *parent)
{
    auto *view = new BookCorpusCollectionView(dependencies(context, parent), bottomInset, parent);
    if (BookService *books = context.bookService())
        QObject::connect(books, &BookService::changed, view, &BookCorpusCollectionView::refreshUser);
    return view;
}
