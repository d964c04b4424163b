/*
 * Shortens the localization lookup with English fallback to one call.
 */
#include "shared/settings_texts.h"

#include "l10n/app_localizations.h"

const AppLocalizations &settingsTexts(const QWidget *widget)
{
    return AppLocalizations::ofOrEnglish(widget);
}
