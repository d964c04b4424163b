#pragma once

#include "features/reader_chrome/book_language_dialog.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class QCheckBox;
class QComboBox;

// The user's answer: the language to translate into, and whether the book
// keeps it.
struct TranslationLanguageDecision
{
    QString languageCode;
    bool rememberForBook = false;

    bool operator==(const TranslationLanguageDecision &) const = default;
};

// Asked when the selected text is already in the language a translation
// prompt would translate into: another reader language, and whether to
// remember it for the book.
class TranslationLanguageDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int kWidth = 360;

    TranslationLanguageDialog(const QString &sourceCode, QWidget *parent = nullptr);

    // The decision, or none when cancelled or dismissed.
    static QCoro::Task<std::optional<TranslationLanguageDecision>> show(QWidget *parent, QString sourceCode);
    using QDialog::show;

    // The first language whose code differs from the source, else the first.
    static QString _preselectedCode(const QList<ReaderLanguage> &languages, const QString &sourceCode);

    TranslationLanguageDecision decision() const;

private:
    QComboBox *_languages = nullptr;
    QCheckBox *_remember = nullptr;
};
