/*
 * Exercises the chapter-resource and mentioned-book operations of AppDatabase, with a separate
 * FreshDatabase built in each test. Chapter resources go through upsert, single lookup, list
 * queries and deletes. The mentioned-book tests call a setter, then read the tables directly to
 * see both the row and the sync mark it left under kMentionSync. Where it matters which call made
 * a mark, the dirty-record table is emptied just before that call. The last tests cover two live
 * rows for one title and the undoing of a row change whose mark cannot be written.
 */
#include "records_test_support.h"

#include <QSignalSpy>
#include <QUuid>

#include <gtest/gtest.h>

namespace {

const QString kMentionUser = QStringLiteral("user-1");
const QString kMentionBook = QStringLiteral("book-a");
// The sync_type that dirtyUuids filters on here; a mark written under another type would look like
// a missing one.
const QString kMentionSync = QStringLiteral("mentioned_book_sync");

// Fills in the book, the type and, unless given, the user that most cases share. `others` is taken
// by value so the user can be set on a copy. Fields left out stay absent in the companion, which
// the upsert that must keep content_hash depends on.
ChapterResourcesCompanion resource(const QString &id, const QString &chapter, ChapterResourcesCompanion others = {},
                                   const QString &type = QStringLiteral("book_mentions"))
{
    // A user set by the caller wins; that is how r-user ends up under user-2.
    if (!others.userId.present())
        others.userId = kMentionUser;
    return ChapterResourcesCompanion::insert(id, kMentionBook, chapter, type, others);
}

// Sorts the ids so that expectations do not depend on row order. The sort is by character code, so
// "r-key" comes before "r1".
QStringList idsOf(const std::vector<ChapterResource> &rows)
{
    QStringList ids;
    for (const auto &row : rows)
        ids << row.id;
    ids.sort();
    return ids;
}

// Reads the whole table, tombstones included, so a count of one also shows that a repeated call
// added no second row. The check is EXPECT because ASSERT needs a void function, hence the
// default-built book for an empty table, where front() would be undefined.
MentionedBook onlyMentionedBook(AppDatabase &db)
{
    const auto rows = db.select(db.mentionedBooks());
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? MentionedBook{} : rows.front();
}

// Current time cut to whole seconds, for use as a lower bound. A time stored as second 10 would
// fail against a bound of 10.7 taken just before it, but passes against 10.
QDateTime nowSeconds()
{
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
}

TEST(ChapterResourceTest, UpsertReadAndDelete)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // r1 and r2 use the shared defaults. The four rows after them differ from those defaults in
    // one field of key, type, user or book, so the results below show which fields a query or
    // delete filters on.
    db.upsertChapterResource(resource("r1", "ch1.xhtml", {.resourceValue = QStringLiteral("[1]"), .contentHash = QStringLiteral("h1")}));
    // An upsert that leaves content_hash out keeps the stored one.
    db.upsertChapterResource(resource("r1", "ch1.xhtml", {.resourceValue = QStringLiteral("[2]")}));
    db.upsertChapterResource(resource("r2", "ch2.xhtml"));
    db.upsertChapterResource(resource("r-key", "ch3.xhtml", {.resourceKey = QStringLiteral("other")}));
    db.upsertChapterResource(resource("r-type", "ch4.xhtml", {}, QStringLiteral("summary")));
    db.upsertChapterResource(resource("r-user", "ch1.xhtml", {.userId = QStringLiteral("user-2")}));
    db.upsertChapterResource(ChapterResourcesCompanion::insert("r-book", "book-b", "ch1.xhtml", "book_mentions", {.userId = kMentionUser}));

    const auto r1 = db.getChapterResource(kMentionBook, "ch1.xhtml", kMentionUser);
    ASSERT_TRUE(r1);
    EXPECT_EQ(r1->id, QStringLiteral("r1"));
    EXPECT_EQ(r1->resourceValue, QStringLiteral("[2]"));
    EXPECT_EQ(r1->contentHash, QStringLiteral("h1"));
    // No key was passed for r1, so a row without one is stored under "default".
    EXPECT_EQ(r1->resourceKey, QStringLiteral("default"));
    // A stored row under another resource key or type is not "the" resource.
    EXPECT_EQ(db.getChapterResource(kMentionBook, "ch3.xhtml", kMentionUser), std::nullopt);
    EXPECT_EQ(db.getChapterResource(kMentionBook, "ch4.xhtml", kMentionUser), std::nullopt);

