/*
 * Exercises the book operations of AppDatabase, where one combined row per book is mirrored into a
 * sync row and a local row, with op logs and dirty marks recording what has to reach the cloud.
 * Tests build a fresh database, run an operation, and compare the tables through helpers such as
 * bookRow, syncRow, localRow, opLogs and dirtyMarks. Rollback is tested by making a chosen SQL
 * statement fail, then removing that hook before going on. Marks left by the setup are cleared
 * first wherever a test must show who wrote them.
 */
#include "books_test_support.h"

#include "core/utils/uuid_utils.h"

#include <functional>

namespace {

// --- addBook ---------------------------------------------------------------------

struct AddCase
{
    // Names the case in failure output through SCOPED_TRACE, since all cases share one loop body.
    const char *name;
    // Columns laid over the default import; anything not set here keeps what importedBook
    // supplies.
    BooksCompanion others;
    bool tracked;                        // sync row is_synced, dirty mark
    std::optional<QString> cloudFileId;  // mirrored cloud file id
    bool fileAvailable;
};

TEST(BookOperationsTest, AddBookMirrorsIntoSplitRows)
{
    // A book counts as tracked if its synced flag is set or its cloud id is non-empty. An empty
    // cloud id is the edge case: it does not track the book and is mirrored as null, not as an
    // empty string.
    const std::vector<AddCase> cases{
        {"fresh import", {}, false, std::nullopt, true},
        {"synced flag", {.isSynced = true}, true, std::nullopt, true},
        {"cloud id", {.cloudId = QStringLiteral("cloud-7")}, true, QStringLiteral("cloud-7"), true},
        {"empty cloud id", {.cloudId = QString()}, false, std::nullopt, true},
        {"catalogue id", {.cloudId = QStringLiteral("gutenberg:1342")}, true, QStringLiteral("gutenberg:1342"), true},
        {"no file yet", {.filePath = QString()}, false, std::nullopt, false},
    };
    for (const AddCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case lets the same uuid be reused and lets dirtyMarks be
        // compared as a whole list.
        FreshDatabase f;
        AppDatabase &db = *f.db;
        BooksCompanion holder = importedBook(QStringLiteral("b1"), c.others);
        // Setting the path again makes sure the empty path of the last case reaches addBook,
        // whatever importedBook puts there by default.
        if (c.others.filePath.present())
            holder.filePath = c.others.filePath;
        holder.userId = kUser;
        holder.author = QStringLiteral("夏目漱石");
        holder.progress = 0.25;
        const qint64 id = db.addBook(holder);

        const Book book = bookRow(db, QStringLiteral("b1"));
        EXPECT_EQ(book.id, id);
        const auto sync = syncRow(db, QStringLiteral("b1"));
        // ASSERT leaves the test when the row is absent, so the dereferences below cannot act on
        // an empty optional.
        ASSERT_TRUE(sync);
        EXPECT_EQ(sync->userId, kUser);
        EXPECT_EQ(sync->title, book.title);
        EXPECT_EQ(sync->author, QStringLiteral("夏目漱石"));
        EXPECT_EQ(sync->progress, 0.25);
        EXPECT_EQ(sync->createdAt, book.createdAt);
        EXPECT_EQ(sync->isSynced, c.tracked);
        EXPECT_EQ(sync->cloudFileId, c.cloudFileId);
        EXPECT_FALSE(sync->isDeleted);

        const auto local = localRow(db, QStringLiteral("b1"));
        ASSERT_TRUE(local);
        EXPECT_EQ(local->userId, kUser);
        // A book without a file keeps an empty string here; only isFileAvailable tells that there
        // is nothing to open.
        EXPECT_EQ(local->filePath, std::optional<QString>(book.filePath));
        EXPECT_EQ(local->isFileAvailable, c.fileAvailable);
        // This follows the combined row's own flag and not c.tracked, because a cloud id alone can
        // make a book tracked in the sync row.
        EXPECT_EQ(local->legacyIsSynced, book.isSynced);
        EXPECT_EQ(local->importStatus, std::nullopt);

        // A new book has nothing to compare against: never an op log.
        EXPECT_TRUE(opLogs(db, QStringLiteral("b1")).isEmpty());
        EXPECT_EQ(dirtyMarks(db), c.tracked ? QStringList{QStringLiteral("book_sync/b1/user-1")} : QStringList{});
    }
}

TEST(BookOperationsTest, AddBookIsOneTransaction)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // The combined and sync rows belong to the same transaction as this insert, so its failure
    // must leave both of their tables empty.
    failStatementsContaining(db, QStringLiteral("INSERT INTO \"book_local_records\""));
    EXPECT_THROW(db.addBook(importedBook(QStringLiteral("b1"))), DatabaseError);
    // The hook has to go before the next part, where the error must come from validation and not
    // from a blocked statement.
    clearStatementHook(db);
    EXPECT_TRUE(db.select(db.books()).empty());
    EXPECT_TRUE(db.select(db.bookSyncRecords()).empty());

