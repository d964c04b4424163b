// Single HTML books cut into virtual chapters: decoding, the notation
// repairs, the main-text container, chapter groups, the size limit and the
// contents.

#include "aozora_support.h"

#include "epub/html_book_builder.h"
#include "support/temp_documents.h"
#include "support/fixture_books.h"

#include <QFile>

#include <gtest/gtest.h>

namespace {

// Documents for what stands before and after the main-text container. They carry no chapter
// number, so the chapters between them still count from 0.
const QString kFront = QStringLiteral("OEBPS/virtual_chapter_front.xhtml");
const QString kBack = QStringLiteral("OEBPS/virtual_chapter_back.xhtml");
const QString kFrontTitle = QString::fromUtf8("まえがき / 書誌情報");
const QString kBackTitle = QString::fromUtf8("奥付 / 表記について");

QString chapterPath(int n)
{
    return QStringLiteral("OEBPS/virtual_chapter_%1.xhtml").arg(n);
}

QStringList tocTitles(const QList<TocItem> &toc)
{
    QStringList titles;
    for (const TocItem &item : toc)
        titles.append(item.title);
    return titles;
}

QList<int> tocLevels(const QList<TocItem> &toc)
{
    QList<int> levels;
    for (const TocItem &item : toc)
        levels.append(item.level);
    return levels;
}

// All chapter texts of a loaded book, in spine order.
QString bookText(EpubV2Resolver &resolver)
{
    QString text;
    // The bar after each chapter keeps a searched text from matching across the end of one chapter
    // and the start of the next.
    for (const QString &path : resolver.spine())
        text += resolver.getChapterPlainText(path) + QLatin1Char('|');
    return text;
}

// Loads the book while it is constructed. The check is an EXPECT because gtest's ASSERT macros
// cannot be used in a constructor, so after a failed load the test is marked failed but still runs
// on with this resolver.
struct LoadedBook
{
    EpubV2Resolver resolver;
    explicit LoadedBook(const QByteArray &bytes)
    {
        const auto error = loadBook(resolver, bytes);
        EXPECT_FALSE(error.has_value()) << error.value_or(QString()).toStdString();
    }
};

} // namespace

// decode() gets bytes without any charset, so the result depends on which encoding accepts them.
// The last case fits neither UTF-8 nor Shift_JIS and comes back as three characters, U+0080,
// U+00FD and U+00FF, instead of an error or replacement characters.
TEST(AozoraDecoding, Utf8ThenShiftJisThenLatin1)
{
    const QString japanese = QString::fromUtf8("青空文庫の「羅生門」　かき／″＼");
    // The ASCII backslash, the tilde and the full-width tilde are characters on which Shift_JIS
    // tables differ, so this text is encoded as CP932 by name and must come back unchanged.
    const QString withAscii = QString::fromUtf8("羅生門 \\ ~ ～");
    const QString latin = QString::fromUtf8("Café. Naïve résumé, señor.");
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString expected;
    };
    const Case cases[] = {
        {"utf-8", japanese.toUtf8(), japanese},
        // Shift_JIS bytes are never valid UTF-8 here; 0x5C stays a backslash.
        {"shift_jis", encodeWith("SHIFT_JIS", japanese), japanese},
        {"cp932", encodeWith("CP932", withAscii), withAscii},
        // é followed by "." is no Shift_JIS pair: one character per byte.
        {"latin-1", encodeWith("ISO-8859-1", latin), latin},
        {"invalid everywhere", QByteArray("\x80\xFD\xFF", 3), QString::fromLatin1("\x80\xFD\xFF", 3)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HtmlBookBuilder::decode(c.bytes), c.expected) << c.name;
}

