/*
 * Tests the bookkeeping that tells synchronisation what to push and where the last pull ended:
 * dirty marks, book op logs and last pull times. A mark is keyed by sync type, uuid and user, and
 * the reads of dirty records combine these marks with the stored rows of the same owner. The
 * numbers of marks and logs can be watched, and the tests fix the exact sequence of emitted
 * values. The last test covers the removal of deleted rows after their push, which leaves the
 * marks to a call of their own.
 */
#include "books_test_support.h"

#include "core/utils/uuid_utils.h"

#include <functional>

namespace {

const QString kBookSync = QStringLiteral("book_sync");
const QString kHighlightSync = QStringLiteral("highlight_sync");
const QString kLookupSync = QStringLiteral("dictionary_lookup_sync");
const QString kMentionSync = QStringLiteral("mentioned_book_sync");

// Works on a copy, so the caller's list keeps its order.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// Sorted, so that a test compares which rows came back and not the order the query gave them.
template <class Row>
QStringList uuidsOf(const std::vector<Row> &rows)
{
    QStringList uuids;
    for (const Row &row : rows)
        uuids << row.uuid;
    uuids.sort();
    return uuids;
}

// One row of each synchronised kind, stored for `user`.
void storeRecords(AppDatabase &db, const QString &uuid, const QString &user, bool deleted)
{
    db.insert(db.bookSyncRecords(), BookSyncRecordsCompanion::insert(uuid, QStringLiteral("T"), QStringLiteral("epub"),
                                                                     {.userId = user, .isDeleted = deleted}));
    db.insert(db.highlightSyncRecords(), HighlightSyncRecordsCompanion::insert(uuid, QStringLiteral("highlight"),
                                                                               {.userId = user, .isDeleted = deleted}));
    // A highlight is stored twice, as a sync record and as an annotation under the same id. The
    // cleanup test therefore expects two rows per uuid for this kind.
    db.insert(db.annotations(), AnnotationsCompanion::insert(uuid, QStringLiteral("highlight"),
                                                             {.isDeleted = deleted, .userId = user}));
    db.insert(db.dictionaryLookupSyncRecords(), DictionaryLookupSyncRecordsCompanion::insert(
                                                    uuid, QStringLiteral("猫"), {.userId = user, .isDeleted = deleted}));
    db.insert(db.mentionedBooks(), MentionedBooksCompanion::insert(uuid, QStringLiteral("key"), QStringLiteral("Title"),
                                                                   {.userId = user, .isDeleted = deleted}));
}

TEST(SyncBookkeepingTest, DirtyMarks)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.markDirtySyncUuid(kBookSync, QStringLiteral("a"), kGuest);
    db.markDirtySyncUuid(kBookSync, QStringLiteral("a"), kGuest); // marking again keeps one row
    db.markDirtySyncUuid(kBookSync, QStringLiteral("a"), kUser);  // the user is part of the key
    db.markDirtySyncUuid(kBookSync, QStringLiteral("b"), kGuest);
    db.markDirtySyncUuid(kHighlightSync, QStringLiteral("a"), kGuest);
    // Five calls leave four rows: the repeated guest mark on a collapses, while the same uuid
    // under another user or another sync type is a row of its own.
    EXPECT_EQ(db.select(db.syncDirtyRecords()).size(), 4u);

    // Sorted first because the order of the returned uuids is not what this test fixes.
    EXPECT_EQ(sorted(db.getDirtySyncUuids(kBookSync, kGuest)), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(db.getDirtySyncUuids(kBookSync, kUser), QStringList{QStringLiteral("a")});
    EXPECT_TRUE(db.getDirtySyncUuids(kLookupSync, kGuest).isEmpty());

    // An empty list clears nothing; it is not taken as a missing filter that would match all
    // marks.
    db.clearDirtySyncUuids(kBookSync, kGuest, {});
    EXPECT_EQ(db.select(db.syncDirtyRecords()).size(), 4u);
    // Takes away just the guest's book_sync mark on a. The marks on the same uuid for user-1 and
    // under highlight_sync stay, and a uuid that was never marked is ignored.
    db.clearDirtySyncUuids(kBookSync, kGuest, {QStringLiteral("a"), QStringLiteral("unknown")});
    EXPECT_EQ(dirtyMarks(db), (QStringList{QStringLiteral("book_sync/a/user-1"), QStringLiteral("book_sync/b/guest"),
                                           QStringLiteral("highlight_sync/a/guest")}));
}

// A row is handed out only if it is marked under its own sync type for the given user and is also
// owned by that user. Deleted rows are included, because a deletion has to be pushed as well.
TEST(SyncBookkeepingTest, DirtyRecordReadsPerSyncType)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Nothing marked: empty lists.
    EXPECT_TRUE(db.getDirtyBookSyncRecords(kGuest).empty());
    EXPECT_TRUE(db.getDirtyHighlightSyncRecords(kGuest).empty());
    EXPECT_TRUE(db.getDirtyDictionaryLookupSyncRecords(kGuest).empty());
    EXPECT_TRUE(db.getDirtyMentionedBookSyncRecords(kGuest).empty());

