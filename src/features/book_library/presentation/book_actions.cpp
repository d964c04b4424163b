/*
 * Builds the per-book sync menu, runs the picked entry and carries out uploads, deletions and
 * cloud syncs. The storage state decides which entries appear; the id stored in the picked action
 * selects the handler. Cloud handlers first ask for an ID token, which may involve a sign-in, and
 * then call the book service. Widgets and services can disappear while a coroutine is suspended,
 * so they are held in QPointers and tested again after waits. An upload can be replayed after a
 * sign-in with the new user's rows. A separate dialog shows error details.
 */
#include "features/book_library/presentation/book_actions.h"

#include "core/theme/themed_style.h"
#include "services/window_navigator.h"
#include "services/window_services.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "features/sync/local_sync_service.h"
#include "core/theme/app_theme.h"
#include "core/utils/log_categories.h"
#include "features/auth/auth_service.h"
#include "features/books/book_actions_support.h"
#include "features/books/download_progress_dialog.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"
#include "features/book_mentions/book_extraction_result_dialog.h"
#include "features/book_mentions/book_mention_dialogs.h"
#include "core/utils/signal_waiter.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/material_glyphs.h"
#include "shared/widgets/write_failure_notice.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>

using namespace BookActionsSupport;

namespace {

const QColor kOrange(255, 152, 0);
const QColor kAmber(255, 193, 7);
const QColor kGreen(76, 175, 80);
const QColor kBlue(33, 150, 243);
const QColor kRed(244, 67, 54);

// Callers keep the result in a QString that starts null and test isNull() to see whether something
// failed. An exception with an empty message gives an empty but not null string, so it still
// counts as a failure.
QString errorText(const std::exception &e)
{
    return QString::fromUtf8(e.what());
}

// A write that failed, in plain words where the user is.
void showWriteFailure(QWidget *context, const QString &what, std::exception_ptr failure)
{
    // Rethrowing is the way to get from the stored pointer back to a std::exception the notice can
    // take. Anything not derived from it is dropped without a notice.
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        WriteFailureNotice::show(context, what, error);
    } catch (...) {
    }
}

// Null when the widget has no window services; callers must test the result before use.
CachedFileExistence *existenceOf(const QWidget *context)
{
    WindowServices *window = windowServicesOf(context);
    return window ? &window->cachedFileExistence() : nullptr;
}

// The failure is recognised by its text alone, with case-sensitive matching, so a change of
// wording in these messages changes which failures stop an upload batch in handleCloudSync.
bool isStorageLimitFailure(const QString &message)
{
    return message.contains(QLatin1String("Storage limit exceeded"))
        || message.contains(QLatin1String("Storage limit reached"))
        || message.contains(QLatin1String("limit reached")) || message.contains(QLatin1String("limit exceeded"));
}

// True when the book service works for the user who just signed in (it is
// switched to that user when it still shows another one).
QCoro::Task<bool> _ensureBookServiceUserAfterLogin(QPointer<AuthService> auth, QPointer<BookService> books)
{
    if (!auth || !books || !auth->isSignedIn())
        co_return false;
    // The user id comes first and the email stands in when it is empty. With neither, or with
    // "guest", there is no account to upload for, and the answer is false.
    const QString userId = auth->userId().value_or(QString());
    const QString email = auth->email().value_or(QString());
    const QString effective = !userId.isEmpty() ? userId : email;
    if (effective.isEmpty() || effective == QLatin1String("guest"))
        co_return false;
    if (books->currentUserId() != effective)
        co_await books->onUserLogin(email, userId);
    // The login may have taken a while, so the service is tested again. Comparing the ids
    // afterwards confirms that the switch really took place.
    if (!books)
        co_return false;
    co_return books->currentUserId() == effective;
}

// The current user's rows of the uuids, in the order of the uuids.
std::vector<Book> _reloadBooksForCurrentUser(const QStringList &uuids, BookService &books, AppDatabase &database)
{
    const std::vector<Book> rows = database.getBooksByUuids(uuids, books.currentUserId());
    std::vector<Book> ordered;
    // For uuids [b, a, x] and rows {a, b} the result is [b, a]: a uuid without a row is left out,
    // and a uuid listed twice gives its row twice.
    for (const QString &uuid : uuids) {
        for (const Book &row : rows) {
            if (row.uuid == uuid) {
                ordered.push_back(row);
                break;
            }
        }
    }
    return ordered;
}

