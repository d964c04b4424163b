/*
 * Opens a work from a public catalogue: it reserves the source id, gets a sign-in token, shows a
 * progress dialog, then runs the steps of that catalogue. The steps use the library's copy,
 * restore its missing file, or download and import the work, and end by opening the reader. A
 * shared Session carries progress, requests, dialog and the cancel flag through the coroutines.
 * After an await the code checks that the opener still lives and the session was not cancelled
 * before it goes on; a cancel travels as an exception. Results gather in a shared outcome, which
 * _open returns.
 */
#include "features/books/public_import/public_book_opener.h"

#include "core/config/app_config.h"
#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/network/client_headers.h"
#include "core/network/network_http_client.h"
#include "core/network/signed_in_account.h"
#include "core/utils/book_folders.h"
#include "core/utils/log_categories.h"
#include "catalogues/aozora/aozora_zip_extractor.h"
#include "features/auth/auth_service.h"
#include "features/books/public_import/public_book_import_canceled_exception.h"
#include "features/books/public_import/public_book_import_dialog.h"
#include "features/books/public_import/public_book_import_progress_holder.h"
#include "features/books/book_service.h"
#include "services/desktop_reader_windows.h"
#include "services/general_settings_manager.h"
#include "services/window_services.h"

#include <QFileInfo>
#include <QPointer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <exception>
#include <stdexcept>

// One opening: its progress, its requests (and their client) and its dialog.
struct PublicBookOpener::Session
{
    std::unique_ptr<PublicBookImportProgressHolder> progress;
    // Empty until _startSession has the client headers, although the dialog can already be
    // cancelled by then.
    std::shared_ptr<PublicBookRequests> requests;
    // Goes from false to true and is not reset; a new opening gets a new Session.
    bool canceled = false;
    // Declared last: goes before the progress it follows.
    std::unique_ptr<PublicBookOpenerView::Dialog> dialog;

    void set(std::optional<double> fraction, const QString &message, const QString &detail = {})
    {
        progress->setValue(PublicBookImportProgress{fraction, message, detail});
    }
    void closeDialog()
    {
        // Can run more than once in an opening: the steps close the dialog before the reader
        // opens, and _open closes it again at the end.
        if (dialog)
            dialog->close();
    }
    void cancel()
    {
        // The flag is set before the requests are aborted, so code resumed by the abort already
        // sees the cancel and does not take it for a network error.
        canceled = true;
        if (requests)
            requests->cancel();
        closeDialog();
    }
    void throwIfCanceled() const
    {
        if (canceled)
            throw PublicBookImportCanceledException();
    }
    // A closed screen ends its openings as quietly as a cancel.
    void check(const QPointer<PublicBookOpener> &opener) const
    {
        // The opener is tested first, because the steps go on to use its members right after this
        // call.
        if (!opener)
            throw PublicBookImportCanceledException();
        throwIfCanceled();
    }
};

namespace {

QCoro::Task<> startPublicOpenerAuth(QPointer<AuthService> auth)
{
    // Awaits the start just when it is still due; auth is not used after the await, so it may go
    // away meanwhile.
    if (auth && !auth->isInitialized())
        co_await auth->init();
}

// Built outside the coroutines: a capturing lambda made inside one is lost
// by GCC 12.
PublicBookRequests::ProgressCallback publicOpenerDownloadProgress(PublicBookImportProgressHolder *holder)
{
    // A weak pointer, as the callback may be called after the session and its holder are gone.
    const QPointer<PublicBookImportProgressHolder> target(holder);
    return [target](qint64 received, std::optional<qint64> total) {
        if (!target)
            return;
        PublicBookImportProgress value;
        value.message = QStringLiteral("Downloading...");
        // With 524288 of 1048576 bytes the bar gets 0.5 and the detail reads "512.0 KB / 1.0 MB".
        // Without a total, or with a total of 0, there is no division: the bar sweeps and the
        // detail shows the received size alone.
        if (total && *total > 0) {
            value.progress = double(received) / double(*total);
            value.detail = PublicBookImportDialog::formatBytes(received) + QStringLiteral(" / ")
                + PublicBookImportDialog::formatBytes(*total);
        } else {
            value.detail = PublicBookImportDialog::formatBytes(received);
        }
        target->setValue(value);
    };
}

QFuture<AozoraZipExtractor::Outcome> publicOpenerExtraction(const QByteArray &zipBytes, const QString &folder)
{
    // The lambda owns copies of its arguments, so the unpacking does not depend on the coroutine
    // that started it.
    return QtConcurrent::run([zipBytes, folder] { return AozoraZipExtractor::tryExtractBytes(zipBytes, folder); });
}

bool publicOpenerFileExists(const Book &book)
{
    // Decides between opening a book and restoring it. An empty path, a missing file and a folder
    // at that path all count as no file.
    return !book.filePath.isEmpty() && QFileInfo(book.filePath).isFile();
}

const QString kPublicOpenerErrorPrefix = QStringLiteral("Error loading book: ");

} // namespace

