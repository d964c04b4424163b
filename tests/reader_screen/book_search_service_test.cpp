// BookSearchService over a small book: the paragraph rule, trimming, one hit
// per paragraph, ruby, wrappers, the cap and the excerpt's cut.
#include "navigation_book.h"

#include "epub/book_search_service.h"
#include "epub/epub_v2_resolver.h"

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

const QString kCh1 = QStringLiteral("OEBPS/xhtml/ch1.xhtml");

struct LoadedBook
{
    EpubV2Resolver resolver;
    LoadedBook() { QCoro::waitFor(resolver.load(NavigationBook::build())); }

    QList<BookSearchMatch> search(const QString &query, int max = 50)
    {
        return BookSearchService::search(resolver, query, max, [](const QString &path) { return path + "!"; });
    }
    QStringList nodeIds(const QString &query, int max = 50)
    {
        QStringList ids;
        for (const BookSearchMatch &m : search(query, max))
            ids << m.nodeId;
        return ids;
    }
};

} // namespace

TEST(BookSearchService, FindsParagraphsByTheLengthKeepingCaseInsensitiveRule)
{
    LoadedBook book;
    struct Case
    {
        const char *name;
        QString query;
        QStringList nodeIds;
    };
    const QList<Case> cases{
        {"spaces only find nothing", QStringLiteral("   "), {}},
        // The service trims the query: " cat" finds the paragraph that starts with it.
        {"leading space trimmed", QStringLiteral(" cat"),
         {kCh1 + "_2", kCh1 + "_3", QStringLiteral("OEBPS/text/ch 2.xhtml_2")}},
        {"three occurrences one hit", QStringLiteral("CAT THRICE"), {kCh1 + "_2"}},
        {"ruby base text joins", QStringLiteral("漢字の本です"), {kCh1 + "_7"}},
        {"ruby reading never matches", QStringLiteral("かん"), {}},
        {"across base and reading", QStringLiteral("漢かん"), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(book.nodeIds(c.query), c.nodeIds) << c.name;
}

TEST(BookSearchService, ExcerptIsCutAroundTheFirstOccurrence)
{
    LoadedBook book;
    const QList<BookSearchMatch> hits = book.search(QStringLiteral("cat"));
    ASSERT_FALSE(hits.isEmpty());
    EXPECT_EQ(hits.first().chapterPath, kCh1);
    EXPECT_EQ(hits.first().nodeId, kCh1 + "_2");
    EXPECT_EQ(hits.first().chapterTitle, kCh1 + "!");
    EXPECT_EQ(hits.first().excerpt, QStringLiteral("The cat sat. A cat again, then CAT thrice."));

    // Ten U+0130 before the match: a lower-cased copy would be ten units
    // longer and shift the cut.
    const QString text = NavigationBook::dottedParagraph();
    const QList<BookSearchMatch> dotted = book.search(QStringLiteral("needle"));
    ASSERT_EQ(dotted.size(), 1);
    const qsizetype at = text.indexOf(QStringLiteral("needle"));
    EXPECT_EQ(dotted.first().excerpt, QStringLiteral("...") + text.mid(at - 40, 40 + 6 + 60) + QStringLiteral("..."));
    EXPECT_EQ(BookSearchService::_getSmartExcerpt(text, QStringLiteral("NEEDLE")), dotted.first().excerpt);
}

TEST(BookSearchService, ExcerptKeepsSurrogatePairsWhole)
{
    // U+20BB7 and U+1F600 take two UTF-16 units each; a cut between the
    // halves would leave a lone surrogate (shown as U+FFFD).
    const QString kanji = QString::fromUcs4(U"\U00020BB7");
    const QString smile = QString::fromUcs4(U"\U0001F600");
    const QString needle = QStringLiteral("needle");
    struct Case
    {
        const char *name;
        QString before;
        QString after;
        QString expected;
    };
    // "a" + 25 pairs puts the window's start (40 units back) on the low half
    // of the sixth pair; 59 x's + smiles put its end on a low half.
    const QString pairsBefore = QStringLiteral("a") + kanji.repeated(25) + QStringLiteral("b");
    const QString pairsAfter = QString(59, QLatin1Char('x')) + smile.repeated(3);
    const QList<Case> cases{
        {"start inside a pair", pairsBefore, QStringLiteral(" end"),
         QStringLiteral("...") + kanji.repeated(20) + QStringLiteral("b") + needle + QStringLiteral(" end")},
        {"end inside a pair", QStringLiteral("go "), pairsAfter,
         QStringLiteral("go ") + needle + QString(59, QLatin1Char('x')) + smile + QStringLiteral("...")},
        {"both inside pairs", pairsBefore, pairsAfter,
         QStringLiteral("...") + kanji.repeated(20) + QStringLiteral("b") + needle + QString(59, QLatin1Char('x')) +
             smile + QStringLiteral("...")},
        {"cut between pairs stays", kanji.repeated(30), smile.repeated(40),
         QStringLiteral("...") + kanji.repeated(20) + needle + smile.repeated(30) + QStringLiteral("...")},
    };
    for (const Case &c : cases) {
        const QString excerpt = BookSearchService::_getSmartExcerpt(c.before + needle + c.after, needle);
        EXPECT_EQ(excerpt, c.expected) << c.name;
        EXPECT_TRUE(QStringView(excerpt).isValidUtf16()) << c.name;
    }
}

TEST(BookSearchService, WrappersAreWalkedIntoAndTheCapHolds)
{
    LoadedBook book;
    // The list (12) and its item (13) hold numbered paragraphs: only those
    // (14, 15) are hits; so is the body (0) for every paragraph.
    EXPECT_EQ(book.nodeIds(QStringLiteral("wrapword")), (QStringList{kCh1 + "_14", kCh1 + "_15"}));
    const QList<QPair<int, QString>> paragraphs = BookSearchService::collectParagraphs(kCh1, book.resolver);
    ASSERT_GE(paragraphs.size(), 13);
    EXPECT_EQ(paragraphs.first(), (QPair<int, QString>{1, QStringLiteral("Part One")}));
    EXPECT_EQ(paragraphs.at(6), (QPair<int, QString>{7, QStringLiteral("漢字の本です。")}));
    for (const auto &p : paragraphs)
        EXPECT_FALSE(p.first == 0 || p.first == 10 || p.first == 12 || p.first == 13) << p.first;
    EXPECT_EQ(book.nodeIds(QStringLiteral("cat"), 2), (QStringList{kCh1 + "_2", kCh1 + "_3"}));
    EXPECT_TRUE(BookSearchService::collectParagraphs(QStringLiteral("OEBPS/missing.xhtml"), book.resolver).isEmpty());
}