// The upload again after a sign-in from the prompt, with the rows of the
// user who signed in.
QCoro::Task<> _replayUploadAfterLogin(QPointer<QWidget> widget, QStringList uuids, QPointer<AuthService> auth,
                                      QPointer<BookService> books)
{
    if (!widget || !auth || !books)
        co_return;
    // The service has to be on the new user before the rows are read, because the query below
    // filters by currentUserId().
    const bool ready = co_await _ensureBookServiceUserAfterLogin(auth, books);
    if (!ready || !widget || !auth || !books)
        co_return;
    WindowServices *window = windowServicesOf(widget);
    if (!window || !window->database())
        co_return;
    std::vector<Book> reloaded;
    try {
        reloaded = _reloadBooksForCurrentUser(uuids, *books, *window->database());
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Sync operation error: ") + errorText(e);
        co_return;
    }
    // None of the uuids may belong to the user who signed in; then there is nothing to upload.
    if (reloaded.empty() || !widget)
        co_return;
    // This closes a loop: handleCloudSync hands this function on as its replay, and the replay
    // starts a fresh handleCloudSync, which asks for its own token.
    co_await handleCloudSync(widget, reloaded, *auth, *books);
}

// The mention records stored for the book by the current user.
bool hasMentionResources(const QWidget *context, const Book &book, BookService &books)
{
    WindowServices *window = windowServicesOf(context);
    AppDatabase *database = window ? window->database() : nullptr;
    if (!database)
        return false;
    // A failed read counts as no records, so the menu offers the extraction entry instead of
    // failing to open.
    try {
        return !database->getChapterResources(book.uuid, books.currentUserId()).empty();
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read book mention resources: ") + errorText(e);
        return false;
    }
}

// The id travels in the action's data, which showBookSyncMenu reads back when the entry is
// triggered. An empty id marks an entry that is only information, named "file_size" as an object.
QAction *addEntry(QMenu *menu, QList<QAction *> &entries, const QString &id, const QString &label, unsigned glyph,
                  std::optional<QColor> color, const QWidget *context)
{
    QAction *action = menu->addAction(menuIcon(glyph, color, context), label);
    action->setData(id);
    action->setObjectName(id.isEmpty() ? QStringLiteral("file_size") : id);
    entries << action;
    return action;
}

QString failedSizeLabel(const AppLocalizations &texts, std::optional<qint64> size)
{
    if (!size)
        return texts.sortByFileSize();
    return texts.sortByFileSize() + QStringLiteral(": ") + bookFileSizeText(*size);
}

// The local file's length (on a worker), else the given size when above 0.
QCoro::Task<std::optional<qint64>> _getLocalBookFileSize(QString filePath, std::optional<qint64> given)
{
    std::optional<qint64> size;
    try {
        if (!filePath.isEmpty()) {
            // The worker gets its own copy of the path, so it does not depend on this coroutine's
            // frame. Files are looked up there because a slow disk would otherwise block the
            // interface.
            QFuture<qint64> reading = QtConcurrent::run([filePath]() -> qint64 {
                const QFileInfo info(filePath);
                return info.isFile() ? info.size() : 0;
            });
            const qint64 length = co_await reading;
            // A length of 0 stands for a missing or an empty file and leaves the size unset. With
            // a missing file and 2048 given, the result is 2048; with 0 given, it is empty.
            if (length > 0)
                size = length;
        }
    } catch (const std::exception &e) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to get local book file size: ") + errorText(e);
    }
    if (!size && given && *given > 0)
        size = given;
    co_return size;
}

QCoro::Task<> _fillFailedSizeLabel(QPointer<QAction> action, QPointer<QWidget> context, QString filePath,
                                   std::optional<qint64> given)
{
    const std::optional<qint64> size = co_await _getLocalBookFileSize(filePath, given);
    // The menu may have closed and deleted the action while the worker was reading.
    if (action && context)
        action->setText(failedSizeLabel(textsOf(context), size));
}

