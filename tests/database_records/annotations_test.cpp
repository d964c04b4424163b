/*
 * Runs AppDatabase's annotation, highlight, dictionary lookup and book-wide delete calls against
 * real rows and compares the ids, counts, flags and sync marks that result. The tests start from a
 * fresh database and mix the wanted rows with near misses that differ in one respect, such as
 * user, book or type, so a missing condition shows up as an extra id. Annotations alone go in
 * through a helper that fills defaults, while the highlight upsert writes a sync record, its
 * annotation and, unless told not to, a mark. Several tests clear the marks or suppress them
 * during set-up, because the marks checked later must come only from the call under test. Failure
 * tests make chosen statements throw and then check that the earlier state is back.
 */
#include "records_test_support.h"

#include <gtest/gtest.h>

namespace {

// These two values are both the defaults for inserted rows and the arguments of most queries, so a
// row meant to stay hidden has to override one of them or differ in another way.
const QString kAnnotationUser = QStringLiteral("user-1");
const QString kAnnotationBook = QStringLiteral("book-a");

// Inserts into the annotations table only, so the row has no highlight sync record beside it. The
// companion is taken by value, which lets the defaults be filled in without touching the caller's
// object, and the id argument overwrites whatever id it carried.
void addAnnotation(AppDatabase &db, const QString &id, AnnotationsCompanion others)
{
    others.id = id;
    // Defaults go by presence, not by content: a caller that sets "note" keeps it, and one that
    // leaves the field out gets "highlight".
    if (!others.type.present())
        others.type = QStringLiteral("highlight");
    if (!others.userId.present())
        others.userId = kAnnotationUser;
    if (!others.bookUuid.present())
        others.bookUuid = kAnnotationBook;
    db.insert(db.annotations(), others);
}

// Keeps the order of the rows, so comparing the result with a list checks the sorting as well as
// the selection.
QStringList idsOf(const std::vector<Annotation> &rows)
{
    QStringList ids;
    for (const auto &row : rows)
        ids << row.id;
    return ids;
}

// One book's annotations: colours "red"/"blue", created at 1000..1004 and
// updated in the order given by updated_at; plus rows every filter must drop.
void addCollection(AppDatabase &db)
{
    // Update times put the rows in the order a3 (5004), a1 (5003), a4 (5002), a2 (5001), which is
    // neither the creation order nor its reverse, so sorting by the wrong column cannot pass.
    addAnnotation(db, QStringLiteral("a1"), {.color = QStringLiteral("red"), .createdAt = at(1000), .updatedAt = at(5003)});
    addAnnotation(db, QStringLiteral("a2"), {.type = QStringLiteral("note"), .color = QStringLiteral("blue"),
                                             .createdAt = at(1001), .updatedAt = at(5001)});
    addAnnotation(db, QStringLiteral("a3"), {.color = QStringLiteral("red"), .createdAt = at(1002), .updatedAt = at(5004)});
    addAnnotation(db, QStringLiteral("a4"), {.color = QStringLiteral("blue"), .createdAt = at(1003), .updatedAt = at(5002)});
    // Dropped: another type, deleted, another user, another book.
    addAnnotation(db, QStringLiteral("x-bookmark"), {.type = QStringLiteral("bookmark"), .createdAt = at(1001), .updatedAt = at(9000)});
    // The rows to be dropped are updated at 9000, later than the kept ones, so one that slipped
    // through would head the list. Created at 1001, they also lie inside the end-date case.
    addAnnotation(db, QStringLiteral("x-deleted"), {.createdAt = at(1001), .updatedAt = at(9000), .isDeleted = true});
    addAnnotation(db, QStringLiteral("x-other-user"), {.createdAt = at(1001), .updatedAt = at(9000), .userId = QStringLiteral("user-2")});
    addAnnotation(db, QStringLiteral("x-other-book"), {.bookUuid = QStringLiteral("book-b"), .createdAt = at(1001), .updatedAt = at(9000)});
}

// One line of the filter table. An empty colour list means no colour filter, and an unset date
// leaves that side of the range open.
struct FilterCase
{
    const char *name;
    QStringList colors;
    // Both bounds are compared with the creation time and include it, although the results are
    // sorted by update time.
    std::optional<QDateTime> start;
    std::optional<QDateTime> end;
    QStringList expected; // newest update first
};

// Runs every case through the list query and the count query, which must apply the same conditions
// or a pager built on them would show a wrong total.
TEST(AnnotationCollectionTest, FiltersOrderPagesAndCounts)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    addCollection(db);