PublicBookOpener::Dependencies PublicBookOpener::forWindow(WindowServices &services)
{
    Dependencies deps;
    deps.books = services.bookService();
    deps.database = services.database();
    AuthService *auth = services.authService();
    deps.account = auth;
    // The start function may be called after the service is gone, so it holds a guarded pointer.
    const QPointer<AuthService> authPointer(auth);
    deps.startAccount = [authPointer] { return startPublicOpenerAuth(authPointer); };
    deps.apiBaseUrl = services.appConfig().apiBaseUrl();
    deps.clientHeaders = &services.clientHeaders();
    GeneralSettingsManager *general = &services.generalSettingsManager();
    // The setting is read at each call, so a change made later counts. The captured pointer is a
    // plain one: the settings manager must outlive these dependencies.
    deps.autoCloudSync = [general] { return general->autoCloudSync(); };
    deps.registry = services.registry();
    return deps;
}

PublicBookOpener::PublicBookOpener(Dependencies dependencies, std::unique_ptr<PublicBookOpenerView> view,
                                   QObject *parent)
    : QObject(parent)
    , _deps(std::move(dependencies))
    , _view(std::move(view))
{
}

PublicBookOpener::~PublicBookOpener()
{
    // Sessions are owned by the coroutines that run them and the list holds weak pointers, so an
    // opening that has ended is skipped here.
    for (const std::weak_ptr<Session> &weak : _sessions) {
        if (const std::shared_ptr<Session> running = weak.lock())
            running->cancel();
    }
}

bool PublicBookOpener::_begin(const QString &sourceId)
{
    // One opening per source id: a second click on the same work changes nothing and tells nobody.
    if (_openings.contains(sourceId))
        return false;
    // The set changes before the view and the signal are told, so whoever reads it in response
    // sees the new state.
    _openings.insert(sourceId);
    _view->openingsChanged();
    emit openingsChanged();
    return true;
}

void PublicBookOpener::_end(const QString &sourceId)
{
    // Listeners are told just when the id was really in the set.
    if (!_openings.remove(sourceId))
        return;
    _view->openingsChanged();
    emit openingsChanged();
}

std::optional<Book> PublicBookOpener::findBySourceId(const QString &sourceId) const
{
    if (!_deps.database || !_deps.books)
        return std::nullopt;
    // A Gutenberg id may stand in the digest field as well as in the cloud id; for an Aozora id
    // the cloud id alone counts. The first matching row of the current user wins.
    const bool byMd5 = sourceId.startsWith(QLatin1String("gutenberg:"));
    for (const Book &book : _deps.database->getAllBooks(_deps.books->currentUserId())) {
        if (book.cloudId == sourceId || (byMd5 && book.sourceMd5 == sourceId))
            return book;
    }
    return std::nullopt;
}

QString PublicBookOpener::_readerUserId() const
{
    const std::optional<QString> id = _deps.account ? _deps.account->userId() : std::nullopt;
    // Each condition must hold, so a signed-in account with a missing or empty id also reads as
    // "guest".
    return _deps.account && _deps.account->isSignedIn() && id && !id->isEmpty() ? *id : QStringLiteral("guest");
}