    // Invalid input fails before any SQL and writes nothing either.
    BooksCompanion untitled = importedBook(QStringLiteral("b2"));
    untitled.title = QString();
    // The type matters: InvalidDataError shows the title was refused by validation, whereas a
    // failing statement raises DatabaseError.
    EXPECT_THROW(db.addBook(untitled), InvalidDataError);
    EXPECT_TRUE(db.select(db.books()).empty());
}

// --- updateBook: op logs and dirty marks ----------------------------------------

struct UpdateCase
{
    const char *name;
    BooksCompanion added;                   // the book as imported
    // Produces a book whose sync row is flagged while the combined row was imported without the
    // flag.
    bool syncedByServer;                    // markBookSynced before the update
    // Receives the stored row and returns the row to write, so unchanged fields hold exactly what
    // the database returned.
    std::function<Book(Book)> change;
    QStringList expectedLogs;
    // Also the expected isSynced of the sync row, since a mark is written just for tracked books.
    bool expectDirty;
};

TEST(BookOperationsTest, UpdateBookWritesOpLogsForCloudTrackedBooks)
{
    // The 789 milliseconds are there to be lost: dates are kept in whole seconds, so the expected
    // log ends in 56.000Z.
    const QDateTime readAt = QDateTime(QDate(2024, 5, 1), QTime(12, 34, 56, 789), Qt::UTC);
    // Logs and marks follow different rules. A log needs a synchronised field whose stored value
    // differs, while the mark is written for any update of a tracked book, even one that changes
    // nothing.
    const std::vector<UpdateCase> cases{
        {"untracked book: no logs, no mark", {}, false,
         [](Book b) { return b.copyWith({.title = QStringLiteral("New"), .progress = 0.5}); }, {}, false},
        {"tracked, progress only", {.isSynced = true}, false,
         [](Book b) { return b.copyWith({.progress = 0.75}); }, {QStringLiteral("progress=0.75")}, true},
        {"tracked through its sync row only", {}, true,
         [](Book b) { return b.copyWith({.rate = 4}); }, {QStringLiteral("rate=4")}, true},
        {"tracked by cloud id, nothing changed: mark only", {.cloudId = QStringLiteral("c1")}, false,
         [](Book b) { return b; }, {}, true},
        {"several fields in field order", {.author = QStringLiteral("Old"), .isSynced = true}, false,
         [readAt](Book b) {
             // Setting author to nullopt clears it and logs null, which differs from leaving it
             // out. The expected title log shows values written as JSON: the quotes are escaped
             // and the Japanese text is kept as it is.
             return b.copyWith({.title = QStringLiteral("吾輩は \"猫\""),
                                .author = std::nullopt,
                                .lastReadAt = readAt,
                                .progress = 0.1,
                                .isPinned = true,
                                .customTocJson = QStringLiteral("[]")});
         },
         {QStringLiteral("title=\"吾輩は \\\"猫\\\"\""), QStringLiteral("author=null"),
          QStringLiteral("lastReadAt=\"2024-05-01T12:34:56.000Z\""), QStringLiteral("progress=0.1"),
          QStringLiteral("isPinned=true"), QStringLiteral("customTocJson=\"[]\"")},
         true},
        {"a date that moves within its stored second is no change", {.lastReadAt = secs(5000), .isSynced = true}, false,
         [](Book b) { return b.copyWith({.lastReadAt = secs(5000).addMSecs(400)}); }, {}, true},
        {"fields that are not synchronised write no log", {.isSynced = true}, false,
         [](Book b) {
             // Both fields belong to this device's copy, so the book is marked but no field change
             // is logged.
             return b.copyWith({.filePath = QStringLiteral("/elsewhere/book.epub"), .sourceMd5 = QStringLiteral("abc")});
         },
         {}, true},
    };
    for (const UpdateCase &c : cases) {
        SCOPED_TRACE(c.name);
        FreshDatabase f;
        AppDatabase &db = *f.db;
        db.addBook(importedBook(QStringLiteral("b1"), c.added));
        if (c.syncedByServer)
            db.markBookSynced({QStringLiteral("b1")}, kGuest);
        // Drops the mark addBook leaves for a tracked book, so that any mark found later comes
        // from updateBook. The owner is kGuest because these imports name no user.
        db.clearDirtySyncUuids(QStringLiteral("book_sync"), kGuest, {QStringLiteral("b1")});

        const Book changed = c.change(bookRow(db, QStringLiteral("b1")));
        // True means that the row existed and was replaced, not that something changed; the case
        // that returns the book untouched expects it too.
        EXPECT_TRUE(db.updateBook(changed));

        EXPECT_EQ(opLogs(db, QStringLiteral("b1")), c.expectedLogs);
        EXPECT_EQ(dirtyMarks(db), c.expectDirty ? QStringList{QStringLiteral("book_sync/b1/guest")} : QStringList{});
        const auto sync = syncRow(db, QStringLiteral("b1"));
        ASSERT_TRUE(sync);
        EXPECT_EQ(sync->title, changed.title);
        EXPECT_EQ(sync->progress, changed.progress);
        // In the markBookSynced case the combined row does not carry the flag, so this shows that
        // updateBook keeps the sync row's flag and does not overwrite it with false.
        EXPECT_EQ(sync->isSynced, c.expectDirty);
        EXPECT_EQ(bookRow(db, QStringLiteral("b1")).title, changed.title);
        EXPECT_EQ(localRow(db, QStringLiteral("b1"))->filePath, std::optional<QString>(changed.filePath));
    }
}

