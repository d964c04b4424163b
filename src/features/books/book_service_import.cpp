// The import pipeline of BookService: EPUB, PDF and MOBI/AZW files, the
// public catalogues' downloads, and the duplicate check.
//
// Life of an imported row (EPUB, PDF, converted MOBI):
//
//   (no row) --_insertPlaceholderBook--> "processing"
//   (no row) --a MOBI that cannot be converted (_insertFailedImportRow)--> "failed"
//   "processing" --_finalizePlaceholderBook--> ready (import_status NULL)
//   "processing" --_markImportFailed--> "failed" + "<kind>: <message>"
//   "processing" --recoverInterruptedImports (another start-up)--> "failed"
//   "failed" --a later import of the same file reaches ready--> (no row)
//   "processing" --a write fails (_discardFailedImport)--> (no row, no folder);
//       where the library cannot remove the row: "failed" with why, in
//       place; where it cannot even do that: "processing" shown failed in
//       this window (and import.failed-<reason> in the folder, which the
//       next start-up's repair reads)
//
// Invariants:
// - An import that cannot write (a full disk, a folder that cannot be
//   written, a damaged library file) leaves nothing behind: no row that
//   would stand for a book never stored, no folder. Its failure passes on
//   as thrown, so that the caller can say why in plain words. Where the
//   library cannot remove the row, the row says why instead (or, where it
//   cannot be written at all, this window does): never "Importing…" with
//   no way to remove it.
// - A book's own file picked again from its folder when the library has no
//   row of it (lost with a damaged library) is imported under its uuid, in
//   its folder (bookFolderWithoutRow): the book comes back as it was known
//   (the digest and name of the file it came from, which its folder keeps
//   beside it, and the cover there), and a failed import leaves that folder
//   as it found it.
// - A book found by its source MD5 whose library copy is missing or can no
//   longer be read has the copy written again from the file chosen
//   (restoreDamagedCopy), under the same row: its notes stay with it.
// - The book's folder exists and its BookImportLock is held from before the
//   "processing" row is written until the row is final (ready or failed), so
//   a window starting meanwhile leaves the running import alone.
// - The slow steps run under kImportTimeout. A timeout marks the row failed
//   at once; the steps keep running, and their late finalisation finds the
//   row no longer "processing", writes nothing and raises.
// - Reading, hashing, the EPUB analysis and the MOBI conversion run on
//   workers that get bytes and return plain data; the database and the
//   service are only touched on the service's thread.

#include "features/books/book_service.h"

#include "core/database/app_database.h"
#include "core/database/database_error.h"
#include "core/database/library_repair.h"
#include "core/utils/book_folders.h"
#include "core/utils/hash_utils.h"
#include "core/utils/log_categories.h"
#include "core/utils/uuid_utils.h"
#include "core/utils/write_failure_error.h"
#include "catalogues/aozora/aozora_zip_extractor.h"
#include "features/books/book_import_lock.h"
#include "features/books/book_metadata_extractor.h"
#include "features/books/failed_import_cleanup.h"
#include "features/books/epub_sanitizer.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/write_failure_notice.h"
#include "mobi/mobi_conversion_exception.h"
#include "mobi/mobi_to_epub_converter.h"
#include "epub/images/epub_image_decoder.h"
#include "pdf/pdf_document_ref.h"
#include "pdf/pdf_engine.h"
#include "pdf/pdf_engine_binding.h"
#include "epub/zip_archive_reader.h"
#include "language/reader_languages.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimer>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cerrno>
#include <coroutine>
#include <exception>
#include <stdexcept>

namespace {

// A readable ZIP that holds neither an EPUB container nor an HTML file.
class NotABookArchiveError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

const QString kStepReadingFile = QStringLiteral("Reading file...");
const QString kStepCreatingStorage = QStringLiteral("Creating local storage...");
const QString kStepParsingEpub = QStringLiteral("Parsing EPUB structure...");
const QString kStepCopyingBook = QStringLiteral("Copying book to library...");
const QString kStepSavingBook = QStringLiteral("Saving book to library...");
const QString kStepSavingDatabase = QStringLiteral("Saving to database...");
const QString kStepRenderingCover = QStringLiteral("Rendering cover...");
const QString kStepConvertingMobi = QStringLiteral("Converting MOBI to EPUB...");

// The time limit ran out.
class ImportTimeoutError : public std::runtime_error
{
public:
    ImportTimeoutError()
        : std::runtime_error(BookService::kImportTimeoutMessage.toStdString())
    {
    }
};

// The finalisation found the row no longer "processing"; the text is the
// row's own error, stored as it stands.
class ImportAbandonedError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The service went away while an import was waiting.
std::runtime_error serviceGone()
{
    return std::runtime_error("the library was closed during the import");
}

// A file's bytes, or the reason they could not be read (worker side).
struct ReadOutcome
{
    QByteArray bytes;
    QString md5;
    QString error;
};

ReadOutcome readFileWithMd5(const QString &path)
{
    ReadOutcome out;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        out.error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return out;
    }
    out.bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        out.error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        return out;
    }
    out.md5 = HashUtils::md5Hex(out.bytes);
    return out;
}

void writeFileOrThrow(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // A full disk may only show when the buffered bytes go out at the close.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = QStringLiteral("Cannot write %1: %2").arg(path, WriteFailure::fileErrorText(file, errno));
        throw WriteFailureError::atPath(path, error);
    }
}

// Whether a PDF's bytes claim pages: a page count above zero in them.
bool claimsPages(const QByteArray &bytes)
{
    static const QRegularExpression kCount(QStringLiteral("/Count\\s+\\+?0*[1-9]"));
    return kCount.match(QString::fromLatin1(bytes)).hasMatch();
}

// The user's only copy of a book being restored is replaced whole or not
// at all.
void replaceFileOrThrow(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        const QString error = QStringLiteral("Cannot write %1: %2").arg(path, WriteFailure::fileErrorText(file, errno));
        throw WriteFailureError::atPath(path, error);
    }
}

QString limitTitle(const QString &title)
{
    // The books table keeps titles of 1..255 characters.
    return title.left(255);
}

// --- the time limit ------------------------------------------------------------------------------

// What the steps and the timer share; whichever ends first wakes the waiter.
template<typename T>
struct TimeoutRace
{
    std::optional<T> value;
    std::exception_ptr error;
    bool finished = false;
    bool timedOut = false;
    std::coroutine_handle<> waiter;
    bool woken = false;

    void wake()
    {
        if (!waiter || woken)
            return;
        woken = true;
        const std::coroutine_handle<> handle = waiter;
        // A later turn: the one who woke us may still be on the stack.
        QTimer::singleShot(0, [handle] { handle.resume(); });
    }
};

// Holds a plain pointer and is awaited as a named local: a shared_ptr inside
// a temporary of a co_await expression lost a reference under GCC 12.
template<typename T>
struct TimeoutRaceAwaiter
{
    TimeoutRace<T> *race;
    bool await_ready() const noexcept { return race->finished || race->timedOut; }
    void await_suspend(std::coroutine_handle<> handle) { race->waiter = handle; }
    void await_resume() const noexcept {}
};

// What the detached runner owns: the race and the steps it awaits.
template<typename T>
struct RaceRun
{
    std::shared_ptr<TimeoutRace<T>> race;
    QCoro::Task<T> steps;
};

// Runs the steps to their end whoever still waits for them (detached). It
// takes a plain pointer it owns: GCC 12 lost a reference of a shared_ptr
// handed to a coroutine by value.
template<typename T>
QCoro::Task<> runRaceSteps(RaceRun<T> *run)
{
    const std::unique_ptr<RaceRun<T>> owned(run);
    try {
        owned->race->value = co_await owned->steps;
    } catch (...) {
        owned->race->error = std::current_exception();
    }
    owned->race->finished = true;
    owned->race->wake();
}

// Started outside the coroutine body: GCC 12 mishandles a capturing lambda
// temporary there (its copy lost a reference). The timer holds the race
// weakly, as a timer source may keep callbacks it no longer runs.
template<typename T>
std::unique_ptr<TimerSource::Handle> startRaceTimer(TimerSource &timers, const std::shared_ptr<TimeoutRace<T>> &race)
{
    const std::weak_ptr<TimeoutRace<T>> weakRace = race;
    return timers.startSingleShot(BookService::kImportTimeout, [weakRace] {
        const std::shared_ptr<TimeoutRace<T>> shared = weakRace.lock();
        if (!shared || shared->finished)
            return;
        shared->timedOut = true;
        shared->wake();
    });
}