QCoro::Task<PublicBookOpening> PublicBookOpener::openAozoraWork(AozoraBook work)
{
    // The steps are bound here, outside any coroutine (see _remember).
    Steps steps = [this, work](QString token, std::shared_ptr<Session> session,
                               std::shared_ptr<PublicBookOpening> outcome) {
        return _aozoraSteps(work, std::move(token), std::move(session), std::move(outcome));
    };
    // The prefix keeps equal numbers of the two catalogues apart: work 123 here is "aozora:123",
    // the other catalogue's is "gutenberg:123".
    return _open(QStringLiteral("aozora:") + work.workId, false,
                 QStringLiteral("Please login to read Aozora Bunko books"), work.title, work.authorLabel(),
                 std::move(steps));
}

QCoro::Task<PublicBookOpening> PublicBookOpener::openGutenbergBook(GutenbergBook book)
{
    Steps steps = [this, book](QString token, std::shared_ptr<Session> session,
                               std::shared_ptr<PublicBookOpening> outcome) {
        return _gutenbergSteps(book, std::move(token), std::move(session), std::move(outcome));
    };
    // A book without an EPUB address is refused: the result comes back with started still false
    // and no sign-in is asked for.
    return _open(QStringLiteral("gutenberg:") + book.bookId(), !book.epubUrl(),
                 QStringLiteral("Please login to read Project Gutenberg books"), book.title, book.authorLabel(),
                 std::move(steps));
}

QCoro::Task<PublicBookOpening> PublicBookOpener::_open(QString sourceId, bool refused, QString prompt, QString title,
                                                       QString author, Steps steps)
{
    // The opener may be destroyed during any await below, so members are used after one only while
    // this pointer is set. The parameters are taken by value because they must last as long as the
    // coroutine.
    QPointer<PublicBookOpener> self(this);
    auto outcome = std::make_shared<PublicBookOpening>();
    // The order matters: a refused book does not reach _begin, so no id is reserved that would
    // have to be released.
    if (refused || !_begin(sourceId)) {
        PublicBookOpening ignored = *outcome;
        co_return ignored;
    }
    outcome->started = true;
    // Runs with the id already reserved, so repeated clicks during sign-in are ignored. An empty
    // token means that sign-in did not succeed, with the reason in outcome, or that the opener is
    // gone.
    QCoro::Task<std::optional<QString>> signingIn = _signedInToken(prompt, outcome);
    const std::optional<QString> token = co_await signingIn;
    if (self && token) {
        // Stays empty when _startSession raises; the dialog then goes with the Session that
        // function made, and _fail gets a null pointer.
        std::shared_ptr<Session> session;
        std::exception_ptr failure;
        try {
            QCoro::Task<std::shared_ptr<Session>> starting = _startSession(*token, title, author);
            session = co_await starting;
            QCoro::Task<> running = steps(*token, session, outcome);
            co_await running;
        } catch (...) {
            // Kept for after the try block, so that the modal dialog is closed before a message is
            // shown.
            failure = std::current_exception();
        }
        if (self && session)
            session->closeDialog();
        // With the opener gone there is no view to tell, so the failure is returned as a cancel.
        if (self && failure)
            _fail(session.get(), *outcome, failure, title);
        else if (failure)
            outcome->canceled = true;
    }
    // Releases the id so the work can be opened again, also when sign-in gave no token.
    if (self)
        _end(sourceId);
    PublicBookOpening result = *outcome;
    co_return result;
}

