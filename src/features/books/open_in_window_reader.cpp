/*
 * Shows the reader as a page pushed onto the window that holds the context, and does nothing when
 * that window has no navigator. The service's active book uuid serves as the lock: it is set
 * before the page is made and cleared when the page is destroyed.
 */
#include "features/books/open_in_window_reader.h"

#include "core/utils/log_categories.h"
#include "features/books/book_service.h"
#include "services/window_services.h"
#include "services/window_navigator.h"

#include <QPointer>
#include <QWidget>

void openInWindowReader(QWidget *context, const Book &book, BookService &bookService)
{
    if (bookService.activeReaderBookUuid()) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Reader is already open. Preventing opening of book: ")
                + book.title;
        return;
    }
    WindowNavigator *shell = WindowNavigator::of(context);
    if (!shell)
        return;
    bookService.setActiveReaderBookUuid(book.uuid);
    QWidget *page = shell->services().createReaderScreen(book.filePath, book.uuid, book.format, false);
    QPointer<BookService> books(&bookService);
    const QString uuid = book.uuid;
    // The uuid is compared so that a page destroyed late does not clear the mark of another book.
    QObject::connect(page, &QObject::destroyed, &bookService, [books, uuid] {
        if (books && books->activeReaderBookUuid() == uuid)
            books->setActiveReaderBookUuid(std::nullopt);
    });
    shell->push(page);
}
