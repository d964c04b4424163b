// DictionaryManager: download, installation and removal of dictionaries.
#include "language/dictionary/dictionary_manager.h"

#include "core/network/http_client.h"
#include "core/utils/clock.h"
#include "core/utils/log_categories.h"
#include "core/utils/write_failure_error.h"
#include "services/library_index_installer.h"
#include "language/dictionary/dictionary_download.h"
#include "language/dictionary/dictionary_progress_notifier.h"
#include "language/dictionary/dictionary_database_service.h"
#include "epub/zip_archive_reader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QRandomGenerator>
#include <QTimer>
#include <QCoreApplication>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

using Tables = std::vector<std::pair<QString, QStringList>>;

// The message travels as UTF-8 in what(), so the handlers below read it back with
// QString::fromUtf8.
[[noreturn]] void fail(const QString &message)
{
    throw std::runtime_error(message.toStdString());
}

// Written in base 36, a 64-bit number takes at most 13 lower-case letters and digits, which suits
// a file name.
QString randomSuffix()
{
    return QString::number(QRandomGenerator::global()->generate64(), 36);
}

// What the worker needs of a dictionary; plain values only.
struct StageRequest
{
    QString dictionariesFolder;
    // Selects the branch in stage(): one database file when true, a whole folder of entries when
    // false.
    bool jmdict = false;
    bool needUnzip = false;
    QString dictDirName;
    // When empty, stage() skips the check of the main database; secondaryDbName works the same
    // way.
    QString dbName;
    QString secondaryDbName;
    // Tables the main database must contain, chosen by tablesFor() on the window's thread so that
    // the worker never calls the manager.
    Tables primaryTables;
    // Where the worker puts the new files (a folder, or JMdict's one file).
    QString stagingPath;
};

// Carries the worker's result back as a value instead of an exception. A default-constructed
// outcome means success; after a failed write both members are set, so a reader must look at
// writeFailure before error.
struct StageOutcome
{
    QString error;
    // Set when a file could not be written.
    std::optional<WriteFailure> writeFailure;
};

// Posts progress from the worker to the window's thread; lives in the
// download's coroutine frame until the worker has finished.
class InstallRelay : public QObject
{
public:
    // Must be set before the worker starts. It runs in the thread the relay lives in, because
    // post() queues the call there.
    std::function<void(double)> onProgress;
};

void post(InstallRelay *relay, double progress)
{
    // With the relay as context object, calls still queued when it is destroyed are dropped. The
    // raw pointer itself must stay valid for as long as the worker can post.
    QMetaObject::invokeMethod(
        relay, [relay, progress] { relay->onProgress(progress); }, Qt::QueuedConnection);
}

// A database the new install will read: sound, with its engine's tables.
void verifyDatabase(const QString &path, const Tables &tables, const QString &fileName)
{
    try {
        LibraryIndexInstaller::checkCatalogue(path, tables);
    } catch (const std::exception &error) {
        // The full path and the exact reason go to the log only; the message raised below names
        // just the file.
        qCWarning(lcLanguage).noquote() << QStringLiteral("DictionaryManager: ") + path + QStringLiteral(": ")
                + QString::fromUtf8(error.what());
        fail(QStringLiteral("Dictionary database is damaged: %1").arg(fileName));
    }
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // QFile buffers its writes, so a full disk may show only at flush(); without that test a
    // cut-off file could pass as written. A partly written file stays on disk here, and
    // _runDownload removes it through its staging path.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw WriteFailureError::atPath(path, QStringLiteral("Cannot write %1: %2")
                                                  .arg(path, WriteFailure::fileErrorText(file, errno)));
}

void makeFolder(const QString &path)
{
    // mkpath also creates missing parents and succeeds when the folder already exists, so this may
    // be called repeatedly for the same path.
    if (!QDir().mkpath(path))
        throw WriteFailureError::atPath(path, QStringLiteral("Cannot create %1").arg(path));
}

// An archive entry inflated to path; the reader says "Cannot write" and
// "Failed to read" alike, so a full or locked volume tells which it was.
void extractEntry(ZipArchiveReader &archive, qint64 index, const QString &path)
{
    try {
        archive.extractToFile(index, path);
    } catch (const ArchiveError &error) {
        const WriteFailure failure = WriteFailure::fromFileError(path, QString::fromUtf8(error.what()));
        // No volume problem was recognised, so the archive's own error goes on unchanged and is
        // later reported without a WriteFailure.
        if (failure.reason == WriteFailure::Reason::other)
            throw;
        throw WriteFailureError(failure);
    }
}

