/*
 * Keeps the library state that screens share: the current user, sync and opening states per book,
 * filters, order, file sizes and usage counters, and writes to the book rows. Changes are
 * announced through changed(), which carries no data, so listeners read the state again. Login and
 * logout follow a fixed order: the user id, the settings stores, a reload of the other stores,
 * then changed() and the message to the other windows. Login, logout and the deletion of an
 * account's data check a QPointer after awaits before they touch members again, because the
 * service can be destroyed meanwhile.
 */
#include "features/book_library/services/book_service.h"

#include "core/database/app_database.h"
#include "core/database/key_chunks.h"
#include "core/network/http_client.h"
#include "core/utils/book_folders.h"
#include "core/utils/hash_utils.h"
#include "core/utils/log_categories.h"
#include "core/utils/uuid_utils.h"
#include "features/book_library/services/book_filters.h"
#include "features/book_library/services/book_import_lock.h"
#include "features/book_library/services/book_sync_status_notifier.h"
#include "features/book_library/services/native_book_storage.h"
#include "features/reader/data/services/dictionary_lookup_manager.h"
#include "features/reader/data/services/highlight_manager.h"
#include "features/reader/data/services/reader_settings_manager.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/theme_manager.h"
#include "services/ui_settings_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

BookService::BookService(AppDatabase &database, QString documentsFolder, TimerSource *timers, QObject *parent)
    : QObject(parent)
    , _database(database)
    , _documentsFolder(std::move(documentsFolder))
{
    // A timer source passed in is not owned and must outlive the service; without one the service
    // makes and owns a system one.
    if (!timers) {
        _ownTimers = std::make_unique<SystemTimerSource>();
        timers = _ownTimers.get();
    }
    _timers = timers;
    _storage = createBookStorage(_documentsFolder);
    // Started, not awaited: whoever connects to changed() right after
    // construction hears of the repair.
    QTimer::singleShot(0, this, [this] { recoverInterruptedImports(); });
}

BookService::~BookService()
{
    dispose();
}

// Runs again without effect, since both containers are emptied; the destructor calls it too.
// Pointers given out by syncStatusListenable() are dead afterwards.
void BookService::dispose()
{
    _openingTimers.clear();
    for (BookSyncStatusNotifier *notifier : std::as_const(_statusNotifiers))
        delete notifier;
    _statusNotifiers.clear();
}

void BookService::setWindowMessaging(WindowRegistry *registry, WindowId windowId)
{
    _registry = registry;
    _windowId = windowId;
}

void BookService::setHttpClient(HttpClient *client)
{
    if (_httpClient == client)
        return;
    _httpClient = client;
    emit changed();
}

// --- account switch ----------------------------------------------------------

void BookService::_reownRows(const QString &fromUserId, const QString &toUserId)
{
    // Rows that would clash with rows the user already has keep their owner:
    // nothing is overwritten or lost.
    _database.transaction([&] {
        // Tables are picked by having a user_id column, so a table added to the schema with one is
        // moved without a change here.
        for (const TableDescriptor *table : _database.allSchemaEntities()) {
            bool hasUserColumn = false;
            for (const ColumnDescriptor &column : table->columns())
                hasUserColumn |= column.sqlName == QStringLiteral("user_id");
            if (!hasUserColumn)
                continue;
            // Example: the guest has rows A and B, and the user already has A under a unique key
            // with user_id. B becomes the user's, A stays with the guest, as IGNORE skips the
            // clashing row instead of failing the statement.
            _database.customStatement(
                QStringLiteral("UPDATE OR IGNORE \"%1\" SET user_id = ? WHERE user_id = ?").arg(table->actualTableName()),
                {SqlValue(toUserId), SqlValue(fromUserId)}, {table->actualTableName()});
        }
    });
}

