#pragma once

#include "core/database/tables/book.h"
#include "core/database/tables/book_sync_record.h"
#include "core/utils/timer_source.h"
#include "features/books/account_usage.h"
#include "features/books/book_filter_state.h"
#include "features/books/book_sort_field.h"
#include "features/books/book_import_failure.h"
#include "features/books/book_sync_status_snapshot.h"
#include "features/books/chosen_book_file.h"
#include "features/books/restored_copy.h"
#include "epub/archive_resource_manager.h"
#include "platform/window_registry.h"

#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

class AIConfigManager;
class AozoraDatabaseService;
class AppDatabase;
class EmbeddingConfigManager;
class GutenbergDatabaseService;
struct AozoraBook;
struct BookSyncRecord;
struct GutenbergBook;
struct HttpRequest;
class QUrlQuery;
class BookSyncStatusNotifier;
class CachedFileExistence;
class DictionaryLookupManager;
class GeneralSettingsManager;
class HighlightManager;
class BookImportLock;
class HttpClient;
class NativeBookStorage;
class PdfEngineBinding;
class ReaderSettingsManager;
class ThemeManager;
class UISettingsManager;

// The per-user stores a sign-in or sign-out switches and reloads.
struct BookServiceStores
{
    GeneralSettingsManager *generalSettings = nullptr;
    UISettingsManager *uiSettings = nullptr;
    ThemeManager *themes = nullptr;
    HighlightManager *highlights = nullptr;
    DictionaryLookupManager *lookups = nullptr;
    ReaderSettingsManager *readerSettings = nullptr;
    AIConfigManager *aiConfig = nullptr;
    AppDatabase *database = nullptr;
    EmbeddingConfigManager *embeddingConfig = nullptr;
};

// The library state of one window: the current user, per-book transient
// states ("idle", "opening", "syncing", "synced", "failed" with an error)
// with one listenable per book, download progress, the library's filters
// and order, stored file sizes, the account's usage counters, and the local
// deletions of books. changed() on every change; the per-book notifiers only
// when their book's state really changed. One per window (no shared
// instance): services that update credits or read the current user are
// handed the window's. In the main window it tells the reader windows about
// sign-in and sign-out; in a reader window (isReaderWindow) it never does.
//
// It also imports books (book_service_import.cpp): EPUB, PDF and MOBI/AZW
// files through a "processing" placeholder row under a time limit, and the
// public catalogues' downloads.
//
// Construction starts the repair of interrupted imports (in the next event
// loop turn): "processing" rows whose import lock can be taken are marked
// "failed"; imports another window is running hold their lock and stay.
class BookService : public QObject
{
    Q_OBJECT
public:
    // The local side of deleteAllAccountData, provided by the window's
    // database owner: the removal of the user's rows and the reload of the
    // highlight and look-up stores (the service removes the book folders).
    struct LocalData
    {
        std::function<void(const QString &userId)> clearAllUserData;
        std::function<QCoro::Task<>(const QString &userId)> reloadStores;
    };

    // Cloud deletions that failed; the sequence still clears the local data.
    struct DeleteOutcome
    {
        int failedCloudDeletions = 0;
        bool operator==(const DeleteOutcome &) const = default;
    };

    // The "opening" mark of a book lasts at most this long.
    static constexpr std::chrono::milliseconds kOpeningTimeout{5000};
    // Sync records read per query when preloading file sizes.
    static constexpr int kFileSizeChunk = 500;
    // Time limits of the cloud requests: API calls end after `request`
    // without an answer, file transfers after `transfer` without data.
    struct CloudTimeouts
    {
        std::chrono::milliseconds request{30000};
        std::chrono::milliseconds transfer{60000};
    };
    // Downloads from the storage host: attempts, and the waits after a 404
    // or a server error before the second and the third.
    static constexpr int kDownloadAttempts = 3;
    static constexpr std::chrono::milliseconds kDownloadRetryDelays[] = {std::chrono::milliseconds(350),
                                                                         std::chrono::milliseconds(700)};
    static inline const QString kInterruptedImportError =
        QStringLiteral("App was closed or crashed while this book was being imported.");