    // Lists: book_mentions only (any key), per book and user.
    EXPECT_EQ(idsOf(db.getChapterResources(kMentionBook, kMentionUser)), QStringList({"r-key", "r1", "r2"}));
    // Not limited to one book, so r-book joins the list, while r-type and r-user stay out.
    EXPECT_EQ(idsOf(db.getChapterResourcesByType(kMentionUser)), QStringList({"r-book", "r-key", "r1", "r2"}));

    db.deleteChapterResource(kMentionBook, "ch1.xhtml", kMentionUser);
    EXPECT_EQ(idsOf(db.getChapterResources(kMentionBook, kMentionUser)), QStringList({"r-key", "r2"}));
    // Takes r2 and also r-key, so the resource key does not protect a row. The type does: r-type
    // has the same book and user and survives.
    db.deleteChapterResourcesForBook(kMentionBook, kMentionUser);
    EXPECT_EQ(idsOf(db.select(db.chapterResources())), QStringList({"r-book", "r-type", "r-user"}));
}

TEST(ChapterResourceTest, DuplicateRowsAnswerWithTheOldest)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // The newer row goes in first, so returning the first inserted row would give the wrong
    // answer; createdAt has to decide.
    db.upsertChapterResource(resource("newer", "ch1.xhtml", {.createdAt = at(2000)}));
    db.upsertChapterResource(resource("older", "ch1.xhtml", {.createdAt = at(1000)}));
    const auto found = db.getChapterResource(kMentionBook, "ch1.xhtml", kMentionUser);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, QStringLiteral("older"));
}

TEST(MentionedBookTest, StatusCreatesARowWithOneMark)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const QDateTime before = nowSeconds();
    db.setMentionedBookStatus(kMentionUser, "kokoro", "Kokoro", "favored");

    const MentionedBook row = onlyMentionedBook(db);
    EXPECT_FALSE(QUuid::fromString(row.uuid).isNull());
    // 36 characters is the form without braces: 32 hex digits and 4 hyphens.
    EXPECT_EQ(row.uuid.size(), 36);
    EXPECT_EQ(row.userId, kMentionUser);
    EXPECT_EQ(row.titleKey, QStringLiteral("kokoro"));
    EXPECT_EQ(row.displayTitle, QStringLiteral("Kokoro"));
    EXPECT_EQ(row.status, QStringLiteral("favored"));
    EXPECT_EQ(row.sideTitle, std::nullopt);
    EXPECT_FALSE(row.isDeleted);
    EXPECT_GE(row.updatedAt, before);
    // dirtyUuids returns one entry per mark, so this also rules out a second mark for the row.
    EXPECT_EQ(dirtyUuids(db, kMentionSync, kMentionUser), QStringList({row.uuid}));

    // The same title again updates that row.
    db.setMentionedBookStatus(kMentionUser, "kokoro", "KOKORO", "dismissed");
    const MentionedBook again = onlyMentionedBook(db);
    EXPECT_EQ(again.uuid, row.uuid);
    EXPECT_EQ(again.status, QStringLiteral("dismissed"));
    // The second call passed "KOKORO" under the same title key; its status was taken, but the
    // stored display title stays.
    EXPECT_EQ(again.displayTitle, QStringLiteral("Kokoro"));
    EXPECT_EQ(db.getMentionedBooks(kMentionUser).size(), 1u);
    EXPECT_TRUE(db.getMentionedBooks(QStringLiteral("user-2")).empty());
}

