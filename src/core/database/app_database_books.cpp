// Book operations of AppDatabase.
//
// A book lives in three tables: the combined `books` row that screens and
// services read and write, its synchronised part in `book_sync_records` and
// its machine-only part in `book_local_records`. addBook and updateBook write
// the combined row and mirror it into both split rows in one transaction, so
// the split rows never lag the combined row. Once a book is cloud-tracked
// (the combined row says it is synced or has a cloud id, or its stored sync
// row says it is synced), each such write also records one `book_op_logs` row
// per changed synchronised field and marks the book dirty for the next push.
//
// The mirror never touches what only the sync row knows (the cloud-file
// columns, `is_deleted`) or what only the local row knows (import and cache
// state, per-machine JSON): those columns are carried over from the stored
// rows or left out of the upsert.

#include "core/database/app_database.h"

#include "core/database/key_chunks.h"
#include "core/utils/time_utils.h"
#include "core/utils/uuid_utils.h"

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::ordered_json;

const QString kBookSyncType = QStringLiteral("book_sync");

Where userIs(const QString &userId)
{
    return Where::eq(QStringLiteral("user_id"), userId);
}

bool nonEmpty(const std::optional<QString> &text)
{
    return text && !text->isEmpty();
}

// JSON forms of op-log values. Dates become their UTC ISO-8601 text at the
// whole-second precision the tables store, so a date that only differs below
// a second (and would be stored the same) is no change.
Json jsonOf(const QString &v)
{
    return v.toStdString();
}
Json jsonOf(const std::optional<QString> &v)
{
    return v ? jsonOf(*v) : Json(nullptr);
}
Json jsonOf(qint64 v)
{
    return v;
}
Json jsonOf(double v)
{
    return v;
}
Json jsonOf(bool v)
{
    return v;
}
Json jsonOf(const std::optional<QDateTime> &v)
{
    if (!v || !v->isValid())
        return nullptr;
    return TimeUtils::toUtcIso8601(QDateTime::fromSecsSinceEpoch(v->toSecsSinceEpoch(), Qt::UTC)).toStdString();
}

struct OpLogField
{
    const char *name;
    Json oldValue;
    Json newValue;
};

// The 15 synchronised fields in the order their op logs are written.
std::vector<OpLogField> opLogFields(const BookSyncRecord &old, const Book &book)
{
    return {
        {"title", jsonOf(old.title), jsonOf(book.title)},
        {"author", jsonOf(old.author), jsonOf(book.author)},
        {"description", jsonOf(old.description), jsonOf(book.description)},
        {"publisher", jsonOf(old.publisher), jsonOf(book.publisher)},
        {"publishDate", jsonOf(old.publishDate), jsonOf(book.publishDate)},
        {"language", jsonOf(old.language), jsonOf(book.language)},
        {"format", jsonOf(old.format), jsonOf(book.format)},
        {"tags", jsonOf(old.tags), jsonOf(book.tags)},
        {"collection", jsonOf(old.collection), jsonOf(book.collection)},
        {"rate", jsonOf(old.rate), jsonOf(book.rate)},
        {"lastReadAt", jsonOf(old.lastReadAt), jsonOf(book.lastReadAt)},
        {"progress", jsonOf(old.progress), jsonOf(book.progress)},
        {"ttsLocation", jsonOf(old.ttsLocation), jsonOf(book.ttsLocation)},
        {"isPinned", jsonOf(old.isPinned), jsonOf(book.isPinned)},
        {"customTocJson", jsonOf(old.customTocJson), jsonOf(book.customTocJson)},
    };
}

