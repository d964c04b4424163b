// Sync bookkeeping operations of AppDatabase: dirty marks, op logs,
// watermarks and the application of records pulled from the back end.
//
// Four record kinds are synchronised, each named by its sync type:
//   "book_sync"              book_sync_records (mirrored into books / book_local_records)
//   "highlight_sync"         highlight_sync_records (mirrored into annotations)
//   "dictionary_lookup_sync" dictionary_lookup_sync_records
//   "mentioned_book_sync"    mentioned_books
//
// Invariants
//  1. A record changed on this machine carries one dirty mark per (sync type,
//     uuid, user) until the push of that record was accepted; marking again
//     only refreshes marked_at (the key forbids a second row).
//  2. A local change and its dirty mark land in one transaction: a change is
//     never stored without the mark that makes it reach the back end.
//  3. Pulled records never get a dirty mark. The server's version wins,
//     except for book fields with a pending op log: those keep the local
//     value until the op log was pushed and deleted.
//  4. A user's deletion is soft (is_deleted = 1) and stays as a tombstone
//     until cleanupPushedDeletedSyncRecords removes it after an accepted
//     push. That operation never removes a row that is not flagged deleted.
//  5. A pull of books is all or nothing: any error (a stale owner of the
//     local row included) rolls back every record of the call, and no file
//     is deleted. Book files of pulled deletions are removed only after the
//     commit, and only inside the documents folder's "books" folder.
//  6. The watermark of a (sync type, user) moves only through
//     saveLastPullTime.
//
// Life of one record on this machine (operation performing each transition)
//
//            local write + mark                 push accepted: clearDirtySyncUuids,
//   Clean ──[updateBook of a tracked book, ──▶ Dirty ──deleteBookOpLogs (books)──▶ Clean
//     ▲      upsertBookSyncRecord(markDirty),   │
//     │      softDeleteBookSyncRecord ...]      │ user deletes [softDelete...]
//     │                                         ▼
//     │                                      Tombstone (is_deleted, dirty)
//     │                                         │ push accepted
//     │                                         ▼
//     │                                      Gone [cleanupPushedDeletedSyncRecords]
//     │
//     └── pull [applyPulled...]: written as received, no mark; a pulled
//         deletion of a book removes its books and local rows and its files.

#include "core/database/app_database.h"

#include "core/database/key_chunks.h"
#include "core/utils/book_folders.h"
#include "core/utils/log_categories.h"
#include "core/utils/uuid_utils.h"
#include "platform/platform_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <functional>
#include <map>

