/*
 * Brings a cloud-only book file to disk in stages: confirmAndDownloadBook() checks the disk, the
 * sign-in and the size, asks the user and then runs handleCloudDownload() behind a progress
 * dialog. The coroutines suspend between the stages, so widgets and services are held in QPointer
 * across the waits. The sync state in BookService keeps two transfers of one book apart, which is
 * why "syncing" is set before the first wait. The size texts are plain functions without state.
 */
#include "features/books/book_cloud_download.h"

#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/books/book_actions_support.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"
#include "features/books/download_progress_dialog.h"
#include "features/sync/local_sync_service.h"
#include "l10n/app_localizations.h"
#include "services/window_services.h"

#include <QFileInfo>
#include <QPointer>
#include <QWidget>

#include <exception>

using namespace BookActionsSupport;

namespace {

QString cloudErrorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

CachedFileExistence *cloudExistenceOf(const QWidget *context)
{
    WindowServices *window = windowServicesOf(context);
    return window ? &window->cachedFileExistence() : nullptr;
}

} // namespace

bool bookHasCloudCopy(const Book &book)
{
    return book.isSynced || (book.cloudId && !book.cloudId->isEmpty());
}

QString bookDownloadSizeText(std::optional<qint64> bytes, const QWidget *context)
{
    if (!bytes)
        return textsOf(context).unknownSize();
    const qint64 value = *bytes;
    // The comparisons are strict, so a limit itself stays in the smaller unit: 1,048,576 bytes
    // give "1024.0 KB", 1,572,864 give "1.50 MB".
    if (value > 1048576)
        return QString::number(double(value) / 1048576.0, 'f', 2) + QStringLiteral(" MB");
    if (value > 1024)
        return QString::number(double(value) / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(value) + QStringLiteral(" Bytes");
}

QString bookFileSizeText(qint64 bytes)
{
    if (bytes <= 0)
        return QStringLiteral("0 B");
    static const char *const units[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    int divisions = 0;
    // Each pass moves one unit up, and the cap of 4 keeps the index inside units, so larger values
    // stay in TB. 1,536 becomes 1.5 after one division ("1.5 KB"); 12,582,912 becomes 12 after two
    // ("12 MB"), without a decimal because it is not below 10.
    while (value >= 1024 && divisions < 4) {
        value /= 1024;
        ++divisions;
    }
    const int decimals = (value >= 10 || divisions == 0) ? 0 : 1;
    return QString::number(value, 'f', decimals) + QLatin1Char(' ') + QLatin1String(units[divisions]);
}

// Answers a non-empty token or none. The three failures differ in what the user sees: a failed
// init() is only logged, a missing sign-in opens the prompt, and a missing token shows a message.
QCoro::Task<std::optional<QString>> ensureAuthenticatedForCloud(QWidget *context, AuthService &authService,
                                                                std::function<QCoro::Task<>()> onLoginRequired)
{
    QPointer<QWidget> widget(context);
    QPointer<AuthService> auth(&authService);
    if (!authService.isInitialized()) {
        QString failure;
        try {
            co_await authService.init();
        } catch (const std::exception &e) {
            failure = cloudErrorText(e);
        }
        if (!failure.isNull()) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to connect to authentication service: ")
                    + failure;
            co_return std::nullopt;
        }
        if (!auth)
            co_return std::nullopt;
    }
    if (!authService.isSignedIn()) {
        // With the context widget gone, neither the prompt nor the pending intent is set. The
        // intent goes in before the popup opens, so it is in place whenever the sign-in happens.
        if (widget) {
            if (onLoginRequired)
                authService.setPendingLoginIntent(onLoginRequired);
            authService.setShowLoginPopup(true, textsOf(widget).pleaseLogin());
        }
        co_return std::nullopt;
    }
    const std::optional<QString> token = co_await authService.getIdToken();
    if (!token || token->isEmpty()) {
        if (widget)
            showMessage(widget, textsOf(widget).loginFailed());
        co_return std::nullopt;
    }
    co_return token;
}

QCoro::Task<std::optional<QString>> handleCloudDownload(QWidget *context, Book book, AuthService &authService,
                                                        BookService &bookService)
{
    // Nothing suspends between this test and setSyncState(), so of two calls on the same thread
    // only the first gets through; the second finds "syncing".
    if (bookService.getSyncState(book.uuid) == QLatin1String("syncing"))
        co_return std::nullopt;
    QPointer<QWidget> widget(context);
    QPointer<BookService> books(&bookService);
    bookService.setSyncState(book.uuid, QStringLiteral("syncing"));
    const std::optional<QString> token = co_await ensureAuthenticatedForCloud(context, authService);
    if (!books)
        co_return std::nullopt;
    if (!token) {
        bookService.setSyncState(book.uuid, QStringLiteral("failed"), textsOf(widget).authError());
        co_return std::nullopt;
    }
    QPointer<CachedFileExistence> existence = cloudExistenceOf(widget);
    WindowServices *window = windowServicesOf(widget);
    QPointer<LocalSyncService> sync = window ? window->localSyncService() : nullptr;
    QString failure;
    std::optional<QString> path;
    try {
        const QString idToken = *token;
        // The transfer and a full sync round run side by side.
        QCoro::Task<QString> download = bookService.downloadBookFromCloud(book, idToken);
        // A QCoro task starts running when it is created, not when it is awaited, so the download
        // is already under way here. The optional stays empty without a widget or a sync service,
        // and the download then runs alone.
        std::optional<QCoro::Task<>> round;
        if (widget && sync)
            round.emplace(sync->syncNow());
        const QString downloaded = co_await download;
        if (round)
            co_await *round;
        // Kept only after both have ended, so an exception from either one makes the call answer
        // none.
        path = downloaded;
    } catch (const std::exception &e) {
        failure = cloudErrorText(e);
    }
    if (!failure.isNull()) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Download failed for ") + book.title + QStringLiteral(": ")
                + failure;
        co_return std::nullopt;
    }
    if (existence) {
        // A remembered answer for the old or the new path may predate the download, so both are
        // dropped.
        existence->invalidate(book.filePath);
        existence->invalidate(*path);
    }
    co_return path;
}

