// BookSemanticIndex over small EPUB books and the hashing embedder: the
// coverage growing five chapters per search, empty chapters, the per-chapter
// cap, the missing model, shared indexes and a chapter that fails.
#include "hashing_test_embedder.h"

#include "features/ai_context/book_semantic_index.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "epub/epub_v2_resolver.h"
#include "native_bridge/native_bridge.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

// One spine entry of a test book. Its file name comes from its position in the list, so tests find
// a chapter again by index.
struct IndexChapter
{
    QString title;
    QStringList paragraphs; // none: a chapter without text
};

// Takes a zero-based index and gives a one-based name: 0 becomes OEBPS/c1.xhtml, 4 becomes
// OEBPS/c5.xhtml. It must stay in step with the hrefs that indexBook writes.
QString indexChapterFile(int i)
{
    return QStringLiteral("OEBPS/c%1.xhtml").arg(i + 1);
}

// Builds a complete EPUB 2 archive in memory. Paragraph text goes into the XHTML unescaped, so a
// test paragraph must not hold markup characters such as & or <.
QByteArray indexBook(const QList<IndexChapter> &chapters)
{
    QString manifest;
    QString spine;
    // Manifest and spine grow together with the same ids. The spine order is the reading order
    // that the index tests count on.
    for (int i = 0; i < chapters.size(); ++i) {
        // The href is relative to the folder of content.opf, so it lacks the OEBPS/ prefix that
        // indexChapterFile adds for the path inside the archive.
        manifest += QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(i + 1);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i + 1);
    }
    ZipBuilder zip;
    // EPUB wants mimetype as the first entry of the archive, so it goes in before everything else.
    // For the OPF, the two-argument arg() fills %1 and %2 in a single pass, so the manifest text
    // is not searched again for placeholders.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             QStringLiteral(R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">s</dc:identifier><dc:title>Index</dc:title><dc:language>en</dc:language></metadata><manifest>%1</manifest><spine>%2</spine></package>)")
                 .arg(manifest, spine)
                 .toUtf8());
    for (int i = 0; i < chapters.size(); ++i) {
        QString body;
        for (const QString &p : chapters[i].paragraphs)
            body += QStringLiteral("<p>") + p + QStringLiteral("</p>");
        // A chapter without paragraphs still gets a well-formed file and its place in the spine.
        // It therefore counts towards totalChapters although it yields no chunk.
        if (body.isEmpty())
            body = QStringLiteral("<div></div>");
        zip.add(indexChapterFile(i),
                (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                "<head><title>t</title></head><body>")
                 + body + QStringLiteral("</body></html>"))
                    .toUtf8());
    }
    return zip.build();
}

// About 950 units: one paragraph makes one chunk.
QString indexParagraph(const QString &word)
{
    QString text;
    // Whole sentences are added until the limit is reached, so the result overshoots a little.
    // With "weakA" a sentence has 32 units: 30 rounds give 960, and trimming the last space leaves
    // 959.
    while (text.size() < 940)
        text += QStringLiteral("A %1 here and a %1 there. ").arg(word);
    return text.trimmed();
}

// googletest builds a new fixture for each test, so the embedder's counters start afresh and no
// index is carried over from another test's window.
struct IndexWorld : ::testing::Test
{
    QObject window;
    // Shared with the provider source, so the test can read the call counters and change the
    // behaviour of the very object the index uses.
    std::shared_ptr<HashingTestEmbedder> embedder = std::make_shared<HashingTestEmbedder>();
    // Read each time the source is called, not when it is made, so a test can take the model away
    // between two searches on the same index.
    bool modelReady = true;
    EpubV2Resolver resolver;

    // Blocks until the book is loaded. Tests call it before searching, because search reads the
    // chapters through this resolver.
    void load(const QList<IndexChapter> &chapters) { QCoro::waitFor(resolver.load(indexBook(chapters))); }