StageOutcome outcomeOf(const std::exception &error)
{
    // The handlers catch std::exception, so the cast recovers the write details that would be lost
    // if only the text were kept.
    if (const auto *write = dynamic_cast<const WriteFailureError *>(&error))
        return {QString::fromUtf8(error.what()), write->failure()};
    return {QString::fromUtf8(error.what()), std::nullopt};
}

// Worker: JMdict's file, or an archive unpacked into the staging folder,
// checked.
StageOutcome stage(const QByteArray &bytes, const StageRequest &request, InstallRelay *relay)
{
    // Every standard exception raised below, from the archive, a write or a database check, ends
    // in the handler at the bottom and becomes an outcome.
    try {
        if (request.jmdict) {
            if (request.needUnzip) {
                ZipArchiveReader archive(bytes);
                const auto &entries = archive.entries();
                // Takes the first match in archive order, in whatever folder it lies:
                // "data/words.db" qualifies, while "WORDS.DB" does not because the comparison is
                // case-sensitive.
                const auto entry = std::find_if(entries.begin(), entries.end(), [](const ZipEntryInfo &e) {
                    return e.name.endsWith(QLatin1String(".db")) && ZipArchiveReader::isRegularFile(e);
                });
                if (entry == entries.end())
                    fail(QStringLiteral("Dictionary archive does not contain a .db file."));
                // A single entry is unpacked, so one fixed step stands in for the per-entry
                // progress of the folder branch.
                post(relay, 0.85);
                // The output is the staging path itself; the entry's name never becomes part of a
                // path.
                extractEntry(archive, entry->index, request.stagingPath);
            } else {
                writeFile(request.stagingPath, bytes);
            }
            verifyDatabase(request.stagingPath, request.primaryTables,
                           QString::fromLatin1(DictionaryDatabaseService::defaultDbName));
            return {};
        }

        makeFolder(request.stagingPath);
        {
            // The enclosing block destroys the reader before the databases are opened for
            // checking.
            ZipArchiveReader archive(bytes);
            const auto &entries = archive.entries();
            const qsizetype n = qsizetype(entries.size());
            for (qsizetype i = 0; i < n; ++i) {
                const ZipEntryInfo &entry = entries[std::size_t(i)];
                // Raises for a name that leaves the staging folder before anything of that entry
                // is written. Entries already unpacked go when the caller removes the staging
                // folder.
                const QString output = DictionaryManager::_safeArchiveOutputPath(request.stagingPath, entry.name);
                if (entry.isDirectory) {
                    makeFolder(output);
                } else {
                    // Links and devices are never unpacked; nor is a file
                    // where the folder itself would be.
                    if (!ZipArchiveReader::isRegularFile(entry) || QDir::cleanPath(output) == request.stagingPath)
                        fail(QStringLiteral("Invalid path in dictionary archive: ") + entry.name);
                    // An archive may hold "data/words.db" without an entry for "data", so the
                    // parent folder is made for each file.
                    makeFolder(QFileInfo(output).path());
                    extractEntry(archive, entry.index, output);
                }
                // Moves from 0.8, where the download's share ended, to 0.95. With 4 entries the
                // second one gives 0.8 + 0.15 * 2 / 4 = 0.875. An empty archive never enters the
                // loop, so n is not zero here.
                post(relay, 0.8 + 0.15 * double(i + 1) / double(n));
            }
        }
        // Also catches an archive that unpacked well but lacks the database the catalogue entry
        // names, before the current install is touched.
        if (!request.dbName.isEmpty())
            verifyDatabase(QDir(request.stagingPath).filePath(request.dbName), request.primaryTables, request.dbName);
        if (!request.secondaryDbName.isEmpty())
            verifyDatabase(QDir(request.stagingPath).filePath(request.secondaryDbName),
                           {{QStringLiteral("synsets"), {}}}, request.secondaryDbName);
        return {};
    } catch (const std::exception &error) {
        return outcomeOf(error);
    }
}