QCoro::Task<bool> confirmAndDownloadBook(QWidget *context, Book book, AuthService &authService,
                                         BookService &bookService)
{
    if (QFileInfo(book.filePath).isFile())
        co_return true;
    if (!bookHasCloudCopy(book))
        co_return false;
    QPointer<QWidget> widget(context);
    QPointer<BookService> books(&bookService);
    // Sign-in is settled before the size query and the question. This token is not passed on:
    // handleCloudDownload() fetches its own once the user has agreed.
    const std::optional<QString> token = co_await ensureAuthenticatedForCloud(context, authService);
    if (!widget || !token || !books)
        co_return false;
    const std::optional<qint64> size = co_await loadCloudSizeWithLoadingDialog(widget, book, bookService);
    if (!widget)
        co_return false;
    const AppLocalizations &texts = textsOf(widget);
    const bool agreed =
        co_await askConfirmation(widget, texts.downloadBook(),
                                 texts.downloadBookConfirmForScan(book.title, bookDownloadSizeText(size, widget)),
                                 texts.cancel(), texts.downloadBook());
    if (!agreed || !widget || !books)
        co_return false;
    QPointer<DownloadProgressDialog> progress = new DownloadProgressDialog(bookService, book.uuid, widget->window());
    progress->setAttribute(Qt::WA_DeleteOnClose);
    progress->show();
    std::optional<QString> path;
    std::exception_ptr failure;
    try {
        path = co_await handleCloudDownload(widget, book, authService, bookService);
    } catch (...) {
        // Stored so that the progress dialog and the progress entry are dealt with before the
        // caller sees the exception.
        failure = std::current_exception();
    }
    if (progress && (widget || failure))
        progress->close();
    if (books)
        books->clearDownloadProgress(book.uuid);
    if (failure)
        std::rethrow_exception(failure);
    co_return path.has_value();
}
