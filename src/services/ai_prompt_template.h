#pragma once

#include <QMap>
#include <QString>

#include <nlohmann/json.hpp>

#include <optional>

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
    // "reading" (offered on a selection) or "system" (used by the app itself).
    QString category = QStringLiteral("reading");

    // The text for a language code: the code, its "_" form, the Chinese
    // variants, then English; "" when none.
    QString getTemplateForLanguage(const QString &languageCode) const;
    QString getContextTemplateForLanguage(const QString &languageCode) const;
    // A non-blank text for the code itself (its "_" form or its Chinese
    // variant); English does not count as a fallback here.
    bool hasTemplateForLanguage(const QString &languageCode) const;
    bool hasContextTemplateForLanguage(const QString &languageCode) const;

    // The stored form: all eight keys. Reading takes an older single
    // "template" string as the English text; a missing id or name, or a
    // value of the wrong type, throws nlohmann::json::exception.
    nlohmann::ordered_json toJson() const;
    static AIPromptTemplate fromJson(const nlohmann::json &json);

    AIPromptTemplate copyWith(std::optional<QMap<QString, QString>> newTemplates,
                              std::optional<QMap<QString, QString>> newContextTemplates = std::nullopt,
                              std::optional<bool> newEnabled = std::nullopt) const;

    bool operator==(const AIPromptTemplate &) const = default;
};
