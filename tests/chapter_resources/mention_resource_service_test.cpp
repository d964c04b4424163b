/*
 * Tests the service that finds bracketed book titles in chapter text and stores them by book,
 * chapter and user. The plain tests call its static hashing and detection functions on maps of
 * paragraphs. The fixture tests send hand-made records through persist and then look in both
 * places they end up: the service's memory cache and the database row. A cache look-up takes a
 * content hash but no user, while a row look-up takes a user but no hash, so the two are checked
 * separately.
 */
#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "core/utils/hash_utils.h"
#include "reader_stores/book_mention_resource_service.h"
#include "support/temp_documents.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

const QString kMentionBook = QStringLiteral("book-1");

// Turns records into strings so that a whole result, order included, is compared in one assertion.
// A missing side title prints as "-". Title and side title go into one arg call, which fills both
// places in a single pass, so a "%1" inside a title is not expanded again. detectedAt is left out
// and has to be checked by the caller.
QStringList described(const QList<BookMentionRecord> &records)
{
    QStringList out;
    for (const BookMentionRecord &r : records)
        out << QStringLiteral("%1 %2-%3 %4 [%5]")
                   .arg(r.paragraphNodeId)
                   .arg(r.start)
                   .arg(r.end)
                   .arg(r.title, r.sideTitle.value_or(QStringLiteral("-")));
    return out;
}

struct MentionStore : ::testing::Test
{
    // Members are destroyed in reverse order, so the temporary documents outlive the connection
    // and the database opened after them.
    TempDocuments docs;
    std::shared_ptr<QueryExecutor> executor = AppDatabase::openConnection();
    AppDatabase db{executor};
    BookMentionResourceService service;

    // The fixed detectedAt lets a record read back from the database be compared with the original
    // for full equality. The range 0-4 does not follow the title's length.
    QList<BookMentionRecord> one(const QString &path, const char *title)
    {
        BookMentionRecord r;
        r.paragraphNodeId = path + QStringLiteral("_0");
        r.start = 0;
        r.end = 4;
        r.title = QString::fromUtf8(title);
        r.detectedAt = QDateTime(QDate(2026, 3, 1), QTime(9, 0));
        return {r};
    }
    // Stores under the fixed hash "h", which later peekCached calls must repeat. waitFor blocks
    // until the coroutine has ended, so the results can be checked as soon as this returns.
    void persist(const QString &path, const QString &user, const char *title = "《甲书》")
    {
        QCoro::waitFor(service.persist(kMentionBook, path, QStringLiteral("h"), &db, one(path, title), user));
    }
    bool rowExists(const QString &path, const QString &user)
    {
        return db.getChapterResource(kMentionBook, path, user).has_value();
    }
};

} // namespace

TEST(BookMentionResources, HashesParagraphsInIndexOrder)
{
    // QMap iterates by key, so paragraph 2 comes before 10 although it is listed second. With the
    // texts trimmed and joined by a newline, the hash input is "b\na".
    const QMap<int, QString> paragraphs{{10, QStringLiteral(" a ")}, {2, QStringLiteral("b")}};
    EXPECT_EQ(BookMentionResourceService::contentHashForParagraphs(paragraphs), HashUtils::sha256Hex(QStringLiteral("b\na")));
}

TEST(BookMentionResources, DetectsBracketMentionsPerChapter)
{
    // Keys 0 to 49 fill the first 50 paragraphs, so the kana at key 50 lies just outside them and
    // the 『甲』 at 51 is not reported.
    QMap<int, QString> lateKana;
    for (int i = 0; i < 50; ++i)
        lateKana.insert(i, QStringLiteral("plain"));
    lateKana.insert(50, QString::fromUtf8("かな"));
    lateKana.insert(51, QString::fromUtf8("『甲』"));
    QMap<int, QString> earlyKana = lateKana;
    // Replaces the plain text at key 49, the last of the first 50 paragraphs. This is the sole
    // difference from lateKana, and it makes the same 『甲』 count as a mention.
    earlyKana.insert(49, QString::fromUtf8("かな"));

    // Offsets include the brackets and the end is exclusive. In the first case 《Title》 takes 1-8
    // and 和 sits at 8, so the volume title starts at 9 and its 14 characters end at 23. The number
    // in a node id is the map key, not the position: the blank paragraph 1 is skipped and key 4
    // gives "ch_4".
    struct Case
    {
        const char *name;
        QMap<int, QString> paragraphs;
        std::optional<QString> bookTitle;
        QStringList expected;
    } cases[] = {
        {"own title dropped, its volume kept, blank paragraphs skipped",
         {{0, QString::fromUtf8("读《Title》和《Title：Vol. 2》")}, {1, QStringLiteral("  ")}, {4, QString::fromUtf8("又《乙》")}},
         QStringLiteral("Title"),
         {QString::fromUtf8("ch_0 9-23 《Title：Vol. 2》 [Vol. 2]"), QString::fromUtf8("ch_4 1-4 《乙》 [-]")}},
        {"no book title", {{3, QString::fromUtf8("《Title》")}}, std::nullopt, {QString::fromUtf8("ch_3 0-7 《Title》 [-]")}},
        {"kana after the first 50 paragraphs", lateKana, std::nullopt, {}},
        {"kana within the first 50 paragraphs", earlyKana, std::nullopt, {QString::fromUtf8("ch_51 0-3 『甲』 [-]")}},
    };
    for (const Case &c : cases) {
        const QList<BookMentionRecord> records =
            BookMentionResourceService::detectFromParagraphs(QStringLiteral("ch"), c.paragraphs, c.bookTitle);
        EXPECT_EQ(described(records), c.expected) << c.name;
        for (const BookMentionRecord &r : records)
            EXPECT_TRUE(r.detectedAt.isValid()) << c.name;
    }
}