template<typename T>
QCoro::Task<T> withTimeout(TimerSource &timers, QCoro::Task<T> steps)
{
    auto race = std::make_shared<TimeoutRace<T>>();
    std::unique_ptr<TimerSource::Handle> timer = startRaceTimer<T>(timers, race);
    QCoro::Task<> running = runRaceSteps<T>(new RaceRun<T>{race, std::move(steps)});
    TimeoutRaceAwaiter<T> waiting{race.get()};
    co_await waiting;
    timer.reset();
    if (!race->finished)
        throw ImportTimeoutError();
    if (race->error)
        std::rethrow_exception(race->error);
    T value = std::move(*race->value);
    co_return value;
}

// --- workers -------------------------------------------------------------------------------------

struct AnalysisOutcome
{
    std::optional<BookService::EpubAnalysis> analysis;
    QString error;
    bool overLimits = false;
};

struct ConversionOutcome
{
    QByteArray epub;
    std::optional<QString> mobiError;
    QString error;
};

// A worker's result as a task, so that it can run under the time limit.
template<typename T>
QCoro::Task<T> awaitFuture(QFuture<T> future)
{
    T value = co_await future;
    co_return value;
}

// The ready book whose own file (<books>/<uuid>/...) is at `path`, if any.
// The library keeps the sanitised bytes, whose digest is not the stored
// digest of the file the book came from, so the digest cannot find it.
std::optional<Book> libraryBookOwningFile(AppDatabase &database, const QString &documentsFolder,
                                          const QString &userId, const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString root = BookFolders::resolvedBooksFolder(documentsFolder);
    if (resolved.isEmpty() || root.isEmpty() || !BookFolders::isStrictlyInside(resolved, root))
        return std::nullopt;
    const QString uuid = QDir(root).relativeFilePath(resolved).section(QLatin1Char('/'), 0, 0);
    std::optional<Book> book = database.getBookByUuid(uuid, userId);
    if (!book || book->importStatus || QFileInfo(book->filePath).canonicalFilePath() != resolved)
        return std::nullopt;
    return book;
}

// The uuid of the book whose own folder holds the file at path, when the
// library no longer has a row of that book (all of them were lost with a
// damaged library): importing the file restores the book under its uuid,
// so that its highlights, notes, collection and reading place, which kept
// the uuid, come back with it, and no second copy of the file is made.
std::optional<QString> bookFolderWithoutRow(AppDatabase &database, const QString &documentsFolder,
                                            const QString &path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    const QString root = BookFolders::resolvedBooksFolder(documentsFolder);
    if (resolved.isEmpty() || root.isEmpty() || !BookFolders::isStrictlyInside(resolved, root))
        return std::nullopt;
    const QString relative = QDir(root).relativeFilePath(resolved);
    const QString uuid = relative.section(QLatin1Char('/'), 0, 0);
    const QString name = relative.section(QLatin1Char('/'), 1);
    // The book's own file, directly in its folder, under the name the import
    // gives it.
    if ((name != u"book.epub" && name != u"book.pdf") || BookFolders::bookFolder(documentsFolder, uuid).isEmpty())
        return std::nullopt;
    // A failed import of it (a restore that failed) stands for no book: the
    // file is restored again.
    const std::optional<Book> row = database.selectSingleOrNull(database.books(), Where::eq(QStringLiteral("uuid"), uuid));
    if (row && row->importStatus != QStringLiteral("failed"))
        return std::nullopt;
    return uuid;
}

} // namespace

// --- small rules ---------------------------------------------------------------------------------

bool BookService::isMobiFileName(const QString &fileNameOrPath)
{
    const QString suffix = QFileInfo(fileNameOrPath).suffix().toLower();
    return suffix == QLatin1String("mobi") || suffix == QLatin1String("azw");
}

QString BookService::_placeholderTitleFromFileName(const QString &fileName)
{
    const QString base = QFileInfo(fileName).completeBaseName().trimmed();
    return base.isEmpty() ? fileName : base;
}

