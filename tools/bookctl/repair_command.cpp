// quorvel-bookctl repair [--documents DIR] [--user ID]
//
// Does what the damaged-library page's Recover does, for scripts and
// checks: a repair that was cut short is finished; otherwise the library is
// checked and, when it is damaged, everything that can still be read is
// recovered into a new library and the damaged file kept beside it. Prints
// one JSON object:
//   {"damaged": false}                         nothing to do
//   {"damaged": true, "finishedInterrupted": false, "books": N, "highlights": N,
//    "notes": N, "collections": N, "unattachedNotes": N,
//    "notRecoveredInFull": [...], "columnsNotRecovered": {"books.source_md5": N, ...},
//    "sourceMd5FilesDisagreeing": N, "deletedMayBeBack": BOOL, "kept": PATH, "incompleteTables": [...],
//    "rows": {...}, "rebuilt": {...}}
// "columnsNotRecovered" counts, by "table.column", the rows made again from
// their copies that lack a value they had which no copy held (a book's
// source MD5: opening its file again adds a second copy; open the book from
// the library instead; where a book's file lies in the account);
// "sourceMd5FilesDisagreeing" counts PDFs whose source-md5 file named
// another file than the PDF kept (the PDF's own digest was taken);
// "deletedMayBeBack" says that entries the user had deleted may be back.
// The counts are the user's ("guest" by default). A library that another
// window or command has open, a disk that cannot take the new file, or a
// file of which nothing can be read end with {"error": ...} and exit 1.

#include "bookctl/bookctl_command.h"

#include "core/database/database_error.h"
#include "core/database/library_repair.h"
#include "core/database/library_salvage.h"
#include "core/database/sqlite_connection.h"
#include "l10n/app_localizations.h"
#include "platform/platform_folders.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <exception>

namespace {

nlohmann::ordered_json repairAnswer(LibraryRepair::Recovery recovery, const QString &file, const QString &userId,
                                    bool finishedInterrupted)
{
    // What the user reaches, counted for the user asked about.
    LibrarySalvage::countFor(recovery, file, userId);
    nlohmann::ordered_json answer = nlohmann::ordered_json::object();
    answer["damaged"] = true;
    answer["finishedInterrupted"] = finishedInterrupted;
    const nlohmann::ordered_json counts = recovery.toJson();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        answer[it.key()] = it.value();
    return answer;
}

} // namespace

int runRepair(const QStringList &arguments)
{
    QStringList args = arguments;
    const QString documents = bookctl::takeOption(args, QStringLiteral("--documents"));
    const QString userId = bookctl::takeOption(args, QStringLiteral("--user"), QStringLiteral("guest"));
    if (!bookctl::onlyOperandsLeft(args) || !args.isEmpty())
        return 2;
    const QString folder = documents.isEmpty() ? PlatformFolders::documentsFolder() : documents;
    const QString file = QDir(folder).filePath(QStringLiteral("quorvel.sqlite"));
    bookctl::Failure failure;
    try {
        if (const auto finished = LibraryRepair::finishInterrupted(file)) {
            if (finished->action == LibraryRepair::Interrupted::Action::startedNew) {
                nlohmann::ordered_json answer = nlohmann::ordered_json::object();
                answer["damaged"] = true;
                answer["finishedInterrupted"] = true;
                answer["startedNew"] = true;
                answer["kept"] = finished->keptPath.toStdString();
                bookctl::printJson(answer);
                return 0;
            }
            bookctl::printJson(repairAnswer(finished->recovery, file, userId, true));
            return 0;
        }
        if (!QFileInfo(file).isFile())
            return bookctl::fail(bookctl::noLibraryAt(file));
        try {
            LibraryRepair::check(file);
            nlohmann::ordered_json answer = nlohmann::ordered_json::object();
            answer["damaged"] = false;
            bookctl::printJson(answer);
            return 0;
        } catch (const DatabaseError &error) {
            if (!error.isDamage())
                throw;
        }
        const LibraryRepair::Recovery recovery = LibraryRepair::recover(file, QDateTime::currentDateTime());
        if (!recovery.schemaRead)
            return bookctl::fail(AppLocalizations::english().libraryNothingReadable());
        bookctl::printJson(repairAnswer(recovery, file, userId, false));
        return 0;
    } catch (const std::exception &e) {
        failure = bookctl::failureOf(e, AppLocalizations::english().libraryRepairFailed());
    }
    return bookctl::fail(failure);
}