// A repetition mark copies the run of characters before it; the voiced mark also voices the first
// character of the copy, if it has a voiced form. A line becomes a heading only with a break
// before it, an indent, a short text and two breaks after it. Each rule has a case that just
// misses it and must leave the input untouched.
TEST(AozoraRepairs, RepetitionMarksAndIndentedHeadings)
{
    struct Case
    {
        const char *name;
        const char *input;
        const char *expected;
    };
    // Worked examples: かき with the voiced mark gives かき plus がき. The run あいうえおかきくけ has nine
    // characters, so only the last eight, from い on, are copied. The digit line has 31 characters,
    // one more than a heading may have. In the upper-case example the breaks and the indent are
    // consumed, the text is trimmed and the h4 stands between newlines.
    const Case cases[] = {
        {"voiced mark", "かき／″＼", "かきがき"},
        {"voiced mark without voiced form", "あ／″＼", "ああ"},
        {"voiced katakana", "ホ／″＼", "ホボ"},
        {"voiced kanji run", "時々／″＼", "時々時々"},
        {"repetition mark", "こころ／＼", "こころこころ"},
        {"at most eight characters repeat", "あいうえおかきくけ／＼", "あいうえおかきくけいうえおかきくけ"},
        {"mark after punctuation left alone", "、／＼", "、／＼"},
        {"indented heading", "本文<br />　　　第一<br /><br />続き", "本文\n<h4>第一</h4>\n続き"},
        {"indented heading, upper case and spaces", "a<BR>   \t Chapter 2 <br/>\n<Br />b", "a\n<h4>Chapter 2</h4>\nb"},
        {"two-space indent is no heading", "a<br />　　第一<br /><br />b", "a<br />　　第一<br /><br />b"},
        {"single trailing break is no heading", "a<br />　　　第一<br />b", "a<br />　　　第一<br />b"},
        {"line over 30 characters is no heading", "<br />　　　0123456789012345678901234567890<br /><br />",
         "<br />　　　0123456789012345678901234567890<br /><br />"},
    };
    for (const Case &c : cases) {
        // Both sides are built from UTF-8 literals, so this checks the repairs alone, without any
        // decoding of a file.
        EXPECT_EQ(EpubV2Resolver::_preprocessAozoraHtml(QString::fromUtf8(c.input)), QString::fromUtf8(c.expected))
            << c.name;
    }
}

// The whole path on a Shift_JIS file: decoding, the three repairs, the
// container with front and back matter, headings starting chapters.
TEST(AozoraHtmlBook, ShiftJisWorkIsRepairedAndCutAtHeadings)
{
    // Expected cuts: the h1 lies outside main_text and goes to the front; the opening sentence
    // precedes any heading and becomes chapter 0; the h3 starts chapter 1. The line 第二 has no
    // heading tag, only the indent and the two breaks, so chapter 2 exists only if the repair runs
    // before the cutting.
    const QString body = QString::fromUtf8(
        "<h1 class=\"title\">羅生門</h1>\n"
        "<div class=\"main_text\">序の文章<br />\n"
        "<h3 class=\"o-midashi\"><a class=\"midashi_anchor\" id=\"m1\">第一</a></h3>\n"
        "かき／″＼、こころ／＼、あ／″＼<br />\n"
        "　　　第二<br /><br />\n"
        "最後の文章</div>\n"
        "<div class=\"bibliographical_information\">底本：青空文庫</div>\n");
    // htmlPage() declares utf-8 in its meta tag, yet these bytes are Shift_JIS. The expected texts
    // can hold only if decoding goes by the bytes and not by the declaration.
    const QByteArray bytes = encodeWith("SHIFT_JIS", htmlPage(body, QString::fromUtf8("  芥川龍之介 羅生門 ")));
    LoadedBook book(bytes);
    EpubV2Resolver &r = book.resolver;

    EXPECT_EQ(r.title(), QString::fromUtf8("芥川龍之介 羅生門"));
    EXPECT_TRUE(r.isAozora());
    EXPECT_EQ(r.spine(), (QStringList{kFront, chapterPath(0), chapterPath(1), chapterPath(2), kBack}));
    // The contents match the spine entry for entry. Chapter 0 has no heading of its own and is
    // named by its number counted from 1, 第1章, while the next two take their heading texts.
    EXPECT_EQ(tocTitles(r.toc()), (QStringList{kFrontTitle, QString::fromUtf8("第1章"), QString::fromUtf8("第一"),
                                               QString::fromUtf8("第二"), kBackTitle}));
    for (const TocItem &item : r.toc()) {
        EXPECT_EQ(item.level, 1);
        EXPECT_FALSE(item.isUserCreated);
        EXPECT_FALSE(item.uuid.has_value());
        EXPECT_TRUE(item.children.isEmpty());
    }
    EXPECT_EQ(r.toc().at(2).path, chapterPath(1));

    EXPECT_EQ(r.getChapterPlainText(kFront).trimmed(), QString::fromUtf8("羅生門"));
    EXPECT_TRUE(r.getChapterPlainText(chapterPath(0)).contains(QString::fromUtf8("序の文章")));
    EXPECT_TRUE(r.getChapterPlainText(chapterPath(1)).contains(QString::fromUtf8("かきがき、こころこころ、ああ")));
    // The repaired heading must end chapter 1 as well as start chapter 2, so its text may not show
    // up on both sides of the cut.
    EXPECT_FALSE(r.getChapterPlainText(chapterPath(1)).contains(QString::fromUtf8("第二")));
    EXPECT_TRUE(r.getChapterPlainText(chapterPath(2)).contains(QString::fromUtf8("第二")));
    EXPECT_TRUE(r.getChapterPlainText(chapterPath(2)).contains(QString::fromUtf8("最後の文章")));
    EXPECT_TRUE(r.getChapterPlainText(kBack).contains(QString::fromUtf8("底本：青空文庫")));
    // The id sits on a link inside the h3, so the anchor has to point to the chapter which that
    // heading starts.
    EXPECT_EQ(r.anchorToChunk().value(QStringLiteral("m1")), chapterPath(1));
    EXPECT_GT(r.chapterWordCounts().value(chapterPath(1)), 0);
}

