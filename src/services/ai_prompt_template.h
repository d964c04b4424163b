#pragma once

#include <QMap>
#include <QString>

// One AI prompt of the reader's prompt list (a built-in or the user's own):
// an instruction and a context text per language code, with the
// placeholders "{target}", "{context}", "{brief-answer-control}",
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

    bool operator==(const AIPromptTemplate &) const = default;
};