    // As a worked case, a start of 1002 keeps a3 (created 1002) and a4 (created 1003). Their
    // update times, 5004 and 5002, then put a3 first.
    const std::vector<FilterCase> cases = {
        {"no filters: every highlight and note", {}, {}, {}, {"a3", "a1", "a4", "a2"}},
        {"one colour", {"red"}, {}, {}, {"a3", "a1"}},
        {"two colours", {"red", "blue"}, {}, {}, {"a3", "a1", "a4", "a2"}},
        {"unknown colour", {"green"}, {}, {}, {}},
        {"start date equal to a creation time is included", {}, at(1002), {}, {"a3", "a4"}},
        {"end date equal to a creation time is included", {}, {}, at(1001), {"a1", "a2"}},
        {"start and end on one row", {}, at(1001), at(1001), {"a2"}},
        {"colour and dates together", {"blue"}, at(1002), at(1003), {"a4"}},
    };
    for (const auto &c : cases) {
        // The expectations sit in a shared loop, so without this trace a failure would not say
        // which case it belongs to.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(idsOf(db.getAnnotationsForBookFiltered(kAnnotationBook, kAnnotationUser, c.colors, c.start, c.end)), c.expected);
        EXPECT_EQ(db.getAnnotationsCountForBook(kAnnotationBook, kAnnotationUser, c.colors, c.start, c.end), c.expected.size());
    }

    // Pages follow the same order.
    EXPECT_EQ(idsOf(db.getAnnotationsForBookPaginated(kAnnotationBook, kAnnotationUser, {}, {}, {}, 2, 0)), QStringList({"a3", "a1"}));
    // The last two arguments are a row limit and a row offset, not a page number: skipping one row
    // of a3, a1, a4, a2 and taking two gives a1, a4.
    EXPECT_EQ(idsOf(db.getAnnotationsForBookPaginated(kAnnotationBook, kAnnotationUser, {}, {}, {}, 2, 1)), QStringList({"a1", "a4"}));
    // An offset equal to the number of rows is past the end and yields an empty list, not an
    // error.
    EXPECT_EQ(idsOf(db.getAnnotationsForBookPaginated(kAnnotationBook, kAnnotationUser, {}, {}, {}, 2, 4)), QStringList());
    EXPECT_EQ(db.getAnnotationsCountForBook(QStringLiteral("no-such-book"), kAnnotationUser, {}, {}, {}), 0);
}