// A chapter group runs from one heading to the next. These pages have no main-text container, so
// the body itself is cut and neither a front nor a back document is expected in the spine.
TEST(AozoraHtmlBook, HeadingsThatStartChapterGroups)
{
    struct Case
    {
        const char *name;
        const char *body;
        QStringList titles;
    };
    // A blank group disappears before numbers are given out. In the middle case x is chapter 0,
    // the blank h2 group with its comment is dropped, and the empty h3 followed by y becomes the
    // second chapter: path number 1, title 第2章. An image counts as content even without text.
    const Case cases[] = {
        {"every heading level", "<h1>A</h1>a<h2>B</h2>b<h3>C</h3>c<h4>D</h4>d<h5>E</h5>e<h6>F</h6>f",
         {"A", "B", "C", "D", "E", "F"}},
        {"heading classes", "<p class=\"naka-midashi\">中</p>x<span class=\"midashi_anchor\">錨</span>y",
         {"中", "錨"}},
        {"wrapper holding a heading", "<div class=\"jisage_3\"><h4 class=\"naka-midashi\">包</h4></div>x<p>y</p>",
         {"包"}},
        {"text before the first heading is chapter 0", "<p>序</p><h2>一</h2>x", {"第1章", "一"}},
        {"no heading anywhere", "<div><p>序</p></div><p><b>x</b></p>", {"第1章"}},
        {"empty heading falls back to the chapter number", "<h2>A</h2>a<h2>  </h2>b", {"A", "第2章"}},
        // Blank text and comments make no chapter and take no number.
        {"blank group skipped", "  <!-- note -->\n <h2>A</h2>a", {"A"}},
        {"blank group in the middle takes no number", "<p>x</p><h2> </h2><!-- c --><h3></h3>y", {"第1章", "第2章"}},
        {"image-only group kept", "<p><img src=\"a.png\"></p><h2>A</h2>a", {"第1章", "A"}},
    };
    for (const Case &c : cases) {
        LoadedBook book(htmlPage(QString::fromUtf8(c.body)).toUtf8());
        QStringList expected;
        QStringList paths;
        for (const QString &title : c.titles) {
            expected.append(title);
            // The size before appending is the next number, so two titles expect chapters 0 and 1
            // with no gap between them.
            paths.append(chapterPath(int(paths.size())));
        }
        EXPECT_EQ(tocTitles(book.resolver.toc()), expected) << c.name;
        EXPECT_EQ(book.resolver.spine(), paths) << c.name;
    }
}

