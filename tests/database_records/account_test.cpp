/*
 * Checks what happens to one owner's rows when they are handed to another id, stripped of cloud
 * state, cleared, or deleted for a single book. Each test works on a fresh database, and most seed
 * it through addOwnedData, call the method under test and then count with ownedRows what each
 * owner has left. The two table lists state how far a hand-over reaches. A table that joins either
 * list also needs a row in addOwnedData, because the loops over the lists expect to find one per
 * owner. Statement logs and forced failures cover what row counts cannot show, such as a call that
 * must send no SQL.
 */
#include "records_test_support.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// The guest methods of AppDatabase take no guest id, so this text has to equal the owner they look
// for themselves.
const QString kGuest = QStringLiteral("guest");
const QString kUser = QStringLiteral("user-1");

// The tables every hand-over visits.
const QStringList kUserTables = {"books", "book_sync_records", "book_local_records", "book_op_logs", "annotations",
                                 "highlight_sync_records", "dictionary_lookup_sync_records", "sync_dirty_records",
                                 "sync_state_entries"};
// User-owned tables the hand-over never touches.
const QStringList kUntouchedTables = {"mentioned_books", "reading_session_records", "annotation_embeddings",
                                      "chapter_embeddings", "book_metadata_embeddings", "chapter_resources",
                                      "ai_chat_session_records", "agent_chat_threads"};

// The table name is pasted into the SQL because an identifier cannot be a bound parameter, while
// the owner is bound. It works only for tables with a user_id column.
qint64 ownedRows(AppDatabase &db, const QString &table, const QString &owner)
{
    // COUNT(*) without GROUP BY yields one row even when nothing matches, so front() has a row to
    // read and the result is then 0.
    return db.customSelect(QStringLiteral("SELECT COUNT(*) AS n FROM \"%1\" WHERE user_id = ?").arg(table), {owner})
        .front()
        .readInt(QStringLiteral("n"));
}

