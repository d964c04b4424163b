/*
 * Builds the alert-style dialogs for deleting a highlight and editing its note. Both go through
 * alertDialog(), which returns the dialog without opening it, so the caller can still adjust it.
 * Its child widgets carry fixed object names, and acceptWhen() relies on them to find the accept
 * button and the hidden failure line. By default accepting closes the dialog; after acceptWhen()
 * it closes only once the caller's attempt succeeds.
 */
#include "features/reader_chrome/highlight_dialogs.h"

#include "core/theme/app_theme.h"
#include "core/theme/themed_style.h"
#include "features/reader_chrome/reader_chrome_style.h"
#include "l10n/app_localizations.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace HighlightDialogs {

namespace {

// The dialogs' texts in the window's language (English outside a scope).
struct HighlightDialogTexts
{
    const AppLocalizations *l10n;
    explicit HighlightDialogTexts(const QWidget *w) : l10n(AppLocalizations::of(w)) {}
// Makes one method per text, which forwards to the method of the same name in AppLocalizations, so
// each name must exist there.
#define QV_TEXT(name, english)                                                                                        \
    QString name() const { return l10n ? l10n->name() : QStringLiteral(english); }
    QV_TEXT(deleteHighlightConfirmTitle, "Delete Highlight?")
    QV_TEXT(deleteHighlightConfirmMessage, "Are you sure you want to delete this highlight?")
    QV_TEXT(cancel, "Cancel")
    QV_TEXT(menuDelete, "Delete")
    QV_TEXT(noteEditTitle, "Edit Note")
    QV_TEXT(aiSave, "Save")
#undef QV_TEXT
};

} // namespace

std::pair<QColor, QColor> errorColors(const QWidget *widget)
{
    const ColorScheme scheme = AppTheme::of(widget).colorScheme;
    return {scheme.error, scheme.onError};
}

// The parent must not be null, as its window becomes the dialog's parent. The content widget
// passes into the dialog's ownership. The destructive flag changes only the accept button's
// colours.
QDialog *alertDialog(QWidget *parent, const QString &objectName, const QString &title, QWidget *content,
                     const QString &cancelText, const QString &acceptText, bool destructive)
{
    auto *dialog = new QDialog(parent->window());
    dialog->setObjectName(objectName);
    // Closing, accepting and rejecting all delete the dialog with its children, so pointers to it
    // or its fields must not be used afterwards.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(title);
    ReaderChromeStyle::applyThemePalette(dialog);
    auto *column = new QVBoxLayout(dialog);
    column->setContentsMargins(24, 20, 24, 16);
    column->setSpacing(14);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("alertTitle"));
    heading->setWordWrap(true);
    QFont font = heading->font();
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    heading->setFont(font);
    column->addWidget(heading);
    content->setParent(dialog);
    column->addWidget(content);
    auto *failure = new QLabel(dialog);
    failure->setObjectName(QStringLiteral("alertFailure"));
    failure->setWordWrap(true);
    failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ThemedStyle::set(failure, QStringLiteral("QLabel { color: {error}; }"));
    // Takes no room in the column until acceptWhen() has a message to show.
    failure->hide();
    column->addWidget(failure);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    auto *cancel = new QPushButton(cancelText, dialog);
    cancel->setObjectName(QStringLiteral("alertCancel"));
    cancel->setFlat(true);
    // Otherwise a focused cancel button would become the default one in place of accept.
    cancel->setAutoDefault(false);
    auto *accept = new QPushButton(acceptText, dialog);
    accept->setObjectName(QStringLiteral("alertAccept"));
    accept->setDefault(true);
    ThemedStyle::set(cancel, QStringLiteral("QPushButton { color: {primary}; border: none; padding: 8px 14px; }"));
    ThemedStyle::set(accept, destructive ? QStringLiteral("QPushButton { background: {error}; color: {onError}; border: none;"
                                                          " border-radius: 18px; padding: 8px 18px; }")
                                         : QStringLiteral("QPushButton { background: {primary}; color: {onPrimary};"
                                                          " border: none; border-radius: 18px; padding: 8px 18px; }"));
    row->addWidget(cancel);
    row->addWidget(accept);
    column->addLayout(row);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    return dialog;
}

QLabel *messageLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("alertMessage"));
    label->setWordWrap(true);
    // A wrapping label can shrink to a very narrow column, so it is given a least width.
    label->setMinimumWidth(280);
    return label;
}

QDialog *deleteHighlightDialog(QWidget *parent)
{
    const HighlightDialogTexts texts(parent);
    return alertDialog(parent, QStringLiteral("deleteHighlightDialog"), texts.deleteHighlightConfirmTitle(),
                       messageLabel(texts.deleteHighlightConfirmMessage()), texts.cancel(), texts.menuDelete(), true);
}

QDialog *noteEditDialog(QWidget *parent, const QString &note, QPlainTextEdit **field)
{
    const HighlightDialogTexts texts(parent);
    auto *edit = new QPlainTextEdit;
    edit->setObjectName(QStringLiteral("noteEditField"));
    edit->setPlaceholderText(QStringLiteral("Enter note content..."));
    edit->setPlainText(note);
    // Tab moves on to the buttons instead of typing a tab into the note.
    edit->setTabChangesFocus(true);
    edit->setMinimumWidth(320);
    // At most four lines show; longer notes scroll.
    const QFontMetrics metrics(edit->font());
    // Four lines plus the document margin and the frame, each above and below, and 4 pixels to
    // spare. With a spacing of 16, a margin of 4 and a frame of 1 this gives 64 + 8 + 2 + 4 = 78.
    edit->setFixedHeight(metrics.lineSpacing() * 4 + int(edit->document()->documentMargin() * 2) +
                         edit->frameWidth() * 2 + 4);
    QDialog *dialog = alertDialog(parent, QStringLiteral("noteEditDialog"), texts.noteEditTitle(), edit,
                                  texts.cancel(), texts.aiSave(), false);
    // The field is optional for the caller; it belongs to the dialog and goes with it.
    if (field)
        *field = edit;
    return dialog;
}

// Expects a dialog made by alertDialog(); one without the named children is left as it is. The
// attempt returns nothing on success and the message to show on failure.
void acceptWhen(QDialog *dialog, std::function<std::optional<QString>()> attempt)
{
    auto *accept = dialog->findChild<QPushButton *>(QStringLiteral("alertAccept"));
    auto *failure = dialog->findChild<QLabel *>(QStringLiteral("alertFailure"));
    if (!accept || !failure)
        return;
    // The direct connection has to go first, or a click would close the dialog whatever the
    // attempt returned. It is matched by the same signal, receiver and slot that alertDialog()
    // connected.
    QObject::disconnect(accept, &QPushButton::clicked, dialog, &QDialog::accept);
    // With the dialog as context, the connection ends when the dialog is destroyed, so the
    // captured pointers are not used after that.
    QObject::connect(accept, &QPushButton::clicked, dialog, [dialog, failure, attempt = std::move(attempt)] {
        const std::optional<QString> message = attempt();
        if (!message) {
            dialog->accept();
            return;
        }
        // The dialog stays open with its content, so the user can try again; a later failure
        // replaces the message.
        failure->setText(*message);
        failure->show();
        // Makes room for the line that has just appeared.
        dialog->adjustSize();
    });
}

} // namespace HighlightDialogs