// Checks that books are ranked by their latest visible annotation and that list and count agree on
// which books qualify. The list takes a limit as its last argument and the count has none.
TEST(AnnotationCollectionTest, RecentAnnotatedBooks)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;

    {
        // No books: empty, and annotations are not even read.
        StatementLog log(db);
        EXPECT_TRUE(db.getRecentAnnotationBookUuids(kAnnotationUser, {}, {}, {}, {}, {}, 5).isEmpty());
        EXPECT_EQ(db.getRecentAnnotationBooksCount(kAnnotationUser, {}, {}, {}, {}, {}), 0);
        // The match is on statement text, so any statement that mentions annotations would count.
        // The joined log is printed only on failure, to show which one it was.
        EXPECT_EQ(log.countContaining(QStringLiteral("annotations")), 0) << log.statements.join('\n').toStdString();
    }

    // Six books; book-i last annotated at 100 * i (book-3 twice, latest 700).
    for (int i = 1; i <= 6; ++i) {
        const QString book = QStringLiteral("book-%1").arg(i);
        // Odd numbers go to Soseki (1, 3, 5) and even ones to Ogai (2, 4, 6), so the author filter
        // has to pick books that are not neighbours in the ranking.
        addBook(db, book, kAnnotationUser, i % 2 ? QStringLiteral("Soseki") : QStringLiteral("Ogai"));
        addAnnotation(db, QStringLiteral("n%1").arg(i), {.bookUuid = book, .updatedAt = at(100 * i)});
    }
    // Lifts book-3 from 300 to 700, above book-6 at 600. With two annotations it must still be
    // listed and counted once.
    addAnnotation(db, QStringLiteral("n3-late"), {.bookUuid = QStringLiteral("book-3"), .updatedAt = at(700)});
    // Not visible: a book of another user, an annotation without a book row,
    // a deleted annotation that would otherwise make book-1 the most recent.
    addBook(db, QStringLiteral("book-other"), QStringLiteral("user-2"));
    // The annotation belongs to the queried user and only the book is someone else's, so it is the
    // book's owner that hides it. At 900 it would otherwise take first place.
    addAnnotation(db, QStringLiteral("n-other"), {.bookUuid = QStringLiteral("book-other"), .updatedAt = at(900)});
    addAnnotation(db, QStringLiteral("n-orphan"), {.bookUuid = QStringLiteral("gone"), .updatedAt = at(900)});
    // If deleted rows counted, book-1 would jump to 950 and lead. Ignoring this one leaves it at
    // 100, last of the six.
    addAnnotation(db, QStringLiteral("n1-deleted"), {.bookUuid = QStringLiteral("book-1"), .updatedAt = at(950), .isDeleted = true});

    // The latest times are 700, 600, 500, 400 and 200, and the limit of five cuts off book-1 at
    // 100.
    EXPECT_EQ(db.getRecentAnnotationBookUuids(kAnnotationUser, {}, {}, {}, {}, {}, 5),
              QStringList({"book-3", "book-6", "book-5", "book-4", "book-2"}));
    // The count covers every matching book, so it gives 6 where the limited list above stops at 5.
    EXPECT_EQ(db.getRecentAnnotationBooksCount(kAnnotationUser, {}, {}, {}, {}, {}), 6);
    // Author filter: only Soseki's books (odd numbers).
    EXPECT_EQ(db.getRecentAnnotationBookUuids(kAnnotationUser, {}, QStringLiteral("Soseki"), {}, {}, {}, 10),
              QStringList({"book-3", "book-5", "book-1"}));
    EXPECT_EQ(db.getRecentAnnotationBooksCount(kAnnotationUser, {}, QStringLiteral("Soseki"), {}, {}, {}), 3);
    // An empty author means no author filter.
    EXPECT_EQ(db.getRecentAnnotationBooksCount(kAnnotationUser, {}, QString(), {}, {}, {}), 6);
    // Book filter.
    EXPECT_EQ(db.getRecentAnnotationBookUuids(kAnnotationUser, QStringLiteral("book-2"), {}, {}, {}, {}, 10), QStringList({"book-2"}));
    // Filters combine with "and": book-2 exists but is by Ogai, so asking for it together with
    // Soseki finds nothing.
    EXPECT_EQ(db.getRecentAnnotationBooksCount(kAnnotationUser, QStringLiteral("book-2"), QStringLiteral("Soseki"), {}, {}, {}), 0);
}

// One search with the ids it must return. Queries that look like patterns are paired with a decoy
// row that a pattern match would also return.
struct SearchCase
{
    const char *name;
    QString query;
    QStringList expected;
};