    // timers: where the opening timers come from (the window's; a QTimer
    // source of its own when null).
    BookService(AppDatabase &database, QString documentsFolder, TimerSource *timers = nullptr,
                QObject *parent = nullptr);
    ~BookService() override;

    // Cancels the opening timers and drops the per-book notifiers.
    void dispose();

    void setStores(const BookServiceStores &stores) { _stores = stores; }
    void setWindowMessaging(WindowRegistry *registry, WindowId windowId);
    void setApiBaseUrl(const QString &apiBaseUrl) { _apiBaseUrl = apiBaseUrl; }
    // The client of the cloud requests: the service's own plain client
    // unless another one is set (null: the own one again). Not owned.
    void setHttpClient(HttpClient *client);
    HttpClient *httpClient() const { return _httpClient; }
    void setCloudTimeouts(const CloudTimeouts &timeouts) { _cloudTimeouts = timeouts; }
    const CloudTimeouts &cloudTimeouts() const { return _cloudTimeouts; }
    // The installed catalogues, for uploads of catalogue books (null: not
    // installed). Owned by the window context.
    void setCatalogues(AozoraDatabaseService *aozora, GutenbergDatabaseService *gutenberg)
    {
        _aozoraCatalogue = aozora;
        _gutenbergCatalogue = gutenberg;
    }
    void setIsReaderWindow(bool value) { _isReaderWindow = value; }
    bool isReaderWindow() const { return _isReaderWindow; }

    QString currentUserId() const { return _currentUserId; }
    // Sets the current user without the sign-in switch of onUserLogin (no
    // rows moved, no stores reloaded); empty means "guest".
    void setCurrentUserId(const QString &userId);
    void setLocalData(LocalData local) { _local = std::move(local); }

    // Switches the window to the user (userId, else firstId when empty):
    // rows stored under the first id move to the user id, with
    // transferGuestData the guest's rows and per-user preferences become the
    // user's, the preference scopes and stores follow the user, and the main
    // window tells the others ("onUserLogin", "first:user"). Database and
    // preference failures pass to the caller.
    QCoro::Task<> onUserLogin(const QString &firstId, const QString &userId = {}, bool transferGuestData = true);
    // Back to "guest": preference scopes, cloud-only guest books dropped,
    // transient state and counters reset, stores reloaded; the main window
    // tells the others ("onUserLogout", the previous user id).
    QCoro::Task<> onUserLogout(const QString &previousUserId);

    // The window's file-existence answers (for the "storageStatus" filter);
    // null: no answers.
    void setFileExistence(const CachedFileExistence *existence) { _fileExistence = existence; }
    const CachedFileExistence *fileExistence() const { return _fileExistence; }
    NativeBookStorage &storage() const { return *_storage; }
    const QString &documentsFolder() const { return _documentsFolder; }

    // --- the book open in this window's reader ---
    std::optional<QString> activeReaderBookUuid() const { return _activeReaderBookUuid; }
    // Notifies on every call.
    void setActiveReaderBookUuid(const std::optional<QString> &uuid);

    // --- per-book transient states ---
    QString getSyncState(const QString &uuid) const;
    std::optional<QString> getSyncError(const QString &uuid) const;
    BookSyncStatusSnapshot getSyncStatusSnapshot(const QString &uuid) const;
    // Stores the state; an error is stored with it, no error clears the
    // earlier one. Notifies.
    void setSyncState(const QString &uuid, const QString &state, const std::optional<QString> &error = std::nullopt);
    // The book's notifier, made with the current snapshot on first request;
    // owned by the service.
    BookSyncStatusNotifier *syncStatusListenable(const QString &uuid);
    // "opening" for at most kOpeningTimeout; a second call restarts the time.
    void setBookOpening(const QString &uuid);
    // Ends "opening" (any other state stays).
    void setBookOpened(const QString &uuid);
    // The books marked "opening" now.
    QStringList openingBookUuids() const;