QCoro::Task<> BookService::_reloadStores()
{
    QPointer<BookService> self(this);
    // Stores and user id are taken once, so highlights and lookups load for the same account even
    // if the current user changes while an earlier store is loading.
    const BookServiceStores stores = _stores;
    const QString user = _currentUserId;
    if (stores.uiSettings)
        co_await stores.uiSettings->load();
    if (stores.themes)
        co_await stores.themes->init(stores.database);
    if (stores.highlights)
        co_await stores.highlights->init(&_database, user);
    if (stores.lookups)
        co_await stores.lookups->init(&_database, user);
    if (stores.readerSettings)
        co_await stores.readerSettings->init(stores.database);
    if (!self)
        co_return;
}

// userId wins over emailOrLegacyId when it is not blank; both are trimmed, and a login with
// neither throws before anything changes. The rows are moved and the user id is set before the
// first await. The settings stores switch user before _reloadStores(), so the reload runs under
// the new account.
QCoro::Task<> BookService::onUserLogin(const QString &emailOrLegacyId, const QString &userId, bool moveGuestData)
{
    QPointer<BookService> self(this);
    const QString effective = userId.trimmed().isEmpty() ? emailOrLegacyId.trimmed() : userId.trimmed();
    if (effective.isEmpty())
        throw std::invalid_argument("onUserLogin: empty user id");
    // With "legacy7" and "u42", rows stored under "legacy7" are moved to "u42". With equal ids
    // there is nothing to move.
    if (!userId.trimmed().isEmpty() && emailOrLegacyId.trimmed() != effective)
        _reownRows(emailOrLegacyId.trimmed(), effective);
    _currentUserId = effective;
    // Guest rows and guest settings move only on request, and not when the login is the guest's
    // own.
    if (moveGuestData && effective != QStringLiteral("guest")) {
        _reownRows(QStringLiteral("guest"), effective);
        if (_stores.generalSettings)
            co_await _stores.generalSettings->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
        if (_stores.uiSettings)
            co_await _stores.uiSettings->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
        if (_stores.aiConfig)
            co_await _stores.aiConfig->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
    }
    if (_stores.generalSettings)
        co_await _stores.generalSettings->setActiveSettingsUserId(effective);
    if (!self)
        co_return;
    if (_stores.aiConfig)
        co_await _stores.aiConfig->setActiveSettingsUserId(effective);
    if (!self)
        co_return;
    co_await _reloadStores();
    if (!self)
        co_return;
    emit changed();
    // Only a window that is not a reader sends the message. The argument joins both ids with a
    // colon, for example "legacy7:u42".
    if (!_isReaderWindow)
        _broadcast(QStringLiteral("onUserLogin"), emailOrLegacyId + QLatin1Char(':') + effective,
                   "Failed to broadcast login to sub-windows: ");
}

QCoro::Task<> BookService::onUserLogout(const QString &userId)
{
    QPointer<BookService> self(this);
    // The user's rows stay theirs; the guest simply no longer sees them.
    _currentUserId = QStringLiteral("guest");
    // This and the lines around it run before the first await, so whatever runs during the awaits
    // already sees the guest, without the old user's sync states, credits and admin flag.
    _resetTransientState();
    _usage = AccountUsage::guest();
    _isAdminUser = false;
    if (_stores.generalSettings)
        co_await _stores.generalSettings->setActiveSettingsUserId(_currentUserId);
    if (!self)
        co_return;
    if (_stores.aiConfig)
        co_await _stores.aiConfig->setActiveSettingsUserId(_currentUserId);
    if (!self)
        co_return;
    co_await _reloadStores();
    if (!self)
        co_return;
    emit changed();
    if (!_isReaderWindow)
        _broadcast(QStringLiteral("onUserLogout"), userId, "Failed to broadcast logout to sub-windows: ");
}