// One book with everything that hangs on it, owned by `owner`. Keys get the
// suffix so that two owners' rows never collide by accident.
void addOwnedData(AppDatabase &db, const QString &owner, const QString &suffix, bool withWatermark = true)
{
    // The book uuid and highlight id tie the rows below together. Suffix "g" gives "book-g" and
    // "h-g", the keys the tests look up later.
    const QString book = QStringLiteral("book-") + suffix;
    const QString highlight = QStringLiteral("h-") + suffix;
    db.transaction([&] {
        // The sync flag and cloud id start out set, so that the discard test can see them being
        // cleared.
        db.insert(db.books(), BooksCompanion::insert(book, "Title", "/docs/books/" + book + "/book.epub", "epub",
                                                     {.isSynced = true, .cloudId = book, .userId = owner}));
        // Every cloud file column gets a value, since a column left null here would pass the later
        // null checks without having been reset. The update time 4242 is a marker that must
        // survive both the hand-over and the discard.
        db.insert(db.bookSyncRecords(),
                  BookSyncRecordsCompanion::insert(book, "Title", "epub",
                                                   {.userId = owner,
                                                    .cloudFileId = QStringLiteral("file-1"),
                                                    .cloudFilePath = QStringLiteral("s3/path"),
                                                    .cloudFileSize = qint64(123),
                                                    .cloudFileFormat = QStringLiteral("epub"),
                                                    .cloudFileStatus = QStringLiteral("uploaded"),
                                                    .updateTime = at(4242),
                                                    .isSynced = true}));
        db.insert(db.bookLocalRecords(), BookLocalRecordsCompanion::insert(book, {.userId = owner}));
        // Two op logs per book, one for an ordinary field and one for a cloud file field. The
        // discard test needs both kinds, and counts of book_op_logs are therefore 2 per seeded
        // book where the other book tables have 1.
        db.insert(db.bookOpLogs(), BookOpLogsCompanion::insert("op-title-" + suffix, book, "title", {.userId = owner}));
        db.insert(db.bookOpLogs(), BookOpLogsCompanion::insert("op-cloud-" + suffix, book, "cloudFileId", {.userId = owner}));
        auto record = makeHighlight(highlight, book, owner);
        db.insert(db.highlightSyncRecords(), record);
        // The annotation has the same id as the highlight record. Its times 777 and 99 are
        // recognisable values, so a hand-over that stamps the row anew shows up in the comparison.
        db.insert(db.annotations(), AnnotationsCompanion::insert(highlight, "highlight",
                                                                 {.bookUuid = book,
                                                                  .updatedAt = at(777),
                                                                  .serverTimestamp = qint64(99),
                                                                  .userId = owner}));
        db.insert(db.dictionaryLookupSyncRecords(), makeLookup("l-" + suffix, std::nullopt, owner));
        // A mark names its row by type and uuid, here the book and below it the highlight. That
        // makes two marks per call, both at time 100, which is the base for the merge rules tested
        // further down.
        db.insert(db.syncDirtyRecords(), SyncDirtyRecordsCompanion::insert("book_sync", book, {.userId = owner, .markedAt = at(100)}));
        db.insert(db.syncDirtyRecords(), SyncDirtyRecordsCompanion::insert("highlight_sync", highlight, {.userId = owner, .markedAt = at(100)}));
        // Watermarks are kept per type and owner, not per book. A second call for the same owner
        // has to pass false, or it would add "book_sync" for that owner again.
        if (withWatermark)
            db.insert(db.syncStateEntries(), SyncStateEntriesCompanion::insert("book_sync", {.userId = owner, .lastPullTime = at(1000)}));
        // Tables outside the hand-over.
        db.insert(db.mentionedBooks(), MentionedBooksCompanion::insert("m-" + suffix, "kokoro", "Kokoro", {.userId = owner}));
        // One row for each remaining table of kUntouchedTables, which is why the tests expect
        // exactly 1 there per call.
        db.insert(db.readingSessionRecords(), ReadingSessionRecordsCompanion::insert("r-" + suffix, book, at(1), at(1), {.userId = owner}));
        db.insert(db.annotationEmbeddings(), AnnotationEmbedding{.id = "ae-" + suffix, .annotationId = highlight, .userId = owner,
                                                                 .part = "note", .modelId = "m", .contentHash = "c",
                                                                 .dimension = 1, .embedding = QByteArray(4, 0), .createdAt = at(1), .updatedAt = at(1)});
        db.insert(db.chapterEmbeddings(), ChapterEmbedding{.id = "ce-" + suffix, .bookUuid = book, .chapterPath = "ch1", .userId = owner,
                                                           .modelId = "m", .contentHash = "c", .dimension = 1,
                                                           .embedding = QByteArray(4, 0), .createdAt = at(1), .updatedAt = at(1)});
        db.insert(db.bookMetadataEmbeddings(), BookMetadataEmbedding{.id = "be-" + suffix, .bookUuid = book, .userId = owner,
                                                                     .modelId = "m", .contentHash = "c", .dimension = 1,
                                                                     .embedding = QByteArray(4, 0), .createdAt = at(1), .updatedAt = at(1)});
        db.insert(db.chapterResources(), ChapterResourcesCompanion::insert("cr-" + suffix, book, "ch1", "book_mentions", {.userId = owner}));
        db.insert(db.aiChatSessionRecords(), AiChatSessionRecordsCompanion::insert("ai-" + suffix, "{}", {.userId = owner}));
        db.insert(db.agentChatThreads(), AgentChatThreadsCompanion::insert("t-" + suffix, book, "T", "[]", "[]", "[]", {.userId = owner}));
    });
}

