// quorvel-bookctl mentions scan BOOK_UUID [--documents DIR] [--user ID]
//
// Scans a library book's chapters for mentioned book titles as the "Quorvel
// Library" dialog does: chapters whose stored mentions match their text keep
// them, the others are detected and stored. Prints the chapters, how many
// were handled, the mentions found and the titles as the dialog lists them
// (grouped, dismissed titles left out, most frequent first). A second run
// over an unchanged book prints the same and writes nothing.

#include "bookctl/bookctl_command.h"

#include "core/database/app_database.h"
#include "features/book_mentions/book_mention_group.h"
#include "features/book_mentions/book_mention_occurrence.h"
#include "features/book_mentions/book_resource_scanner.h"
#include "platform/platform_folders.h"
#include "core/utils/task_wait.h"
#include "l10n/app_localizations.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

QCoro::Task<nlohmann::ordered_json> scanMentions(AppDatabase *db, Book book, QString userId)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::unique_ptr<BookResourceScanner> scanner = co_await BookResourceScanner::open(book);
    if (!scanner) {
        out["ok"] = false;
        out["error"] = BookResourceScanner::unavailableMessage.toStdString();
        out["chapters"] = 0;
        out["scanned"] = 0;
        out["found"] = 0;
        out["groups"] = nlohmann::ordered_json::array();
        co_return out;
    }
    int scanned = 0;
    const BookResourceScanner::ProgressCallback onProgress = [&scanned](int done, int, int) { scanned = done; };
    const std::function<bool()> always;
    const QList<BookMentionRecord> records = co_await scanner->extractAllBookMentions(db, onProgress, always, userId);
    QHash<QString, QString> statuses;
    for (const MentionedBook &row : db->getMentionedBooks(userId))
        statuses.insert(row.titleKey, row.status);
    QList<BookMentionOccurrence> occurrences;
    const QDateTime now = QDateTime::currentDateTime();
    for (const BookMentionRecord &record : records)
        occurrences << BookMentionOccurrence::fromScannedRecord(book, record, now);
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const BookMentionGroup &group : BookMentionGroup::group(occurrences, statuses)) {
        nlohmann::ordered_json entry = nlohmann::ordered_json::object();
        entry["key"] = group.key.toStdString();
        entry["title"] = group.displayTitle.toStdString();
        entry["sideTitle"] = group.sideTitle ? nlohmann::ordered_json(group.sideTitle->toStdString()) : nullptr;
        entry["count"] = group.count();
        entry["status"] = statuses.value(group.key, QStringLiteral("active")).toStdString();
        groups.push_back(entry);
    }
    out["ok"] = true;
    out["error"] = nullptr;
    out["chapters"] = scanner->chapterPaths().size();
    out["scanned"] = scanned;
    out["found"] = records.size();
    out["groups"] = groups;
    co_return out;
}

} // namespace

int runMentions(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    if (!bookctl::onlyOperandsLeft(args) || args.size() != 2 || args.first() != QLatin1String("scan"))
        return 2;
    const QString bookUuid = args.at(1);
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    if (!QFileInfo(file).isFile())
        return bookctl::fail(bookctl::noLibraryAt(file));
    bookctl::Failure failure;
    try {
        AppDatabase db(QueryExecutor::forFile(file));
        const std::optional<Book> book = db.getBookByUuid(bookUuid, userId);
        if (!book)
            return bookctl::fail(QStringLiteral("No book %1 for user %2").arg(bookUuid, userId));
        const nlohmann::ordered_json out = waitForTask(scanMentions(&db, *book, userId));
        bookctl::printJson(out);
        return out["ok"].get<bool>() ? 0 : 1;
    } catch (const std::exception &e) {
        failure = bookctl::failureOf(e, AppLocalizations::english().saveFailedChange());
    }
    return bookctl::fail(failure);
}