    // --- download progress: (received bytes, total bytes) ---
    void setDownloadProgress(const QString &uuid, qint64 received, qint64 total);
    std::optional<std::pair<qint64, qint64>> getDownloadProgress(const QString &uuid) const;
    void clearDownloadProgress(const QString &uuid);

    // --- filters and order ---
    BookFilterStates filterStates() const { return _filterStates; }
    BookFilterValues filterValues() const { return _filterValues; }
    std::optional<QString> getFilterValue(const QString &key) const;
    BookFilterState getFilterState(const QString &key) const;
    bool hasActiveFilters() const;
    // Repeated toggles of one value cycle include, exclude, off; another
    // value of the same key starts at include. Notifies.
    void toggleFilter(const QString &key, const QString &value);
    void clearFilters();
    // bookMatchesActiveFilters with this service's filters and existence answers.
    bool matchesActiveFilters(const Book &book) const;
    BookSortField sortField() const { return _sortField; }
    bool sortAscending() const { return _sortAscending; }
    void setSortField(BookSortField field);
    void setSortAscending(bool ascending);

    // --- stored file sizes ---
    std::optional<qint64> getCachedStoredBookFileSize(const Book &book) const;
    // Records a stored file's size (the import, a download, an upload).
    void cacheStoredBookFileSize(const QString &uuid, qint64 bytes) { _fileSizeCache.insert(uuid, bytes); }
    void removeCachedStoredBookFileSize(const QString &uuid) { _fileSizeCache.remove(uuid); }
    // The cached size, else the cloud size of the book's sync record (cached
    // then); none when unknown. Failures are logged and give none.
    QCoro::Task<std::optional<qint64>> getCloudFileSize(const Book &book);
    // Sizes greater than 0 of the given books by uuid: cached ones first, the
    // rest from their sync records (kFileSizeChunk uuids per query), then
    // from the length of their local files; every size found is cached (a
    // cached 0 is neither answered nor looked up again). Does not notify.
    QCoro::Task<QHash<QString, qint64>> preloadStoredBookFileSizes(const std::vector<Book> &books);

    // --- usage counters ---
    const AccountUsage &usage() const { return _usage; }
    // The back end's figures of the signed-in account.
    void setUsage(const AccountUsage &usage);
    qint64 usedBytes() const { return _usage.usedBytes; }
    qint64 maxBytes() const { return _usage.maxBytes; }
    qint64 dbUsedBytes() const { return _usage.dbUsedBytes; }
    qint64 dbMaxBytes() const { return _usage.dbMaxBytes; }
    qint64 usedBooks() const { return _usage.usedBooks; }
    qint64 maxBooks() const { return _usage.maxBooks; }
    qint64 aiCreditsRemaining() const { return _usage.aiCreditsRemaining; }
    qint64 aiCreditsLimit() const { return _usage.aiCreditsLimit; }
    qint64 aiCreditsRemainingWeek() const { return _usage.aiCreditsRemainingWeek; }
    qint64 aiCreditsLimitWeek() const { return _usage.aiCreditsLimitWeek; }
    qint64 embeddingCreditsRemaining() const { return _usage.embeddingCreditsRemaining; }
    qint64 embeddingCreditsLimit() const { return _usage.embeddingCreditsLimit; }
    qint64 embeddingCreditsRemainingWeek() const { return _usage.embeddingCreditsRemainingWeek; }
    qint64 embeddingCreditsLimitWeek() const { return _usage.embeddingCreditsLimitWeek; }
    qint64 deeplCharsRemaining() const { return _usage.deeplCharsRemaining; }
    qint64 deeplCharsLimit() const { return _usage.deeplCharsLimit; }
    qint64 deeplCharsRemainingWeek() const { return _usage.deeplCharsRemainingWeek; }
    qint64 deeplCharsLimitWeek() const { return _usage.deeplCharsLimitWeek; }
    qint64 usedAiCredits() const { return AccountUsage::used(_usage.aiCreditsLimit, _usage.aiCreditsRemaining); }
    qint64 usedEmbeddingCredits() const
    {
        return AccountUsage::used(_usage.embeddingCreditsLimit, _usage.embeddingCreditsRemaining);
    }
    qint64 usedDeeplChars() const { return AccountUsage::used(_usage.deeplCharsLimit, _usage.deeplCharsRemaining); }
    qint64 usedAiCreditsWeek() const
    {
        return AccountUsage::used(_usage.aiCreditsLimitWeek, _usage.aiCreditsRemainingWeek);
    }
    qint64 usedEmbeddingCreditsWeek() const
    {
        return AccountUsage::used(_usage.embeddingCreditsLimitWeek, _usage.embeddingCreditsRemainingWeek);
    }
    qint64 usedDeeplCharsWeek() const
    {
        return AccountUsage::used(_usage.deeplCharsLimitWeek, _usage.deeplCharsRemainingWeek);
    }
    bool isAdmin() const { return _isAdminUser; }
    void setIsAdmin(bool value);
    // What the service's AI, the cloud embeddings and the translation report
    // after each answer. Each notifies.
    void updateAiCredits(qint64 remaining, std::optional<qint64> remainingWeek = std::nullopt);
    void updateEmbeddingCredits(qint64 remaining, std::optional<qint64> remainingWeek = std::nullopt);
    void updateDeeplCredits(qint64 remaining, std::optional<qint64> remainingWeek = std::nullopt);

