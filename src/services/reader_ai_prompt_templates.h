#pragma once

#include <QList>
#include <QMap>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class GeneralSettingsManager;

// A reader AI prompt: an instruction and a context text per language code,
// with the placeholders "{target}", "{context}", "{brief-answer-control}",
// "{target-language-control}" and "{language}".
struct AIPromptTemplate
{
    QString id;
    QString name;
    QMap<QString, QString> templates;
    QMap<QString, QString> contextTemplates;
    QString icon = QStringLiteral("chat");
    QString color = QStringLiteral("blue");
    bool enabled = true;
    QString category = QStringLiteral("reading");

    // The text for a language code: the code, its "_" form, the Chinese
    // variants, then English; "" when none.
    QString getTemplateForLanguage(const QString &languageCode) const;
    QString getContextTemplateForLanguage(const QString &languageCode) const;
};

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