void PublicBookOpener::_fail(Session *session, PublicBookOpening &outcome, const std::exception_ptr &failure,
                             const QString &title)
{
    QString text;
    std::optional<WriteFailure> writeFailure;
    try {
        // Raised again to sort it by type. The cancel exception is itself a std::exception, so its
        // handler has to stand first.
        std::rethrow_exception(failure);
    } catch (const PublicBookImportCanceledException &) {
        outcome.canceled = true;
    } catch (const std::exception &e) {
        text = QString::fromUtf8(e.what());
        if (DatabaseError::isWriteFailure(e))
            writeFailure = DatabaseError::writeFailureOf(e);
    } catch (...) {
        text = QStringLiteral("unknown error");
    }
    // Whatever failed after a cancel is the cancel's doing.
    if (outcome.canceled || (session && session->canceled)) {
        // For example, a cancel aborts a download, which may then fail with a network error: it is
        // reported as cancelled, with no book and no message.
        outcome.canceled = true;
        outcome.book.reset();
        return;
    }
    const QString message = kPublicOpenerErrorPrefix + text;
    qCWarning(lcCatalogue).noquote() << message;
    if (writeFailure) {
        // The import left nothing behind; why, in plain words.
        const AppLocalizations &l10n = AppLocalizations::english();
        // The outcome gets the English wording, while the view receives the title and the failure
        // and words its own notice.
        outcome.error = WriteFailureNotice::text(l10n.importFailedBook(title), *writeFailure, l10n);
        _view->showWriteFailure(title, *writeFailure);
        return;
    }
    outcome.error = message;
    _view->showMessage(message);
}

QCoro::Task<std::optional<QString>> PublicBookOpener::_signedInToken(QString prompt,
                                                                      std::shared_ptr<PublicBookOpening> outcome)
{
    QPointer<PublicBookOpener> self(this);
    std::optional<QString> startFailure;
    // Works in three stages: start the account service, require a signed-in account, then ask for
    // the token. Unless the opener is gone, each empty answer leaves its reason in outcome->error.
    if (_deps.startAccount) {
        try {
            QCoro::Task<> starting = _deps.startAccount();
            co_await starting;
        } catch (const std::exception &e) {
            startFailure = QString::fromUtf8(e.what());
        }
    }
    // Tested before the failure is looked at, since reporting it needs the view.
    if (!self)
        co_return std::nullopt;
    if (startFailure) {
        const QString text = QStringLiteral("Failed to connect to authentication service: ") + *startFailure;
        qCWarning(lcCatalogue).noquote() << text;
        // Said on screen too (without it Read would do nothing visible), in
        // plain words: the technical line stays behind the details.
        outcome->error = AppLocalizations::english().readingNeedsAccountService();
        outcome->details = text;
        _view->showAccountServiceUnreachable(text);
        co_return std::nullopt;
    }
    if (!_deps.account || !_deps.account->isSignedIn()) {
        // The login popup carries the prompt, so the view shows no message of its own here.
        if (_deps.account)
            _deps.account->setShowLoginPopup(true, prompt);
        outcome->error = prompt;
        co_return std::nullopt;
    }
    std::optional<QString> token;
    try {
        QCoro::Task<std::optional<QString>> asking = _deps.account->getIdToken();
        token = co_await asking;
    } catch (const std::exception &e) {
        // Just logged: the token stays empty, and the check below tells the user to log in again.
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to get ID token: ") + QString::fromUtf8(e.what());
    }
    if (!self)
        co_return std::nullopt;
    if (!token || token->isEmpty()) {
        const QString text = QStringLiteral("Authentication failed. Please login again.");
        outcome->error = text;
        _view->showMessage(text);
        co_return std::nullopt;
    }
    co_return token;
}

void PublicBookOpener::_remember(const std::shared_ptr<Session> &session)
{
    // Dropping ended sessions here keeps the list from growing with each opening.
    std::erase_if(_sessions, [](const std::weak_ptr<Session> &weak) { return weak.expired(); });
    _sessions.push_back(session);
}

std::function<void()> PublicBookOpener::_cancelOf(const std::shared_ptr<Session> &session)
{
    // The session owns the dialog that receives this callback; a shared pointer in it would be a
    // cycle that keeps both alive.
    const std::weak_ptr<Session> weak = session;
    return [weak] {
        if (const std::shared_ptr<Session> running = weak.lock())
            running->cancel();
    };
}