// The books columns that book_sync_records mirrors under the same name, with
// the op-log field of each (none for created_at, which never changes).
struct MirroredColumn
{
    const char *column;
    const char *opLogField;
};
constexpr MirroredColumn kSyncMirroredColumns[] = {
    {"title", "title"},
    {"author", "author"},
    {"description", "description"},
    {"publisher", "publisher"},
    {"publish_date", "publishDate"},
    {"language", "language"},
    {"format", "format"},
    {"tags", "tags"},
    {"created_at", nullptr},
    {"last_read_at", "lastReadAt"},
    {"progress", "progress"},
    {"rate", "rate"},
    {"tts_location", "ttsLocation"},
    {"collection", "collection"},
    {"is_pinned", "isPinned"},
    {"custom_toc_json", "customTocJson"},
};

} // namespace

// --- writes of the combined row ---------------------------------------------------

qint64 AppDatabase::addBook(const BooksCompanion &book)
{
    return transaction([&] {
        const qint64 id = insert(_books, book);
        const Book inserted = selectSingle(_books, Where::eq(QStringLiteral("id"), id));
        _upsertSplitBookFromLegacy(inserted);
        return id;
    });
}

bool AppDatabase::updateBook(const Book &book)
{
    return transaction([&] {
        // A book deleted meanwhile stays deleted: no split rows are made for it.
        if (!replace(_books, book))
            return false;
        _upsertSplitBookFromLegacy(book);
        return true;
    });
}

bool AppDatabase::updateBookFields(const QString &uuid, const QString &userId, const BooksCompanion &fields)
{
    const ColumnSource columns = fields.toColumns();
    for (const char *key : {"id", "uuid", "user_id"}) {
        if (columns.contains(QString::fromLatin1(key)))
            throw DatabaseError(QStringLiteral("updateBookFields cannot change the column %1").arg(QLatin1String(key)));
    }
    return transaction([&] {
        const Where row = Where::eq(QStringLiteral("uuid"), uuid) && userIs(userId);
        if (!selectSingleOrNull(_books, row))
            return false;
        if (columns.isEmpty())
            return true;
        update(_books, columns, row);
        // Read back inside the transaction: the other columns are whatever is
        // stored now, never a copy some caller held.
        const Book book = selectSingle(_books, row);
        const QDateTime now = QDateTime::currentDateTime();

        const auto existing = selectSingleOrNull(_bookSyncRecords, Where::eq(QStringLiteral("uuid"), uuid) && userIs(userId));
        const auto local = selectSingleOrNull(_bookLocalRecords, Where::eq(QStringLiteral("book_uuid"), uuid) && userIs(userId));
        if (!existing || !local) {
            // A row from before the split: its split rows are made from the
            // stored row as a whole (there is nothing in them to keep).
            _upsertSplitBookFromLegacy(book);
            return true;
        }

        const bool cloudTracked = book.isSynced || nonEmpty(book.cloudId) || existing->isSynced;
        ColumnSource sync;
        QSet<QString> opLogFieldsWritten;
        for (const MirroredColumn &mirrored : kSyncMirroredColumns) {
            const QString column = QString::fromLatin1(mirrored.column);
            if (const SqlValue *value = columns.value(column)) {
                sync.set(column, *value);
                if (mirrored.opLogField)
                    opLogFieldsWritten.insert(QString::fromLatin1(mirrored.opLogField));
            }
        }
        if (columns.contains(QStringLiteral("is_synced")) || columns.contains(QStringLiteral("cloud_id"))) {
            sync.set(QStringLiteral("is_synced"), RowSupport::toSql(cloudTracked));
            if (!existing->cloudFileId && nonEmpty(book.cloudId))
                sync.set(QStringLiteral("cloud_file_id"), RowSupport::toSql(book.cloudId));
        }
        if (!sync.isEmpty()) {
            if (cloudTracked)
                _generateBookOpLogs(*existing, book, now, &opLogFieldsWritten);
            sync.set(QStringLiteral("update_time"), RowSupport::toSql(now));
            update(_bookSyncRecords, sync, Where::eq(QStringLiteral("uuid"), uuid) && userIs(userId));
            if (cloudTracked)
                _markDirty(kBookSyncType, uuid, userId, now);
        }

        ColumnSource localColumns;
        if (columns.contains(QStringLiteral("file_path"))) {
            localColumns.set(QStringLiteral("file_path"), RowSupport::toSql(book.filePath));
            localColumns.set(QStringLiteral("is_file_available"), RowSupport::toSql(!book.filePath.isEmpty()));
        }
        if (columns.contains(QStringLiteral("cover_path")))
            localColumns.set(QStringLiteral("cover_path"), RowSupport::toSql(book.coverPath));
        if (columns.contains(QStringLiteral("is_synced")))
            localColumns.set(QStringLiteral("legacy_is_synced"), RowSupport::toSql(book.isSynced));
        if (columns.contains(QStringLiteral("created_at")))
            localColumns.set(QStringLiteral("created_at"), RowSupport::toSql(book.createdAt));
        if (!localColumns.isEmpty()) {
            localColumns.set(QStringLiteral("updated_at"), RowSupport::toSql(now));
            update(_bookLocalRecords, localColumns,
                   Where::eq(QStringLiteral("book_uuid"), uuid) && userIs(userId));
        }
        return true;
    });
}