TEST(MentionedBookTest, LinkKeepsStoredTitles)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.saveMentionedBookRecommendation(kMentionUser, "kokoro", "Kokoro", "Read it.", QStringLiteral("こころ"));
    // The titles passed here only fill gaps: the row already has both, so just the link changes
    // and the recommendation text is left alone.
    db.setMentionedBookLink(kMentionUser, "kokoro", "Another title", QStringLiteral("Another side"), kMentionBook);
    MentionedBook row = onlyMentionedBook(db);
    EXPECT_EQ(row.displayTitle, QStringLiteral("Kokoro"));
    EXPECT_EQ(row.sideTitle, QStringLiteral("こころ"));
    EXPECT_EQ(row.linkedBookUuid, kMentionBook);
    EXPECT_EQ(row.recommendationText, QStringLiteral("Read it."));

    // A stored null side title takes the given one.
    db.setMentionedBookStatus(kMentionUser, "botchan", "Botchan", "active");
    db.setMentionedBookLink(kMentionUser, "botchan", "Botchan", QStringLiteral("坊っちゃん"), QStringLiteral("book-b"));
    const auto botchan = db.select(db.mentionedBooks(), Where::eq(QStringLiteral("title_key"), QStringLiteral("botchan")));
    ASSERT_EQ(botchan.size(), 1u);
    EXPECT_EQ(botchan.front().sideTitle, QStringLiteral("坊っちゃん"));

    // Clearing the link.
    db.deleteWhere(db.syncDirtyRecords(), Where());
    // The marks of the earlier setters are gone by now, so the mark found below comes from this
    // call, and botchan, which keeps its link, must not have one.
    db.clearMentionedBookLink(kMentionUser, "kokoro");
    // Fetched by uuid because the table holds two rows by now and onlyMentionedBook would fail.
    row = db.selectSingle(db.mentionedBooks(), Where::eq(QStringLiteral("uuid"), row.uuid));
    EXPECT_EQ(row.linkedBookUuid, std::nullopt);
    EXPECT_EQ(dirtyUuids(db, kMentionSync, kMentionUser), QStringList({row.uuid}));
}

TEST(MentionedBookTest, ClearingAnUnknownTitleWritesNothing)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Counts change notifications from here on. Zero shows that neither call reported a write,
    // which empty tables alone would not prove.
    QSignalSpy written(f.db.get(), &AppDatabase::tablesUpdated);
    db.clearMentionedBookLink(kMentionUser, "unknown");
    db.cascadeDeleteMentionedBooksForBook(kMentionBook, kMentionUser);
    EXPECT_EQ(written.count(), 0);
    EXPECT_TRUE(db.select(db.mentionedBooks()).empty());
    EXPECT_TRUE(db.select(db.syncDirtyRecords()).empty());
}

TEST(MentionedBookTest, RecommendationTimes)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const QDateTime before = nowSeconds();
    db.saveMentionedBookRecommendation(kMentionUser, "kokoro", "Kokoro", "A classic.");
    // Not cut to seconds, unlike the lower bound, because a shortened upper bound could fall below
    // the stored time.
    const QDateTime after = QDateTime::currentDateTime();
    const MentionedBook row = onlyMentionedBook(db);
    ASSERT_TRUE(row.recommendationUpdatedAt);
    EXPECT_GE(*row.recommendationUpdatedAt, before);
    EXPECT_LE(*row.recommendationUpdatedAt, after);
    EXPECT_GE(row.updatedAt, before);
    EXPECT_LE(row.updatedAt, after);
    EXPECT_EQ(row.status, QStringLiteral("active"));
}

