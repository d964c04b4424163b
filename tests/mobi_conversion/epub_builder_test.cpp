/*
 * Pins down how book text becomes the entries of an EPUB archive. Some tests call single steps
 * directly: finding the contents position, cutting the text at page breaks, mapping byte positions
 * to chapters and nesting contents entries. The others set fields on a builder, pass it and the
 * text to build, and pick documents out of the resulting map by path. Positions are byte offsets
 * into the raw text, so inputs whose links must hit a marker go through resolveFilepos first.
 */
#include "conversion_support.h"
#include "mobi_writer.h"

#include "mobi/epub_builder.h"
#include "mobi/mobi_conversion_exception.h"

#include <gtest/gtest.h>

namespace {

_EpubBuilder builderTitled(const QString &title)
{
    _EpubBuilder builder;
    builder.title = title;
    return builder;
}

// The map loses the archive order; the test of that order calls buildEntries itself.
QMap<QString, QByteArray> build(const _EpubBuilder &builder, const QByteArray &text, const MobiImageMap &images = {},
                                int encoding = 65001, _EpubBuilder::Summary *summary = nullptr)
{
    return entriesByName(builder.buildEntries(text, encoding, images, summary));
}

QString chapterBody(const QByteArray &xhtml)
{
    const QString text = QString::fromUtf8(xhtml);
    // 7 is the length of the opening body tag and its newline. The newline before the closing tag
    // is left out too, so only the content between the wrapper lines remains.
    const qsizetype start = text.indexOf(QLatin1String("<body>\n")) + 7;
    const qsizetype end = text.lastIndexOf(QLatin1String("\n</body>"));
    return text.mid(start, end - start);
}

TEST(EpubBuilderTest, FindsTheContentsPositionInTheGuide)
{
    struct Case
    {
        const char *name;
        QString text;
        std::optional<qint64> position;
    };
    // Leading zeros do not change the base: 0000001234 is 1234. A toc reference without a filepos
    // is passed over, so the third case gives 9. Once there is a guide, its content alone is
    // searched, even if that ends with no position.
    const Case cases[] = {
        {"guide reference", R"(<guide><reference type="toc" title="Contents" filepos=0000001234 /></guide>)", 1234},
        {"case and spaces", R"(<GUIDE>
<Reference TITLE="x" TYPE = "TOC" FILEPOS = "77"></GUIDE>)", 77},
        {"first toc with a filepos wins",
         R"(<guide><reference type="text" filepos=5><reference type="toc"><reference type="toc" filepos=9><reference type="toc" filepos=11></guide>)",
         9},
        {"outside the guide is not looked at when there is one",
         R"(<reference type="toc" filepos=3><guide><reference type="start" filepos=4></guide>)", std::nullopt},
        {"no guide: the whole text", R"(<p>x</p><reference type="toc" filepos=42>)", 42},
        {"word boundary after reference", R"(<guide><referencex type="toc" filepos=5></guide>)", std::nullopt},
        {"single-quoted type does not count", R"(<guide><reference type='toc' filepos=5></guide>)", std::nullopt},
        {"nothing", "<p>plain</p>", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_EpubBuilder::_findContentsPosition(c.text), c.position) << c.name;
}

TEST(EpubBuilderTest, CutsSectionsAtPageBreaks)
{
    struct Case
    {
        const char *name;
        QByteArray text;
        QList<QPair<qint64, qint64>> sections;
    };
    // Sections are half-open byte ranges that leave out the break tag. In the self-closing case
    // the tag takes 16 bytes from offset 2, so the second section starts at 18. A break at offset
    // 0 still yields the empty section {0, 0}; this step drops nothing.
    const Case cases[] = {
        {"no break", "abc", {{0, 3}}},
        {"self-closing", "ab<mbp:pagebreak/>cd", {{0, 2}, {18, 20}}},
        {"end tag and spaces", "a< / MBP:PageBreak >b", {{0, 1}, {20, 21}}},
        {"attributes", "a<mbp:pagebreak class=\"x\">b", {{0, 1}, {26, 27}}},
        {"at the start", "<mbp:pagebreak />x", {{0, 0}, {17, 18}}},
        {"unterminated tag is text", "a<mbp:pagebreak", {{0, 15}}},
        {"other tags stay", "a<mbp:nu>b</p>", {{0, 14}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(_EpubBuilder::_findSections(c.text), c.sections) << c.name;
}

TEST(EpubBuilderTest, MapsFileposToChapters)
{
    // Each range is start, end and chapter number, with the end not included: 29 is still chapter
    // 2, while 10 is already past chapter 1. Without ranges there is no chapter to give.
    const QList<_EpubBuilder::ChapterRange> ranges{{0, 10, 1}, {20, 30, 2}, {40, 50, 3}};
    EXPECT_EQ(_EpubBuilder::_chapterForFilepos(ranges, 0), 1);
    EXPECT_EQ(_EpubBuilder::_chapterForFilepos(ranges, 29), 2);
    EXPECT_EQ(_EpubBuilder::_chapterForFilepos(ranges, 10), 2); // between chapters: the next
    EXPECT_EQ(_EpubBuilder::_chapterForFilepos(ranges, 35), 3);
    EXPECT_EQ(_EpubBuilder::_chapterForFilepos(ranges, 50), 3); // beyond the end: the last
    EXPECT_EQ(_EpubBuilder::_chapterForFilepos({}, 5), std::nullopt);
}

TEST(EpubBuilderTest, NestsContentsByDepth)
{
    using Node = _EpubBuilder::_TocNode;
    // Entries are label, chapter and depth in reading order. An entry goes under the nearest
    // earlier one of smaller depth, so "Deep" at depth 3 becomes a direct child of "Two" at depth
    // 0, with no filler levels.
    const QList<_EpubBuilder::PlacedEntry> entries{
        {"One", 1, 0}, {"One.a", 1, 1}, {"One.a.i", 2, 2}, {"One.b", 2, 1}, {"Two", 3, 0}, {"Deep", 3, 3}, {"Three", 4, 0},
    };
    const QList<Node> expected{
        {"One", 1, {{"One.a", 1, {{"One.a.i", 2, {}}}}, {"One.b", 2, {}}}},
        {"Two", 3, {{"Deep", 3, {}}}},
        {"Three", 4, {}},
    };
    EXPECT_EQ(_EpubBuilder::_buildTocTree(entries), expected);
    // Entries starting deeper than later ones still begin at the top level.
    EXPECT_EQ(_EpubBuilder::_buildTocTree({{"A", 1, 2}, {"B", 1, 0}}), (QList<Node>{{"A", 1, {}}, {"B", 1, {}}}));
}

TEST(EpubBuilderTest, ABookWithoutPageBreaksIsOneChapter)
{
    struct Case
    {
        const char *name;
        QByteArray text;
        QString label;
    };
    // The first heading in document order decides, whatever its level: the h2 "First" beats the
    // later h1. If that first heading is blank, the later h1 is not tried. With a single chapter
    // the book title stands alone, without "(1/1)".
    const Case cases[] = {
        {"labelled by its first heading", "<html><body><p>x</p><h2> First </h2><h1>Second</h1></body></html>", "First"},
        {"labelled by the book title", "<html><body><p>Only text</p></body></html>", "Ashfield"},
        {"an empty first heading gives no title", "<h3>  </h3><h1>Later</h1><p>x</p>", "Ashfield"},
    };
    for (const Case &c : cases) {
        _EpubBuilder::Summary summary;
        const auto files = build(builderTitled("Ashfield"), c.text, {}, 65001, &summary);
        EXPECT_TRUE(files.contains("OEBPS/text/chapter_1.xhtml")) << c.name;
        EXPECT_FALSE(files.contains("OEBPS/text/chapter_2.xhtml")) << c.name;
        EXPECT_EQ(navPoints(files["OEBPS/toc.ncx"]), QStringList{c.label + " -> text/chapter_1.xhtml"}) << c.name;
        EXPECT_EQ(summary.chapters, 1);
        EXPECT_EQ(summary.tocEntries, 1);
    }
}

TEST(EpubBuilderTest, HeadlessChaptersAreNumberedAfterTheBook)
{
    const QByteArray text = "<p>one</p><mbp:pagebreak/><p>two</p><mbp:pagebreak/><p>three</p>";
    const auto files = build(builderTitled("Ashfield"), text);
    // The second number is the count of all chapters, so a label cannot be written before that
    // count is known.
    EXPECT_EQ(navPoints(files["OEBPS/toc.ncx"]),
              (QStringList{"Ashfield (1/3) -> text/chapter_1.xhtml", "Ashfield (2/3) -> text/chapter_2.xhtml",
                           "Ashfield (3/3) -> text/chapter_3.xhtml"}));
    // Without a contents page the point ids are chapter_N; points taken from a contents page are
    // named navpoint_N.
    EXPECT_TRUE(QString::fromUtf8(files["OEBPS/toc.ncx"]).contains(
        "    <navPoint id=\"chapter_2\" playOrder=\"2\">\n"
        "      <navLabel><text>Ashfield (2/3)</text></navLabel>\n"
        "      <content src=\"text/chapter_2.xhtml\"/>\n"
        "    </navPoint>\n"));
    // A title holding "%2" is written as it stands.
    EXPECT_EQ(navPoints(build(builderTitled("100%2"), text)["OEBPS/toc.ncx"]).first(),
              QStringLiteral("100%2 (1/3) -> text/chapter_1.xhtml"));
}

TEST(EpubBuilderTest, SkipsSectionsWithoutContent)
{
    // A break at the very start, empty and blank sections, a section whose
    // body holds nothing once serialised.
    const QByteArray text = "<mbp:pagebreak/><p>A</p><mbp:pagebreak/><mbp:pagebreak/>  \n <mbp:pagebreak/>"
                            "<!-- --><mbp:pagebreak/><p>B</p>";
    // The text splits into six sections: empty, A, empty, blank, a lone comment and B. Chapters
    // are numbered after the four without content are dropped, so B is chapter 2 of 2.
    const auto files = build(builderTitled("T"), text);
    // (A comment before any element is the document's, not the body's.)
    EXPECT_EQ(navPoints(files["OEBPS/toc.ncx"]),
              (QStringList{"T (1/2) -> text/chapter_1.xhtml", "T (2/2) -> text/chapter_2.xhtml"}));
    EXPECT_EQ(chapterBody(files["OEBPS/text/chapter_1.xhtml"]), QStringLiteral("<p>A</p>"));
    EXPECT_EQ(chapterBody(files["OEBPS/text/chapter_2.xhtml"]), QStringLiteral("<p>B</p>"));

    // Input that yields no chapter must throw instead of giving a book with an empty spine. The
    // last case has a title in its head, which does not count as readable text.
    for (const QByteArray &empty : {QByteArray(), QByteArray(" \n\t"), QByteArray("<mbp:pagebreak/> <mbp:pagebreak/>"),
                                    QByteArray("<html><head><title>x</title></head><body> </body></html>")}) {
        try {
            build(builderTitled("T"), empty);
            ADD_FAILURE() << empty.constData();
        } catch (const MobiConversionException &e) {
            EXPECT_EQ(e.message, QStringLiteral("The MOBI file contains no readable text."));
        }
    }
}

TEST(EpubBuilderTest, WritesTheChapterWrapper)
{
    // The head's title is the book title, not the heading "Chase". White space at both ends of the
    // body is trimmed before the wrapper adds its own newlines, and the bare br is closed, as XML
    // requires.
    const auto files = build(builderTitled("Tom & \"Jerry\""), "<html><body>\n <h1>Chase</h1><p>Run<br>now</p> \n</body></html>");
    EXPECT_EQ(QString::fromUtf8(files["OEBPS/text/chapter_1.xhtml"]),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<!DOCTYPE html>\n"
                             "<html xmlns=\"http://www.w3.org/1999/xhtml\">\n"
                             "<head>\n"
                             "<title>Tom &amp; &quot;Jerry&quot;</title>\n"
                             "</head>\n"
                             "<body>\n"
                             "<h1>Chase</h1><p>Run<br/>now</p>\n"
                             "</body>\n"
                             "</html>\n"));
}

TEST(EpubBuilderTest, TheGuideDoesNotWrapTheFirstChapter)
{
    // A self-closed reference inside the head's guide, as MOBI books write it.
    const auto files = build(builderTitled("T"),
                             "<html><head><guide><reference type=\"toc\" title=\"Contents\" filepos=0000000010 />"
                             "</guide></head><body><p>Front</p><mbp:pagebreak/><p>Next</p></body></html>");
    // In HTML the slash does not close an unknown element such as reference. Left open, it would
    // take in what follows, and this body would start with guide elements instead of the
    // paragraph.
    EXPECT_EQ(chapterBody(files["OEBPS/text/chapter_1.xhtml"]), QStringLiteral("<p>Front</p>"));
    EXPECT_EQ(chapterBody(files["OEBPS/text/chapter_2.xhtml"]), QStringLiteral("<p>Next</p>"));
}

TEST(EpubBuilderTest, PointsImagesAtTheirFiles)
{
    const MobiImageMap images{{1, {fakeImage("jpg"), "jpg"}}, {3, {fakeImage("png"), "png"}}, {12, {fakeImage("gif"), "gif"}}};
    // Seven img elements, of which four survive. recindex wins over hirecindex, so the third gets
    // image 1; the second has hirecindex alone and gets image 12. Number 9 has no image: the
    // fourth element goes, while the fifth stays for its own src. An unreadable index or no
    // attributes at all also drops the element.
    const QByteArray text = R"(<p><img recindex="00003" lowrecindex="00001" alt="three">)"
                            R"(<img hirecindex="12"><img recindex="1" hirecindex="3">)"
                            R"(<img recindex="00009"><img recindex="00009" src="own.png" width="5">)"
                            R"(<img recindex="abc"><img></p>)";
    const auto files = build(builderTitled("T"), text, images);
    EXPECT_EQ(chapterBody(files["OEBPS/text/chapter_1.xhtml"]),
              QStringLiteral(R"(<p><img alt="three" src="../images/img00003.png"/>)"
                             R"(<img src="../images/img00012.gif"/><img src="../images/img00001.jpg"/>)"
                             R"(<img src="own.png" width="5"/></p>)"));
    const QString opf = QString::fromUtf8(files["OEBPS/content.opf"]);
    // Manifest ids carry the bare number, file names the padded one. Order is numeric: sorted as
    // text, img_12 would come before img_3.
    EXPECT_TRUE(opf.contains(R"(    <item id="img_1" href="images/img00001.jpg" media-type="image/jpeg"/>
    <item id="img_3" href="images/img00003.png" media-type="image/png"/>
    <item id="img_12" href="images/img00012.gif" media-type="image/gif"/>
)")) << opf.toStdString();
    EXPECT_EQ(files["OEBPS/images/img00003.png"], fakeImage("png"));
    // Five digits are a minimum width; a longer number is kept whole.
    EXPECT_EQ(_EpubBuilder::_imageFileName(7, "jpg"), QStringLiteral("img00007.jpg"));
    EXPECT_EQ(_EpubBuilder::_imageFileName(123456, "bmp"), QStringLiteral("img123456.bmp"));
}

TEST(EpubBuilderTest, WritesEntriesInArchiveOrder)
{
    // Given as 2, 1 to show that images are written in ascending order of their number.
    const MobiImageMap images{{2, {fakeImage("bmp"), "bmp"}}, {1, {fakeImage("jpg"), "jpg"}}};
    _EpubBuilder builder = builderTitled("T");
    const auto entries = builder.buildEntries("<p>a</p><mbp:pagebreak/><p>b</p>", 65001, images);
    QStringList names;
    for (const auto &entry : entries)
        names.append(entry.name + (entry.stored ? " stored" : ""));
    // The EPUB container format wants mimetype first and uncompressed, so that a reader can
    // recognise the file from its first bytes. The package document and the NCX come after the
    // files they refer to.
    EXPECT_EQ(names, (QStringList{"mimetype stored", "META-INF/container.xml", "OEBPS/text/chapter_1.xhtml",
                                  "OEBPS/text/chapter_2.xhtml", "OEBPS/images/img00001.jpg", "OEBPS/images/img00002.bmp",
                                  "OEBPS/content.opf", "OEBPS/toc.ncx"}));
    EXPECT_EQ(entries.first().bytes, QByteArray("application/epub+zip"));
    EXPECT_EQ(QString::fromUtf8(entries[1].bytes),
              QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                             "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
                             "  <rootfiles>\n"
                             "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
                             "  </rootfiles>\n"
                             "</container>\n"));
}

TEST(EpubBuilderTest, WritesThePackageDocument)
{
    _EpubBuilder builder = builderTitled("A <Title>");
    builder.author = "Jane Austen";
    builder.publisher = "P & Co";
    builder.date = "1871";
    // Matches the key 2 in images below; the same number gives the id img_2 that the cover meta
    // and the manifest item share.
    builder.coverImageIndex = 2;
    const MobiImageMap images{{2, {fakeImage("jpg"), "jpg"}}};
    const auto files = build(builder, "<p>a</p>", images);
    // The whole document is compared, so indentation and element order count too. The unset
    // description leaves no empty element, and the unset language becomes "en".
    EXPECT_EQ(QString::fromUtf8(files["OEBPS/content.opf"]),
              QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" unique-identifier="bookid" version="2.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:opf="http://www.idpf.org/2007/opf">
    <dc:identifier id="bookid">urn:quorvel:mobi-converted</dc:identifier>
    <dc:title>A &lt;Title&gt;</dc:title>
    <dc:creator>Jane Austen</dc:creator>
    <dc:publisher>P &amp; Co</dc:publisher>
    <dc:date>1871</dc:date>
    <dc:language>en</dc:language>
    <meta name="cover" content="img_2"/>
  </metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="chapter_1" href="text/chapter_1.xhtml" media-type="application/xhtml+xml"/>
    <item id="img_2" href="images/img00002.jpg" media-type="image/jpeg"/>
  </manifest>
  <spine toc="ncx">
    <itemref idref="chapter_1"/>
  </spine>
</package>
)"));
    EXPECT_TRUE(QString::fromUtf8(files["OEBPS/toc.ncx"])
                    .startsWith(QStringLiteral(R"(<?xml version="1.0" encoding="utf-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
  <head>
    <meta name="dtb:uid" content="urn:quorvel:mobi-converted"/>
  </head>
  <docTitle><text>A &lt;Title&gt;</text></docTitle>
  <navMap>
)")));

    // The cover meta only names an extracted image; a language is written
    // as given, description in its place.
    builder.coverImageIndex = 3;
    builder.language = "ja";
    builder.description = "About";
    // The builder keeps author, publisher and date from above, so this second build can show the
    // description between creator and publisher. Cover number 3 has no entry in images.
    const QString opf = QString::fromUtf8(build(builder, "<p>a</p>", images)["OEBPS/content.opf"]);
    EXPECT_FALSE(opf.contains("name=\"cover\""));
    EXPECT_TRUE(opf.contains("    <dc:creator>Jane Austen</dc:creator>\n    <dc:description>About</dc:description>\n"
                             "    <dc:publisher>P &amp; Co</dc:publisher>\n"));
    EXPECT_TRUE(opf.contains("<dc:language>ja</dc:language>"));
}

TEST(EpubBuilderTest, BuildsNestedContentsFromTheContentsPage)
{
    // The bracketed markers stay in the text as ordinary characters. Three page breaks give four
    // chapters: cover, contents, one and two. Blockquote nesting sets an entry's depth, p and div
    // do not, so "Scene 1" inside two blockquotes has depth 2. The Afterword link points 100 bytes
    // beyond the text and so falls to the last chapter.
    const QByteArray text = resolveFilepos(
        "<html><head><guide><reference type=\"toc\" title=\"Contents\" filepos=@toc@@@@@@ /></guide></head><body>"
        "<p>Cover text</p><mbp:pagebreak/>"
        "[toc]<h2>Contents</h2><div>"
        "<p><a filepos=@one@@@@@@>Chapter One</a></p>"
        "<blockquote><a filepos=@oneA@@@@@> Part A </a>"
        "<blockquote><a filepos=@oneA1@@@@>Scene 1</a></blockquote>"
        "<a filepos=\"@gap@@@@@@\">Between</a></blockquote>"
        "<a filepos=@two@@@@@@>Chapter Two</a>"
        "<a filepos=@end@@@@@@>Afterword</a>"
        "<a filepos=abc>Broken</a><a filepos=@two@@@@@@>  </a><a href=\"#x\">No filepos</a>"
        "</div><mbp:pagebreak/>"
        "[one]<h1>Chapter One</h1><p>[oneA]Text</p><p>[oneA1]more</p>[gap]<mbp:pagebreak/>"
        "[two]<h1>Chapter Two</h1><p>Text <a filepos=@one@@@@@@>back</a></p>"
        "</body></html>");
    _EpubBuilder::Summary summary;
    const auto files = build(builderTitled("Book"), text, {}, 65001, &summary);
    // "[gap]" lies just before a page break, inside chapter 3; a filepos
    // inside the break tag itself goes to the next chapter.
    EXPECT_EQ(navPoints(files["OEBPS/toc.ncx"]),
              (QStringList{"Chapter One -> text/chapter_3.xhtml", "  Part A -> text/chapter_3.xhtml",
                           "    Scene 1 -> text/chapter_3.xhtml", "  Between -> text/chapter_3.xhtml",
                           "Chapter Two -> text/chapter_4.xhtml", "Afterword -> text/chapter_4.xhtml"}));
    // Six of the nine links on the contents page count: the one with filepos=abc, the blank one
    // and the one without a filepos are left out. Nested points are included; the top level has
    // only three. The link "back" in the last chapter adds none, as it lies outside the contents
    // section.
    EXPECT_EQ(summary.tocEntries, 6);
    EXPECT_EQ(summary.chapters, 4);
    // Links keep their text but no filepos; the contents page is a chapter too.
    const QString contents = chapterBody(files["OEBPS/text/chapter_2.xhtml"]);
    EXPECT_TRUE(contents.contains("<a>Chapter One</a>")) << contents.toStdString();
    EXPECT_FALSE(contents.contains("filepos=")) << contents.toStdString();
    EXPECT_TRUE(chapterBody(files["OEBPS/text/chapter_4.xhtml"]).contains("<a>back</a>"));
    const QString ncx = QString::fromUtf8(files["OEBPS/toc.ncx"]);
    // The id and playOrder count depth-first through all levels. A nested navPoint opens before
    // its parent closes, at the same indentation as the parent.
    EXPECT_TRUE(ncx.contains("    <navPoint id=\"navpoint_2\" playOrder=\"2\">\n"
                             "      <navLabel><text>Part A</text></navLabel>\n"
                             "      <content src=\"text/chapter_3.xhtml\"/>\n"
                             "    <navPoint id=\"navpoint_3\" playOrder=\"3\">\n"))
        << ncx.toStdString();

    // A filepos inside a page-break tag belongs to the chapter after it.
    QByteArray between = resolveFilepos("<guide><reference type=\"toc\" filepos=@c@@@@@@@@></guide>"
                                        "[c]<a filepos=XXXXXXXXXX>Next</a><mbp:pagebreak/><p>After</p>");
    // The placeholder is ten characters, as long as the padded number, so the offset measured
    // before the swap still holds after it. Adding 5 lands inside the tag, where no section
    // reaches.
    between.replace("XXXXXXXXXX", QByteArray::number(between.indexOf("<mbp:pagebreak") + 5).rightJustified(10, '0'));
    EXPECT_EQ(navPoints(build(builderTitled("B"), between)["OEBPS/toc.ncx"]),
              QStringList{"Next -> text/chapter_2.xhtml"});
}

// Covers the way back to one point per chapter when the contents position is valid but the page
// yields no entries.
TEST(EpubBuilderTest, WithoutAUsableContentsPageEveryChapterIsAPoint)
{
    // The guide points at a page with no usable links.
    const QByteArray text = resolveFilepos("<guide><reference type=\"toc\" filepos=@c@@@@@@@@></guide>"
                                           "<h1>First</h1><mbp:pagebreak/>[c]<p><a filepos=abc>x</a></p>");
    // The number in a label is the chapter's place in the book, not a count of chapters without a
    // heading: the second chapter is 2/2 although the first has its own heading.
    EXPECT_EQ(navPoints(build(builderTitled("B"), text)["OEBPS/toc.ncx"]),
              (QStringList{"First -> text/chapter_1.xhtml", "B (2/2) -> text/chapter_2.xhtml"}));
}

} // namespace