    // A coroutine keeps its by-value parameters in its own frame, so the provider stays alive
    // until the task ends. A capturing lambda written as a coroutine would instead reach for
    // captures that may be gone with the lambda.
    static QCoro::Task<std::shared_ptr<TextEmbeddingProvider>> give(std::shared_ptr<TextEmbeddingProvider> provider)
    {
        co_return provider;
    }
    // The lambda captures the fixture itself, so the source must not be called once the fixture is
    // destroyed. Without the model it hands out a null provider.
    BookSemanticIndex::ProviderSource source()
    {
        return [this] { return give(modelReady ? embedder : nullptr); };
    }
    // Asking again with the same key gives back the same index, so a test may call index() after a
    // search to inspect what that search stored.
    BookSemanticIndex *index(const QString &key = QStringLiteral("uuid-1"))
    {
        return BookSemanticIndex::forBook(window, key, source());
    }
    // Runs one search to its end and returns either its value or its error. The book uuid stays
    // "uuid-1" whichever index is passed. The "T:" prefix keeps a title from the title function
    // apart from a bare path.
    TaskOutcome<BookSemanticSearchOutcome> search(BookSemanticIndex *on, const QString &query, int wanted = 10)
    {
        return awaitOutcome(on->search(QStringLiteral("uuid-1"), QStringLiteral("Index"), QStringLiteral("Ann Author"),
                                       &resolver, [](const QString &path) { return QStringLiteral("T:") + path; },
                                       query, wanted));
    }
};

// Each chapter is one short paragraph and so one chunk. Both places take the same number: index 1
// gives "Chapter 2 talks of word2.", which makes every chapter's text different.
QList<IndexChapter> numberedIndexChapters(int n)
{
    QList<IndexChapter> chapters;
    for (int i = 0; i < n; ++i)
        chapters << IndexChapter{QString(), {QStringLiteral("Chapter %1 talks of word%1.").arg(i + 1)}};
    return chapters;
}

} // namespace

TEST_F(IndexWorld, EachSearchIndexesAtMostFiveMoreChaptersInReadingOrder)
{
    load(numberedIndexChapters(12));
    BookSemanticIndex *books = index();
    struct Step
    {
        int indexed;
        QString lastPath;
    };
    // Twelve chapters at five per search go 5, 10, 12. The fourth search finds nothing left to
    // index and must leave both the count and the last path as they were.
    const Step steps[] = {{5, indexChapterFile(4)}, {10, indexChapterFile(9)}, {12, indexChapterFile(11)},
                          {12, indexChapterFile(11)}};
    int batches = 0;
    for (const Step &step : steps) {
        const auto outcome = search(books, QStringLiteral("word2"));
        ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
        EXPECT_EQ(outcome.value->indexedChapters, step.indexed);
        EXPECT_EQ(outcome.value->totalChapters, 12);
        EXPECT_FALSE(outcome.value->modelUnavailable);
        // The paths are listed in the order of indexing, so the last one shows where this search
        // stopped.
        EXPECT_EQ(books->indexedChapterPaths().last(), step.lastPath);
        batches = embedder->batchCalls;
    }
    // One batch per chapter, never one again for a chapter already indexed.
    EXPECT_EQ(batches, 12);
    // Each of the four searches embeds its query once, even the last one, which had no chapter
    // left to index.
    EXPECT_EQ(embedder->queryCalls, 4);
    QStringList expected;
    for (int i = 0; i < 12; ++i)
        expected << indexChapterFile(i);
    EXPECT_EQ(books->indexedChapterPaths(), expected);

    // The query repeats the paragraph of chapter 2 word for word, so with a single hit wanted that
    // chapter has to win.
    const auto outcome = search(books, QStringLiteral("Chapter 2 talks of word2."), 1);
    ASSERT_TRUE(outcome.value);
    ASSERT_EQ(outcome.value->matches.size(), 1);
    const SemanticMatch &best = outcome.value->matches.first();
    EXPECT_EQ(best.chapterPath, indexChapterFile(1));
    EXPECT_EQ(best.chapterTitle, QStringLiteral("T:") + indexChapterFile(1));
    // A chunk's text opens with the chapter title on a line of its own, followed by the paragraph.
    EXPECT_EQ(best.text, QStringLiteral("T:%1\nChapter 2 talks of word2.").arg(indexChapterFile(1)));
    // The expected paragraph is read back from the index, so the test does not depend on how the
    // resolver numbers paragraphs.
    EXPECT_EQ(best.paragraphIndex, books->chunksOf(indexChapterFile(1)).first().startParagraph);
    EXPECT_GT(best.score, 0.7);
}

