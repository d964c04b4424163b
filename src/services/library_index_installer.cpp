/*
 * Fetches a catalogue archive, unpacks the SQLite file in it and puts that file in the place of
 * the installed one. installCatalogue closes the catalogue, awaits install and opens the new file.
 * install streams the response into one temporary, extracts the chosen entry into a second, passes
 * it through checkCatalogue and target.prepare, and renames it last, so a failure before the
 * rename leaves the old file as it was. Errors travel as exceptions, with WriteFailureError kept
 * apart for disk trouble. Both temporaries are tied to scope objects, whose order of destruction
 * matters.
 */
#include "services/library_index_installer.h"

#include "core/database/database_error.h"
#include "core/database/sqlite_connection.h"
#include "core/network/http_client.h"
#include "core/utils/download_temporaries.h"
#include "core/utils/log_categories.h"
#include "core/utils/write_failure_error.h"
#include "services/asset_manager.h"
#include "epub/zip_archive_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QTemporaryFile>

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace {

// The text travels as UTF-8 inside the exception; installCatalogue reads what() back as UTF-8, so
// non-ASCII messages survive.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// SQLite may leave these beside a file it opened.
void removeSidecars(const QString &path)
{
    // The suffix follows the whole file name, so "a.part.x1" is cleaned of "a.part.x1-wal". A file
    // that is not there makes remove answer false, which is ignored.
    for (const char *suffix : {"-journal", "-wal", "-shm"})
        QFile::remove(path + QLatin1String(suffix));
}

// A temporary file beside the catalogue, removed when it goes out of scope
// unless kept. Not being able to make one is a write that failed.
std::unique_ptr<QTemporaryFile> makeTemporary(const QString &destination, const QString &kind)
{
    try {
        return DownloadTemporaries::create(destination, kind);
    } catch (const std::runtime_error &error) {
        throw WriteFailureError::atPath(destination, QString::fromUtf8(error.what()));
    }
}

// Removes the temporary and SQLite's files beside it, however the install ends.
struct StagedFileCleanup
{
    // Empty means there is nothing to clean up, both before the temporary exists and after the
    // rename.
    QString path;
    bool keep = false;
    ~StagedFileCleanup()
    {
        // Sidecars go whenever a path is set; keep spares only the file itself.
        if (!path.isEmpty())
            removeSidecars(path);
        if (!keep && !path.isEmpty())
            QFile::remove(path);
    }
};

// Downloaded files are tables and indexes only: a trigger or a view would run
// SQL of the file's choosing when the app reads it.
void refuseSchemaThatRunsSql(SqliteConnection &connection)
{
    // One row is enough, as a single trigger or view refuses the file and gives the message its
    // type and name.
    const std::vector<QueryRow> rows = connection.select(
        QStringLiteral("SELECT type, name FROM sqlite_master WHERE type NOT IN ('table', 'index') ORDER BY rowid LIMIT 1"));
    if (!rows.empty())
        fail(QStringLiteral("Downloaded database holds a %1 (\"%2\"), which it should not.")
                 .arg(rows.front().readString(QStringLiteral("type")), rows.front().readString(QStringLiteral("name"))));
}

} // namespace

LibraryIndexInstaller::LibraryIndexInstaller(AssetManager &assets, std::shared_ptr<HttpClient> http)
    : _assets(&assets)
    , _http(std::move(http))
{
}

