/*
 * Checks how a resolver parses chapters on request and keeps the resulting trees. Books are built
 * in memory and loaded first; then chapters are asked for by path, either directly or through a
 * future. Identity of the returned pointers shows whether a tree was shared or made anew, and
 * differences in the resolver's parse count show how many parses a step cost. The last tests cover
 * the plain text taken from a chapter and the mapping from node ids back to chapter paths.
 */
#include "book_loading.h"
#include "epub/epub_v2_resolver.h"
#include "support/zip_builder.h"

#include <QTest>

#include <gtest/gtest.h>

namespace {

// A book of `count` small chapters c0.xhtml … plus one long chapter.
QByteArray bookWithChapters(int count, int longChapterUnits = 40000)
{
    QString manifest;
    QString spine;
    ZipBuilder zip;
    zip.add("META-INF/container.xml", containerXml("p.opf"));
    for (int i = 0; i < count; ++i) {
        manifest += QStringLiteral("<item id=\"c%1\" href=\"Text/c%1.xhtml\"/>").arg(i);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        zip.add(QStringLiteral("Text/c%1.xhtml").arg(i),
                chapterXhtml(QStringLiteral("<p>chapter %1</p>").arg(i),
                             "<link rel=\"alternate stylesheet\" href=\"../Styles/a.css?v=1#x\"/>"));
    }
    manifest += "<item id=\"long\" href=\"Text/long.xhtml\"/>";
    spine += "<itemref idref=\"long\"/>";
    // The long chapter links the same sheet as the short ones, but with rel icon and only the type
    // to mark it as CSS.
    zip.add("Text/long.xhtml", chapterXhtml("<p class=\"big\">" + QString(longChapterUnits, QLatin1Char('a')) + "</p>",
                                            "<link rel=\"icon\" type=\"text/css\" href=\"../Styles/a.css\"/>"));
    // The class selector outranks the element selector although it comes first, so the long
    // chapter's paragraph is green and the short chapters' are red. The colour thus also shows
    // that the linked sheet was applied.
    zip.add("Styles/a.css", ".big { color: green } p { color: red }");
    zip.add("p.opf", QStringLiteral("<package><manifest>%1</manifest><spine>%2</spine></package>").arg(manifest, spine).toUtf8());
    return zip.build();
}

template <typename T>
T waitForResult(QFuture<T> future)
{
    // Events are processed while waiting, up to 20 seconds. On a timeout the failure is recorded
    // and result() then blocks until the future has one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 20000));
    return future.result();
}

} // namespace

TEST(ChapterCache, EvictsLeastRecentlyUsedAndReparsesFromKeptSource)
{
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, bookWithChapters(31)), std::nullopt);
    // This pointer is held to the end of the test, so a later tree cannot be given the same
    // address and the inequality below is meaningful.
    const auto first = resolver.getChapter("Text/c0.xhtml");
    EXPECT_FALSE(resolver.archive.contains("Text/c0.xhtml")); // bytes released after the first parse
    EXPECT_EQ(resolver.getChapter("Text/c0.xhtml"), first);    // cached
    // With c0 this makes 31 chapters read, and c0 is the one used longest ago.
    for (int i = 1; i <= 30; ++i)
        resolver.getChapter(QStringLiteral("Text/c%1.xhtml").arg(i));
    EXPECT_FALSE(resolver.isChapterCached("Text/c0.xhtml"));
    EXPECT_TRUE(resolver.isChapterCached("Text/c30.xhtml"));

    const int parses = resolver.chapterParseCount();
    // The archive no longer has the bytes of c0, so this parse must work from source text kept
    // elsewhere in the resolver.
    const auto again = resolver.getChapter("Text/c0.xhtml");
    EXPECT_EQ(resolver.chapterParseCount(), parses + 1);
    EXPECT_NE(again, first);
    EXPECT_EQ(epubNodeText(*again), "chapter 0");
    // Stylesheet linked with a query and fragment, as an alternate stylesheet.
    EXPECT_EQ(again->children[0].style->color, "red");
}

