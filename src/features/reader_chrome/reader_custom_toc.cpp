/*
 * Covers the three steps behind a reader's own contents entry: asking for its title, storing the
 * entries' JSON in the book row, and telling the user when the storing failed. The functions share
 * no state and leave it to their caller to connect them. A failed write travels as a value:
 * writeCustomTocJson returns a WriteFailure, and reportCustomTocWriteFailure takes one for the log
 * and the snack bar.
 */
#include "features/reader_chrome/reader_custom_toc.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/utils/log_categories.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

QDialog *showAddCustomTocItemDialog(QWidget *screen, std::function<void(const QString &title)> onAdd)
{
    // Can be null, so each text below has an English fallback.
    const AppLocalizations *texts = AppLocalizations::of(screen);
    auto *dialog = new QDialog(screen->window());
    dialog->setObjectName(QStringLiteral("addCustomTocDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(texts ? texts->addToTocTitle() : QStringLiteral("Add to Table of Contents"));
    auto *column = new QVBoxLayout(dialog);
    auto *heading = new QLabel(dialog->windowTitle(), dialog);
    QFont font = heading->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.2);
    heading->setFont(font);
    column->addWidget(heading);
    auto *field = new QLineEdit(dialog);
    field->setObjectName(QStringLiteral("customTocTitleField"));
    field->setPlaceholderText(texts ? texts->addToTocHint() : QStringLiteral("Title"));
    field->setMinimumWidth(280);
    column->addWidget(field);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(texts ? texts->cancel() : QStringLiteral("Cancel"),
                                             QDialogButtonBox::RejectRole);
    QPushButton *add = buttons->addButton(texts ? texts->addToTocAdd() : QStringLiteral("Add"),
                                          QDialogButtonBox::AcceptRole);
    cancel->setObjectName(QStringLiteral("customTocCancel"));
    add->setObjectName(QStringLiteral("customTocAdd"));
    // Enter in the title field then accepts the dialog, the same as clicking Add.
    add->setDefault(true);
    column->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QPointer<QWidget> host(screen);
    // The screen is the connection's context, so Qt drops the connection when the screen is
    // destroyed. The field is a child of the dialog and can still be read here, because closing
    // deletes the dialog through deleteLater.
    QObject::connect(dialog, &QDialog::accepted, screen, [host, field, onAdd = std::move(onAdd)] {
        const QString title = field->text().trimmed();
        // "  Part two " arrives as "Part two"; a field holding only spaces closes the dialog
        // without calling onAdd.
        if (host && !title.isEmpty() && onAdd)
            onAdd(title);
    });
    dialog->open();
    field->setFocus();
    return dialog;
}

std::optional<WriteFailure> writeCustomTocJson(AppDatabase *db, const Book &book, const QString &json)
{
    try {
        if (!db)
            return WriteFailure{WriteFailure::Reason::other, {}, QStringLiteral("no database")};
        BooksCompanion fields;
        fields.customTocJson = json;
        // A false result counts as no row for this uuid and user, so it is reported instead of
        // passing for a stored write.
        if (!db->updateBookFields(book.uuid, book.userId, fields))
            return WriteFailure{WriteFailure::Reason::other, {}, QStringLiteral("the book row no longer exists")};
        return std::nullopt;
    } catch (const std::exception &e) {
        // db is not null here: the null case returned before any database call could throw.
        return DatabaseError::writeFailureOf(e, db->executor().path());
    }
}

void reportCustomTocWriteFailure(QWidget *screen, const WriteFailure &failure)
{
    qCWarning(lcReader).noquote() << QStringLiteral("Failed to save custom table of contents: ") + failure.detail;
    // Gives a reference with English as the fallback, so no null check is needed as in the dialog
    // above.
    const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(screen);
    CopyableSnackBar::showFailure(screen, l10n.customTocSaveFailed(WriteFailureNotice::reasonText(failure, l10n)),
                                  failure.detail);
}