// The title element decides the book title whenever it is present: a blank one gives an empty
// title and does not fall back. Only without it is dc:title used, and after that the fixed text.
// The spine shows which element was taken as the container, because text outside it makes front
// and back documents.
TEST(AozoraHtmlBook, BookTitleAndMainTextContainer)
{
    struct Case
    {
        const char *name;
        QString page;
        QString title;
        QStringList spine;
    };
    // The placeholder takes the attribute under test. Text on both sides of the div makes both
    // outer documents appear if, and only if, the div is taken as the container.
    const QString wrapped = QStringLiteral("<p>before</p><div %1><h2>A</h2>a</div><p>after</p>");
    const Case cases[] = {
        {"title element, trimmed", htmlPage(QStringLiteral("x"), QStringLiteral("  T  ")), QStringLiteral("T"),
         {chapterPath(0)}},
        {"dc:title when there is no title", htmlPage(QStringLiteral("x"), std::nullopt, QStringLiteral("<dc:title> D </dc:title>")),
         QStringLiteral("D"), {chapterPath(0)}},
        {"no title at all", htmlPage(QStringLiteral("x"), std::nullopt), QStringLiteral("Aozora Work"), {chapterPath(0)}},
        {"blank title", htmlPage(QStringLiteral("x"), QStringLiteral("  ")), QString(), {chapterPath(0)}},
        {"class main_text", htmlPage(wrapped.arg(QStringLiteral("class=\"main_text\""))), QStringLiteral("t"),
         {kFront, chapterPath(0), kBack}},
        {"class contents", htmlPage(wrapped.arg(QStringLiteral("class=\"x contents\""))), QStringLiteral("t"),
         {kFront, chapterPath(0), kBack}},
        {"id contents", htmlPage(wrapped.arg(QStringLiteral("id=\"contents\""))), QStringLiteral("t"),
         {kFront, chapterPath(0), kBack}},
        // An empty #contents is passed over: the body is the container.
        {"empty id contents", htmlPage(QStringLiteral("<div id=\"contents\"></div><p>x</p><h2>A</h2>a")),
         QStringLiteral("t"), {chapterPath(0), chapterPath(1)}},
        {"main_text wins over contents",
         htmlPage(QStringLiteral("<div id=\"contents\"><p>toc</p></div><div class=\"main_text\">m</div>")),
         QStringLiteral("t"), {kFront, chapterPath(0)}},
    };
    for (const Case &c : cases) {
        // Pages that leave the title to htmlPage()'s default argument expect "t" here.
        LoadedBook book(c.page.toUtf8());
        EXPECT_EQ(book.resolver.title(), c.title) << c.name;
        EXPECT_EQ(book.resolver.spine(), c.spine) << c.name;
    }
}

// A container inside wrappers used to put the whole body, the main text
// included, into the front document as well.
TEST(AozoraHtmlBook, NestedContainerTextAppearsOnce)
{
    // The container lies two levels deep, with text before and after it on different levels. What
    // precedes it in document order belongs to the front, what follows it to the back, whichever
    // wrapper holds it.
    const QString body = QStringLiteral(
        "<p>head note</p>"
        "<div class=\"wrap\"><p>wrapped before</p>"
        "<section><div class=\"main_text\"><h2>One</h2>main body text</div><p>inner after</p></section>"
        "<p>wrapped after</p></div>"
        "<p>colophon</p>");
    LoadedBook book(htmlPage(body).toUtf8());
    EpubV2Resolver &r = book.resolver;
    // Fatal, because the checks below look chapters up by these paths.
    ASSERT_EQ(r.spine(), (QStringList{kFront, chapterPath(0), kBack}));

    const QString front = r.getChapterPlainText(kFront);
    const QString back = r.getChapterPlainText(kBack);
    EXPECT_TRUE(front.contains(QStringLiteral("head note")));
    EXPECT_TRUE(front.contains(QStringLiteral("wrapped before")));
    EXPECT_FALSE(front.contains(QStringLiteral("main body text")));
    EXPECT_TRUE(r.getChapterPlainText(chapterPath(0)).contains(QStringLiteral("main body text")));
    // The back document keeps the source order, from the innermost level outwards: the rest of the
    // section, the rest of the wrapper, then the rest of the body.
    EXPECT_LT(back.indexOf(QStringLiteral("inner after")), back.indexOf(QStringLiteral("wrapped after")));
    EXPECT_LT(back.indexOf(QStringLiteral("wrapped after")), back.indexOf(QStringLiteral("colophon")));
    EXPECT_FALSE(back.contains(QStringLiteral("main body text")));

    // Counting over the joined text of the spine catches both a text that was lost (0) and one
    // that landed in two documents (2).
    const QString all = bookText(r);
    for (const char *text : {"head note", "wrapped before", "main body text", "inner after", "wrapped after", "colophon"})
        EXPECT_EQ(all.count(QString::fromLatin1(text)), 1) << text;
}

