/*
 * Runs the dialogs that link a mentioned title to a book and that confirm removing such a link.
 * Associating asks for a way to get the book, imports or picks it, rejects one the title was found
 * in, and then stores the link. The steps are coroutines that suspend while a dialog or an import
 * is running, so the associate and import paths watch the calling widget through a QPointer and
 * test it after each wait. The unlink dialog only returns the answer; clearing the link is left to
 * its caller.
 */
#include "features/book_mentions/book_mention_association.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/theme/app_theme.h"
#include "core/utils/log_categories.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "shared/widgets/write_failure_notice.h"
#include "features/book_mentions/book_picker_dialog.h"
#include "core/utils/signal_waiter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The values double as dialog result codes: none is 0, the same as QDialog::Rejected, so closing
// the dialog without a choice reads as none. Keep none first.
enum class AssociateChoice { none, import, pick };

// The associate dialog's two options; a click closes it with that option.
QPushButton *addAssociateOption(QDialog *dialog, QVBoxLayout *layout, const QString &objectName, const QString &text,
                                int code)
{
    auto *option = new QPushButton(text, dialog);
    option->setObjectName(objectName);
    option->setFlat(true);
    option->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 10px 24px; }"));
    // done(code) emits finished(code), which is the value askAssociateChoice() is waiting for.
    QObject::connect(option, &QPushButton::clicked, dialog, [dialog, code] { dialog->done(code); });
    layout->addWidget(option);
    return option;
}

QCoro::Task<AssociateChoice> askAssociateChoice(QWidget *context, const QString &displayTitle)
{
    const AppLocalizations *texts = AppLocalizations::of(context);
    // The parent is the window, not the context widget, so the dialog does not go away with a row
    // that is rebuilt under it.
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("associateBookDialog"));
    // The dialog deletes itself once closed, so nothing may use it after the wait below.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    const QString title = texts ? texts->bookConnectionsAssociateTitle(displayTitle)
                                : QStringLiteral("Associate \"%1\"").arg(displayTitle);
    dialog->setWindowTitle(title);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 20, 0, 12);
    layout->setSpacing(0);
    auto *heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("associateBookTitle"));
    heading->setWordWrap(true);
    heading->setContentsMargins(24, 0, 24, 12);
    QFont headingFont = heading->font();
    // A quarter larger than the label's own font, for example 10 pt becomes 12.5 pt.
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.25);
    heading->setFont(headingFont);
    layout->addWidget(heading);
    addAssociateOption(dialog, layout, QStringLiteral("associateImport"),
                       texts ? texts->bookConnectionsAssociateImport() : QStringLiteral("Book not exist? Import book"),
                       int(AssociateChoice::import));
    addAssociateOption(dialog, layout, QStringLiteral("associatePick"),
                       texts ? texts->bookConnectionsAssociatePick() : QStringLiteral("Associate book in library"),
                       int(AssociateChoice::pick));
    dialog->setMinimumWidth(320);
    AppTheme::apply(dialog, AppTheme::of(context));
    // open() returns at once, unlike exec(); the next line suspends this coroutine until the
    // dialog has finished, while the event loop keeps running.
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    if (result == int(AssociateChoice::import))
        co_return AssociateChoice::import;
    if (result == int(AssociateChoice::pick))
        co_return AssociateChoice::pick;
    // Reached with 0, for example after Escape.
    co_return AssociateChoice::none;
}

// The user's books but those the title was found in.
std::vector<Book> userBooksForPicker(const BookMentionServices &services, const QSet<QString> &foundIn)
{
    // Without a database, as after a failed read below, the list is empty and the picker is opened
    // with no books.
    if (!services.database)
        return {};
    std::vector<Book> books;
    try {
        books = services.database->getAllBooks(services.userId());
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to load books: ") + QString::fromUtf8(e.what());
        return {};
    }
    // With books A, B and C and a title found in A, the picker is offered B and C.
    std::erase_if(books, [&foundIn](const Book &book) { return foundIn.contains(book.uuid); });
    return books;
}

} // namespace

// Lets the user choose a file and imports it. An empty result stands for a missing context or
// service, a cancelled choice or a failed import; only the failed import is logged and shown.
QCoro::Task<std::optional<Book>> importBookForAssociation(QWidget *context, BookMentionServices services)
{
    if (!context || !services.pickBookFile || !services.importBook)
        co_return std::nullopt;
    QPointer<QWidget> guard(context);
    QWidget *parent = context;
    const std::optional<QString> path = co_await services.pickBookFile(parent);
    // The widget may have gone while the file was being chosen. No path means the user chose
    // nothing, which needs no message.
    if (!guard || !path)
        co_return std::nullopt;
    QString failure;
    // Filled only when the exception is a database write failure; it selects the notice that stays
    // until dismissed over the short one.
    std::optional<WriteFailure> writeFailure;
    std::optional<Book> imported;
    try {
        const QString file = *path;
        QCoro::Task<Book> importing = services.importBook(file);
        imported = co_await std::move(importing);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
        if (DatabaseError::isWriteFailure(e))
            writeFailure = DatabaseError::writeFailureOf(e);
    }
    // Empty here means that the import threw. The log line is written in any case, but a message
    // needs the widget, which may have gone during the import.
    if (!imported) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to import book: ") + failure;
        if (guard && writeFailure) {
            // Nothing of it was kept; why, in plain words, until closed.
            const AppLocalizations &l10n = AppLocalizations::ofOrEnglish(guard);
            // Drops the folder and the last suffix only: "/books/My.Book.epub" gives "My.Book".
            const QString title = QFileInfo(*path).completeBaseName();
            CopyableSnackBar::showFailureUntilDismissed(
                guard, WriteFailureNotice::text(l10n.importFailedBook(title), *writeFailure, l10n),
                writeFailure->detail);
        } else if (guard) {
            const AppLocalizations *texts = AppLocalizations::of(guard);
            CopyableSnackBar::show(guard, texts ? texts->importFailed(failure) : QStringLiteral("Import failed: ") + failure);
        }
        co_return std::nullopt;
    }
    // A finished import is returned even when the widget has gone; the caller makes its own test
    // before it links the book.
    co_return imported;
}

