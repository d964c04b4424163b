// Account hand-over: the only operations that change a row's owner.
//
// They work on one fixed list of user tables (userTables(), in visiting
// order); mentioned books, reading sessions, AI chat sessions, embeddings,
// chapter resources and settings are never touched here. Every operation is
// one transaction: a failed statement rolls the whole call back.
//
// Owner changes write user_id alone (no time stamp, no dirty mark, no op
// log), so moved rows are neither re-sent nor re-dated. Two tables carry the
// owner in their primary key and can collide when the target already owns a
// row of the same key:
//   sync_state_entries (sync_type, user_id): the target's watermark wins and
//     the moving one is dropped, so the next pull starts from the target's
//     own position;
//   sync_dirty_records (sync_type, uuid, user_id): both say "push this
//     record"; they merge into the target's mark with the later marked_at.
// Every other row moves as it is.

#include "core/database/app_database.h"
#include "core/database/record_queries.h"

using namespace RecordQueries;

namespace {

const QString kGuest = QStringLiteral("guest");

// The user tables, in the order every hand-over visits them.
std::vector<const TableDescriptor *> userTables(const AppDatabase &db)
{
    return {&db.books(),
            &db.bookSyncRecords(),
            &db.bookLocalRecords(),
            &db.bookOpLogs(),
            &db.annotations(),
            &db.highlightSyncRecords(),
            &db.dictionaryLookupSyncRecords(),
            &db.syncDirtyRecords(),
            &db.syncStateEntries()};
}

const QStringList kCloudFileFields = {
    QStringLiteral("cloudFileId"),   QStringLiteral("cloudFilePath"),   QStringLiteral("cloudFileSize"),
    QStringLiteral("cloudFileFormat"), QStringLiteral("cloudFileStatus"),
};

// Moves every row of `from` to `to` in the user tables, resolving the two
// keyed collisions first (see the top of the file).
void reassignOwner(AppDatabase &db, const QString &from, const QString &to)
{
    // Same owner: nothing moves (and the collision rules must not drop the
    // owner's own rows against themselves).
    if (from == to)
        return;
    for (const TableDescriptor *descriptor : userTables(db)) {
        const QString table = descriptor->actualTableName();
        if (table == QLatin1String("sync_dirty_records")) {
            db.customStatement(QStringLiteral("UPDATE sync_dirty_records SET marked_at = MAX(marked_at, ("
                                              "SELECT m.marked_at FROM sync_dirty_records AS m WHERE m.user_id = ? "
                                              "AND m.sync_type = sync_dirty_records.sync_type "
                                              "AND m.uuid = sync_dirty_records.uuid)) "
                                              "WHERE user_id = ? AND EXISTS (SELECT 1 FROM sync_dirty_records AS m "
                                              "WHERE m.user_id = ? AND m.sync_type = sync_dirty_records.sync_type "
                                              "AND m.uuid = sync_dirty_records.uuid)"),
                               {from, to, from}, {table});
            db.customStatement(QStringLiteral("DELETE FROM sync_dirty_records WHERE user_id = ? AND EXISTS ("
                                              "SELECT 1 FROM sync_dirty_records AS t WHERE t.user_id = ? "
                                              "AND t.sync_type = sync_dirty_records.sync_type "
                                              "AND t.uuid = sync_dirty_records.uuid)"),
                               {from, to}, {table});
        } else if (table == QLatin1String("sync_state_entries")) {
            db.customStatement(QStringLiteral("DELETE FROM sync_state_entries WHERE user_id = ? AND EXISTS ("
                                              "SELECT 1 FROM sync_state_entries AS t WHERE t.user_id = ? "
                                              "AND t.sync_type = sync_state_entries.sync_type)"),
                               {from, to}, {table});
        }
        // user_id alone: no time stamp, no mark, no op log.
        db.update(*descriptor, ColumnSource{{QStringLiteral("user_id"), to}}, Where::eq(QStringLiteral("user_id"), from));
    }
}

} // namespace

