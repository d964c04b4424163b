// quorvel-bookctl delete UUID [--local-file] [--documents DIR] [--user ID]
//
// Deletes the user's book (its rows, records and folder) as the library
// does, or with --local-file only its book file, and prints
// {"ok": bool, "error": text or null}.

#include "bookctl/bookctl_command.h"

#include "core/database/app_database.h"
#include "features/books/book_service.h"
#include "l10n/app_localizations.h"
#include "platform/platform_folders.h"
#include "core/utils/task_wait.h"

#include <QDir>
#include <QFileInfo>

#include <qcoro/qcorotask.h>

#include <exception>

namespace {

// Removes one user's book, or its local file alone, and reports the outcome as JSON and an exit
// code. runDelete finds the book and hands it to this coroutine, which turns an exception into a
// Failure here, where the title is at hand for the message. The Failure stays null on success, and
// answer derives both the JSON and the exit code from it. The service and the Failure are not
// copied into the task, so runDelete waits for it while both are still in scope.
QCoro::Task<> runDeletion(BookService &books, Book book, bool localFileOnly, bookctl::Failure *failure)
{
    try {
        if (localFileOnly)
            co_await books.deleteLocalFile(book);
        else
            co_await books.deleteBook(book);
    } catch (const std::exception &e) {
        const AppLocalizations &l10n = AppLocalizations::english();
        *failure = bookctl::failureOf(e, localFileOnly ? l10n.saveFailedChange() : l10n.deleteFailedBook(book.title));
    }
}

int answer(const bookctl::Failure &failure)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["ok"] = failure.isNull();
    out["error"] = failure.isNull() ? nlohmann::ordered_json(nullptr)
                                    : nlohmann::ordered_json(failure.message.toStdString());
    bookctl::printJson(out);
    bookctl::printDetails(failure);
    return failure.isNull() ? 0 : 1;
}

} // namespace

int runDelete(const QStringList &arguments)
{
    QStringList args = arguments;
    const bool localFileOnly = bookctl::takeFlag(args, QStringLiteral("--local-file"));
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    // The options are taken out first, so what is left must be exactly one UUID; anything else
    // ends in exit code 2 without the JSON answer.
    if (!bookctl::onlyOperandsLeft(args) || args.size() != 1)
        return 2;
    const QString uuid = args.front();
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    // Checked before opening, so a wrong folder is answered as a missing library.
    if (!QFileInfo(file).isFile())
        return answer(bookctl::noLibraryAt(file).message);
    bookctl::Failure failure;
    try {
        AppDatabase db(QueryExecutor::forFile(file));
        const std::optional<Book> book = db.getBookByUuid(uuid, userId);
        if (!book)
            return answer(QStringLiteral("No book %1 of user %2").arg(uuid, userId));
        BookService books(db, folder);
        books.setCurrentUserId(userId);
        waitForTask(runDeletion(books, *book, localFileOnly, &failure));
    } catch (const std::exception &e) {
        // Failures outside the deletion itself, such as opening the database or the lookup, arrive
        // here and have no book title to name.
        failure = bookctl::failureOf(e);
    }
    return answer(failure);
}