// Being a set, the result names a book once however often it occurs: occurrences in A, A and B
// give A and B. An empty list gives an empty set.
QSet<QString> booksOfOccurrences(const QList<BookMentionOccurrence> &occurrences)
{
    QSet<QString> books;
    for (const BookMentionOccurrence &occurrence : occurrences)
        books.insert(occurrence.book.uuid);
    return books;
}

// Returns true only once the link is stored. A cancelled step, a vanished widget, a missing
// database, a rejected book or a failed write all give false, so the caller can treat true as the
// signal to refresh.
QCoro::Task<bool> showAssociateBookDialog(QWidget *context, BookMentionServices services, QString displayTitle,
                                          QString titleKey, std::optional<QString> sideTitle, QSet<QString> foundIn)
{
    if (!context)
        co_return false;
    QPointer<QWidget> guard(context);
    const AssociateChoice choice = co_await askAssociateChoice(context, displayTitle);
    if (!guard || choice == AssociateChoice::none)
        co_return false;
    std::optional<Book> book;
    if (choice == AssociateChoice::import) {
        book = co_await importBookForAssociation(context, services);
    } else {
        // Read only after the choice was made, so an import does not load the library's list.
        std::vector<Book> books = userBooksForPicker(services, foundIn);
        book = co_await BookPickerDialog::pick(context, books);
    }
    // Covers both branches: the widget went away during the wait, no book came back, or there is
    // no database to write to.
    if (!guard || !book || !services.database)
        co_return false;
    // The picker's list already leaves these books out, but an import result has not been
    // filtered, so the rule is enforced here for both ways.
    if (foundIn.contains(book->uuid)) {
        const AppLocalizations *texts = AppLocalizations::of(guard);
        CopyableSnackBar::show(guard, texts ? texts->bookConnectionsAssociateFoundIn()
                                            : QStringLiteral("A title cannot be linked to the book it was found in."));
        co_return false;
    }
    try {
        // Stores the link under the user and the title key. An exception is logged and turned into
        // false instead of reaching the awaiting caller.
        services.database->setMentionedBookLink(services.userId(), titleKey, displayTitle, sideTitle, book->uuid);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to link mentioned book: ")
                + QString::fromUtf8(e.what());
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> showAssociateBookDialog(QWidget *context, QString displayTitle, QString titleKey,
                                          std::optional<QString> sideTitle, QSet<QString> foundIn)
{
    // Looks the services up from the widget and hands over to the overload above, so both entry
    // points follow the same steps and rules.
    BookMentionServices services = BookMentionServices::of(context);
    const bool linked = co_await showAssociateBookDialog(context, services, displayTitle, titleKey, sideTitle, foundIn);
    co_return linked;
}

// Asks for confirmation and changes no data. It does not use the context after the wait, so it
// keeps no guard; a caller that goes on to use its own widget has to test that itself.
QCoro::Task<bool> showUnlinkMentionedBookDialog(QWidget *context, QString title)
{
    if (!context)
        co_return false;
    const AppLocalizations *texts = AppLocalizations::of(context);
    QPointer<QDialog> dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("unlinkMentionedBookDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    const QString heading = texts ? texts->bookConnectionsUnlink() : QStringLiteral("Unlink");
    dialog->setWindowTitle(heading);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(14);
    auto *headingLabel = new QLabel(heading, dialog);
    QFont headingFont = headingLabel->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.25);
    headingLabel->setFont(headingFont);
    layout->addWidget(headingLabel);
    auto *question = new QLabel(texts ? texts->bookConnectionsUnlinkConfirm()
                                      : QStringLiteral("Remove the link to this book? The mention will return to "
                                                       "unlinked."),
                                dialog);
    question->setObjectName(QStringLiteral("unlinkQuestion"));
    question->setWordWrap(true);
    // The question does not name the title, so it is given as the tooltip.
    question->setToolTip(title);
    layout->addWidget(question);
    auto *buttons = new QDialogButtonBox(dialog);
    QPushButton *cancel = buttons->addButton(texts ? texts->cancel() : QStringLiteral("Cancel"),
                                             QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("unlinkCancel"));
    // The confirming button repeats the heading's text, so it names the action instead of a plain
    // OK.
    QPushButton *unlink = buttons->addButton(heading, QDialogButtonBox::AcceptRole);
    unlink->setObjectName(QStringLiteral("unlinkConfirm"));
    // The button box only reports the role that was clicked; these two connections turn it into
    // the dialog's Accepted or Rejected result.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog.data(), &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog.data(), &QDialog::reject);
    layout->addWidget(buttons);
    dialog->setMinimumWidth(360);
    AppTheme::apply(dialog, AppTheme::of(context));
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    // Closing the dialog with Escape finishes it as Rejected, so it counts as a no.
    co_return result == QDialog::Accepted;
}
