/*
 * Supplies the fixed list of interface languages and finds one by its code. The list is built anew
 * on each call, and callers receive copies.
 */
#include "services/ui_language.h"

QList<UILanguage> UILanguage::all()
{
    // "system" must stay first, because byCode() falls back to the first entry.
    return {
        {QStringLiteral("system"), QStringLiteral("跟隨系統 (System Default)"), std::nullopt},
        {QStringLiteral("ja"), QStringLiteral("日本語"), QLocale(QLocale::Japanese)},
        {QStringLiteral("en"), QStringLiteral("English"), QLocale(QLocale::English)},
        {QStringLiteral("zh_Hans"), QStringLiteral("简体中文"),
         QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory)},
        {QStringLiteral("zh_Hant"), QStringLiteral("繁體中文"),
         QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory)},
        {QStringLiteral("fr"), QStringLiteral("Français"), QLocale(QLocale::French)},
    };
}

UILanguage UILanguage::byCode(const std::optional<QString> &code)
{
    const QList<UILanguage> languages = all();
    if (code) {
        for (const UILanguage &language : languages) {
            // The comparison is exact: "zh_hans" or "en_US" matches nothing and gives "system".
            if (language.code == *code)
                return language;
        }
    }
    return languages.first();
}
