/*
 * Asks one question in a modal window and hands the answer to a coroutine. Both buttons go through
 * _finish, which stores the decision and then closes the dialog; the static show opens the window,
 * waits for its finished signal and returns whatever decision is stored by then.
 */
#include "features/book_library/presentation/widgets/mobi_convert_dialog.h"

#include "core/theme/app_theme.h"
#include "shared/settings_texts.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

MobiConvertDialog::MobiConvertDialog(int fileCount, const QString &fileName, QWidget *parent)
    : QDialog(parent)
    , _fileCount(fileCount)
    , _fileName(fileName)
{
    const AppLocalizations &texts = settingsTexts(parent);
    setWindowTitle(texts.mobiConvertTitle());
    setModal(true);
    setMinimumWidth(360);
    setMaximumWidth(480);

    auto *layout = new QVBoxLayout(this);
    auto *title = new QLabel(texts.mobiConvertTitle(), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    title->setWordWrap(true);
    layout->addWidget(title);

    _description = new QLabel(texts.mobiConvertDesc(fileCount, fileName), this);
    _description->setObjectName(QStringLiteral("description"));
    _description->setWordWrap(true);
    // The text contains the file name, so plain text keeps a name with markup characters, such as
    // a<b>.mobi, from being rendered as rich text.
    _description->setTextFormat(Qt::PlainText);
    layout->addWidget(_description);
    layout->addSpacing(16);

    _remember = new QCheckBox(texts.mobiConvertRemember(), this);
    _remember->setObjectName(QStringLiteral("rememberChoice"));
    connect(_remember, &QCheckBox::toggled, this, [this](bool checked) { _rememberChoice = checked; });
    layout->addWidget(_remember);

    auto *actions = new QHBoxLayout;
    actions->addStretch(1);
    auto *skip = new QPushButton(texts.mobiConvertDecline(), this);
    skip->setObjectName(QStringLiteral("skip"));
    skip->setFlat(true);
    auto *convert = new QPushButton(texts.mobiConvertAccept(), this);
    convert->setObjectName(QStringLiteral("convert"));
    convert->setDefault(true);
    actions->addWidget(skip);
    actions->addWidget(convert);
    layout->addLayout(actions);
    connect(skip, &QPushButton::clicked, this, [this] { _finish(false); });
    connect(convert, &QPushButton::clicked, this, [this] { _finish(true); });
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

QString MobiConvertDialog::descriptionText() const
{
    return _description->text();
}

// Skip and Convert both close with accept(), so the result code can't tell them apart; only
// _decision can. It must be set before accept(), which emits finished. Skip with the box ticked
// gives {false, true}.
void MobiConvertDialog::_finish(bool convert)
{
    _decision = MobiConvertDecision{convert, _rememberChoice};
    accept();
}

QCoro::Task<std::optional<MobiConvertDecision>> MobiConvertDialog::show(QWidget *parent, int fileCount,
                                                                       QString fileName)
{
    // The parent owns the dialog and may delete it during the wait. The pointer then turns null
    // and the result stays empty.
    QPointer<MobiConvertDialog> dialog = new MobiConvertDialog(fileCount, fileName, parent);
    dialog->open();
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    std::optional<MobiConvertDecision> decision;
    if (dialog) {
        decision = dialog->decision();
        // Deletion is left to the event loop, as the dialog may still be emitting the signal that
        // resumed this coroutine.
        dialog->deleteLater();
    }
    co_return decision;
}
