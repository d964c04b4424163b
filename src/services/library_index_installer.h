#pragma once

#include "services/library_index_install_progress.h"

#include <QPointer>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class AssetManager;
class SqliteConnection;
class HttpClient;

// Downloads a catalogue archive named by the resource index and installs the
// SQLite file inside it, replacing the previous catalogue only once the new
// one is known to be sound.
//
//   resource index ─► GET (streamed to ".<name>.download.XXXXXX" in the
//   catalogue's folder, refused past maxDownloadBytes and when shorter than
//   its announced length; records up to 0.85 while a length is known)
//     ─► 0.9 ─► first matching regular entry inflated to "<name>.part.XXXXXX"
//        (stops past its declared size or 2 GiB)
//     ─► opened read-only: quick_check, required tables and columns
//     ─► the catalogue's own preparation (read-write), if any
//     ─► rename over the catalogue in one step
//
// Any failure raises with its text (a write that failed as a
// WriteFailureError, which says why); both temporaries are removed and the
// previous catalogue file is untouched. The archive is never held in memory
// and no entry name is ever used as a path.
class LibraryIndexInstaller
{
public:
    using ProgressCallback = std::function<void(const LibraryIndexInstallProgress &)>;

    // A download that sends nothing for this long fails.
    static constexpr std::chrono::milliseconds defaultTransferTimeout{60000};
    static constexpr qint64 maxInflatedBytes = qint64(2) * 1024 * 1024 * 1024;
    // A download past this is refused (as is a book's: the archive limit).
    static constexpr qint64 defaultMaxDownloadBytes = maxInflatedBytes;

    // One catalogue's names and texts.
    struct Target
    {
        QString resourceId;
        bool forceIndexRefresh = false;
        QString missingResourceError;
        QString httpErrorPrefix; // followed by the status code
        std::function<bool(const QString &entryName)> takesEntry;
        QString missingEntryError;
        QString destinationPath;
        // Tables the file must have, each with the columns read from it.
        std::vector<std::pair<QString, QStringList>> requiredColumns;
        // Run on the checked file, opened read-write, before it replaces the
        // catalogue (e.g. to add the indexes the searches need).
        std::function<void(SqliteConnection &)> prepare;
    };

    LibraryIndexInstaller(AssetManager &assets, std::shared_ptr<HttpClient> http);

    void setTransferTimeout(std::chrono::milliseconds timeout) { _transferTimeout = timeout; }
    void setMaxDownloadBytes(qint64 bytes) { _maxDownloadBytes = bytes; }

    // Runs the steps above and answers the bytes downloaded. Emits the
    // download records and the 0.9 record; the caller emits the rest.
    QCoro::Task<qint64> install(Target target, ProgressCallback onProgress);

    // What a catalogue service runs around install: a catalogue's own
    // closing and opening, and its name in the failure log.
    struct CatalogueSteps
    {
        std::function<void()> close;
        std::function<void()> open;
        QString label; // "Aozora", "Gutenberg"
    };
    // Records (0, 0, 0, false), closes the catalogue, installs, records 0.95,
    // opens the new file and records 1.0. A failure, or the owner going away
    // during the download, is logged as "Error installing <label> database:
    // …" and raised as it was (the catalogue installed before, untouched,
    // opens again on its next use).
    QCoro::Task<> installCatalogue(Target target, ProgressCallback onProgress, QPointer<QObject> owner,
                                   CatalogueSteps steps);
    // Removes the temporaries beside the catalogue that a killed process
    // left (DownloadTemporaries); answers how many went. Run when a
    // catalogue service starts and before each install.
    static int removeStaleTemporaries(const QString &destinationPath);
    // Removes the catalogue file; raises "Cannot delete <path>" when it stays.
    static void removeCatalogueFile(const QString &path);

    // Raises when the file is no readable SQLite database or lacks a
    // required table or column.
    static void checkCatalogue(const QString &path, const std::vector<std::pair<QString, QStringList>> &required);
    // Raises "<name> index database cannot be read: <SQLite's words>" when
    // an installed catalogue just opened is no SQLite file or is cut short,
    // and "<name> index database is empty." when it holds no tables.
    static void checkOpenedCatalogue(SqliteConnection &connection, const QString &name);

private:
    QPointer<AssetManager> _assets;
    std::shared_ptr<HttpClient> _http;
    std::chrono::milliseconds _transferTimeout = defaultTransferTimeout;
    qint64 _maxDownloadBytes = defaultMaxDownloadBytes;
};
