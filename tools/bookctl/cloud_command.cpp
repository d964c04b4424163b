// quorvel-bookctl cloud upload|download|delete|delete-everywhere BOOK_UUID --api URL --token TOKEN
//                       [--documents DIR] [--user ID]
//
// Runs one cloud operation of the book service on the user's book against
// the back end at URL, as the user signed in with TOKEN, and prints
// {"ok": bool, "error": text or null, "state": the book's state afterwards,
//  "filePath": its stored file or null, "cloudId": its cloud id or null}
// (the last two null once the book is gone).

#include "bookctl/bookctl_command.h"

#include "core/database/app_database.h"
#include "core/network/backend_endpoints.h"
#include "services/asset_manager.h"
#include "core/utils/clock.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "features/books/book_service.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "platform/platform_folders.h"
#include "platform/preferences_store.h"
#include "core/utils/task_wait.h"
#include "l10n/app_localizations.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <exception>

namespace {

// Runs one cloud operation on a book in the local library and reports how the book stands
// afterwards. runCloud checks the words, finds the book by uuid and user, and builds a BookService
// with both catalogues attached. runOperation then awaits the chosen call and stores an exception
// in a Failure instead of letting it out, so the state and the row can be read again even after a
// failed operation. answer prints the single record and derives the exit code from that Failure.
// The book, action and token are passed by value, so the coroutine keeps its own copies, while the
// service and the Failure must outlive it.
QCoro::Task<> runOperation(BookService &books, QString action, Book book, QString token, bookctl::Failure *failure)
{
    try {
        if (action == QLatin1String("upload"))
            co_await books.syncBookToCloud(book, token);
        else if (action == QLatin1String("download"))
            co_await books.downloadBookFromCloud(book, token);
        else if (action == QLatin1String("delete"))
            co_await books.deleteBookFromCloud(book, token);
        else
            co_await books.deleteBookEverywhere(book, token);
    } catch (const std::exception &e) {
        // The wording passed to failureOf depends on the action: delete-everywhere names the book
        // that could not be deleted, the other three share the text for a change that was not
        // saved.
        const AppLocalizations &l10n = AppLocalizations::english();
        const QString what = action == QLatin1String("delete-everywhere") ? l10n.deleteFailedBook(book.title)
                                                                           : l10n.saveFailedChange();
        *failure = bookctl::failureOf(e, what);
    }
}

// Only a missing value becomes null; an empty text would stay "", which is why answer checks
// filePath itself.
nlohmann::ordered_json textOrNull(const std::optional<QString> &text)
{
    return text ? nlohmann::ordered_json(text->toStdString()) : nlohmann::ordered_json(nullptr);
}

// A null Failure means success and gives exit code 0. book is empty when it was not found or no
// longer exists, and then filePath and cloudId are both null.
int answer(const bookctl::Failure &failure, const QString &state, const std::optional<Book> &book)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ok"] = failure.isNull();
    out["error"] = textOrNull(failure.isNull() ? std::nullopt : std::optional<QString>(failure.message));
    out["state"] = state.toStdString();
    // A book without a stored file has an empty path, which is turned into null here.
    out["filePath"] = textOrNull(book && !book->filePath.isEmpty() ? std::optional<QString>(book->filePath) : std::nullopt);
    out["cloudId"] = textOrNull(book ? book->cloudId : std::nullopt);
    bookctl::printJson(out);
    bookctl::printDetails(failure);
    return failure.isNull() ? 0 : 1;
}

} // namespace

// Returns 2 for wrong words without output; every later path ends in answer, so one record is
// printed.
int runCloud(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString api = bookctl::takeOption(args, QStringLiteral("--api"));
    const QString token = bookctl::takeOption(args, QStringLiteral("--token"));
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    // This list guards the last branch of runOperation, which takes any action it does not name
    // for delete-everywhere. A new action has to be added in both places.
    const QStringList actions{QStringLiteral("upload"), QStringLiteral("download"), QStringLiteral("delete"),
                              QStringLiteral("delete-everywhere")};
    if (!bookctl::onlyOperandsLeft(args) || args.size() != 2 || !actions.contains(args.front()) || api.isEmpty()
        || token.isEmpty())
        return 2;
    const QString action = args.front();
    const QString uuid = args.at(1);
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    // Checked before the database is opened, so a wrong folder is reported as a missing library.
    if (!QFileInfo(file).isFile())
        return answer(bookctl::noLibraryAt(file).message, QStringLiteral("idle"), std::nullopt);

    // These three are declared outside the try block because the final answer needs them after an
    // exception too. Their starting values describe a book that nothing has happened to: no
    // failure, idle, no row.
    bookctl::Failure failure;
    QString state = QStringLiteral("idle");
    std::optional<Book> after;
    try {
        AppDatabase db(QueryExecutor::forFile(file));
        // The user id is part of the lookup, so another user's book with this uuid counts as not
        // found.
        const std::optional<Book> book = db.getBookByUuid(uuid, userId);
        if (!book)
            return answer(QStringLiteral("No book %1 of user %2").arg(uuid, userId), state, std::nullopt);
        // The installed catalogues, for uploads of catalogue books.
        QTemporaryDir preferencesDir;
        // Throwaway preferences, as the catalogue services need an AssetManager; the folder is
        // removed when the block ends.
        PreferencesStore preferences(preferencesDir.filePath(QStringLiteral("preferences.ini")));
        SystemClock clock;
        AssetManager assets(preferences, BackendEndpoints{}, clock);
        // The same folder rule as in the catalogue commands, so that the catalogues installed
        // there are found.
        const QString support = documents.isEmpty() ? PlatformFolders::applicationSupportFolder()
                                                     : QDir(documents).filePath(QStringLiteral("support"));
        AozoraDatabaseService aozora(assets, nullptr, folder);
        GutenbergDatabaseService gutenberg(assets, nullptr, clock, support);

        BookService books(db, folder);
        books.setApiBaseUrl(api);
        books.setCurrentUserId(userId);
        books.setCatalogues(&aozora, &gutenberg);
        // Does not throw when the operation fails; the reason is in failure, and the next lines
        // run either way.
        waitForTask(runOperation(books, action, *book, token, &failure));
        // Asked of the same BookService that ran the operation, while it still exists.
        state = books.getSyncState(uuid);
        // Read again because *book is the copy from before the operation. Once the book is deleted
        // everywhere there is no row, and the record shows null for its file and cloud id.
        after = db.getBookByUuid(uuid, userId);
        aozora.dispose();
        gutenberg.dispose();
    } catch (const std::exception &e) {
        // Reached by exceptions outside the operation, such as one from opening the database. If
        // it came before the second read, after is still empty.
        failure = bookctl::failureOf(e);
    }
    return answer(failure, state, after);
}
