#pragma once

#include "l10n/app_locale.h"

class AppLocalizations;

// Tells the window set-up which locales have a catalogue and loads one.
// Loading never waits on anything (the catalogues are compiled in), so it
// answers at once; a catalogue never needs reloading.
class AppLocalizationsDelegate
{
public:
    // True for the languages "en", "fr", "ja" and "zh", whatever the script
    // or country.
    static bool isSupported(const AppLocale &locale);
    // lookupAppLocalizations of the locale; raises for an unsupported one.
    static const AppLocalizations &load(const AppLocale &locale);
    static bool shouldReload() { return false; }
};
