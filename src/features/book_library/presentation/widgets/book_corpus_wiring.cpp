#include "features/book_library/presentation/widgets/book_corpus_wiring.h"

#include "app/window_context.h"
#include "services/reader_ai_prompt_templates.h"
#include "features/auth/auth_service.h"
#include "features/book_library/services/book_service.h"
#include "features/reader/data/services/dictionary_database_service.h"
#include "features/reader/data/services/dictionary_lookup_manager.h"
#include "features/reader/data/services/dictionary_manager.h"
#include "features/reader/data/services/local_text_analyser_impl.h"
#include "features/reader/presentation/widgets/dialogs/book_language_dialog.h"
#include "features/settings/settings_screen.h"
#include "services/ai_config_manager.h"
#include "services/ai_service.h"
#include "services/ai_stream.h"

#include <QPointer>

namespace {

QCoro::Task<> showSettings(QPointer<QWidget> host, SettingsDependencies deps, int tab)
{
    if (host)
        co_await SettingsScreen::show(host, deps, tab);
}

} // namespace

BookCorpusCollectionView::Dependencies BookCorpusWiring::dependencies(WindowContext &context, QWidget *host)
{
    BookCorpusCollectionView::Dependencies deps;
    QPointer<WindowContext> window(&context);
    deps.database = context.database();
    deps.currentUserId = [window] {
        return window && window->bookService() ? window->bookService()->currentUserId() : QStringLiteral("guest");
    };
    deps.dictionaries = &context.dictionaryManager();
    deps.dictionaryDatabase = &context.dictionaryDatabaseService();
    deps.lookupManager = &context.dictionaryLookupManager();
    LocalTextAnalyserImpl *analyser = &context.localTextAnalyser();
    deps.analyser = [analyser](QList<LanguageSegment> segments) { return analyser->analyzeSegments(segments); };
    deps.startAiStream = [window](const QString &prompt, const QString &languageCode) -> std::unique_ptr<AiStream> {
        if (!window || !window->aiService())
            return nullptr;
        return window->aiService()->sendMessageStream(prompt, {}, false, languageCode);
    };
    deps.aiErrorText = [window](const AiError &error) {
        return window && window->aiService() ? window->aiService()->userMessageForError(error) : error.text;
    };
    deps.activeModelName = [window] { return window ? window->aiConfigManager().activeModel() : QString(); };
    deps.uiLanguageCode = [window] {
        return window ? BookLanguageDialog::getEffectiveUiLanguageCode(*window) : QStringLiteral("en");
    };
    deps.generalSettings = &context.generalSettingsManager();
    deps.promptTemplates = &context.readerAIPromptTemplates();
    deps.isLoginPopupShown = [window] { return window && window->authService() && window->authService()->showLoginPopup(); };
    deps.showLoginPopup = [window](const QString &prompt) {
        if (window && window->authService())
            window->authService()->setShowLoginPopup(true, prompt);
    };
    QPointer<QWidget> settingsHost(host);
    deps.openSettings = [window, settingsHost](int tab) {
        if (window && settingsHost)
            showSettings(settingsHost, window->settingsDependencies(), tab);
    };
    return deps;
}

BookCorpusCollectionView *BookCorpusWiring::create(WindowContext &context, int bottomInset, QWidget *parent)
{
    auto *view = new BookCorpusCollectionView(dependencies(context, parent), bottomInset, parent);
    if (BookService *books = context.bookService())
        QObject::connect(books, &BookService::changed, view, &BookCorpusCollectionView::refreshUser);
    return view;
}
