#pragma once

#include "l10n/app_locale.h"
#include "l10n/app_localizations_messages.h"

#include <QString>

#include <stdexcept>

class QWidget;

// Raised by lookupAppLocalizations for a language the app has no texts for.
class UnsupportedLocaleError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The app's texts in one language. Every message is a member: plain texts are
// getters, texts with values in them take those values as arguments. The
// members come from the generated AppLocalizationsMessages; the language
// classes (AppLocalizationsEn, …, AppLocalizationsZhHant) are generated from
// src/l10n/messages/<language>.json.
//
// Catalogues are immutable and hold nothing but their locale name, so one
// instance per language serves every window; each window picks its own
// through lookupAppLocalizations and attaches it to its top-level widget.
class AppLocalizations : public AppLocalizationsMessages
{
public:
    explicit AppLocalizations(const QString &localeName);
    ~AppLocalizations() override = default;

    QString localeName() const { return _localeName; }

    // The catalogue of the localisation scope that holds the widget (the
    // nearest ancestor, the widget itself included, that had one attached),
    // or nullptr when none has.
    static const AppLocalizations *of(const QWidget *widget);
    // As of(), but the English catalogue when the widget is in no scope
    // (built before it is parented, or shown on its own in a test).
    static const AppLocalizations &ofOrEnglish(const QWidget *widget);
    // The English catalogue, the fallback wherever no language is known.
    static const AppLocalizations &english();
    // Makes the catalogue the localisation scope of the widget and its
    // descendants; nullptr removes it. The catalogue must outlive the widget
    // (the ones lookupAppLocalizations returns live as long as the process).
    static void attach(QWidget *scopeRoot, const AppLocalizations *catalogue);

private:
    QString _localeName;
};

// The catalogue of a locale: Chinese with the script "Hant" gives traditional
// Chinese; otherwise the language code alone decides ("en", "fr", "ja", "zh");
// the country never matters. Raises UnsupportedLocaleError for any other
// language.
const AppLocalizations &lookupAppLocalizations(const AppLocale &locale);

// The catalogue for a UI language setting: "system" (or an empty code)
// follows the given system locale (English when the system's language has no
// catalogue), any other code is read as a locale tag
// ("ja", "zh_Hans", "zh_Hant", …). A window resolves its texts with this.
// Raises like lookupAppLocalizations.
const AppLocalizations &appLocalizationsForLanguage(const QString &uiLanguageCode, const QLocale &systemLocale);