    // --- targeted book writes (database errors pass to the caller, nothing
    // is notified then) ---
    // The current user's books of uuids get the collection (none clears it),
    // in one transaction.
    QCoro::Task<> updateBooksCollection(const QStringList &uuids, const std::optional<QString> &collection);
    QCoro::Task<> updateBookPin(const Book &book, bool isPinned);
    // The rating is stored clamped to 0..5.
    QCoro::Task<> updateBookRating(const Book &book, qint64 rating);

    // --- local deletions (a book whose uuid is not a canonical UUID fails
    // with an error before anything is touched) ---
    // Removes only the book file (inside the books folder); the book stays,
    // with its file marked not available. Notifies.
    QCoro::Task<> deleteLocalFile(const Book &book);
    // Marks the book's highlights and look-ups deleted, removes its split
    // rows and its books row (one transaction), then its folder. A failed
    // import loses only what the import added (FailedImportCleanup). No
    // notification.
    QCoro::Task<> deleteBook(const Book &book);

    // The repair of interrupted imports (also started by the constructor);
    // answers how many rows it marked failed. Failures are logged.
    int recoverInterruptedImports();
    // The rows with the failures of imports this window could not write to
    // the library (their rows still say "processing"): shown as failed,
    // with why, so that their tiles can be removed.
    std::vector<Book> withUnrecordedImportFailures(std::vector<Book> books) const;
    int unrecordedImportFailureCount() const { return int(_failedImportsNotRecorded.size()); }

    // --- import (book_service_import.cpp) ---
    // One short English text per import step, in order.
    using ImportProgress = std::function<void(const QString &)>;
    // Awaited at each progress step inside the time limit; tests slow a step
    // down with it. Null: no hook.
    using ImportStepHook = std::function<QCoro::Task<>(const QString &step)>;
    static constexpr std::chrono::milliseconds kImportTimeout{60000};
    static inline const QString kImportTimeoutMessage = QStringLiteral("Import timed out after 60s");
    // The kind a failed import of bytes that are no readable archive starts with.
    static inline const QString kArchiveErrorKind = QStringLiteral("ArchiveError: ");