// Eight chapters, the first two empty. The first search takes c1 to c5: two empty ones and three
// with text, hence five indexed but only three batches.
TEST_F(IndexWorld, LeadingChaptersWithoutTextAreIndexedEmptyAndSpendTheBudget)
{
    QList<IndexChapter> chapters{IndexChapter{}, IndexChapter{}};
    // The numbered texts are shifted by two files here: "Chapter 1 talks of word1." sits in
    // c3.xhtml.
    chapters += numberedIndexChapters(6);
    load(chapters);
    BookSemanticIndex *books = index();
    const auto first = search(books, QStringLiteral("word1"));
    ASSERT_TRUE(first.value) << first.error.value_or(QString()).toStdString();
    EXPECT_EQ(first.value->indexedChapters, 5);
    EXPECT_EQ(first.value->totalChapters, 8);
    EXPECT_TRUE(books->chunksOf(indexChapterFile(0)).isEmpty());
    EXPECT_EQ(embedder->batchCalls, 3); // the empty chapters ask the model nothing
    for (const SemanticMatch &match : first.value->matches)
        EXPECT_NE(match.chapterPath, indexChapterFile(0));

    // The second search takes the remaining c6 to c8, which completes the eight.
    const auto second = search(books, QStringLiteral("word1"));
    ASSERT_TRUE(second.value);
    EXPECT_EQ(second.value->indexedChapters, 8);
}

// Eight hits are wanted from twelve chunks, yet five come back: three of the ten in the first
// chapter, because of the cap, and both from the second.
TEST_F(IndexWorld, AtMostThreeHitsPerChapterBestFirst)
{
    QStringList strong;
    for (int i = 0; i < 10; ++i)
        strong << indexParagraph(QStringLiteral("strong%1").arg(i));
    load({IndexChapter{QString(), strong},
          IndexChapter{QString(), {indexParagraph(QStringLiteral("weakA")), indexParagraph(QStringLiteral("weakB"))}}});
    // Fixes the score by the words in a text, so the ranking does not hang on how the hashing
    // happens to fall.
    embedder->score = [](const QString &text) -> std::optional<double> {
        // weakB is tested before weakA because the second weak chunk also carries the tail of the
        // first. The other way round, both chunks would score 0.5 and their order would prove
        // nothing.
        if (text.contains(QStringLiteral("weakB")))
            return 0.4;
        if (text.contains(QStringLiteral("weakA")))
            return 0.5;
        // A chunk holds its own paragraph and the tail of the one before:
        // its own (the later) number counts. Later chunks score a little
        // higher, so the order is plain.
        for (int i = 9; i >= 0; --i)
            if (text.contains(QStringLiteral("strong%1").arg(i)))
                return 0.8 + 0.01 * i;
        return std::nullopt;
    };
    const auto outcome = search(index(), QStringLiteral("anything"), 8);
    ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
    const QList<SemanticMatch> &hits = outcome.value->matches;
    ASSERT_EQ(hits.size(), 5);
    const QString first = indexChapterFile(0);
    const QString second = indexChapterFile(1);
    EXPECT_EQ((QStringList{hits[0].chapterPath, hits[1].chapterPath, hits[2].chapterPath, hits[3].chapterPath,
                           hits[4].chapterPath}),
              (QStringList{first, first, first, second, second}));
    // (The index keeps 32-bit floats.)
    EXPECT_NEAR(hits[0].score, 0.89, 1e-6);
    // The three kept are strong9, strong8 and strong7 with 0.89, 0.88 and 0.87. strong0 to strong6
    // score 0.80 to 0.86, better than the weak chunks, and are dropped only by the cap.
    EXPECT_NEAR(hits[2].score, 0.87, 1e-6);
    EXPECT_NEAR(hits[3].score, 0.5, 1e-6);
    EXPECT_NEAR(hits[4].score, 0.4, 1e-6);
    // Chunk 9 is the paragraph strong9, which holds as long as each paragraph makes exactly one
    // chunk.
    EXPECT_EQ(hits[0].paragraphIndex, index()->chunksOf(first)[9].startParagraph);
}