QCoro::Task<std::shared_ptr<PublicBookOpener::Session>> PublicBookOpener::_startSession(QString token, QString title,
                                                                                       QString author)
{
    QPointer<PublicBookOpener> self(this);
    auto session = std::make_shared<Session>();
    session->progress = std::make_unique<PublicBookImportProgressHolder>(
        PublicBookImportProgress{0.0, QStringLiteral("Initializing..."), QString()});
    // The dialog comes up before the headers and requests are made, so the user sees progress and
    // can cancel from the start.
    const std::function<void()> onCancel = _cancelOf(session);
    session->dialog = _view->showImportDialog(title, author, session->progress.get(), onCancel);
    // Registered before the first await, so that the destructor can already cancel this session.
    _remember(session);
    PublicBookRequests::Headers headers;
    if (_deps.clientHeaders) {
        QCoro::Task<PublicBookRequests::Headers> building = _deps.clientHeaders->buildClientHeaders();
        headers = co_await building;
        // The dependencies are read again below, which needs a living opener.
        if (!self)
            throw PublicBookImportCanceledException();
    }
    std::shared_ptr<HttpClient> http =
        _deps.makeHttpClient ? _deps.makeHttpClient() : std::make_shared<NetworkHttpClient>();
    session->requests = std::make_shared<PublicBookRequests>(http, _deps.apiBaseUrl, token, headers);
    session->requests->setDownloadStallTimeout(_deps.downloadStallTimeout);
    // A cancel during the wait for the headers found no requests to stop, so it is passed on to
    // the new ones.
    if (session->canceled)
        session->requests->cancel();
    session->throwIfCanceled();
    co_return session;
}

QCoro::Task<QByteArray> PublicBookOpener::_download(std::shared_ptr<Session> session, QString url, Kind kind)
{
    const PublicBookRequests::ProgressCallback onProgress = publicOpenerDownloadProgress(session->progress.get());
    const PublicBookRequests::DownloadKind downloadKind =
        kind == Kind::aozora ? PublicBookRequests::DownloadKind::aozora : PublicBookRequests::DownloadKind::gutenberg;
    QCoro::Task<QByteArray> downloading = session->requests->download(url, downloadKind, onProgress);
    const QByteArray bytes = co_await downloading;
    // The flag alone is enough here, because nothing of the opener is used after the await;
    // callers run the full check themselves.
    session->throwIfCanceled();
    co_return bytes;
}

QCoro::Task<> PublicBookOpener::_aozoraSteps(AozoraBook work, QString token, std::shared_ptr<Session> session,
                                             std::shared_ptr<PublicBookOpening> outcome)
{
    QPointer<PublicBookOpener> self(this);
    session->set(0.0, QStringLiteral("Requesting book cache..."));
    // Comes before the library lookup, so a work whose file is already on disk waits for this
    // answer too.
    QCoro::Task<PublicBookRequests::AozoraCache> caching =
        session->requests->requestAozoraCache(work.workId, work.htmlFileUrl, work.title, work.authorLabel());
    const PublicBookRequests::AozoraCache cache = co_await caching;
    session->check(self);

    const QString sourceId = QStringLiteral("aozora:") + work.workId;
    const std::optional<Book> existing = findBySourceId(sourceId);
    Book book;
    // Three cases: a row with its file is opened as it is, a row without its file is restored
    // under the same uuid, and no row means a new import.
    if (existing && publicOpenerFileExists(*existing)) {
        book = *existing;
    } else if (existing) {
        session->set(0.0, QStringLiteral("Restoring book..."));
        QCoro::Task<QByteArray> downloading = _download(session, cache.url, Kind::aozora);
        const QByteArray bytes = co_await downloading;
        session->check(self);
        // Set as soon as the bytes have arrived, so it stays true if a later step fails.
        outcome->downloaded = true;
        QCoro::Task<Book> restoring = _restoreAozoraBook(*existing, bytes);
        book = co_await restoring;
        session->check(self);
        outcome->restored = true;
    } else {
        session->set(0.0, QStringLiteral("Downloading book..."));
        QCoro::Task<QByteArray> downloading = _download(session, cache.url, Kind::aozora);
        const QByteArray bytes = co_await downloading;
        session->check(self);
        outcome->downloaded = true;
        session->set(1.0, QStringLiteral("Importing to library..."), PublicBookImportDialog::formatBytes(bytes.size()));
        const std::optional<QString> author = work.authorLabel();
        QCoro::Task<Book> importing = _deps.books->importAozoraBookFromZipBytes(author, work.title, work.workId, bytes);
        book = co_await importing;
        session->check(self);
        // Just a new import is offered for upload; the restore branch leaves this out.
        QCoro::Task<> uploading = _uploadWhenAutomatic(book, token);
        co_await uploading;
        session->check(self);
    }
    // Recorded before the reader is opened, so the outcome names the book whatever happens there.
    outcome->book = book;
    // The modal dialog has to be gone before the reader appears.
    session->closeDialog();
    QCoro::Task<> opening = _openReader(book, QStringLiteral("aozora"));
    co_await opening;
}