// In an SQL LIKE pattern a percent sign stands for any run of characters and an underscore for any
// single one. User input holding them, or a backslash, has to match as plain text, so the rows
// below contain decoys that only an unescaped pattern would hit.
TEST(AnnotationCollectionTest, SearchMatchesTheTextLiterally)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    addBook(db, kAnnotationBook, kAnnotationUser);
    addAnnotation(db, QStringLiteral("percent"), {.highlightedText = QStringLiteral("a 50% discount"), .updatedAt = at(10)});
    // Decoy for "50%": read as a pattern, it would match the "50" in "500" too.
    addAnnotation(db, QStringLiteral("digits"), {.highlightedText = QStringLiteral("a 500 discount"), .updatedAt = at(9)});
    addAnnotation(db, QStringLiteral("underscore"), {.highlightedText = QStringLiteral("snake_case"), .updatedAt = at(8)});
    // Decoy for "e_c": as a pattern the underscore would accept the X in "eXc".
    addAnnotation(db, QStringLiteral("letters"), {.highlightedText = QStringLiteral("snakeXcase"), .updatedAt = at(7)});
    // The doubled backslash is C++ escaping, so the stored text holds a single one, and so does
    // the query "C:\\t" below.
    addAnnotation(db, QStringLiteral("backslash"), {.highlightedText = QStringLiteral("C:\\temp"), .updatedAt = at(6)});
    // The searched word occurs only in the note and the highlighted text is "plain", so finding
    // this row proves that note content is searched as well.
    addAnnotation(db, QStringLiteral("note-only"), {.type = QStringLiteral("note"), .highlightedText = QStringLiteral("plain"),
                                                    .noteContent = QStringLiteral("Remember the Hello here"), .updatedAt = at(5)});
    addAnnotation(db, QStringLiteral("japanese"), {.highlightedText = QStringLiteral("吾輩は猫である"), .updatedAt = at(4)});

    const std::vector<SearchCase> cases = {
        {"percent is literal", "50%", {"percent"}},
        {"a lone percent matches only a percent", "%", {"percent"}},
        {"underscore is literal", "e_c", {"underscore"}},
        {"backslash is literal", "C:\\t", {"backslash"}},
        {"note only, ASCII case-insensitive", "hello", {"note-only"}},
        {"CJK text", "猫", {"japanese"}},
        {"no match", "absent", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The five empty arguments leave the other filters off, so the query text and the user
        // alone decide the result.
        EXPECT_EQ(idsOf(db.searchAnnotations(c.query, kAnnotationUser, {}, {}, {}, {}, {})), c.expected);
    }
    // The user's other filters still apply.
    EXPECT_TRUE(db.searchAnnotations(QStringLiteral("50%"), kAnnotationUser, {}, QStringLiteral("Nobody"), {}, {}, {}).empty());
    // The row exists but belongs to user-1, so the same text finds nothing for user-2.
    EXPECT_TRUE(db.searchAnnotations(QStringLiteral("50%"), QStringLiteral("user-2"), {}, {}, {}, {}, {}).empty());
}

// Inserts 120 matches with rising update times to show that the limit of 100 is applied after
// sorting: the newest rows are kept and the oldest dropped.
TEST(AnnotationCollectionTest, SearchReturnsAtMostOneHundredNewestFirst)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    addBook(db, kAnnotationBook, kAnnotationUser);
    // A single transaction turns the 120 inserts into one commit.
    db.transaction([&] {
        for (int i = 0; i < 120; ++i)
            addAnnotation(db, QStringLiteral("s%1").arg(i), {.highlightedText = QStringLiteral("needle"), .updatedAt = at(i)});
    });
    const auto rows = db.searchAnnotations(QStringLiteral("needle"), kAnnotationUser, {}, {}, {}, {}, {});
    // Has to stop the test on failure, since front() and back() are undefined on an empty vector.
    ASSERT_EQ(rows.size(), 100u);
    EXPECT_EQ(rows.front().id, QStringLiteral("s119"));
    // The 100 newest of s0 to s119 run from s119 down to s20, leaving out s0 to s19.
    EXPECT_EQ(rows.back().id, QStringLiteral("s20"));
}