// Target and callback are taken by value, so they live in the coroutine's frame across each
// co_await whatever happens to the caller's own copies.
QCoro::Task<qint64> LibraryIndexInstaller::install(Target target, ProgressCallback onProgress)
{
    // Copies: the installer may go away while the download runs.
    QPointer<AssetManager> assets = _assets;
    const std::shared_ptr<HttpClient> http = _http;
    const std::chrono::milliseconds transferTimeout = _transferTimeout;
    const qint64 maxDownloadBytes = _maxDownloadBytes;
    const auto report = [&onProgress](const LibraryIndexInstallProgress &progress) {
        if (onProgress)
            onProgress(progress);
    };

    if (!assets)
        fail(QStringLiteral("The resource index is not available."));
    // The manager can be destroyed while this waits; the QPointer then reads null, hence the
    // second check.
    co_await assets->loadIndex(target.forceIndexRefresh);
    if (!assets)
        fail(QStringLiteral("The resource index is not available."));
    const std::optional<ResourceEntry> resource = assets->getResource(target.resourceId);
    if (!resource || !resource->isAvailable())
        fail(target.missingResourceError);

    HttpRequest request;
    request.url = QUrl(assets->getDownloadUrl(*resource));
    request.timeout = transferTimeout;

    const QString folder = QFileInfo(target.destinationPath).path();
    if (!QDir().mkpath(folder))
        throw WriteFailureError::atPath(folder, QStringLiteral("Cannot create %1").arg(folder));
    // Run before this install makes temporaries of its own in the same folder.
    removeStaleTemporaries(target.destinationPath);
    // Made before the request goes out, so a folder that cannot be written to fails without a
    // download being started.
    std::unique_ptr<QTemporaryFile> download = makeTemporary(target.destinationPath, QStringLiteral("download"));

    std::unique_ptr<HttpStreamedResponse> response = co_await http->send(request);
    if (response->statusCode() != 200)
        fail(target.httpErrorPrefix + QString::number(response->statusCode()));
    // Without an announced length total is 0: the size check below passes and the loop reports no
    // progress, leaving the running count to enforce the limit.
    const qint64 total = response->head().contentLength.value_or(0);
    if (total > maxDownloadBytes)
        fail(QStringLiteral("The download is larger than the limit of %1 bytes.").arg(maxDownloadBytes));
    qint64 received = 0;
    for (;;) {
        const std::optional<QByteArray> chunk = co_await response->readChunk();
        if (!chunk)
            break;
        // An answer that never ends stops here, not when the disk is full.
        if (received + chunk->size() > maxDownloadBytes) {
            response->abort();
            fail(QStringLiteral("The download is larger than the limit of %1 bytes.").arg(maxDownloadBytes));
        }
        // write answers -1 or a smaller count on failure; either differs from the chunk's size.
        if (download->write(*chunk) != chunk->size())
            throw WriteFailureError::atPath(download->fileName(),
                                            QStringLiteral("Cannot write the download: %1").arg(download->errorString()));
        received += chunk->size();
        if (total > 0) {
            // With 500 of 1000 bytes received the fraction is 0.5 and the reported progress 0.425.
            // The clamp holds it at 0.85 when more arrives than was announced.
            const double fraction = std::clamp(double(received) / double(total), 0.0, 1.0);
            report({received, total, fraction * 0.85, false});
        }
    }
    response.reset();
    // The archive reader opens the file by name and would not see bytes still in this object's
    // buffer.
    if (!download->flush())
        throw WriteFailureError::atPath(download->fileName(),
                                        QStringLiteral("Cannot write the download: %1").arg(download->errorString()));
    // Stays open (and locked) until the install ends; the archive reader
    // opens it by name.
    report({received, received, 0.9, true});

    ArchiveLimits limits;
    limits.maxEntryBytes = maxInflatedBytes;
    limits.maxTotalBytes = maxInflatedBytes;
    const std::unique_ptr<ZipArchiveReader> archive = ZipArchiveReader::openFile(download->fileName(), limits);
    const auto &entries = archive->entries();
    const auto entry = std::find_if(entries.begin(), entries.end(), [&target](const ZipEntryInfo &candidate) {
        return target.takesEntry(candidate.name);
    });
    if (entry == entries.end())
        fail(target.missingEntryError);

    // Declared before part and so destroyed after it: the temporary's handle is closed before the
    // file is removed by name.
    StagedFileCleanup staged;
    // Open (and so locked) while it is filled, checked and renamed.
    std::unique_ptr<QTemporaryFile> part = makeTemporary(target.destinationPath, QStringLiteral("part"));
    // Removal is left to staged, which knows whether the file was renamed into place.
    part->setAutoRemove(false);
    staged.path = part->fileName();
    try {
        archive->extractToFile(entry->index, staged.path);
    } catch (const ArchiveError &error) {
        // The reader says "Cannot write" and "Failed to read" alike: a full
        // or locked volume tells which it was.
        const WriteFailure failure = WriteFailure::fromFileError(staged.path, QString::fromUtf8(error.what()));
        // No disk cause was found, so the archive's own error goes on unchanged.
        if (failure.reason == WriteFailure::Reason::other)
            throw;
        throw WriteFailureError(failure);
    }
    // Comes before prepare, so that step can rely on the required tables and columns being there.
    checkCatalogue(staged.path, target.requiredColumns);
    if (target.prepare) {
        try {
            // The connection's scope ends before the sidecars are removed and the file is renamed.
            SqliteConnection connection(staged.path, SqliteConnection::OpenMode::readWrite);
            target.prepare(connection);
        } catch (const DatabaseError &error) {
            const QString text = QStringLiteral("Cannot prepare the downloaded catalogue: %1").arg(error.message());
            // Damage here is the download's, not the library's.
            const WriteFailure::Reason reason = error.writeFailure().reason;
            if (reason == WriteFailure::Reason::diskFull || reason == WriteFailure::Reason::notWritable)
                throw WriteFailureError(WriteFailure{reason, staged.path, text});
            fail(text);
        }
    }
    removeSidecars(staged.path);

    // QFile::rename refuses an existing destination, while POSIX rename replaces it in one step.
    // The temporary lies beside the catalogue, so the move stays on one volume.
    if (std::rename(QFile::encodeName(staged.path).constData(),
                    QFile::encodeName(target.destinationPath).constData())
        != 0) {
        throw WriteFailureError::atPath(target.destinationPath,
                                        QStringLiteral("Cannot replace %1: %2")
                                            .arg(target.destinationPath, QString::fromLocal8Bit(std::strerror(errno))));
    }
    // The temporary name no longer exists. Clearing the path makes the destructor do nothing.
    staged.keep = true;
    staged.path.clear();
    co_return received;
}

