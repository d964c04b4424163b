/*
 * Picks the text catalogue for a locale or a UI language setting and makes it reachable from
 * widgets. appLocalizationsForLanguage turns the setting into a locale and ends in
 * lookupAppLocalizations; attach then stores the address of a catalogue as a property of a widget.
 * of() finds it again by walking up the parents, so a widget must be a scope root or sit below one
 * first. The property is a bare pointer and owns nothing.
 */
#include "l10n/app_localizations.h"

#include "l10n/app_localizations_delegate.h"
#include "l10n/app_localizations_en.h"
#include "l10n/app_localizations_fr.h"
#include "l10n/app_localizations_ja.h"
#include "l10n/app_localizations_zh.h"
#include "l10n/app_localizations_zh_hant.h"

#include <QLocale>
#include <QPointer>
#include <QVariant>
#include <QWidget>

namespace {

// The scope is kept as a dynamic property so that any widget can be a scope
// root without a common base class.
constexpr char kScopeProperty[] = "_quorvelAppLocalizations";

} // namespace

AppLocalizations::AppLocalizations(const QString &localeName)
    : _localeName(localeName)
{
}

const AppLocalizations *AppLocalizations::of(const QWidget *widget)
{
    // The walk starts at the widget itself, so an inner scope hides an outer one. A null widget
    // skips the loop.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const QVariant value = w->property(kScopeProperty);
        if (value.isValid())
            return static_cast<const AppLocalizations *>(value.value<const void *>());
    }
    return nullptr;
}

const AppLocalizations &AppLocalizations::ofOrEnglish(const QWidget *widget)
{
    if (const AppLocalizations *texts = of(widget))
        return *texts;
    return english();
}

const AppLocalizations &AppLocalizations::english()
{
    return lookupAppLocalizations(AppLocale::parse(QStringLiteral("en")));
}

void AppLocalizations::attach(QWidget *scopeRoot, const AppLocalizations *catalogue)
{
    if (!scopeRoot)
        return;
    // Setting an invalid QVariant removes a dynamic property, so of() then carries on to the
    // parents.
    scopeRoot->setProperty(kScopeProperty,
                           catalogue ? QVariant::fromValue(static_cast<const void *>(catalogue)) : QVariant());
}

const AppLocalizations &lookupAppLocalizations(const AppLocale &locale)
{
    // All five are built on the first call, whichever language is asked for, and the references
    // handed out stay valid until the process exits.
    static const AppLocalizationsEn en;
    static const AppLocalizationsFr fr;
    static const AppLocalizationsJa ja;
    static const AppLocalizationsZh zh;
    static const AppLocalizationsZhHant zhHant;

    // The script decides first: a traditional-script locale never falls to
    // the simplified catalogue.
    if (locale.languageCode == QLatin1String("zh") && locale.scriptCode == QLatin1String("Hant"))
        return zhHant;
    if (locale.languageCode == QLatin1String("en"))
        return en;
    if (locale.languageCode == QLatin1String("fr"))
        return fr;
    if (locale.languageCode == QLatin1String("ja"))
        return ja;
    if (locale.languageCode == QLatin1String("zh"))
        return zh;
    const QString message = QStringLiteral("AppLocalizations.delegate failed to load unsupported locale \"")
                            + locale.toString()
                            + QStringLiteral("\". This is likely an issue with the localizations generation tool. "
                                             "Please report this problem with a reproducible sample.");
    throw UnsupportedLocaleError(message.toStdString());
}

const AppLocalizations &appLocalizationsForLanguage(const QString &uiLanguageCode, const QLocale &systemLocale)
{
    const QString code = uiLanguageCode.trimmed();
    if (code.isEmpty() || code == QLatin1String("system")) {
        // The system locale is resolved against the supported languages;
        // an unsupported system language gets the first of them, English.
        const AppLocale system = AppLocale::fromQLocale(systemLocale);
        // Asking first keeps an unsupported system language away from the throw in the lookup.
        return AppLocalizationsDelegate::isSupported(system) ? lookupAppLocalizations(system)
                                                             : AppLocalizations::english();
    }
    // An explicit code has no fallback, so "de" throws. No likely script is filled in either:
    // "zh_TW" has an empty script and gets the plain zh catalogue.
    return lookupAppLocalizations(AppLocale::parse(code));
}