QCoro::Task<> PublicBookOpener::_gutenbergSteps(GutenbergBook catalogueBook, QString token,
                                                std::shared_ptr<Session> session,
                                                std::shared_ptr<PublicBookOpening> outcome)
{
    QPointer<PublicBookOpener> self(this);
    const QString bookId = catalogueBook.bookId();
    const QString sourceId = QStringLiteral("gutenberg:") + bookId;
    // openGutenbergBook refuses books without an address, so the empty fallback does not arise by
    // that way in.
    const QString epubUrl = catalogueBook.epubUrl().value_or(QString());
    session->set(0.0, QStringLiteral("Checking library status..."));
    // The library is asked first here: with the file on disk no request is sent at all.
    const std::optional<Book> existing = findBySourceId(sourceId);
    Book book;
    if (existing && publicOpenerFileExists(*existing)) {
        book = *existing;
    } else if (existing) {
        session->set(0.0, QStringLiteral("Restoring book..."));
        QCoro::Task<> restoring = _restoreImportedBook(*existing, catalogueBook, token, session);
        co_await restoring;
        session->check(self);
        outcome->downloaded = true;
        outcome->restored = true;
        // The restore returns no book and the earlier row may hold an old path, so the row is read
        // again. It may also have been deleted meanwhile, which ends the opening with an error.
        const std::optional<Book> restored =
            _deps.database ? _deps.database->getBookByUuid(existing->uuid, existing->userId) : std::nullopt;
        if (!restored)
            throw std::runtime_error("The book was removed while it was restored");
        book = *restored;
    } else {
        // No fraction makes the bar sweep, as the length of a server request is unknown.
        session->set(std::nullopt, QStringLiteral("Checking cache status..."));
        QCoro::Task<PublicBookRequests::GutenbergCacheStatus> asking = session->requests->gutenbergCacheStatus(bookId);
        const PublicBookRequests::GutenbergCacheStatus status = co_await asking;
        session->check(self);
        std::optional<QString> url;
        // A cached status without a usable address counts as not cached.
        if (status.cached && status.url && !status.url->isEmpty()) {
            url = status.url;
        } else {
            session->set(std::nullopt, QStringLiteral("Caching book on server..."));
            // A failed cache request does not end the opening; the download then uses the
            // catalogue's own address.
            std::optional<QString> cacheFailure;
            try {
                QCoro::Task<std::optional<QString>> caching = session->requests->cacheGutenbergBook(
                    bookId, epubUrl, catalogueBook.title, catalogueBook.authorLabel());
                url = co_await caching;
            } catch (const PublicBookImportCanceledException &) {
                // Passed on by itself, since the next handler would take the cancel for a cache
                // failure.
                throw;
            } catch (const std::exception &e) {
                cacheFailure = QString::fromUtf8(e.what());
            }
            // Comes before the log line, so a cancel during the request does not leave a warning
            // about the cache.
            session->check(self);
            if (cacheFailure)
                qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to warm Gutenberg R2 cache: ") + *cacheFailure;
        }
        // The server's copy is preferred; a missing or empty address falls back to the one in the
        // catalogue.
        const QString address = url && !url->isEmpty() ? *url : epubUrl;
        QCoro::Task<QByteArray> downloading = _download(session, address, Kind::gutenberg);
        const QByteArray bytes = co_await downloading;
        session->check(self);
        outcome->downloaded = true;
        session->set(1.0, QStringLiteral("Importing to library..."), PublicBookImportDialog::formatBytes(bytes.size()));
        QCoro::Task<Book> importing = _deps.books->importGutenbergBookFromEpubBytes(
            catalogueBook.authorLabel(), bookId, bytes, catalogueBook.languages, catalogueBook.title);
        book = co_await importing;
        session->check(self);
        QCoro::Task<> uploading = _uploadWhenAutomatic(book, token);
        co_await uploading;
        session->check(self);
    }
    outcome->book = book;
    session->closeDialog();
    QCoro::Task<> opening = _openReader(book, QStringLiteral("epub"));
    co_await opening;
}