QCoro::Task<> _fillDownloadLabel(QPointer<QAction> action, QPointer<QWidget> context, Book book,
                                 QPointer<BookService> books)
{
    std::optional<qint64> size;
    WindowServices *window = windowServicesOf(context);
    AuthService *auth = window ? window->authService() : nullptr;
    if (auth && books) {
        // The token itself is not passed on; having one shows that the user is signed in, which is
        // the condition for asking the service for a size. A failed token request is swallowed and
        // ends in the "unknown size" label.
        std::optional<QString> token;
        try {
            token = co_await auth->getIdToken();
        } catch (const std::exception &) {
        }
        if (token && books)
            size = co_await books->getCloudFileSize(book);
    }
    if (!action || !context)
        co_return;
    const AppLocalizations &texts = textsOf(context);
    action->setText(size ? texts.downloadToLocalWithSize(bookDownloadSizeText(size, context))
                         : texts.downloadToLocalUnknownSize());
}

} // namespace

// Entries come in a fixed order: those for the storage state, those for epub books, the pin, and
// the permanent deletion last. An unrecognised state adds no entries of its own but still gets the
// common ones. The returned list holds the actions without the separators.
QList<QAction *> buildBookSyncMenuItems(QMenu *menu, const Book &book, BookService &bookService, QWidget *context,
                                        const QString &storageState, std::optional<qint64> fileSize)
{
    QList<QAction *> entries;
    const AppLocalizations &texts = textsOf(context);
    QPointer<QWidget> widget(context);
    QPointer<BookService> books(&bookService);
    menu->setStyleSheet(QStringLiteral("QMenu::item { padding: 15px 24px 15px 12px; }"
                                       "QMenu::separator { height: 1px; margin: 7px 0; }"));
    if (storageState == QLatin1String("local_only")) {
        addEntry(menu, entries, BookMenuIds::upload, texts.syncToCloud(), MaterialGlyphs::CloudUpload, std::nullopt,
                 context);
    } else if (storageState == QLatin1String("synced")) {
        addEntry(menu, entries, BookMenuIds::deleteCloud, texts.deleteCloudBackupOnly(), MaterialGlyphs::CloudOff,
                 kOrange, context);
        addEntry(menu, entries, BookMenuIds::deleteLocal, texts.releaseLocalSpaceKeepCloud(), MaterialGlyphs::Delete,
                 kAmber, context);
    } else if (storageState == QLatin1String("cloud_only")) {
        QAction *download = addEntry(menu, entries, BookMenuIds::download, texts.downloadToLocalDots(),
                                     MaterialGlyphs::CloudDownload, kGreen, context);
        // Not awaited: the menu opens with the placeholder text, and the label changes when the
        // size arrives. The same goes for the size line of a failed book.
        _fillDownloadLabel(download, widget, book, books);
    } else if (storageState == QLatin1String("failed")) {
        // A size of 0 or below is treated as unknown, so the label shows no figure until the file
        // has been measured.
        const qint64 known = fileSize.value_or(0);
        QAction *size = addEntry(menu, entries, QString(),
                                 failedSizeLabel(texts, known > 0 ? std::optional<qint64>(known) : std::nullopt),
                                 MaterialGlyphs::ErrorOutline, std::nullopt, context);
        // Disabled because it only informs; it has no id to dispatch.
        size->setEnabled(false);
        _fillFailedSizeLabel(size, widget, book.filePath, fileSize);
        addEntry(menu, entries, BookMenuIds::upload, texts.resyncToCloud(), MaterialGlyphs::CloudUpload, std::nullopt,
                 context);
    }
    // The comparison ignores case, so "EPUB" and "epub" both get the library and resource entries.
    if (book.format.compare(QLatin1String("epub"), Qt::CaseInsensitive) == 0) {
        menu->addSeparator();
        QAction *library = addEntry(menu, entries, BookMenuIds::quorvelLibrary, texts.quorvelLibraryFromBook(),
                                    MaterialGlyphs::AutoStories,
                                    storageState == QLatin1String("cloud_only") ? std::nullopt
                                                                                : std::optional<QColor>(kGreen),
                                    context);
        // The database answers in the next turn, so the menu opens first.
        QPointer<QAction> guarded(library);
        const bool cloudOnly = storageState == QLatin1String("cloud_only");
        // The action is the timer's context object, so the call is dropped if the action is
        // destroyed first. The pointers are still tested, since the widget and the service live
        // separately from it.
        QTimer::singleShot(0, library, [guarded, widget, books, book, cloudOnly] {
            if (!guarded || !widget || !books)
                return;
            const bool any = hasMentionResources(widget, book, *books);
            const AppLocalizations &now = textsOf(widget);
            guarded->setText(any ? now.viewExtractedBooks() : now.quorvelLibraryFromBook());
            // Blue marks a book that already has extracted records and green one that has none. A
            // book that is only in the cloud keeps the uncoloured icon in both cases.
            const std::optional<QColor> color =
                cloudOnly ? std::nullopt : std::optional<QColor>(any ? kBlue : kGreen);
            guarded->setIcon(menuIcon(MaterialGlyphs::AutoStories, color, widget));
        });
        addEntry(menu, entries, BookMenuIds::bookResources, texts.manageBookResources(), MaterialGlyphs::Tune,
                 std::nullopt, context);
    }
    menu->addSeparator();
    if (book.isPinned)
        addEntry(menu, entries, BookMenuIds::unpin, texts.unpinBook(), MaterialGlyphs::PushPin, std::nullopt, context);
    else
        addEntry(menu, entries, BookMenuIds::pin, texts.pinBook(), MaterialGlyphs::PushPin, std::nullopt, context);
    // This entry takes its colour from the current theme, unlike the fixed colours of the other
    // entries.
    const QColor error = AppTheme::of(context).colorScheme.error;
    addEntry(menu, entries, BookMenuIds::deleteEverywhere, texts.deleteBookPermanentlyMenu(),
             MaterialGlyphs::DeleteForever, error, context);
    return entries;
}

