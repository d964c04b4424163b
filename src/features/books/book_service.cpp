/*
 * Holds the window's book library state for one current user (account or guest) and writes library
 * changes to the database. Login and logout set the user id first, then switch the settings
 * managers, then reload the stores, because both later steps read that id. Sync states, download
 * progress, filters and usage live in memory here, and most setters announce a change through
 * changed(). Book writes touch single columns, deletions check that a uuid or path belongs to the
 * library before touching the disk, and a pass queued at construction repairs imports that were
 * cut short.
 */
#include "features/books/book_service.h"

#include "core/database/app_database.h"
#include "core/database/key_chunks.h"
#include "core/network/network_http_client.h"
#include "core/utils/book_folders.h"
#include "core/utils/hash_utils.h"
#include "core/utils/log_categories.h"
#include "core/utils/uuid_utils.h"
#include "features/books/book_filters.h"
#include "features/books/book_import_lock.h"
#include "features/books/failed_import_cleanup.h"
#include "features/books/book_sync_status_notifier.h"
#include "features/books/native_book_storage.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "reader_stores/highlight_manager.h"
#include "reader_stores/reader_settings_manager.h"
#include "features/ai_context/embedding_config_manager.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/theme_manager.h"
#include "services/ui_settings_manager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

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
    // A caller that passes a timer source keeps ownership of it and must keep it alive as long as
    // the service; without one the service creates its own and frees it through _ownTimers.
    if (!timers) {
        _ownTimers = std::make_unique<SystemTimerSource>();
        timers = _ownTimers.get();
    }
    _timers = timers;
    // Uses the member because the parameter of the same meaning was moved from in the initializer
    // list.
    _storage = createBookStorage(_documentsFolder);
    // The cloud requests carry only their own headers: not the window's
    // client with its client headers, sign-in prompt and cooldown.
    _ownHttpClient = std::make_unique<NetworkHttpClient>();
    _httpClient = _ownHttpClient.get();
    // Started, not awaited: whoever connects to changed() right after
    // construction hears of the repair.
    QTimer::singleShot(0, this, [this] { recoverInterruptedImports(); });
}

BookService::~BookService()
{
    dispose();
}

void BookService::dispose()
{
    // Clearing both containers makes a second call harmless, which matters because the destructor
    // calls dispose() again after an explicit call. Pointers handed out by syncStatusListenable()
    // dangle from here on.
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
    // Passing null goes back to the service's own client, so callers can detach a client before
    // destroying it.
    _httpClient = client ? client : _ownHttpClient.get();
}

// --- account switch ----------------------------------------------------------

QCoro::Task<> BookService::_reloadStores()
{
    // The service may be destroyed while a store loads, so self is checked after an await before a
    // member is touched again. The stores and the user id are copied into the coroutine frame: the
    // later stores then get the same user as the earlier ones, even if _currentUserId changes
    // during a wait.
    QPointer<BookService> self(this);
    const BookServiceStores stores = _stores;
    const QString user = _currentUserId;
    if (stores.themes)
        co_await stores.themes->init(stores.database);
    if (!self)
        co_return;
    if (stores.highlights)
        co_await stores.highlights->init(&_database, user);
    if (!self)
        co_return;
    if (stores.lookups)
        co_await stores.lookups->init(&_database, user);
    if (!self)
        co_return;
    // No check follows this await because nothing of the service is used after it.
    if (stores.readerSettings)
        co_await stores.readerSettings->init(stores.database);
}

QCoro::Task<> BookService::_switchSettingsScope()
{
    // Same pattern as _reloadStores(): copies in the frame, and self checked between the awaits.
    // Managers that were not supplied are skipped, so a window may run with a subset of them.
    QPointer<BookService> self(this);
    const BookServiceStores stores = _stores;
    const QString user = _currentUserId;
    if (stores.generalSettings)
        co_await stores.generalSettings->setActiveSettingsUserId(user);
    if (!self)
        co_return;
    if (stores.aiConfig)
        co_await stores.aiConfig->setActiveSettingsUserId(user);
    if (!self)
        co_return;
    if (stores.embeddingConfig)
        co_await stores.embeddingConfig->setActiveSettingsUserId(user);
    if (!self)
        co_return;
    // load() gets no user id, unlike the calls above it, and runs after they have finished.
    if (stores.uiSettings)
        co_await stores.uiSettings->load();
}

