/*
 * Answers which languages have a catalogue; isSupported must list the same codes as
 * lookupAppLocalizations, which load calls and which throws for others.
 */
#include "l10n/app_localizations_delegate.h"

#include "l10n/app_localizations.h"

bool AppLocalizationsDelegate::isSupported(const AppLocale &locale)
{
    const QString &language = locale.languageCode;
    return language == QLatin1String("en") || language == QLatin1String("fr") || language == QLatin1String("ja")
           || language == QLatin1String("zh");
}

const AppLocalizations &AppLocalizationsDelegate::load(const AppLocale &locale)
{
    return lookupAppLocalizations(locale);
}
