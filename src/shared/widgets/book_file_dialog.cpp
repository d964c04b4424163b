/*
 * Opens a file dialog without blocking and suspends the caller until it finishes, then returns the
 * chosen paths.
 */
#include "shared/widgets/book_file_dialog.h"

#include "core/utils/signal_waiter.h"

#include <QFileDialog>
#include <QPointer>

QCoro::Task<QStringList> BookFileDialog::pick(QWidget *parent, QString objectName, QString title, bool several)
{
    // The dialog is a child of the window and can be destroyed with it during the wait; the
    // QPointer is then null and an empty list is returned.
    QPointer<QFileDialog> dialog = new QFileDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(objectName);
    if (!title.isEmpty())
        dialog->setWindowTitle(title);
    dialog->setFileMode(several ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QStringLiteral("Books (*.epub *.mobi *.azw *.pdf)"));
    dialog->open();
    const int result = co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
    if (!dialog)
        co_return QStringList();
    const QStringList paths = dialog->selectedFiles();
    dialog->deleteLater();
    if (result != QDialog::Accepted)
        co_return QStringList();
    co_return paths;
}
