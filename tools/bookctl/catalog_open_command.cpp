// quorvel-bookctl catalog open aozora WORK_ID|gutenberg BOOK_ID --api URL --token TOKEN
//                 [--documents DIR] [--user ID] [--no-window]
//
// Opens a work of an installed catalogue as its screen does, against the
// back end at URL as the user signed in with TOKEN: the service's cache is
// asked, the work is downloaded and imported (or a library book of the same
// source id is used, its missing file restored). Prints one line per
// progress record {"progress", "message", "detail"} and then {"ok", "error",
// "bookUuid", "filePath", "format", "cloudId", "downloaded", "restored"}.
// The tool has no windows: unless --no-window, the failed reader window is
// logged as the app logs it.

#include "bookctl/bookctl_command.h"
#include "bookctl/token_account.h"

#include "core/database/app_database.h"
#include "core/network/backend_endpoints.h"
#include "core/network/client_headers.h"
#include "core/utils/clock.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "features/books/public_import/public_book_import_progress_holder.h"
#include "features/books/public_import/public_book_opener.h"
#include "features/books/book_service.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "platform/platform_folders.h"
#include "platform/preferences_store.h"
#include "services/asset_manager.h"
#include "core/utils/task_wait.h"

#include <QDir>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <iostream>
#include <optional>