// Matches the id against the known entries and does nothing for an unknown one. The book is taken
// by value because the menu or grid that supplied it may be gone while a handler is suspended.
QCoro::Task<> handleBookSyncMenuSelection(AuthService &authService, Book book, BookService &bookService,
                                          QWidget *context, std::optional<QString> errorText, QString selectedId,
                                          std::function<void()> onDeleted)
{
    Q_UNUSED(errorText);
    QPointer<QWidget> widget(context);
    QPointer<BookService> books(&bookService);
    if (selectedId == BookMenuIds::upload) {
        const std::vector<Book> single{book};
        co_await handleCloudSync(context, single, authService, bookService);
    } else if (selectedId == BookMenuIds::deleteCloud) {
        co_await handleCloudDelete(context, book, authService, bookService);
    } else if (selectedId == BookMenuIds::download) {
        co_await handleCloudDownload(context, book, authService, bookService);
    } else if (selectedId == BookMenuIds::deleteLocal) {
        co_await handleLocalDelete(context, book, bookService);
    } else if (selectedId == BookMenuIds::pin || selectedId == BookMenuIds::unpin) {
        // A pin that could not be stored is not shown: the grid keeps the
        // stored order, and the notice says why.
        std::exception_ptr failure;
        // One call serves both entries: the flag is true for the pin id and false for the unpin
        // id.
        try {
            co_await bookService.updateBookPin(book, selectedId == BookMenuIds::pin);
        } catch (const std::exception &e) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to update pin: ") + QString::fromUtf8(e.what());
            failure = std::current_exception();
        }
        if (failure && widget)
            showWriteFailure(widget, textsOf(widget).saveFailedChange(), failure);
    } else if (selectedId == BookMenuIds::deleteEverywhere) {
        co_await handleDeleteEverywhere(context, book, authService, bookService);
        if (onDeleted)
            onDeleted();
    } else if (selectedId == BookMenuIds::quorvelLibrary) {
        // Three ways from here: existing records open the result dialog, a local file opens the
        // extraction dialog at once, and otherwise the book has to be downloaded first.
        const bool any = hasMentionResources(context, book, bookService);
        if (!widget)
            co_return;
        if (any) {
            QPointer<BookExtractionResultDialog> dialog = new BookExtractionResultDialog(
                BookResourceDialogServices::of(widget), book, false, widget->window());
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
            // open() returns at once, so the coroutine waits for the dialog to finish. The dialog
            // deletes itself on closing, which is why it is held in a QPointer.
            co_await SignalWaiter<QDialog, int>{dialog.data(), &QDialog::finished};
            co_return;
        }
        // isFile() is false for an empty path, for a missing file and for a directory, so all
        // three lead to the download below.
        if (QFileInfo(book.filePath).isFile()) {
            co_await showQuorvelLibraryFromBookDialog(widget, book);
            co_return;
        }
        const bool downloaded = co_await confirmAndDownloadBook(widget, book, authService, bookService);
        if (!downloaded || !widget || !books)
            co_return;
        // The download may have put the file at a new path.
        Book current = book;
        WindowServices *window = windowServicesOf(widget);
        if (window && window->database()) {
            // The row is a refinement: if it cannot be read or no longer exists, the dialog opens
            // with the book as it was passed in.
            try {
                const std::optional<Book> row = window->database()->getBookByUuid(book.uuid, books->currentUserId());
                if (row)
                    current = *row;
            } catch (const std::exception &) {
            }
        }
        co_await showQuorvelLibraryFromBookDialog(widget, current);
    } else if (selectedId == BookMenuIds::bookResources) {
        co_await showBookResourceManagementDialog(context, book);
    }
}

