/*
 * Asks for a reading language in a modal dialog and hands the answer back through a coroutine. The
 * constructor settles which language is preselected and whether the detection line appears; the
 * static show functions open the dialog, wait for it to finish, read selectedCode and dispose of
 * it. A caller that awaits show gets a code only after the dialog was accepted.
 */
#include "features/reader_chrome/book_language_dialog.h"

#include "core/theme/app_theme.h"
#include "services/window_services.h"
#include "shared/settings_texts.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "services/general_settings_manager.h"
#include "services/ui_language.h"
#include "services/ui_settings_manager.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>


QString BookLanguageDialog::getEffectiveUiLanguageCode(const WindowServices &context, const QWidget *widget)
{
    return ReaderLanguages::getEffectiveUiLanguageCode(context.generalSettingsManager().auxLanguage(),
                                      context.uiSettingsManager().languageCode(),
                                      widget ? widget->locale() : QLocale::system());
}

BookLanguageDialog::BookLanguageDialog(const std::optional<QString> &detectedCode, const QString &uiLanguage,
                                       QWidget *parent)
    : QDialog(parent)
{
    const AppLocalizations &texts = settingsTexts(parent);
    setWindowTitle(texts.chooseImmersiveLanguage());
    setModal(true);
    setFixedWidth(kWidth);

    const QList<ReaderLanguage> languages = supportedReaderLanguages();
    const std::optional<QString> detected = normalizeReaderLanguageCode(detectedCode);
    // The detected code comes first, then the interface language, then the first of the list. The
    // arguments of value_or are evaluated even when a code was detected, so the list must never be
    // empty.
    QString initial = detected.value_or(normalizeReaderLanguageCode(uiLanguage).value_or(languages.first().code));
    // This checks whichever code was taken above: a detected code that is not supported leads to
    // the first language, not back to the interface language.
    if (!supportedReaderLanguageForCode(initial))
        initial = languages.first().code;

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(texts.chooseImmersiveLanguage(), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    title->setWordWrap(true);
    layout->addWidget(title);

    const std::optional<ReaderLanguage> detectedLanguage =
        detected ? supportedReaderLanguageForCode(*detected) : std::nullopt;
    if (detectedLanguage) {
        auto *line = new QLabel(texts.detectedFromBookSample(detectedLanguage->label), this);
        line->setObjectName(QStringLiteral("detectedLanguage"));
        line->setWordWrap(true);
        layout->addWidget(line);
        layout->addSpacing(12);
        _showsDetected = true;
    }

    auto *box = new QGroupBox(texts.otherSupportedLanguage(), this);
    auto *boxLayout = new QVBoxLayout(box);
    _choices = new QComboBox(box);
    for (const ReaderLanguage &language : languages)
        _choices->addItem(language.label, language.code);
    // findData gives -1 for a code that is not in the list, and the lower bound of 0 then selects
    // the first entry instead of none.
    _choices->setCurrentIndex(std::max(0, _choices->findData(initial)));
    boxLayout->addWidget(_choices);
    layout->addWidget(box);

    // Cancel first, then the filled "use" button, whatever the platform's order.
    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *cancel = new QPushButton(texts.cancel(), this);
    cancel->setObjectName(QStringLiteral("cancel"));
    cancel->setFlat(true);
    auto *use = new QPushButton(texts.useLanguage(), this);
    use->setObjectName(QStringLiteral("useLanguage"));
    use->setDefault(true);
    actions->addWidget(cancel);
    actions->addWidget(use);
    layout->addLayout(actions);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(use, &QPushButton::clicked, this, &QDialog::accept);
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

QString BookLanguageDialog::selectedCode() const
{
    return _choices->currentData().toString();
}

// The code and the language are taken by value because the coroutine outlives the call that
// started it; references could dangle after the first co_await.
QCoro::Task<std::optional<QString>> BookLanguageDialog::show(QWidget *parent, std::optional<QString> detectedCode,
                                                            QString uiLanguage)
{
    QPointer<BookLanguageDialog> dialog = new BookLanguageDialog(detectedCode, uiLanguage, parent);
    // The dialog has to survive its own closing, since the selection is read from it after
    // finished arrives.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    std::optional<QString> chosen;
    // The parent can delete the dialog during the wait. The QPointer is then null, nothing is read
    // from it and the result stays empty, as it does after a cancel.
    if (dialog && result == QDialog::Accepted)
        chosen = dialog->selectedCode();
    if (dialog)
        dialog->deleteLater();
    co_return chosen;
}

QCoro::Task<std::optional<QString>> BookLanguageDialog::show(QWidget *parent, const WindowServices &context,
                                                            std::optional<QString> detectedCode)
{
    // The setting is read before the first co_await, so context is not used once this coroutine
    // has been suspended.
    const QString uiLanguage = context.uiSettingsManager().languageCode();
    QCoro::Task<std::optional<QString>> showing = show(parent, detectedCode, uiLanguage);
    std::optional<QString> chosen = co_await showing;
    co_return chosen;
}