TEST(MentionedBookTest, CascadeDeleteAndANewRowAfterIt)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Two rows match the book and user of the cascade. The third differs in its book and the
    // fourth in its user, so both must survive.
    db.setMentionedBookLink(kMentionUser, "kokoro", "Kokoro", std::nullopt, kMentionBook);
    db.setMentionedBookLink(kMentionUser, "sanshiro", "Sanshiro", std::nullopt, kMentionBook);
    db.setMentionedBookLink(kMentionUser, "botchan", "Botchan", std::nullopt, QStringLiteral("book-b"));
    db.setMentionedBookLink(QStringLiteral("user-2"), "kokoro", "Kokoro", std::nullopt, kMentionBook);
    db.deleteWhere(db.syncDirtyRecords(), Where());

    db.cascadeDeleteMentionedBooksForBook(kMentionBook, kMentionUser);
    QStringList deleted;
    for (const auto &row : db.select(db.mentionedBooks(), Where::eq(QStringLiteral("is_deleted"), true)))
        deleted << row.uuid;
    deleted.sort();
    EXPECT_EQ(deleted.size(), 2);
    EXPECT_EQ(dirtyUuids(db, kMentionSync, kMentionUser), deleted);
    EXPECT_TRUE(dirtyUuids(db, kMentionSync, QStringLiteral("user-2")).isEmpty());
    // The one left is botchan, linked to the other book.
    EXPECT_EQ(db.getMentionedBooks(kMentionUser).size(), 1u);

    // The tombstone is invisible: a later setter makes a new row.
    db.setMentionedBookStatus(kMentionUser, "kokoro", "Kokoro", "favored");
    const auto live = db.select(db.mentionedBooks(), Where::eq(QStringLiteral("title_key"), QStringLiteral("kokoro"))
                                                         && Where::eq(QStringLiteral("user_id"), kMentionUser)
                                                         && Where::eq(QStringLiteral("is_deleted"), false));
    ASSERT_EQ(live.size(), 1u);
    EXPECT_FALSE(deleted.contains(live.front().uuid));
    // The new row starts without a link, so nothing is carried over from the tombstone.
    EXPECT_EQ(live.front().linkedBookUuid, std::nullopt);
}

TEST(MentionedBookTest, TwoLiveRowsForOneTitleUseTheOldest)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Inserted directly, because a setter would update the existing live row instead of adding a
    // second. The newer row goes first so that insertion order cannot pick the right one by
    // chance.
    for (const auto &[uuid, created] : {std::pair{"newer", 2000}, std::pair{"older", 1000}}) {
        db.insert(db.mentionedBooks(), MentionedBooksCompanion::insert(QString::fromLatin1(uuid), "kokoro", "Kokoro",
                                                                       {.userId = kMentionUser, .createdAt = at(created)}));
    }
    db.setMentionedBookStatus(kMentionUser, "kokoro", "Kokoro", "dismissed");
    db.clearMentionedBookLink(kMentionUser, "kokoro");
    EXPECT_EQ(db.selectSingle(db.mentionedBooks(), Where::eq(QStringLiteral("uuid"), QStringLiteral("older"))).status,
              QStringLiteral("dismissed"));
    EXPECT_EQ(db.selectSingle(db.mentionedBooks(), Where::eq(QStringLiteral("uuid"), QStringLiteral("newer"))).status,
              QStringLiteral("active"));
    // Two operations ran on the older row, yet it has a single mark, and the newer row has none.
    EXPECT_EQ(dirtyUuids(db, kMentionSync, kMentionUser), QStringList({"older"}));
}

TEST(MentionedBookTest, AFailedMarkUndoesTheChange)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.setMentionedBookLink(kMentionUser, "kokoro", "Kokoro", std::nullopt, kMentionBook);
    const MentionedBook stored = onlyMentionedBook(db);
    {
        // While this lives, statements naming sync_dirty_records throw. The four calls cover an
        // update, an insert, a clear and a cascade.
        FailStatements fail(db, QStringLiteral("sync_dirty_records"));
        EXPECT_THROW(db.setMentionedBookStatus(kMentionUser, "kokoro", "Kokoro", "dismissed"), DatabaseError);
        EXPECT_THROW(db.setMentionedBookStatus(kMentionUser, "botchan", "Botchan", "dismissed"), DatabaseError);
        EXPECT_THROW(db.clearMentionedBookLink(kMentionUser, "kokoro"), DatabaseError);
        EXPECT_THROW(db.cascadeDeleteMentionedBooksForBook(kMentionBook, kMentionUser), DatabaseError);
    }
    // A single row shows that the botchan insert was undone, and full equality shows that status,
    // link and deletion flag are as before.
    EXPECT_EQ(onlyMentionedBook(db), stored);
}

} // namespace
