// quorvel-bookctl list [--documents DIR] [--user ID]
//
// Prints one JSON object per books row of the user ("guest" by default) in
// the library under DIR (the program's documents folder by default).

#include "bookctl/bookctl_command.h"

#include "core/database/app_database.h"
#include "platform/platform_folders.h"

#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

// Reads the books rows of one user and prints each as its own JSON object. runList settles the
// arguments and the database path first, then selects, converts and prints row by row, so objects
// already printed stay on the output if a later row throws. This helper turns an empty optional
// into JSON null, which keeps the same keys in each object.
nlohmann::ordered_json optionalText(const std::optional<QString> &value)
{
    return value ? nlohmann::ordered_json(value->toStdString()) : nlohmann::ordered_json(nullptr);
}

} // namespace

int runList(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    // The command takes no operands, so a leftover word is refused with exit code 2 rather than
    // ignored.
    if (!bookctl::onlyOperandsLeft(args) || !args.isEmpty())
        return 2;
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    if (!QFileInfo(file).isFile())
        return bookctl::fail(bookctl::noLibraryAt(file));
    bookctl::Failure failure;
    try {
        AppDatabase db(QueryExecutor::forFile(file));
        // Sorted by "id", which gives repeated runs over unchanged rows the same order. A user
        // without books gets no output and exit code 0.
        for (const Book &book : db.select(db.books(), Where::eq(QStringLiteral("user_id"), userId), QStringLiteral("id"))) {
            nlohmann::ordered_json row = nlohmann::ordered_json::object();
            row["uuid"] = book.uuid.toStdString();
            row["title"] = book.title.toStdString();
            row["author"] = optionalText(book.author);
            row["format"] = book.format.toStdString();
            row["language"] = optionalText(book.language);
            row["filePath"] = book.filePath.toStdString();
            row["coverPath"] = optionalText(book.coverPath);
            row["importStatus"] = optionalText(book.importStatus);
            row["importError"] = optionalText(book.importError);
            row["isSynced"] = book.isSynced;
            row["cloudId"] = optionalText(book.cloudId);
            row["isPinned"] = book.isPinned;
            row["rate"] = book.rate;
            row["collection"] = optionalText(book.collection);
            row["sourceMd5"] = optionalText(book.sourceMd5);
            bookctl::printJson(row);
        }
        return 0;
    } catch (const std::exception &e) {
        failure = bookctl::failureOf(e);
    }
    // Reached only from the catch above, since a completed listing has already returned 0.
    return bookctl::fail(failure);
}
