#pragma once

#include "core/utils/write_failure.h"
#include "services/ai_config.h"
#include "services/ai_prompt_template.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AIConfigManager;
class GeneralSettingsManager;
class PreferencesStore;

// The reader's AI prompt templates: the five built-in ones, the user's
// edited list (preference "reader_ai_prompt_templates" of the settings user,
// one JSON text per template) reconciled with the built-ins on every load,
// the filling of a template into the final prompt, and the AI translation of
// a template into a language it has no text for.
//
// The pure parts are static; loading, saving and translating need the
// window's preferences, AI configuration and AI service, so each window
// context owns one instance (WindowServices::readerAIPromptTemplates()).
class ReaderAIPromptTemplates
{
public:
    static const QString preferenceKey; // "reader_ai_prompt_templates"

    struct Dependencies
    {
        PreferencesStore *preferences = nullptr;
        // The settings user, the settings cloud sync after a save, and the
        // active configuration (a translation needs a configured model).
        AIConfigManager *aiConfig = nullptr;
        // One whole AI answer to a prompt (AIService::sendMessage); raises
        // on failure. config overrides the active configuration.
        std::function<QCoro::Task<QString>(QString prompt, std::optional<AIConfig> config)> sendMessage;
    };

    explicit ReaderAIPromptTemplates(Dependencies dependencies);

    // The settings user's templates reconciled with the built-ins (the
    // built-ins alone when nothing is stored); an unreadable stored item is
    // skipped and logged, the others load. Only the enabled ones with
    // enabledOnly. Read from the store on every call.
    QCoro::Task<QList<AIPromptTemplate>> loadPrompts(bool enabledOnly = false) const;
    // False when the stored list, or an item of it, cannot be read: storing
    // back what loadPrompts made of it would then replace what another
    // version (or device) wrote.
    bool storedPromptsReadable() const;
    // Stores the list for the settings user and starts the settings sync.
    // Unreadable stored items are kept as they are stored. Answers why the
    // preferences file could not take the list (no sync starts then).
    QCoro::Task<std::optional<WriteFailure>> savePrompts(QList<AIPromptTemplate> prompts);
    // The template with the missing text (and context text) for the
    // language added by AI translation of the English one, placeholders
    // kept, and stored in the user's list. Unchanged when nothing is
    // missing, no model is configured, or a translation fails.
    QCoro::Task<AIPromptTemplate> ensurePromptTemplateForLanguage(AIPromptTemplate promptTemplate,
                                                                  QString languageCode,
                                                                  std::optional<AIConfig> config = std::nullopt);

    // --- pure parts ----------------------------------------------------------------
    // explain, translate, literacy_explain, grammar_usage (category
    // "reading") and book_recommendation ("system"), in that order.
    static QList<AIPromptTemplate> builtInTemplates();
    // The built-in template with that id (the first built-in for an
    // unknown id).
    static AIPromptTemplate defaultPromptById(const QString &id);
    // Missing built-ins first (built-in order), then the stored list in its
    // order; a stored built-in keeps its texts over the built-in ones (older
    // built-in texts are upgraded) and its enabled flag, and takes id, name,
    // icon, colour and category from the built-in.
    static QList<AIPromptTemplate> enforceDefaults(const QList<AIPromptTemplate> &stored);

    // The final prompt: the template filled with the trimmed target between
    // "<target>" tags (after the instruction, on a paragraph of its own, when
    // the template has no "{target}"), the brief-answer and answer-language
    // instructions and, when the context-aware setting is on, the context.
    // settings may be null (brief answers off, context on).
    static QString composePrompt(const QString &context, const QString &languageCode,
                                 const AIPromptTemplate &promptTemplate, const QString &target,
                                 const GeneralSettingsManager *settings = nullptr);

    static QString getTargetLanguageName(const QString &languageCode, const QString &displayLanguageCode);
    static QString targetLanguageInstructionForLanguage(const QString &languageCode);
    static QString contextFocusInstructionForLanguage(const QString &languageCode);
    // The instruction sent to translate an English template into a language.
    static QString translationInstruction(const QString &languageName, const QString &englishText);

private:
    QString _userKey() const;
    // The stored texts of the settings user's list, or none.
    std::optional<QStringList> _storedItems() const;
    static std::optional<AIPromptTemplate> _readItem(const QString &item);
    QCoro::Task<std::optional<QString>> _translatePart(QString id, QString languageName, QString english,
                                                       std::optional<AIConfig> config);

    Dependencies _deps;
};