// Stores the event in the notifier and emits it while the download is wanted.
void publish(const QPointer<DictionaryProgressNotifier> &notifier, const QPointer<DictionaryDownload> &download,
             const std::optional<DownloadProgressInfo> &info)
{
    // An empty value is stored too: that is how the end of a download reaches the notifier. Unlike
    // the signal below, the notifier is updated even after a cancel.
    if (notifier)
        notifier->setValue(info);
    if (info && download && !download->isCancelled())
        emit download->progress(*info);
}

// Asked again after each wait of the download, because the manager or the download object may have
// been destroyed, or the download cancelled, in the meantime. When it is false, no member may be
// used without testing self first.
bool wanted(const QPointer<DictionaryManager> &self, const QPointer<DictionaryDownload> &download)
{
    return self && download && !download->isCancelled();
}

bool renamePath(const QString &from, const QString &to)
{
    // rename() replaces an existing file in one step, whereas QFile::rename refuses when the
    // target exists. It also leaves the reason in errno, which the callers turn into their
    // message.
    return std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

Tables tablesFor(DictionaryEngine engine)
{
    switch (engine) {
    case DictionaryEngine::CedictEngine:
    case DictionaryEngine::WiktionaryEngine:
        return {{QStringLiteral("entries"), {}}};
    case DictionaryEngine::WordnetEngine:
        return {{QStringLiteral("senses"), {}}, {QStringLiteral("synsets"), {}}};
    // Leaves the switch for the return below it, which also serves as the answer for a value
    // outside the enumeration.
    case DictionaryEngine::JmdictEngine:
        break;
    }
    return {{QStringLiteral("dictionary"), {}}, {QStringLiteral("search_index"), {}}};
}

} // namespace

QString DictionaryManager::_safeArchiveOutputPath(const QString &targetDir, const QString &name)
{
    // Cleaning resolves inner ".." parts before the test: "a/../b.db" becomes "b.db" and is
    // accepted, "a/../../b.db" becomes "../b.db" and is refused. The null character is looked for
    // in the raw name.
    const QString normalized = QDir::cleanPath(name);
    if (normalized == u".." || normalized.startsWith(QLatin1String("../")) || normalized.startsWith(QLatin1Char('/'))
        || name.contains(QChar(u'\0')))
        fail(QStringLiteral("Invalid path in dictionary archive: ") + name);
    // Names such as "./" or "a/.." mean the target folder itself. stage() accepts that for a
    // directory entry and refuses it for a file.
    if (normalized.isEmpty() || normalized == u".")
        return QDir::cleanPath(targetDir);
    return QDir::cleanPath(QDir(targetDir).filePath(normalized));
}

bool DictionaryManager::_removePath(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one, hence the second test. A path with
    // nothing there counts as removed.
    if (!info.exists() && !info.isSymLink())
        return true;
    // A link to a folder takes the other branch, so the link goes and the contents it points to
    // stay.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
    // The answer comes from looking again, not from the removal calls. A new QFileInfo is needed
    // because the first one caches what it saw.
    const QFileInfo after(path);
    return !after.exists() && !after.isSymLink();
}

