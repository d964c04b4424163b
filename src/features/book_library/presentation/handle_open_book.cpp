#include "features/book_library/presentation/handle_open_book.h"

#include "app/app_shell.h"
#include "app/desktop_reader_windows.h"
#include "app/window_context.h"
#include "core/utils/log_categories.h"
#include "features/book_library/services/book_service.h"
#include "features/reader/presentation/screens/reader_screen_factory.h"

#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <exception>
#include <stdexcept>

QCoro::Task<> handleOpenBook(QWidget *context, const Book &book, AuthService &authService, BookService &bookService)
{
    Q_UNUSED(authService);
    QPointer<QWidget> widget(context);
    if (!QFileInfo(book.filePath).isFile()) {
        // Fetching a cloud-only file needs the cloud download of book files.
        const QString reason = book.cloudId ? QStringLiteral("only a cloud copy of \"%1\" exists").arg(book.title)
                                            : QStringLiteral("the file of \"%1\" is missing").arg(book.title);
        throw std::runtime_error(reason.toStdString());
    }
    AppShell *shell = AppShell::of(context);
    if (!shell)
        throw std::runtime_error("no window to open the book in");
    WindowContext &windowContext = shell->context();

    ReaderWindowArguments arguments;
    arguments.bookUuid = book.uuid;
    arguments.filePath = book.filePath;
    arguments.format = book.format;
    arguments.title = book.title;
    arguments.userId = bookService.currentUserId();

    QString failure;
    if (WindowRegistry *registry = windowContext.registry()) {
        try {
            bookService.setBookOpening(book.uuid);
            co_await openDesktopReaderWindow(*registry, arguments);
            co_return;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
        bookService.setBookOpened(book.uuid);
    } else {
        failure = QStringLiteral("no window registry");
    }
    qCWarning(lcApp).noquote() << QStringLiteral("Failed to open multi-window reader: ") + failure;
    if (!widget)
        co_return;
    if (AppShell *current = AppShell::of(widget))
        current->push(createReaderScreen(current->context(), book.filePath, book.uuid, book.format, false));
}