TEST(AccountTest, TransferGuestDataToUser)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    addOwnedData(db, kGuest, "g");
    // Snapshot of the full row, taken before the hand-over so that it can be compared column by
    // column afterwards.
    const auto annotationBefore = db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), QStringLiteral("h-g")));

    // The spy starts after the seeding, so the updates reported for the inserts are not counted
    // with those of the hand-over.
    QSignalSpy written(f.db.get(), &AppDatabase::tablesUpdated);
    db.transferGuestDataToUser(kUser);
    // Watched reads hear of the whole hand-over once, after the commit.
    ASSERT_EQ(written.count(), 1);
    // First argument of the first emission. The assertion above stops the test when nothing was
    // emitted, as front() on an empty list would be undefined.
    const auto tables = written.front().front().value<QSet<QString>>();
    // Set equality works in both directions: a table missing from the signal fails, and so does
    // one reported without being part of the hand-over.
    EXPECT_EQ(tables, QSet<QString>(kUserTables.begin(), kUserTables.end()));

    for (const QString &table : kUserTables) {
        SCOPED_TRACE(table.toStdString());
        EXPECT_EQ(ownedRows(db, table, kGuest), 0);
        EXPECT_GT(ownedRows(db, table, kUser), 0);
    }
    for (const QString &table : kUntouchedTables) {
        SCOPED_TRACE(table.toStdString());
        // Exactly the one seeded row is still the guest's, so these rows were neither moved nor
        // deleted.
        EXPECT_EQ(ownedRows(db, table, kGuest), 1);
    }
    // Only the owner changed: no time stamp, no new marks.
    const auto annotationAfter = db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), QStringLiteral("h-g")));
    // Comparing whole rows catches a change in any column besides the owner, including the 777 and
    // 99 set by the seeding.
    EXPECT_EQ(annotationAfter, annotationBefore.copyWith({.userId = kUser}));
    // Counts the whole table, not one owner. The two seeded marks moved along, and a hand-over
    // that marked its own writes as dirty would raise the number.
    EXPECT_EQ(db.select(db.syncDirtyRecords()).size(), 2u);
    // An empty condition is enough because only one owner was seeded, so the table holds a single
    // row.
    EXPECT_EQ(db.selectSingle(db.bookSyncRecords(), Where()).updateTime, at(4242));
}

// Type, uuid and owner together name one mark, so this also relies on colliding marks having been
// merged into one row.
SyncDirtyRecord markOf(AppDatabase &db, const QString &type, const QString &uuid, const QString &owner)
{
    return db.selectSingle(db.syncDirtyRecords(), Where::eq(QStringLiteral("sync_type"), type)
                                                      && Where::eq(QStringLiteral("uuid"), uuid)
                                                      && Where::eq(QStringLiteral("user_id"), owner));
}

// Gives nullopt both when there is no row and when the row has no pull time. Callers that compare
// with a concrete time fail in either case.
std::optional<QDateTime> watermark(AppDatabase &db, const QString &type, const QString &owner)
{
    const auto row = db.selectSingleOrNull(db.syncStateEntries(), Where::eq(QStringLiteral("sync_type"), type)
                                                                     && Where::eq(QStringLiteral("user_id"), owner));
    return row ? row->lastPullTime : std::nullopt;
}

// Both ways of changing an owner share the rules for colliding bookkeeping.
struct HandOverCase
{
    // Shown by SCOPED_TRACE, so a failure inside the shared loop tells which way of handing over
    // broke.
    const char *name;
    QString from;
    // Runs the hand-over with kUser as the fixed target. The case's source id must be the same one
    // the function moves, since the test seeds rows for it.
    std::function<void(AppDatabase &)> run;
};

