/*
 * Clears away imports that failed, either one given import or the failed rows that share the
 * digest and user of a book now ready. The sweep hands each such row to the single removal, which
 * deletes the rows first and turns to the disk after that. A marker file in the folder decides
 * whether the folder goes as a whole or stays without its marker and lock.
 */
#include "features/books/failed_import_cleanup.h"

#include "core/database/app_database.h"
#include "core/utils/book_folders.h"
#include "core/utils/log_categories.h"
#include "core/utils/uuid_utils.h"
#include "features/books/book_import_lock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>

QString FailedImportCleanup::restoringMarkerPath(const QString &documentsFolder, const QString &uuid)
{
    // Without this test an empty folder would make QDir name the working directory, and the marker
    // would be looked for there.
    const QString folder = BookFolders::bookFolder(documentsFolder, uuid);
    return folder.isEmpty() ? QString() : QDir(folder).filePath(QLatin1String(kRestoringMarker));
}

void FailedImportCleanup::removeRowsOf(AppDatabase &database, const Book &failed)
{
    database.transaction([&] {
        database.deleteBookSyncRecordAndLocalRecord(failed.uuid, failed.userId);
        database.deleteBook(failed.id);
    });
}

void FailedImportCleanup::removeFailedImport(AppDatabase &database, const QString &documentsFolder, const Book &failed)
{
    // A failed import never had highlights of its own: any under its uuid
    // belong to the book it was restoring.
    removeRowsOf(database, failed);
    const QString folder = BookFolders::bookFolder(documentsFolder, failed.uuid);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    // A marker means the folder held the user's book before the import, so the folder stays.
    const QString marker = restoringMarkerPath(documentsFolder, failed.uuid);
    if (QFileInfo::exists(marker)) {
        // The lock goes before the marker: if the work stops in between, the marker still protects
        // the folder on the next try.
        QFile::remove(BookImportLock::lockPath(documentsFolder, failed.uuid));
        QFile::remove(marker);
        return;
    }
    if (!QDir(folder).removeRecursively())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to remove the folder of the failed import ") + failed.uuid;
}

int FailedImportCleanup::removeFailedCopiesOf(AppDatabase &database, const QString &documentsFolder,
                                              const Book &imported)
{
    // An import status means the book is not ready to replace anything, and an empty digest would
    // match unrelated rows that store an empty one.
    if (imported.importStatus || !imported.sourceMd5 || imported.sourceMd5->isEmpty())
        return 0;
    int removed = 0;
    try {
        const std::vector<Book> failed = database.select(
            database.books(), Where::eq(QStringLiteral("source_md5"), *imported.sourceMd5)
                                  && Where::eq(QStringLiteral("user_id"), imported.userId)
                                  && Where::eq(QStringLiteral("import_status"), QStringLiteral("failed")));
        for (const Book &book : failed) {
            if (book.uuid == imported.uuid || !UuidUtils::isUuid(book.uuid))
                continue;
            removeFailedImport(database, documentsFolder, book);
            // Counted after the removal returns, so an import whose removal raises is not in the
            // answer; the loop ends there.
            ++removed;
        }
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to remove the failed imports of %1: ").arg(imported.uuid)
                + QString::fromUtf8(error.what());
    }
    return removed;
}
