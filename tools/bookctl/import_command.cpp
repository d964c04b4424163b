// quorvel-bookctl import [--documents DIR] [--user ID] [--reuse] FILE...
//
// Imports each file into the library under DIR (the program's documents
// folder by default) for the user ("guest" by default), in order, and prints
// one JSON object per file:
//   {"file", "ok", "error", "newlyImported", "book": {...} or null}
// --reuse goes through importOrReuseFromPath (a book already in the library
// is answered instead of imported again). Exit code 0 when every file was
// imported or reused, 1 otherwise.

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

// Imports files one after another into a user's library and prints a JSON object for each.
// runImport prepares the folder, opens the database and sets the service's user before the first
// import, then waits for importOne on each path. importOne fills an ImportAnswer and catches its
// own exceptions, so one bad file does not stop those after it. Whether the answer holds a book
// decides "ok", and one file without a book is enough to make the exit code 1.
struct ImportAnswer
{
    std::optional<Book> book;
    bool newlyImported = false;
    bookctl::Failure error;
};

nlohmann::ordered_json text(const std::optional<QString> &value)
{
    return value ? nlohmann::ordered_json(value->toStdString()) : nlohmann::ordered_json(nullptr);
}

// The path is taken by value so that it lives in the coroutine's frame across suspensions. The
// service and the answer are not copied and must stay alive until the task ends.
QCoro::Task<> importOne(BookService &books, QString path, bool reuse, ImportAnswer *answer)
{
    try {
        if (reuse) {
            const std::pair<std::optional<Book>, bool> result = co_await books.importOrReuseFromPath(path);
            answer->book = result.first;
            answer->newlyImported = result.second;
            // The reuse call can come back without a book and without throwing, so the answer
            // needs a text of its own here; otherwise "ok" would be false with no reason given.
            if (!result.first)
                answer->error = QStringLiteral("The file could not be imported (the reason is in the log)");
        } else {
            QCoro::Task<Book> importing = books.importBook(path);
            answer->book = co_await importing;
            answer->newlyImported = true;
        }
    } catch (const std::exception &e) {
        // A failed import leaves no book to take a title from, so the message uses one derived
        // from the file name.
        const QString title = BookService::_placeholderTitleFromFileName(QFileInfo(path).fileName());
        answer->error = bookctl::failureOf(e, AppLocalizations::english().importFailedBook(title));
    }
}

nlohmann::ordered_json bookJson(const Book &book)
{
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["uuid"] = book.uuid.toStdString();
    row["title"] = book.title.toStdString();
    row["author"] = text(book.author);
    row["language"] = text(book.language);
    row["format"] = book.format.toStdString();
    row["filePath"] = book.filePath.toStdString();
    row["coverPath"] = text(book.coverPath);
    row["sourceMd5"] = text(book.sourceMd5);
    row["importStatus"] = text(book.importStatus);
    row["importError"] = text(book.importError);
    // A missing date and an invalid one both print as null; a valid one is cut to its day, such as
    // 1998-03-05.
    row["publishDate"] = book.publishDate && book.publishDate->isValid()
                             ? nlohmann::ordered_json(book.publishDate->date().toString(Qt::ISODate).toStdString())
                             : nlohmann::ordered_json(nullptr);
    return row;
}

} // namespace

int runImport(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    const bool reuse = bookctl::takeFlag(args, QStringLiteral("--reuse"));
    if (!bookctl::onlyOperandsLeft(args) || args.isEmpty())
        return 2;
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    // mkpath also succeeds when the folder already exists, so a failure here means the folder
    // cannot be used. Unlike a command that needs an existing library, this one does not ask for
    // the database file beforehand.
    if (!QDir().mkpath(folder))
        return bookctl::fail(QStringLiteral("Cannot create %1").arg(folder));
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    bool allImported = true;
    try {
        AppDatabase db(QueryExecutor::forFile(file));
        BookService books(db, folder);
        books.setCurrentUserId(userId);
        for (const QString &path : std::as_const(args)) {
            // A fresh answer per file, so no book or error carries over from the previous one.
            ImportAnswer answer;
            waitForTask(importOne(books, QFileInfo(path).absoluteFilePath(), reuse, &answer));
            const bool ok = answer.book.has_value();
            allImported = allImported && ok;
            nlohmann::ordered_json out = nlohmann::ordered_json::object();
            out["file"] = path.toStdString();
            out["ok"] = ok;
            out["error"] = ok ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(answer.error.message.toStdString());
            // False for a failed file, whatever the answer's flag holds.
            out["newlyImported"] = ok && answer.newlyImported;
            out["book"] = ok ? bookJson(*answer.book) : nlohmann::ordered_json(nullptr);
            bookctl::printJson(out);
            bookctl::printDetails(answer.error);
        }
    } catch (const std::exception &e) {
        // Reached by failures outside importOne, such as opening the database. They end the run,
        // and the files not yet handled are left out.
        return bookctl::fail(bookctl::failureOf(e));
    }
    return allImported ? 0 : 1;
}