std::optional<QDateTime> BookService::_parseDateField(const std::optional<QString> &value)
{
    if (!value || value->isEmpty())
        return std::nullopt;
    const QString datePart = value->trimmed().section(QLatin1Char('T'), 0, 0);
    const QStringList parts = datePart.split(QLatin1Char('-'));
    bool ok = false;
    const int year = parts.value(0).toInt(&ok);
    if (!ok)
        return std::nullopt;
    int month = 1;
    int day = 1;
    if (parts.size() > 1) {
        month = parts.at(1).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (parts.size() > 2) {
        day = parts.at(2).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Months and days beyond their range carry over, as calendar arithmetic does.
    const QDate date = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
    if (!date.isValid())
        return std::nullopt;
    return QDateTime(date, QTime(0, 0), Qt::LocalTime);
}

QString BookService::_describeImportFailure(const std::exception &error)
{
    if (dynamic_cast<const ImportAbandonedError *>(&error))
        return QString::fromUtf8(error.what());
    if (dynamic_cast<const ImportTimeoutError *>(&error))
        return QStringLiteral("TimeoutException: ") + kImportTimeoutMessage;
    if (const auto *mobi = dynamic_cast<const MobiConversionException *>(&error))
        return mobi->toString();
    if (dynamic_cast<const ArchiveLimitError *>(&error))
        return QStringLiteral("ArchiveLimitError: ") + QString::fromUtf8(error.what());
    if (dynamic_cast<const ArchiveError *>(&error))
        return kArchiveErrorKind + QString::fromUtf8(error.what());
    return QStringLiteral("Exception: ") + QString::fromUtf8(error.what());
}

BookService::EpubAnalysis BookService::_extractEpubMetadataAndCover(const QByteArray &bytes,
                                                                     const ArchiveLimits &limits)
{
    {
        // A book that is no readable ZIP, or one over the caps, would be
        // stored as a book that can never open.
        ZipArchiveReader probe(bytes, limits);
        // A ZIP the reader can open is either an EPUB (it has a container) or
        // an Aozora archive (it has an HTML file); anything else (a renamed
        // office document, say) would become a book that fails on opening.
        bool hasContainer = false;
        bool hasHtml = false;
        for (const ZipEntryInfo &entry : probe.entries()) {
            if (entry.isDirectory)
                continue;
            const QString name = entry.name.toLower();
            hasContainer = hasContainer || name == QLatin1String("meta-inf/container.xml");
            hasHtml = hasHtml || name.endsWith(QLatin1String(".xhtml")) || name.endsWith(QLatin1String(".html"))
                || name.endsWith(QLatin1String(".htm"));
        }
        if (!hasContainer && !hasHtml)
            throw NotABookArchiveError("Not an EPUB: the archive has no META-INF/container.xml and no HTML or "
                                       "XHTML file");
    }
    EpubSanitizeResult sanitized = sanitizeEpubBytes(bytes, limits);
    if (sanitized.overLimits)
        throw ArchiveLimitError(QStringLiteral("The EPUB is over the archive limits (%1 entries, %2 bytes per "
                                               "entry, %3 bytes in all)")
                                    .arg(limits.maxEntries)
                                    .arg(limits.maxEntryBytes)
                                    .arg(limits.maxTotalBytes)
                                    .toStdString());
    const EpubMetadata metadata = extractEpubMetadataFallback(sanitized.bytes, limits);
    if (metadata.overLimits)
        throw ArchiveLimitError("The EPUB is over the archive limits");

    EpubAnalysis out;
    out.title = metadata.title && !metadata.title->trimmed().isEmpty() ? *metadata.title
                                                                         : QStringLiteral("Unknown Title");
    out.author = metadata.author && !metadata.author->trimmed().isEmpty() ? *metadata.author
                                                                            : QStringLiteral("Unknown Author");
    out.description = metadata.description;
    out.publisher = metadata.publisher;
    out.language = metadata.language;
    out.publishDate = metadata.publishDate;
    try {
        const EpubCover cover = extractEpubCoverBytes(sanitized.bytes, limits);
        if (cover.bytes) {
            const std::optional<QImage> image = EpubImageDecoder::_decodeWithToolkit(*cover.bytes);
            if (image && !image->isNull()) {
                QByteArray png;
                QBuffer buffer(&png);
                if (buffer.open(QIODevice::WriteOnly) && image->save(&buffer, "PNG"))
                    out.coverImageBytes = png;
            }
        }
    } catch (const std::exception &error) {
        // A cover that cannot be read is no reason to refuse the book.
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to read the cover: ") + QString::fromUtf8(error.what());
    }
    out.sanitizedBytes = std::move(sanitized.bytes);
    return out;
}

// --- steps ---------------------------------------------------------------------------------------

QCoro::Task<> BookService::_importStep(const QString &step, const ImportProgress &progress)
{
    if (progress)
        progress(step);
    if (_importStepHook) {
        QPointer<BookService> self(this);
        QCoro::Task<> hook = _importStepHook(step);
        co_await hook;
        if (!self)
            throw serviceGone();
    }
}

QCoro::Task<Book> BookService::_withImportTimeout(QCoro::Task<Book> steps)
{
    QCoro::Task<Book> timed = withTimeout<Book>(*_timers, std::move(steps));
    Book book = co_await timed;
    co_return book;
}

QCoro::Task<Book> BookService::_finishUnderLimit(QString uuid, QCoro::Task<Book> steps)
{
    QPointer<BookService> self(this);
    QString failure;
    std::exception_ptr writeFailure;
    std::optional<Book> book;
    try {
        QCoro::Task<Book> timed = _withImportTimeout(std::move(steps));
        book = co_await timed;
    } catch (const std::exception &error) {
        if (DatabaseError::isWriteFailure(error))
            writeFailure = std::current_exception();
        else
            failure = _describeImportFailure(error);
    }
    if (writeFailure)
        std::rethrow_exception(writeFailure);
    if (!failure.isNull()) {
        if (self)
            _markImportFailed(uuid, failure);
        throw std::runtime_error(failure.toStdString());
    }
    co_return *book;
}

std::unique_ptr<BookImportLock> BookService::_createFolderAndLock(const QString &uuid)
{
    const QString folder = BookFolders::bookFolder(_documentsFolder, uuid);
    if (folder.isEmpty())
        throw std::runtime_error(QStringLiteral("Cannot create the book folder %1").arg(folder).toStdString());
    if (!QDir().mkpath(folder))
        throw WriteFailureError(WriteFailure::probe(folder, QStringLiteral("Cannot create the book folder %1").arg(folder)));
    auto lock = std::make_unique<BookImportLock>(_documentsFolder, uuid);
    if (!lock->tryLock()) {
        const QString error = QStringLiteral("Cannot lock the book folder %1").arg(folder);
        if (lock->heldElsewhere())
            throw std::runtime_error(error.toStdString());
        // The lock file could not be written: the folder goes again.
        lock.reset();
        QDir(folder).removeRecursively();
        throw WriteFailureError(WriteFailure::probe(folder, error));
    }
    return lock;
}

namespace {

const QString kWriteFailedMarkerPrefix = QStringLiteral("import.failed-");

QString reasonName(WriteFailure::Reason reason)
{
    switch (reason) {
    case WriteFailure::Reason::diskFull:
        return QStringLiteral("diskFull");
    case WriteFailure::Reason::notWritable:
        return QStringLiteral("notWritable");
    case WriteFailure::Reason::damaged:
        return QStringLiteral("damaged");
    case WriteFailure::Reason::libraryRepairing:
        return QStringLiteral("libraryRepairing");
    case WriteFailure::Reason::libraryRepairCutShort:
        return QStringLiteral("libraryRepairCutShort");
    case WriteFailure::Reason::libraryRepairFilesChanged:
        return QStringLiteral("libraryRepairFilesChanged");
    case WriteFailure::Reason::libraryInUse:
        return QStringLiteral("libraryInUse");
    case WriteFailure::Reason::libraryNotLockable:
        return QStringLiteral("libraryNotLockable");
    case WriteFailure::Reason::other:
        break;
    }
    return QStringLiteral("other");
}

} // namespace

QString BookService::_writeFailureText(const WriteFailure &failure)
{
    const QString reason = WriteFailureNotice::reasonText(failure, AppLocalizations::english());
    return failure.detail.isEmpty() ? reason : reason + QLatin1Char('\n') + failure.detail;
}

std::optional<QString> BookService::_unrecordedFailureOfFolder(const QString &folder)
{
    const QStringList markers =
        QDir(folder).entryList({kWriteFailedMarkerPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    if (markers.isEmpty())
        return std::nullopt;
    const QString name = markers.front().mid(kWriteFailedMarkerPrefix.size());
    WriteFailure failure{WriteFailure::Reason::other, folder, {}};
    for (const WriteFailure::Reason reason :
         {WriteFailure::Reason::diskFull, WriteFailure::Reason::notWritable, WriteFailure::Reason::damaged,
          WriteFailure::Reason::libraryRepairing, WriteFailure::Reason::libraryRepairCutShort,
          WriteFailure::Reason::libraryRepairFilesChanged, WriteFailure::Reason::libraryInUse,
          WriteFailure::Reason::libraryNotLockable}) {
        if (reasonName(reason) == name)
            failure.reason = reason;
    }
    return _writeFailureText(failure);
}

void BookService::_discardFailedImport(const QString &uuid, std::unique_ptr<BookImportLock> lock, bool keepFolder,
                                       const WriteFailure &failure)
{
    const QString folder = BookFolders::bookFolder(_documentsFolder, uuid);
    // What the import wrote goes first: on a full disk, the library needs
    // the room the partial file holds to remove the row, or even to mark it.
    if (!keepFolder && !folder.isEmpty()) {
        for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
            if (name != QLatin1String(BookImportLock::kFileName))
                QFile::remove(QDir(folder).filePath(name));
        }
    }
    const QString reason = _writeFailureText(failure);
    bool settled = false;
    try {
        if (const std::optional<Book> row = _database.getBookByUuid(uuid, _currentUserId)) {
            _database.transaction([&] {
                // A restored book's highlights and notes were there before
                // the import and wait for its next one.
                if (!keepFolder)
                    _database.softDeleteBookRelatedSyncRecords(uuid, row->userId);
                _database.deleteBookSyncRecordAndLocalRecord(uuid, row->userId);
                _database.deleteBook(row->id);
            });
        }
        settled = true;
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to remove the import ") + uuid
                + QStringLiteral(" that could not be written: ") + QString::fromUtf8(error.what());
    }
    if (!settled) {
        // One row changed in place: the least a library can be asked to
        // write. The tile then says why, and can be removed.
        try {
            BooksCompanion fields;
            fields.importStatus = std::optional<QString>(QStringLiteral("failed"));
            fields.importError = std::optional<QString>(reason);
            _database.updateBookFields(uuid, _currentUserId, fields);
            settled = true;
        } catch (const std::exception &error) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to mark import ") + uuid
                    + QStringLiteral(" as failed: ") + QString::fromUtf8(error.what());
        }
    }
    if (!settled) {
        // The row stays "processing": this window shows it failed, and an
        // empty file (no room of its own needed) tells the next start why.
        _failedImportsNotRecorded.insert(uuid, reason);
        if (!folder.isEmpty()) {
            QFile marker(QDir(folder).filePath(kWriteFailedMarkerPrefix + reasonName(failure.reason)));
            if (!marker.open(QIODevice::WriteOnly))
                qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to note why the import ") + uuid
                        + QStringLiteral(" failed: ") + marker.errorString();
        }
    }
    lock.reset();
    // A restored book's folder held its file before the import began; a
    // row left "processing" keeps its folder for the next start's repair.
    if (settled && !keepFolder && !folder.isEmpty() && QFileInfo::exists(folder) && !QDir(folder).removeRecursively())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to remove the folder of the import ") + uuid;
    _fileSizeCache.remove(uuid);
    emit changed();
}

std::vector<Book> BookService::withUnrecordedImportFailures(std::vector<Book> books) const
{
    if (_failedImportsNotRecorded.isEmpty())
        return books;
    for (Book &book : books) {
        const auto found = _failedImportsNotRecorded.constFind(book.uuid);
        if (found == _failedImportsNotRecorded.cend() || book.importStatus != QStringLiteral("processing"))
            continue;
        book.importStatus = std::optional<QString>(QStringLiteral("failed"));
        book.importError = std::optional<QString>(*found);
    }
    return books;
}

void BookService::_prepareRestore(const QString &uuid)
{
    // Written before the row: whatever becomes of the import, its removal
    // knows the folder and its file were the user's before it began.
    const QString marker = FailedImportCleanup::restoringMarkerPath(_documentsFolder, uuid);
    QFile file(marker);
    if (!file.open(QIODevice::WriteOnly))
        throw WriteFailureError::atPath(marker, QStringLiteral("Cannot write %1: %2")
                                                    .arg(marker, WriteFailure::fileErrorText(file, errno)));
    file.close();
    // An earlier restore of it that failed gives way to this one.
    if (const std::optional<Book> earlier = _database.getBookByUuid(uuid, _currentUserId);
        earlier && earlier->importStatus == QStringLiteral("failed"))
        FailedImportCleanup::removeRowsOf(_database, *earlier);
}

Book BookService::_insertPlaceholderBook(const QString &fileName, qint64 byteCount, const QString &filePath,
                                         const QString &sourceMd5, const QString &uuid, const QString &format,
                                         bool restoring)
{
    BooksCompanion others;
    others.userId = _currentUserId;
    others.sourceMd5 = std::optional<QString>(sourceMd5);
    others.importStatus = std::optional<QString>(QStringLiteral("processing"));
    if (!restoring) {
        _recordSourceMd5(uuid, sourceMd5);
        _recordSourceName(uuid, fileName);
    }
    _database.addBook(BooksCompanion::insert(uuid, limitTitle(_placeholderTitleFromFileName(fileName)), filePath,
                                             format, others));
    if (byteCount > 0)
        _fileSizeCache.insert(uuid, byteCount);
    emit changed();
    const std::optional<Book> book = _database.getBookByUuid(uuid, _currentUserId);
    if (!book)
        throw std::runtime_error(
            (QStringLiteral("Placeholder book ") + uuid + QStringLiteral(" disappeared after insert")).toStdString());
    return *book;
}

Book BookService::_finalizePlaceholderBook(const Book &placeholder, const std::optional<QString> &coverPath,
                                           const ImportMetadata &metadata, const std::optional<QString> &filePath)
{
    const std::optional<Book> current = _database.getBookByUuid(placeholder.uuid, _currentUserId);
    if (!current || current->importStatus != QStringLiteral("processing")) {
        // Failed (a timeout) or deleted meanwhile: this import did not succeed.
        QString reason = current ? current->importError.value_or(QString()) : QString();
        if (reason.isEmpty())
            reason = current ? QStringLiteral("The import of %1 ended as \"%2\"")
                                   .arg(placeholder.uuid, current->importStatus.value_or(QStringLiteral("ready")))
                             : QStringLiteral("The book %1 was removed during its import").arg(placeholder.uuid);
        throw ImportAbandonedError(reason.toStdString());
    }
    BooksCompanion fields;
    QString title = limitTitle(metadata.title.trimmed());
    if (title.isEmpty())
        title = limitTitle(placeholder.title);
    fields.title = title;
    fields.author = metadata.author;
    fields.description = metadata.description;
    fields.publisher = metadata.publisher;
    fields.language = metadata.language;
    fields.publishDate = _parseDateField(metadata.publishDate);
    fields.filePath = filePath.value_or(placeholder.filePath);
    fields.coverPath = coverPath;
    fields.importStatus = std::optional<QString>();
    fields.importError = std::optional<QString>();
    _database.updateBookFields(placeholder.uuid, _currentUserId, fields);
    const std::optional<Book> written = _database.getBookByUuid(placeholder.uuid, _currentUserId);
    if (!written)
        throw std::runtime_error(
            QStringLiteral("The book %1 was removed during its import").arg(placeholder.uuid).toStdString());
    FailedImportCleanup::removeFailedCopiesOf(_database, _documentsFolder, *written);
    emit changed();
    return *written;
}

void BookService::_recordSourceMd5(const QString &uuid, const QString &sourceMd5)
{
    // Only an aid to a repair: the import goes on without it.
    const QString folder = BookFolders::bookFolder(_documentsFolder, uuid);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    if (!BookFolders::writeSourceMd5(folder, sourceMd5))
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to record the source MD5 of the book ") + uuid;
}

void BookService::_recordSourceName(const QString &uuid, const QString &fileName)
{
    const QString folder = BookFolders::bookFolder(_documentsFolder, uuid);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return;
    if (!BookFolders::writeSourceName(folder, fileName))
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to record the source name of the book ") + uuid;
}

void BookService::_insertFailedImportRow(const QString &fileName, const QString &sourceMd5, const QString &errorText)
{
    try {
        const QString uuid = UuidUtils::v4();
        BooksCompanion others;
        others.userId = _currentUserId;
        others.sourceMd5 = std::optional<QString>(sourceMd5);
        others.importStatus = std::optional<QString>(QStringLiteral("failed"));
        others.importError = std::optional<QString>(errorText);
        // The path the book would have had; no folder is made for it.
        const QString filePath = QDir(BookFolders::bookFolder(_documentsFolder, uuid)).filePath(QStringLiteral("book.epub"));
        _database.addBook(BooksCompanion::insert(uuid, limitTitle(_placeholderTitleFromFileName(fileName)), filePath,
                                                 QStringLiteral("epub"), others));
        emit changed();
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to record the failed import of ") + fileName
                + QStringLiteral(": ") + QString::fromUtf8(error.what());
    }
}

void BookService::_markImportFailed(const QString &uuid, const QString &errorText)
{
    try {
        if (!_database.getBookByUuid(uuid, _currentUserId))
            return;
        BooksCompanion fields;
        fields.importStatus = std::optional<QString>(QStringLiteral("failed"));
        fields.importError = std::optional<QString>(errorText);
        _database.updateBookFields(uuid, _currentUserId, fields);
        emit changed();
    } catch (const std::exception &error) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to mark import ") + uuid + QStringLiteral(" as failed: ")
                + QString::fromUtf8(error.what());
    }
}

QCoro::Task<Book> BookService::_epubStepsAfterPlaceholder(Book placeholder, QByteArray bytes, QString folder,
                                                          QString filePath, ImportProgress progress, bool fromBytes,
                                                          bool restoring)
{
    QPointer<BookService> self(this);
    // A restored book's file is already there, with these very bytes.
    if (!restoring)
        writeFileOrThrow(filePath, bytes);
    co_await _importStep(kStepParsingEpub, progress);
    const ArchiveLimits limits = _importArchiveLimits;
    QFuture<AnalysisOutcome> analysing = QtConcurrent::run([bytes, limits] {
        AnalysisOutcome out;
        try {
            out.analysis = _extractEpubMetadataAndCover(bytes, limits);
        } catch (const ArchiveLimitError &error) {
            out.error = QString::fromUtf8(error.what());
            out.overLimits = true;
        } catch (const ArchiveError &error) {
            out.error = QStringLiteral("Not a readable EPUB archive: ") + QString::fromUtf8(error.what());
        } catch (const std::exception &error) {
            out.error = QString::fromUtf8(error.what());
        }
        return out;
    });
    AnalysisOutcome outcome = co_await analysing;
    if (!self)
        throw serviceGone();
    if (!outcome.analysis) {
        if (outcome.overLimits)
            throw ArchiveLimitError(outcome.error.toStdString());
        throw ArchiveError(outcome.error.toStdString());
    }
    EpubAnalysis &analysis = *outcome.analysis;
    co_await _importStep(fromBytes ? kStepSavingBook : kStepCopyingBook, progress);
    if (restoring)
        replaceFileOrThrow(filePath, analysis.sanitizedBytes);
    else
        writeFileOrThrow(filePath, analysis.sanitizedBytes);
    _fileSizeCache.insert(placeholder.uuid, analysis.sanitizedBytes.size());
    std::optional<QString> coverPath;
    if (analysis.coverImageBytes) {
        const QString path = QDir(folder).filePath(QStringLiteral("cover.png"));
        // A restored book keeps the cover its folder holds.
        if (!restoring || !QFileInfo(path).isFile())
            writeFileOrThrow(path, *analysis.coverImageBytes);
        coverPath = path;
    }
    co_await _importStep(kStepSavingDatabase, progress);
    ImportMetadata metadata;
    metadata.title = analysis.title;
    metadata.author = analysis.author;
    metadata.description = analysis.description;
    metadata.publisher = analysis.publisher;
    metadata.language = analysis.language;
    metadata.publishDate = analysis.publishDate;
    Book book = _finalizePlaceholderBook(placeholder, coverPath, metadata,
                                         fromBytes ? std::optional<QString>(filePath) : std::nullopt);
    co_return book;
}

QCoro::Task<Book> BookService::_pdfStepsAfterPlaceholder(Book placeholder, QByteArray bytes, QString folder,
                                                         QString fileName, ImportProgress progress, bool restoring,
                                                         bool nameKnown)
{
    QPointer<BookService> self(this);
    // A restored book's file is already there, with these very bytes.
    if (!restoring)
        writeFileOrThrow(placeholder.filePath, bytes);
    co_await _importStep(kStepRenderingCover, progress);
    if (_pdfEngineBinding && !_pdfEngineBinding->isInitialized()) {
        co_await _pdfEngineBinding->init();
        if (!self)
            throw serviceGone();
    }
    std::optional<QByteArray> cover;
    std::optional<QString> language;
    QString failure;
    // A title for a PDF whose file name is not known: its own, else the
    // first line of its first page.
    QString ownTitle;
    QString firstLine;
    {
        PdfEngine engine;
        // A locked (password) PDF opens without pages: it is imported without
        // cover and language, and the reader asks for the password.
        if (!engine.open(placeholder.filePath))
            throw std::runtime_error(
                (QStringLiteral("Cannot open the PDF: ") + engine.errorString()).toStdString());
        if (engine.pageCount() > 0) {
            // A file may claim pages of which none can be loaded (a broken
            // page tree): the reader could show nothing of it, so it is
            // refused here rather than blamed on the library's copy later.
            PdfEngine *probed = &engine;
            QFuture<bool> probing = QtConcurrent::run([probed] {
                const int claimed = std::min(probed->pageCount(), PdfEngine::kMaxPages);
                for (int page = 0; page < claimed; ++page) {
                    if (!probed->pageSizePoints(page).isEmpty())
                        return true;
                }
                return false;
            });
            const bool readable = co_await probing;
            if (!readable)
                failure = PdfDocumentRef::noReadablePagesMessage();
        } else if (!engine.isLocked() && claimsPages(bytes)) {
            // The engine gives up on a page tree that claims more pages
            // than the file has objects: no page, though some are claimed.
            // (A document of no pages at all is imported, without cover.)
            failure = PdfDocumentRef::noReadablePagesMessage();
        }
        if (engine.pageCount() > 0 && failure.isNull()) {
            try {
                cover = co_await _renderPdfCoverPngBytes(engine, 0);
            } catch (const std::exception &error) {
                failure = QString::fromUtf8(error.what());
            }
            if (failure.isNull()) {
                PdfEngine *document = &engine;
                QFuture<std::pair<QString, QString>> sampling = QtConcurrent::run([document] {
                    QString buffer;
                    QString first;
                    const int pages = std::min(3, document->pageCount());
                    for (int page = 0; page < pages && buffer.size() <= 1000; ++page) {
                        const QString text = document->pageText(page);
                        if (page == 0) {
                            for (const QString &line : text.split(QLatin1Char('\n'))) {
                                first = line.simplified();
                                if (!first.isEmpty())
                                    break;
                            }
                        }
                        if (!text.isEmpty())
                            buffer += text;
                    }
                    return std::pair(buffer, first);
                });
                const auto [sample, first] = co_await sampling;
                language = ReaderLanguages::detectReaderLanguageCode(sample);
                firstLine = first;
            }
        }
        if (!nameKnown)
            ownTitle = engine.title().simplified();
        engine.close();
    }
    if (!self)
        throw serviceGone();
    if (!failure.isNull())
        throw std::runtime_error(failure.toStdString());
    QString title = _placeholderTitleFromFileName(fileName);
    if (!nameKnown) {
        // Else the title the book had in the library a repair kept aside
        // (a new library started over a damaged one), else its first line.
        std::optional<QString> kept;
        if (ownTitle.isEmpty()) {
            const QString library = _database.executor().path();
            const QString uuid = placeholder.uuid;
            QFuture<std::optional<QString>> reading =
                QtConcurrent::run([library, uuid] { return LibraryRepair::keptBookTitle(library, uuid); });
            kept = co_await reading;
            if (!self)
                throw serviceGone();
        }
        if (!ownTitle.isEmpty())
            title = ownTitle;
        else if (kept && !kept->simplified().isEmpty())
            title = kept->simplified();
        else if (!firstLine.isEmpty())
            title = firstLine;
    }
    std::optional<QString> coverPath;
    if (cover) {
        const QString path = QDir(folder).filePath(QStringLiteral("cover.png"));
        // A restored book keeps the cover its folder holds.
        if (!restoring || !QFileInfo(path).isFile())
            writeFileOrThrow(path, *cover);
        coverPath = path;
    }
    co_await _importStep(kStepSavingDatabase, progress);
    ImportMetadata metadata;
    metadata.title = title;
    metadata.language = language;
    Book book = _finalizePlaceholderBook(placeholder, coverPath, metadata);
    co_return book;
}

// --- the three imports ---------------------------------------------------------------------------

QCoro::Task<Book> BookService::_importEpub(QString path, ImportProgress progress, std::optional<QString> restoring)
{
    QPointer<BookService> self(this);
    co_await _importStep(kStepReadingFile, progress);
    QFuture<ReadOutcome> reading = QtConcurrent::run([path] { return readFileWithMd5(path); });
    ReadOutcome read = co_await reading;
    if (!self)
        throw serviceGone();
    if (!read.error.isEmpty())
        throw std::runtime_error(read.error.toStdString());

    const QString uuid = restoring.value_or(UuidUtils::v4());
    co_await _importStep(kStepCreatingStorage, progress);
    std::unique_ptr<BookImportLock> lock = _createFolderAndLock(uuid);
    const QString folder = BookFolders::bookFolder(_documentsFolder, uuid);
    const QString filePath = QDir(folder).filePath(QStringLiteral("book.epub"));
    std::optional<Book> book;
    std::exception_ptr failure;
    try {
        QString fileName = QFileInfo(path).fileName();
        QString sourceMd5 = read.md5;
        if (restoring) {
            _prepareRestore(*restoring);
            // The stored copy is the sanitised book, not the file it came
            // from: its folder keeps that file's digest and name.
            sourceMd5 = BookFolders::readSourceMd5(folder).value_or(read.md5);
            fileName = BookFolders::readSourceName(folder).value_or(fileName);
        }
        const Book placeholder = _insertPlaceholderBook(fileName, read.bytes.size(), filePath, sourceMd5, uuid,
                                                        QStringLiteral("epub"), restoring.has_value());
        QCoro::Task<Book> steps =
            _epubStepsAfterPlaceholder(placeholder, read.bytes, folder, filePath, progress, false, restoring.has_value());
        QCoro::Task<Book> finishing = _finishUnderLimit(uuid, std::move(steps));
        book = co_await finishing;
    } catch (const std::exception &error) {
        failure = std::current_exception();
        if (self && DatabaseError::isWriteFailure(error))
            _discardFailedImport(uuid, std::move(lock), restoring.has_value(),
                                 DatabaseError::writeFailureOf(error, _documentsFolder));
    }
    if (failure)
        std::rethrow_exception(failure);
    if (restoring)
        QFile::remove(FailedImportCleanup::restoringMarkerPath(_documentsFolder, *restoring));
    co_return *book;
}

QCoro::Task<Book> BookService::_importEpubFromBytes(QByteArray bytes, QString fileName, ImportProgress progress,
                                                    std::optional<QString> sourceMd5Override)
{
    QPointer<BookService> self(this);
    QString md5;
    if (sourceMd5Override) {
        md5 = *sourceMd5Override;
    } else {
        QFuture<QString> hashing = QtConcurrent::run([bytes] { return HashUtils::md5Hex(bytes); });
        md5 = co_await hashing;
        if (!self)
            throw serviceGone();
    }
    const QString uuid = UuidUtils::v4();
    // The folder comes before the row: its lock must be held while the row
    // is "processing".
    std::unique_ptr<BookImportLock> lock = _createFolderAndLock(uuid);
    const QString folder = BookFolders::bookFolder(_documentsFolder, uuid);
    const QString filePath = QDir(folder).filePath(QStringLiteral("book.epub"));
    std::optional<Book> book;
    std::exception_ptr failure;
    try {
        const Book placeholder = _insertPlaceholderBook(fileName, bytes.size(), filePath, md5, uuid);
        QCoro::Task<Book> steps =
            _epubStepsAfterPlaceholder(placeholder, bytes, folder, filePath, progress, true, false);
        QCoro::Task<Book> finishing = _finishUnderLimit(uuid, std::move(steps));
        book = co_await finishing;
    } catch (const std::exception &error) {
        failure = std::current_exception();
        if (self && DatabaseError::isWriteFailure(error))
            _discardFailedImport(uuid, std::move(lock), false, DatabaseError::writeFailureOf(error, _documentsFolder));
    }
    if (failure)
        std::rethrow_exception(failure);
    co_return *book;
}

QCoro::Task<Book> BookService::_importPdfBytes(QByteArray bytes, QString fileName, ImportProgress progress,
                                               std::optional<QString> restoring)
{
    QPointer<BookService> self(this);
    QFuture<QString> hashing = QtConcurrent::run([bytes] { return HashUtils::md5Hex(bytes); });
    const QString md5 = co_await hashing;
    if (!self)
        throw serviceGone();
    const QString uuid = restoring.value_or(UuidUtils::v4());
    co_await _importStep(kStepCreatingStorage, progress);
    std::unique_ptr<BookImportLock> lock = _createFolderAndLock(uuid);
    const QString folder = BookFolders::bookFolder(_documentsFolder, uuid);
    const QString filePath = QDir(folder).filePath(QStringLiteral("book.pdf"));
    std::optional<Book> book;
    std::exception_ptr failure;
    try {
        // A PDF is kept as imported: its digest is its source's; its title
        // is the name of the file it came from, kept in its folder.
        const std::optional<QString> keptName =
            restoring ? BookFolders::readSourceName(folder) : std::optional<QString>(fileName);
        const QString sourceName = keptName.value_or(fileName);
        if (restoring)
            _prepareRestore(*restoring);
        const Book placeholder = _insertPlaceholderBook(sourceName, bytes.size(), filePath, md5, uuid,
                                                        QStringLiteral("pdf"), restoring.has_value());
        QCoro::Task<Book> steps = _pdfStepsAfterPlaceholder(placeholder, bytes, folder, sourceName, progress,
                                                            restoring.has_value(), keptName.has_value());
        QCoro::Task<Book> finishing = _finishUnderLimit(uuid, std::move(steps));
        book = co_await finishing;
    } catch (const std::exception &error) {
        failure = std::current_exception();
        if (self && DatabaseError::isWriteFailure(error))
            _discardFailedImport(uuid, std::move(lock), restoring.has_value(),
                                 DatabaseError::writeFailureOf(error, _documentsFolder));
    }
    if (failure)
        std::rethrow_exception(failure);
    if (restoring)
        QFile::remove(FailedImportCleanup::restoringMarkerPath(_documentsFolder, *restoring));
    co_return *book;
}

QCoro::Task<Book> BookService::_importMobiBytes(QByteArray bytes, QString fileName, ImportProgress progress)
{
    QPointer<BookService> self(this);
    co_await _importStep(kStepConvertingMobi, progress);
    QFuture<QString> hashing = QtConcurrent::run([bytes] { return HashUtils::md5Hex(bytes); });
    const QString md5 = co_await hashing;
    if (!self)
        throw serviceGone();
    const QString title = _placeholderTitleFromFileName(fileName);

    // No row exists during the conversion: a failure adds a failed one.
    QFuture<ConversionOutcome> converting = QtConcurrent::run([bytes, title] {
        ConversionOutcome out;
        try {
            out.epub = MobiToEpubConverter::convert(bytes, title);
        } catch (const MobiConversionException &error) {
            out.mobiError = error.message;
        } catch (const std::exception &error) {
            out.error = QString::fromUtf8(error.what());
        }
        return out;
    });
    QCoro::Task<ConversionOutcome> conversion = awaitFuture(converting);
    QCoro::Task<ConversionOutcome> timed = withTimeout<ConversionOutcome>(*_timers, std::move(conversion));
    std::optional<ConversionOutcome> converted;
    QString failure;
    try {
        converted = co_await timed;
    } catch (const std::exception &error) {
        failure = _describeImportFailure(error);
    }
    if (!self)
        throw serviceGone();
    if (converted && converted->mobiError)
        failure = MobiConversionException(*converted->mobiError).toString();
    else if (converted && !converted->error.isNull())
        failure = QStringLiteral("Exception: ") + converted->error;
    if (!failure.isNull()) {
        // As an EPUB or a PDF that cannot be read, the file keeps a failed
        // tile whose reason can be read again.
        _insertFailedImportRow(fileName, md5, failure);
        if (converted && converted->mobiError)
            throw MobiConversionException(*converted->mobiError);
        throw std::runtime_error(failure.toStdString());
    }

    const QString epubName = QFileInfo(fileName).completeBaseName() + QStringLiteral(".epub");
    QCoro::Task<Book> importing = _importEpubFromBytes(converted->epub, epubName, progress, md5);
    Book book = co_await importing;
    co_return book;
}

// --- entry points --------------------------------------------------------------------------------

QCoro::Task<Book> BookService::importBook(QString path, ImportProgress progress)
{
    QPointer<BookService> self(this);
    const QFileInfo info(path);
    const QString suffix = info.suffix().toLower();
    const QString extension = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    if (progress)
        progress(QStringLiteral("Reading ") + info.fileName() + QStringLiteral("..."));
    const std::optional<QString> restoring = bookFolderWithoutRow(_database, _documentsFolder, path);
    if (restoring)
        qCInfo(lcLibrary).noquote() << QStringLiteral("Importing %1 restores the book %2 of its folder").arg(path, *restoring);
    if (extension == QLatin1String(".epub")) {
        QCoro::Task<Book> importing = _importEpub(path, progress, restoring);
        Book book = co_await importing;
        co_return book;
    }
    const bool pdf = extension == QLatin1String(".pdf");
    if (!pdf && !isMobiFileName(path))
        throw std::runtime_error((QStringLiteral("Unsupported format: ") + extension).toStdString());
    QFuture<ReadOutcome> reading = QtConcurrent::run([path] {
        ReadOutcome out;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            out.error = QStringLiteral("Cannot read %1: %2").arg(path, file.errorString());
        else
            out.bytes = file.readAll();
        return out;
    });
    ReadOutcome read = co_await reading;
    if (!self)
        throw serviceGone();
    if (!read.error.isEmpty())
        throw std::runtime_error(read.error.toStdString());
    const QString name = info.fileName();
    QCoro::Task<Book> importing =
        pdf ? _importPdfBytes(read.bytes, name, progress, restoring) : _importMobiBytes(read.bytes, name, progress);
    Book book = co_await importing;
    co_return book;
}

QCoro::Task<Book> BookService::importBookFromBytes(QByteArray bytes, QString fileName)
{
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    const QString extension = suffix.isEmpty() ? QString() : QStringLiteral(".") + suffix;
    const ImportProgress none;
    std::optional<QCoro::Task<Book>> importing;
    if (extension == QLatin1String(".epub"))
        importing.emplace(_importEpubFromBytes(bytes, fileName, none, std::nullopt));
    else if (extension == QLatin1String(".pdf"))
        importing.emplace(_importPdfBytes(bytes, fileName, none));
    else if (isMobiFileName(fileName))
        importing.emplace(_importMobiBytes(bytes, fileName, none));
    else
        throw std::runtime_error((QStringLiteral("Unsupported format: ") + extension).toStdString());
    Book book = co_await *importing;
    co_return book;
}

QCoro::Task<std::vector<BookImportFailure>> BookService::importBooksInBackground(
    std::vector<ChosenBookFile> files, std::function<void(const Book &)> onImported)
{
    QPointer<BookService> self(this);
    std::vector<BookImportFailure> failures;
    for (const ChosenBookFile &file : files) {
        if (!self)
            co_return failures;
        if (file.path.isEmpty())
            continue;
        QString failure;
        QString reason; // for the user: a conversion's own words, without the class name
        std::optional<WriteFailure> writeFailure;
        std::optional<Book> book;
        try {
            QCoro::Task<Book> importing = importBook(file.path);
            book = co_await importing;
        } catch (const MobiConversionException &error) {
            failure = QString::fromUtf8(error.what());
            reason = error.message;
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
            if (DatabaseError::isWriteFailure(error))
                writeFailure = DatabaseError::writeFailureOf(error, _documentsFolder);
        }
        if (!failure.isNull()) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to import book ") + file.name
                    + QStringLiteral(": ") + failure;
            failures.push_back(BookImportFailure{file.name, reason.isEmpty() ? failure : reason, writeFailure,
                                                 _placeholderTitleFromFileName(file.name),
                                                 failure.startsWith(kArchiveErrorKind)});
            continue;
        }
        if (book && onImported)
            onImported(*book);
    }
    co_return failures;
}

