/*
 * Checks how detected book mentions are hashed, cached in memory and stored in the database per
 * chapter, user and text version. The content hash ties a result to the exact text it was found
 * in, so an edited chapter finds nothing. Persisting fills both the cache and the table; a second
 * service with an empty cache shows what the table alone gives back. Stored values that can't be
 * read must raise an exception to the caller instead of passing for an empty result.
 */
#include "../database/database_test_support.h"

#include "reader_stores/book_mention_resource_service.h"
#include "core/utils/hash_utils.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// The detection time is fixed so that a record read back from the database can be compared for
// equality with the one that was stored.
BookMentionRecord mention(const QString &paragraph, int start, int end, const QString &title)
{
    BookMentionRecord r;
    r.paragraphNodeId = paragraph;
    r.start = start;
    r.end = end;
    r.title = title;
    r.detectedAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0));
    return r;
}

const QString kBook = QStringLiteral("book-1");
const QString kPath = QStringLiteral("OEBPS/ch1.xhtml");

// Whether reading the stored mentions failed with an exception.
QCoro::Task<bool> readFails(BookMentionResourceService &service, AppDatabase *database, QString bookUuid,
                            QString path)
{
    bool failed = false;
    try {
        QCoro::Task<std::optional<QList<BookMentionRecord>>> read =
            service.getPersisted(bookUuid, path, QStringLiteral("h1"), database, QStringLiteral("u1"));
        const auto records = co_await read;
        (void)records;
    } catch (const std::exception &) {
        failed = true;
    }
    co_return failed;
}

TEST(BookMentionResourceService, ContentHashTrimsAndOrdersByIndex)
{
    // The map is written as 2, 0, 1 with stray blanks, and still hashes like "first", "second" and
    // "third" joined by line breaks. Neither the order of the paragraphs nor the space around them
    // may make the same text look edited.
    const QString expected = HashUtils::sha256Hex(QStringLiteral("first\nsecond\nthird"));
    EXPECT_EQ(BookMentionResourceService::contentHashForParagraphs(
                  QMap<int, QString>{{2, QStringLiteral(" third ")}, {0, QStringLiteral("first")},
                                     {1, QStringLiteral("\tsecond\n")}}),
              expected);
    // The resolver's list (order of first appearance) hashes the same.
    EXPECT_EQ(BookMentionResourceService::contentHashForParagraphs(QList<QPair<int, QString>>{
                  {1, QStringLiteral("second")}, {0, QStringLiteral("first")}, {2, QStringLiteral("third")}}),
              expected);
    EXPECT_NE(BookMentionResourceService::contentHashForParagraphs(QMap<int, QString>{{0, QStringLiteral("first")}}),
              expected);
}

TEST(BookMentionResourceService, PersistCachesAndStoresForThatChapterVersion)
{
    FreshDatabase fresh;
    BookMentionResourceService service;
    // The first and third records share a paragraph and the second lies between them. The cache
    // groups them, so paragraph 0 holds records 0 and 2 in that order, while the database read
    // further down has to return the flat list in its original order.
    const QList<BookMentionRecord> records{mention(kPath + "_0", 0, 4, QStringLiteral("『Kokoro』")),
                                           mention(kPath + "_3", 2, 9, QStringLiteral("『Sanshiro』")),
                                           mention(kPath + "_0", 8, 12, QStringLiteral("『Mon』"))};
    EXPECT_EQ(service.peekCached(kBook, kPath, QStringLiteral("h1")), std::nullopt);
    QCoro::waitFor(service.persist(kBook, kPath, QStringLiteral("h1"), fresh.db.get(), records, QStringLiteral("u1")));

    const std::optional<BookMentionsByParagraph> cached = service.peekCached(kBook, kPath, QStringLiteral("h1"));
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->value(kPath + "_0"), (QList<BookMentionRecord>{records[0], records[2]}));
    EXPECT_EQ(service.peekCached(kBook, kPath, QStringLiteral("h2")), std::nullopt);

    const std::optional<ChapterResource> row = fresh.db->getChapterResource(kBook, kPath, QStringLiteral("u1"));
    ASSERT_TRUE(row);
    // The id is made of book, chapter, user and kind, but not of the hash. That is why persisting
    // under "h2" later replaces this row instead of adding a second one.
    EXPECT_EQ(row->id, kBook + "::" + kPath + "::u1::book_mentions::default");
    EXPECT_EQ(row->resourceType, QStringLiteral("book_mentions"));
    EXPECT_EQ(row->contentHash, QStringLiteral("h1"));

    // Another window (a fresh service) reads it back from the database.
    BookMentionResourceService other;
    const auto stored =
        QCoro::waitFor(other.getPersisted(kBook, kPath, QStringLiteral("h1"), fresh.db.get(), QStringLiteral("u1")));
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, records);
    EXPECT_TRUE(other.peekCached(kBook, kPath, QStringLiteral("h1")));

    // Edited text (another hash) and another user find nothing.
    EXPECT_EQ(QCoro::waitFor(other.getPersisted(kBook, kPath, QStringLiteral("h2"), fresh.db.get(), QStringLiteral("u1"))),
              std::nullopt);
    // `other` has cached "h1" by now, and peekCached asks for no user. The read for "u2" still has
    // to come back empty, so that cache entry must not answer for another user.
    EXPECT_EQ(QCoro::waitFor(other.getPersisted(kBook, kPath, QStringLiteral("h1"), fresh.db.get(), QStringLiteral("u2"))),
              std::nullopt);

    // Persisting again replaces the row.
    QCoro::waitFor(service.persist(kBook, kPath, QStringLiteral("h2"), fresh.db.get(), {}, QStringLiteral("u1")));
    EXPECT_EQ(fresh.db->getChapterResources(kBook, QStringLiteral("u1")).size(), 1u);
    // An empty result is stored and found again as an empty list, which is not the same as
    // nullopt. The first means the chapter was searched without finds, the second that no result
    // exists for this text.
    const auto empty =
        QCoro::waitFor(other.getPersisted(kBook, kPath, QStringLiteral("h2"), fresh.db.get(), QStringLiteral("u1")));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->isEmpty());
}

TEST(BookMentionResourceService, MalformedStoredValueReachesTheCaller)
{
    FreshDatabase fresh;
    // Three ways to be malformed: text that isn't JSON, a list whose entry lacks fields, and an
    // object where a list is expected. The row is written straight to the table under the
    // service's own row id and hash, so the read does find it and fails on the value alone.
    // Nothing may be left in the cache afterwards.
    for (const char *value : {"{not json", R"([{"s":1}])", R"({"p":"x"})"}) {
        SCOPED_TRACE(value);
        ChapterResourcesCompanion others;
        others.userId = QStringLiteral("u1");
        others.resourceValue = std::optional<QString>(QString::fromUtf8(value));
        others.contentHash = std::optional<QString>(QStringLiteral("h1"));
        fresh.db->upsertChapterResource(ChapterResourcesCompanion::insert(
            BookMentionResourceService::rowId(kBook, kPath, QStringLiteral("u1")), kBook, kPath,
            QStringLiteral("book_mentions"), others));
        BookMentionResourceService service;
        EXPECT_TRUE(QCoro::waitFor(readFails(service, fresh.db.get(), kBook, kPath)));
        EXPECT_EQ(service.peekCached(kBook, kPath, QStringLiteral("h1")), std::nullopt);
    }
}

} // namespace
