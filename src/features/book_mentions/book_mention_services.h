#pragma once

#include "core/database/tables/book.h"
#include "services/ai_prompt_template.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class AiStream;
class AppDatabase;
class BookMentionGenerationCache;
class BookMentionStatusCache;
class GeneralSettingsManager;
class QWidget;
class WindowServices;

// What the mention sheet, its actions row and the association dialogs use of
// their window, in one place so that a test can hand them fakes. Every
// member may be empty: the screens then do without that part (no database:
// nothing loads or writes; no AI: a request fails with a message).
struct BookMentionServices
{
    AppDatabase *database = nullptr;
    // BookService's current user ("guest" when none).
    std::function<QString()> currentUserId;
    // The effective UI language (BookLanguageDialog::getEffectiveUiLanguageCode).
    std::function<QString()> uiLanguageCode;
    // ReaderAIPromptTemplates::loadPrompts.
    std::function<QCoro::Task<QList<AIPromptTemplate>>(bool enabledOnly)> loadPrompts;
    const GeneralSettingsManager *generalSettings = nullptr;
    // A cold stream of the AI answer to a prompt (AIService::sendMessageStream).
    std::function<std::unique_ptr<AiStream>(const QString &prompt, const QString &languageCode)> startAiStream;
    // AIService::userMessageForError of a failure's text.
    std::function<QString(const QString &error)> aiErrorText;
    BookMentionGenerationCache *generationCache = nullptr;
    BookMentionStatusCache *statusCache = nullptr;
    // AuthService::setShowLoginPopup(true, prompt).
    std::function<void(const QString &prompt)> showLoginPopup;
    // SettingsScreen::show over `from` on a tab, with the prompt manager
    // opened on a template when one is named.
    std::function<void(QWidget *from, int tab, std::optional<QString> promptManagerForId)> openSettings;
    // BookService::importBook; raises on failure.
    std::function<QCoro::Task<Book>(QString path)> importBook;
    // The file picker of the import for association: one book file or none.
    std::function<QCoro::Task<std::optional<QString>>(QWidget *parent)> pickBookFile;

    QString userId() const;

    // The services of the window that holds `context` (all empty outside a
    // window).
    static BookMentionServices of(QWidget *context);
    static BookMentionServices forWindow(WindowServices &window);
    // The desktop's open-file dialog for one EPUB, MOBI, AZW or PDF file.
    static QCoro::Task<std::optional<QString>> pickBookFileWithDialog(QWidget *parent);
};