TEST(BookOperationsTest, EachSynchronisedFieldLogsItsOwnNameAndValue)
{
    struct Case
    {
        // Field name, equals sign and JSON value, as opLogs renders an entry: strings are quoted,
        // numbers and booleans are not.
        const char *log;
        Book::Changes change;
    };
    // A case must differ from what importedBook sets, or no log would be written. Dates are
    // seconds since 1970, so secs(1000) is 16 minutes 40 seconds past midnight and secs(2000) is
    // 33 minutes 20 seconds past.
    const std::vector<Case> cases{
        {"title=\"T2\"", {.title = QStringLiteral("T2")}},
        {"author=\"A\"", {.author = QStringLiteral("A")}},
        {"description=\"D\"", {.description = QStringLiteral("D")}},
        {"publisher=\"P\"", {.publisher = QStringLiteral("P")}},
        {"publishDate=\"1970-01-01T00:16:40.000Z\"", {.publishDate = secs(1000)}},
        {"language=\"ja\"", {.language = QStringLiteral("ja")}},
        {"format=\"pdf\"", {.format = QStringLiteral("pdf")}},
        {"tags=\"a,b\"", {.tags = QStringLiteral("a,b")}},
        {"collection=\"Aozora Bunko\"", {.collection = QStringLiteral("Aozora Bunko")}},
        {"rate=5", {.rate = 5}},
        {"lastReadAt=\"1970-01-01T00:33:20.000Z\"", {.lastReadAt = secs(2000)}},
        {"progress=0.5", {.progress = 0.5}},
        {"ttsLocation=\"ch1.xhtml_4/10\"", {.ttsLocation = QStringLiteral("ch1.xhtml_4/10")}},
        {"isPinned=true", {.isPinned = true}},
        {"customTocJson=\"[]\"", {.customTocJson = QStringLiteral("[]")}},
    };
    FreshDatabase f;
    AppDatabase &db = *f.db;
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.log);
        // Each case gets its own book, b1 to b15, so the logs of one never mix with those of
        // another in the shared database.
        const QString uuid = QStringLiteral("b%1").arg(++n);
        db.addBook(importedBook(uuid, {.isSynced = true}));
        db.updateBook(bookRow(db, uuid).copyWith(c.change));
        // Comparing the whole list also proves that changing one field logs no second one.
        EXPECT_EQ(opLogs(db, uuid), QStringList{QString::fromUtf8(c.log)});
    }
}