QCoro::Task<Book> PublicBookOpener::_restoreAozoraBook(Book book, QByteArray zipBytes)
{
    QPointer<PublicBookOpener> self(this);
    // The book's own folder: the recorded path may come from another device
    // and point anywhere.
    const QString folder = BookFolders::bookFolder(_deps.books->documentsFolder(), book.uuid);
    if (folder.isEmpty())
        throw std::runtime_error(QStringLiteral("%1 is not a canonical UUID").arg(book.uuid).toStdString());
    // Unpacking runs on a worker, so the thread of the window stays free.
    QFuture<AozoraZipExtractor::Outcome> extracting = publicOpenerExtraction(zipBytes, folder);
    const AozoraZipExtractor::Outcome extracted = co_await extracting;
    if (!self)
        throw PublicBookImportCanceledException();
    // The extractor reports failure through an empty result with a text; here it becomes an
    // exception that _fail can show.
    if (!extracted.result)
        throw std::runtime_error(extracted.error.toStdString());
    const QString htmlPath = extracted.result->htmlPath;
    // Only the path: the row read before the download may be stale by now.
    BooksCompanion fields;
    fields.filePath = htmlPath;
    // A false answer means no row was updated: the book was deleted while its archive was
    // downloaded or unpacked.
    if (!_deps.database->updateBookFields(book.uuid, book.userId, fields))
        throw std::runtime_error("The book was removed while it was restored");
    _deps.database->updateBookLocalState(book.uuid, book.userId, htmlPath, std::nullopt, true);
    _deps.books->cacheStoredBookFileSize(book.uuid, extracted.result->htmlSize);
    // The row was written straight to the database, past the book service, so its listeners are
    // told from here.
    emit _deps.books->changed();
    // Read back so the caller gets the row as stored, with the new path.
    const std::optional<Book> restored = _deps.database->getBookByUuid(book.uuid, book.userId);
    if (!restored)
        throw std::runtime_error("The book was removed while it was restored");
    const Book result = *restored;
    co_return result;
}

