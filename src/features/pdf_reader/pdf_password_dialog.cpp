/*
 * Builds a modal form around one masked line edit and turns its outcome into an optional password.
 * The constructor lays out the heading, field, error line and two buttons, and routes Enter in the
 * field and a click on Confirm to accept and Cancel to reject. answer() then reads the dialog's
 * result code together with the field, so it has meaning only after the dialog finished.
 */
#include "features/pdf_reader/pdf_password_dialog.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "l10n/app_localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

PdfPasswordDialog::PdfPasswordDialog(const QString &title, bool afterWrongPassword, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("pdfPasswordDialog"));
    setWindowTitle(title);
    setModal(true);
    // The lookup may give null; the two button texts below then fall back to English.
    const AppLocalizations *texts = AppLocalizations::of(parent);
    auto *layout = new QVBoxLayout(this);
    auto *heading = new QLabel(title, this);
    heading->setObjectName(QStringLiteral("dialogTitle"));
    QFont titleFont = heading->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    heading->setFont(titleFont);
    heading->setWordWrap(true);
    layout->addWidget(heading);
    auto *label = new QLabel(QStringLiteral("Password"), this);
    layout->addWidget(label);
    _field = new QLineEdit(this);
    _field->setObjectName(QStringLiteral("passwordField"));
    _field->setEchoMode(QLineEdit::Password);
    // Bullets, whatever the style would pick.
    _field->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
    _field->setMinimumWidth(280);
    label->setBuddy(_field);
    layout->addWidget(_field);
    // Built on every question and only hidden on the first, so wrongPasswordLabel() has a label in
    // both cases.
    _wrong = new QLabel(wrongPasswordText(), this);
    _wrong->setObjectName(QStringLiteral("wrongPasswordLabel"));
    _wrong->setVisible(afterWrongPassword);
    ThemedStyle::set(_wrong, QStringLiteral("color: {error};"));
    layout->addWidget(_wrong);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    _cancel = new QPushButton(texts ? texts->cancel() : QStringLiteral("Cancel"), this);
    _cancel->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a QDialog are auto-default, so a focused Cancel would otherwise take Enter
    // from Confirm.
    _cancel->setAutoDefault(false);
    _confirm = new QPushButton(texts ? texts->confirm() : QStringLiteral("Confirm"), this);
    _confirm->setObjectName(QStringLiteral("confirmButton"));
    _confirm->setDefault(true);
    buttons->addWidget(_cancel);
    buttons->addWidget(_confirm);
    layout->addLayout(buttons);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    // A window of its own inherits no theme. Applied once the dialog is
    // built, the opener's palette reaches everything in it.
    if (parent)
        AppTheme::apply(this, AppTheme::of(parent));
}

std::optional<QString> PdfPasswordDialog::answer() const
{
    // Both conditions count: Confirm on an empty field is Accepted yet answers nothing, and Cancel
    // after typing "abc" answers nothing either.
    if (result() != QDialog::Accepted || _field->text().isEmpty())
        return std::nullopt;
    return _field->text();
}