// Follows one highlight through a local write and then a pulled one. The local upsert must write
// the sync record, an annotation whose id is the record's uuid, and a mark. The pulled one updates
// both rows without marking.
TEST(HighlightTest, UpsertWritesBothRowsAndTheMark)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    const HighlightSyncRecord record = makeHighlight(QStringLiteral("h1"), kAnnotationBook, kAnnotationUser);
    db.upsertHighlightSyncRecord(record);

    EXPECT_EQ(db.selectSingle(db.highlightSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("h1"))), record);
    const Annotation mirror = db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), QStringLiteral("h1")));
    EXPECT_EQ(mirror.bookUuid, record.bookUuid);
    EXPECT_EQ(mirror.type, record.type);
    EXPECT_EQ(mirror.color, record.color);
    EXPECT_EQ(mirror.highlightedText, record.highlightedText);
    EXPECT_EQ(mirror.startNodeId, record.startNodeId);
    EXPECT_EQ(mirror.endOffset, record.endOffset);
    EXPECT_EQ(mirror.createdAt, record.createdAt);
    // The two tables name this value differently: updateTime in the sync record becomes updatedAt
    // in the annotation.
    EXPECT_EQ(mirror.updatedAt, record.updateTime);
    EXPECT_EQ(mirror.userId, kAnnotationUser);
    EXPECT_EQ(dirtyUuids(db, QStringLiteral("highlight_sync"), kAnnotationUser), QStringList({"h1"}));

    // A pulled version (no mark) replaces the text but keeps the annotation's
    // server time stamp, which the highlight record does not carry.
    db.update(db.annotations(), AnnotationsCompanion{.serverTimestamp = qint64(1234567890123)},
              Where::eq(QStringLiteral("id"), QStringLiteral("h1")));
    // An empty condition matches every row, so this wipes the mark left by the first upsert.
    // Without it the last check could not tell whether the second upsert had made one.
    db.deleteWhere(db.syncDirtyRecords(), Where());
    const auto pulled = record.copyWith({.noteContent = QStringLiteral("a note"), .updateTime = at(1'700'000'500)});
    // Passing false suppresses the mark, so a version that came from the server is not queued to
    // be sent back.
    db.upsertHighlightSyncRecord(pulled, false);
    const Annotation after = db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), QStringLiteral("h1")));
    EXPECT_EQ(after.noteContent, QStringLiteral("a note"));
    EXPECT_EQ(after.updatedAt, at(1'700'000'500));
    EXPECT_EQ(after.serverTimestamp, qint64(1234567890123));
    EXPECT_TRUE(dirtyUuids(db, QStringLiteral("highlight_sync"), kAnnotationUser).isEmpty());
}

// Forces the marking step to throw and checks that the highlight and the annotation are gone too:
// the three writes succeed or fail together, so no change can exist without its mark.
TEST(HighlightTest, FailedMarkLeavesNothingBehind)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    {
        // Makes statements containing this text fail while the object lives. The block ends before
        // the checks so that they run without it.
        FailStatements fail(db, QStringLiteral("sync_dirty_records"));
        EXPECT_THROW(db.upsertHighlightSyncRecord(makeHighlight(QStringLiteral("h1"), kAnnotationBook, kAnnotationUser)), DatabaseError);
    }
    EXPECT_TRUE(db.select(db.highlightSyncRecords()).empty());
    EXPECT_TRUE(db.select(db.annotations()).empty());
}

// Covers a highlight with an annotation, one without, and a call under the wrong user. The delete
// sets flags and a new update time and leaves the rows in place.
TEST(HighlightTest, SoftDeleteFlagsBothRowsAndMarks)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    // Stored without a mark, so the marks found at the end can only come from the soft deletes.
    db.upsertHighlightSyncRecord(makeHighlight(QStringLiteral("h1"), kAnnotationBook, kAnnotationUser), false);
    // A highlight without an annotation row.
    db.insert(db.highlightSyncRecords(), makeHighlight(QStringLiteral("h2"), kAnnotationBook, kAnnotationUser));

    // Cut to whole seconds, because a time stored with second precision could otherwise seem older
    // than the start of the test: at 10.7 s this gives 10, and a row stamped 10 still passes.
    const QDateTime before = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    db.softDeleteHighlightSyncRecord(QStringLiteral("h1"), kAnnotationUser);
    // With no annotation to flag, the call must still flag the highlight and mark it.
    db.softDeleteHighlightSyncRecord(QStringLiteral("h2"), kAnnotationUser);
    // Another user's uuid is not touched, but the mark is made all the same.
    db.softDeleteHighlightSyncRecord(QStringLiteral("h1"), QStringLiteral("user-2"));

    for (const auto &row : db.select(db.highlightSyncRecords())) {
        EXPECT_TRUE(row.isDeleted) << row.uuid.toStdString();
        EXPECT_GE(row.updateTime, before);
    }
    const Annotation annotation = db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), QStringLiteral("h1")));
    EXPECT_TRUE(annotation.isDeleted);
    EXPECT_GE(annotation.updatedAt, before);
    // Reads the marks of user-1 only, so the one made under user-2 plays no part here.
    EXPECT_EQ(dirtyUuids(db, QStringLiteral("highlight_sync"), kAnnotationUser), QStringList({"h1", "h2"}));
}