TEST(AccountTest, HandOverWithCollidingBookkeepingRows)
{
    const std::vector<HandOverCase> cases = {
        {"guest to user", kGuest, [](AppDatabase &db) { db.transferGuestDataToUser(kUser); }},
        {"old id to new id", "someone@example.com",
         [](AppDatabase &db) { db.migrateUserEmailToCognitoId("someone@example.com", kUser); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase f;
        AppDatabase &db = *f.db;
        // The moving owner and the target both hold a full set with different suffixes, so the
        // only collisions are the ones built by hand below and the shared "book_sync" watermark.
        addOwnedData(db, c.from, "g");
        addOwnedData(db, kUser, "u");
        // Collisions: the target already has a "book_sync" watermark (the
        // moving one is at 1000), a later mark on the moving highlight and an
        // earlier one on the moving book (the moving marks are at 100).
        db.insert(db.syncDirtyRecords(), SyncDirtyRecordsCompanion::insert("highlight_sync", "h-g", {.userId = kUser, .markedAt = at(300)}));
        db.insert(db.syncDirtyRecords(), SyncDirtyRecordsCompanion::insert("book_sync", "book-g", {.userId = kUser, .markedAt = at(50)}));
        // The owner alone is a sufficient condition, as the target has just one watermark at this
        // point. It goes from 1000 to 5000, which makes it differ from the moving one.
        db.update(db.syncStateEntries(), SyncStateEntriesCompanion{.lastPullTime = at(5000)}, Where::eq(QStringLiteral("user_id"), kUser));
        // A moving watermark of a type the target lacks.
        db.insert(db.syncStateEntries(), SyncStateEntriesCompanion::insert("highlight_sync", {.userId = c.from, .lastPullTime = at(10)}));

        c.run(db);

        for (const QString &table : kUserTables)
            EXPECT_EQ(ownedRows(db, table, c.from), 0) << table.toStdString();
        // One row moved in and one was there before, so the target's own data was not replaced.
        EXPECT_EQ(ownedRows(db, "books", kUser), 2);
        EXPECT_EQ(ownedRows(db, "highlight_sync_records", kUser), 2);
        // The target's 5000 stays and the moving 1000 is gone, while the type the target lacked
        // arrives with its own time of 10.
        EXPECT_EQ(watermark(db, "book_sync", kUser), at(5000));
        EXPECT_EQ(watermark(db, "highlight_sync", kUser), at(10));
        // Colliding marks merged into one, keeping the later time.
        EXPECT_EQ(markOf(db, "highlight_sync", "h-g", kUser).markedAt, at(300));
        // Here the moving mark wins, 100 against 50, whereas the highlight above kept the target's
        // 300 against 100. Testing both directions rules out a merge that simply prefers one side.
        EXPECT_EQ(markOf(db, "book_sync", "book-g", kUser).markedAt, at(100));
        // Three "book_sync" marks existed before, two of them for book-g. Listing the uuids shows
        // that the pair became one and that book-u was left in place.
        EXPECT_EQ(dirtyUuids(db, "book_sync", kUser), QStringList({"book-g", "book-u"}));
        EXPECT_EQ(dirtyUuids(db, "highlight_sync", kUser), QStringList({"h-g", "h-u"}));
    }
}

TEST(AccountTest, AFailedHandOverMovesNothing)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    addOwnedData(db, kGuest, "g");
    {
        // Makes one update in the hand-over fail. The error must reach the caller and not be
        // swallowed.
        FailStatements fail(db, QStringLiteral("UPDATE \"sync_state_entries\""));
        EXPECT_THROW(db.transferGuestDataToUser(kUser), DatabaseError);
    }
    // No table may show a row for the target, so updates that ran before the failing one have to
    // be undone with it.
    for (const QString &table : kUserTables)
        EXPECT_EQ(ownedRows(db, table, kUser), 0) << table.toStdString();
}

TEST(AccountTest, MigrateUserIdGuard)
{
    // Refused pairs: the guest on either side, the same id twice, and an empty id on either side.
    // Guest rows change owner through transferGuestDataToUser instead.
    const std::vector<std::pair<QString, QString>> refused = {
        {"guest", "new"}, {"old", "guest"}, {"old", "old"}, {"", "new"}, {"old", ""},
    };
    FreshDatabase f;
    AppDatabase &db = *f.db;
    addOwnedData(db, "old", "o");
    addOwnedData(db, kGuest, "g");
    for (const auto &[from, to] : refused) {
        SCOPED_TRACE((from + " -> " + to).toStdString());
        // A new log for each pair, opened after the seeding. An empty log is stricter than
        // unchanged rows, because it also rules out updates that match nothing.
        StatementLog log(db);
        EXPECT_NO_THROW(db.migrateUserEmailToCognitoId(from, to));
        EXPECT_TRUE(log.statements.isEmpty());
    }
    // A valid pair on the same database shows that the guard does not simply refuse everything.
    db.migrateUserEmailToCognitoId("old", "new");
    for (const QString &table : kUserTables) {
        EXPECT_EQ(ownedRows(db, table, "old"), 0) << table.toStdString();
        EXPECT_GT(ownedRows(db, table, "new"), 0) << table.toStdString();
        // A third owner's rows must stay where they are, which fails if the update forgets its
        // condition on the old id.
        EXPECT_GT(ownedRows(db, table, kGuest), 0) << table.toStdString();
    }
    EXPECT_EQ(ownedRows(db, "mentioned_books", "old"), 1);
}

TEST(AccountTest, DiscardGuestCloudBookSyncState)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    addOwnedData(db, kGuest, "g");
    // The user's rows carry the same cloud values as the guest's, so a reset without an owner
    // condition would be noticed at the end of the test.
    addOwnedData(db, kUser, "u");
    db.discardGuestCloudBookSyncState();

    const Book book = db.selectSingle(db.books(), Where::eq(QStringLiteral("uuid"), QStringLiteral("book-g")));
    EXPECT_FALSE(book.isSynced);
    EXPECT_EQ(book.cloudId, std::nullopt);
    const BookSyncRecord sync = db.selectSingle(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("book-g")));
    EXPECT_EQ(sync.cloudFileId, std::nullopt);
    EXPECT_EQ(sync.cloudFilePath, std::nullopt);
    EXPECT_EQ(sync.cloudFileSize, std::nullopt);
    EXPECT_EQ(sync.cloudFileFormat, std::nullopt);
    EXPECT_EQ(sync.cloudFileStatus, std::nullopt);
    EXPECT_FALSE(sync.isSynced);
    // The reset changes the record but leaves its update time alone.
    EXPECT_EQ(sync.updateTime, at(4242));
    EXPECT_EQ(db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), QStringLiteral("h-g"))).serverTimestamp, std::nullopt);
    // Op logs of cloud-file fields go; the others stay.
    QStringList ops;
    // Reads the logs of both owners. Sorting the ids afterwards keeps the check independent of the
    // order in which the select returns them.
    for (const auto &op : db.select(db.bookOpLogs()))
        ops << op.id;
    ops.sort();
    EXPECT_EQ(ops, QStringList({"op-cloud-u", "op-title-g", "op-title-u"}));
    // Two marks for each of the two owners: the reset neither drops marks nor adds new ones.
    EXPECT_EQ(db.select(db.syncDirtyRecords()).size(), 4u);

    // The signed-in user's rows keep their cloud state.
    EXPECT_TRUE(db.selectSingle(db.books(), Where::eq(QStringLiteral("uuid"), QStringLiteral("book-u"))).isSynced);
    EXPECT_EQ(db.selectSingle(db.bookSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("book-u"))).cloudFileId,
              QStringLiteral("file-1"));
    EXPECT_EQ(db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), QStringLiteral("h-u"))).serverTimestamp, 99);
}