TEST(ChapterCache, ConcurrentRequestsForALongChapterShareOneParse)
{
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, bookWithChapters(1)), std::nullopt);
    // Only the difference counts, since loading may have parsed something already.
    const int before = resolver.chapterParseCount();
    QFuture<std::shared_ptr<const EpubNode>> a = resolver.getChapterAsync("Text/long.xhtml");
    // Asked for before any events are processed for the first request. Equal pointers and a count
    // raised by one show that both futures got one parse.
    QFuture<std::shared_ptr<const EpubNode>> b = resolver.getChapterAsync("Text/long.xhtml");
    const auto treeA = waitForResult(a);
    const auto treeB = waitForResult(b);
    ASSERT_TRUE(treeA);
    EXPECT_EQ(treeA, treeB);
    EXPECT_EQ(resolver.chapterParseCount(), before + 1);
    EXPECT_TRUE(resolver.isChapterCached("Text/long.xhtml"));
    EXPECT_EQ(resolver.getChapter("Text/long.xhtml"), treeA);
    // The worker built its own resolver from the same stylesheet (rel icon, type text/css).
    EXPECT_EQ(treeA->children[0].style->color, "green");
    EXPECT_EQ(epubNodeText(*treeA).size(), 40000);

    // Short chapters are parsed at once and come back ready.
    QFuture<std::shared_ptr<const EpubNode>> small = resolver.getChapterAsync("Text/c0.xhtml");
    // No events are processed between the request and this check, so the future must be finished
    // when it is returned.
    EXPECT_TRUE(small.isFinished());
    EXPECT_EQ(epubNodeText(*small.result()), "chapter 0");
}

TEST(ChapterCache, MissingChapterFailsAndCanBeRetried)
{
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, bookWithChapters(1)), std::nullopt);
    // The direct call throws at once; the future carries the same exception and throws it from
    // result(). Text length and raw source report a missing chapter as 0 and as no value instead,
    // and other chapters can still be read afterwards.
    try {
        resolver.getChapter("Text/none.xhtml");
        ADD_FAILURE() << "no exception";
    } catch (const ChapterNotFoundError &error) {
        EXPECT_EQ(error.message(), "Chapter not found: Text/none.xhtml");
    }
    QFuture<std::shared_ptr<const EpubNode>> future = resolver.getChapterAsync("Text/none.xhtml");
    ASSERT_TRUE(QTest::qWaitFor([&] { return future.isFinished(); }, 5000));
    EXPECT_THROW(future.result(), ChapterNotFoundError);
    EXPECT_EQ(resolver.getChapterTextLength("Text/none.xhtml"), 0);
    EXPECT_FALSE(resolver.getChapterRawSource("Text/none.xhtml").has_value());
    EXPECT_EQ(resolver.getChapterRawSource("Text/c0.xhtml")->contains("chapter 0"), true);
}

TEST(ChapterCache, ParagraphPlainTexts)
{
    const QByteArray book =
        ZipBuilder()
            .add("META-INF/container.xml", containerXml("p.opf"))
            .add("p.opf", "<package><manifest><item id=\"a\" href=\"a.xhtml\"/></manifest><spine><itemref idref=\"a\"/></spine></package>")
            .add("a.xhtml", chapterXhtml("<p><img src=\"i.png\"/></p><p><span></span></p><p>x<ruby>y<rt>r</rt></ruby></p>"))
            .build();
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, book), std::nullopt);
    // The image-only paragraph has no entry; the span has no text run at all.
    EXPECT_EQ(resolver.getChapterParagraphPlainTexts("a.xhtml"), (QList<QPair<int, QString>>{{3, "xy"}}));
    // The ruby annotation "r" is left out of the text, so the chapter counts two characters.
    EXPECT_EQ(resolver.getChapterPlainText("a.xhtml"), "xy");
    EXPECT_EQ(resolver.getChapterTextLength("a.xhtml"), 2);
}

TEST(ChapterCache, ChunkPathForNode)
{
    // The zip holds no chapter files at all: the lookup needs only the ids and the paths in the
    // manifest.
    const QByteArray book =
        ZipBuilder()
            .add("META-INF/container.xml", containerXml("p.opf"))
            .add("p.opf", "<package><manifest><item id=\"a\" href=\"a.xhtml\"/><item id=\"b\" href=\"a.xhtml_b.xhtml\"/>"
                          "<item id=\"c\" href=\"OEBPS/Text/ch1.xhtml\"/></manifest>"
                          "<spine><itemref idref=\"a\"/><itemref idref=\"b\"/><itemref idref=\"c\"/></spine></package>")
            .build();
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, book), std::nullopt);
    // The container prefix is removed, or the number after the last underscore is cut off.
    // "a.xhtml_b.xhtml_3" must give the longer path although "a.xhtml" is a chapter too. A path
    // the book does not list still loses its number, and an id with neither form comes back
    // unchanged.
    const std::pair<QString, QString> cases[] = {
        {"chapter_container_OEBPS/Text/ch1.xhtml", "OEBPS/Text/ch1.xhtml"},
        {"OEBPS/Text/ch1.xhtml_5", "OEBPS/Text/ch1.xhtml"},
        {"a.xhtml_b.xhtml_3", "a.xhtml_b.xhtml"},
        {"a.xhtml_12", "a.xhtml"},
        {"other.xhtml_4", "other.xhtml"},
        {"plain", "plain"},
    };
    for (const auto &[id, expected] : cases)
        EXPECT_EQ(resolver.getChunkPathForNode(id), expected) << id.toStdString();
}