void AppDatabase::_upsertSplitBookFromLegacy(const Book &book)
{
    const QDateTime now = QDateTime::currentDateTime();
    const auto existing = selectSingleOrNull(_bookSyncRecords, Where::eq(QStringLiteral("uuid"), book.uuid));

    bool cloudTracked = book.isSynced;
    if (!cloudTracked)
        cloudTracked = nonEmpty(book.cloudId);
    if (!cloudTracked)
        cloudTracked = existing && existing->isSynced;

    if (existing && cloudTracked)
        _generateBookOpLogs(*existing, book, now);

    BookSyncRecordsCompanion sync;
    sync.uuid = book.uuid;
    sync.userId = book.userId;
    sync.title = book.title;
    sync.author = book.author;
    sync.description = book.description;
    sync.publisher = book.publisher;
    sync.publishDate = book.publishDate;
    sync.language = book.language;
    sync.format = book.format;
    sync.tags = book.tags;
    sync.createdAt = book.createdAt;
    sync.lastReadAt = book.lastReadAt;
    sync.progress = book.progress;
    sync.rate = book.rate;
    sync.ttsLocation = book.ttsLocation;
    sync.collection = book.collection;
    sync.isPinned = book.isPinned;
    sync.customTocJson = book.customTocJson;
    std::optional<QString> cloudFileId = existing ? existing->cloudFileId : std::nullopt;
    if (!cloudFileId)
        cloudFileId = nonEmpty(book.cloudId) ? book.cloudId : std::nullopt;
    sync.cloudFileId = cloudFileId;
    sync.cloudFilePath = existing ? existing->cloudFilePath : std::nullopt;
    sync.cloudFileSize = existing ? existing->cloudFileSize : std::nullopt;
    sync.cloudFileFormat = existing ? existing->cloudFileFormat : std::nullopt;
    sync.cloudFileStatus = existing ? existing->cloudFileStatus : std::nullopt;
    sync.updateTime = now;
    sync.isSynced = cloudTracked;
    upsert(_bookSyncRecords, sync);

    BookLocalRecordsCompanion local;
    local.bookUuid = book.uuid;
    local.userId = book.userId;
    local.filePath = std::optional<QString>(book.filePath);
    local.coverPath = book.coverPath;
    local.isFileAvailable = !book.filePath.isEmpty();
    local.legacyIsSynced = book.isSynced;
    local.createdAt = book.createdAt;
    local.updatedAt = now;
    upsert(_bookLocalRecords, local);

    if (cloudTracked)
        _markDirty(kBookSyncType, book.uuid, book.userId, now);
}