    // Imports a file by its extension (".epub", ".pdf", ".mobi", ".azw", any
    // case); anything else fails with "Unsupported format: <ext>" and writes
    // nothing. Failures after the "processing" row mark it "failed" and pass
    // on, except a write that failed (a full disk, a folder that cannot be
    // written, a damaged library file): the import then leaves nothing
    // behind, no row and no folder (see _discardFailedImport for a library
    // that cannot remove the row), and the failure passes on as thrown. A
    // MOBI that cannot be converted leaves a failed row of its own.
    QCoro::Task<Book> importBook(QString path, ImportProgress progress = {});
    // The same for bytes named by fileName, without progress.
    QCoro::Task<Book> importBookFromBytes(QByteArray bytes, QString fileName);
    // One file after another; a failure is logged and the batch goes on.
    // Answers the files that failed, in batch order, for the caller to show
    // (a write that failed with its plain reason).
    QCoro::Task<std::vector<BookImportFailure>> importBooksInBackground(std::vector<ChosenBookFile> files,
                                          std::function<void(const Book &)> onImported);
    // (book, imported now): (none, false) for a missing file or any failure,
    // whose reason goes to onFailure when given; the user's ready book with
    // the same content is reused, its library copy written again from the
    // file where it was missing or damaged (then onRestored is told which). A copy
    // that could not be written again goes to onRestoreFailed with its
    // error when given (else to onFailure), and nothing is opened.
    QCoro::Task<std::pair<std::optional<Book>, bool>> importOrReuseFromPath(
        const QString &path, std::function<void(const QString &reason)> onFailure = {},
        std::function<void(const Book &restored, RestoredCopy how)> onRestored = {},
        std::function<void(const Book &damaged, const std::exception &error)> onRestoreFailed = {});
    // Where the library's copy of book is missing or can no longer be read
    // as a book of its format, and the file at path is the book's original
    // (its MD5 is the book's source MD5): writes the copy again from it,
    // under the same row, so that its highlights, notes, collection and
    // place stay, and answers whether the copy was missing or damaged. None,
    // with nothing changed, where the copy is whole or the file is another.
    // Throws where the copy cannot be written or the file cannot be read.
    QCoro::Task<RestoredCopy> restoreDamagedCopy(Book book, QString path);
    // Why the path cannot be read as a book file (missing, a folder, not
    // readable), in words for the user; empty when it can.
    static QString unreadableBookFileReason(const QString &path);
    // The user's ready book whose source MD5 is the file's; older rows
    // without an MD5 and of the same size get theirs computed and stored.
    QCoro::Task<std::optional<Book>> findDuplicateByMD5(ChosenBookFile file);
    // An Aozora Bunko work unpacked into a new ready book ("aozora").
    QCoro::Task<Book> importAozoraBookFromZipBytes(std::optional<QString> author, QString title, QString workId,
                                                   QByteArray zipBytes);
    // A Project Gutenberg EPUB imported with the catalogue's metadata.
    QCoro::Task<Book> importGutenbergBookFromEpubBytes(QString author, QString bookId, QByteArray epubBytes,
                                                       QStringList languages, QString title);
    // Puts a missing EPUB file back under an existing row; answers its path.
    QCoro::Task<QString> installEpubBytesForBook(Book book, QByteArray epubBytes);
    // ".mobi" or ".azw" in any case (".azw3" is not).
    static bool isMobiFileName(const QString &fileNameOrPath);

    void setImportStepHook(ImportStepHook hook) { _importStepHook = std::move(hook); }
    // The caps an imported EPUB must keep (ArchiveLimits by default).
    void setImportArchiveLimits(const ArchiveLimits &limits) { _importArchiveLimits = limits; }
    // The window's PDF engine binding, initialised before a PDF import; may be null.
    void setPdfEngineBinding(PdfEngineBinding *binding) { _pdfEngineBinding = binding; }

    // The base name without extension, trimmed; the file name when that is empty.
    static QString _placeholderTitleFromFileName(const QString &fileName);
    // "2003-05-17T00:00:00Z" -> 17 May 2003 (local), "1999" -> 1 January 1999;
    // none for an empty text or a part that is no integer.
    static std::optional<QDateTime> _parseDateField(const std::optional<QString> &value);
    // What the EPUB analysis step gives (plain data from a worker).
    struct EpubAnalysis
    {
        QString title;
        QString author;
        std::optional<QString> description;
        std::optional<QString> publisher;
        std::optional<QString> language;
        std::optional<QString> publishDate;
        std::optional<QByteArray> coverImageBytes; // PNG
        QByteArray sanitizedBytes;
    };
    // Sanitise, metadata, cover as PNG. Raises ArchiveError for bytes that
    // are no readable ZIP and ArchiveLimitError for an archive over limits.
    static EpubAnalysis _extractEpubMetadataAndCover(const QByteArray &bytes,
                                                     const ArchiveLimits &limits = ArchiveLimits());
    // "<kind>: <message>" of a failure, as a failed row stores it.
    static QString _describeImportFailure(const std::exception &error);

