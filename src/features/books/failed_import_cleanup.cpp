#include "features/books/failed_import_cleanup.h"

#include "core/database/app_database.h"
#include "core/utils/book_folders.h"
#include "core/utils/log_categories.h"
#include "core/utils/uuid_utils.h"

#include <QDir>

#include <exception>

int FailedImportCleanup::removeFailedCopiesOf(AppDatabase &database, const QString &documentsFolder,
                                              const Book &imported)
{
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
            database.transaction([&] {
                database.softDeleteBookRelatedSyncRecords(book.uuid, book.userId);
                database.deleteBookSyncRecordAndLocalRecord(book.uuid, book.userId);
                database.deleteBook(book.id);
            });
            ++removed;
            const QString folder = BookFolders::bookFolder(documentsFolder, book.uuid);
            if (!folder.isEmpty())
                QDir(folder).removeRecursively();
        }
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to remove the failed imports of %1: ").arg(imported.uuid)
                + QString::fromUtf8(error.what());
    }
    return removed;
}
