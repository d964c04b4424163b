// The per-chapter store of book mentions: memory cache and database rows.
#include "core/database/app_database.h"
#include "reader_stores/book_mention_resource_service.h"
#include "support/temp_documents.h"

#include <gtest/gtest.h>

#include <QDir>

#include <qcoro/qcorotask.h>

namespace {

// Checks that a chapter's mentions are found by a hash of its text, kept in a memory cache and
// stored in a database row. One service object writes, and a second one with an empty cache reads
// the same database, so what it returns first has to come from the row. The helper here builds a
// record whose end is its start plus the title's length in UTF-16 units: start 3 and the five-unit
// 『こころ』 give end 8.
BookMentionRecord mention(const QString &node, int start, const QString &title)
{
    return BookMentionRecord{node, start, start + int(title.size()), title, BookMentionSource::titleBracket,
                             QDateTime(QDate(2024, 5, 1), QTime(10, 0), Qt::UTC), std::nullopt};
}

TEST(MentionStoreTest, ContentHashFollowsTextAndParagraphOrder)
{
    using S = BookMentionResourceService;
    const QList<QPair<int, QString>> texts{{0, QStringLiteral("a")}, {1, QStringLiteral("b")}};
    const QList<QPair<int, QString>> shuffled{{1, QStringLiteral("b")}, {0, QStringLiteral("a")}};
    // Joined together, these paragraphs give the same "ab" as the first list, so a hash over the
    // bare concatenation would fail the inequality below.
    const QList<QPair<int, QString>> moved{{0, QStringLiteral("ab")}, {1, QString()}};
    EXPECT_EQ(S::contentHashForParagraphs(texts), S::contentHashForParagraphs(shuffled)) << "index order";
    EXPECT_NE(S::contentHashForParagraphs(texts), S::contentHashForParagraphs(moved));
    EXPECT_EQ(S::contentHashForParagraphs(texts).size(), 64);
}

TEST(MentionStoreTest, PersistedMentionsComeBackForTheSameChapterVersionOnly)
{
    TempDocuments home;
    AppDatabase db(QueryExecutor::forFile(QDir(home.documentsFolder()).filePath(QStringLiteral("quorvel.sqlite"))));
    const QList<BookMentionRecord> first{mention("c.xhtml_1", 3, QStringLiteral("『こころ』"))};
    const QList<BookMentionRecord> second{mention("c.xhtml_2", 0, QStringLiteral("『坊っちゃん』")),
                                          mention("c.xhtml_4", 7, QStringLiteral("『草枕』"))};

    BookMentionResourceService writer;
    EXPECT_FALSE(writer.peekCached("book", "c.xhtml", "h1"));
    QCoro::waitFor(writer.persist("book", "c.xhtml", "h1", &db, first, "user"));
    // The cache holds the mentions grouped by paragraph, whereas getPersisted below hands back the
    // flat list.
    EXPECT_EQ(writer.peekCached("book", "c.xhtml", "h1"), BookMentionResourceService::groupByParagraph(first));
    // Storing again replaces the chapter's row.
    QCoro::waitFor(writer.persist("book", "c.xhtml", "h2", &db, second, "user"));
    EXPECT_EQ(db.getChapterResources("book", "user").size(), 1u);

    BookMentionResourceService reader; // another window
    struct Case
    {
        const char *name;
        QString hash;
        QString user;
        std::optional<QList<BookMentionRecord>> expected;
    };
    const Case cases[] = {
        {"same version", "h2", "user", second},
        {"older version", "h1", "user", std::nullopt},
        {"another user", "h2", "guest", std::nullopt},
    };
    // The cases share one reader and their order matters: the first leaves h2 in its cache, and
    // the guest case then asks for that same h2 and must still get nothing.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(QCoro::waitFor(reader.getPersisted("book", "c.xhtml", k.hash, &db, k.user)), k.expected);
    }
    EXPECT_EQ(reader.peekCached("book", "c.xhtml", "h2"), BookMentionResourceService::groupByParagraph(second))
        << "cached after the read";
    EXPECT_FALSE(reader.peekCached("book", "c.xhtml", "h1"));
}

} // namespace