    storeRecords(db, QStringLiteral("live"), kGuest, false);
    storeRecords(db, QStringLiteral("gone"), kGuest, true);
    storeRecords(db, QStringLiteral("clean"), kGuest, false);
    storeRecords(db, QStringLiteral("theirs"), kUser, false);
    for (const QString &type : {kBookSync, kHighlightSync, kLookupSync, kMentionSync}) {
        db.markDirtySyncUuid(type, QStringLiteral("live"), kGuest);
        db.markDirtySyncUuid(type, QStringLiteral("gone"), kGuest);
        // A guest mark on another owner's row does not hand that row out.
        db.markDirtySyncUuid(type, QStringLiteral("theirs"), kGuest);
    }
    // Only its own type's marks count.
    db.markDirtySyncUuid(kHighlightSync, QStringLiteral("clean"), kGuest);

    // The row clean is missing here since it is marked only as a highlight; it turns up in the
    // highlight read alone.
    const QStringList expected{QStringLiteral("gone"), QStringLiteral("live")};
    EXPECT_EQ(uuidsOf(db.getDirtyBookSyncRecords(kGuest)), expected);
    EXPECT_EQ(uuidsOf(db.getDirtyHighlightSyncRecords(kGuest)),
              (QStringList{QStringLiteral("clean"), QStringLiteral("gone"), QStringLiteral("live")}));
    EXPECT_EQ(uuidsOf(db.getDirtyDictionaryLookupSyncRecords(kGuest)), expected);
    EXPECT_EQ(uuidsOf(db.getDirtyMentionedBookSyncRecords(kGuest)), expected);
    // The row theirs belongs to user-1, but its mark was made for the guest, so neither user
    // receives it.
    EXPECT_TRUE(db.getDirtyBookSyncRecords(kUser).empty());
}

// Each committed write to the watched table emits once, even when the number stays the same, and
// several writes in one commit emit once together. The expected lists therefore contain repeated
// values, and adding a write to this test changes them.
TEST(SyncBookkeepingTest, WatchedCountsEmitOncePerCommittedChange)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    auto dirty = db.watchDirtySyncRecordCount(kGuest);
    auto mentions = db.watchDirtyMentionedBookCount(kGuest);
    auto logs = db.watchBookOpLogCount(kGuest);
    // A recorder receives the current count as soon as it starts listening, which gives the first
    // 0 in each list.
    Recorder<qint64> dirtyValues(*dirty);
    Recorder<qint64> mentionValues(*mentions);
    Recorder<qint64> logValues(*logs);
    EXPECT_EQ(dirtyValues.values, std::vector<qint64>{0});
    EXPECT_EQ(mentionValues.values, std::vector<qint64>{0});
    EXPECT_EQ(logValues.values, std::vector<qint64>{0});

    db.addBook(importedBook(QStringLiteral("b1"), {.isSynced = true}));
    // A tracked update writes two op logs and refreshes the mark in one commit.
    db.updateBook(bookRow(db, QStringLiteral("b1")).copyWith({.title = QStringLiteral("N"), .progress = 0.5}));
    db.markDirtySyncUuid(kMentionSync, QStringLiteral("m1"), kGuest);
    db.markDirtySyncUuid(kMentionSync, QStringLiteral("m1"), kUser); // another user's count
    db.clearDirtySyncUuids(kBookSync, kGuest, {QStringLiteral("b1")});

    // After the initial 0, one value per step: adding b1 marks it (1), the update refreshes that
    // mark (1), the guest's mark on m1 adds one (2), user-1's mark changes the table but not the
    // guest's count (2), and clearing b1 leaves 1.
    EXPECT_EQ(dirtyValues.values, (std::vector<qint64>{0, 1, 1, 2, 2, 1}));
    // The same five writes to the marks table cause five emissions here too, but only the guest's
    // mentioned-book marks are counted, so the value turns 1 at the third step and stays there.
    EXPECT_EQ(mentionValues.values, (std::vector<qint64>{0, 0, 0, 1, 1, 1}));
    // Adding a book writes no op log, and the logs for title and progress arrive in one commit, so
    // the count goes from 0 straight to 2.
    EXPECT_EQ(logValues.values, (std::vector<qint64>{0, 2}));

    // An empty id list deletes nothing and emits nothing. The only new value below, 0, comes from
    // deleting both logs in one call.
    db.deleteBookOpLogs({});
    QStringList ids;
    for (const BookOpLog &log : db.getUnsyncedBookOpLogs(kGuest))
        ids << log.id;
    db.deleteBookOpLogs(ids);
    EXPECT_EQ(logValues.values, (std::vector<qint64>{0, 2, 0}));
}