void AppDatabase::_generateBookOpLogs(const BookSyncRecord &old, const Book &book, const QDateTime &now,
                                      const QSet<QString> *onlyFields)
{
    for (const OpLogField &field : opLogFields(old, book)) {
        if (field.oldValue == field.newValue)
            continue;
        if (onlyFields && !onlyFields->contains(QString::fromLatin1(field.name)))
            continue;
        BookOpLogsCompanion log = BookOpLogsCompanion::insert(UuidUtils::v4(), book.uuid, QString::fromLatin1(field.name));
        log.userId = book.userId;
        log.fieldValue = field.newValue.is_null() ? std::nullopt
                                                   : std::optional<QString>(QString::fromStdString(field.newValue.dump()));
        log.updateTime = now;
        insert(_bookOpLogs, log);
    }
}

// --- reads -----------------------------------------------------------------------------

std::vector<Book> AppDatabase::getAllBooks(const QString &userId)
{
    return select(_books, userIs(userId));
}

std::unique_ptr<WatchedQuery<std::vector<Book>>> AppDatabase::watchAllBooks(const QString &userId)
{
    return watch(_books, userIs(userId));
}

std::optional<Book> AppDatabase::getBookByUuid(const QString &uuid, const QString &userId)
{
    return selectSingleOrNull(_books, Where::eq(QStringLiteral("uuid"), uuid) && userIs(userId));
}

std::unique_ptr<WatchedQuery<std::optional<Book>>> AppDatabase::watchBook(const QString &uuid, const QString &userId)
{
    return watchSingleOrNull(_books, Where::eq(QStringLiteral("uuid"), uuid) && userIs(userId));
}