// This delete takes an id and no user, and it flags the annotation alone. The highlight record
// stays live and nothing is marked for sync, unlike the soft delete of a highlight.
TEST(HighlightTest, DeleteAnnotationFlagsOnlyTheAnnotation)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.upsertHighlightSyncRecord(makeHighlight(QStringLiteral("h1"), kAnnotationBook, QStringLiteral("someone")), false);
    db.deleteAnnotation(QStringLiteral("h1"));
    EXPECT_TRUE(db.selectSingle(db.annotations(), Where::eq(QStringLiteral("id"), QStringLiteral("h1"))).isDeleted);
    EXPECT_FALSE(db.selectSingle(db.highlightSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("h1"))).isDeleted);
    EXPECT_TRUE(db.select(db.syncDirtyRecords()).empty());
}

// Lookups have a single table, so only the row and its mark have to stay in step. The test checks
// both calls when they succeed and then when the mark fails.
TEST(LookupTest, UpsertSoftDeleteAndMarks)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.upsertDictionaryLookupSyncRecord(makeLookup(QStringLiteral("l1"), std::nullopt, kAnnotationUser));
    EXPECT_EQ(dirtyUuids(db, QStringLiteral("dictionary_lookup_sync"), kAnnotationUser), QStringList({"l1"}));

    // Clears the mark of the upsert, so the one found below must come from the soft delete.
    db.deleteWhere(db.syncDirtyRecords(), Where());
    db.softDeleteDictionaryLookupSyncRecord(QStringLiteral("l1"), kAnnotationUser);
    const auto row = db.selectSingle(db.dictionaryLookupSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("l1")));
    EXPECT_TRUE(row.isDeleted);
    EXPECT_GT(row.updateTime, at(1'700'000'000));
    EXPECT_EQ(dirtyUuids(db, QStringLiteral("dictionary_lookup_sync"), kAnnotationUser), QStringList({"l1"}));

    // A failed mark undoes the write.
    {
        FailStatements fail(db, QStringLiteral("sync_dirty_records"));
        EXPECT_THROW(db.upsertDictionaryLookupSyncRecord(makeLookup(QStringLiteral("l2"), std::nullopt, kAnnotationUser)), DatabaseError);
        // The row is already deleted, yet the call still tries to mark it and therefore throws:
        // marking is not skipped for a repeated delete.
        EXPECT_THROW(db.softDeleteDictionaryLookupSyncRecord(QStringLiteral("l1"), kAnnotationUser), DatabaseError);
    }
    // Only l1 remains, which shows that the insert of l2 was undone.
    EXPECT_EQ(db.select(db.dictionaryLookupSyncRecords()).size(), 1u);
}

// Pages hold twenty rows and are addressed by row offset (0, 20, 40). Of the 45 rows one is
// deleted, which leaves 44 to page through and count.
TEST(LookupTest, PagesOfTwentyNewestFirstAndCounts)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.transaction([&] {
        for (int i = 0; i < 45; ++i) {
            // The number is padded to two digits, giving l00 to l44, so the uuids also sort by
            // age.
            auto record = makeLookup(QStringLiteral("l%1").arg(i, 2, 10, QLatin1Char('0')), std::nullopt, kAnnotationUser);
            // Multiples of three get "zh": 0, 3 up to 42, fifteen rows. The deleted row, 44, is
            // not among them, so the Chinese count stays at 15.
            record = record.copyWith({.sourceLanguage = i % 3 == 0 ? std::optional<QString>(QStringLiteral("zh"))
                                                                   : std::optional<QString>(QStringLiteral("ja")),
                                      .updateTime = at(1000 + i),
                                      .isDeleted = i == 44});
            db.insert(db.dictionaryLookupSyncRecords(), record);
        }
        db.insert(db.dictionaryLookupSyncRecords(), makeLookup(QStringLiteral("other"), std::nullopt, QStringLiteral("user-2")));
    });

    // 44 live rows: l43 (newest) .. l00.
    const auto first = db.getDictionaryLookupSyncRecordsPage(kAnnotationUser, 0);
    ASSERT_EQ(first.size(), 20u);
    EXPECT_EQ(first.front().uuid, QStringLiteral("l43"));
    // Skipping twenty rows passes l43 to l24, so this page runs from l23 down to l04.
    const auto second = db.getDictionaryLookupSyncRecordsPage(kAnnotationUser, 20);
    ASSERT_EQ(second.size(), 20u);
    EXPECT_EQ(second.front().uuid, QStringLiteral("l23"));
    EXPECT_EQ(second.back().uuid, QStringLiteral("l04"));
    // The last page is short: 44 rows less 40 skipped leaves l03 to l00.
    EXPECT_EQ(db.getDictionaryLookupSyncRecordsPage(kAnnotationUser, 40).size(), 4u);
    EXPECT_EQ(db.getDictionaryLookupSyncRecordsCount(kAnnotationUser), 44);

    // Chinese: every third row (l00, l03 .. l42).
    const auto zh = db.getDictionaryLookupSyncRecordsPage(kAnnotationUser, 0, QStringLiteral("zh"));
    EXPECT_EQ(zh.size(), 15u);
    EXPECT_EQ(zh.front().uuid, QStringLiteral("l42"));
    EXPECT_EQ(db.getDictionaryLookupSyncRecordsCount(kAnnotationUser, QStringLiteral("zh")), 15);
    EXPECT_EQ(db.getDictionaryLookupSyncRecordsCount(QStringLiteral("nobody")), 0);
}

