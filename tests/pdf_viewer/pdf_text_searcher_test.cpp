// The PDF text searcher without a view: its matching (case, folded
// compatibility ideographs, kept offsets), its walk in page order, a newer
// query abandoning the older one, and moving between matches.
#include "features/pdf_reader/pdf_text_searcher.h"
#include "pdf/pdf_text_cache.h"

#include <QCoreApplication>
#include <QPromise>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

PdfPageText searcherPageText(int page, const QString &text)
{
    PdfPageText pageText;
    pageText.pageNumber = page;
    pageText.text = text;
    for (int i = 0; i < text.size(); ++i)
        pageText.charRects.append(PdfTextRect{10.0 * i, 700.0, 10.0 * i + 8, 688.0});
    return pageText;
}

// Page texts answered when the test says so; counts what was asked for.
struct ScriptedPages
{
    QHash<int, QString> texts;
    QList<int> asked;
    QList<std::shared_ptr<QPromise<std::optional<PdfPageText>>>> pending;
    QList<int> pendingPages;

    PdfTextSearcher::PageTextSource source()
    {
        return [this](int page) {
            asked.append(page);
            auto promise = std::make_shared<QPromise<std::optional<PdfPageText>>>();
            promise->start();
            pending.append(promise);
            pendingPages.append(page);
            return promise->future();
        };
    }

    // Answers the oldest pending load.
    void answerNext()
    {
        ASSERT_FALSE(pending.isEmpty());
        auto promise = pending.takeFirst();
        const int page = pendingPages.takeFirst();
        promise->addResult(texts.contains(page) ? std::optional<PdfPageText>(searcherPageText(page, texts[page]))
                                                : std::nullopt);
        promise->finish();
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
};

} // namespace

TEST(PdfTextSearcherTest, MatchesKeepOffsetsAndFoldCompatibilityIdeographs)
{
    struct Case
    {
        const char *name;
        QString text;
        QString query;
        QList<std::pair<int, int>> expected;
    };
    const QList<Case> cases = {
        {"case-insensitive, not overlapping", QStringLiteral("Alpha alpha ALPHAalpha"), QStringLiteral("alpha"),
         {{0, 5}, {6, 11}, {12, 17}, {17, 22}}},
        {"Kangxi radical sun stands for the ideograph", QString(QChar(0x2F47)) + QStringLiteral("本の話"),
         QStringLiteral("日本"), {{0, 2}}},
        {"query written with the radical", QStringLiteral("今日本"), QString(QChar(0x2F47)), {{1, 2}}},
        {"compatibility ideograph U+F900", QStringLiteral("x") + QString(QChar(0xF900)) + QStringLiteral("y"),
         QString(QChar(0x8C48)), {{1, 2}}},
        {"nothing found", QStringLiteral("beta"), QStringLiteral("gamma"), {}},
        // Page-text ranges: the broken word's both parts, hyphen and line
        // break between them.
        {"a word broken with a hyphen at a line end", QStringLiteral("consectetuer adip-\niscing elit"),
         QStringLiteral("adipiscing"), {{13, 25}}},
        {"a compound broken at its own hyphen, as typed", QStringLiteral("a well-\nknown fact"),
         QStringLiteral("well-known"), {{2, 13}}},
        {"a compound broken at its own hyphen, joined", QStringLiteral("a well-\nknown fact"),
         QStringLiteral("wellknown"), {{2, 13}}},
        {"a hyphen of the word stays", QStringLiteral("Jean-\nPaul and Jean-Paul"), QStringLiteral("jean-paul"),
         {{0, 10}, {15, 24}}},
        {"words on two lines", QStringLiteral("Lorem ipsum\ndolor"), QStringLiteral("ipsum dolor"), {{6, 17}}},
        {"empty query", QStringLiteral("beta"), QString(), {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PdfTextSearcher::findMatches(c.text, c.query), c.expected) << c.name;
    // Folding never changes the length, so offsets stay offsets of the page text.
    const QString mixed = QString(QChar(0x2F47)) + QString(QChar(0xF900)) + QStringLiteral("abc");
    EXPECT_EQ(PdfTextSearcher::foldCompatibilityIdeographs(mixed).size(), mixed.size());
}

TEST(PdfTextSearcherTest, WalksInPageOrderAFewPagesAheadAndNotifiesAsItGoes)
{
    ScriptedPages pages;
    pages.texts = {{1, QStringLiteral("one cat")}, {3, QStringLiteral("cat and cat")}};
    PdfTextSearcher searcher(nullptr, 6, pages.source());
    int notes = 0;
    QObject::connect(&searcher, &PdfTextSearcher::changed, [&] { ++notes; });
    searcher.startTextSearch(QStringLiteral("cat"));
    EXPECT_TRUE(searcher.isSearching());
    // The walk keeps a few loads asked for, in page order, and asks for the
    // next page as each one answers: never more than the text cache holds.
    static_assert(PdfTextSearcher::kPagesAhead == 4 && PdfTextSearcher::kPagesAhead < PdfTextCache::capacity);
    EXPECT_EQ(pages.asked, QList<int>({1, 2, 3, 4}));
    pages.answerNext();
    EXPECT_EQ(pages.asked, QList<int>({1, 2, 3, 4, 5}));
    EXPECT_EQ(searcher.matches().size(), 1);
    EXPECT_TRUE(searcher.isSearching());
    while (!pages.pending.isEmpty())
        pages.answerNext();
    EXPECT_EQ(pages.asked, QList<int>({1, 2, 3, 4, 5, 6}));
    EXPECT_FALSE(searcher.isSearching());
    ASSERT_EQ(searcher.matches().size(), 3);
    EXPECT_EQ(searcher.matches()[2], (PdfTextSearcher::Match{3, QStringLiteral("cat and cat"), 8, 11, {}}));
    EXPECT_GE(notes, 3);

    // Next and previous wrap around; an index out of range changes nothing.
    searcher.goToNextMatch();
    EXPECT_EQ(searcher.currentIndex(), 0);
    searcher.goToPreviousMatch();
    EXPECT_EQ(searcher.currentIndex(), 2);
    searcher.goToMatchOfIndex(1);
    EXPECT_EQ(searcher.currentIndex(), 1);
    searcher.goToMatchOfIndex(3);
    EXPECT_EQ(searcher.currentIndex(), 1);

    searcher.resetTextSearch();
    EXPECT_TRUE(searcher.matches().isEmpty());
    EXPECT_FALSE(searcher.currentIndex());
    EXPECT_FALSE(searcher.isSearching());
}

TEST(PdfTextSearcherTest, ANewerQueryDuringASearchLeavesOnlyItsResults)
{
    ScriptedPages pages;
    pages.texts = {{1, QStringLiteral("old new")}, {2, QStringLiteral("old new old")}};
    PdfTextSearcher searcher(nullptr, 2, pages.source());
    searcher.startTextSearch(QStringLiteral("old"));
    pages.answerNext(); // page 1 for "old"
    EXPECT_EQ(searcher.matches().size(), 1);
    searcher.startTextSearch(QStringLiteral("new"));
    EXPECT_TRUE(searcher.matches().isEmpty());
    // The old walk's page 2 answers late: ignored, and it asks for nothing more.
    while (!pages.pending.isEmpty())
        pages.answerNext();
    EXPECT_FALSE(searcher.isSearching());
    ASSERT_EQ(searcher.matches().size(), 2);
    for (const PdfTextSearcher::Match &match : searcher.matches())
        EXPECT_EQ(match.pageText.mid(match.start, match.end - match.start), QStringLiteral("new"));
}