QCoro::Task<std::optional<Book>> BookService::findDuplicateByMD5(ChosenBookFile file)
{
    QPointer<BookService> self(this);
    if (file.path.isEmpty())
        co_return std::nullopt;
    QString failure;
    try {
        if (std::optional<Book> own = libraryBookOwningFile(_database, _documentsFolder, _currentUserId, file.path))
            co_return own;
        const QString path = file.path;
        QFuture<QString> hashing = QtConcurrent::run([path] { return HashUtils::md5HexOfFile(path); });
        const QString md5 = co_await hashing;
        if (!self)
            co_return std::nullopt;
        if (md5.isEmpty())
            throw std::runtime_error(QStringLiteral("Cannot read %1").arg(path).toStdString());
        // Every row with the digest, oldest first: a failed or running import
        // of the same file may sit before the ready one.
        const std::vector<Book> matches = _database.select(
            _database.books(),
            Where::eq(QStringLiteral("source_md5"), md5) && Where::eq(QStringLiteral("user_id"), _currentUserId),
            QStringLiteral("\"id\""));
        for (const Book &book : matches) {
            if (!book.importStatus)
                co_return book;
        }
        // Rows from before digests were stored: hash only those whose file
        // has the chosen file's length, and keep every digest computed.
        const std::vector<Book> books = _database.getAllBooks(_currentUserId);
        for (const Book &book : books) {
            if (book.sourceMd5 && !book.sourceMd5->isEmpty())
                continue;
            const QFileInfo stored(book.filePath);
            if (!stored.isFile() || stored.size() != file.size)
                continue;
            const QString storedPath = book.filePath;
            QFuture<QString> storedHashing =
                QtConcurrent::run([storedPath] { return HashUtils::md5HexOfFile(storedPath); });
            const QString storedMd5 = co_await storedHashing;
            if (!self)
                co_return std::nullopt;
            if (storedMd5.isEmpty())
                continue;
            BooksCompanion fields;
            fields.sourceMd5 = std::optional<QString>(storedMd5);
            _recordSourceMd5(book.uuid, storedMd5);
            _database.updateBookFields(book.uuid, book.userId, fields);
            if (storedMd5 == md5 && !book.importStatus) {
                std::optional<Book> updated = _database.getBookByUuid(book.uuid, book.userId);
                co_return updated;
            }
        }
        co_return std::nullopt;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    qCWarning(lcLibrary).noquote() << QStringLiteral("Error checking duplicate by MD5: ") + failure;
    co_return std::nullopt;
}

QString BookService::unreadableBookFileReason(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return QStringLiteral("the file does not exist.");
    if (info.isDir())
        return QStringLiteral("it is a folder, not a book file.");
    if (!info.isFile())
        return QStringLiteral("it is not a regular file.");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("the file cannot be read (%1).").arg(file.errorString());
    return {};
}

QCoro::Task<std::pair<std::optional<Book>, bool>> BookService::importOrReuseFromPath(
    const QString &path, std::function<void(const QString &reason)> onFailure,
    std::function<void(const Book &restored, RestoredCopy how)> onRestored,
    std::function<void(const Book &damaged, const std::exception &error)> onRestoreFailed)
{
    using Result = std::pair<std::optional<Book>, bool>;
    QPointer<BookService> self(this);
    const QFileInfo info(path);
    if (const QString unreadable = unreadableBookFileReason(path); !unreadable.isEmpty()) {
        qCWarning(lcLibrary).noquote() << QStringLiteral("importOrReuseFromPath: ") + path + QStringLiteral(": ")
                + unreadable;
        if (onFailure)
            onFailure(unreadable);
        co_return Result{std::nullopt, false};
    }
    QString failure;
    try {
        const ChosenBookFile chosen{info.fileName(), path, info.size()};
        QCoro::Task<std::optional<Book>> checking = findDuplicateByMD5(chosen);
        const std::optional<Book> duplicate = co_await checking;
        if (!self)
            co_return Result{std::nullopt, false};
        if (duplicate) {
            RestoredCopy restored = RestoredCopy::none;
            std::exception_ptr restoreError;
            try {
                QCoro::Task<RestoredCopy> mending = restoreDamagedCopy(*duplicate, path);
                restored = co_await mending;
            } catch (const std::exception &) {
                restoreError = std::current_exception();
            }
            if (!self)
                co_return Result{std::nullopt, false};
            if (restoreError && onRestoreFailed) {
                try {
                    std::rethrow_exception(restoreError);
                } catch (const std::exception &error) {
                    qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to restore the library's copy of ")
                                                          + duplicate->uuid + QStringLiteral(": ")
                                                          + QString::fromUtf8(error.what());
                    onRestoreFailed(*duplicate, error);
                }
                co_return Result{std::nullopt, false};
            }
            if (restoreError)
                std::rethrow_exception(restoreError);
            if (restored == RestoredCopy::none)
                co_return Result{duplicate, false};
            const std::optional<Book> mended = _database.getBookByUuid(duplicate->uuid, duplicate->userId);
            if (mended && onRestored)
                onRestored(*mended, restored);
            co_return Result{mended, false};
        }
        const QString filePath = path;
        QCoro::Task<Book> importing = importBook(filePath);
        Book book = co_await importing;
        co_return Result{book, true};
    } catch (const MobiConversionException &error) {
        // A conversion's own words, as a batch import shows them.
        failure = error.message;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    qCWarning(lcLibrary).noquote() << QStringLiteral("importOrReuseFromPath failed for ") + path + QStringLiteral(": ")
            + failure;
    if (self && onFailure)
        onFailure(failure);
    co_return Result{std::nullopt, false};
}

// --- a damaged library copy mended from its original --------------------------------------------

namespace {

// Whether the library's copy of a book can still be read as what it was
// imported as (worker side). A PDF is kept as imported, so its digest
// tells; an EPUB (a converted MOBI too) is kept sanitised and is read as
// the import reads it.
bool libraryCopyIsWhole(const QString &filePath, const QString &format, const std::optional<QString> &sourceMd5,
                        const ArchiveLimits &limits)
{
    if (!QFileInfo(filePath).isFile())
        return false;
    if (format.compare(QLatin1String("pdf"), Qt::CaseInsensitive) == 0)
        return sourceMd5 && HashUtils::md5HexOfFile(filePath) == *sourceMd5;
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    try {
        BookService::_extractEpubMetadataAndCover(file.readAll(), limits);
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

struct MendBytes
{
    QByteArray bytes;
    QString error;
    bool same = false;
    bool whole = true;
    bool missing = false;
};

} // namespace

QCoro::Task<RestoredCopy> BookService::restoreDamagedCopy(Book book, QString path)
{
    QPointer<BookService> self(this);
    const QString format = book.format.toLower();
    // Only the book's own formats: an Aozora work or a book of the cloud is
    // got again where it came from.
    if ((format != u"epub" && format != u"pdf") || !book.sourceMd5 || book.sourceMd5->isEmpty()
        || book.importStatus)
        co_return RestoredCopy::none;
    const QString folder = BookFolders::bookFolder(_documentsFolder, book.uuid);
    if (folder.isEmpty())
        co_return RestoredCopy::none;
    const QString target = QDir(folder).filePath(format == u"pdf" ? QStringLiteral("book.pdf") : QStringLiteral("book.epub"));
    // Never a copy from itself.
    if (QFileInfo(path).canonicalFilePath() == QFileInfo(book.filePath).canonicalFilePath()
        || QFileInfo(path).canonicalFilePath() == QFileInfo(target).canonicalFilePath())
        co_return RestoredCopy::none;
    const ArchiveLimits limits = _importArchiveLimits;
    const QString stored = book.filePath;
    const std::optional<QString> sourceMd5 = book.sourceMd5;
    // A MOBI is converted as its import converted it: untitled, it takes
    // the name of the file it came from.
    const QString title =
        _placeholderTitleFromFileName(BookFolders::readSourceName(folder).value_or(QFileInfo(path).fileName()));
    const bool mobi = isMobiFileName(path);
    QFuture<MendBytes> preparing = QtConcurrent::run([path, stored, format, sourceMd5, limits, title, mobi] {
        MendBytes out;
        out.missing = !QFileInfo(stored).isFile();
        out.whole = !out.missing && libraryCopyIsWhole(stored, format, sourceMd5, limits);
        if (out.whole)
            return out;
        const ReadOutcome read = readFileWithMd5(path);
        if (!read.error.isEmpty()) {
            out.error = read.error;
            return out;
        }
        out.same = read.md5 == *sourceMd5;
        if (!out.same)
            return out;
        try {
            if (format == u"pdf") {
                out.bytes = read.bytes;
            } else {
                const QByteArray epub = mobi ? MobiToEpubConverter::convert(read.bytes, title) : read.bytes;
                out.bytes = BookService::_extractEpubMetadataAndCover(epub, limits).sanitizedBytes;
            }
        } catch (const MobiConversionException &error) {
            out.error = error.message;
        } catch (const std::exception &error) {
            out.error = QString::fromUtf8(error.what());
        }
        return out;
    });
    const MendBytes prepared = co_await preparing;
    if (!self)
        throw serviceGone();
    if (prepared.whole)
        co_return RestoredCopy::none;
    if (!prepared.error.isEmpty())
        throw std::runtime_error(prepared.error.toStdString());
    if (!prepared.same)
        co_return RestoredCopy::none;
    if (!QDir().mkpath(folder))
        throw WriteFailureError(WriteFailure::probe(folder, QStringLiteral("Cannot create the book folder %1").arg(folder)));
    // A restore killed before its rename left the bytes it wrote aside
    // (book.epub.XXXXXX) beside the copy, and nothing else removes them. With
    // the book's lock held no other window is writing one now.
    BookImportLock lock(_documentsFolder, book.uuid);
    if (lock.tryLock()) {
        const QString name = QFileInfo(target).fileName();
        for (const QString &left : QDir(folder).entryList({name + QStringLiteral(".??????")}, QDir::Files | QDir::Hidden))
            QFile::remove(QDir(folder).filePath(left));
    }
    // The damaged copy is replaced whole or not at all.
    replaceFileOrThrow(target, prepared.bytes);
    _fileSizeCache.insert(book.uuid, prepared.bytes.size());
    BooksCompanion fields;
    fields.filePath = target;
    if (!book.coverPath || !QFileInfo(*book.coverPath).isFile()) {
        QCoro::Task<std::optional<QString>> saving =
            _extractAndSaveCover(prepared.bytes, target, format, _pdfEngineBinding);
        const std::optional<QString> cover = co_await saving;
        if (!self)
            throw serviceGone();
        if (cover)
            fields.coverPath = cover;
    }
    _database.updateBookFields(book.uuid, book.userId, fields);
    _database.updateBookLocalState(book.uuid, book.userId, target, std::nullopt, true);
    qCInfo(lcLibrary).noquote() << QStringLiteral("The library's copy of the book %1 was written again from %2")
                                       .arg(book.uuid, path);
    emit storedFileReplaced(book.uuid);
    emit changed();
    co_return prepared.missing ? RestoredCopy::wasMissing : RestoredCopy::wasDamaged;
}

// --- public catalogues ---------------------------------------------------------------------------

QCoro::Task<Book> BookService::importAozoraBookFromZipBytes(std::optional<QString> author, QString title,
                                                            QString workId, QByteArray zipBytes)
{
    QPointer<BookService> self(this);
    const QString uuid = UuidUtils::v4();
    const QString folder = BookFolders::bookFolder(_documentsFolder, uuid);
    if (!QDir().mkpath(folder))
        throw WriteFailureError(
            WriteFailure::probe(folder, QStringLiteral("Cannot create the book folder %1").arg(folder)));
    QFuture<AozoraZipExtractor::Outcome> extracting =
        QtConcurrent::run([zipBytes, folder] { return AozoraZipExtractor::tryExtractBytes(zipBytes, folder); });
    const AozoraZipExtractor::Outcome extracted = co_await extracting;
    if (!self)
        throw serviceGone();
    if (!extracted.result) {
        // Asked before the unpacked files go, which would free the space.
        const WriteFailure probed = WriteFailure::probe(folder, extracted.error);
        // No row names the folder yet: what was unpacked goes with it.
        QDir(folder).removeRecursively();
        if (probed.reason != WriteFailure::Reason::other)
            throw WriteFailureError(probed);
        throw std::runtime_error(extracted.error.toStdString());
    }

    BooksCompanion others;
    others.author = author;
    others.language = std::optional<QString>(QStringLiteral("ja"));
    others.isSynced = false;
    others.cloudId = std::optional<QString>(QStringLiteral("aozora:") + workId);
    others.userId = _currentUserId;
    others.collection = std::optional<QString>(QStringLiteral("Aozora Bunko"));
    QString rowTitle = limitTitle(title.trimmed());
    if (rowTitle.isEmpty())
        rowTitle = QStringLiteral("Aozora Bunko ") + workId;
    try {
        _database.addBook(BooksCompanion::insert(uuid, rowTitle, extracted.result->htmlPath, QStringLiteral("aozora"),
                                                 others));
    } catch (const std::exception &) {
        QDir(folder).removeRecursively();
        throw;
    }
    const std::optional<Book> book = _database.getBookByUuid(uuid, _currentUserId);
    if (!book)
        throw std::runtime_error(
            (QStringLiteral("Book ") + uuid + QStringLiteral(" disappeared after insert")).toStdString());
    co_return *book;
}

QCoro::Task<Book> BookService::importGutenbergBookFromEpubBytes(QString author, QString bookId, QByteArray epubBytes,
                                                                QStringList languages, QString title)
{
    QPointer<BookService> self(this);
    const QString fileName = bookId + QStringLiteral(".epub");
    QCoro::Task<Book> importing = importBookFromBytes(epubBytes, fileName);
    const Book imported = co_await importing;
    if (!self)
        throw serviceGone();
    BooksCompanion fields;
    QString rowTitle = limitTitle(title.trimmed());
    if (!rowTitle.isEmpty())
        fields.title = rowTitle;
    fields.author = std::optional<QString>(author);
    fields.language = std::optional<QString>(languages.isEmpty() ? QStringLiteral("en") : languages.front());
    fields.cloudId = std::optional<QString>(QStringLiteral("gutenberg:") + bookId);
    fields.sourceMd5 = std::optional<QString>(QStringLiteral("gutenberg:") + bookId);
    fields.isSynced = false;
    fields.collection = std::optional<QString>(QStringLiteral("Project Gutenberg"));
    try {
        _recordSourceMd5(imported.uuid, QStringLiteral("gutenberg:") + bookId);
        _database.updateBookFields(imported.uuid, imported.userId, fields);
    } catch (const std::exception &error) {
        // A book without its catalogue's id would be imported again as a
        // stranger next time: the import goes whole.
        if (DatabaseError::isWriteFailure(error))
            _discardFailedImport(imported.uuid, nullptr, false, DatabaseError::writeFailureOf(error, _documentsFolder));
        throw;
    }
    const std::optional<Book> book = _database.getBookByUuid(imported.uuid, imported.userId);
    if (!book)
        throw std::runtime_error(
            QStringLiteral("The book %1 was removed during its import").arg(imported.uuid).toStdString());
    emit changed();
    co_return *book;
}

QCoro::Task<QString> BookService::installEpubBytesForBook(Book book, QByteArray epubBytes)
{
    QPointer<BookService> self(this);
    const QString folder = BookFolders::bookFolder(_documentsFolder, book.uuid);
    if (folder.isEmpty())
        throw std::runtime_error(QStringLiteral("%1 is not a canonical UUID").arg(book.uuid).toStdString());
    if (!QDir().mkpath(folder))
        throw WriteFailureError(
            WriteFailure::probe(folder, QStringLiteral("Cannot create the book folder %1").arg(folder)));
    const QString filePath = QDir(folder).filePath(QStringLiteral("book.epub"));
    try {
        writeFileOrThrow(filePath, epubBytes);
    } catch (const WriteFailureError &) {
        // A part of a book is no book: the row keeps saying the file is missing.
        QFile::remove(filePath);
        throw;
    }
    _fileSizeCache.insert(book.uuid, epubBytes.size());
    const QString epubFormat = QStringLiteral("epub");
    QCoro::Task<std::optional<QString>> saving = _extractAndSaveCover(epubBytes, filePath, epubFormat);
    const std::optional<QString> coverPath = co_await saving;
    if (!self)
        throw serviceGone();
    BooksCompanion fields;
    fields.filePath = filePath;
    fields.coverPath = coverPath;
    _database.updateBookFields(book.uuid, book.userId, fields);
    _database.updateBookLocalState(book.uuid, book.userId, filePath, std::nullopt, true);
    emit changed();
    co_return filePath;
}
