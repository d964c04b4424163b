/*
 * Opens the two book dialogs and suspends the caller until they finish. Each function builds its
 * dialog with the services found from context, opens it without blocking the event loop and awaits
 * its finished signal. Without a context both complete at once and show nothing.
 */
#include "features/book_mentions/book_mention_dialogs.h"

#include "features/book_mentions/book_extraction_result_dialog.h"
#include "features/book_mentions/book_resource_dialog_services.h"
#include "features/book_mentions/book_resource_management_dialog.h"
#include "core/utils/signal_waiter.h"

#include <QPointer>
#include <QWidget>

QCoro::Task<> showQuorvelLibraryFromBookDialog(QWidget *context, Book book)
{
    if (!context)
        co_return;
    // The parent is the window rather than context, so the dialog does not depend on the life of
    // the widget that asked.
    QPointer<BookExtractionResultDialog> dialog =
        new BookExtractionResultDialog(BookResourceDialogServices::of(context), book, true, context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
}

QCoro::Task<> showBookResourceManagementDialog(QWidget *context, Book book)
{
    if (!context)
        co_return;
    QPointer<BookResourceManagementDialog> dialog =
        new BookResourceManagementDialog(BookResourceDialogServices::of(context), book, context->window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->open();
    co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
}