int LibraryIndexInstaller::removeStaleTemporaries(const QString &destinationPath)
{
    const int removed = DownloadTemporaries::removeStale(QFileInfo(destinationPath).path());
    if (removed > 0)
        qCInfo(lcCatalogue).noquote() << QStringLiteral("Removed %1 unfinished download(s) beside %2")
                                             .arg(removed)
                                             .arg(destinationPath);
    return removed;
}

void LibraryIndexInstaller::checkOpenedCatalogue(SqliteConnection &connection, const QString &name)
{
    qint64 schemaEntries = 0;
    try {
        const std::vector<QueryRow> rows = connection.select(QStringLiteral("SELECT count(*) AS n FROM sqlite_master"));
        schemaEntries = rows.empty() ? 0 : rows.front().readInt(QStringLiteral("n"));
    } catch (const DatabaseError &error) {
        // SQLite reads nothing when it opens a file: this is the first read.
        // The screen shows SQLite's own words ("file is not a database",
        // "database disk image is malformed"), the log the whole failure.
        qCWarning(lcCatalogue).noquote() << error.message();
        throw std::runtime_error(QStringLiteral("%1 index database cannot be read: %2")
                                     .arg(name, QString::fromUtf8(sqlite3_errstr(error.primaryCode())))
                                     .toStdString());
    }
    // SQLite takes an empty file (a download that stopped at once) for an
    // empty database.
    if (schemaEntries == 0)
        throw std::runtime_error(QStringLiteral("%1 index database is empty.").arg(name).toStdString());
    refuseSchemaThatRunsSql(connection);
}

void LibraryIndexInstaller::checkCatalogue(const QString &path,
                                           const std::vector<std::pair<QString, QStringList>> &required)
{
    try {
        SqliteConnection connection(path, SqliteConnection::OpenMode::readOnly);
        // SQLite itself refuses a header that declares more pages than the
        // file holds ("database disk image is malformed").
        const std::vector<QueryRow> check = connection.select(QStringLiteral("PRAGMA quick_check(1)"));
        // The column's name is taken from the row itself. No row at all leaves the verdict empty,
        // which counts as damaged.
        const QString verdict = check.empty() ? QString() : check.front().readString(check.front().names().value(0));
        if (verdict != QLatin1String("ok"))
            fail(QStringLiteral("Downloaded catalogue database is damaged: %1").arg(verdict));
        refuseSchemaThatRunsSql(connection);
        for (const auto &[table, columns] : required) {
            QSet<QString> present;
            for (const QueryRow &row :
                 connection.select(QStringLiteral("SELECT name FROM pragma_table_info(?)"), {SqlValue(table)}))
                present.insert(row.readString(QStringLiteral("name")));
            if (present.isEmpty())
                fail(QStringLiteral("Downloaded catalogue database has no table \"%1\".").arg(table));
            // Missing columns are gathered so one message names them all: with id and title
            // present and id, title and author required, it lists author. Names are compared
            // case-sensitively.
            QStringList missing;
            for (const QString &column : columns) {
                if (!present.contains(column))
                    missing.append(column);
            }
            if (!missing.isEmpty())
                fail(QStringLiteral("Downloaded catalogue table \"%1\" lacks columns: %2")
                         .arg(table, missing.join(QStringLiteral(", "))));
        }
    } catch (const DatabaseError &error) {
        fail(QStringLiteral("Downloaded catalogue is not a readable SQLite database: %1").arg(error.message()));
    }
}

QCoro::Task<> LibraryIndexInstaller::installCatalogue(Target target, ProgressCallback onProgress,
                                                      QPointer<QObject> owner, CatalogueSteps steps)
{
    const auto report = [&onProgress](const LibraryIndexInstallProgress &progress) {
        if (onProgress)
            onProgress(progress);
    };
    QString failure;
    std::exception_ptr raised;
    try {
        report({0, 0, 0.0, false});
        // The old file must be closed before install renames over it, and a failure to close ends
        // up in the same catch.
        steps.close();
        const qint64 received = co_await install(target, onProgress);
        // steps.open may depend on the owner, so it is not run once the owner is gone. A null
        // owner passed in fails the same way.
        if (!owner)
            throw std::runtime_error("The catalogue's window closed during the installation.");
        report({received, received, 0.95, true});
        steps.open();
        report({received, received, 1.0, true});
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
        // Raised again as it is, so a write that failed still says why.
        raised = std::current_exception();
    }
    if (!raised)
        co_return;
    qCWarning(lcCatalogue).noquote() << QStringLiteral("Error installing %1 database: ").arg(steps.label) + failure;
    // Rethrowing the stored pointer keeps the exception's real type, so a WriteFailureError
    // arrives as one.
    std::rethrow_exception(raised);
}

void LibraryIndexInstaller::removeCatalogueFile(const QString &path)
{
    // A file that is already absent counts as removed.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        throw std::runtime_error(QStringLiteral("Cannot delete %1").arg(path).toStdString());
}