// In Shift_JIS the byte 0xE9 opens a two-byte pair, and neither the "<" after Été nor the space
// after Café can complete one. A single such place rules the encoding out for the whole file, so
// even words whose bytes would form valid pairs are read one character per byte.
TEST(AozoraHtmlBook, Latin1FileIsReadByteForByte)
{
    const QString body = QString::fromUtf8("<h2>Première partie</h2><p>Café au lait, s'il vous plaît.</p>");
    LoadedBook book(encodeWith("ISO-8859-1", htmlPage(body, QString::fromUtf8("Été"))));
    EXPECT_EQ(book.resolver.title(), QString::fromUtf8("Été"));
    ASSERT_EQ(book.resolver.spine(), QStringList{chapterPath(0)});
    EXPECT_EQ(tocTitles(book.resolver.toc()), QStringList{QString::fromUtf8("Première partie")});
    EXPECT_TRUE(book.resolver.getChapterPlainText(chapterPath(0)).contains(QString::fromUtf8("Café au lait, s'il vous plaît.")));
}

// The limit is on the UTF-8 bytes of the rebuilt document; the parts are cut
// on the sizes of the nodes alone.
TEST(AozoraHtmlBook, ChapterSizeLimit)
{
    const int limit = HtmlBookBuilder::kChapterSizeLimit;
    // 80 * 1024 bytes. The test of the long work below uses the same number as a literal, so a
    // changed limit has to be changed there too.
    ASSERT_EQ(limit, 81920);
    auto twoParagraphs = [](int first, int second) {
        return htmlPage(QStringLiteral("<p>%1</p><p>%2</p>").arg(QString(first, QLatin1Char('a')), QString(second, QLatin1Char('b'))))
            .toUtf8();
    };
    // Bytes of the rebuilt document around its two paragraphs.
    const HtmlBookBuilder::Result probe = HtmlBookBuilder::build(twoParagraphs(10, 10));
    ASSERT_EQ(probe.documents.size(), 1);
    // What remains after taking off the two paragraphs, each with 7 bytes of tags and 10 letters,
    // 34 bytes in all. Measuring it keeps the cases right when the markup around the paragraphs
    // changes. It must not depend on the length of the paragraphs.
    const int overhead = int(probe.documents.first().second.size()) - (7 + 10 + 7 + 10);
    ASSERT_GT(overhead, 0);

    const QString part1 = QStringLiteral("OEBPS/virtual_chapter_0_part1.xhtml");
    struct Case
    {
        const char *name;
        int paragraphBytes; // both <p> elements, tags included
        QStringList paths;
        qsizetype firstDocumentBytes; // -1: not checked
    };
    // With an overhead of, say, 600 bytes, paragraphs of 81320 bytes make a document of exactly
    // 81920. Paragraphs of 81920 bytes make one of 82520 and still stay together; only at 81921
    // does the second paragraph move to a part of its own.
    const Case cases[] = {
        {"document of exactly the limit", limit - overhead, {chapterPath(0)}, limit},
        // Over the limit, but the nodes alone fit: one part, slightly larger.
        {"document one byte over", limit - overhead + 1, {chapterPath(0)}, limit + 1},
        {"nodes of exactly the limit", limit, {chapterPath(0)}, limit + overhead},
        {"nodes one byte over", limit + 1, {chapterPath(0), part1}, -1},
    };
    for (const Case &c : cases) {
        // Takes off the tags of both paragraphs, 2 * 7 bytes. An odd rest gives the second
        // paragraph the extra letter: 81921 leaves 81907, split into 40953 and 40954.
        const int text = c.paragraphBytes - 14;
        const HtmlBookBuilder::Result result = HtmlBookBuilder::build(twoParagraphs(text / 2, text - text / 2));
        QStringList paths;
        for (const auto &[path, bytes] : result.documents)
            paths.append(path);
        EXPECT_EQ(paths, c.paths) << c.name;
        // The path check above does not stop the test, so an empty result has to be caught before
        // first() is called.
        if (c.firstDocumentBytes >= 0 && !result.documents.isEmpty()) {
            EXPECT_EQ(result.documents.first().second.size(), c.firstDocumentBytes) << c.name;
        }
        // Titles count parts from 1 and paths from 0: the second part is called (2) but its file
        // ends in _part1. Parts after the first sit one level deeper in the contents.
        if (c.paths.size() == 2) {
            EXPECT_EQ(tocTitles(result.toc), (QStringList{QString::fromUtf8("第1章"), QString::fromUtf8("第1章 (2)")}));
            EXPECT_EQ(tocLevels(result.toc), (QList<int>{1, 2}));
        }
    }
}