    // --- cloud copies of book files (book_service_cloud.cpp) ---
    // Every request carries only "Authorization" (and "Content-Type" for a
    // body); answers that are not a success become errors. Per-book
    // operations set "syncing", then "synced" / "idle", or "failed" with the
    // failure's text, which they also raise.

    // (received, total) bytes after each chunk of a download; total is 0
    // when the server gives no length.
    using DownloadProgress = std::function<void(qint64 received, qint64 total)>;

    // The account's usage counters, then the database usage (both with the
    // same token). A guest makes no request and gets the guest values.
    // Failures are logged; the counters keep what they had.
    QCoro::Task<> fetchUserStorage(const QString &idToken);
    // The sync-data usage (dbUsedBytes, dbMaxBytes); failures are logged.
    QCoro::Task<> fetchUserDbUsage(const QString &idToken);
    // Uploads the book's file (a catalogue book: asks the server for its
    // shared copy) and records the cloud copy in the book and its sync record.
    QCoro::Task<> syncBookToCloud(const Book &book, const QString &idToken);
    // Fetches the book's cloud file into its folder and answers the stored
    // file's path; the progress is also kept as getDownloadProgress().
    QCoro::Task<QString> downloadBookFromCloud(const Book &book, const QString &idToken,
                                               DownloadProgress onProgress = {});
    // Deletes the cloud copy only; the local file stays and the book is
    // local-only again.
    QCoro::Task<> deleteBookFromCloud(const Book &book, const QString &idToken);
    // Deletes the book here and in the cloud. Without a token the deletion
    // is recorded for the sync service, which removes the cloud record later.
    QCoro::Task<> deleteBookEverywhere(const Book &book, const std::optional<QString> &idToken);