// Sends to each registered window but this one. Trouble is reported only in the log, so a closed
// window does not stop the message to the others.
void BookService::_broadcast(const QString &method, const QString &argument, const char *failurePrefix)
{
    if (!_registry) {
        qCWarning(lcLibrary).noquote() << failurePrefix + QStringLiteral("no window registry");
        return;
    }
    for (const WindowEntry &entry : _registry->windows()) {
        if (entry.id == _windowId)
            continue;
        if (!_registry->sendMessage(_windowId, entry.id, method, argument))
            qCWarning(lcLibrary).noquote() << failurePrefix + QStringLiteral("window %1 is gone").arg(entry.id);
    }
}

// --- per-book transient states -------------------------------------------------

void BookService::_resetTransientState()
{
    _syncStates.clear();
    _syncErrors.clear();
    // The notifiers stay alive and only get a default value, because callers of
    // syncStatusListenable() may still hold their pointers.
    for (BookSyncStatusNotifier *notifier : std::as_const(_statusNotifiers))
        notifier->setValue(BookSyncStatusSnapshot{});
    // Dropping the handles cancels the timers, so none fires for a book of the previous user.
    _openingTimers.clear();
    _downloadProgress.clear();
    _fileSizeCache.clear();
    _activeReaderBookUuid.reset();
}

void BookService::setActiveReaderBookUuid(const std::optional<QString> &uuid)
{
    _activeReaderBookUuid = uuid;
    emit changed();
}

QString BookService::getSyncState(const QString &uuid) const
{
    return _syncStates.value(uuid, QStringLiteral("idle"));
}

std::optional<QString> BookService::getSyncError(const QString &uuid) const
{
    const auto it = _syncErrors.constFind(uuid);
    if (it == _syncErrors.constEnd())
        return std::nullopt;
    return *it;
}

BookSyncStatusSnapshot BookService::getSyncStatusSnapshot(const QString &uuid) const
{
    return BookSyncStatusSnapshot{getSyncState(uuid), getSyncError(uuid)};
}

// An omitted error removes the one stored earlier, so a book that syncs again does not keep its
// old message. The book's own notifier, if somebody asked for one, is updated before changed()
// goes out.
void BookService::setSyncState(const QString &uuid, const QString &state, const std::optional<QString> &error)
{
    _syncStates.insert(uuid, state);
    if (error)
        _syncErrors.insert(uuid, *error);
    else
        _syncErrors.remove(uuid);
    if (BookSyncStatusNotifier *notifier = _statusNotifiers.value(uuid))
        notifier->setValue(getSyncStatusSnapshot(uuid));
    emit changed();
}

BookSyncStatusNotifier *BookService::syncStatusListenable(const QString &uuid)
{
    // The reference into the hash lets the new notifier be stored in place. It stays valid because
    // reading the snapshot does not touch _statusNotifiers. Later calls for the same book return
    // the same object until dispose().
    BookSyncStatusNotifier *&notifier = _statusNotifiers[uuid];
    if (!notifier)
        notifier = new BookSyncStatusNotifier(getSyncStatusSnapshot(uuid), this);
    return notifier;
}

// The "opening" state ends with setBookOpened() or, when that call does not come, after
// kOpeningTimeout.
void BookService::setBookOpening(const QString &uuid)
{
    setSyncState(uuid, QStringLiteral("opening"));
    // Replacing the handle cancels the earlier timer.
    QPointer<BookService> self(this);
    _openingTimers[uuid] = _timers->startSingleShot(kOpeningTimeout, [self, uuid] {
        if (!self)
            return;
        // A state set in the meantime, such as one from a sync, must not be overwritten with
        // "idle".
        if (self->getSyncState(uuid) == QLatin1String("opening"))
            self->setSyncState(uuid, QStringLiteral("idle"));
        self->_openingTimers.erase(uuid);
    });
}

void BookService::setBookOpened(const QString &uuid)
{
    _openingTimers.erase(uuid);
    if (getSyncState(uuid) == QLatin1String("opening"))
        setSyncState(uuid, QStringLiteral("idle"));
}

void BookService::setDownloadProgress(const QString &uuid, qint64 received, qint64 total)
{
    _downloadProgress.insert(uuid, {received, total});
    emit changed();
}