struct GuestDataCase
{
    const char *name;
    // Fills an otherwise empty database, so the expected answer depends on these rows alone.
    std::function<void(AppDatabase &)> add;
    bool expected;
};

TEST(AccountTest, HasGuestOwnedData)
{
    // The annotation case names no owner and still expects true, so it relies on user_id falling
    // back to the guest. It also shows that a soft-deleted row counts as data.
    const std::vector<GuestDataCase> cases = {
        {"nothing", [](AppDatabase &) {}, false},
        {"a book",
         [](AppDatabase &db) { addBook(db, "b"); },
         true},
        {"only a soft-deleted annotation",
         [](AppDatabase &db) { db.insert(db.annotations(), AnnotationsCompanion::insert("a", "note", {.isDeleted = true})); },
         true},
        {"only mentions, sessions and embeddings",
         [](AppDatabase &db) {
             // Rows in tables that a hand-over leaves alone do not count as guest data, even when
             // several of those tables are filled.
             db.insert(db.mentionedBooks(), MentionedBooksCompanion::insert("m", "k", "K"));
             db.insert(db.readingSessionRecords(), ReadingSessionRecordsCompanion::insert("r", "b", at(1), at(1)));
             db.insert(db.bookMetadataEmbeddings(), BookMetadataEmbedding{.id = "e", .bookUuid = "b", .userId = "guest", .modelId = "m",
                                                                          .contentHash = "c", .dimension = 1, .embedding = QByteArray(4, 0),
                                                                          .createdAt = at(1), .updatedAt = at(1)});
         },
         false},
        {"only another user's books", [](AppDatabase &db) { addBook(db, "b", kUser); }, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh database per case, since a guest row left from an earlier case would turn the
        // later false answers into true.
        FreshDatabase f;
        c.add(*f.db);
        EXPECT_EQ(f.db->hasGuestOwnedData(), c.expected);
    }
}

TEST(AccountTest, ClearAllUserData)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    addOwnedData(db, kUser, "u");
    addOwnedData(db, kGuest, "g");
    db.clearAllUserData(kUser);

    for (const QString &table : kUserTables) {
        // Op logs are the one hand-over table that clearing leaves alone, so they are skipped here
        // and checked on their own below.
        if (table != QLatin1String("book_op_logs")) {
            EXPECT_EQ(ownedRows(db, table, kUser), 0) << table.toStdString();
        }
        EXPECT_GT(ownedRows(db, table, kGuest), 0) << table.toStdString();
    }
    // The chat threads are cleared although no hand-over moves them. The loop over the untouched
    // tables has to skip them for that reason.
    EXPECT_EQ(ownedRows(db, "agent_chat_threads", kUser), 0);
    // Pending op logs stay; so do the tables outside the list.
    EXPECT_EQ(ownedRows(db, "book_op_logs", kUser), 2);
    for (const QString &table : kUntouchedTables) {
        if (table != QLatin1String("agent_chat_threads")) {
            EXPECT_EQ(ownedRows(db, table, kUser), 1) << table.toStdString();
        }
    }
}