TEST(SyncBookkeepingTest, OpLogsAreReadPerUserAndDeletedById)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const QString mine = UuidUtils::v4();
    const QString theirs = UuidUtils::v4();
    // No user is given, yet the log is read back for the guest, so the guest is the default owner.
    db.insert(db.bookOpLogs(), BookOpLogsCompanion::insert(mine, QStringLiteral("b1"), QStringLiteral("title")));
    db.insert(db.bookOpLogs(), BookOpLogsCompanion::insert(theirs, QStringLiteral("b2"), QStringLiteral("title"),
                                                           {.userId = kUser}));
    ASSERT_EQ(db.getUnsyncedBookOpLogs(kGuest).size(), 1u);
    EXPECT_EQ(db.getUnsyncedBookOpLogs(kGuest).front().id, mine);

    // Deletion by id ignores the owner.
    db.deleteBookOpLogs({theirs, QStringLiteral("unknown")});
    EXPECT_TRUE(db.getUnsyncedBookOpLogs(kUser).empty());
    EXPECT_EQ(db.getUnsyncedBookOpLogs(kGuest).size(), 1u);
}

// One pull time is kept for each pair of sync type and user. Saving again replaces it, and a pair
// without a saved time reads as nullopt, which a caller can tell apart from a real time.
TEST(SyncBookkeepingTest, Watermarks)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    EXPECT_EQ(db.getLastPullTime(kBookSync, kGuest), std::nullopt);

    // The 250 ms keep this time off a full second, so the comparisons below go by seconds.
    const QDateTime first = QDateTime(QDate(2024, 3, 1), QTime(8, 0, 0, 250), Qt::UTC);
    db.saveLastPullTime(kBookSync, kGuest, first);
    db.saveLastPullTime(kHighlightSync, kGuest, first.addDays(1));
    db.saveLastPullTime(kBookSync, kUser, first.addDays(2));
    // Whole seconds are kept.
    EXPECT_EQ(db.getLastPullTime(kBookSync, kGuest)->toSecsSinceEpoch(), first.toSecsSinceEpoch());

    db.saveLastPullTime(kBookSync, kGuest, first.addSecs(60));
    EXPECT_EQ(db.getLastPullTime(kBookSync, kGuest)->toSecsSinceEpoch(), first.addSecs(60).toSecsSinceEpoch());
    EXPECT_EQ(db.getLastPullTime(kHighlightSync, kGuest)->toSecsSinceEpoch(), first.addDays(1).toSecsSinceEpoch());
    EXPECT_EQ(db.getLastPullTime(kBookSync, kUser)->toSecsSinceEpoch(), first.addDays(2).toSecsSinceEpoch());
    EXPECT_EQ(db.getLastPullTime(kLookupSync, kGuest), std::nullopt);
    // Four saves but three rows: the second save for the guest's books overwrote the first.
    EXPECT_EQ(db.select(db.syncStateEntries()).size(), 3u);
}

// After a push the caller passes the uuids that were accepted. A row is removed only if its uuid
// is listed, it belongs to the given user and it is flagged deleted. The last call lists all three
// uuids, and only gone meets every condition: live is not deleted, and theirs has another owner.
TEST(SyncBookkeepingTest, CleanupRemovesOnlyAcceptedDeletions)
{
    struct Case
    {
        QString type;
        std::function<int(AppDatabase &)> count; // rows left of that kind
    };
    const std::vector<Case> cases{
        {kBookSync, [](AppDatabase &db) { return int(db.select(db.bookSyncRecords()).size()); }},
        {kHighlightSync,
         [](AppDatabase &db) { return int(db.select(db.highlightSyncRecords()).size() + db.select(db.annotations()).size()); }},
        {kLookupSync, [](AppDatabase &db) { return int(db.select(db.dictionaryLookupSyncRecords()).size()); }},
        {kMentionSync, [](AppDatabase &db) { return int(db.select(db.mentionedBooks()).size()); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        FreshDatabase f;
        AppDatabase &db = *f.db;
        storeRecords(db, QStringLiteral("gone"), kGuest, true);
        storeRecords(db, QStringLiteral("live"), kGuest, false);
        storeRecords(db, QStringLiteral("theirs"), kUser, true);
        db.markDirtySyncUuid(c.type, QStringLiteral("gone"), kGuest);
        // For highlights the annotation has to go along with its sync record, so the expected
        // numbers double.
        const int perUuid = c.type == kHighlightSync ? 2 : 1;

        db.cleanupPushedDeletedSyncRecords(c.type, kGuest, {});
        // Three uuids are stored, which makes 3 rows, or 6 for highlights. An empty list leaves
        // them all, and so does an unknown sync type in the next call.
        EXPECT_EQ(c.count(db), 3 * perUuid);
        db.cleanupPushedDeletedSyncRecords(QStringLiteral("unknown_sync"), kGuest, {QStringLiteral("gone")});
        EXPECT_EQ(c.count(db), 3 * perUuid);

        db.cleanupPushedDeletedSyncRecords(c.type, kGuest,
                                           {QStringLiteral("gone"), QStringLiteral("live"), QStringLiteral("theirs")});
        EXPECT_EQ(c.count(db), 2 * perUuid); // the live row and the other user's tombstone stay
        // The cleanup does not touch the marks: the one on gone outlives its row until
        // clearDirtySyncUuids is called for it.
        EXPECT_EQ(dirtyMarks(db), QStringList{c.type + QStringLiteral("/gone/guest")});
    }
}

} // namespace