std::optional<std::pair<qint64, qint64>> BookService::getDownloadProgress(const QString &uuid) const
{
    const auto it = _downloadProgress.constFind(uuid);
    if (it == _downloadProgress.constEnd())
        return std::nullopt;
    return *it;
}

void BookService::clearDownloadProgress(const QString &uuid)
{
    _downloadProgress.remove(uuid);
    emit changed();
}

// --- filters and order -------------------------------------------------------------

std::optional<QString> BookService::getFilterValue(const QString &key) const
{
    const auto it = _filterValues.constFind(key);
    if (it == _filterValues.constEnd())
        return std::nullopt;
    return *it;
}

BookFilterState BookService::getFilterState(const QString &key) const
{
    for (const auto &[k, state] : _filterStates) {
        if (k == key)
            return state;
    }
    return BookFilterState::none;
}

bool BookService::hasActiveFilters() const
{
    return std::any_of(_filterStates.begin(), _filterStates.end(),
                       [](const auto &entry) { return entry.second != BookFilterState::none; });
}

// Repeated calls with the same value step through include, exclude and off. Example: value A gives
// A included, A again gives A excluded, a third A no filter. Value B while A is excluded starts
// over with B included, because a key holds one value at a time.
void BookService::toggleFilter(const QString &key, const QString &value)
{
    const auto setState = [this, &key](BookFilterState state) {
        // An existing entry is changed in place, so a filter keeps its position in the list; a new
        // key goes to the end.
        for (auto &entry : _filterStates) {
            if (entry.first == key) {
                entry.second = state;
                return;
            }
        }
        _filterStates.append({key, state});
    };
    const std::optional<QString> current = getFilterValue(key);
    const BookFilterState state = getFilterState(key);
    if (current != value || state == BookFilterState::none) {
        _filterValues.insert(key, value);
        setState(BookFilterState::include);
    } else if (state == BookFilterState::include) {
        setState(BookFilterState::exclude);
    } else {
        // Value and state are removed together; otherwise getFilterValue() would still report a
        // filter that is off.
        _filterValues.remove(key);
        _filterStates.removeIf([&key](const auto &entry) { return entry.first == key; });
    }
    emit changed();
}

void BookService::clearFilters()
{
    _filterStates.clear();
    _filterValues.clear();
    emit changed();
}

bool BookService::matchesActiveFilters(const Book &book) const
{
    return bookMatchesActiveFilters(book, _filterStates, _filterValues, _fileExistence);
}

void BookService::setSortField(BookSortField field)
{
    if (field == _sortField)
        return;
    _sortField = field;
    emit changed();
}

void BookService::setSortAscending(bool ascending)
{
    if (ascending == _sortAscending)
        return;
    _sortAscending = ascending;
    emit changed();
}

// --- stored file sizes ---------------------------------------------------------------

std::optional<qint64> BookService::getCachedStoredBookFileSize(const Book &book) const
{
    // None means no size is cached, which differs from a cached 0.
    const auto it = _fileSizeCache.constFind(book.uuid);
    if (it == _fileSizeCache.constEnd())
        return std::nullopt;
    return *it;
}