    // Deletes every cloud book, the cloud highlights and look-ups, the local
    // book files and database rows of the current user, announcing each
    // step through progress. A failed cloud book list stops before anything
    // is deleted (raised); single cloud deletions that fail are logged and
    // counted in the outcome. The sign-in state is not touched.
    QCoro::Task<DeleteOutcome> deleteAllAccountData(QString idToken, std::function<void(const QString &)> progress);

signals:
    void changed();
    // The library's copy of the book was written again (restoreDamagedCopy):
    // its size and whether it is there may have changed with it.
    void storedFileReplaced(const QString &uuid);

private:
    // The metadata a finalisation writes.
    struct ImportMetadata
    {
        QString title;
        std::optional<QString> author;
        std::optional<QString> description;
        std::optional<QString> publisher;
        std::optional<QString> language;
        std::optional<QString> publishDate;
    };
    // restoring: the uuid of a book whose own folder holds the file and
    // whose rows were lost (a damaged library): it is imported under that
    // uuid, in that folder, which a failed import never removes.
    QCoro::Task<Book> _importEpub(QString path, ImportProgress progress, std::optional<QString> restoring = {});
    QCoro::Task<Book> _importEpubFromBytes(QByteArray bytes, QString fileName, ImportProgress progress,
                                           std::optional<QString> sourceMd5Override);
    QCoro::Task<Book> _importPdfBytes(QByteArray bytes, QString fileName, ImportProgress progress,
                                      std::optional<QString> restoring = {});
    QCoro::Task<Book> _importMobiBytes(QByteArray bytes, QString fileName, ImportProgress progress);
    // Steps shared by the EPUB imports once the placeholder exists.
    // restoring: the file is the restored book's own (already in place).
    QCoro::Task<Book> _epubStepsAfterPlaceholder(Book placeholder, QByteArray bytes, QString folder,
                                                 QString filePath, ImportProgress progress, bool fromBytes,
                                                 bool restoring);
    // nameKnown false: a restored PDF whose folder does not keep the name
    // of the file it came from; its title is found from what it holds.
    QCoro::Task<Book> _pdfStepsAfterPlaceholder(Book placeholder, QByteArray bytes, QString folder,
                                                QString fileName, ImportProgress progress, bool restoring,
                                                bool nameKnown = true);
    // Before a restore's row: marks the folder as the user's
    // (FailedImportCleanup::kRestoringMarker; raises a WriteFailureError
    // when it cannot) and removes the rows of an earlier failed restore.
    void _prepareRestore(const QString &uuid);
    // A restore (restoring) keeps what the book's folder says of its source
    // (source-md5, source-name) as it is.
    Book _insertPlaceholderBook(const QString &fileName, qint64 byteCount, const QString &filePath,
                                const QString &sourceMd5, const QString &uuid,
                                const QString &format = QStringLiteral("epub"), bool restoring = false);
    Book _finalizePlaceholderBook(const Book &placeholder, const std::optional<QString> &coverPath,
                                  const ImportMetadata &metadata,
                                  const std::optional<QString> &filePath = std::nullopt);
    void _markImportFailed(const QString &uuid, const QString &errorText);
    // A failed row of its own for a file that failed before any row was
    // written (a MOBI that cannot be converted). Failures are logged.
    void _insertFailedImportRow(const QString &fileName, const QString &sourceMd5, const QString &errorText);
    // Writes the book's source MD5 beside its file (BookFolders::
    // writeSourceMd5), where a repair of the library finds it again.
    void _recordSourceMd5(const QString &uuid, const QString &sourceMd5);
    // The same for the name of the file it was imported from.
    void _recordSourceName(const QString &uuid, const QString &fileName);
    // Runs the steps under kImportTimeout; the steps go on after a timeout.
    QCoro::Task<Book> _withImportTimeout(QCoro::Task<Book> steps);
    // The steps after a placeholder under the time limit; a failure marks
    // the row failed with "<kind>: <message>" and passes on. A write that
    // failed (DatabaseError::isWriteFailure) passes on as it was thrown and
    // marks nothing: the import is discarded instead.
    QCoro::Task<Book> _finishUnderLimit(QString uuid, QCoro::Task<Book> steps);
    // What an import that could not write leaves goes: its row (and the
    // rows tied to it) when there is one, then, with its lock released, its
    // folder with the book file, the cover and the lock file. Failures are
    // logged; notifies.
    // Where the library cannot remove the row (a full disk may leave no
    // room even for that, once the partial files are gone), it is marked
    // failed in place with failure's reason; where not even that can be
    // written, the window keeps the failure (withUnrecordedImportFailures)
    // and the folder an empty import.failed-<reason> for the next start.
    void _discardFailedImport(const QString &uuid, std::unique_ptr<BookImportLock> lock, bool keepFolder,
                              const WriteFailure &failure);
    // The reason of a write failure as a failed row keeps it (English, as
    // the other import errors), with its technical detail.
    static QString _writeFailureText(const WriteFailure &failure);
    // The reason an import.failed-<reason> file in the folder gives; none
    // without one.
    static std::optional<QString> _unrecordedFailureOfFolder(const QString &folder);
    QCoro::Task<> _importStep(const QString &step, const ImportProgress &progress);
    // Creates the book's folder and takes its import lock (raises on failure,
    // a WriteFailureError when the folder or the lock cannot be written).
    std::unique_ptr<BookImportLock> _createFolderAndLock(const QString &uuid);
    QCoro::Task<> _reloadStores();
    QCoro::Task<> _switchSettingsScope();
    void _removeCloudOnlyGuestBooks();
    // Removes a file of the library's books folder; refuses (raises) any
    // other path. An empty or missing path is nothing to do.
    void _removeLibraryFile(const QString &path) const;

