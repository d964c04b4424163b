/*
 * Shows a start-up error as a title, the message and a copy button. It may be built before it
 * stands in a window that has texts, so the title falls back to English and is set again when the
 * parent changes. The message itself is kept unchanged for copying.
 */
#include "app/startup_error_page.h"

#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

StartupErrorPage::StartupErrorPage(const QString &message, QWidget *parent)
    : QWidget(parent)
    , _message(message)
    , _title(new QLabel(this))
    , _text(new QLabel(message, this))
{
    setObjectName(QStringLiteral("startupErrorPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(48, 48, 48, 48);
    layout->setSpacing(16);
    // One part of the free space goes above and two below, so the text stands somewhat above the
    // middle.
    layout->addStretch(1);

    QFont titleFont = _title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setBold(true);
    _title->setFont(titleFont);
    _title->setAlignment(Qt::AlignCenter);
    layout->addWidget(_title);

    _text->setObjectName(QStringLiteral("startupErrorMessage"));
    _text->setWordWrap(true);
    _text->setAlignment(Qt::AlignCenter);
    _text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The message comes from exceptions and may contain angle brackets; plain text keeps QLabel
    // from reading them as markup.
    _text->setTextFormat(Qt::PlainText);
    layout->addWidget(_text);

    auto *copy = new QPushButton(this);
    copy->setObjectName(QStringLiteral("copyErrorButton"));
    copy->setText(QStringLiteral("⧉"));
    copy->setFlat(true);
    copy->setCursor(Qt::PointingHandCursor);
    connect(copy, &QPushButton::clicked, this, &StartupErrorPage::copyMessage);
    layout->addWidget(copy, 0, Qt::AlignHCenter);
    layout->addStretch(2);
    _retranslate();
}

void StartupErrorPage::copyMessage()
{
    QApplication::clipboard()->setText(_message);
    // The lookup goes through this widget and can give null, in which case the English words are
    // used.
    const AppLocalizations *texts = AppLocalizations::of(this);
    CopyableSnackBar::show(this, texts ? texts->copiedToClipboard() : QStringLiteral("Copied to clipboard"),
                           std::nullopt, false);
}

void StartupErrorPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A new parent can bring other texts within reach, which the constructor could not find yet.
    if (event->type() == QEvent::ParentChange)
        _retranslate();
}

void StartupErrorPage::_retranslate()
{
    const AppLocalizations *texts = AppLocalizations::of(this);
    _title->setText(texts ? texts->errorTitle() : QStringLiteral("Error"));
}