TEST(AccountTest, DeleteBookLocallyForLogout)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    addOwnedData(db, kGuest, "g");
    // The second guest book comes without a watermark because the first call already stored the
    // guest's "book_sync" entry.
    addOwnedData(db, kGuest, "g2", false);
    addOwnedData(db, kUser, "u");
    // Looks up the numeric row id, which the delete takes in addition to the uuid.
    auto idOf = [&](const char *uuid) {
        return db.selectSingle(db.books(), Where::eq(QStringLiteral("uuid"), QString::fromLatin1(uuid))).id;
    };

    {
        // Fetched before the log opens, so that this SELECT is not recorded among the statements
        // of the delete.
        const qint64 id = idOf("book-g");
        StatementLog log(db);
        db.deleteBookLocallyForLogout(id, "book-g");
        // Six deletes for the tables checked below, plus one for the book's mark and one for its
        // highlights' marks.
        EXPECT_EQ(log.countStartingWith("DELETE"), 8);
    }
    for (const auto &table : {db.books().actualTableName(), db.bookSyncRecords().actualTableName(),
                              db.bookLocalRecords().actualTableName(), db.annotations().actualTableName(),
                              db.highlightSyncRecords().actualTableName(), db.bookOpLogs().actualTableName()}) {
        // One of two guest books is left. Op logs come in pairs, so 2 of the 4 remain.
        EXPECT_EQ(ownedRows(db, table, kGuest), table == "book_op_logs" ? 2 : 1) << table.toStdString();
    }
    EXPECT_EQ(dirtyUuids(db, "book_sync", kGuest), QStringList({"book-g2"}));
    EXPECT_EQ(dirtyUuids(db, "highlight_sync", kGuest), QStringList({"h-g2"}));
    // Look-ups, mentions, sessions and the rest stay.
    EXPECT_EQ(ownedRows(db, "dictionary_lookup_sync_records", kGuest), 2);
    for (const QString &table : kUntouchedTables)
        EXPECT_EQ(ownedRows(db, table, kGuest), 2) << table.toStdString();

    // A book without highlights skips the highlight marks.
    db.deleteWhere(db.highlightSyncRecords(), Where::eq(QStringLiteral("book_uuid"), QStringLiteral("book-g2")));
    {
        const qint64 id = idOf("book-g2");
        StatementLog log(db);
        db.deleteBookLocallyForLogout(id, "book-g2");
        // One delete fewer than before. The single SELECT looks for the book's highlights, and
        // finding none leaves no marks to remove.
        EXPECT_EQ(log.countStartingWith("DELETE"), 7);
        EXPECT_EQ(log.countStartingWith("SELECT"), 1);
    }
    EXPECT_EQ(ownedRows(db, "books", kGuest), 0);
    // The mark for h-g2 outlives its highlight, because marks are found through the highlight rows
    // and those were removed above.
    EXPECT_EQ(dirtyUuids(db, "highlight_sync", kGuest), QStringList({"h-g2"}));

    // A signed-in user's book is out of reach.
    db.deleteBookLocallyForLogout(idOf("book-u"), "book-u");
    // The call names an existing book with its matching id and uuid, yet every table still holds
    // rows of this user, so the delete is bound to the guest as owner.
    for (const QString &table : kUserTables)
        EXPECT_GT(ownedRows(db, table, kUser), 0) << table.toStdString();
}

} // namespace