// A lookup's stored context and whether the book-wide delete must treat the lookup as part of the
// book.
struct ContextCase
{
    const char *uuid;
    std::optional<QString> context;
    bool belongs;
};

// Runs the same delete with and without marks. The flagged rows must be the same in both passes,
// and only the marks for highlights and lookups may differ.
TEST(BookWideDeleteTest, SoftDeletesTheBooksRecords)
{
    for (const bool markDirty : {true, false}) {
        SCOPED_TRACE(markDirty ? "markDirty" : "no marks");
        // Created inside the loop so that rows flagged in the first pass do not carry over into
        // the second.
        FreshDatabase f;
        AppDatabase &db = *f.db;
        db.upsertHighlightSyncRecord(makeHighlight(QStringLiteral("h1"), kAnnotationBook, kAnnotationUser), false);
        db.upsertHighlightSyncRecord(makeHighlight(QStringLiteral("h-other-book"), QStringLiteral("book-b"), kAnnotationUser), false);
        db.upsertHighlightSyncRecord(makeHighlight(QStringLiteral("h-other-user"), kAnnotationBook, QStringLiteral("user-2")), false);
        // Has no highlight record, so it is reached only if annotations are selected by book and
        // not through their highlights.
        addAnnotation(db, QStringLiteral("a-without-highlight"), {});

        // A lookup belongs to the book only if its context parses as a JSON object whose own
        // bookUuid is a string equal to the book's. A list wrapping such an object, a numeric
        // value and an object missing its closing brace do not match, and none of them may make
        // the delete fail.
        const std::vector<ContextCase> contexts = {
            {"l-book", QStringLiteral(R"({"sentence":"s","bookUuid":"book-a","startOffset":3})"), true},
            {"l-other", QStringLiteral(R"({"bookUuid":"book-b"})"), false},
            {"l-list", QStringLiteral(R"([{"bookUuid":"book-a"}])"), false},
            {"l-empty", QString(), false},
            {"l-null", std::nullopt, false},
            {"l-malformed", QStringLiteral(R"({"bookUuid":"book-a")"), false},
            {"l-number", QStringLiteral(R"({"bookUuid":7})"), false},
        };
        for (const auto &c : contexts)
            db.insert(db.dictionaryLookupSyncRecords(), makeLookup(QString::fromLatin1(c.uuid), c.context, kAnnotationUser));
        // Tied to the book through linkedBookUuid, which is what the delete has to follow here.
        db.insert(db.mentionedBooks(), MentionedBook{.uuid = QStringLiteral("m1"),
                                                     .userId = kAnnotationUser,
                                                     .titleKey = QStringLiteral("kokoro"),
                                                     .displayTitle = QStringLiteral("Kokoro"),
                                                     .status = QStringLiteral("active"),
                                                     .linkedBookUuid = kAnnotationBook,
                                                     .createdAt = at(1),
                                                     .updatedAt = at(1),
                                                     .isDeleted = false});

        db.softDeleteBookRelatedSyncRecords(kAnnotationBook, kAnnotationUser, markDirty);

        // Generic over the table, since the row types used here all have an isDeleted field. The
        // key column is passed because annotations use "id" and the others "uuid".
        auto deleted = [&](const auto &table, const char *key, const char *value) {
            return db.selectSingle(table, Where::eq(QString::fromLatin1(key), QString::fromLatin1(value))).isDeleted;
        };
        EXPECT_TRUE(deleted(db.highlightSyncRecords(), "uuid", "h1"));
        EXPECT_TRUE(deleted(db.annotations(), "id", "h1"));
        EXPECT_TRUE(deleted(db.annotations(), "id", "a-without-highlight"));
        EXPECT_FALSE(deleted(db.highlightSyncRecords(), "uuid", "h-other-book"));
        EXPECT_FALSE(deleted(db.highlightSyncRecords(), "uuid", "h-other-user"));
        for (const auto &c : contexts) {
            SCOPED_TRACE(c.uuid);
            EXPECT_EQ(deleted(db.dictionaryLookupSyncRecords(), "uuid", c.uuid), c.belongs);
        }
        EXPECT_TRUE(deleted(db.mentionedBooks(), "uuid", "m1"));

        // Only h1 is marked. The annotation without a highlight is flagged but has no sync record
        // to send.
        EXPECT_EQ(dirtyUuids(db, QStringLiteral("highlight_sync"), kAnnotationUser), markDirty ? QStringList({"h1"}) : QStringList());
        EXPECT_EQ(dirtyUuids(db, QStringLiteral("dictionary_lookup_sync"), kAnnotationUser),
                  markDirty ? QStringList({"l-book"}) : QStringList());
        // Mentioned books are marked whatever markDirty says.
        EXPECT_EQ(dirtyUuids(db, QStringLiteral("mentioned_book_sync"), kAnnotationUser), QStringList({"m1"}));
    }
}