TEST_F(MentionStore, PersistedRecordsReadBackOnANewServiceUntilTheTextChanges)
{
    const QString user = QStringLiteral("u1");
    const QList<BookMentionRecord> records = one(QStringLiteral("ch1"), "《甲书：上》");
    QCoro::waitFor(service.persist(kMentionBook, QStringLiteral("ch1"), QStringLiteral("h1"), &db, records, user));
    ASSERT_TRUE(service.peekCached(kMentionBook, QStringLiteral("ch1"), QStringLiteral("h1")));

    // A second service starts with an empty cache, so the records must come from the database. The
    // read then fills that cache, which the second peekCached confirms.
    BookMentionResourceService fresh;
    EXPECT_FALSE(fresh.peekCached(kMentionBook, QStringLiteral("ch1"), QStringLiteral("h1")));
    const auto stored = QCoro::waitFor(fresh.getPersisted(kMentionBook, QStringLiteral("ch1"), QStringLiteral("h1"), &db, user));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, records);
    EXPECT_TRUE(fresh.peekCached(kMentionBook, QStringLiteral("ch1"), QStringLiteral("h1")));
    const auto row = db.getChapterResource(kMentionBook, QStringLiteral("ch1"), user);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->id, BookMentionResourceService::rowId(kMentionBook, QStringLiteral("ch1"), user));

    // Edited text: nothing comes back and the old row stays until replaced.
    EXPECT_FALSE(QCoro::waitFor(fresh.getPersisted(kMentionBook, QStringLiteral("ch1"), QStringLiteral("h2"), &db, user)));
    EXPECT_TRUE(rowExists(QStringLiteral("ch1"), user));
    // The hash is right here and the user is wrong, so the user alone must rule the row out.
    EXPECT_FALSE(QCoro::waitFor(fresh.getPersisted(kMentionBook, QStringLiteral("ch1"), QStringLiteral("h1"), &db, QStringLiteral("u2"))));
}

TEST_F(MentionStore, ClearTakesOneChapterAndClearForBookOneUser)
{
    const QString u1 = QStringLiteral("u1");
    const QString u2 = QStringLiteral("u2");
    persist(QStringLiteral("ch1"), u1);
    // "ch10" begins with "ch1", so clearing by path prefix instead of by exact path would remove
    // it too.
    persist(QStringLiteral("ch10"), u1);
    persist(QStringLiteral("ch1"), u2);

    service.clear(kMentionBook, QStringLiteral("ch1"), &db, u1);
    // The cache look-up has no user, so clearing for u1 drops the cached ch1 even though u2 stored
    // it last. The row of u2 stays.
    EXPECT_FALSE(service.peekCached(kMentionBook, QStringLiteral("ch1"), QStringLiteral("h")));
    EXPECT_TRUE(service.peekCached(kMentionBook, QStringLiteral("ch10"), QStringLiteral("h")));
    EXPECT_FALSE(rowExists(QStringLiteral("ch1"), u1));
    EXPECT_TRUE(rowExists(QStringLiteral("ch10"), u1));
    EXPECT_TRUE(rowExists(QStringLiteral("ch1"), u2));

    // Same chapter path and user in another book: clearForBook must go by the book, in the cache
    // as well as in the rows.
    QCoro::waitFor(service.persist(QStringLiteral("book-2"), QStringLiteral("ch1"), QStringLiteral("h"), &db,
                                   one(QStringLiteral("ch1"), "《乙》"), u1));
    service.clearForBook(kMentionBook, &db, u1);
    EXPECT_FALSE(service.peekCached(kMentionBook, QStringLiteral("ch10"), QStringLiteral("h")));
    EXPECT_FALSE(rowExists(QStringLiteral("ch10"), u1));
    EXPECT_TRUE(rowExists(QStringLiteral("ch1"), u2));
    EXPECT_TRUE(service.peekCached(QStringLiteral("book-2"), QStringLiteral("ch1"), QStringLiteral("h")));
    EXPECT_TRUE(db.getChapterResource(QStringLiteral("book-2"), QStringLiteral("ch1"), u1));
}
