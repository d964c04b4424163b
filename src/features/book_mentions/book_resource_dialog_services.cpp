/*
 * Gathers what the resource dialogs need from a window into one plain struct of pointers and
 * callbacks. of() finds the window through its navigator and forWindow() fills the struct from it.
 * The pull and download callbacks go through the two coroutines below, which look the window up
 * again at each call, so a callback kept longer than its window does nothing.
 */
#include "features/book_mentions/book_resource_dialog_services.h"

#include "core/utils/log_categories.h"
#include "services/window_navigator.h"
#include "services/window_services.h"
#include "features/auth/auth_service.h"
#include "features/books/book_cloud_download.h"
#include "features/books/book_service.h"
#include "features/book_mentions/chapter_resource_management_dialog.h"
#include "features/sync/local_sync_service.h"

#include <QPointer>

#include <exception>

namespace {

QCoro::Task<> resourceDialogPull(QPointer<WindowServices> window)
{
    if (window && window->localSyncService())
        co_await window->localSyncService()->pullMentionedBooksNow();
}

QCoro::Task<bool> resourceDialogDownload(QPointer<WindowServices> window, QWidget *context, Book book)
{
    // A window that is gone, or lacks either service, reports false just as a download that did
    // not happen does.
    if (!window || !window->authService() || !window->bookService())
        co_return false;
    const bool done = co_await confirmAndDownloadBook(context, book, *window->authService(), *window->bookService());
    co_return done;
}

} // namespace

QCoro::Task<> BookResourceDialogServices::pullMentionedBooksLogged(std::function<QCoro::Task<>()> pull)
{
    if (!pull)
        co_return;
    // The call itself sits inside the try as well, so a pull that throws before it returns a task
    // is logged like one that fails while awaited.
    try {
        QCoro::Task<> pulling = pull();
        co_await std::move(pulling);
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to pull mentioned books: ")
                + QString::fromUtf8(e.what());
    }
}

BookResourceDialogServices BookResourceDialogServices::of(QWidget *context)
{
    WindowNavigator *navigator = context ? WindowNavigator::of(context) : nullptr;
    // Without a navigator the struct stays empty: null services and empty callbacks.
    if (!navigator)
        return {};
    return forWindow(navigator->services());
}

BookResourceDialogServices BookResourceDialogServices::forWindow(WindowServices &window)
{
    BookResourceDialogServices services;
    services.mentions = BookMentionServices::forWindow(window);
    services.mentionService = window.bookMentionResourceService();
    services.modelManager = &window.localEmbeddingModelManager();
    services.embeddingProviders = ChapterResourceManagementDialog::Dependencies::of(window).embeddingProviders;
    // The callbacks capture this guard by value; it turns null when the window is destroyed, where
    // a captured reference would dangle.
    QPointer<WindowServices> guard(&window);
    services.pullMentionedBooks = [guard] { return resourceDialogPull(guard); };
    services.confirmAndDownloadBook = [guard](QWidget *context, Book book) {
        return resourceDialogDownload(guard, context, book);
    };
    return services;
}