// Splitting must also work inside a main-text container, with the front and back documents around
// the parts.
TEST(AozoraHtmlBook, LongWorkWithoutHeadingsIsSplitIntoParts)
{
    QString paragraphs;
    for (int i = 0; i < 200; ++i)
        paragraphs += QStringLiteral("<p>%1 %2</p>\n").arg(i).arg(QString(1000, QChar(0x3042))); // ~3 KB each
    const QString body = QStringLiteral("<h1>Title page</h1><div class=\"main_text\">%1</div><p>colophon</p>").arg(paragraphs);
    LoadedBook book(htmlPage(body).toUtf8());
    EpubV2Resolver &r = book.resolver;

    const QList<TocItem> &toc = r.toc();
    // 200 paragraphs of about 3000 bytes are some 600,000 bytes, more than seven times the limit,
    // which takes at least eight parts.
    ASSERT_GE(toc.size(), 2 + 8); // front, ~7.5 parts of 80 KiB, back
    EXPECT_EQ(toc.first().title, kFrontTitle);
    EXPECT_EQ(toc.last().title, kBackTitle);
    // k counts the parts from 0. Adding 1 skips the front entry, and the condition stops before
    // the back entry: with 10 entries k runs from 0 to 7.
    for (qsizetype k = 0; k + 2 < toc.size(); ++k) {
        const TocItem &item = toc.at(k + 1);
        const QString expectedTitle = k == 0 ? QString::fromUtf8("第1章") : QString::fromUtf8("第1章 (%1)").arg(k + 1);
        const QString expectedPath = k == 0 ? chapterPath(0) : QStringLiteral("OEBPS/virtual_chapter_0_part%1.xhtml").arg(k);
        EXPECT_EQ(item.title, expectedTitle);
        EXPECT_EQ(item.level, k == 0 ? 1 : 2);
        EXPECT_EQ(item.path, expectedPath);
        EXPECT_EQ(r.spine().at(k + 1), expectedPath);
        // Each part leads back to the same key, the path without its part suffix and extension, so
        // the parts can be treated as one chapter.
        EXPECT_EQ(EpubV2Resolver::logicalChapterKey(expectedPath), QStringLiteral("OEBPS/virtual_chapter_0"));
        // No part document carries much more than the limit.
        EXPECT_LE(r.getChapterRawSource(expectedPath).value_or(QString()).toUtf8().size(), 81920 + 4096);
    }
    // Every paragraph lands in exactly one part, in order.
    const QString all = bookText(r);
    qsizetype at = 0;
    for (int i = 0; i < 200; ++i) {
        // The search starts at the previous hit, so a paragraph that is missing or out of order
        // gives -1 and fails below. The space and the first kana tie the number to the start of a
        // paragraph's text.
        const qsizetype found = all.indexOf(QStringLiteral("%1 %2").arg(i).arg(QChar(0x3042)), at);
        ASSERT_GE(found, at) << i;
        at = found;
    }
}