QCoro::Task<> PublicBookOpener::_restoreImportedBook(Book book, GutenbergBook catalogueBook, QString token,
                                                     std::shared_ptr<Session> session)
{
    QPointer<PublicBookOpener> self(this);
    const QString bookId = catalogueBook.bookId();
    // Tries up to three sources in order: the server's cached copy, the user's cloud copy, then a
    // copy the server is asked to cache, with the catalogue's address behind it. The first that
    // delivers ends the search.
    QCoro::Task<PublicBookRequests::GutenbergCacheStatus> asking = session->requests->gutenbergCacheStatus(bookId);
    const PublicBookRequests::GutenbergCacheStatus status = co_await asking;
    session->check(self);
    if (status.cached && status.url && !status.url->isEmpty()) {
        QCoro::Task<QByteArray> downloading = _download(session, *status.url, Kind::gutenberg);
        const QByteArray bytes = co_await downloading;
        session->check(self);
        // Installs into the existing book, so its uuid and row are kept. This path returns without
        // a check of its own; _gutenbergSteps checks right after.
        QCoro::Task<QString> installing = _deps.books->installEpubBytesForBook(book, bytes);
        co_await installing;
        co_return;
    }

    // A failed cloud download is kept, not raised: it leads on to the next source and is the
    // reason reported if there is none.
    std::optional<QString> cloudFailure;
    try {
        QCoro::Task<QString> fetching = _deps.books->downloadBookFromCloud(book, token);
        co_await fetching;
    } catch (const std::exception &e) {
        cloudFailure = QString::fromUtf8(e.what());
    }
    // The handler above also catches a cancel; this check turns it back into one before another
    // source is tried.
    session->check(self);
    if (!cloudFailure)
        co_return;

    const std::optional<QString> epubUrl = catalogueBook.epubUrl();
    // With no address left to try, the cloud failure is what the user gets to see.
    if (!epubUrl)
        throw std::runtime_error(cloudFailure->toStdString());
    std::optional<QString> url;
    std::optional<QString> cacheFailure;
    try {
        QCoro::Task<std::optional<QString>> caching =
            session->requests->cacheGutenbergBook(bookId, *epubUrl, catalogueBook.title, catalogueBook.authorLabel());
        url = co_await caching;
    } catch (const PublicBookImportCanceledException &) {
        throw;
    } catch (const std::exception &e) {
        cacheFailure = QString::fromUtf8(e.what());
    }
    session->check(self);
    if (cacheFailure)
        qCWarning(lcCatalogue).noquote() << QStringLiteral("Failed to warm Gutenberg R2 cache in restore: ")
                + *cacheFailure;
    // Same choice as for a new import: the server's address if it gave one, else the catalogue's.
    const QString address = url && !url->isEmpty() ? *url : *epubUrl;
    QCoro::Task<QByteArray> downloading = _download(session, address, Kind::gutenberg);
    const QByteArray bytes = co_await downloading;
    session->check(self);
    QCoro::Task<QString> installing = _deps.books->installEpubBytesForBook(book, bytes);
    co_await installing;
}

QCoro::Task<> PublicBookOpener::_uploadWhenAutomatic(Book book, QString token)
{
    // A missing setting function counts as switched off. The setting is read after the import, so
    // a change made during the download counts.
    if (!_deps.autoCloudSync || !_deps.autoCloudSync())
        co_return;
    QCoro::Task<> uploading = _deps.books->syncBookToCloud(book, token);
    co_await uploading;
}

QCoro::Task<> PublicBookOpener::_openReader(Book book, QString format)
{
    QPointer<PublicBookOpener> self(this);
    // With the reader switched off the opening still succeeds, and the outcome holds the book.
    if (!_deps.openReader)
        co_return;
    ReaderWindowArguments arguments;
    arguments.bookUuid = book.uuid;
    arguments.filePath = book.filePath;
    arguments.format = format;
    arguments.title = book.title;
    arguments.userId = _readerUserId();
    QString failure;
    // A reader window is tried first. Without a registry, or when opening the window raises, the
    // reason is logged and the current window takes the book instead.
    if (_deps.registry) {
        try {
            QCoro::Task<> opening = openDesktopReaderWindow(*_deps.registry, arguments);
            co_await opening;
            // Leaves here on success, so the code below runs just for the two failure cases.
            co_return;
        } catch (const std::exception &e) {
            failure = QString::fromUtf8(e.what());
        }
    } else {
        failure = QStringLiteral("no window registry");
    }
    qCWarning(lcApp).noquote() << QStringLiteral("Failed to open multi-window reader: ") + failure;
    // The opener may have gone during the await, and a screen no longer shown should not get a
    // reader page pushed onto it.
    if (self && _view->isShown())
        _view->openInWindowReader(book);
}