// Lets the highlight step run and then fails the mentioned books, so the flags and marks already
// written must be undone with it.
TEST(BookWideDeleteTest, RollsBackAsAWhole)
{
    FreshDatabase f;
    AppDatabase &db = *f.db;
    db.upsertHighlightSyncRecord(makeHighlight(QStringLiteral("h1"), kAnnotationBook, kAnnotationUser), false);
    db.insert(db.mentionedBooks(), MentionedBooksCompanion::insert(QStringLiteral("m1"), QStringLiteral("k"), QStringLiteral("K"),
                                                                   {.userId = kAnnotationUser, .linkedBookUuid = kAnnotationBook}));
    {
        // The last step (mentioned books) fails.
        FailStatements fail(db, QStringLiteral("UPDATE \"mentioned_books\""));
        // The failure is matched on the statement's text, quotes included. If that UPDATE were
        // worded differently nothing would throw, and this line would report it.
        EXPECT_THROW(db.softDeleteBookRelatedSyncRecords(kAnnotationBook, kAnnotationUser), DatabaseError);
    }
    EXPECT_FALSE(db.selectSingle(db.highlightSyncRecords(), Where::eq(QStringLiteral("uuid"), QStringLiteral("h1"))).isDeleted);
    EXPECT_TRUE(db.select(db.syncDirtyRecords()).empty());
}

} // namespace
