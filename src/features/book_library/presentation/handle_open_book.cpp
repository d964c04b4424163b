#include "features/book_library/presentation/handle_open_book.h"

#include "services/window_navigator.h"
#include "services/desktop_reader_windows.h"
#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/book_library/presentation/book_actions.h"
#include "features/books/book_actions_support.h"
#include "features/books/open_in_window_reader.h"
#include "features/books/book_service.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <exception>

using namespace BookActionsSupport;

namespace {

// The reader arguments' user: the signed-in user's id, else "guest".
QString readerUserId(const AuthService &authService)
{
    const std::optional<QString> id = authService.userId();
    return authService.isSignedIn() && id && !id->isEmpty() ? *id : QStringLiteral("guest");
}

// Stamps the book's last-read time with a write of that one column (the
// caller's copy of the row may be older than the stored one).
void stampLastReadAt(WindowServices &context, const Book &book)
{
    AppDatabase *database = context.database();
    if (!database)
        return;
    BooksCompanion fields;
    fields.lastReadAt = std::optional<QDateTime>(context.clock().now());
    try {
        database->updateBookFields(book.uuid, book.userId, fields);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to update last read time: ")
                + QString::fromUtf8(e.what());
    }
}

} // namespace

QCoro::Task<> handleOpenBook(QWidget *context, const Book &book, AuthService &authService, BookService &bookService,
                             QString notice)
{
    QPointer<QWidget> widget(context);
    // Said in the context's window when the book opens in no new window.
    const auto noticeHere = [&widget, &notice] {
        if (widget && !notice.isEmpty())
            CopyableSnackBar::show(widget, notice);
    };
    QPointer<BookService> books(&bookService);
    Book target = book;
    if (!QFileInfo(book.filePath).isFile()) {
        const AppLocalizations &texts = textsOf(context);
        if (!bookHasCloudCopy(book)) {
            // Nothing opens: the file named, and the way on, until closed
            // (a message gone in a few seconds reads as if nothing happened).
            // The way on is the original file, which restores the copy under
            // the same book; removing the book would lose its notes.
            const QString message = texts.fileMissingCannotRead() + QLatin1Char('\n')
                                    + texts.fileMissingWayOn(QDir::toNativeSeparators(book.filePath));
            if (CopyableSnackBar *bar = CopyableSnackBar::show(context, message, std::nullopt, false))
                bar->stayUntilDismissed();
            co_return;
        }
        const std::optional<QString> token = co_await ensureAuthenticatedForCloud(context, authService);
        if (!widget || !token)
            co_return;
        const std::optional<qint64> size = co_await loadCloudSizeWithLoadingDialog(widget, book, bookService);
        if (!widget)
            co_return;
        const AppLocalizations &now = textsOf(widget);
        const bool agreed = co_await askConfirmation(widget, now.downloadBook(),
                                                     now.downloadBookConfirm(book.title,
                                                                             bookDownloadSizeText(size, widget)),
                                                     now.cancel(), now.downloadAndRead());
        if (!widget || !agreed || !books)
            co_return;
        const std::optional<QString> path = co_await handleCloudDownload(widget, book, authService, bookService);
        if (!widget)
            co_return;
        if (!path || !QFileInfo(*path).isFile()) {
            showMessage(widget, textsOf(widget).downloadFailed());
            co_return;
        }
        target.filePath = *path;
    }
    if (!books)
        co_return;
    WindowServices *windowContext = windowServicesOf(widget);
    if (windowContext)
        stampLastReadAt(*windowContext, target);
    bookService.setBookOpening(target.uuid);

    ReaderWindowArguments arguments;
    arguments.bookUuid = target.uuid;
    arguments.filePath = target.filePath;
    arguments.format = target.format;
    arguments.title = target.title;
    arguments.userId = readerUserId(authService);
    arguments.notice = notice;

    QString failure;
    WindowRegistry *registry = windowContext ? windowContext->registry() : nullptr;
    if (registry) {
        try {
            // A window already reading the book comes forward: it says
            // nothing more, so the opening ends here.
            bool focused = false;
            if (!target.uuid.isEmpty())
                focused = co_await focusExistingReaderWindow(*registry, target.uuid);
            if (focused) {
                if (books)
                    bookService.setBookOpened(target.uuid);
                noticeHere();
                co_return;
            }
            co_await openDesktopReaderWindow(*registry, arguments);
            co_return;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    } else {
        failure = QStringLiteral("no window registry");
    }
    qCWarning(lcApp).noquote() << QStringLiteral("Failed to open multi-window reader: ") + failure;
    if (!books)
        co_return;
    bookService.setBookOpened(target.uuid);
    if (!widget)
        co_return;
    openInWindowReader(widget, target, bookService);
    noticeHere();
}