namespace {

const QString kBookSync = QStringLiteral("book_sync");
const QString kHighlightSync = QStringLiteral("highlight_sync");
const QString kDictionaryLookupSync = QStringLiteral("dictionary_lookup_sync");
const QString kMentionedBookSync = QStringLiteral("mentioned_book_sync");

Where userIs(const QString &userId)
{
    return Where::eq(QStringLiteral("user_id"), userId);
}

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

template <class Row>
std::vector<Row> selectByKeys(AppDatabase &db, const TypedTable<Row> &table, const QString &keyColumn,
                              const QStringList &keys, const Where &filter)
{
    std::vector<Row> rows;
    for (const auto &chunk : KeyChunks::split(keys)) {
        auto part = db.select(table, Where::in(keyColumn, chunk) && filter);
        rows.insert(rows.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return rows;
}

// Removes the files of books whose deletion was pulled. Paths come from the
// database and the server, so each one is resolved (symbolic links and ".."
// included) and removed only when it lies inside the documents folder's
// "books" folder; the book's own folder goes too once it is empty.
void removeBookFiles(const QStringList &paths)
{
    if (paths.isEmpty())
        return;
    const QString booksRoot = BookFolders::resolvedBooksFolder(PlatformFolders::documentsFolder());
    QStringList emptiedFolders;
    for (const QString &path : paths) {
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        if (info.isRelative()) {
            qCWarning(lcDatabase).noquote() << "Failed to delete physical file " + path + ": not an absolute path";
            continue;
        }
        if (!info.exists() && !info.isSymLink())
            continue; // already gone: not an error
        const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
        // A link is removed itself (its folder must be inside); anything else
        // by its resolved path.
        const QString target = info.isSymLink() ? folder + QLatin1Char('/') + info.fileName() : info.canonicalFilePath();
        const bool allowed = !booksRoot.isEmpty() && !folder.isEmpty()
                             && (folder == booksRoot || BookFolders::isStrictlyInside(folder, booksRoot))
                             && BookFolders::isStrictlyInside(target, booksRoot)
                             && (info.isSymLink() || info.isFile());
        if (!allowed) {
            qCWarning(lcDatabase).noquote() << "Failed to delete physical file " + path + ": outside the books folder";
            continue;
        }
        QFile file(target);
        if (!file.remove()) {
            qCWarning(lcDatabase).noquote() << "Failed to delete physical file " + path + ": " + file.errorString();
            continue;
        }
        const QString parent = QFileInfo(target).absolutePath();
        if (BookFolders::isStrictlyInside(parent, booksRoot) && !emptiedFolders.contains(parent))
            emptiedFolders << parent;
    }
    for (const QString &folder : emptiedFolders)
        QDir().rmdir(folder); // only succeeds when nothing else is left in it
}

// The 20 fields of a pulled book that a pending op log keeps local.
using FieldCopy = std::function<void(BookSyncRecord &merged, const BookSyncRecord &local)>;
const std::map<QString, FieldCopy> &protectedBookFields()
{
    static const std::map<QString, FieldCopy> fields{
        {QStringLiteral("title"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.title = l.title; }},
        {QStringLiteral("author"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.author = l.author; }},
        {QStringLiteral("description"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.description = l.description; }},
        {QStringLiteral("publisher"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.publisher = l.publisher; }},
        {QStringLiteral("publishDate"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.publishDate = l.publishDate; }},
        {QStringLiteral("language"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.language = l.language; }},
        {QStringLiteral("format"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.format = l.format; }},
        {QStringLiteral("tags"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.tags = l.tags; }},
        {QStringLiteral("lastReadAt"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.lastReadAt = l.lastReadAt; }},
        {QStringLiteral("progress"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.progress = l.progress; }},
        {QStringLiteral("ttsLocation"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.ttsLocation = l.ttsLocation; }},
        {QStringLiteral("cloudFileId"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.cloudFileId = l.cloudFileId; }},
        {QStringLiteral("cloudFilePath"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.cloudFilePath = l.cloudFilePath; }},
        {QStringLiteral("cloudFileSize"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.cloudFileSize = l.cloudFileSize; }},
        {QStringLiteral("cloudFileFormat"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.cloudFileFormat = l.cloudFileFormat; }},
        {QStringLiteral("cloudFileStatus"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.cloudFileStatus = l.cloudFileStatus; }},
        {QStringLiteral("isDeleted"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.isDeleted = l.isDeleted; }},
        {QStringLiteral("collection"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.collection = l.collection; }},
        {QStringLiteral("isPinned"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.isPinned = l.isPinned; }},
        {QStringLiteral("customTocJson"), [](BookSyncRecord &m, const BookSyncRecord &l) { m.customTocJson = l.customTocJson; }},
    };
    return fields;
}

// Whether the book has a copy in the cloud: a catalogue id ("gutenberg:",
// "aozora:") counts only with a stored file path; any other id counts.
bool hasCloudCopy(const BookSyncRecord &record)
{
    if (!nonEmpty(record.cloudFileId))
        return false;
    const QString &id = *record.cloudFileId;
    if (id.startsWith(QStringLiteral("gutenberg:")) || id.startsWith(QStringLiteral("aozora:")))
        return nonEmpty(record.cloudFilePath);
    return true;
}

std::unique_ptr<WatchedQuery<qint64>> watchCount(AppDatabase &db, const QString &sql, std::vector<SqlValue> args,
                                                 const QString &table)
{
    return std::make_unique<WatchedQuery<qint64>>(&db, QSet<QString>{table}, [&db, sql, args] {
        const auto rows = db.customSelect(sql, args);
        if (rows.empty() || isSqlNull(rows.front().at(0)))
            return qint64(0);
        qint64 count = 0;
        RowSupport::readField(rows.front().at(0), count, QStringLiteral("count"));
        return count;
    });
}

} // namespace

// --- dirty marks ----------------------------------------------------------------------------

void AppDatabase::markDirtySyncUuid(const QString &syncType, const QString &uuid, const QString &userId)
{
    _markDirty(syncType, uuid, userId, QDateTime::currentDateTime());
}

void AppDatabase::_markDirty(const QString &syncType, const QString &uuid, const QString &userId, const QDateTime &now)
{
    upsert(_syncDirtyRecords, SyncDirtyRecordsCompanion{.syncType = syncType, .uuid = uuid, .userId = userId, .markedAt = now});
}

QStringList AppDatabase::getDirtySyncUuids(const QString &syncType, const QString &userId)
{
    QStringList uuids;
    for (const SyncDirtyRecord &mark :
         select(_syncDirtyRecords, Where::eq(QStringLiteral("sync_type"), syncType) && userIs(userId)))
        uuids << mark.uuid;
    return uuids;
}

void AppDatabase::clearDirtySyncUuids(const QString &syncType, const QString &userId, const QStringList &uuids)
{
    if (uuids.isEmpty())
        return;
    transaction([&] {
        for (const auto &chunk : KeyChunks::split(uuids))
            deleteWhere(_syncDirtyRecords, Where::eq(QStringLiteral("sync_type"), syncType) && userIs(userId)
                                               && Where::in(QStringLiteral("uuid"), chunk));
    });
}

std::vector<BookSyncRecord> AppDatabase::getDirtyBookSyncRecords(const QString &userId)
{
    const QStringList uuids = getDirtySyncUuids(kBookSync, userId);
    if (uuids.isEmpty())
        return {};
    return selectByKeys(*this, _bookSyncRecords, QStringLiteral("uuid"), uuids, userIs(userId));
}

std::vector<HighlightSyncRecord> AppDatabase::getDirtyHighlightSyncRecords(const QString &userId)
{
    const QStringList uuids = getDirtySyncUuids(kHighlightSync, userId);
    if (uuids.isEmpty())
        return {};
    return selectByKeys(*this, _highlightSyncRecords, QStringLiteral("uuid"), uuids, userIs(userId));
}

std::vector<DictionaryLookupSyncRecord> AppDatabase::getDirtyDictionaryLookupSyncRecords(const QString &userId)
{
    const QStringList uuids = getDirtySyncUuids(kDictionaryLookupSync, userId);
    if (uuids.isEmpty())
        return {};
    return selectByKeys(*this, _dictionaryLookupSyncRecords, QStringLiteral("uuid"), uuids, userIs(userId));
}

std::vector<MentionedBook> AppDatabase::getDirtyMentionedBookSyncRecords(const QString &userId)
{
    const QStringList uuids = getDirtySyncUuids(kMentionedBookSync, userId);
    if (uuids.isEmpty())
        return {};
    return selectByKeys(*this, _mentionedBooks, QStringLiteral("uuid"), uuids, userIs(userId));
}

// --- watched counts -----------------------------------------------------------------------------

std::unique_ptr<WatchedQuery<qint64>> AppDatabase::watchDirtySyncRecordCount(const QString &userId)
{
    return watchCount(*this, QStringLiteral("SELECT COUNT(uuid) FROM sync_dirty_records WHERE user_id = ?"), {userId},
                      _syncDirtyRecords.actualTableName());
}

std::unique_ptr<WatchedQuery<qint64>> AppDatabase::watchDirtyMentionedBookCount(const QString &userId)
{
    return watchCount(*this,
                      QStringLiteral("SELECT COUNT(uuid) FROM sync_dirty_records WHERE user_id = ? AND sync_type = ?"),
                      {userId, kMentionedBookSync}, _syncDirtyRecords.actualTableName());
}

std::unique_ptr<WatchedQuery<qint64>> AppDatabase::watchBookOpLogCount(const QString &userId)
{
    return watchCount(*this, QStringLiteral("SELECT COUNT(id) FROM book_op_logs WHERE user_id = ?"), {userId},
                      _bookOpLogs.actualTableName());
}

// --- op logs and watermarks ---------------------------------------------------------------------

std::vector<BookOpLog> AppDatabase::getUnsyncedBookOpLogs(const QString &userId)
{
    return select(_bookOpLogs, userIs(userId));
}

void AppDatabase::deleteBookOpLogs(const QStringList &ids)
{
    if (ids.isEmpty())
        return;
    transaction([&] {
        for (const auto &chunk : KeyChunks::split(ids))
            deleteWhere(_bookOpLogs, Where::in(QStringLiteral("id"), chunk));
    });
}

void AppDatabase::saveLastPullTime(const QString &syncType, const QString &userId, const QDateTime &time)
{
    upsert(_syncStateEntries, SyncStateEntriesCompanion{.syncType = syncType, .userId = userId, .lastPullTime = time});
}

std::optional<QDateTime> AppDatabase::getLastPullTime(const QString &syncType, const QString &userId)
{
    const auto entry = selectSingleOrNull(_syncStateEntries, Where::eq(QStringLiteral("sync_type"), syncType) && userIs(userId));
    if (!entry)
        return std::nullopt;
    return entry->lastPullTime;
}

// --- pulls ----------------------------------------------------------------------------------------

void AppDatabase::applyPulledBookSyncRecords(const std::vector<BookSyncRecord> &records)
{
    if (records.empty())
        return;
    QStringList filesToDelete;
    transaction([&] {
        const QDateTime now = QDateTime::currentDateTime();
        for (const BookSyncRecord &r : records) {
            const Where ownRow = Where::eq(QStringLiteral("uuid"), r.uuid) && userIs(r.userId);
            const auto local = selectSingleOrNull(_bookSyncRecords, ownRow);
            // Stored times are whole seconds: compare at that precision.
            if (local && local->isSynced && r.updateTime.toSecsSinceEpoch() <= local->updateTime.toSecsSinceEpoch())
                continue;

            BookSyncRecord merged = r;
            if (local) {
                const Where logs = Where::eq(QStringLiteral("book_uuid"), r.uuid) && userIs(r.userId);
                const auto pending = customSelect(QStringLiteral("SELECT DISTINCT field_name FROM book_op_logs WHERE ")
                                                      + logs.sql(),
                                                  logs.args());
                for (const auto &row : pending) {
                    const auto copy = protectedBookFields().find(row.readString(QStringLiteral("field_name")));
                    if (copy != protectedBookFields().end())
                        copy->second(merged, *local);
                }
            }
            upsert(_bookSyncRecords, merged);

            const auto localRecord = selectSingleOrNull(_bookLocalRecords, Where::eq(QStringLiteral("book_uuid"), r.uuid));
            if (localRecord && localRecord->userId != r.userId) {
                throw DatabaseError(QStringLiteral("book_local_records has stale owner for ") + r.uuid + QStringLiteral(": ")
                                    + localRecord->userId + QStringLiteral(" != ") + r.userId);
            }
            if (!localRecord && !merged.isDeleted) {
                insert(_bookLocalRecords, BookLocalRecordsCompanion::insert(r.uuid, {.userId = r.userId,
                                                                                     .isFileAvailable = false,
                                                                                     .createdAt = now,
                                                                                     .updatedAt = now}));
            }

            if (merged.isDeleted) {
                softDeleteBookRelatedSyncRecords(r.uuid, r.userId, /*markDirty=*/false);
                deleteWhere(_books, ownRow);
                if (localRecord) {
                    if (nonEmpty(localRecord->filePath))
                        filesToDelete << *localRecord->filePath;
                    if (nonEmpty(localRecord->coverPath))
                        filesToDelete << *localRecord->coverPath;
                    deleteWhere(_bookLocalRecords, Where::eq(QStringLiteral("book_uuid"), r.uuid));
                }
                continue;
            }

            const bool synced = hasCloudCopy(merged);
            const auto book = selectSingleOrNull(_books, ownRow);
            if (!book) {
                BooksCompanion added = BooksCompanion::insert(
                    r.uuid, merged.title, localRecord ? localRecord->filePath.value_or(QString()) : QString(), merged.format);
                added.author = merged.author;
                added.description = merged.description;
                added.publisher = merged.publisher;
                added.publishDate = merged.publishDate;
                added.language = merged.language;
                added.tags = merged.tags;
                added.createdAt = merged.createdAt;
                added.lastReadAt = merged.lastReadAt;
                added.progress = merged.progress;
                added.ttsLocation = merged.ttsLocation;
                added.collection = merged.collection;
                added.isPinned = merged.isPinned;
                added.customTocJson = merged.customTocJson;
                added.coverPath = localRecord ? localRecord->coverPath : std::nullopt;
                added.isSynced = synced;
                added.cloudId = merged.cloudFileId;
                added.userId = r.userId;
                insert(_books, added);
            } else {
                BooksCompanion changed;
                changed.title = merged.title;
                changed.author = merged.author;
                changed.description = merged.description;
                changed.publisher = merged.publisher;
                changed.publishDate = merged.publishDate;
                changed.language = merged.language;
                changed.format = merged.format;
                changed.tags = merged.tags;
                changed.lastReadAt = merged.lastReadAt;
                changed.progress = merged.progress;
                changed.ttsLocation = merged.ttsLocation;
                changed.collection = merged.collection;
                changed.isPinned = merged.isPinned;
                changed.customTocJson = merged.customTocJson;
                changed.isSynced = synced;
                changed.cloudId = merged.cloudFileId;
                update(_books, changed, ownRow);
            }
        }
    });
    // Only after the commit: a rolled-back pull must not have removed files.
    removeBookFiles(filesToDelete);
}

void AppDatabase::applyPulledHighlightSyncRecords(const std::vector<HighlightSyncRecord> &records)
{
    for (const HighlightSyncRecord &record : records)
        upsertHighlightSyncRecord(record, /*markDirty=*/false);
}

void AppDatabase::applyPulledDictionaryLookupSyncRecords(const std::vector<DictionaryLookupSyncRecord> &records)
{
    for (const DictionaryLookupSyncRecord &record : records)
        upsert(_dictionaryLookupSyncRecords, record);
}

void AppDatabase::applyPulledMentionedBookSyncRecords(const std::vector<MentionedBook> &records)
{
    for (const MentionedBook &record : records)
        upsert(_mentionedBooks, record);
}

// --- clean-up after an accepted push ---------------------------------------------------------------

void AppDatabase::cleanupPushedDeletedSyncRecords(const QString &syncType, const QString &userId, const QStringList &uuids)
{
    if (uuids.isEmpty())
        return;
    if (syncType != kBookSync && syncType != kHighlightSync && syncType != kDictionaryLookupSync
        && syncType != kMentionedBookSync)
        return;
    const Where deleted = userIs(userId) && Where::eq(QStringLiteral("is_deleted"), true);
    const auto chunks = KeyChunks::split(uuids);
    transaction([&] {
        for (const auto &chunk : chunks) {
            if (syncType == kBookSync) {
                deleteWhere(_bookSyncRecords, deleted && Where::in(QStringLiteral("uuid"), chunk));
            } else if (syncType == kHighlightSync) {
                deleteWhere(_highlightSyncRecords, deleted && Where::in(QStringLiteral("uuid"), chunk));
                deleteWhere(_annotations, deleted && Where::in(QStringLiteral("id"), chunk));
            } else if (syncType == kDictionaryLookupSync) {
                deleteWhere(_dictionaryLookupSyncRecords, deleted && Where::in(QStringLiteral("uuid"), chunk));
            } else if (syncType == kMentionedBookSync) {
                deleteWhere(_mentionedBooks, deleted && Where::in(QStringLiteral("uuid"), chunk));
            }
        }
    });
}