TEST(BookOperationsTest, UpdateBookKeepsWhatOnlyTheSplitRowsKnow)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("b1")));
    BookSyncRecord sync = *syncRow(db, QStringLiteral("b1"));
    // These values have no counterpart in the combined row, apart from the file id that a cloud id
    // is mirrored into. An update that rebuilt the sync row from the combined row alone would lose
    // them.
    sync = sync.copyWith({.cloudFileId = QStringLiteral("file-9"),
                          .cloudFilePath = QStringLiteral("u/b1.epub"),
                          .cloudFileSize = 1234,
                          .cloudFileFormat = QStringLiteral("epub"),
                          .cloudFileStatus = QStringLiteral("uploaded"),
                          .isDeleted = true});
    db.upsertBookSyncRecord(sync, false);
    // The nullopt leaves the stored file path alone, so only the cache path is given.
    db.updateBookLocalState(QStringLiteral("b1"), kGuest, std::nullopt, QStringLiteral("/docs/cache/b1.json"));
    // Written straight to the table, because the combined row that updateBook later mirrors does
    // not carry this state.
    db.update(db.bookLocalRecords(), BookLocalRecordsCompanion{.uiStateJson = QStringLiteral("{\"zoom\":2}")},
              Where::eq(QStringLiteral("book_uuid"), QStringLiteral("b1")));

    // A combined row with another cloud id does not replace the stored file id.
    db.updateBook(bookRow(db, QStringLiteral("b1")).copyWith({.title = QStringLiteral("Renamed"),
                                                               .cloudId = QStringLiteral("other")}));
    const BookSyncRecord after = *syncRow(db, QStringLiteral("b1"));
    EXPECT_EQ(after.title, QStringLiteral("Renamed"));
    // The stored file id wins over the cloud id "other"; a cloud id from the combined row does not
    // overwrite one the sync row already has.
    EXPECT_EQ(after.cloudFileId, QStringLiteral("file-9"));
    EXPECT_EQ(after.cloudFilePath, QStringLiteral("u/b1.epub"));
    EXPECT_EQ(after.cloudFileSize, 1234);
    EXPECT_EQ(after.cloudFileStatus, QStringLiteral("uploaded"));
    EXPECT_TRUE(after.isDeleted); // a soft-deleted sync row stays soft-deleted
    const BookLocalRecord local = *localRow(db, QStringLiteral("b1"));
    EXPECT_EQ(local.cachePath, QStringLiteral("/docs/cache/b1.json"));
    EXPECT_EQ(local.uiStateJson, QStringLiteral("{\"zoom\":2}"));
}

TEST(BookOperationsTest, UpdateBookDoesNotResurrectADeletedBook)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("b1"), {.isSynced = true}));
    // Stands for a copy that a caller still holds after the book was deleted.
    const Book stale = bookRow(db, QStringLiteral("b1"));
    EXPECT_EQ(db.deleteBook(stale.id), 1);
    // deleteBook leaves the split rows in place, so they need this second call before the book is
    // gone from all three tables.
    db.deleteBookSyncRecordAndLocalRecord(QStringLiteral("b1"), kGuest);
    // Clears the mark from adding the book; otherwise the empty-list check below would fail for a
    // reason unrelated to updateBook.
    db.clearDirtySyncUuids(QStringLiteral("book_sync"), kGuest, {QStringLiteral("b1")});

    // A missing row is reported as false, and the update must stop there: mirroring anyway would
    // create split rows, a log and a mark for a book that no longer exists.
    EXPECT_FALSE(db.updateBook(stale.copyWith({.progress = 0.9})));
    EXPECT_TRUE(db.select(db.books()).empty());
    EXPECT_FALSE(syncRow(db, QStringLiteral("b1")));
    EXPECT_FALSE(localRow(db, QStringLiteral("b1")));
    EXPECT_TRUE(dirtyMarks(db).isEmpty());
    EXPECT_TRUE(opLogs(db, QStringLiteral("b1")).isEmpty());
}

TEST(BookOperationsTest, FailedMirrorUndoesTheReplacement)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("b1"), {.isSynced = true}));
    const Book before = bookRow(db, QStringLiteral("b1"));
    // The title change of a tracked book calls for a mark, so this insert is reached. Its failure
    // has to take back the combined row, the sync row and the title log together.
    failStatementsContaining(db, QStringLiteral("INSERT INTO \"sync_dirty_records\""));
    EXPECT_THROW(db.updateBook(before.copyWith({.title = QStringLiteral("Lost")})), DatabaseError);
    clearStatementHook(db);
    // Compares every field the record's equality covers, not just the title that was to be
    // changed.
    EXPECT_EQ(bookRow(db, QStringLiteral("b1")), before);
    EXPECT_EQ(syncRow(db, QStringLiteral("b1"))->title, before.title);
    EXPECT_TRUE(opLogs(db, QStringLiteral("b1")).isEmpty());
}

// --- reads ------------------------------------------------------------------------