// Call it only while holding the dictionary's lock; otherwise it could delete the staging files of
// a download running in another window.
void DictionaryManager::_removeLeftovers(const AppDictionary &dictionary)
{
    const QDir folder(_dictionariesFolder());
    QStringList patterns;
    if (_isJmdict(dictionary))
        patterns << QString::fromLatin1(DictionaryDatabaseService::defaultDbName) + QStringLiteral(".part");
    else
        patterns << QLatin1Char('.') + dictionary.dictDirName + QStringLiteral(".part-*")
                 << QLatin1Char('.') + dictionary.dictDirName + QStringLiteral(".old-*");
    // The folder names start with a dot, so they are listed only with QDir::Hidden.
    const QFileInfoList found =
        folder.entryInfoList(patterns, QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // A leftover that stays is logged and does not stop the new download.
    for (const QFileInfo &leftover : found)
        if (!_removePath(leftover.filePath()))
            qCWarning(lcLanguage).noquote() << "DictionaryManager: Cannot remove " + leftover.filePath();
}

DictionaryDownload *DictionaryManager::downloadAndExtract(const AppDictionary &dictionary)
{
    // The manager owns the object, and _runDownload schedules its deletion at the end, so a caller
    // that keeps the pointer should do so in a QPointer.
    auto *download = new DictionaryDownload(this);
    QPointer<DictionaryDownload> guard(download);
    QPointer<DictionaryManager> self(this);
    // A later turn, so that the caller connects to the stream first.
    QTimer::singleShot(0, download, [self, guard, dictionary] {
        // The returned task is not awaited; results and failures reach the caller through the
        // download's signals.
        if (self && guard)
            self->_runDownload(guard, dictionary);
    });
    return download;
}

// The parameters are copies because the caller's references would dangle after the first co_await.
// Each failure is thrown inside the one try block, the handlers only record it, and clean-up and
// reporting follow in one place after them.
QCoro::Task<> DictionaryManager::_runDownload(QPointer<DictionaryDownload> download, AppDictionary dictionary)
{
    QPointer<DictionaryManager> self(this);
    const QPointer<DictionaryProgressNotifier> notifier = getProgressNotifier(dictionary.id);
    DownloadProgressInfo first;
    first.totalBytes = dictionary.downloadSizeBytes;
    publish(notifier, download, first);

    // Null means that nothing failed; the code after the try block tests exactly this.
    QString failure;
    std::optional<WriteFailure> writeFailure;
    // Marks a failure the user asked for, which is cleaned up but neither logged nor reported.
    bool cancelled = false;
    // Non-empty only while there may be staged files to remove. It is cleared as soon as the
    // rename has made them the real install.
    QString stagingPath;
    // Declared outside the try block so that the lock is still held while the staging files are
    // removed after a failure; it is released when the coroutine ends.
    std::unique_ptr<QLockFile> lock;
    QMetaObject::Connection abortOnCancel;
    try {
        if (!dictionary.isAvailable || dictionary.downloadUrl.isEmpty())
            fail(QStringLiteral("Download is not available for this dictionary yet."));
        // Must come before any path is built, since the id, folder and database names all become
        // file names below.
        const QString invalid = _invalidEntryKey(dictionary);
        if (!invalid.isEmpty())
            fail(QStringLiteral("Invalid dictionary entry: ") + invalid);
        // A plain file is stored under db_name, so it cannot do without one. JMdict has a fixed
        // name, and an archive brings its own.
        if (!_isJmdict(dictionary) && !dictionary.needUnzip && dictionary.dbName.isEmpty())
            fail(QStringLiteral("Invalid dictionary entry: db_name"));
        if (!_deps.http)
            fail(QStringLiteral("No HTTP client for dictionary downloads."));

        const QString folder = _dictionariesFolder();
        makeFolder(folder);
        // One download per dictionary, across the windows of all processes.
        const QString lockPath = QDir(folder).filePath(QLatin1Char('.') + dictionary.id + QStringLiteral(".lock"));
        lock = std::make_unique<QLockFile>(lockPath);
        // By default QLockFile treats a lock older than 30 seconds as stale, and a download easily
        // lasts longer. Zero switches off that age limit.
        lock->setStaleLockTime(0);
        bool locked = lock->tryLock(0);
        // A lock file nobody holds (an install whose folder turned read-only
        // could not remove its own) is taken over: a live holder keeps a
        // lock on it, so it cannot be removed from under one.
        if (!locked && lock->error() == QLockFile::LockFailedError && lock->removeStaleLockFile())
            locked = lock->tryLock(0);
        if (!locked) {
            // Only a lock another download holds means that; a lock file
            // that cannot be made is a disk that cannot be written.
            if (lock->error() == QLockFile::LockFailedError)
                fail(QStringLiteral("This dictionary is already being downloaded."));
            throw WriteFailureError::atPath(lockPath, QStringLiteral("Cannot create %1").arg(lockPath));
        }
        // Only now, with the lock held, can the staging files found here belong to no running
        // download.
        _removeLeftovers(dictionary);

        // The local copy keeps the client alive across the waits, even if the manager is destroyed
        // or given other dependencies.
        const std::shared_ptr<HttpClient> http = _deps.http;
        const Clock *clock = _deps.clock;
        // Taken before the request is sent, so the average speed below includes the wait for the
        // server's answer.
        const QDateTime started = clock ? clock->now() : QDateTime::currentDateTimeUtc();
        HttpRequest request;
        request.url = QUrl(dictionary.downloadUrl);
        request.timeout = transferTimeout;
        std::unique_ptr<HttpStreamedResponse> response = co_await http->send(request);
        if (!wanted(self, download)) {
            // The text "cancelled" serves only to leave the try block; with this flag set it is
            // never shown.
            cancelled = true;
            fail(QStringLiteral("cancelled"));
        }
        if (response->statusCode() != 200)
            fail(QStringLiteral("Failed to download dictionary: HTTP %1").arg(response->statusCode()));
        // Lets a cancel stop the transfer at once instead of when the next chunk arrives.
        abortOnCancel = connect(download, &DictionaryDownload::cancelRequested, response.get(),
                                [r = response.get()] { r->abort(); });
        // Without an announced length the catalogue's size is used, so the total is an estimate
        // that the body may exceed.
        const qint64 total = response->head().contentLength.value_or(dictionary.downloadSizeBytes);
        if (total > maxDownloadBytes)
            fail(QStringLiteral("The download is larger than the limit of %1 bytes.").arg(maxDownloadBytes));
        QByteArray body;
        // One allocation for an announced length instead of regrowing per
        // chunk (bounded: the length is the server's word).
        if (total > 0)
            body.reserve(std::min<qint64>(total, qint64(256) * 1024 * 1024));
        qint64 received = 0;
        for (;;) {
            std::optional<QByteArray> chunk;
            try {
                chunk = co_await response->readChunk();
            } catch (const std::exception &) {
                // Aborting the response can surface here as a read error; this tells it apart from
                // a real network failure.
                if (!wanted(self, download))
                    cancelled = true;
                throw;
            }
            if (!wanted(self, download)) {
                cancelled = true;
                fail(QStringLiteral("cancelled"));
            }
            // An empty optional marks the end of the body; a chunk of zero bytes would not.
            if (!chunk)
                break;
            // Tested before appending, so the body never grows past the limit even when the length
            // was missing or too small.
            if (received + chunk->size() > maxDownloadBytes) {
                response->abort();
                fail(QStringLiteral("The download is larger than the limit of %1 bytes.").arg(maxDownloadBytes));
            }
            body.append(*chunk);
            received += chunk->size();
            // With no known size there is no fraction to show, and the division below would be by
            // zero; the bytes are still collected.
            if (total <= 0)
                continue;
            DownloadProgressInfo info;
            // Clamped because more bytes than the estimated total may arrive.
            const double fraction = std::clamp(double(received) / double(total), 0.0, 1.0);
            // The rest of the bar is left for unpacking and checking. Half of the bytes received
            // shows as 0.4 for an archive and 0.45 for a plain file.
            info.progress = fraction * (dictionary.needUnzip ? 0.8 : 0.9);
            info.receivedBytes = received;
            info.totalBytes = total;
            const QDateTime now = clock ? clock->now() : QDateTime::currentDateTimeUtc();
            const double seconds = double(started.msecsTo(now)) / 1000.0;
            info.speedBytesPerSecond = seconds > 0 ? double(received) / seconds : 0.0;
            if (info.speedBytesPerSecond > 0) {
                // Uses the average speed since the start: 30 MB of 120 MB after 10 seconds is 3
                // MB/s, which leaves 30 seconds. Results below one second, including negative ones
                // when the total was too low, are not shown.
                const qint64 eta = std::llround(double(total - received) / info.speedBytesPerSecond);
                if (eta >= 1)
                    info.eta = std::chrono::seconds(eta);
            }
            publish(notifier, download, info);
        }
        // From here a cancel no longer aborts anything; it is noticed by the check after the
        // worker has finished.
        disconnect(abortOnCancel);
        response.reset();

        // Unpack and check on a worker, beside the current install.
        StageRequest stageRequest;
        stageRequest.dictionariesFolder = folder;
        stageRequest.jmdict = _isJmdict(dictionary);
        stageRequest.needUnzip = dictionary.needUnzip;
        stageRequest.dictDirName = dictionary.dictDirName;
        stageRequest.dbName = dictionary.dbName;
        stageRequest.secondaryDbName = dictionary.secondaryDbName;
        stageRequest.primaryTables = tablesFor(engineFor(dictionary));
        const QString target =
            stageRequest.jmdict
                ? QDir(folder).filePath(QString::fromLatin1(DictionaryDatabaseService::defaultDbName))
                : QDir(folder).filePath(dictionary.dictDirName);
        // A plain file joins the dictionary's folder; an archive replaces it.
        const bool stagedFolder = !stageRequest.jmdict && dictionary.needUnzip;
        // Each staging path lies on the same volume as its destination, which rename() requires.
        if (stageRequest.jmdict)
            stagingPath = target + QStringLiteral(".part");
        else if (stagedFolder)
            stagingPath = QDir(folder).filePath(QLatin1Char('.') + dictionary.dictDirName + QStringLiteral(".part-")
                                                + randomSuffix());
        else
            stagingPath = QDir(target).filePath(QLatin1Char('.') + dictionary.dbName + QStringLiteral(".part-")
                                                + randomSuffix());
        // The plain file is staged inside the dictionary's own folder, which does not exist yet on
        // a first install.
        if (!stageRequest.jmdict && !stagedFolder)
            makeFolder(target);
        // The worker writes a plain file straight to its staging name.
        stageRequest.stagingPath = stagedFolder || stageRequest.jmdict ? stagingPath : QFileInfo(stagingPath).path();

        InstallRelay relay;
        const qint64 size = dictionary.downloadSizeBytes;
        // Captures no manager, only guarded pointers and a number, so a late call works even after
        // the manager is gone.
        relay.onProgress = [notifier, download, size](double progress) {
            DownloadProgressInfo info;
            info.progress = progress;
            info.receivedBytes = size;
            info.totalBytes = size;
            info.isExtracting = true;
            publish(notifier, download, info);
        };
        StageOutcome outcome;
        if (stagedFolder || stageRequest.jmdict) {
            QFuture<StageOutcome> work = QtConcurrent::run([body, stageRequest, relayPointer = &relay] {
                return stage(body, stageRequest, relayPointer);
            });
            // The lambda shares the bytes, so clearing this copy leaves the worker as their holder
            // and does not keep a large download in the coroutine as well.
            body.clear();
            outcome = co_await work;
        } else {
            // The plain file of a dictionary folder: written under its staging name.
            const QString stagedFile = stagingPath;
            const Tables tables = stageRequest.primaryTables;
            const QString dbName = dictionary.dbName;
            // The same write and check as in stage(), but for one file and without progress steps,
            // so the relay is not needed.
            QFuture<StageOutcome> work = QtConcurrent::run([body, stagedFile, tables, dbName]() -> StageOutcome {
                try {
                    writeFile(stagedFile, body);
                    verifyDatabase(stagedFile, tables, dbName);
                    return {};
                } catch (const std::exception &error) {
                    return outcomeOf(error);
                }
            });
            body.clear();
            outcome = co_await work;
        }
        // The manager was destroyed during the wait, so no member may be touched from here on.
        if (!self)
            co_return;
        // A worker that finished before the await resumes it at once, ahead of
        // the progress it posted: deliver that now, before the relay goes.
        QCoreApplication::sendPostedEvents(&relay, QEvent::MetaCall);
        // Comes before the text test because outcomeOf fills both; raising only the text would
        // lose the path and reason of the write failure.
        if (outcome.writeFailure)
            throw WriteFailureError(*outcome.writeFailure);
        if (!outcome.error.isEmpty())
            fail(outcome.error);
        // The last point at which a cancel still prevents the install; the swap below runs through
        // regardless.
        if (!wanted(self, download)) {
            cancelled = true;
            fail(QStringLiteral("cancelled"));
        }

        // Swap in: the open connections go first, so none reads a file that
        // is replaced under it.
        if (_database)
            _database->dispose();
        if (stagedFolder) {
            QString old;
            // rename() cannot replace a folder that has contents, so the current install is first
            // moved aside. If that move fails, nothing has changed yet.
            if (QFileInfo::exists(target)) {
                old = QDir(folder).filePath(QLatin1Char('.') + dictionary.dictDirName + QStringLiteral(".old-")
                                            + randomSuffix());
                if (!renamePath(target, old))
                    throw WriteFailureError::atPath(
                        target, QStringLiteral("Cannot replace %1: %2").arg(target, QString::fromLocal8Bit(std::strerror(errno))));
            }
            if (!renamePath(stagingPath, target)) {
                // Saved first, since the rename that puts the old install back may overwrite
                // errno.
                const QString reason = QString::fromLocal8Bit(std::strerror(errno));
                if (!old.isEmpty())
                    renamePath(old, target);
                throw WriteFailureError::atPath(target, QStringLiteral("Cannot replace %1: %2").arg(target, reason));
            }
            stagingPath.clear();
            // The new install is already in place, so an old folder that stays is only logged; its
            // ".old-" name lets _removeLeftovers try again at the next download.
            if (!old.isEmpty() && !_removePath(old))
                qCWarning(lcLanguage).noquote() << "DictionaryManager: Cannot remove " + old;
        } else {
            const QString destination =
                stageRequest.jmdict ? target : QDir(target).filePath(dictionary.dbName);
            // Replaces an existing database in one step, so there is no old copy to move aside or
            // restore.
            if (!renamePath(stagingPath, destination))
                throw WriteFailureError::atPath(destination,
                                                QStringLiteral("Cannot replace %1: %2")
                                                    .arg(destination, QString::fromLocal8Bit(std::strerror(errno))));
            stagingPath.clear();
            if (stageRequest.jmdict && _database) {
                DictionaryDatabaseService *database = _database;
                // JMdict's database is opened again right after the swap, since dispose() closed
                // it. If this raises, the new file stays in place and the download is reported as
                // failed.
                co_await database->initialize();
                if (!self)
                    co_return;
            }
        }

        // Written only once the files are in place, so an earlier failure leaves the flag as it
        // was.
        _writeFlag(downloadedKeyPrefix + dictionary.id, true);
        // Ends the notifier's progress before finished() is emitted, so a listener that looks at
        // it then sees no running download.
        publish(notifier, download, std::nullopt);
        DownloadProgressInfo last;
        last.progress = 1.0;
        last.receivedBytes = dictionary.downloadSizeBytes;
        last.totalBytes = dictionary.downloadSizeBytes;
        last.isExtracting = true;
        // A cancel that came too late only silences these signals; the dictionary stays installed.
        if (download && !download->isCancelled()) {
            emit download->progress(last);
            emit download->finished();
        }
    } catch (const WriteFailureError &error) {
        failure = QString::fromUtf8(error.what());
        writeFailure = error.failure();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (!failure.isNull()) {
        if (!stagingPath.isEmpty() && !_removePath(stagingPath))
            qCWarning(lcLanguage).noquote() << "DictionaryManager: Cannot remove " + stagingPath;
        // A cancelled or destroyed download gets no failure message, though its staging files are
        // still removed and its progress still ends.
        const bool told = !cancelled && download && !download->isCancelled();
        // Before the progress ends: a page that rebuilds on that end would
        // no longer be listening.
        if (told && notifier)
            notifier->reportFailure(failure, writeFailure);
        if (notifier)
            notifier->setValue(std::nullopt);
        if (told) {
            qCWarning(lcLanguage).noquote()
                << QStringLiteral("DictionaryManager: Failed to download %1: ").arg(dictionary.id) + failure;
            // Set before the signal so that a slot connected to failed() can already read it.
            download->setWriteFailure(writeFailure);
            emit download->failed(failure);
        }
    }
    // Reached after success, failure and cancel alike. Deletion is deferred because slots of the
    // signals just emitted may still be using the object.
    if (download)
        download->deleteLater();
}

QCoro::Task<> DictionaryManager::deleteDictionary(AppDictionary dictionary)
{
    QString failure;
    try {
        // Must pass first, because the folder name becomes a path that is removed with all its
        // contents.
        const QString invalid = _invalidEntryKey(dictionary);
        if (!invalid.isEmpty())
            fail(QStringLiteral("Invalid dictionary entry: ") + invalid);
        QString path;
        if (_isJmdict(dictionary))
            path = QDir(_dictionariesFolder()).filePath(QString::fromLatin1(DictionaryDatabaseService::defaultDbName));
        else
            path = QDir(_dictionariesFolder()).filePath(dictionary.dictDirName);
        // Every open handle closes, not only this dictionary's.
        if (_database)
            _database->dispose();
        // Raising here skips the flag below, so a dictionary whose files partly remain still
        // counts as installed and can be deleted again.
        if (!_removePath(path))
            fail(QStringLiteral("Cannot delete %1").arg(path));
        _writeFlag(downloadedKeyPrefix + dictionary.id, false);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // No exception was caught: the files are gone, or were never there, which _removePath also
    // counts as success.
    if (failure.isNull())
        co_return;
    qCWarning(lcLanguage).noquote() << QStringLiteral("Error deleting dictionary: ") + failure;
    // Raised again after logging, as a plain runtime_error with the same text, so that the
    // awaiting caller can show it.
    throw std::runtime_error(failure.toStdString());
}