// Each virtual chapter carries the source's head, so its styles apply; the
// source file stays in the archive but out of the spine.
TEST(AozoraHtmlBook, VirtualChaptersCarryTheSourceHead)
{
    const QString head = QStringLiteral("<style>.x { color: red }</style><link rel=\"stylesheet\" href=\"a.css\">");
    LoadedBook book(htmlPage(QStringLiteral("<h2>A</h2><p class=\"x\">a</p>"), QStringLiteral("t"), head).toUtf8());
    const QString source = book.resolver.getChapterRawSource(chapterPath(0)).value_or(QString());
    EXPECT_TRUE(source.contains(QStringLiteral(".x { color: red }")));
    EXPECT_TRUE(source.contains(QStringLiteral("a.css")));
    // htmlPage() writes neither this attribute nor the XHTML document type, so both must come from
    // the rebuilding of the chapter.
    EXPECT_TRUE(source.contains(QStringLiteral("xml:lang=\"ja\"")));
    EXPECT_TRUE(source.contains(QStringLiteral("-//W3C//DTD XHTML 1.1//EN")));
    EXPECT_TRUE(book.resolver.archive.contains(QStringLiteral("book.html")));
    EXPECT_FALSE(book.resolver.spine().contains(QStringLiteral("book.html")));
}

// Checks real works, whose markup is not made up for the tests. Without the fixture folder the
// test is skipped and does not fail.
TEST(AozoraHtmlBook, FixtureWorksBecomeVirtualChapters)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    struct Case
    {
        const char *file;
        const char *title;
        const char *firstChapterText;
    };
    const Case cases[] = {
        {"books/aozora/aozora2html-chukiichiran_kinyurei.html", "青空文庫 「注記一覧」記載例文", "文明論之概略"},
        {"books/aozora/koten-reader-127_15260-rashomon-utf8.html", "芥川龍之介 羅生門", "下人"},
    };
    for (const Case &c : cases) {
        QFile file(fixturePath(QString::fromLatin1(c.file)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.file;
        LoadedBook book(file.readAll());
        EpubV2Resolver &r = book.resolver;
        EXPECT_EQ(r.title(), QString::fromUtf8(c.title)) << c.file;
        // The front, at least one chapter and the back.
        ASSERT_GE(r.spine().size(), 3) << c.file;
        EXPECT_EQ(r.spine().first(), kFront) << c.file;
        EXPECT_EQ(r.spine().last(), kBack) << c.file;
        EXPECT_EQ(r.toc().size(), r.spine().size()) << c.file;
        const QString all = bookText(r);
        EXPECT_TRUE(all.contains(QString::fromUtf8(c.firstChapterText))) << c.file;
        // A replacement character in the text would mean that bytes were decoded with the wrong
        // encoding.
        EXPECT_FALSE(all.contains(QChar::ReplacementCharacter)) << c.file;
        EXPECT_GT(r.totalBookWordCount(), 1000) << c.file;
    }
}

// A large comment is a part of its own; having no content it is dropped and
// its number stays unused.
TEST(AozoraHtmlBook, PartWithoutContentLeavesAGapInThePartNumbers)
{
    // The comment's 90000 letters exceed the limit of 81920 by themselves, so the nodes fall into
    // three parts: the first paragraph, the comment, the second paragraph.
    const QString body = QStringLiteral("<p>a</p><!--%1--><p>b</p>").arg(QString(90000, QLatin1Char('x')));
    const HtmlBookBuilder::Result result = HtmlBookBuilder::build(htmlPage(body).toUtf8());
    QStringList paths;
    for (const auto &[path, bytes] : result.documents)
        paths.append(path);
    // The comment was part 1 in the file names and (2) in the titles; with it gone, the names go
    // from no suffix to _part2 and the titles from 第1章 to (3).
    EXPECT_EQ(paths, (QStringList{chapterPath(0), QStringLiteral("OEBPS/virtual_chapter_0_part2.xhtml")}));
    EXPECT_EQ(tocTitles(result.toc), (QStringList{QString::fromUtf8("第1章"), QString::fromUtf8("第1章 (3)")}));
    EXPECT_EQ(tocLevels(result.toc), (QList<int>{1, 2}));
}
