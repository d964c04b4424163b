/*
 * Collects what the mention screens need from their window into one bundle, mostly as functions
 * that look a service up at the moment of the call. Those that hold a guarded pointer to the
 * window's services answer with a default, do nothing or raise once it is gone. The database,
 * settings and cache pointers are read once, when the bundle is built.
 */
#include "features/book_mentions/book_mention_services.h"

#include "services/ai_service.h"
#include "services/reader_ai_prompt_templates.h"
#include "services/window_navigator.h"
#include "services/window_services.h"
#include "features/auth/auth_service.h"
#include "shared/widgets/book_file_dialog.h"
#include "features/books/book_service.h"
#include "language/reader_languages.h"
#include "services/general_settings_manager.h"
#include "services/ui_settings_manager.h"
#include "features/settings/settings_screen.h"

#include <QPointer>

namespace {

// A free function because a coroutine's parameters are copied into its frame, whereas a lambda's
// captures live only as long as the lambda.
QCoro::Task<> showMentionSettings(QPointer<QWidget> host, SettingsDependencies deps, int tab,
                                  std::optional<QString> promptId)
{
    if (host)
        co_await SettingsScreen::show(host, deps, tab, promptId);
}

} // namespace

QString BookMentionServices::userId() const
{
    const QString id = currentUserId ? currentUserId() : QString();
    // Covers both a bundle with no user function and a function that returns an empty id.
    return id.isEmpty() ? QStringLiteral("guest") : id;
}

BookMentionServices BookMentionServices::of(QWidget *context)
{
    WindowNavigator *navigator = context ? WindowNavigator::of(context) : nullptr;
    // The default bundle has empty std::function members; calling one throws, so callers have to
    // test them first.
    if (!navigator)
        return {};
    return forWindow(navigator->services());
}

BookMentionServices BookMentionServices::forWindow(WindowServices &window)
{
    BookMentionServices services;
    QPointer<WindowServices> guard(&window);
    services.database = window.database();
    services.currentUserId = [guard] {
        return guard && guard->bookService() ? guard->bookService()->currentUserId() : QStringLiteral("guest");
    };
    // Worked out at each call, so a language changed in the settings counts without building a new
    // bundle.
    services.uiLanguageCode = [guard] {
        return guard ? ReaderLanguages::getEffectiveUiLanguageCode(guard->generalSettingsManager().auxLanguage(),
                                                                     guard->uiSettingsManager().languageCode(),
                                                                     QLocale::system()) : QStringLiteral("en");
    };
    ReaderAIPromptTemplates *templates = &window.readerAIPromptTemplates();
    services.loadPrompts = [templates](bool enabledOnly) { return templates->loadPrompts(enabledOnly); };
    services.generalSettings = &window.generalSettingsManager();
    services.startAiStream = [guard](const QString &prompt, const QString &languageCode) -> std::unique_ptr<AiStream> {
        // A null stream means there is no AI service to ask, and the caller has to check for it.
        if (!guard || !guard->aiService())
            return nullptr;
        return guard->aiService()->sendMessageStream(prompt, {}, false, languageCode);
    };
    services.aiErrorText = [guard](const QString &error) {
        // Only the failure's text arrives here, so it is wrapped as an http error to fit
        // userMessageForError(), which can word it even without a service.
        const AiError failure{AiError::Kind::http, error};
        return guard && guard->aiService() ? guard->aiService()->userMessageForError(failure)
                                           : AIService::userMessageForError(failure, std::nullopt);
    };
    services.generationCache = window.bookMentionGenerationCache();
    services.statusCache = window.bookMentionStatusCache();
    services.showLoginPopup = [guard](const QString &prompt) {
        if (guard && guard->authService())
            guard->authService()->setShowLoginPopup(true, prompt);
    };
    services.openSettings = [guard](QWidget *from, int tab, std::optional<QString> promptId) {
        // The task is not awaited, so this returns while the settings may still be open.
        if (guard && from)
            showMentionSettings(QPointer<QWidget>(from), guard->settingsDependencies(), tab, promptId);
    };
    services.importBook = [guard](QString path) -> QCoro::Task<Book> {
        // Raised from the call itself, not through the returned task, because this lambda is no
        // coroutine and only passes the service's task on.
        if (!guard || !guard->bookService())
            throw std::runtime_error("No library is open in this window.");
        return guard->bookService()->importBook(path);
    };
    services.pickBookFile = &BookMentionServices::pickBookFileWithDialog;
    return services;
}

QCoro::Task<std::optional<QString>> BookMentionServices::pickBookFileWithDialog(QWidget *parent)
{
    const QString objectName = QStringLiteral("associateImportFileDialog");
    const QString title;
    const QStringList paths = co_await BookFileDialog::pick(parent, objectName, title, false);
    // The picker answers with a list; an empty one becomes none, and otherwise only the first path
    // is used.
    if (paths.isEmpty())
        co_return std::nullopt;
    co_return paths.first();
}
