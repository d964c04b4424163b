#pragma once

#include "language/reader_languages.h"

#include <QDialog>
#include <QList>
#include <QLocale>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QComboBox;
class WindowServices;

// The dialog in which the user picks a book's reading language, with the
// reader's language rules (ReaderLanguages) at hand for the screens. Saving
// the choice is the caller's business.
class BookLanguageDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    static QList<ReaderLanguage> supportedReaderLanguages() { return ReaderLanguages::supportedReaderLanguages(); }
    static std::optional<ReaderLanguage> supportedReaderLanguageForCode(const QString &code)
    {
        return ReaderLanguages::supportedReaderLanguageForCode(code);
    }
    static std::optional<QString> normalizeReaderLanguageCode(const std::optional<QString> &value)
    {
        return ReaderLanguages::normalizeReaderLanguageCode(value);
    }
    static std::optional<QString> detectedLanguageToReaderCode(DetectedLanguage language)
    {
        return ReaderLanguages::detectedLanguageToReaderCode(language);
    }
    static std::optional<QString> detectReaderLanguageCode(const QString &text)
    {
        return ReaderLanguages::detectReaderLanguageCode(text);
    }
    static QString getEffectiveUiLanguageCode(const QString &auxLanguage, const QString &uiLanguage,
                                              const QLocale &locale)
    {
        return ReaderLanguages::getEffectiveUiLanguageCode(auxLanguage, uiLanguage, locale);
    }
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
