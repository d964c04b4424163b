#pragma once

#include <QString>

class QLocale;

// A locale as the catalogue lookup sees it: language, optional script and
// optional country, each exactly as given. QLocale is not used for this
// because it fills in a likely script ("zh_TW" becomes traditional Chinese),
// while the lookup must tell an explicit script from a missing one.
struct AppLocale
{
    QString languageCode;
    QString scriptCode;  // empty when none, e.g. "Hant"
    QString countryCode; // empty when none, e.g. "TW"

    // Parses "zh", "zh_Hant", "zh-Hant-TW", "zh_TW", "fr_CA": a four-letter
    // part is the script, a two-letter or three-digit part the country.
    static AppLocale parse(const QString &tag);
    // The language and script of a QLocale (every QLocale carries a script);
    // used for the system locale when the UI language follows the system.
    static AppLocale fromQLocale(const QLocale &locale);

    // "zh_Hant_TW": the parts that are present, joined by "_".
    QString toString() const;

    bool operator==(const AppLocale &) const = default;
};
