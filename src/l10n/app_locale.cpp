/*
 * Converts between locale tags, QLocale values and the three codes that the catalogue lookup
 * compares. Parsing normalises the case of each part it keeps, so later exact comparisons work
 * however the tag was written: "ZH-hant-tw" is read as zh, Hant and TW, and toString gives
 * "zh_Hant_TW".
 */
#include "l10n/app_locale.h"

#include <QLocale>
#include <QRegularExpression>

AppLocale AppLocale::parse(const QString &tag)
{
    AppLocale locale;
    const QStringList parts = tag.trimmed().split(QRegularExpression(QStringLiteral("[-_]")), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return locale;
    locale.languageCode = parts.first().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        // Both codes must still be empty, which fixes the order as script, then country: in
        // "zh_TW_Hant" the last part is dropped.
        if (part.size() == 4 && locale.scriptCode.isEmpty() && locale.countryCode.isEmpty()) {
            // Scripts are title case ("Hant") however they were written.
            locale.scriptCode = part.left(1).toUpper() + part.mid(1).toLower();
        } else if ((part.size() == 2 || part.size() == 3) && locale.countryCode.isEmpty()) {
            locale.countryCode = part.toUpper();
        }
    }
    return locale;
}

AppLocale AppLocale::fromQLocale(const QLocale &locale)
{
    AppLocale result;
    result.languageCode = QLocale::languageToCode(locale.language());
    if (locale.script() != QLocale::AnyScript)
        result.scriptCode = QLocale::scriptToCode(locale.script());
    if (locale.territory() != QLocale::AnyTerritory)
        result.countryCode = QLocale::territoryToCode(locale.territory());
    return result;
}

QString AppLocale::toString() const
{
    QStringList parts{languageCode};
    if (!scriptCode.isEmpty())
        parts << scriptCode;
    if (!countryCode.isEmpty())
        parts << countryCode;
    return parts.join(QLatin1Char('_'));
}
