/*
 * Builds a modal dialog that offers another translation language, and wraps it in a coroutine that
 * yields the user's answer. The constructor fills the drop-down and preselects a language other
 * than the source. The static show() opens the dialog, waits for its finished signal, and reads
 * decision() from the widgets only when the dialog was accepted. The dialog must therefore outlive
 * its own closing, and show() deletes it afterwards.
 */
#include "features/lookup/translation_language_dialog.h"

#include "core/theme/app_theme.h"
#include "shared/settings_texts.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

TranslationLanguageDialog::TranslationLanguageDialog(const QString &sourceCode, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("translationLanguageDialog"));
    setModal(true);
    const AppLocalizations &texts = settingsTexts(parent ? parent : this);
    setWindowTitle(texts.translationLanguageConflictTitle());
    const QList<ReaderLanguage> languages = BookLanguageDialog::supportedReaderLanguages();
    // Used only for its label in the message. A source code outside the supported languages is
    // shown there as the bare code.
    const std::optional<ReaderLanguage> source = BookLanguageDialog::supportedReaderLanguageForCode(sourceCode);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(12);
    auto *title = new QLabel(texts.translationLanguageConflictTitle(), this);
    title->setObjectName(QStringLiteral("title"));
    title->setStyleSheet(QStringLiteral("font-weight: 700; font-size: 16px;"));
    column->addWidget(title);
    auto *message = new QLabel(texts.translationLanguageConflictMessage(source ? source->label : sourceCode), this);
    message->setObjectName(QStringLiteral("message"));
    message->setWordWrap(true);
    message->setFixedWidth(kWidth);
    column->addWidget(message);

    // The outlined, labelled drop-down.
    auto *box = new QGroupBox(texts.otherSupportedLanguage(), this);
    auto *boxLayout = new QVBoxLayout(box);
    _languages = new QComboBox(box);
    _languages->setObjectName(QStringLiteral("languages"));
    for (const ReaderLanguage &language : languages)
        _languages->addItem(language.label, language.code);
    // findData() gives -1 when no entry carries the code, and qMax turns that into the first
    // entry.
    _languages->setCurrentIndex(qMax(0, _languages->findData(_preselectedCode(languages, sourceCode))));
    boxLayout->addWidget(_languages);
    column->addWidget(box);

    _remember = new QCheckBox(texts.keepTranslationLanguageForSession(), this);
    _remember->setObjectName(QStringLiteral("remember"));
    column->addWidget(_remember);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(texts.cancel(), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    auto *use = new QPushButton(texts.useLanguage(), this);
    use->setObjectName(QStringLiteral("useButton"));
    use->setDefault(true);
    use->setStyleSheet(QStringLiteral("QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                                      " border-radius: 6px; padding: 6px 14px; }"));
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(use, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(cancel);
    buttons->addWidget(use);
    column->addLayout(buttons);
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

// With the languages en, ja, fr and the source en this gives ja; with the source fr it gives en.
// If the only language is the source itself, that one is returned, and an empty list gives an
// empty code.
QString TranslationLanguageDialog::_preselectedCode(const QList<ReaderLanguage> &languages, const QString &sourceCode)
{
    for (const ReaderLanguage &language : languages)
        if (language.code != sourceCode)
            return language.code;
    return languages.isEmpty() ? QString() : languages.first().code;
}

TranslationLanguageDecision TranslationLanguageDialog::decision() const
{
    return TranslationLanguageDecision{_languages->currentData().toString(), _remember->isChecked()};
}

// The source code is taken by value, so the coroutine holds its own copy while it is suspended.
// The QPointer is there because the parent can delete the dialog during the wait, which is why it
// is tested again before each use afterwards.
QCoro::Task<std::optional<TranslationLanguageDecision>> TranslationLanguageDialog::show(QWidget *parent,
                                                                                       QString sourceCode)
{
    QPointer<TranslationLanguageDialog> dialog = new TranslationLanguageDialog(sourceCode, parent);
    // The drop-down and the check box are read after the dialog has closed, so closing must not
    // delete it.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Unlike exec(), open() returns at once and runs no nested event loop; the coroutine does the
    // waiting.
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    std::optional<TranslationLanguageDecision> decision;
    if (dialog && result == QDialog::Accepted)
        decision = dialog->decision();
    // Deferred, because the coroutine may be resumed from within the dialog's own finished signal.
    if (dialog)
        dialog->deleteLater();
    co_return decision;
}
