/*
 * Deletes a book's folder on a worker thread and waits for the outcome as a coroutine. The path is
 * derived from the uuid, then resolved and checked against the books folder before anything is
 * removed. The worker answers with a text instead of raising, and that text is logged by the
 * waiting side.
 */
#include "features/books/native_book_storage.h"

#include "core/utils/book_folders.h"
#include "core/utils/log_categories.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <stdexcept>

namespace {

// Removes the folder; answers the failure text, empty when done or when
// there was nothing to remove. Runs on a worker: a large unpacked work has
// many files.
QString removeBookFolder(const QString &documentsFolder, const QString &folder)
{
    const QFileInfo info(folder);
    // exists() follows a link, so a link whose target is gone reports false and has to be asked
    // for separately.
    if (!info.exists() && !info.isSymLink())
        return {};
    const QString root = BookFolders::resolvedBooksFolder(documentsFolder);
    // Only the parent is resolved and the link's own name appended; resolving the full path would
    // test the target instead of the link.
    if (info.isSymLink()) {
        // The link lives inside the books folder; where it points is not ours.
        if (!BookFolders::isStrictlyInside(QFileInfo(info.absolutePath()).canonicalFilePath() + QLatin1Char('/')
                                               + info.fileName(),
                                           root))
            return QStringLiteral("outside the books folder");
        QFile link(folder);
        return link.remove() ? QString() : link.errorString();
    }
    // Resolving first means a link higher up in the path cannot lead the recursive removal out of
    // the books folder.
    const QString resolved = info.canonicalFilePath();
    if (!BookFolders::isStrictlyInside(resolved, root))
        return QStringLiteral("outside the books folder");
    if (!info.isDir())
        return QStringLiteral("not a folder");
    return QDir(resolved).removeRecursively() ? QString() : QStringLiteral("some files could not be removed");
}

} // namespace

NativeBookStorage::NativeBookStorage(QString documentsFolder)
    : _documentsFolder(std::move(documentsFolder))
{
}

QCoro::Task<> NativeBookStorage::deleteBookFile(const QString &bookUuid) const
{
    const QString folder = BookFolders::bookFolder(_documentsFolder, bookUuid);
    // Raised inside the coroutine, so the caller meets it when awaiting the task.
    if (folder.isEmpty())
        throw std::invalid_argument(
            QStringLiteral("Invalid book uuid \"%1\": not a canonical UUID").arg(bookUuid).toStdString());
    // The worker gets copies, so it does not read this object while it runs.
    const QString documents = _documentsFolder;
    QFuture<QString> removing = QtConcurrent::run([documents, folder] { return removeBookFolder(documents, folder); });
    const QString failure = co_await removing;
    if (!failure.isEmpty())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to delete book folder ") + folder + QStringLiteral(": ")
                                              + failure;
}

std::unique_ptr<NativeBookStorage> createBookStorage(const QString &documentsFolder)
{
    return std::make_unique<NativeBookStorage>(documentsFolder);
}