QCoro::Task<> BookService::onUserLogin(const QString &firstIdArg, const QString &userIdArg, bool transferGuestData)
{
    const QString firstId = firstIdArg.trimmed();
    const QString userId = userIdArg.trimmed();
    QPointer<BookService> self(this);
    // The second id wins when it is not blank. For example, "old" and "new" move the rows of "old"
    // to "new" and log in "new"; "old" with a blank second id logs in "old" and migrates nothing;
    // two blank ids throw, which the caller sees when it awaits the task, with _currentUserId
    // still unchanged.
    const QString effective = userId.isEmpty() ? firstId : userId;
    if (effective.isEmpty())
        throw std::invalid_argument("onUserLogin: empty user id");
    // Rows stored under the e-mail or legacy id belong to the account's id.
    if (!userId.isEmpty() && !firstId.isEmpty() && firstId != userId)
        _database.migrateUserEmailToCognitoId(firstId, userId);
    // Has to be set before _switchSettingsScope() and _reloadStores(), which read the user from
    // this member and not from an argument.
    _currentUserId = effective;
    // The guest id is excluded because source and target of the transfer would be the same user.
    if (transferGuestData && effective != QLatin1String("guest")) {
        // The guest's books arrive as new local books of the account: their
        // cloud bookkeeping belonged to nobody's account.
        _database.transaction([&] {
            // The discard comes first, while the rows still belong to the guest; after the
            // transfer they could not be told from the account's own. Sharing one transaction
            // keeps a failed transfer from leaving the guest's books without their bookkeeping.
            _database.discardGuestCloudBookSyncState();
            _database.transferGuestDataToUser(effective);
        });
        const BookServiceStores stores = _stores;
        // The guest settings are moved before the scope switch, so what _switchSettingsScope()
        // loads afterwards is read with the transfer already done.
        if (stores.generalSettings)
            co_await stores.generalSettings->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
        if (stores.aiConfig)
            co_await stores.aiConfig->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
        if (stores.embeddingConfig)
            co_await stores.embeddingConfig->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
        if (stores.uiSettings)
            co_await stores.uiSettings->transferGuestSettingsToUser(effective);
        if (!self)
            co_return;
    }
    co_await _switchSettingsScope();
    if (!self)
        co_return;
    co_await _reloadStores();
    if (!self)
        co_return;
    // Sent after the stores have been reloaded, so a listener that reads them in response finds
    // the new user's data and not the former one's.
    emit changed();
    if (!_isReaderWindow)
        _broadcast(QStringLiteral("onUserLogin"), firstIdArg + QLatin1Char(':') + effective,
                   "Failed to broadcast login to sub-windows: ");
}

QCoro::Task<> BookService::onUserLogout(const QString &previousUserIdArg)
{
    // Copied before the first await: the caller's string may be gone when the coroutine resumes,
    // and the broadcast at the end still needs it.
    const QString previousUserId = previousUserIdArg;
    QPointer<BookService> self(this);
    // The user's rows stay theirs; the guest simply no longer sees them.
    _currentUserId = QStringLiteral("guest");
    co_await _switchSettingsScope();
    if (!self)
        co_return;
    // Runs once the user is the guest, and before changed() is sent, so listeners do not list
    // books the guest cannot open.
    _removeCloudOnlyGuestBooks();
    _resetTransientState();
    // The counters and the admin flag belong to the account that left, and are put back before
    // listeners hear of the switch.
    _usage = AccountUsage::guest();
    _isAdminUser = false;
    co_await _reloadStores();
    if (!self)
        co_return;
    emit changed();
    if (!_isReaderWindow)
        _broadcast(QStringLiteral("onUserLogout"), previousUserId, "Failed to broadcast logout to sub-windows: ");
}

