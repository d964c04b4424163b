/*
 * Keeps the fixed language entries and reads language text in two independent ways: a lookup that
 * yields one of the entries or nothing, and a normaliser that returns a code without consulting
 * the entries.
 */
#include "core/config/app_language_support.h"

const AppLanguage AppLanguageSupport::japanese{QStringLiteral("ja"), QStringLiteral("Japanese"),
                                               AppLanguageSupportLevel::full};
const AppLanguage AppLanguageSupport::english{QStringLiteral("en"), QStringLiteral("English"),
                                              AppLanguageSupportLevel::full};
const AppLanguage AppLanguageSupport::spanish{QStringLiteral("es"), QStringLiteral("Spanish"),
                                              AppLanguageSupportLevel::planned};
const AppLanguage AppLanguageSupport::chinese{QStringLiteral("zh"), QStringLiteral("Chinese"),
                                              AppLanguageSupportLevel::planned};
const AppLanguage AppLanguageSupport::french{QStringLiteral("fr"), QStringLiteral("French"),
                                             AppLanguageSupportLevel::uiOnly};

QList<AppLanguage> AppLanguageSupport::all()
{
    return {japanese, english, spanish, chinese, french};
}

std::optional<AppLanguage> AppLanguageSupport::byName(const QString &name)
{
    if (name.trimmed().isEmpty())
        return std::nullopt;
    const QString key = name.toLower();
    if (key == u"japanese" || key == u"ja")
        return japanese;
    if (key == u"english" || key == u"en")
        return english;
    if (key == u"spanish" || key == u"es")
        return spanish;
    // Both scripts share one entry, so the script is lost here; "zh-cn" and "zh_hans" match
    // nothing.
    if (key == u"chinese" || key == u"zh" || key == u"zh-hans" || key == u"zh-hant")
        return chinese;
    if (key == u"french" || key == u"fr")
        return french;
    return std::nullopt;
}

QString AppLanguageSupport::normalizeFilterCode(const QString &code)
{
    // Underscores become hyphens before the split, so " zh_CN " turns into "zh-cn" with base "zh".
    const QString normalized = code.trimmed().toLower().replace(QLatin1Char('_'), QLatin1Char('-'));
    const QString base = normalized.section(QLatin1Char('-'), 0, 0);
    // Unknown languages pass too: "pt-BR" gives "pt", and empty input stays empty.
    if (base != u"zh")
        return base;
    // "hans" may stand anywhere, as in "zh-hans-hk", but a region counts only when it ends the
    // code: "zh-cn-x" falls through to traditional.
    if (normalized.contains(u"hans") || normalized == u"zh-cn" || normalized == u"zh-sg")
        return QStringLiteral("zh-hans");
    return QStringLiteral("zh-hant");
}