// The cache answers first and can hold a size that preloadStoredBookFileSizes() read from the
// local file. A miss or an error is not cached, so the next call asks the database again.
QCoro::Task<std::optional<qint64>> BookService::getCloudFileSize(const Book &book)
{
    if (const auto cached = getCachedStoredBookFileSize(book))
        co_return cached;
    QString failure;
    try {
        const auto record = _database.selectSingleOrNull(
            _database.bookSyncRecords(),
            Where::eq(QStringLiteral("uuid"), book.uuid) && Where::eq(QStringLiteral("user_id"), book.userId));
        if (record && record->cloudFileSize) {
            const qint64 size = *record->cloudFileSize;
            _fileSizeCache.insert(book.uuid, size);
            co_return size;
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to get cloud file size: ") + failure;
    co_return std::nullopt;
}

// Returns the known sizes above 0, from three sources in this order: the cache, the sync records,
// the file on disk. A size of 0 is cached but left out of the result, so it is not looked up
// again.
QCoro::Task<QHash<QString, qint64>> BookService::preloadStoredBookFileSizes(const std::vector<Book> &books)
{
    QHash<QString, qint64> result;
    std::vector<const Book *> missing;
    QStringList missingUuids;
    QSet<QString> seen;
    for (const Book &book : books) {
        const auto cached = _fileSizeCache.constFind(book.uuid);
        if (cached != _fileSizeCache.constEnd()) {
            if (*cached > 0)
                result.insert(book.uuid, *cached);
            continue;
        }
        // A book listed twice stays twice in missing but is queried once. The pointers into books
        // hold because the function does not suspend.
        missing.push_back(&book);
        if (!seen.contains(book.uuid)) {
            seen.insert(book.uuid);
            missingUuids << book.uuid;
        }
    }
    if (missing.empty())
        co_return result;

    // Cloud sizes of every user's records, keyed by uuid and user.
    QHash<QString, qint64> cloudSizes;
    QString failure;
    try {
        // SQLite limits the bound values of one statement, so the uuids go in chunks sized by
        // kFileSizeChunk; a chunk of three gives "IN (?,?,?)".
        for (const auto &chunk : KeyChunks::split(missingUuids, kFileSizeChunk)) {
            QStringList marks;
            for (size_t i = 0; i < chunk.size(); ++i)
                marks << QStringLiteral("?");
            const auto rows = _database.customSelect(
                QStringLiteral("SELECT uuid, user_id, cloud_file_size FROM book_sync_records WHERE uuid IN (%1)")
                    .arg(marks.join(QLatin1Char(','))),
                chunk);
            for (const QueryRow &row : rows) {
                const SqlValue &size = row.value(QStringLiteral("cloud_file_size"));
                // A NULL size is no qint64 and is skipped, so the loop below falls back to the
                // file.
                if (const qint64 *bytes = std::get_if<qint64>(&size))
                    cloudSizes.insert(row.readString(QStringLiteral("uuid")) + QLatin1Char(':')
                                          + row.readString(QStringLiteral("user_id")),
                                      *bytes);
            }
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to preload stored book file sizes: ") + failure;

    for (const Book *book : missing) {
        // A stored cloud size wins over the file, even when it is 0. After a database error the
        // sizes read so far are used and the other books fall back to their files.
        const auto cloud = cloudSizes.constFind(book->uuid + QLatin1Char(':') + book->userId);
        if (cloud != cloudSizes.constEnd()) {
            _fileSizeCache.insert(book->uuid, *cloud);
            if (*cloud > 0)
                result.insert(book->uuid, *cloud);
            continue;
        }
        if (book->filePath.isEmpty())
            continue;
        const QFileInfo file(book->filePath);
        // A missing file is not cached, so its size can be found by a later call once the file is
        // there.
        if (!file.exists())
            continue;
        if (!file.isFile()) {
            qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to get local book file size: ") + book->filePath
                                                  + QStringLiteral(" is not a file");
            continue;
        }
        const qint64 length = file.size();
        _fileSizeCache.insert(book->uuid, length);
        if (length > 0)
            result.insert(book->uuid, length);
    }
    co_return result;
}

// --- usage counters --------------------------------------------------------------------

void BookService::setUsage(const AccountUsage &usage)
{
    if (usage == _usage)
        return;
    _usage = usage;
    emit changed();
}

void BookService::setIsAdmin(bool value)
{
    if (value == _isAdminUser)
        return;
    _isAdminUser = value;
    emit changed();
}

// The weekly value changes only when one is given; without it the last known one stays. The two
// methods below work the same way.
void BookService::updateAiCredits(qint64 remaining, std::optional<qint64> remainingWeek)
{
    _usage.aiCreditsRemaining = remaining;
    if (remainingWeek)
        _usage.aiCreditsRemainingWeek = *remainingWeek;
    emit changed();
}

void BookService::updateEmbeddingCredits(qint64 remaining, std::optional<qint64> remainingWeek)
{
    _usage.embeddingCreditsRemaining = remaining;
    if (remainingWeek)
        _usage.embeddingCreditsRemainingWeek = *remainingWeek;
    emit changed();
}

void BookService::updateDeeplCredits(qint64 remaining, std::optional<qint64> remainingWeek)
{
    _usage.deeplCharsRemaining = remaining;
    if (remainingWeek)
        _usage.deeplCharsRemainingWeek = *remainingWeek;
    emit changed();
}

// --- targeted book writes ------------------------------------------------------------------
// Each writes only its own columns: a book value held by a screen may be
// older than the stored row (a pull, an upload or another window changed it
// meanwhile), and writing it whole would revert those changes and, for a
// cloud book, push the stale values to every device.

QCoro::Task<> BookService::updateBooksCollection(const QStringList &uuids, const std::optional<QString> &collection)
{
    BooksCompanion fields;
    fields.collection = collection;
    // The rows are picked by the current user here, while the two methods below use the book's own
    // user id.
    const QString userId = _currentUserId;
    _database.transaction([&] {
        for (const QString &uuid : uuids)
            _database.updateBookFields(uuid, userId, fields);
    });
    emit changed();
    co_return;
}

QCoro::Task<> BookService::updateBookPin(const Book &book, bool isPinned)
{
    BooksCompanion fields;
    fields.isPinned = isPinned;
    _database.updateBookFields(book.uuid, book.userId, fields);
    emit changed();
    co_return;
}

QCoro::Task<> BookService::updateBookRating(const Book &book, qint64 rating)
{
    BooksCompanion fields;
    // A rating of 7 is stored as 5, one of -1 as 0.
    fields.rate = std::clamp<qint64>(rating, 0, 5);
    _database.updateBookFields(book.uuid, book.userId, fields);
    emit changed();
    co_return;
}

// --- local deletions ----------------------------------------------------------------------------

void BookService::_requireBookFolderName(const Book &book)
{
    // Pulled rows carry the server's uuids: only a canonical UUID may name a
    // folder on disk.
    if (!UuidUtils::isUuid(book.uuid))
        throw std::invalid_argument(
            QStringLiteral("Invalid book uuid \"%1\": not a canonical UUID").arg(book.uuid).toStdString());
}

// Removes the book's file but keeps its row. The file goes first: when a check or the removal
// throws, the row still describes the file that is there. With no path or no file left, only the
// row is updated.
QCoro::Task<> BookService::deleteLocalFile(const Book &book)
{
    _requireBookFolderName(book);
    const QFileInfo file(book.filePath);
    // exists() follows links and is false for a dangling one, so links are asked for separately.
    if (!book.filePath.isEmpty() && (file.exists() || file.isSymLink())) {
        // The file must be the library's own copy: its folder resolves to a
        // place inside the books folder.
        const QString root = BookFolders::resolvedBooksFolder(_documentsFolder);
        // Only the folder is resolved, not the file name: a link inside the folder is itself
        // removed, not its target. A folder reached through a link that leads out of the books
        // folder fails the check.
        const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
        if (file.isRelative() || !BookFolders::isStrictlyInside(folder, root))
            throw std::runtime_error(
                QStringLiteral("Cannot delete %1: not inside the library's books folder").arg(book.filePath).toStdString());
        if (file.isDir())
            throw std::runtime_error(QStringLiteral("Cannot delete %1: not a file").arg(book.filePath).toStdString());
        // Built from the resolved folder, so the path that is removed is the one that was checked.
        QFile removing(folder + QLatin1Char('/') + file.fileName());
        if (!removing.remove())
            throw std::runtime_error(
                QStringLiteral("Cannot delete %1: %2").arg(book.filePath, removing.errorString()).toStdString());
    }
    _database.updateBookLocalState(book.uuid, book.userId, std::nullopt, std::nullopt, false);
    emit changed();
    co_return;
}

QCoro::Task<> BookService::deleteBook(const Book &book)
{
    // Checked before the rows go, since the storage is handed this uuid at the end.
    _requireBookFolderName(book);
    // One transaction: a failure leaves the book as it was, not half deleted.
    _database.transaction([&] {
        _database.softDeleteBookRelatedSyncRecords(book.uuid, book.userId);
        _database.deleteBookSyncRecordAndLocalRecord(book.uuid, book.userId);
        _database.deleteBook(book.id);
    });
    // The stored file goes last: if the transaction throws, it is still there. The uuid is copied
    // because book is a reference and may be gone while the deletion is awaited.
    const QString uuid = book.uuid;
    co_await _storage->deleteBookFile(uuid);
}

// --- repair of interrupted imports ---------------------------------------------------------------

int BookService::recoverInterruptedImports()
{
    // Marks rows left at "processing" as "failed" when no running import can own them, and returns
    // how many. An error stops the loop; rows marked before it stay marked and are counted.
    int failed = 0;
    QString failure;
    try {
        const std::vector<Book> processing = _database.getBooksByImportStatus(QStringLiteral("processing"));
        for (const Book &book : processing) {
            // A uuid that is not canonical gets no lock and no look at the disk, because it may
            // not name a folder; its row goes straight to the marking below.
            const bool canonical = UuidUtils::isUuid(book.uuid);
            BookImportLock lock(_documentsFolder, book.uuid);
            if (canonical && !lock.tryLock()) {
                // Held by a running import (this or another window), or not
                // writable; only a missing folder means no import is running.
                if (lock.heldElsewhere())
                    continue;
                if (QFileInfo::exists(BookFolders::bookFolder(_documentsFolder, book.uuid)))
                    continue;
            }
            // With the lock held no import can finish meanwhile; the row is
            // read again in case one finished just before.
            BooksCompanion fields;
            fields.importStatus = std::optional<QString>(QStringLiteral("failed"));
            fields.importError = std::optional<QString>(kInterruptedImportError);
            // Check and write share one transaction. A row that is gone or no longer "processing"
            // is left alone and not counted.
            const bool marked = _database.transaction([&] {
                const auto current = _database.getBookByUuid(book.uuid, book.userId);
                if (!current || current->importStatus != QStringLiteral("processing"))
                    return false;
                return _database.updateBookFields(book.uuid, book.userId, fields);
            });
            lock.unlock();
            if (marked)
                ++failed;
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to recover stuck imports: ") + failure;
    if (failed > 0)
        emit changed();
    return failed;
}

// --- cloud -------------------------------------------------------------------

void BookService::setCurrentUserId(const QString &userId)
{
    // A blank id stands for the guest. Unlike onUserLogin() this moves no rows, reloads no store
    // and sends no message.
    const QString normalised = userId.trimmed().isEmpty() ? QStringLiteral("guest") : userId.trimmed();
    if (normalised == _currentUserId)
        return;
    _currentUserId = normalised;
    emit changed();
}

// Deletes the account's books in the cloud one by one, then its sync records, then the local files
// and rows. A refused list request throws before anything is deleted; deletions refused later are
// counted in the outcome and do not stop the run.
QCoro::Task<BookService::DeleteOutcome> BookService::deleteAllAccountData(QString idToken,
                                                                          std::function<void(const QString &)> progress)
{
    QPointer<BookService> self(this);
    // Client, base address and token are taken into locals, so the cloud part uses no member after
    // an await.
    HttpClient *http = _httpClient;
    if (!http)
        throw std::runtime_error("Exception: No HTTP client for the cloud deletion");
    const QString base = _apiBaseUrl;
    const QByteArray bearer = "Bearer " + idToken.toUtf8();
    const auto report = [&progress](const QString &text) {
        if (progress)
            progress(text);
    };
    DeleteOutcome outcome;

    report(QStringLiteral("Fetching cloud books metadata..."));
    HttpRequest list;
    list.url = QUrl(base + QStringLiteral("/v1/book/meta"));
    list.setHeader("Authorization", bearer);
    const HttpResponse listed = co_await http->fetch(list);
    if (listed.statusCode() != 200)
        throw std::runtime_error("Exception: Failed to fetch cloud book list: " + listed.body.toStdString());
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(listed.body, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isArray())
        throw std::runtime_error("Exception: Failed to read the cloud book list: " + parseError.errorString().toStdString());
    const QJsonArray books = doc.array();
    const int total = books.size();
    report(QStringLiteral("Found %1 books in the cloud.").arg(total));

    for (int i = 0; i < total; ++i) {
        const QJsonObject book = books.at(i).toObject();
        const QJsonValue idValue = book.value("id");
        // The id may arrive as a JSON number or a string. An entry with neither is skipped and not
        // counted as failed.
        const QString id = idValue.isDouble() ? QString::number(idValue.toInteger()) : idValue.toString();
        if (id.isEmpty())
            continue;
        const QString title = book.value("title").isString() ? book.value("title").toString()
                              : book.value("title").isDouble() ? QString::number(book.value("title").toDouble())
                                                               : QStringLiteral("Unknown Title");
        report(QStringLiteral("Deleting cloud book (%1/%2): %3...").arg(i + 1).arg(total).arg(title));
        HttpRequest remove;
        remove.method = "DELETE";
        // Encoding keeps an id in one path segment: "a/b" becomes "a%2Fb".
        QUrl url(base + QStringLiteral("/v1/book/") + QString::fromLatin1(QUrl::toPercentEncoding(id)));
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("everywhere"), QStringLiteral("true"));
        url.setQuery(query);
        remove.url = url;
        remove.setHeader("Authorization", bearer);
        const HttpResponse removed = co_await http->fetch(remove);
        // Example: three books of which one is refused, and a refused clearing below, give
        // failedCloudDeletions = 2.
        if (removed.statusCode() != 200 && removed.statusCode() != 204) {
            ++outcome.failedCloudDeletions;
            qCWarning(lcLibrary).noquote() << "Failed to delete cloud book " + id + ": " + QString::fromUtf8(removed.body);
        }
    }

    report(QStringLiteral("Clearing cloud highlights and dictionary lookups..."));
    HttpRequest clear;
    clear.method = "DELETE";
    clear.url = QUrl(base + QStringLiteral("/v1/sync/clear"));
    clear.setHeader("Authorization", bearer);
    const HttpResponse cleared = co_await http->fetch(clear);
    if (cleared.statusCode() != 200 && cleared.statusCode() != 204) {
        ++outcome.failedCloudDeletions;
        qCWarning(lcLibrary).noquote() << "Failed to clear cloud sync records: " + QString::fromUtf8(cleared.body);
    }
    // If the service was destroyed during the requests, local files and rows stay untouched, since
    // the steps below need its members.
    if (!self)
        co_return outcome;

    const QString userId = _currentUserId;
    report(QStringLiteral("Clearing local book files..."));
    if (_local.bookFilesOfUser) {
        // The paths are fetched before clearAllUserData() runs. A file that cannot be removed is
        // logged but not counted.
        for (const QString &path : _local.bookFilesOfUser(userId)) {
            if (!path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
                qCWarning(lcLibrary).noquote() << "Failed to delete book file: " + path;
        }
    }
    report(QStringLiteral("Clearing database records..."));
    if (_local.clearAllUserData)
        _local.clearAllUserData(userId);
    if (_local.reloadStores) {
        // The copy keeps the callable alive in this frame while it is awaited, even if the service
        // goes away.
        auto reload = _local.reloadStores;
        co_await reload(userId);
    }
    if (!self)
        co_return outcome;
    emit changed();
    report(QStringLiteral("All books deleted successfully!"));
    co_return outcome;
}