// Deletes guest rows that are cloud-backed and have no file on this device. A row with isSynced
// set and an empty path goes; the same row with an existing file stays, and so does a purely local
// book whose file is missing. An exception ends the loop, leaving the remaining books in place,
// but is only logged so that the logout can go on.
void BookService::_removeCloudOnlyGuestBooks()
{
    QString failure;
    try {
        for (const Book &book : _database.getAllBooks(QStringLiteral("guest"))) {
            const bool cloudBacked = book.isSynced || (book.cloudId && !book.cloudId->isEmpty());
            if (!cloudBacked)
                continue;
            if (!book.filePath.isEmpty() && QFileInfo::exists(book.filePath))
                continue;
            _database.deleteBookLocallyForLogout(book.id, book.uuid);
        }
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    // Tests for null and not for empty: an exception with an empty text still gives a non-null
    // string and is therefore logged.
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Error cleaning up cloud-only books: ") + failure;
}

// Sends to the registered windows other than this one. A window that cannot be reached is logged
// and the loop goes on, so one closed window does not keep the message from the others.
// setWindowMessaging() must have supplied a registry first; without one a warning is all that
// happens.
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
    // Does not emit changed() itself; onUserLogout() does so once the stores are reloaded. Filters
    // and sort order are not per-account state here and survive.
    _syncStates.clear();
    _syncErrors.clear();
    // The notifiers are reset and not deleted, because widgets may still hold the pointers they
    // got from syncStatusListenable().
    for (BookSyncStatusNotifier *notifier : std::as_const(_statusNotifiers))
        notifier->setValue(BookSyncStatusSnapshot{});
    // Dropping the handles cancels the pending timers, so none of them fires for a book of the
    // former user.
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
    // A book without an entry counts as "idle", so no state has to be stored for books that were
    // never synced or opened.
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

// The maps are updated before the notifier, since the snapshot it receives is read back from them.
// A call without an error removes the previous one: a state set with error "x" and then "idle"
// without an error leaves getSyncError() absent. changed() is sent even when the state stays the
// same.
void BookService::setSyncState(const QString &uuid, const QString &state, const std::optional<QString> &error)
{
    _syncStates.insert(uuid, state);
    if (error)
        _syncErrors.insert(uuid, *error);
    else
        _syncErrors.remove(uuid);
    // value() gives null for a book nobody listens to and, unlike operator[], adds no entry.
    if (BookSyncStatusNotifier *notifier = _statusNotifiers.value(uuid))
        notifier->setValue(getSyncStatusSnapshot(uuid));
    emit changed();
}

BookSyncStatusNotifier *BookService::syncStatusListenable(const QString &uuid)
{
    // The reference points at the map's own slot, so filling it also stores the notifier, and
    // later calls for the uuid return the same object. Nothing may insert into _statusNotifiers
    // between these lines, as that could invalidate the reference. The service keeps ownership;
    // callers must not delete the result.
    BookSyncStatusNotifier *&notifier = _statusNotifiers[uuid];
    if (!notifier)
        notifier = new BookSyncStatusNotifier(getSyncStatusSnapshot(uuid), this);
    return notifier;
}

void BookService::setBookOpening(const QString &uuid)
{
    // The state is meant to end with setBookOpened(); the timer is the fallback that returns the
    // book to "idle" after kOpeningTimeout if that call does not come.
    setSyncState(uuid, QStringLiteral("opening"));
    // Replacing the handle cancels the earlier timer.
    QPointer<BookService> self(this);
    _openingTimers[uuid] = _timers->startSingleShot(kOpeningTimeout, [self, uuid] {
        if (!self)
            return;
        // Another state may have replaced "opening" in the meantime, such as one set by a sync;
        // the timeout must not overwrite it.
        if (self->getSyncState(uuid) == QLatin1String("opening"))
            self->setSyncState(uuid, QStringLiteral("idle"));
        self->_openingTimers.erase(uuid);
    });
}

void BookService::setBookOpened(const QString &uuid)
{
    // Cancels the fallback first. The state is then changed only if it is still "opening", so a
    // different state set since then is kept.
    _openingTimers.erase(uuid);
    if (getSyncState(uuid) == QLatin1String("opening"))
        setSyncState(uuid, QStringLiteral("idle"));
}

QStringList BookService::openingBookUuids() const
{
    QStringList uuids;
    for (auto it = _syncStates.cbegin(); it != _syncStates.cend(); ++it) {
        if (it.value() == QLatin1String("opening"))
            uuids << it.key();
    }
    return uuids;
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
    // The states are a list of pairs and not a hash, so the filters keep the order in which they
    // were added. A key that is not in the list has no filter.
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

// A key holds one value at a time and repeated calls cycle it: "pdf" is first included, then
// excluded, then removed. Toggling a different value starts over, so "epub" while "pdf" is
// excluded gives "epub" included.
void BookService::toggleFilter(const QString &key, const QString &value)
{
    const auto setState = [this, &key](BookFilterState state) {
        // An existing entry is changed in place and keeps its position; a new key goes to the end.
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
    // An absent current value compares unequal to any string, so a first toggle takes this branch.
    if (current != value || state == BookFilterState::none) {
        _filterValues.insert(key, value);
        setState(BookFilterState::include);
    } else if (state == BookFilterState::include) {
        setState(BookFilterState::exclude);
    } else {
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
    // An absent result means not looked up yet, while a cached 0 comes back as 0; callers have to
    // tell the two apart.
    const auto it = _fileSizeCache.constFind(book.uuid);
    if (it == _fileSizeCache.constEnd())
        return std::nullopt;
    return *it;
}

QCoro::Task<std::optional<qint64>> BookService::getCloudFileSize(const Book &book)
{
    // The cache is shared with preloadStoredBookFileSizes(), so a hit may also be the length of a
    // local file.
    if (const auto cached = getCachedStoredBookFileSize(book))
        co_return cached;
    QString failure;
    try {
        const auto record = _database.selectSingleOrNull(
            _database.bookSyncRecords(),
            Where::eq(QStringLiteral("uuid"), book.uuid) && Where::eq(QStringLiteral("user_id"), book.userId));
        // A missing record or size is not cached, so a later call asks the database again and can
        // pick up a size stored since.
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

// The result holds positive sizes only; a book left out has size 0 or no known size. The cache is
// used first, then the sync records in chunks, then the local file. The body does not suspend,
// which is what keeps the pointers into the caller's vector valid.
QCoro::Task<QHash<QString, qint64>> BookService::preloadStoredBookFileSizes(const std::vector<Book> &books)
{
    QHash<QString, qint64> result;
    std::vector<const Book *> missing;
    QStringList missingUuids;
    QSet<QString> seen;
    for (const Book &book : books) {
        const auto cached = _fileSizeCache.constFind(book.uuid);
        if (cached != _fileSizeCache.constEnd()) {
            // A cached 0 is left out of the result but still skips the lookup.
            if (*cached > 0)
                result.insert(book.uuid, *cached);
            continue;
        }
        // The book is added even when its uuid was seen before, since rows of two users can share
        // one; the uuid itself goes into the query once.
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
        for (const auto &chunk : KeyChunks::split(missingUuids, kFileSizeChunk)) {
            QStringList marks;
            // One placeholder per uuid, so that the uuids are bound as values and not written into
            // the SQL text. Three uuids give "?,?,?".
            for (size_t i = 0; i < chunk.size(); ++i)
                marks << QStringLiteral("?");
            const auto rows = _database.customSelect(
                QStringLiteral("SELECT uuid, user_id, cloud_file_size FROM book_sync_records WHERE uuid IN (%1)")
                    .arg(marks.join(QLatin1Char(','))),
                chunk);
            for (const QueryRow &row : rows) {
                const SqlValue &size = row.value(QStringLiteral("cloud_file_size"));
                // A NULL size does not hold an integer and is skipped, which lets the book fall
                // through to its local file below.
                if (const qint64 *bytes = std::get_if<qint64>(&size))
                    cloudSizes.insert(row.readString(QStringLiteral("uuid")) + QLatin1Char(':')
                                          + row.readString(QStringLiteral("user_id")),
                                      *bytes);
            }
        }
    } catch (const std::exception &e) {
        // Sizes read from earlier chunks are kept; the books of the remaining chunks are tried by
        // their local file.
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to preload stored book file sizes: ") + failure;

    for (const Book *book : missing) {
        const auto cloud = cloudSizes.constFind(book->uuid + QLatin1Char(':') + book->userId);
        // A stored cloud size takes precedence over the file on disk, even when it is 0: with 0
        // stored and a local file of 500 bytes, 0 is cached and the book is left out of the
        // result.
        if (cloud != cloudSizes.constEnd()) {
            _fileSizeCache.insert(book->uuid, *cloud);
            if (*cloud > 0)
                result.insert(book->uuid, *cloud);
            continue;
        }
        // Books without a usable file are not cached, so the next preload looks at them again, for
        // instance after a download.
        if (book->filePath.isEmpty())
            continue;
        const QFileInfo file(book->filePath);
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

// An absent weekly value means that it was not reported, and the stored one stays. With 40 left
// this week, a call with remaining 10 and no weekly value sets 10 and keeps 40. The two methods
// below follow the same rule.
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
    // Only uuids are passed in, so the rows are those of the current user, unlike the pin and
    // rating writes, which take the user from the book. The shared transaction moves the whole
    // selection or none of it.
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
    // Out-of-range ratings are pulled to the nearest limit: 7 is stored as 5 and -1 as 0.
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

void BookService::_removeLibraryFile(const QString &path) const
{
    const QFileInfo file(path);
    // An already missing file is not an error, so a deletion can be repeated. exists() follows
    // links and is false for a broken one, hence the separate link test.
    if (path.isEmpty() || !(file.exists() || file.isSymLink()))
        return;
    // The file must be the library's own copy: its folder resolves to a
    // place inside the books folder.
    const QString root = BookFolders::resolvedBooksFolder(_documentsFolder);
    // The folder is resolved and not the file itself, so a link lying in the library is removed as
    // a link and its target outside stays. With a books folder of /data/books, the path
    // /data/books/../x.epub resolves to the folder /data and is refused.
    const QString folder = QFileInfo(file.absolutePath()).canonicalFilePath();
    if (file.isRelative() || !BookFolders::isStrictlyInside(folder, root))
        throw std::runtime_error(
            QStringLiteral("Cannot delete %1: not inside the library's books folder").arg(path).toStdString());
    if (file.isDir())
        throw std::runtime_error(QStringLiteral("Cannot delete %1: not a file").arg(path).toStdString());
    // Built from the resolved folder, so that the file removed lies in the very folder that was
    // checked.
    QFile removing(folder + QLatin1Char('/') + file.fileName());
    if (!removing.remove())
        throw std::runtime_error(QStringLiteral("Cannot delete %1: %2").arg(path, removing.errorString()).toStdString());
}

QCoro::Task<> BookService::deleteLocalFile(const Book &book)
{
    _requireBookFolderName(book);
    // The file goes before the row is updated: if the removal throws, the row still names the
    // existing file. If the database write fails instead, calling again works, because a missing
    // file is accepted.
    _removeLibraryFile(book.filePath);
    _database.updateBookLocalState(book.uuid, book.userId, std::nullopt, std::nullopt, false);
    emit changed();
    co_return;
}

QCoro::Task<> BookService::deleteBook(const Book &book)
{
    _requireBookFolderName(book);
    if (book.importStatus == QStringLiteral("failed")) {
        // Only what the import added goes.
        FailedImportCleanup::removeFailedImport(_database, _documentsFolder, book);
        // With the import's remains gone, what was remembered about this uuid must not outlive it.
        _failedImportsNotRecorded.remove(book.uuid);
        _fileSizeCache.remove(book.uuid);
        co_return;
    }
    // One transaction: a failure leaves the book as it was, not half deleted.
    _database.transaction([&] {
        _database.softDeleteBookRelatedSyncRecords(book.uuid, book.userId);
        _database.deleteBookSyncRecordAndLocalRecord(book.uuid, book.userId);
        _database.deleteBook(book.id);
    });
    // The uuid is copied into the coroutine frame so that it outlives the caller's book during the
    // wait. The file is deleted after the transaction, so a database failure leaves the book with
    // its file.
    const QString uuid = book.uuid;
    co_await _storage->deleteBookFile(uuid);
}

// --- repair of interrupted imports ---------------------------------------------------------------

int BookService::recoverInterruptedImports()
{
    // Two passes: rows still marked "processing" without a running import become "failed", then
    // failed imports whose file was imported successfully after all are removed. The return value
    // counts the first pass only. A second run does not mark the same rows again, since they are
    // no longer "processing".
    int failed = 0;
    int removedFailed = 0;
    QString failure;
    try {
        const std::vector<Book> processing = _database.getBooksByImportStatus(QStringLiteral("processing"));
        for (const Book &book : processing) {
            // A uuid that is not canonical cannot name a book folder, so there is no lock to try
            // and the row goes straight to the check below.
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
            // An import that failed to write and could not say so left why.
            const QString folder = BookFolders::bookFolder(_documentsFolder, book.uuid);
            // Falls back to kInterruptedImportError when the uuid gives no folder or the folder
            // holds no recorded reason.
            const std::optional<QString> unrecorded =
                folder.isEmpty() ? std::nullopt : _unrecordedFailureOfFolder(folder);
            fields.importError = std::optional<QString>(unrecorded.value_or(kInterruptedImportError));
            const bool marked = _database.transaction([&] {
                const auto current = _database.getBookByUuid(book.uuid, book.userId);
                // The list was read before the lock was taken, so the row may have been deleted or
                // completed since; such a row is neither changed nor counted.
                if (!current || current->importStatus != QStringLiteral("processing"))
                    return false;
                return _database.updateBookFields(book.uuid, book.userId, fields);
            });
            lock.unlock();
            if (marked)
                ++failed;
        }
        // A kill between a copy's import and the removal of the failed
        // imports of its file leaves those behind: they go now.
        for (const Book &book : _database.getBooksByImportStatus(QStringLiteral("failed"))) {
            // Without the checksum of its source a failed import cannot be matched to a finished
            // copy, so it stays for the user to see.
            if (!book.sourceMd5 || book.sourceMd5->isEmpty())
                continue;
            // A null import_status marks a finished import. The user is part of the match, so
            // another user's copy of the same file does not count.
            const std::vector<Book> ready = _database.select(
                _database.books(), Where::eq(QStringLiteral("source_md5"), *book.sourceMd5)
                                       && Where::eq(QStringLiteral("user_id"), book.userId)
                                       && Where::isNull(QStringLiteral("import_status")));
            if (!ready.empty())
                removedFailed += FailedImportCleanup::removeFailedCopiesOf(_database, _documentsFolder, ready.front());
        }
    } catch (const std::exception &e) {
        // An exception ends both passes, yet the rows handled before it stay counted, so changed()
        // below is still sent for them.
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isNull())
        qCWarning(lcLibrary).noquote() << QStringLiteral("Failed to recover stuck imports: ") + failure;
    if (failed > 0 || removedFailed > 0)
        emit changed();
    return failed;
}

void BookService::setCurrentUserId(const QString &userId)
{
    // A blank id means the guest, and surrounding spaces are dropped: " u1 " becomes "u1". Unlike
    // onUserLogin(), this sets the id and signals, without migrating rows, switching settings or
    // reloading the stores.
    const QString normalised = userId.trimmed().isEmpty() ? QStringLiteral("guest") : userId.trimmed();
    if (normalised == _currentUserId)
        return;
    _currentUserId = normalised;
    emit changed();
}