TEST(BookOperationsTest, ReadsFilterByOwner)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("g1")));
    db.addBook(importedBook(QStringLiteral("g2"), {.importStatus = QStringLiteral("processing")}));
    db.addBook(importedBook(QStringLiteral("u1"), {.userId = kUser, .importStatus = QStringLiteral("processing")}));

    // Sorting makes the comparison independent of the order in which rows are returned.
    auto uuidsOf = [](const std::vector<Book> &books) {
        QStringList uuids;
        for (const Book &b : books)
            uuids << b.uuid;
        uuids.sort();
        return uuids;
    };
    EXPECT_EQ(uuidsOf(db.getAllBooks(kGuest)), (QStringList{QStringLiteral("g1"), QStringLiteral("g2")}));
    EXPECT_EQ(uuidsOf(db.getAllBooks(kUser)), QStringList{QStringLiteral("u1")});
    EXPECT_TRUE(db.getAllBooks(QStringLiteral("nobody")).empty());

    // Lookups need uuid and owner to match, so g1 is found for the guest and hidden from the other
    // user.
    EXPECT_TRUE(db.getBookByUuid(QStringLiteral("g1"), kGuest));
    EXPECT_FALSE(db.getBookByUuid(QStringLiteral("g1"), kUser));
    EXPECT_FALSE(db.getBookByUuid(QStringLiteral("missing"), kGuest));

    // An empty list asks for nothing and must give nothing, not every book of the owner.
    EXPECT_TRUE(db.getBooksByUuids({}, kGuest).empty());
    // Of the three uuids, u1 belongs to another user and the last has no row; both are left out
    // without an error.
    EXPECT_EQ(uuidsOf(db.getBooksByUuids({QStringLiteral("g2"), QStringLiteral("u1"), QStringLiteral("missing")}, kGuest)),
              QStringList{QStringLiteral("g2")});

    // Recovery of interrupted imports looks at every user.
    EXPECT_EQ(uuidsOf(db.getBooksByImportStatus(QStringLiteral("processing"))),
              (QStringList{QStringLiteral("g2"), QStringLiteral("u1")}));
}

TEST(BookOperationsTest, GetBooksByUuidsHandlesLongLists)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    QStringList uuids;
    // One transaction around all the inserts saves a commit per row. The rows go in directly,
    // since the read under test needs no split rows.
    db.transaction([&] {
        for (int i = 0; i < 1203; ++i) {
            uuids << QStringLiteral("b%1").arg(i);
            db.insert(db.books(), importedBook(uuids.back()));
        }
    });
    uuids << QStringLiteral("missing");
    // 1204 uuids are asked for and one has no row, so exactly 1203 books must return: a lower
    // count means lost rows, a higher one means rows returned twice.
    EXPECT_EQ(db.getBooksByUuids(uuids, kGuest).size(), 1203u);
}

TEST(BookOperationsTest, FindBySourceMd5AnswersTheNewestReadyOfSeveral)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const QString md5 = QStringLiteral("9e107d9d372bb6826bd81d3542a419d6");
    // No match gives an empty result, here and for a hash that exists only under another user or
    // on a failed import.
    EXPECT_FALSE(db.findBookBySourceMd5(md5, kGuest));
    db.addBook(importedBook(QStringLiteral("other-user"), {.userId = kUser, .sourceMd5 = md5}));
    const qint64 failed = db.addBook(importedBook(
        QStringLiteral("failed"), {.sourceMd5 = md5, .importStatus = std::optional<QString>(QStringLiteral("failed"))}));
    EXPECT_FALSE(db.findBookBySourceMd5(md5, kGuest)) << "a failed import is no book";
    // From here two imports are ready, "first" and "retry", and the later one must be chosen.
    // "running" is newer than both but is still processing, so being newest does not help it.
    db.addBook(importedBook(QStringLiteral("first"), {.sourceMd5 = md5}));
    const qint64 retry = db.addBook(importedBook(QStringLiteral("retry"), {.sourceMd5 = md5}));
    db.addBook(importedBook(QStringLiteral("running"),
                            {.sourceMd5 = md5, .importStatus = std::optional<QString>(QStringLiteral("processing"))}));

    const auto found = db.findBookBySourceMd5(md5, kGuest);
    ASSERT_TRUE(found);
    EXPECT_NE(found->id, failed);
    EXPECT_EQ(found->id, retry);
    // The same hash under another owner gives that owner's book, so duplicates are looked for
    // within one library only.
    EXPECT_EQ(db.findBookBySourceMd5(md5, kUser)->uuid, QStringLiteral("other-user"));
}

TEST(BookOperationsTest, DeleteBookRemovesOnlyTheCombinedRow)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const qint64 id = db.addBook(importedBook(QStringLiteral("b1")));
    EXPECT_EQ(db.deleteBook(id), 1);
    // The second call finds no row and returns 0; deleting an id twice is not an error.
    EXPECT_EQ(db.deleteBook(id), 0);
    EXPECT_TRUE(syncRow(db, QStringLiteral("b1")));
    EXPECT_TRUE(localRow(db, QStringLiteral("b1")));

    // The owner is part of the match, so a wrong one leaves both split rows standing.
    db.deleteBookSyncRecordAndLocalRecord(QStringLiteral("b1"), kUser); // another owner: nothing
    EXPECT_TRUE(syncRow(db, QStringLiteral("b1")));
    db.deleteBookSyncRecordAndLocalRecord(QStringLiteral("b1"), kGuest);
    EXPECT_FALSE(syncRow(db, QStringLiteral("b1")));
    EXPECT_FALSE(localRow(db, QStringLiteral("b1")));
}

