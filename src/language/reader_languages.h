#pragma once

#include "language/language_detector.h"

#include <QList>
#include <QLocale>
#include <QString>

#include <optional>

// A language a book can be read in: a code of the app's interface languages
// that has a locale, and the label shown for it.
struct ReaderLanguage
{
    QString code;
    QString label;
    bool operator==(const ReaderLanguage &) const = default;
};

// The reader's language rules in one place (static members only): the
// reading languages, the normalisation of the many names books and settings
// give a language, the mapping of the detector's result and the language AI
// answers are asked in. The book language dialog offers the same rules to the
// screens; services use them from here.
class ReaderLanguages
{
public:
    // "ja", "en", "zh_Hans", "zh_Hant", "fr": the interface languages with a locale.
    static QList<ReaderLanguage> supportedReaderLanguages();
    static std::optional<ReaderLanguage> supportedReaderLanguageForCode(const QString &code);
    // A reader code or none ("ZH-TW" -> "zh_Hant", "fr-CA" -> "fr", "de" -> none).
    static std::optional<QString> normalizeReaderLanguageCode(const std::optional<QString> &value);
    // English, Chinese (Simplified) and Japanese only.
    static std::optional<QString> detectedLanguageToReaderCode(DetectedLanguage language);
    // None for a blank text.
    static std::optional<QString> detectReaderLanguageCode(const QString &text);
    // The aux language unless "system", else the interface language unless
    // "system", else the locale ("zh_Hant_TW" style), each normalised; "en".
    static QString getEffectiveUiLanguageCode(const QString &auxLanguage, const QString &uiLanguage,
                                              const QLocale &locale);
};
