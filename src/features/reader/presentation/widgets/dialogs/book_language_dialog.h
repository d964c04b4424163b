#pragma once

#include "features/reader/data/services/language_detector.h"

#include <QDialog>
#include <QList>
#include <QLocale>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class WindowServices;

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
// give a language, the mapping of the detector's result, the language AI
// answers are asked in, and the dialog in which the user picks a book's
// reading language. Saving the choice is the caller's business.
class BookLanguageDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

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
    // The same with the window's settings and the widget's locale (the
    // platform's when there is no widget).
    static QString getEffectiveUiLanguageCode(const WindowServices &context, const QWidget *widget = nullptr);

    // Opens the dialog over parent; the chosen code, or none when cancelled
    // or dismissed. uiLanguage: the interface language setting.
    static QCoro::Task<std::optional<QString>> show(QWidget *parent, std::optional<QString> detectedCode,
                                                   QString uiLanguage);
    static QCoro::Task<std::optional<QString>> show(QWidget *parent, const WindowServices &context,
                                                   std::optional<QString> detectedCode);
    using QDialog::show;

    BookLanguageDialog(const std::optional<QString> &detectedCode, const QString &uiLanguage,
                       QWidget *parent = nullptr);

    // The language chosen in the drop-down.
    QString selectedCode() const;
    // The detection line is shown only for a supported detected language.
    bool showsDetectedLanguage() const { return _showsDetected; }

private:
    QComboBox *_choices = nullptr;
    bool _showsDetected = false;
};