namespace {

// Looks up one work in an installed catalogue and has PublicBookOpener open it as a library book,
// printing progress and one outcome record. runCatalogOpen checks the words, builds both catalogue
// services, finds the work in the chosen one and then sets up the library, the account and the
// opener. ConsoleOpenerView stands where the app has its dialogs and prints the progress holder's
// changes. The capture coroutines keep an exception as a bookctl::Failure, and failOpen gives such
// a failure the same record as a finished opening.
nlohmann::ordered_json openTextOrNull(const std::optional<QString> &text)
{
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

// progress is optional: null means that no share is known, which differs from 0.
void printOpenProgress(const PublicBookImportProgress &value)
{
    nlohmann::ordered_json record = nlohmann::ordered_json::object();
    record["progress"] = value.progress ? nlohmann::ordered_json(*value.progress) : nlohmann::ordered_json(nullptr);
    record["message"] = value.message.toStdString();
    record["detail"] = value.detail.toStdString();
    bookctl::printJson(record);
}

// The opening's dialog as lines on standard output.
class ConsoleOpenerView final : public PublicBookOpenerView
{
public:
    // Hides the base class's Dialog inside this view, so make_unique<Dialog>() below builds this
    // one. Lines already printed need no closing, hence the empty close().
    class Dialog final : public PublicBookOpenerView::Dialog
    {
    public:
        void close() override {}
    };

    // The two texts and the callback are left unnamed because the console does not use them; only
    // the progress holder matters.
    std::unique_ptr<PublicBookOpenerView::Dialog> showImportDialog(const QString &, const QString &,
                                                                   PublicBookImportProgressHolder *progress,
                                                                   std::function<void()>) override
    {
        // The signal reports later changes only, so the value at the start is printed by hand.
        printOpenProgress(progress->value());
        // The holder is both sender and context, so the connection ends with it and the lambda
        // cannot run with a dangling pointer.
        QObject::connect(progress, &PublicBookImportProgressHolder::changed, progress,
                         [progress] { printOpenProgress(progress->value()); });
        return std::make_unique<Dialog>();
    }
    // Messages go to standard error, which keeps standard output to JSON records.
    void showMessage(const QString &message) override { std::cerr << message.toStdString() << "\n"; }
    bool isShown() const override { return false; }
    void openInWindowReader(const Book &) override {}
};

// Prints the closing record and returns the exit code. The book's fields are printed whenever a
// book is there, even if the opening did not succeed.
int printOpenOutcome(const PublicBookOpening &opening)
{
    // The absence of an error is not enough: an opening that never started or was cancelled may
    // carry no error text, so all four conditions count.
    const bool ok = opening.started && !opening.canceled && !opening.error && opening.book;
    std::optional<QString> error = opening.error;
    // Supplies a text for the outcomes that bring none. After this, error is filled whenever ok is
    // false, which the dereference further down needs.
    if (!ok && !error)
        error = opening.canceled ? QStringLiteral("Import canceled by user")
                                 : QStringLiteral("The work is being opened already or has no EPUB address");
    const std::optional<Book> &book = opening.book;
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ok"] = ok;
    out["error"] = openTextOrNull(ok ? std::nullopt : error);
    out["bookUuid"] = openTextOrNull(book ? std::optional<QString>(book->uuid) : std::nullopt);
    out["filePath"] = openTextOrNull(book ? std::optional<QString>(book->filePath) : std::nullopt);
    out["format"] = openTextOrNull(book ? std::optional<QString>(book->format) : std::nullopt);
    // cloudId is optional already, so it needs no wrapping as the plain texts above do.
    out["cloudId"] = openTextOrNull(book ? book->cloudId : std::nullopt);
    out["downloaded"] = opening.downloaded;
    out["restored"] = opening.restored;
    bookctl::printJson(out);
    // Details are printed apart from the record, and only for an opening that failed.
    if (!ok && opening.details) {
        bookctl::Failure failure(*error);
        failure.details = *opening.details;
        bookctl::printDetails(failure);
    }
    return ok ? 0 : 1;
}

// Like capture in the catalogue command, but keeps a whole Failure, so the details survive along
// with the message. After a throw, value stays empty.
template<typename T>
QCoro::Task<> captureOpen(QCoro::Task<T> task, std::optional<T> *value, bookctl::Failure *error)
{
    try {
        *value = co_await task;
    } catch (const std::exception &failure) {
        *error = bookctl::failureOf(failure);
    }
}

// Success leaves error untouched, so its empty message is what tells the caller to go on.
QCoro::Task<> captureOpenVoid(QCoro::Task<> task, bookctl::Failure *error)
{
    try {
        co_await task;
    } catch (const std::exception &failure) {
        *error = bookctl::failureOf(failure);
    }
}

// Wraps a failure that came before or outside an opening. Only the error is set, so the record has
// ok false and null book fields, and the details are printed from the Failure itself.
int failOpen(const bookctl::Failure &error)
{
    PublicBookOpening opening;
    opening.error = error.message;
    const int code = printOpenOutcome(opening);
    bookctl::printDetails(error);
    return code;
}

} // namespace

// Returns 2 for wrong words without printing; after that, failures go through failOpen and give 1.
int runCatalogOpen(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString api = bookctl::takeOption(args, QStringLiteral("--api"));
    const QString token = bookctl::takeOption(args, QStringLiteral("--token"));
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    const bool noWindow = bookctl::takeFlag(args, QStringLiteral("--no-window"));
    if (!bookctl::onlyOperandsLeft(args) || args.size() != 2 || api.isEmpty() || token.isEmpty())
        return 2;
    const QString catalogue = args.at(0);
    const QString id = args.at(1);
    // The flag matters for gutenberg only. An aozora id is used as text, so it may fail this parse
    // without harm, while "gutenberg abc" is refused.
    bool numeric = false;
    const qint64 gutenbergId = id.toLongLong(&numeric);
    if (catalogue != QLatin1String("aozora") && (catalogue != QLatin1String("gutenberg") || !numeric))
        return 2;
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    // mkpath also creates missing parents and succeeds when the folder exists already.
    if (!QDir().mkpath(folder))
        return failOpen(QStringLiteral("Cannot create %1").arg(folder));

    QTemporaryDir preferencesDir;
    PreferencesStore preferences(preferencesDir.filePath(QStringLiteral("preferences.ini")));
    SystemClock clock;
    AssetManager assets(preferences, BackendEndpoints{}, clock);
    // Has to match the folder the catalogue install command uses, or the installed catalogue is
    // not found: with "--documents /tmp/lib" that is /tmp/lib/support.
    const QString support = documents.isEmpty() ? PlatformFolders::applicationSupportFolder()
                                                 : QDir(folder).filePath(QStringLiteral("support"));
    // Both services are built whichever catalogue is named, because the BookService below is given
    // both.
    AozoraDatabaseService aozora(assets, nullptr, folder);
    GutenbergDatabaseService gutenberg(assets, nullptr, clock, support);
    int code = 1;
    try {
        std::optional<AozoraBook> work;
        std::optional<GutenbergBook> book;
        // The outer optional tells whether the lookup finished, the inner one whether it found the
        // work. A throw leaves the outer one empty and fills error.
        std::optional<std::optional<AozoraBook>> foundWork;
        std::optional<std::optional<GutenbergBook>> foundBook;
        bookctl::Failure error;
        if (catalogue == QLatin1String("aozora")) {
            waitForTask(captureOpenVoid(aozora.initialize(), &error));
            // The lookup needs an opened catalogue, so it is skipped when initialize() failed, and
            // the first error is kept.
            if (error.message.isEmpty())
                waitForTask(captureOpen<std::optional<AozoraBook>>(aozora.getBookById(id), &foundWork, &error));
            if (foundWork)
                work = *foundWork;
        } else {
            waitForTask(captureOpenVoid(gutenberg.initialize(), &error));
            if (error.message.isEmpty())
                waitForTask(
                    captureOpen<std::optional<GutenbergBook>>(gutenberg.getBookById(gutenbergId), &foundBook, &error));
            if (foundBook)
                book = *foundBook;
        }
        // Two cases end here: an error, or a clean lookup that found nothing, which gets its own
        // message. Past this point exactly one of work and book is filled.
        if (!error.message.isEmpty() || (!work && !book)) {
            code = failOpen(error.message.isEmpty()
                                ? bookctl::Failure(QStringLiteral("No work %1 in the %2 catalogue").arg(id, catalogue))
                                : error);
        } else {
            // The library is opened only once the work is known. The opener holds pointers to the
            // objects declared before it, and reverse destruction removes it first.
            AppDatabase db(QueryExecutor::forFile(QDir(folder).filePath(QStringLiteral("quorvel.sqlite"))));
            BookService books(db, folder);
            books.setApiBaseUrl(api);
            books.setCurrentUserId(userId);
            books.setCatalogues(&aozora, &gutenberg);
            TokenAccount account(userId, token);
            ClientHeaders headers;
            PublicBookOpener::Dependencies deps;
            deps.books = &books;
            deps.database = &db;
            deps.account = &account;
            deps.apiBaseUrl = api;
            deps.clientHeaders = &headers;
            // With --no-window the opener is told not to open a reader at all, so the view is not
            // asked for one.
            deps.openReader = !noWindow;
            PublicBookOpener opener(deps, std::make_unique<ConsoleOpenerView>());
            std::optional<PublicBookOpening> opening;
            if (work)
                waitForTask(captureOpen<PublicBookOpening>(opener.openAozoraWork(*work), &opening, &error));
            else
                waitForTask(captureOpen<PublicBookOpening>(opener.openGutenbergBook(*book), &opening, &error));
            // opening is empty only when the task threw, and then error holds the reason. An
            // opening that ended badly without a throw is handled by printOpenOutcome.
            code = opening ? printOpenOutcome(*opening) : failOpen(error);
        }
    } catch (const std::exception &failure) {
        // Catches what is thrown outside the captured tasks, for example while the library is
        // being opened.
        code = failOpen(bookctl::failureOf(failure));
    }
    // Comes after the try block, so both services are disposed on success and failure alike, and
    // the BookService that points to them is already gone.
    aozora.dispose();
    gutenberg.dispose();
    return code;
}