// --- watched reads ----------------------------------------------------------------

TEST(BookOperationsTest, WatchedBooksEmitOncePerCommittedChange)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("b1"), {.isSynced = true}));
    // The watches are declared before their recorders and so are destroyed after them, which keeps
    // each recorder's source alive for as long as it listens.
    auto all = db.watchAllBooks(kGuest);
    auto one = db.watchBook(QStringLiteral("b1"), kGuest);
    Recorder<std::vector<Book>> allValues(*all);
    Recorder<std::optional<Book>> oneValues(*one);
    // The current value arrives as soon as the recorder is attached, so every later count includes
    // this first one.
    ASSERT_EQ(allValues.values.size(), 1u);
    ASSERT_EQ(oneValues.values.size(), 1u);

    // One update writes four tables in one transaction: one emission each.
    db.updateBook(bookRow(db, QStringLiteral("b1")).copyWith({.progress = 0.5}));
    ASSERT_EQ(allValues.values.size(), 2u);
    ASSERT_EQ(oneValues.values.size(), 2u);
    EXPECT_EQ(allValues.values.back().front().progress, 0.5);
    // The same commit reaches both watches with the new progress, so the list and the single book
    // agree.
    EXPECT_EQ(oneValues.values.back()->progress, 0.5);

    db.addBook(importedBook(QStringLiteral("b2")));
    // The third value comes from adding b2 and holds both books.
    EXPECT_EQ(allValues.values.size(), 3u);
    EXPECT_EQ(allValues.values.back().size(), 2u);

    // A write to no table the read uses does not wake it.
    db.markDirtySyncUuid(QStringLiteral("highlight_sync"), QStringLiteral("h1"), kGuest);
    EXPECT_EQ(allValues.values.size(), 3u);

    // A failed update is rolled back and announces nothing.
    failStatementsContaining(db, QStringLiteral("INSERT INTO \"book_local_records\""));
    // Adds no fourth value: a watcher must never see the 0.9 that was written and then rolled
    // back.
    EXPECT_THROW(db.updateBook(bookRow(db, QStringLiteral("b1")).copyWith({.progress = 0.9})), DatabaseError);
    clearStatementHook(db);
    EXPECT_EQ(allValues.values.size(), 3u);

    db.deleteBook(bookRow(db, QStringLiteral("b1")).id);
    // A watched book that disappears is announced as an empty optional, so the watch reports the
    // deletion and does not just fall silent.
    EXPECT_EQ(oneValues.values.back(), std::nullopt);
}

// --- split-row operations -----------------------------------------------------------

TEST(BookOperationsTest, UpsertBookSyncRecordAndItsMarkAreOneWrite)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const BookSyncRecord record{.uuid = "b1", .userId = kUser, .title = "T", .format = "epub",
                                .createdAt = secs(100), .updateTime = secs(200)};
    // The last argument decides whether a mark is written: false stores the record without
    // queueing it, true stores it and marks it for its owner.
    db.upsertBookSyncRecord(record, false);
    EXPECT_TRUE(dirtyMarks(db).isEmpty());
    db.upsertBookSyncRecord(record.copyWith({.title = QStringLiteral("T2")}), true);
    EXPECT_EQ(dirtyMarks(db), QStringList{QStringLiteral("book_sync/b1/user-1")});
    EXPECT_EQ(syncRow(db, QStringLiteral("b1"))->title, QStringLiteral("T2"));

    // When the mark cannot be written, the change is not kept either.
    failStatementsContaining(db, QStringLiteral("INSERT INTO \"sync_dirty_records\""));
    EXPECT_THROW(db.upsertBookSyncRecord(record.copyWith({.title = QStringLiteral("T3")}), true), DatabaseError);
    clearStatementHook(db);
    // T2 and not T3: the record and its mark are kept or dropped together, so no change is stored
    // that was meant to be marked but is not.
    EXPECT_EQ(syncRow(db, QStringLiteral("b1"))->title, QStringLiteral("T2"));
}