TEST_F(IndexWorld, WithoutTheModelNothingIsIndexedAndTheFlagIsSet)
{
    load(numberedIndexChapters(7));
    BookSemanticIndex *books = index();
    // This search, with the model present, indexes five of the seven chapters. The next one must
    // neither lose these nor go on to the other two.
    ASSERT_TRUE(search(books, QStringLiteral("word1")).value);
    modelReady = false;
    const auto outcome = search(books, QStringLiteral("word1"));
    ASSERT_TRUE(outcome.value);
    EXPECT_TRUE(outcome.value->modelUnavailable);
    EXPECT_TRUE(outcome.value->matches.isEmpty());
    EXPECT_EQ(outcome.value->indexedChapters, 5);
    EXPECT_EQ(outcome.value->totalChapters, 7);
    EXPECT_EQ(books->indexedChapterCount(), 5);
    // Still the one query of the first search: without a model the second never got as far as
    // embedding its query.
    EXPECT_EQ(embedder->queryCalls, 1);

    // The window's real local model, with nothing downloaded, answers the same.
    TempDocuments docs;
    // A window of its own is needed: the same key in the fixture's window would return the index
    // that already holds five chapters.
    QObject otherWindow;
    NativeBridge bridge;
    LocalEmbeddingModelManager models(docs.root(), &bridge, nullptr, QStringLiteral("http://127.0.0.1:9"));
    BookSemanticIndex *local =
        BookSemanticIndex::forBook(otherWindow, QStringLiteral("uuid-1"), BookSemanticIndex::localModelSource(models, bridge));
    const auto unavailable = awaitOutcome(local->search(std::nullopt, QStringLiteral("Index"), std::nullopt, &resolver,
                                                        {}, QStringLiteral("q"), 5));
    ASSERT_TRUE(unavailable.value) << unavailable.error.value_or(QString()).toStdString();
    EXPECT_TRUE(unavailable.value->modelUnavailable);
    EXPECT_EQ(unavailable.value->indexedChapters, 0);
}

// Compares pointers: the same window and key must give the very same object, while another key or
// another window must give a different one.
TEST_F(IndexWorld, ReadersOfOneBookShareAnIndexKeyedByUuidOrTitle)
{
    BookSemanticIndex *a = index(QStringLiteral("uuid-1"));
    EXPECT_EQ(index(QStringLiteral("uuid-1")), a);
    EXPECT_NE(index(QStringLiteral("Some Title")), a);
    EXPECT_EQ(index(QStringLiteral("Some Title")), index(QStringLiteral("Some Title")));
    // Another window has its own.
    QObject otherWindow;
    EXPECT_NE(BookSemanticIndex::forBook(otherWindow, QStringLiteral("uuid-1"), source()), a);

    // A book without uuid: its chunks carry the title as the book.
    load(numberedIndexChapters(2));
    // The key equals the title passed to search below, as for a book that has no uuid to be known
    // by.
    BookSemanticIndex *titled = index(QStringLiteral("Index"));
    const auto outcome = awaitOutcome(titled->search(std::nullopt, QStringLiteral("Index"), std::nullopt, &resolver,
                                                     {}, QStringLiteral("word1"), 1));
    ASSERT_TRUE(outcome.value) << outcome.error.value_or(QString()).toStdString();
    ASSERT_EQ(outcome.value->matches.size(), 1);
    // Without a title function the path is the title.
    EXPECT_TRUE(outcome.value->matches[0].text.startsWith(indexChapterFile(0) + QLatin1Char('\n')));
}

// The third of four chapters fails. The two before it stay indexed, and the fourth is not reached
// in that search.
TEST_F(IndexWorld, AChapterThatFailsIsLeftOutAndIndexedByTheNextSearch)
{
    QList<IndexChapter> chapters = numberedIndexChapters(4);
    chapters[2].paragraphs = QStringList{QStringLiteral("A poison paragraph.")};
    load(chapters);
    BookSemanticIndex *books = index();
    embedder->failWord = QStringLiteral("poison");
    const auto failed = search(books, QStringLiteral("word1"));
    // The whole search ends with the embedder's error, although two chapters were indexed on the
    // way.
    ASSERT_TRUE(failed.error);
    EXPECT_EQ(*failed.error, QStringLiteral("embedder refused: poison"));
    EXPECT_EQ(books->indexedChapterPaths(), (QStringList{indexChapterFile(0), indexChapterFile(1)}));

    embedder->failWord.clear();
    // Takes up chapters 3 and 4, which brings the count to four. The best hit for the refused word
    // shows that the failed chapter is now really searchable.
    const auto next = search(books, QStringLiteral("poison"), 1);
    ASSERT_TRUE(next.value) << next.error.value_or(QString()).toStdString();
    EXPECT_EQ(next.value->indexedChapters, 4);
    ASSERT_EQ(next.value->matches.size(), 1);
    EXPECT_EQ(next.value->matches[0].chapterPath, indexChapterFile(2));
}

