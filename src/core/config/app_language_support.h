#pragma once

#include "core/config/app_language.h"

#include <QList>

#include <optional>

// The languages the app knows, and the normalisation of free-form language
// codes into the codes the library's language filters compare.
class AppLanguageSupport
{
public:
    static const AppLanguage japanese;
    static const AppLanguage english;
    static const AppLanguage spanish;
    static const AppLanguage chinese;
    static const AppLanguage french;

    static QList<AppLanguage> all();

    // A language name or code, compared case-insensitively but untrimmed
    // (" ja" is no language); none for empty or unknown input.
    static std::optional<AppLanguage> byName(const QString &name);

    // "en_US" -> "en"; Chinese keeps its script: "zh-hans" or "zh-hant"
    // (a bare "zh" counts as traditional).
    static QString normalizeFilterCode(const QString &code);
};