TEST(BookOperationsTest, MarkBookSyncedSetsOnlyTheFlag)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("b1")));
    db.addBook(importedBook(QStringLiteral("b2")));
    db.addBook(importedBook(QStringLiteral("u1"), {.userId = kUser}));
    const BookSyncRecord before = *syncRow(db, QStringLiteral("b1"));

    // An empty list must touch nothing; if it were read as "all books", b2 would be flagged below.
    db.markBookSynced({}, kGuest);
    db.markBookSynced({QStringLiteral("b1"), QStringLiteral("u1")}, kGuest);
    // Equality with a copy that differs in one field shows that nothing else moved, the update
    // time included.
    EXPECT_EQ(*syncRow(db, QStringLiteral("b1")), before.copyWith({.isSynced = true}));
    EXPECT_FALSE(syncRow(db, QStringLiteral("b2"))->isSynced);
    EXPECT_FALSE(syncRow(db, QStringLiteral("u1"))->isSynced); // another owner
    // These books were untracked when added, so any mark here would come from markBookSynced.
    // Recording that the server has a book must not queue it for sending again.
    EXPECT_TRUE(dirtyMarks(db).isEmpty());
}

TEST(BookOperationsTest, SoftDeleteBookSyncRecord)
{
    struct Case
    {
        const char *name;
        bool synced;
    };
    for (const Case c : {Case{"never synced: flag only", false}, Case{"synced: op log and mark", true}}) {
        SCOPED_TRACE(c.name);
        FreshDatabase f;
        AppDatabase &db = *f.db;
        db.addBook(importedBook(QStringLiteral("b1"), {.isSynced = c.synced}));
        db.clearDirtySyncUuids(QStringLiteral("book_sync"), kGuest, {QStringLiteral("b1")});
        // Cut to whole seconds because stored times are. With a clock at 100.7 the row would hold
        // 100, which would wrongly count as earlier than an uncut 100.7.
        const QDateTime before = secs(QDateTime::currentSecsSinceEpoch());
        db.softDeleteBookSyncRecord(QStringLiteral("b1"), kGuest);

        const BookSyncRecord row = *syncRow(db, QStringLiteral("b1"));
        EXPECT_TRUE(row.isDeleted);
        EXPECT_GE(row.updateTime, before);
        // The deletion travels as a change of the isDeleted field, and only for a book that was
        // synced; otherwise there is nothing to log or mark.
        EXPECT_EQ(opLogs(db, QStringLiteral("b1")),
                  c.synced ? QStringList{QStringLiteral("isDeleted=true")} : QStringList{});
        EXPECT_EQ(dirtyMarks(db), c.synced ? QStringList{QStringLiteral("book_sync/b1/guest")} : QStringList{});
        EXPECT_TRUE(db.getBookByUuid(QStringLiteral("b1"), kGuest)); // the combined row is not touched
    }

    // Another owner's row and a missing row: nothing happens.
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("b1"), {.isSynced = true}));
    // The mark from adding this synced book must go, so that the empty list below speaks for the
    // two calls that match no row.
    db.clearDirtySyncUuids(QStringLiteral("book_sync"), kGuest, {QStringLiteral("b1")});
    db.softDeleteBookSyncRecord(QStringLiteral("b1"), kUser);
    db.softDeleteBookSyncRecord(QStringLiteral("missing"), kGuest);
    EXPECT_FALSE(syncRow(db, QStringLiteral("b1"))->isDeleted);
    EXPECT_TRUE(dirtyMarks(db).isEmpty());
    // Looks at the whole table, so a log written under the wrong uuid or owner would be noticed
    // too.
    EXPECT_TRUE(db.select(db.bookOpLogs()).empty());

    // A failed mark leaves neither the flag nor the op log behind.
    failStatementsContaining(db, QStringLiteral("INSERT INTO \"sync_dirty_records\""));
    EXPECT_THROW(db.softDeleteBookSyncRecord(QStringLiteral("b1"), kGuest), DatabaseError);
    clearStatementHook(db);
    EXPECT_FALSE(syncRow(db, QStringLiteral("b1"))->isDeleted);
    // Checked apart from the flag because the log is a row of its own and needs the rollback just
    // as much.
    EXPECT_TRUE(db.select(db.bookOpLogs()).empty());
}