std::vector<Book> AppDatabase::getBooksByUuids(const QStringList &uuids, const QString &userId)
{
    std::vector<Book> books;
    for (const auto &chunk : KeyChunks::split(uuids)) {
        auto part = select(_books, Where::in(QStringLiteral("uuid"), chunk) && userIs(userId));
        books.insert(books.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return books;
}

std::optional<Book> AppDatabase::findBookBySourceMd5(const QString &md5, const QString &userId)
{
    // Two rows may share a digest (a retried import, a guest hand-over): the
    // newest one that finished importing; a failed or running import is no
    // book to open.
    const auto books = select(_books,
                              Where::eq(QStringLiteral("source_md5"), md5) && userIs(userId)
                                  && Where::isNull(QStringLiteral("import_status")),
                              QStringLiteral("\"id\" DESC"), 1);
    if (books.empty())
        return std::nullopt;
    return books.front();
}

std::vector<Book> AppDatabase::getBooksByImportStatus(const QString &importStatus)
{
    return select(_books, Where::eq(QStringLiteral("import_status"), importStatus));
}

// --- deletes and split-row writes ---------------------------------------------------------

int AppDatabase::deleteBook(qint64 id)
{
    return deleteWhere(_books, Where::eq(QStringLiteral("id"), id));
}

void AppDatabase::upsertBookSyncRecord(const BookSyncRecord &record, bool markDirty)
{
    // One transaction: a change whose dirty mark failed would never be pushed.
    transaction([&] {
        const QDateTime now = QDateTime::currentDateTime();
        upsert(_bookSyncRecords, record);
        if (markDirty)
            _markDirty(kBookSyncType, record.uuid, record.userId, now);
    });
}

void AppDatabase::markBookSynced(const QStringList &uuids, const QString &userId)
{
    if (uuids.isEmpty())
        return;
    transaction([&] {
        for (const auto &chunk : KeyChunks::split(uuids))
            update(_bookSyncRecords, BookSyncRecordsCompanion{.isSynced = true},
                   Where::in(QStringLiteral("uuid"), chunk) && userIs(userId));
    });
}

void AppDatabase::softDeleteBookSyncRecord(const QString &uuid, const QString &userId)
{
    transaction([&] {
        const QDateTime now = QDateTime::currentDateTime();
        const Where row = Where::eq(QStringLiteral("uuid"), uuid) && userIs(userId);
        const auto existing = selectSingleOrNull(_bookSyncRecords, row);
        const bool wasSynced = existing && existing->isSynced;
        if (wasSynced) {
            BookOpLogsCompanion log = BookOpLogsCompanion::insert(UuidUtils::v4(), uuid, QStringLiteral("isDeleted"));
            log.userId = userId;
            log.fieldValue = std::optional<QString>(QStringLiteral("true"));
            log.updateTime = now;
            insert(_bookOpLogs, log);
        }
        update(_bookSyncRecords, BookSyncRecordsCompanion{.updateTime = now, .isDeleted = true}, row);
        // A book the cloud never had is only flagged locally.
        if (wasSynced)
            _markDirty(kBookSyncType, uuid, userId, now);
    });
}

void AppDatabase::deleteBookSyncRecordAndLocalRecord(const QString &uuid, const QString &userId)
{
    transaction([&] {
        deleteWhere(_bookSyncRecords, Where::eq(QStringLiteral("uuid"), uuid) && userIs(userId));
        deleteWhere(_bookLocalRecords, Where::eq(QStringLiteral("book_uuid"), uuid) && userIs(userId));
    });
}

void AppDatabase::updateBookLocalState(const QString &bookUuid, const QString &userId,
                                       const std::optional<QString> &filePath, const std::optional<QString> &cachePath,
                                       std::optional<bool> isFileAvailable)
{
    const QDateTime now = QDateTime::currentDateTime();
    const auto stored = selectSingleOrNull(_bookLocalRecords, Where::eq(QStringLiteral("book_uuid"), bookUuid));
    BookLocalRecordsCompanion local;
    local.bookUuid = bookUuid;
    local.userId = userId;
    local.filePath = filePath ? filePath : (stored ? stored->filePath : std::nullopt);
    local.coverPath = stored ? stored->coverPath : std::nullopt;
    local.isFileAvailable = isFileAvailable.value_or(stored ? stored->isFileAvailable : false);
    local.importStatus = stored ? stored->importStatus : std::nullopt;
    local.cachePath = cachePath ? cachePath : (stored ? stored->cachePath : std::nullopt);
    local.uiStateJson = stored ? stored->uiStateJson : std::nullopt;
    local.storageStateJson = stored ? stored->storageStateJson : std::nullopt;
    local.legacyIsSynced = stored ? stored->legacyIsSynced : false;
    local.createdAt = stored ? stored->createdAt : now;
    local.updatedAt = now;
    upsert(_bookLocalRecords, local);
}

void AppDatabase::clearBookCloudFileState(const QString &bookUuid, const QString &userId)
{
    transaction([&] {
        const QDateTime now = QDateTime::currentDateTime();
        update(_books, BooksCompanion{.isSynced = false, .cloudId = std::nullopt},
               Where::eq(QStringLiteral("uuid"), bookUuid) && userIs(userId));
        update(_bookSyncRecords,
               BookSyncRecordsCompanion{.cloudFileId = std::nullopt,
                                        .cloudFilePath = std::nullopt,
                                        .cloudFileSize = std::nullopt,
                                        .cloudFileFormat = std::nullopt,
                                        .cloudFileStatus = std::nullopt,
                                        .updateTime = now,
                                        .isSynced = false},
               Where::eq(QStringLiteral("uuid"), bookUuid) && userIs(userId));
        const std::vector<SqlValue> cloudFileFields{QStringLiteral("cloudFileId"), QStringLiteral("cloudFilePath"),
                                                    QStringLiteral("cloudFileSize"), QStringLiteral("cloudFileFormat"),
                                                    QStringLiteral("cloudFileStatus")};
        deleteWhere(_bookOpLogs, Where::eq(QStringLiteral("book_uuid"), bookUuid) && userIs(userId)
                                     && Where::in(QStringLiteral("field_name"), cloudFileFields));
    });
}
