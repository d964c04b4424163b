/*
 * Turns the many ways a setting, a book or a locale can name a language into one of the reader's
 * codes. Normalisation is the centre: it trims and lowers the value, drops placeholders, tries the
 * alias table and then the part before the first separator. The detector's result and the choice
 * of interface language both pass through it, the latter trying its sources in order until one
 * gives a code.
 */
#include "language/reader_languages.h"

#include "services/ui_language.h"

#include <QHash>
#include <QRegularExpression>

namespace {

// Expects a value already trimmed and in lower case, so a blank one arrives empty and counts as no
// language.
bool isPlaceholderValue(const QString &lowered)
{
    static const QStringList placeholders = {QStringLiteral("n/a"),  QStringLiteral("na"),
                                             QStringLiteral("none"), QStringLiteral("null"),
                                             QStringLiteral("und"),  QStringLiteral("undefined"),
                                             QStringLiteral("unknown")};
    return lowered.isEmpty() || placeholders.contains(lowered);
}

// Keys must be in lower case, since the lookup lowers its value first; the codes given out keep
// their mixed case. Traditional Chinese names with a region or script have to be listed, because
// the fallback looks only at the first part: without its entry "zh-tw" would be cut to "zh" and
// come out as zh_Hans.
const QHash<QString, QString> &aliasTable()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> out;
        for (const char *key : {"en", "eng", "english"})
            out.insert(QString::fromUtf8(key), QStringLiteral("en"));
        for (const char *key : {"zh", "zho", "chi", "zh-cn", "zh_cn", "zh-hans", "zh_hans", "cn", "chinese",
                                "simplified chinese", "简体中文", "中文"})
            out.insert(QString::fromUtf8(key), QStringLiteral("zh_Hans"));
        for (const char *key : {"zh-tw", "zh_tw", "zh-hk", "zh_hk", "zh-hant", "zh_hant", "traditional chinese",
                                "繁體中文"})
            out.insert(QString::fromUtf8(key), QStringLiteral("zh_Hant"));
        for (const char *key : {"ja", "jp", "jpn", "japanese", "日本語"})
            out.insert(QString::fromUtf8(key), QStringLiteral("ja"));
        return out;
    }();
    return table;
}

// None means "ask the next source": for "system", and equally for a value that names no reader
// language.
std::optional<QString> normalizedSetting(const QString &value)
{
    if (value == QLatin1String("system"))
        return std::nullopt;
    return ReaderLanguages::normalizeReaderLanguageCode(value);
}

} // namespace

QList<ReaderLanguage> ReaderLanguages::supportedReaderLanguages()
{
    QList<ReaderLanguage> out;
    for (const UILanguage &language : UILanguage::all()) {
        if (language.locale)
            out << ReaderLanguage{language.code, language.displayName};
    }
    return out;
}

std::optional<ReaderLanguage> ReaderLanguages::supportedReaderLanguageForCode(const QString &code)
{
    for (const ReaderLanguage &language : supportedReaderLanguages()) {
        if (language.code == code)
            return language;
    }
    return std::nullopt;
}

std::optional<QString> ReaderLanguages::normalizeReaderLanguageCode(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    const QString key = value->trimmed().toLower();
    if (isPlaceholderValue(key))
        return std::nullopt;
    const auto alias = aliasTable().constFind(key);
    if (alias != aliasTable().constEnd())
        return *alias;
    // "fr-ca" is cut to "fr"; "zh-sg", which has no alias, is cut to "zh" and becomes zh_Hans,
    // spelt in the exact case the lookup below compares.
    QString first = key.split(QRegularExpression(QStringLiteral("[-_]"))).value(0);
    if (first == QLatin1String("zh"))
        first = QStringLiteral("zh_Hans");
    if (supportedReaderLanguageForCode(first))
        return first;
    return std::nullopt;
}

std::optional<QString> ReaderLanguages::detectedLanguageToReaderCode(DetectedLanguage language)
{
    switch (language) {
    case DetectedLanguage::english:
        return normalizeReaderLanguageCode(QStringLiteral("en"));
    case DetectedLanguage::chinese:
        return normalizeReaderLanguageCode(QStringLiteral("zh_Hans"));
    case DetectedLanguage::japanese:
        return normalizeReaderLanguageCode(QStringLiteral("ja"));
    default:
        return std::nullopt;
    }
}

std::optional<QString> ReaderLanguages::detectReaderLanguageCode(const QString &text)
{
    if (text.trimmed().isEmpty())
        return std::nullopt;
    return detectedLanguageToReaderCode(LanguageDetector::detectLanguage(text));
}

QString ReaderLanguages::getEffectiveUiLanguageCode(const QString &auxLanguage, const QString &uiLanguage,
                                                       const QLocale &locale)
{
    if (const auto aux = normalizedSetting(auxLanguage))
        return *aux;
    if (const auto ui = normalizedSetting(uiLanguage))
        return *ui;
    QString tag = QLocale::languageToCode(locale.language());
    const QString script =
        locale.script() == QLocale::AnyScript ? QString() : QLocale::scriptToCode(locale.script());
    const QString country =
        locale.territory() == QLocale::AnyTerritory ? QString() : QLocale::territoryToCode(locale.territory());
    // The script wins over the country and the two are not joined: "zh_Hant" is found among the
    // aliases, while "zh_Hant_TW" would miss them and be cut to "zh".
    if (!script.isEmpty())
        tag += QLatin1Char('_') + script;
    else if (!country.isEmpty())
        tag += QLatin1Char('_') + country;
    if (const auto fromLocale = normalizeReaderLanguageCode(tag))
        return *fromLocale;
    return QStringLiteral("en");
}