TEST(BookOperationsTest, UpdateBookLocalState)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;

    // Without a stored row: a new row from the given values and defaults.
    const QDateTime before = secs(QDateTime::currentSecsSinceEpoch());
    // Only a path is given here. The new row still has isFileAvailable false: a path alone does
    // not set the flag, the caller has to pass it.
    db.updateBookLocalState(QStringLiteral("b1"), kUser, QStringLiteral("/docs/books/b1/book.epub"));
    BookLocalRecord row = *localRow(db, QStringLiteral("b1"));
    EXPECT_EQ(row.userId, kUser);
    EXPECT_EQ(row.filePath, QStringLiteral("/docs/books/b1/book.epub"));
    EXPECT_FALSE(row.isFileAvailable);
    EXPECT_FALSE(row.legacyIsSynced);
    EXPECT_EQ(row.cachePath, std::nullopt);
    EXPECT_GE(row.createdAt, before);

    // With one: given values win, the others are kept.
    db.update(db.bookLocalRecords(),
              BookLocalRecordsCompanion{.coverPath = QStringLiteral("/c.png"), .importStatus = QStringLiteral("x"),
                                        .storageStateJson = QStringLiteral("{}"), .legacyIsSynced = true,
                                        .createdAt = secs(1000)},
              Where::eq(QStringLiteral("book_uuid"), QStringLiteral("b1")));
    // nullopt means "not given", so the path from the first call stays, while the cache path and
    // the availability flag are replaced.
    db.updateBookLocalState(QStringLiteral("b1"), kUser, std::nullopt, QStringLiteral("/cache.json"), true);
    row = *localRow(db, QStringLiteral("b1"));
    EXPECT_EQ(row.filePath, QStringLiteral("/docs/books/b1/book.epub"));
    EXPECT_EQ(row.cachePath, QStringLiteral("/cache.json"));
    EXPECT_TRUE(row.isFileAvailable);
    EXPECT_EQ(row.coverPath, QStringLiteral("/c.png"));
    EXPECT_EQ(row.importStatus, QStringLiteral("x"));
    EXPECT_EQ(row.storageStateJson, QStringLiteral("{}"));
    EXPECT_TRUE(row.legacyIsSynced);
    // The creation time set just above survives, so the existing row was updated and not replaced
    // by a new one, which would carry the current time.
    EXPECT_EQ(row.createdAt, secs(1000));
    // The time taken before the first call still serves as a lower bound, since updatedAt can only
    // be later.
    EXPECT_GE(row.updatedAt, before);
}

TEST(BookOperationsTest, ClearBookCloudFileState)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.addBook(importedBook(QStringLiteral("b1"), {.isSynced = true, .cloudId = QStringLiteral("c1")}));
    // addBook mirrors the cloud id but not these details, so they are added by hand to give the
    // clearing something to remove.
    db.upsertBookSyncRecord(syncRow(db, QStringLiteral("b1"))->copyWith({.cloudFilePath = QStringLiteral("p"),
                                                                         .cloudFileSize = 5,
                                                                         .cloudFileFormat = QStringLiteral("epub"),
                                                                         .cloudFileStatus = QStringLiteral("uploaded")}),
                            false);
    // Two logs about the cloud file and two about ordinary fields, all owned by the guest. Just
    // the first two may go; the others are changes still worth keeping.
    for (const char *field : {"cloudFileId", "cloudFileStatus", "progress", "title"})
        db.insert(db.bookOpLogs(), BookOpLogsCompanion::insert(UuidUtils::v4(), QStringLiteral("b1"), QString::fromLatin1(field)));
    // Concerns a cloud file field of the same book but belongs to another user, so it tests that
    // the clearing is limited to the owner.
    db.insert(db.bookOpLogs(), BookOpLogsCompanion::insert(UuidUtils::v4(), QStringLiteral("b1"), QStringLiteral("cloudFilePath"),
                                                            {.userId = kUser}));

    db.clearBookCloudFileState(QStringLiteral("b1"), kGuest);
    const Book book = bookRow(db, QStringLiteral("b1"));
    // Flag and cloud id are reset in the combined row as well as the sync row. Either left behind
    // would make the book count as tracked again at its next update.
    EXPECT_FALSE(book.isSynced);
    EXPECT_EQ(book.cloudId, std::nullopt);
    const BookSyncRecord sync = *syncRow(db, QStringLiteral("b1"));
    EXPECT_FALSE(sync.isSynced);
    EXPECT_EQ(sync.cloudFileId, std::nullopt);
    EXPECT_EQ(sync.cloudFilePath, std::nullopt);
    EXPECT_EQ(sync.cloudFileSize, std::nullopt);
    EXPECT_EQ(sync.cloudFileFormat, std::nullopt);
    EXPECT_EQ(sync.cloudFileStatus, std::nullopt);
    QStringList remaining;
    // Ordering by rowid lists the logs as they were inserted, which makes the expected order
    // fixed.
    for (const BookOpLog &log : db.select(db.bookOpLogs(), {}, QStringLiteral("rowid")))
        remaining << log.fieldName + QLatin1Char('/') + log.userId;
    EXPECT_EQ(remaining, (QStringList{QStringLiteral("progress/guest"), QStringLiteral("title/guest"),
                                      QStringLiteral("cloudFilePath/user-1")}));
}

} // namespace