QCoro::Task<> showBookSyncMenu(QWidget *context, QPoint globalPosition, Book book, AuthService &authService,
                               BookService &bookService, QString storageState, std::optional<qint64> fileSize,
                               std::optional<QString> errorText, std::function<void()> onDeleted)
{
    QPointer<QWidget> widget(context);
    // The menu deletes itself once closed, so a plain pointer could dangle after the wait below.
    QPointer<QMenu> menu = new QMenu(context);
    menu->setObjectName(QStringLiteral("bookSyncMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // A menu is a window of its own: it takes the theme's palette only when asked.
    menu->setAttribute(Qt::WA_WindowPropagation);
    buildBookSyncMenuItems(menu, book, bookService, context, storageState, fileSize);
    QString chosen;
    // Picks up the id that addEntry stored. It stays empty when no entry is triggered.
    QObject::connect(menu, &QMenu::triggered, menu, [&chosen](QAction *action) { chosen = action->data().toString(); });
    menu->popup(globalPosition);
    // popup() does not block as exec() would, so the coroutine is suspended here until the menu
    // hides.
    co_await SignalWaiter<QMenu>{menu.data(), &QMenu::aboutToHide};
    // Without an id there is nothing to dispatch, and without the widget the handlers would have
    // no place for their dialogs.
    if (!widget || chosen.isEmpty())
        co_return;
    co_await handleBookSyncMenuSelection(authService, book, bookService, widget, errorText, chosen, onDeleted);
}

QCoro::Task<> handleCloudSync(QWidget *context, std::vector<Book> books, AuthService &authService,
                              BookService &bookService)
{
    QPointer<QWidget> widget(context);
    QPointer<BookService> service(&bookService);
    QPointer<AuthService> auth(&authService);
    QStringList uuids;
    for (const Book &book : books) {
        // Each book shows "syncing" before the sign-in starts, so every path below that gives up
        // while the service exists has to move the books out of that state.
        uuids << book.uuid;
        bookService.setSyncState(book.uuid, QStringLiteral("syncing"));
    }
    QString outerFailure;
    try {
        // The replay keeps uuids, not rows, because the rows held here belong to the user from
        // before the sign-in. Its pointers are guarded since it may run after this coroutine has
        // ended.
        std::function<QCoro::Task<>()> replay = [widget, uuids, auth, service]() {
            return _replayUploadAfterLogin(widget, uuids, auth, service);
        };
        const std::optional<QString> token = co_await ensureAuthenticatedForCloud(context, authService, replay);
        if (!service)
            co_return;
        // No token means no upload was tried, so the whole batch is marked failed with the same
        // message.
        if (!token) {
            const QString refused = textsOf(widget).authError();
            for (const Book &book : books)
                bookService.setSyncState(book.uuid, QStringLiteral("failed"), refused);
            co_return;
        }
        const QString idToken = *token;
        // One after the other; the batch goes on without its screen, since
        // only the book service is touched.
        for (size_t i = 0; i < books.size(); ++i) {
            const Book &book = books[i];
            QString failure;
            // Caught for each book, so one failed upload does not keep the rest from being tried.
            try {
                co_await bookService.syncBookToCloud(book, idToken);
            } catch (const std::exception &e) {
                failure = errorText(e);
            }
            // The service is the one object the loop cannot do without; the widget may be gone by
            // now.
            if (!service)
                co_return;
            if (failure.isNull())
                continue;
            qCWarning(lcLibrary).noquote() << QStringLiteral("Sync failed for ") + book.title + QStringLiteral(": ")
                    + failure;
            // A storage limit would stop the following books too, so the batch ends. With three
            // books and the limit met at the second, i is 1 and only the third is set to "idle".
            if (isStorageLimitFailure(failure)) {
                // The books not tried leave "syncing" again.
                for (size_t j = i + 1; j < books.size(); ++j)
                    bookService.setSyncState(books[j].uuid, QStringLiteral("idle"));
                break;
            }
        }
    } catch (const std::exception &e) {
        // Upload errors are handled inside the loop, so what arrives here comes from around it,
        // such as a sign-in step that throws. It is only noted here and applied to the books
        // below.
        outerFailure = errorText(e);
    }
    if (outerFailure.isNull() || !service)
        co_return;
    qCWarning(lcLibrary).noquote() << QStringLiteral("Sync operation error: ") + outerFailure;
    for (const Book &book : books)
        bookService.setSyncState(book.uuid, QStringLiteral("failed"), outerFailure);
}

QCoro::Task<> handleCloudDelete(QWidget *context, Book book, AuthService &authService, BookService &bookService)
{
    QPointer<QWidget> widget(context);
    QPointer<BookService> books(&bookService);
    // Set before the sign-in so the book shows activity at once; a refused sign-in turns it into
    // "failed" below.
    bookService.setSyncState(book.uuid, QStringLiteral("syncing"));
    const std::optional<QString> token = co_await ensureAuthenticatedForCloud(context, authService);
    if (!books)
        co_return;
    if (!token) {
        bookService.setSyncState(book.uuid, QStringLiteral("failed"), textsOf(widget).authError());
        co_return;
    }
    QString failure;
    try {
        const QString idToken = *token;
        co_await bookService.deleteBookFromCloud(book, idToken);
    } catch (const std::exception &e) {
        failure = errorText(e);
    }
    // A failed deletion is written to the log only; no notice opens.
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Delete failed for ") + book.title + QStringLiteral(": ")
                + failure;
}

QCoro::Task<> handleLocalDelete(QWidget *context, Book book, BookService &bookService)
{
    QPointer<QWidget> widget(context);
    QPointer<BookService> books(&bookService);
    const AppLocalizations &texts = textsOf(context);
    const bool agreed = co_await askConfirmation(context, texts.releaseLocalSpace(),
                                                 texts.releaseLocalSpaceConfirm(book.title), texts.cancel(),
                                                 texts.releaseSpace(), kOrange);
    if (!agreed || !widget || !books)
        co_return;
    // Fetched while the widget is known to exist. The guarded pointer lets the cached entry be
    // dropped after the deletion even if the widget has gone by then.
    QPointer<CachedFileExistence> existence = existenceOf(widget);
    QString failure;
    std::exception_ptr thrown;
    try {
        co_await bookService.deleteLocalFile(book);
    } catch (const std::exception &e) {
        failure = errorText(e);
        // Only failed database writes keep the exception, for the write notice. Other failures are
        // shown as a plain message with their own text.
        if (DatabaseError::isWriteFailure(e))
            thrown = std::current_exception();
    }
    if (!failure.isNull()) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to delete local file: ") + failure;
        if (widget && thrown)
            showWriteFailure(widget, textsOf(widget).saveFailedChange(), thrown);
        else if (widget)
            showMessage(widget, failure, true);
        // Dropped after a failure as well: the file may already be gone when a later step fails,
        // and the next query should look at the disk again.
        if (existence)
            existence->invalidate(book.filePath);
        co_return;
    }
    if (existence)
        existence->invalidate(book.filePath);
}

QCoro::Task<> handleDeleteEverywhere(QWidget *context, Book book, AuthService &authService, BookService &bookService)
{
    QPointer<QWidget> widget(context);
    QPointer<BookService> books(&bookService);
    const AppLocalizations &texts = textsOf(context);
    const bool agreed = co_await askConfirmation(context, texts.deleteBookPermanently(),
                                                 texts.deleteBookPermanentlyConfirm(book.title), texts.cancel(),
                                                 texts.menuDelete(), kRed);
    if (!agreed || !widget || !books)
        co_return;
    QPointer<CachedFileExistence> existence = existenceOf(widget);
    // A book without a cloud copy needs no sign-in: it is deleted with no token, and the function
    // ends inside this branch.
    if (!bookHasCloudCopy(book)) {
        QString failure;
        std::exception_ptr thrown;
        try {
            co_await bookService.deleteBookEverywhere(book, std::nullopt);
        } catch (const std::exception &e) {
            failure = errorText(e);
            if (DatabaseError::isWriteFailure(e))
                thrown = std::current_exception();
        }
        if (!failure.isNull())
            qCWarning(lcLibrary).noquote() << QStringLiteral("Complete local delete failed for ") + book.title
                    + QStringLiteral(": ") + failure;
        else if (existence)
            existence->invalidate(book.filePath);
        // Only a failed database write opens a notice; other failures end in the log line above.
        if (thrown && widget)
            showWriteFailure(widget, textsOf(widget).deleteFailedBook(book.title), thrown);
        co_return;
    }
    // From here the deletion reaches the cloud, so it needs a token. The state changes only after
    // the user has agreed, so a cancelled question leaves the book as it was.
    bookService.setSyncState(book.uuid, QStringLiteral("syncing"));
    const std::optional<QString> token = co_await ensureAuthenticatedForCloud(context, authService);
    if (!books)
        co_return;
    if (!token) {
        bookService.setSyncState(book.uuid, QStringLiteral("failed"), textsOf(widget).authError());
        co_return;
    }
    WindowServices *window = windowServicesOf(widget);
    QPointer<LocalSyncService> sync = window ? window->localSyncService() : nullptr;
    QString failure;
    std::exception_ptr thrown;
    try {
        const std::optional<QString> idToken = token;
        co_await bookService.deleteBookEverywhere(book, idToken);
        // The sync follows the deletion, never precedes it, and is left out when the screen or the
        // sync service is gone.
        if (widget && sync)
            co_await sync->syncNow();
    } catch (const std::exception &e) {
        failure = errorText(e);
        if (DatabaseError::isWriteFailure(e))
            thrown = std::current_exception();
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Complete delete failed for ") + book.title
                + QStringLiteral(": ") + failure;
    else if (existence)
        existence->invalidate(book.filePath);
    // The notice needs a living widget as its place; without one the failure remains in the log.
    if (thrown && widget)
        showWriteFailure(widget, textsOf(widget).deleteFailedBook(book.title), thrown);
}

QCoro::Task<> handleSyncWithCloud(QWidget *context, AuthService &authService)
{
    QPointer<QWidget> widget(context);
    const std::optional<QString> token = co_await ensureAuthenticatedForCloud(context, authService);
    // No token or no screen ends the run quietly, without a message.
    if (!token || !widget)
        co_return;
    WindowServices *window = windowServicesOf(widget);
    QPointer<LocalSyncService> sync = window ? window->localSyncService() : nullptr;
    if (!sync)
        co_return;
    QString failure;
    try {
        co_await sync->syncNow();
        // A sync can fail in two ways: by throwing, or by returning normally with lastError() set.
        // Both end up in the same text, and the service is tested again because it may have gone
        // during the wait.
        if (sync && sync->lastError())
            failure = *sync->lastError();
    } catch (const std::exception &e) {
        failure = errorText(e);
        qCWarning(lcLibrary).noquote() << QStringLiteral("Sync with cloud failed: ") + failure;
    }
    // A null text means the sync succeeded, which is not announced.
    if (failure.isNull() || !widget)
        co_return;
    showMessage(widget, textsOf(widget).syncFailedWith(failure), true, AppTheme::of(widget).colorScheme.error);
}

// Opens the dialog without blocking and returns it while it is showing. It deletes itself when
// closed, so a caller that keeps the pointer longer should guard it. A missing title or error text
// is replaced by a localised default.
QDialog *showErrorDetailsDialog(QWidget *context, const Book &book, const std::optional<QString> &errorText,
                                const std::optional<QString> &title)
{
    const AppLocalizations &texts = textsOf(context);
    auto *dialog = new QDialog(context->window());
    dialog->setObjectName(QStringLiteral("errorDetailsDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    const QString heading = title.value_or(texts.syncFailureDetails());
    dialog->setWindowTitle(heading);
    dialog->setFixedWidth(WindowNavigator::dialogWidth(context->window()->width()));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 20, 24, 16);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    auto *icon = new QLabel(dialog);
    icon->setPixmap(menuIcon(MaterialGlyphs::ErrorOutline, kRed, dialog).pixmap(22, 22));
    titleRow->addWidget(icon);
    auto *titleLabel = new QLabel(heading, dialog);
    QFont titleFont = titleLabel->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleRow->addWidget(titleLabel, 1);
    layout->addLayout(titleRow);
    layout->addSpacing(12);

    auto *content = new QWidget(dialog);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *name = new QLabel(texts.bookNameLabel(book.title), content);
    name->setObjectName(QStringLiteral("errorBookTitle"));
    name->setWordWrap(true);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    column->addWidget(name);
    column->addSpacing(12);
    auto *info = new QLabel(texts.exceptionInfo(), content);
    QFont medium = info->font();
    medium.setWeight(QFont::Medium);
    info->setFont(medium);
    column->addWidget(info);
    column->addSpacing(6);
    // The fallback text is stored here once, so the Copy button copies exactly what the box shows.
    const QString details = errorText.value_or(texts.unknownException());
    auto *box = new QFrame(content);
    box->setObjectName(QStringLiteral("errorBox"));
    // The selector names the object because the text field inside is a QFrame too; a bare QFrame
    // rule would give it a second border.
    ThemedStyle::set(box, QStringLiteral("QFrame#errorBox { background: {errorContainer/0.2}; border: 1px solid {error/0.3};"
                                         " border-radius: 8px; }"));
    auto *boxLayout = new QVBoxLayout(box);
    boxLayout->setContentsMargins(12, 12, 12, 12);
    // Selectable; a long error scrolls inside the box.
    auto *detailsLabel = new QPlainTextEdit(details, box);
    detailsLabel->setObjectName(QStringLiteral("errorDetailsText"));
    detailsLabel->setReadOnly(true);
    detailsLabel->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Error texts often contain long paths without spaces. Breaking anywhere keeps them readable,
    // as the horizontal scroll bar is switched off.
    detailsLabel->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    detailsLabel->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    detailsLabel->setFrameShape(QFrame::NoFrame);
    detailsLabel->setStyleSheet(QStringLiteral("background: transparent;"));
    QFont mono(QStringLiteral("monospace"));
    // If no family called "monospace" is installed, the hint still leads Qt to a fixed-width font.
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    detailsLabel->setFont(mono);
    // Estimates the lines needed at 52 characters each, plus one for each line break. 120
    // characters with two breaks give 2 + 2 + 1 = 5; an empty text gives 1; 2000 characters give
    // at least 39, cut to 16, and the rest scrolls.
    const int lines = std::clamp(int(details.size() / 52) + int(details.count(QLatin1Char('\n'))) + 1, 1, 16);
    // Text height plus the document margin above and below and 4 spare pixels. With a line spacing
    // of 15, 5 lines and a margin of 4 this is 75 + 8 + 4 = 87.
    detailsLabel->setFixedHeight(QFontMetrics(mono).lineSpacing() * lines + 2 * int(detailsLabel->document()->documentMargin()) + 4);
    boxLayout->addWidget(detailsLabel);
    column->addWidget(box);
    layout->addWidget(content, 1);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *copy = new QPushButton(texts.menuCopy(), dialog);
    copy->setObjectName(QStringLiteral("errorCopyButton"));
    auto *close = new QPushButton(texts.close(), dialog);
    close->setObjectName(QStringLiteral("errorCloseButton"));
    buttons->addWidget(copy);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    QPointer<QWidget> owner(context);
    // The text is captured by value because this function has returned long before the click. With
    // the dialog as context, the connection ends when the dialog is destroyed.
    QObject::connect(copy, &QPushButton::clicked, dialog, [dialog, details] {
        QApplication::clipboard()->setText(details);
        showMessage(dialog, textsOf(dialog).copiedToClipboard());
    });
    // Accepting closes the dialog, and the delete-on-close attribute then frees it together with
    // its child widgets.
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    dialog->open();
    return dialog;
}