void AppDatabase::transferGuestDataToUser(const QString &userId)
{
    transaction([&] { reassignOwner(*this, kGuest, userId); });
}

void AppDatabase::migrateUserEmailToCognitoId(const QString &oldUserId, const QString &newUserId)
{
    if (oldUserId == kGuest || newUserId == kGuest || oldUserId == newUserId || oldUserId.isEmpty()
        || newUserId.isEmpty())
        return;
    transaction([&] { reassignOwner(*this, oldUserId, newUserId); });
}

void AppDatabase::discardGuestCloudBookSyncState()
{
    const Where guest = Where::eq(QStringLiteral("user_id"), kGuest);
    transaction([&] {
        deleteWhere(_bookOpLogs, guest && inTexts(QStringLiteral("field_name"), kCloudFileFields));
        update(_books, BooksCompanion{.isSynced = false, .cloudId = std::nullopt}, guest);
        update(_annotations, AnnotationsCompanion{.serverTimestamp = std::nullopt}, guest);
        update(_bookSyncRecords,
               BookSyncRecordsCompanion{.cloudFileId = std::nullopt,
                                        .cloudFilePath = std::nullopt,
                                        .cloudFileSize = std::nullopt,
                                        .cloudFileFormat = std::nullopt,
                                        .cloudFileStatus = std::nullopt,
                                        .isSynced = false},
               guest);
    });
}

bool AppDatabase::hasGuestOwnedData()
{
    const Where guest = Where::eq(QStringLiteral("user_id"), kGuest);
    if (count(*this, _books, QStringLiteral("*"), guest) > 0)
        return true;
    return count(*this, _annotations, QStringLiteral("*"), guest) > 0;
}

void AppDatabase::clearAllUserData(const QString &userId)
{
    // book_op_logs stay: they are the pending field changes the sync still
    // owes the back end.
    const Where owner = Where::eq(QStringLiteral("user_id"), userId);
    transaction([&] {
        deleteWhere(_books, owner);
        deleteWhere(_bookSyncRecords, owner);
        deleteWhere(_bookLocalRecords, owner);
        deleteWhere(_annotations, owner);
        deleteWhere(_highlightSyncRecords, owner);
        deleteWhere(_dictionaryLookupSyncRecords, owner);
        deleteWhere(_syncDirtyRecords, owner);
        deleteWhere(_syncStateEntries, owner);
        deleteWhere(_agentChatThreads, owner);
    });
}

void AppDatabase::deleteBookLocallyForLogout(qint64 bookId, const QString &bookUuid)
{
    const Where guest = Where::eq(QStringLiteral("user_id"), kGuest);
    const Where ofBook = Where::eq(QStringLiteral("book_uuid"), bookUuid) && guest;
    transaction([&] {
        QStringList highlightUuids;
        for (const HighlightSyncRecord &record : select(_highlightSyncRecords, ofBook))
            highlightUuids << record.uuid;
        deleteWhere(_books, Where::eq(QStringLiteral("id"), bookId) && guest);
        deleteWhere(_bookSyncRecords, Where::eq(QStringLiteral("uuid"), bookUuid) && guest);
        deleteWhere(_bookLocalRecords, ofBook);
        deleteWhere(_annotations, ofBook);
        deleteWhere(_highlightSyncRecords, ofBook);
        deleteWhere(_bookOpLogs, ofBook);
        deleteWhere(_syncDirtyRecords, Where::eq(QStringLiteral("sync_type"), kBookSync)
                                           && Where::eq(QStringLiteral("uuid"), bookUuid) && guest);
        if (!highlightUuids.isEmpty()) {
            deleteWhere(_syncDirtyRecords, Where::eq(QStringLiteral("sync_type"), kHighlightSync)
                                               && inTexts(QStringLiteral("uuid"), highlightUuids) && guest);
        }
    });
}
