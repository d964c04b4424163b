/*
 * Finds the texts in force at a widget, falling back to English when none are found there.
 */
#include "features/settings/settings_texts.h"

#include "l10n/app_locale.h"
#include "l10n/app_localizations.h"

const AppLocalizations &settingsTexts(const QWidget *widget)
{
    if (const AppLocalizations *texts = AppLocalizations::of(widget))
        return *texts;
    return lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
}