    // --- cloud (book_service_cloud.cpp) ---
    HttpClient *_cloudHttp() const;
    HttpRequest _apiRequest(const QByteArray &method, const QString &path, const QString &idToken,
                            const QUrlQuery &query) const;
    HttpRequest _apiRequest(const QByteArray &method, const QString &path, const QString &idToken) const;
    HttpRequest _jsonRequest(const QByteArray &method, const QString &path, const QString &idToken,
                             const QByteArray &body) const;
    QCoro::Task<> _pause(std::chrono::milliseconds delay);
    // The JSON object of a 200 answer; another status is logged with
    // failedPrefix and gives none; a body that is no object raises.
    QCoro::Task<std::optional<QJsonObject>> _fetchUsageAnswer(QString path, QString idToken, QString failedPrefix);
    std::optional<BookSyncRecord> _getBookSyncRecord(const QString &uuid, const QString &userId);
    QCoro::Task<> _uploadBook(Book book, QString idToken);
    // The book's cloud id and its sync record's cloud file, in one transaction.
    void _recordCloudCopy(const Book &book, const QString &cloudId, const QString &cloudFilePath, qint64 size,
                          const QString &cloudFormat, bool markDirty);
    QCoro::Task<std::pair<bool, std::optional<QString>>> _checkGutenbergR2Cache(QString idToken, QString gutenbergId);
    QCoro::Task<std::optional<QString>> _warmGutenbergR2Cache(GutenbergBook book, QString idToken);
    QCoro::Task<std::optional<QString>> _warmAozoraR2Cache(AozoraBook work, QString idToken);
    QCoro::Task<QString> _downloadBook(Book book, QString idToken, DownloadProgress onProgress,
                                       std::shared_ptr<QString> step);
    // GETs url without headers; on 200 reads the body chunk by chunk,
    // reporting progress. *status is the answer's status.
    // Streams the body into the open file fd (from its start), within the
    // archive limit of a book; answers the bytes written.
    QCoro::Task<qint64> _streamFile(QString uuid, QUrl url, DownloadProgress onProgress, int *status, int fd);
    QCoro::Task<> _deleteCloudBookRecord(Book book, QString idToken, bool everywhere);
    void _broadcast(const QString &method, const QString &argument, const char *failurePrefix);
    void _resetTransientState();
    static void _requireBookFolderName(const Book &book);

    AppDatabase &_database;
    QString _documentsFolder;
    BookServiceStores _stores;
    QPointer<WindowRegistry> _registry;
    WindowId _windowId = WindowRegistry::mainWindowId;
    QString _apiBaseUrl;
    std::unique_ptr<HttpClient> _ownHttpClient;
    HttpClient *_httpClient = nullptr;
    CloudTimeouts _cloudTimeouts;
    AozoraDatabaseService *_aozoraCatalogue = nullptr;
    GutenbergDatabaseService *_gutenbergCatalogue = nullptr;
    bool _isReaderWindow = false;
    QString _currentUserId = QStringLiteral("guest");
    LocalData _local;

    std::unique_ptr<TimerSource> _ownTimers;
    TimerSource *_timers = nullptr;
    std::unique_ptr<NativeBookStorage> _storage;
    const CachedFileExistence *_fileExistence = nullptr;
    std::optional<QString> _activeReaderBookUuid;
    QHash<QString, QString> _syncStates;
    QHash<QString, QString> _syncErrors;
    std::unordered_map<QString, std::unique_ptr<TimerSource::Handle>> _openingTimers;
    QHash<QString, BookSyncStatusNotifier *> _statusNotifiers;
    QHash<QString, std::pair<qint64, qint64>> _downloadProgress;
    BookFilterStates _filterStates;
    BookFilterValues _filterValues;
    bool _sortAscending = false;
    BookSortField _sortField = BookSortField::readDateTime;
    QHash<QString, qint64> _fileSizeCache;
    // uuid -> why, of imports whose failure the library could not take.
    QHash<QString, QString> _failedImportsNotRecorded;
    ImportStepHook _importStepHook;
    ArchiveLimits _importArchiveLimits;
    PdfEngineBinding *_pdfEngineBinding = nullptr;
    AccountUsage _usage;
    bool _isAdminUser = false;
};
