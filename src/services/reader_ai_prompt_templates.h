#pragma once

#include "services/ai_prompt_template.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class GeneralSettingsManager;

// The reader's AI prompt templates. This build knows the built-in templates
// only (stored, user-edited templates belong to the prompt manager).
class ReaderAIPromptTemplates
{
public:
    ReaderAIPromptTemplates() = delete;

    static QList<AIPromptTemplate> builtInTemplates();
    static AIPromptTemplate defaultPromptById(const QString &id);
    static QCoro::Task<QList<AIPromptTemplate>> loadPrompts(bool enabledOnly = false);

    // The final prompt: the template filled with the trimmed target between
    // "<target>" tags, the brief-answer and answer-language instructions and,
    // when the context-aware setting is on, the context. settings may be
    // null (brief answers off, context on).
    static QString composePrompt(const QString &context, const QString &languageCode,
                                 const AIPromptTemplate &promptTemplate, const QString &target,
                                 const GeneralSettingsManager *settings = nullptr);

    static QString getTargetLanguageName(const QString &languageCode, const QString &displayLanguageCode);
    static QString targetLanguageInstructionForLanguage(const QString &languageCode);
    static QString contextFocusInstructionForLanguage(const QString &languageCode);
};