namespace {

// Makes a chapter for ranking without any book or embedder. Chunk 1 of path "b" gets the text
// "b1", so a result names its origin, and the title is the path in upper case.
BookSemanticIndex::ChapterVectors rankedChapter(const QString &path, const QList<QVector<double>> &vectors)
{
    BookSemanticIndex::ChapterVectors chapter;
    chapter.path = path;
    chapter.title = path.toUpper();
    for (int i = 0; i < vectors.size(); ++i) {
        ChapterChunk chunk;
        chunk.index = i;
        // Steps of ten keep the paragraph number apart from the chunk index, so mixing up the two
        // would show.
        chunk.startParagraph = 10 * i;
        chunk.text = path + QString::number(i);
        chapter.chunks << chunk;
        // One vector per chunk, added in the same order, so vector i belongs to chunk i.
        chapter.addVector(vectors[i]);
    }
    return chapter;
}

// A vector of length 1 whose product with the query (1, 0) is the score itself: 0.5 gives about
// (0.5, 0.866). The score must lie between -1 and 1, or the square root is not a number.
QVector<double> scoredAt(double score)
{
    return {score, std::sqrt(1.0 - score * score)};
}

} // namespace

TEST(BookSemanticRanking, CapTiesAndUnusableVectors)
{
    // Twenty strong chunks in one chapter: the walk passes the sorted head
    // (four per wanted hit) before it reaches the other chapters.
    QList<QVector<double>> strong;
    // The scores run from 0.99 down to 0.971, all above the 0.5 of the other chapters. With five
    // hits wanted, a head of 4 * 5 = 20 holds nothing but chapter "a", of which only three may be
    // used.
    for (int i = 0; i < 20; ++i)
        strong << scoredAt(0.99 - 0.001 * i);
    const QList<BookSemanticIndex::ChapterVectors> chapters{
        rankedChapter("a", strong),
        rankedChapter("b", {scoredAt(0.5), QVector<double>{1.0}, QVector<double>{0.0, 0.0}}),
        rankedChapter("c", {scoredAt(0.5), scoredAt(0.4)}),
        rankedChapter("empty", {}),
    };
    const QVector<double> query{1.0, 0.0};
    struct Case
    {
        const char *name;
        int wanted;
        QStringList texts;
    };
    // b0 and c0 tie at 0.5 and keep the order of their chapters. With 50 wanted, the cap leaves 3
    // + 3 + 2 = 8 hits, and the empty chapter adds none.
    const Case cases[] = {
        {"none wanted", 0, {}},
        {"the best only", 1, {"a0"}},
        {"three per chapter, then ties in reading order", 5, {"a0", "a1", "a2", "b0", "c0"}},
        {"everything usable", 50, {"a0", "a1", "a2", "b0", "c0", "c1", "b1", "b2"}},
    };
    for (const Case &c : cases) {
        QStringList texts;
        for (const SemanticMatch &match : BookSemanticIndex::rankChapters(chapters, query, c.wanted))
            texts << match.text;
        EXPECT_EQ(texts, c.texts) << c.name;
    }
    // Four wanted hits cut right through the tie: b0 gets the last place and c0 drops out.
    const QList<SemanticMatch> best = BookSemanticIndex::rankChapters(chapters, query, 4);
    ASSERT_EQ(best.size(), 4);
    // The score is compared with itself, so this line checks the other fields only. The score
    // follows with a tolerance.
    EXPECT_EQ(best[3], (SemanticMatch{"b", "B", 0, "b0", best[3].score}));
    EXPECT_NEAR(best[3].score, 0.5, 1e-6);
    // A vector of another length and a zero vector score 0 (they come last).
    const QList<SemanticMatch> all = BookSemanticIndex::rankChapters(chapters, query, 50);
    // Places 6 and 7 are b1 and b2, behind c1 with 0.4.
    EXPECT_EQ(all[6].score, 0.0);
    EXPECT_EQ(all[7].score, 0.0);
}
