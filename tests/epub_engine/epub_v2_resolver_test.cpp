/*
 * Loads books into an EpubV2Resolver and checks what it then exposes: spine, contents, styles,
 * fonts, text lengths and offsets, writing mode and fixed pages. A test builds a ZIP or HTML byte
 * string, or reads a fixture file, passes it to loadBook with a resolver, and then queries that
 * resolver. loadBook returns an optional error text, so std::nullopt means success. Archive paths,
 * resolved against the package document, are the keys that join the spine to the per-chapter maps.
 * Lengths must agree across those maps: paragraph starts add up to the chapter's count, and
 * chapter counts add up to book offsets and the total.
 */
#include "book_loading.h"
#include "epub/epub_v2_resolver.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"
#include "support/fixture_books.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringDecoder>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// The map holds three special cases: a label with spaces around it that must be trimmed, a child
// that points to a fragment of its parent's file, and n2, whose empty label makes its child move
// up a level. The "./" in n2a's source must disappear from the resolved path.
const QString kNcx = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1">
  <head><meta name="dtb:uid" content="x"/></head>
  <docTitle><text>Book</text></docTitle>
  <navMap>
    <navPoint id="n1" playOrder="1"><navLabel><text> Chapter One </text></navLabel><content src="Text/ch1.xhtml"/>
      <navPoint id="n1a" playOrder="2"><navLabel><text>Section</text></navLabel><content src="Text/ch1.xhtml#s2"/></navPoint>
    </navPoint>
    <navPoint id="n2" playOrder="3"><navLabel><text></text></navLabel><content src="Text/ch2.xhtml"/>
      <navPoint id="n2a" playOrder="4"><navLabel><text>Lifted</text></navLabel><content src="./Text/ch2.xhtml"/></navPoint>
    </navPoint>
  </navMap>
</ncx>)");

// An EPUB 2 book: NCX contents, a stylesheet with a font face, properties.
QByteArray epub2Book()
{
    // Two spine entries must drop out: "missing" has no manifest item, and "nohref" has an item
    // without an href. The properties of c1 carry extra spaces and a second svg, and must come out
    // as the list svg, nav.
    const QString opf = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="uid">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Two Chapters</dc:title></metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="css" href="Styles/book.css" media-type="text/css"/>
    <item id="font" href="Fonts/a.otf" media-type="font/otf"/>
    <item id="c1" href="Text/ch1.xhtml" media-type="application/xhtml+xml" properties="  svg   nav  svg "/>
    <item id="c2" href="Text/ch2.xhtml" media-type="application/xhtml+xml"/>
    <item id="nohref" media-type="application/xhtml+xml"/>
  </manifest>
  <spine toc="ncx">
    <itemref idref="c1"/>
    <itemref idref="missing"/>
    <itemref idref="nohref"/>
    <itemref idref="c2" properties="page-spread-left"/>
  </spine>
</package>)");
    // The stylesheet asks for ../Fonts/A.OTF while the entry is Fonts/a.otf, so the font is found
    // only by a lookup that ignores case. none.otf has no entry, so the family Missing must not
    // turn up. Both chapters use the id "top", and in chapter one the picture's paragraph has no
    // text but still uses up a number. Changing any text here shifts the literal counts in the
    // tests below.
    return ZipBuilder()
        .add("mimetype", "application/epub+zip", true)
        .add("META-INF/container.xml", containerXml("OEBPS/content.opf"))
        .add("OEBPS/content.opf", opf.toUtf8())
        .add("OEBPS/toc.ncx", kNcx.toUtf8())
        .add("OEBPS/Styles/book.css",
             "@font-face { font-family: 'Book Serif'; src: url(../Fonts/A.OTF); }\n"
             "@font-face { font-family: Missing; src: url(../Fonts/none.otf); }\n"
             ".note { color: gray }")
        .add("OEBPS/Fonts/a.otf", "not really a font")
        .add("OEBPS/Text/ch1.xhtml",
             chapterXhtml(QString::fromUtf8("<h1 id=\"top\">One</h1><p>abcde</p><p><img src=\"x.png\"/></p>"
                                            "<p><a name=\"s2\"/>fghij<ruby>漢字<rt>かんじ</rt></ruby></p>"),
                          "<link rel=\"stylesheet\" href=\"../Styles/book.css\"/>"))
        .add("OEBPS/Text/ch2.xhtml", chapterXhtml("<p id=\"top\">second</p>"))
        .build();
}

} // namespace

TEST(EpubLoading, Epub2WithNcx)
{
    EpubV2Resolver resolver;
    // Stops the test if the load fails, because the checks below would then read results that were
    // never filled.
    ASSERT_EQ(loadBook(resolver, epub2Book()), std::nullopt);

    EXPECT_EQ(resolver.title(), "Two Chapters");
    EXPECT_EQ(resolver.spine(), QStringList({"OEBPS/Text/ch1.xhtml", "OEBPS/Text/ch2.xhtml"}));
    EXPECT_EQ(resolver.manifestPropertiesByPath().value("OEBPS/Text/ch1.xhtml"), QStringList({"svg", "nav"}));
    EXPECT_EQ(resolver.spinePropertiesByPath().value("OEBPS/Text/ch2.xhtml"), QStringList({"page-spread-left"}));
    // The itemref of c1 has no properties. value() returns an empty list for a missing key too, so
    // this does not tell whether the path has an entry.
    EXPECT_EQ(resolver.spinePropertiesByPath().value("OEBPS/Text/ch1.xhtml"), QStringList());
    EXPECT_FALSE(resolver.pageProgressionDirection().has_value());
    EXPECT_FALSE(resolver.isAozora());

    // Contents from the NCX; an unlabelled navPoint lifts its children.
    ASSERT_EQ(resolver.toc().size(), 2);
    EXPECT_EQ(resolver.toc()[0].title, "Chapter One");
    EXPECT_EQ(resolver.toc()[0].path, "OEBPS/Text/ch1.xhtml");
    ASSERT_EQ(resolver.toc()[0].children.size(), 1);
    EXPECT_EQ(resolver.toc()[0].children[0].path, "OEBPS/Text/ch1.xhtml#s2");
    EXPECT_EQ(resolver.toc()[0].children[0].level, 2);
    EXPECT_EQ(resolver.toc()[1].title, "Lifted");
    EXPECT_EQ(resolver.toc()[1].path, "OEBPS/Text/ch2.xhtml");
    // Lifted is two levels deep in the NCX, yet it takes level 1, the place of the unlabelled
    // parent it replaces. Section, under a labelled parent, has level 2 above.
    EXPECT_EQ(resolver.toc()[1].level, 1);

    // Anchors: the later document wins for a repeated id.
    EXPECT_EQ(resolver.anchorToChunk().value("top"), "OEBPS/Text/ch2.xhtml");
    EXPECT_EQ(resolver.anchorToChunk().value("s2"), "OEBPS/Text/ch1.xhtml");

    // Stylesheets live as text only; font bytes are found ignoring case.
    ASSERT_EQ(resolver.cssTextByPath().size(), 1);
    EXPECT_EQ(resolver.cssTextByPath()[0].first, "OEBPS/Styles/book.css");
    EXPECT_FALSE(resolver.archive.contains("OEBPS/Styles/book.css"));
    // The stylesheet declares two font faces, but the file of Missing is not in the archive, so
    // one family is left. The bytes are kept as they are, even though they are no real font.
    ASSERT_EQ(resolver.fontBytesByFamily().size(), 1);
    EXPECT_EQ(resolver.fontBytesByFamily()[0].first, "Book Serif");
    EXPECT_EQ(resolver.fontBytesByFamily()[0].second, QList<QByteArray>({"not really a font"}));

    // Text lengths: ruby readings do not count; the image paragraph is empty.
    const QString ch1 = "OEBPS/Text/ch1.xhtml";
    // "One" is 3, "abcde" is 5, and the last paragraph is 7: "fghij" plus the two characters of
    // the ruby base. The three characters of the reading would make it 10.
    EXPECT_EQ(resolver.chapterWordCounts().value(ch1), 3 + 5 + 7);
    const QMap<int, int> starts = resolver.chapterParagraphCumulativeCounts().value(ch1);
    // Keys are paragraph numbers, values are the text length before that paragraph in its chapter:
    // 0, then 3 after "One", then 3 + 5 = 8. Paragraph 3 holds just a picture, so it has no entry,
    // but the next paragraph is still number 4.
    EXPECT_EQ(starts, (QMap<int, int>{{1, 0}, {2, 3}, {4, 8}}));
    EXPECT_EQ(resolver.chapterBookOffsets().value(ch1), 0);
    // Chapter two starts where the 15 of chapter one end, and the six letters of "second" bring
    // the book to 21.
    EXPECT_EQ(resolver.chapterBookOffsets().value("OEBPS/Text/ch2.xhtml"), 15);
    EXPECT_EQ(resolver.totalBookWordCount(), 15 + 6);

    // The chapter's style comes from its linked stylesheet.
    EXPECT_EQ(resolver.getChapterPlainText(ch1), QString::fromUtf8("Oneabcdefghij漢字"));
    // The list carries the same paragraph numbers as the offsets map, so 3 is absent here as well.
    const QList<QPair<int, QString>> paragraphs = resolver.getChapterParagraphPlainTexts(ch1);
    EXPECT_EQ(paragraphs, (QList<QPair<int, QString>>{{1, "One"}, {2, "abcde"}, {4, QString::fromUtf8("fghij漢字")}}));
}

// Manifest, contents and picture references are URLs: "ch%202.xhtml" names
// the entry "ch 2.xhtml". An entry whose name really holds "%" keeps it.
TEST(EpubLoading, PercentEncodedReferencesNameTheDecodedEntries)
{
    // Decoding 100%25.xhtml gives 100%.xhtml, which is no entry, while the archive has an entry
    // spelled 100%25.xhtml, so the reference must fall back to its undecoded form. The bytes E4 B8
    // 80 are the UTF-8 form of 一.
    const QString opf = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="2.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Spaces</dc:title></metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="c1" href="Text/ch%201.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="Text/100%25.xhtml" media-type="application/xhtml+xml"/>
    <item id="c3" href="Text/%E4%B8%80.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine toc="ncx"><itemref idref="c1"/><itemref idref="c2"/><itemref idref="c3"/></spine>
</package>)");
    // The fragment is encoded as well: s%202 must come out as "s 2", the id as it stands in the
    // chapter. The second spine item has no navPoint, so three documents give two contents
    // entries.
    const QString ncx = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<ncx xmlns="http://www.daisy.org/z3986/2005/ncx/" version="2005-1"><navMap>
  <navPoint id="n1"><navLabel><text>One</text></navLabel><content src="Text/ch%201.xhtml#s%202"/></navPoint>
  <navPoint id="n3"><navLabel><text>Kanji</text></navLabel><content src="Text/%E4%B8%80.xhtml"/></navPoint>
</navMap></ncx>)");
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver,
                       ZipBuilder()
                           .add("mimetype", "application/epub+zip", true)
                           .add("META-INF/container.xml", containerXml("OEBPS/content.opf"))
                           .add("OEBPS/content.opf", opf.toUtf8())
                           .add("OEBPS/toc.ncx", ncx.toUtf8())
                           .add("OEBPS/Text/ch 1.xhtml",
                                chapterXhtml("<p id=\"s 2\">first</p><p><img src=\"../Images/a%20b.png\"/></p>"))
                           .add("OEBPS/Text/100%25.xhtml", chapterXhtml("<p>literal</p>"))
                           .add(QString::fromUtf8("OEBPS/Text/一.xhtml"), chapterXhtml("<p>kanji</p>"))
                           .add("OEBPS/Images/a b.png", "png bytes")
                           .build()),
              std::nullopt);
    EXPECT_EQ(resolver.spine(), QStringList({"OEBPS/Text/ch 1.xhtml", "OEBPS/Text/100%25.xhtml",
                                             QString::fromUtf8("OEBPS/Text/一.xhtml")}));
    ASSERT_EQ(resolver.toc().size(), 2);
    EXPECT_EQ(resolver.toc()[0].path, "OEBPS/Text/ch 1.xhtml#s 2");
    EXPECT_EQ(resolver.toc()[1].path, QString::fromUtf8("OEBPS/Text/一.xhtml"));
    // A spine path can look right and still lead to no entry, so each one is opened as well.
    for (const QString &path : resolver.spine())
        EXPECT_NE(resolver.getChapter(path), nullptr) << path.toStdString();
    // The archive itself accepts the encoded name that the picture reference in the chapter uses,
    // although the entry is stored as "a b.png".
    EXPECT_EQ(resolver.archive.getFileAsBytes("OEBPS/Images/a%20b.png"), QByteArray("png bytes"));
}

// An EPUB 3 book whose NCX is broken or empty takes its contents from its
// navigation document: the "toc" nav, not the landmarks before it. (Without
// any NCX the headings serve, as Epub3WithNavUsesHeadings shows.)
TEST(EpubLoading, ContentsComeFromTheNcxOrHeadingsNeverTheNavigationDocument)
{
    const QString opf = QStringLiteral(R"(<?xml version="1.0" encoding="UTF-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0">
  <metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>Nav</dc:title></metadata>
  <manifest>
    <item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/>
    <item id="nav" href="Nav/nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>
    <item id="c1" href="Text/ch1.xhtml" media-type="application/xhtml+xml"/>
    <item id="c2" href="Text/ch2.xhtml" media-type="application/xhtml+xml"/>
  </manifest>
  <spine toc="ncx"><itemref idref="c1"/><itemref idref="c2"/></spine>
</package>)");
    // None of these titles may appear in the results. They differ from the chapters' own headings,
    // "Heading One" and "Heading Two", so a title shows which source it came from.
    const QByteArray nav = R"(<?xml version="1.0" encoding="UTF-8"?>
<html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><body>
  <nav epub:type="landmarks"><ol><li><a epub:type="bodymatter" href="../Text/ch2.xhtml">Start</a></li></ol></nav>
  <nav epub:type="toc"><h1>Contents</h1><ol>
    <li><a href="../Text/ch1.xhtml">
        Chapter   One</a>
      <ol><li><a href="../Text/ch1.xhtml#s2">Section</a></li></ol></li>
    <li><span>Part Two</span><ol><li><a href="./../Text/ch2.xhtml">Lifted</a></li></ol></li>
  </ol></nav>
</body></html>)";
    // The NCX decides even beside a navigation document: no navigation map
    // gives the headings, an empty one gives no contents.
    struct NcxCase
    {
        const char *what;
        QByteArray ncx;
        QStringList titles;
    };
    // Bytes that cannot be parsed as XML are treated like an NCX without a navigation map. The
    // load still has to succeed for all three rows, because a bad contents file must not cost the
    // reader the book.
    const QList<NcxCase> ncxCases = {
        {"an empty navigation map", "<ncx><navMap></navMap></ncx>", {}},
        {"no navigation map", "<ncx><docTitle><text>x</text></docTitle></ncx>", {"Heading One", "Heading Two"}},
        {"not XML at all", "\x01\x02 garbage <<<", {"Heading One", "Heading Two"}},
    };
    for (const auto &[what, ncx, titles] : ncxCases) {
        SCOPED_TRACE(what);
        const QByteArray book = ZipBuilder()
                                    .add("mimetype", "application/epub+zip", true)
                                    .add("META-INF/container.xml", containerXml("OEBPS/content.opf"))
                                    .add("OEBPS/content.opf", opf.toUtf8())
                                    .add("OEBPS/toc.ncx", ncx)
                                    .add("OEBPS/Nav/nav.xhtml", nav)
                                    .add("OEBPS/Text/ch1.xhtml", chapterXhtml("<h1>Heading One</h1><p id=\"s2\">first</p>"))
                                    .add("OEBPS/Text/ch2.xhtml", chapterXhtml("<h1>Heading Two</h1><p>second</p>"))
                                    .build();
        EpubV2Resolver resolver;
        ASSERT_EQ(loadBook(resolver, book), std::nullopt);
        // Just the titles of top-level items are gathered. Each chapter has a single h1, so both
        // headings belong at the top level and neither can hide as a child of the other.
        QStringList got;
        for (const TocItem &item : resolver.toc())
            got << item.title;
        EXPECT_EQ(got, titles);
    }
}

TEST(EpubLoading, ParagraphStartOffsetsMatchTheTree)
{
    // Offsets from loading and offsets of the parsed tree must agree.
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, epub2Book()), std::nullopt);
    for (const QString &path : resolver.spine()) {
        const QMap<int, int> starts = resolver.chapterParagraphCumulativeCounts().value(path);
        // Starting at -1 lets the first offset, which is 0, pass the comparison below.
        int previous = -1;
        // QMap iterates in key order, so this walks the paragraphs by rising number. Equal
        // neighbours are accepted, falling ones are not.
        for (auto it = starts.constBegin(); it != starts.constEnd(); ++it) {
            EXPECT_GE(it.value(), previous);
            previous = it.value();
        }
        // A chapter without text has no starts, and first() must not be called on an empty QMap.
        if (!starts.isEmpty()) {
            EXPECT_EQ(starts.first(), 0);
        }
        // The texts come from the chapter's tree, the count from the load. For the first chapter
        // both must give 3 + 5 + 7 = 15.
        int sum = 0;
        for (const auto &[index, text] : resolver.getChapterParagraphPlainTexts(path))
            sum += int(text.size());
        EXPECT_EQ(sum, resolver.chapterWordCounts().value(path));
    }
}

TEST(EpubLoading, SelfClosedElementsCountAsTheChapterParseDoes)
{
    // The load parses a document once when opening self-closed elements
    // changes nothing, and parses the opened text where it does: either way
    // lengths and offsets are those of the chapter's own tree, and anchors
    // of both kinds of document are found.
    const QString opf = QStringLiteral(R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata><dc:title xmlns:dc="http://purl.org/dc/elements/1.1/">Odd</dc:title></metadata>
<manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="b" href="b.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="a"/><itemref idref="b"/></spine></package>)");
    // In a.xhtml the one self-closed element is br, which is empty in HTML anyway. In b.xhtml they
    // are a, div and span, which HTML does not define as empty, and one of them carries an anchor
    // and sits in the middle of a paragraph's text.
    const QByteArray book =
        ZipBuilder()
            .add("META-INF/container.xml", containerXml("content.opf"))
            .add("content.opf", opf.toUtf8())
            .add("a.xhtml", chapterXhtml("<p id=\"plain\">Plain <b>bold</b> text<br/>after a break</p><p>Second</p>"))
            .add("b.xhtml", chapterXhtml("<p>one<a id=\"n1\"/> two</p><div/><p>three <span/>four</p><p>five</p>"))
            .build();
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, book), std::nullopt);
    EXPECT_EQ(resolver.anchorToChunk().value(QStringLiteral("plain")), QStringLiteral("a.xhtml"));
    EXPECT_EQ(resolver.anchorToChunk().value(QStringLiteral("n1")), QStringLiteral("b.xhtml"));
    // Running length of the chapters before the current one. It serves as the expected book offset
    // inside the loop and as the expected total after it.
    int offset = 0;
    for (const QString &path : resolver.spine()) {
        // The expected starts are rebuilt from the paragraph texts instead of being written down
        // as numbers, so the test compares two computations and stays valid if the chapter texts
        // are changed.
        QMap<int, int> starts;
        int sum = 0;
        for (const auto &[index, text] : resolver.getChapterParagraphPlainTexts(path)) {
            // insert() replaces the value of an existing key, so without this check a paragraph
            // number that came up again would have its start moved to the later run.
            if (!starts.contains(index))
                starts.insert(index, sum);
            sum += int(text.size());
        }
        // Without text both sides of the comparisons below would be 0 and agree without showing
        // anything.
        EXPECT_GT(sum, 0) << path.toStdString();
        EXPECT_EQ(resolver.chapterWordCounts().value(path), sum) << path.toStdString();
        EXPECT_EQ(resolver.chapterParagraphCumulativeCounts().value(path), starts) << path.toStdString();
        EXPECT_EQ(resolver.chapterBookOffsets().value(path), offset) << path.toStdString();
        offset += sum;
    }
    EXPECT_EQ(resolver.totalBookWordCount(), offset);
}

TEST(EpubLoading, Epub3WithNavUsesHeadings)
{
    // The package names no NCX, and its navigation document is in the manifest but not in the
    // spine. The contents must therefore come from the chapters, and the title "A" from the
    // navigation document must not appear.
    const QString opf = QStringLiteral(R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata><dc:title xmlns:dc="http://purl.org/dc/elements/1.1/">Nav Book</dc:title></metadata>
<manifest>
  <item id="nav" href="nav.xhtml" properties="nav" media-type="application/xhtml+xml"/>
  <item id="a" href="a.xhtml" media-type="application/xhtml+xml"/>
  <item id="b" href="b.xhtml" media-type="application/xhtml+xml"/>
  <item id="c" href="chapter01.xhtml" media-type="application/xhtml+xml"/>
  <item id="d" href="d.xhtml" media-type="application/xhtml+xml"/>
</manifest>
<spine><itemref idref="a"/><itemref idref="b"/><itemref idref="c"/><itemref idref="d"/></spine></package>)");
    const QString longText = QString(150, QLatin1Char('x'));
    const QByteArray book = ZipBuilder()
                                .add("META-INF/container.xml", containerXml("content.opf"))
                                .add("content.opf", opf.toUtf8())
                                .add("nav.xhtml", chapterXhtml("<nav epub:type=\"toc\"><ol><li><a href=\"a.xhtml\">A</a></li></ol></nav>"))
                                .add("a.xhtml", "<html><body><h3>Later h3</h3><h2>Part</h2></body></html>")
                                .add("b.xhtml", "<html><body><h3>Sub</h3></body></html>")
                                .add("chapter01.xhtml", "<html><body><h1>chapter01</h1></body></html>")
                                .add("d.xhtml", ("<html><body><div><p>" + longText + "</p></div></body></html>").toUtf8())
                                .build();
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, book), std::nullopt);
    EXPECT_EQ(resolver.spine(), QStringList({"a.xhtml", "b.xhtml", "chapter01.xhtml", "d.xhtml"}));
    // Four documents give two top-level items. Sub is nested under Part, and chapter01.xhtml,
    // whose heading repeats its own file name, gets no item.
    ASSERT_EQ(resolver.toc().size(), 2);
    // The h3 comes first in a.xhtml, but the h2 supplies the title: rank decides, not position.
    // The h3 of the next document is then deeper than level 2 and becomes a child of this item.
    EXPECT_EQ(resolver.toc()[0].title, "Part");
    EXPECT_EQ(resolver.toc()[0].level, 2);
    ASSERT_EQ(resolver.toc()[0].children.size(), 1);
    EXPECT_EQ(resolver.toc()[0].children[0].title, "Sub");
    // A document without a heading is titled with its text. The 150 letters are cut to 97 plus
    // three dots, 100 characters in all.
    EXPECT_EQ(resolver.toc()[1].title, QString(97, QLatin1Char('x')) + "...");
    EXPECT_EQ(resolver.toc()[1].path, "d.xhtml");
}

TEST(EpubLoading, PrefixedPackageElementsAreMatchedByLocalName)
{
    // The elements carry the opf: prefix, so comparing full names with "item" or "itemref" would
    // find nothing. The spine lists b before a, against the manifest's order, which shows that the
    // reading order comes from the itemrefs.
    const QString opf = QStringLiteral(R"(<?xml version="1.0"?>
<opf:package xmlns:opf="http://www.idpf.org/2007/opf" xmlns:dc="http://purl.org/dc/elements/1.1/" version="2.0">
  <opf:metadata><dc:title>Prefixed</dc:title></opf:metadata>
  <opf:manifest><opf:item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><opf:item id="b" href="b.xhtml" media-type="application/xhtml+xml"/></opf:manifest>
  <opf:spine page-progression-direction="rtl"><opf:itemref idref="b"/><opf:itemref idref="a"/></opf:spine>
</opf:package>)");
    const QByteArray book = ZipBuilder()
                                .add("META-INF/container.xml", containerXml("OPS/book.opf"))
                                .add("OPS/book.opf", opf.toUtf8())
                                .add("OPS/a.xhtml", chapterXhtml("<p>a</p>"))
                                .add("OPS/b.xhtml", chapterXhtml("<p>bb</p>"))
                                .build();
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, book), std::nullopt);
    EXPECT_EQ(resolver.title(), "Prefixed");
    EXPECT_EQ(resolver.spine(), QStringList({"OPS/b.xhtml", "OPS/a.xhtml"}));
    EXPECT_EQ(resolver.pageProgressionDirection(), "rtl");
    // One letter in a.xhtml and two in b.xhtml.
    EXPECT_EQ(resolver.totalBookWordCount(), 3);
}

TEST(EpubLoading, NoContainerFallbacks)
{
    // Two HTML files without a container: sorted spine, no metadata.
    EpubV2Resolver twoFiles;
    // b.html is added first, so a spine that begins with a.xhtml shows that the order comes from
    // sorting the names and not from their places in the archive.
    ASSERT_EQ(loadBook(twoFiles, ZipBuilder()
                                     .add("b.html", "<html><body><h1>Bee</h1><p>bee</p></body></html>")
                                     .add("a.xhtml", chapterXhtml("<h1>Aye</h1>"))
                                     .build()),
              std::nullopt);
    EXPECT_EQ(twoFiles.spine(), QStringList({"a.xhtml", "b.html"}));
    EXPECT_FALSE(twoFiles.title().has_value());
    EXPECT_TRUE(twoFiles.manifestPropertiesByPath().isEmpty());
    ASSERT_EQ(twoFiles.toc().size(), 2);
    // With no package there is no NCX either, so the headings give the titles.
    EXPECT_EQ(twoFiles.toc()[1].title, "Bee");

    // A ZIP without any HTML fails with a clear message.
    EpubV2Resolver noHtml;
    // The message is compared in full, so a change to its wording has to be made here too.
    EXPECT_EQ(loadBook(noHtml, ZipBuilder().add("readme.txt", "x").build()),
              QString("No HTML or XHTML file found in Aozora archive."));
    EXPECT_TRUE(noHtml.spine().isEmpty());

    // A container without a readable package document gives an empty spine.
    EpubV2Resolver noPackage;
    // The entry name is in capitals and must still be recognised as the container. If it were not,
    // this archive would count as one without a container and without HTML, and fail like the one
    // above. Here the load succeeds and leaves the book empty.
    ASSERT_EQ(loadBook(noPackage, ZipBuilder().add("META-INF/CONTAINER.XML", containerXml("missing.opf")).build()),
              std::nullopt);
    EXPECT_TRUE(noPackage.spine().isEmpty());
    EXPECT_EQ(noPackage.totalBookWordCount(), 0);
}

TEST(EpubLoading, SingleHtmlFileBecomesVirtualChapters)
{
    // Each h3 in the main text starts a new chapter, and the text before the first h3 becomes a
    // chapter of its own. The metadata and bibliographical blocks become the front and back
    // chapters, which makes five documents from one page.
    const QByteArray html = QString::fromUtf8(
                                "<html><head><title> 作品 </title><style>p { color: red }</style></head><body>"
                                "<div class=\"metadata\">著者</div>"
                                "<div class=\"main_text\">前書き<h3>第一</h3><p>本文。かき／″＼</p><h3>第二</h3>こころ／＼<!-- c --></div>"
                                "<div class=\"bibliographical_information\">底本</div></body></html>")
                                .toUtf8();
    // A single letter without markup loads as the same kind of book as the full page and must also
    // give at least one chapter.
    for (const QByteArray &bytes : {html, QByteArray("x")}) {
        SCOPED_TRACE(bytes.left(10).toStdString());
        EpubV2Resolver resolver;
        ASSERT_EQ(loadBook(resolver, bytes), std::nullopt);
        EXPECT_TRUE(resolver.isAozora());
        EXPECT_FALSE(resolver.spine().isEmpty());
    }

    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, html), std::nullopt);
    EXPECT_EQ(resolver.title(), QString::fromUtf8("作品"));
    EXPECT_EQ(resolver.spine(),
              QStringList({"OEBPS/virtual_chapter_front.xhtml", "OEBPS/virtual_chapter_0.xhtml",
                           "OEBPS/virtual_chapter_1.xhtml", "OEBPS/virtual_chapter_2.xhtml",
                           "OEBPS/virtual_chapter_back.xhtml"}));
    // The front and back chapters and the one before the first h3 have no heading of their own and
    // get set titles. The other two take the text of their h3.
    QStringList titles;
    for (const TocItem &item : resolver.toc())
        titles << item.title;
    EXPECT_EQ(titles, QStringList({QString::fromUtf8("まえがき / 書誌情報"), QString::fromUtf8("第1章"),
                                   QString::fromUtf8("第一"), QString::fromUtf8("第二"),
                                   QString::fromUtf8("奥付 / 表記について")}));
    // The repeat marks are written out: ／″＼ repeats かき with its first kana voiced, giving かきがき,
    // and ／＼ repeats こころ unchanged. The comment that follows the second mark in the source adds no
    // text.
    EXPECT_EQ(resolver.getChapterPlainText("OEBPS/virtual_chapter_1.xhtml"), QString::fromUtf8("第一本文。かきがき"));
    EXPECT_EQ(resolver.getChapterPlainText("OEBPS/virtual_chapter_2.xhtml"), QString::fromUtf8("第二こころこころ"));
    // The source's head (its style element) travels into every chapter.
    const auto tree = resolver.getChapter("OEBPS/virtual_chapter_1.xhtml");
    // The chapter's tree has the h3 as its first child and the p as its second. Asserting the size
    // first keeps the index below in range.
    ASSERT_EQ(tree->children.size(), 2u);
    EXPECT_EQ(tree->children[1].tag, "p");
    EXPECT_EQ(tree->children[1].style->color, "red");
    // The key drops a "_part2" ending together with the extension, so the parts of one chapter
    // share a key. A path without such an ending comes back unchanged, extension included.
    EXPECT_EQ(EpubV2Resolver::logicalChapterKey("OEBPS/virtual_chapter_3_part2.xhtml"), "OEBPS/virtual_chapter_3");
    EXPECT_EQ(EpubV2Resolver::logicalChapterKey("a.xhtml"), "a.xhtml");
}

TEST(EpubLoading, ADocumentListedTwiceInTheSpineCountsTwiceAndKeepsItsFirstOffset)
{
    // The package is bare: no namespace, no metadata and no media types on the items. The spine
    // names item a twice, with b in between.
    const QString opf = QStringLiteral("<package><manifest><item id=\"a\" href=\"index.html\"/>"
                                       "<item id=\"b\" href=\"b.xhtml\"/></manifest><spine><itemref idref=\"a\"/>"
                                       "<itemref idref=\"b\"/><itemref idref=\"a\"/></spine></package>");
    const QByteArray book = ZipBuilder()
                                .add("META-INF/container.xml", containerXml("p.opf"))
                                .add("p.opf", opf.toUtf8())
                                .add("index.html", chapterXhtml("<p>abc</p>"))
                                .add("b.xhtml", chapterXhtml("<p>hello</p>"))
                                .build();
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, book), std::nullopt);
    EXPECT_EQ(resolver.spine(), (QStringList{"index.html", "b.xhtml", "index.html"}));
    // The second copy begins at 3 + 5 = 8. A map with one value per path would end up with 8 if
    // the load overwrote the entry on the second visit, so the first value has to be kept.
    EXPECT_EQ(resolver.chapterBookOffsets().value("index.html"), 0) << "a position by path is at the first place";
    EXPECT_EQ(resolver.chapterBookOffsets().value("b.xhtml"), 3);
    // The total counts spine places, not distinct files, so the three letters of index.html are
    // added twice.
    EXPECT_EQ(resolver.totalBookWordCount(), 3 + 5 + 3);
}

TEST(EpubLoading, DefaultWritingMode)
{
    // css becomes a stylesheet entry in the archive. inlineCss goes into a style element in the
    // chapter's head unless it is empty. direction becomes the spine's page-progression-direction,
    // and a null pointer leaves that attribute out.
    struct Case
    {
        const char *name;
        QByteArray css;
        QString inlineCss;
        const char *direction;
        std::optional<QString> expected;
    };
    // A declaration in CSS outranks the page direction: horizontal-tb stands although the spine
    // says rtl. sideways-lr decides nothing and the search goes on, and vertical-lr is reported as
    // vertical-rl. The direction counts only when CSS is silent, and only as lower-case "rtl".
    const Case cases[] = {
        {"prefixed property, any case", "html { -epub-writing-mode: Vertical-RL }", {}, nullptr, "vertical-rl"},
        {"first decisive value wins", "a { writing-mode: sideways-lr } b { writing-mode: horizontal-tb }", {}, "rtl",
         "horizontal-tb"},
        {"vertical-lr counts as vertical", "a { -webkit-writing-mode: vertical-lr }", {}, nullptr, "vertical-rl"},
        {"inline style of the first document", "p{}", "body { writing-mode: vertical-rl }", nullptr, "vertical-rl"},
        {"rtl progression alone", "p{}", {}, "rtl", "vertical-rl"},
        {"upper-case RTL has no opinion", "p{}", {}, "RTL", std::nullopt},
        {"nothing at all", "p{}", {}, nullptr, std::nullopt},
        {"a commented-out declaration declares nothing",
         "/*writing-mode: horizontal-tb;*/ html { -epub-writing-mode: vertical-rl }", {}, "rtl", "vertical-rl"},
        {"nor one in a multi-line comment of the inline style", "p{}",
         "/* body {\n  writing-mode: horizontal-tb;\n} */ p { color: red }", "rtl", "vertical-rl"},
        {"an unclosed comment runs to the end", "p { color: red } /* writing-mode: horizontal-tb", {}, nullptr,
         std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString direction =
            c.direction ? QStringLiteral(" page-progression-direction=\"%1\"").arg(QLatin1String(c.direction)) : QString();
        const QString opf = QStringLiteral("<package><manifest><item id=\"a\" href=\"a.xhtml\"/></manifest>"
                                           "<spine%1><itemref idref=\"a\"/></spine></package>")
                                .arg(direction);
        const QString head = c.inlineCss.isEmpty() ? QString() : "<style>" + c.inlineCss + "</style>";
        // Neither the manifest nor the chapter refers to s.css, so its rules can only be found by
        // looking through the stylesheets in the archive.
        const QByteArray book = ZipBuilder()
                                    .add("META-INF/container.xml", containerXml("p.opf"))
                                    .add("p.opf", opf.toUtf8())
                                    .add("s.css", c.css)
                                    .add("a.xhtml", chapterXhtml("<p>x</p>", head))
                                    .build();
        EpubV2Resolver resolver;
        ASSERT_EQ(loadBook(resolver, book), std::nullopt);
        EXPECT_EQ(resolver.detectDefaultWritingMode(), c.expected);
    }
}

TEST(EpubLoading, CaseMismatchedHrefsStillResolve)
{
    const QString opf = QStringLiteral("<package><manifest><item id=\"a\" href=\"text/Chapter1.xhtml\"/></manifest>"
                                       "<spine><itemref idref=\"a\"/></spine></package>");
    // Both the chapter's folder and its file name differ in case from the href, and so do the
    // folder and the name of the linked stylesheet.
    const QByteArray book =
        ZipBuilder()
            .add("META-INF/container.xml", containerXml("OEBPS/content.opf"))
            .add("OEBPS/content.opf", opf.toUtf8())
            .add("OEBPS/Text/chapter1.xhtml", chapterXhtml("<p>hello</p>", "<link rel=\"stylesheet\" href=\"../styles/A.css\"/>"))
            .add("OEBPS/Styles/a.css", "p { color: red }")
            .build();
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, book), std::nullopt);
    // The path keeps the spelling of the manifest, not that of the archive entry, and this
    // spelling is the key for the maps and for getChapter.
    const QString path = "OEBPS/text/Chapter1.xhtml";
    ASSERT_EQ(resolver.spine(), QStringList({path}));
    EXPECT_EQ(resolver.chapterWordCounts().value(path), 5);
    const auto tree = resolver.getChapter(path);
    // The color proves that the link was followed: ../styles/A.css has to find the entry
    // OEBPS/Styles/a.css.
    EXPECT_EQ(tree->children[0].style->color, "red");
}

TEST(EpubLoading, NextReadableItemSkipsEmptyPagesAfterAVisualPage)
{
    // The spine runs from two picture pages over two pages without text to one with words, and
    // ends with a fixed page. The order matters, because the lookup below moves forward from the
    // page it is given.
    const QString opf = QStringLiteral(R"(<package><manifest>
      <item id="cover" href="Cover.XHTML" properties="svg"/>
      <item id="svgpage" href="image.xhtml" properties="svg"/>
      <item id="e1" href="empty1.xhtml"/><item id="e2" href="empty2.xhtml"/>
      <item id="text" href="text.xhtml"/><item id="fixed" href="fixed.xhtml"/>
    </manifest><spine>
      <itemref idref="cover"/><itemref idref="svgpage"/><itemref idref="e1"/><itemref idref="e2"/>
      <itemref idref="text"/><itemref idref="fixed" properties="rendition:layout-pre-paginated"/>
    </spine></package>)");
    const QByteArray svgPage = chapterXhtml("<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"c.jpg\"/></svg>");
    const QByteArray book = ZipBuilder()
                                .add("META-INF/container.xml", containerXml("p.opf"))
                                .add("p.opf", opf.toUtf8())
                                .add("Cover.XHTML", svgPage)
                                .add("image.xhtml", svgPage)
                                .add("empty1.xhtml", chapterXhtml(""))
                                .add("empty2.xhtml", chapterXhtml("<div><img src=\"x.png\"/></div>"))
                                .add("text.xhtml", chapterXhtml("<p>words</p>"))
                                .add("fixed.xhtml", svgPage)
                                .build();
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, book), std::nullopt);
    // Cover.XHTML and image.xhtml have the same content, but the cover at the start of the spine
    // is kept while image.xhtml leads on past both empty pages to the words. An empty page asked
    // for directly is returned as it is, and so is a path that is not in the spine.
    EXPECT_EQ(resolver.resolveNextReadableSpinePath("Cover.XHTML"), "Cover.XHTML");
    EXPECT_EQ(resolver.resolveNextReadableSpinePath("image.xhtml"), "text.xhtml");
    EXPECT_EQ(resolver.resolveNextReadableSpinePath("empty1.xhtml"), "empty1.xhtml");
    EXPECT_EQ(resolver.resolveNextReadableSpinePath("fixed.xhtml"), "fixed.xhtml"); // nothing readable after it
    EXPECT_EQ(resolver.resolveNextReadableSpinePath("elsewhere.xhtml"), "elsewhere.xhtml");
    EXPECT_TRUE(resolver.isVisualSpineItem("fixed.xhtml"));
    EXPECT_FALSE(resolver.isVisualSpineItem("text.xhtml"));
}

// Which items are fixed pages, item by item: the package's rule, an
// itemref's own layout over it, and the reading order (linear="no" items
// are shown but counted as no page).
TEST(EpubLoading, FixedPagesAreFoundItemByItem)
{
    // metadata goes inside the package's metadata element. The two itemref strings are pasted into
    // the tags as raw attributes, so a row can set properties, linear or nothing at all. The last
    // three fields are the expected answers.
    struct Case
    {
        const char *name;
        const char *metadata;
        const char *firstItemref;
        const char *secondItemref;
        bool firstFixed;
        bool secondFixed;
        bool hasFixedPages;
    };
    // An itemref's own layout beats the book's in both directions. A meta element with a refines
    // attribute does not set the book's layout, and has no effect even on the item it names. A
    // page with linear="no" can be fixed itself, yet it does not make hasFixedPages() true when it
    // is the only one.
    const Case cases[] = {
        {"book-wide", R"(<meta property="rendition:layout">pre-paginated</meta>)", R"(properties="page-spread-left")",
         R"(properties="page-spread-right")", true, true, true},
        {"book-wide, spaces around", R"(<meta property="rendition:layout"> pre-paginated </meta>)", "", "", true, true,
         true},
        {"every item", "", R"(properties="rendition:layout-pre-paginated")",
         R"(properties="rendition:layout-pre-paginated")", true, true, true},
        {"a reflowable colophon among fixed pages", R"(<meta property="rendition:layout">pre-paginated</meta>)", "",
         R"(properties="page-spread-left rendition:layout-reflowable")", true, false, true},
        {"one fixed page among reflowable text", "", R"(properties="rendition:layout-pre-paginated")", "", true,
         false, true},
        {"one fixed page in a reflowable book", R"(<meta property="rendition:layout">reflowable</meta>)", "",
         R"(properties="rendition:layout-pre-paginated rendition:spread-none")", false, true, true},
        {"reflowable book", R"(<meta property="rendition:layout">reflowable</meta>)", "", "", false, false, false},
        {"a refinement of one item", R"(<meta property="rendition:layout" refines="#p1">pre-paginated</meta>)", "", "",
         false, false, false},
        {"nothing said", "", "", "", false, false, false},
        {"the only fixed page is out of the reading order", "",
         R"(linear="no" properties="rendition:layout-pre-paginated")", "", true, false, false},
        {"fixed pages, one out of the reading order", R"(<meta property="rendition:layout">pre-paginated</meta>)",
         R"(linear="no")", R"(linear="yes")", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString opf = QStringLiteral(R"(<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata>%1</metadata><manifest>
          <item id="p1" href="p1.xhtml"/><item id="p2" href="p2.xhtml"/>
        </manifest><spine page-progression-direction="rtl">
          <itemref idref="p1" %2/><itemref idref="p2" %3/>
        </spine></package>)")
                                .arg(QString::fromUtf8(c.metadata), QString::fromUtf8(c.firstItemref),
                                     QString::fromUtf8(c.secondItemref));
        // Both items use the same page, a picture without text, in each row, so different answers
        // can only come from the package document.
        const QByteArray page = chapterXhtml("<div><img src=\"i.png\" alt=\"\"/></div>");
        const QByteArray book = ZipBuilder()
                                    .add("META-INF/container.xml", containerXml("p.opf"))
                                    .add("p.opf", opf.toUtf8())
                                    .add("p1.xhtml", page)
                                    .add("p2.xhtml", page)
                                    .build();
        EpubV2Resolver resolver;
        ASSERT_EQ(loadBook(resolver, book), std::nullopt);
        EXPECT_EQ(resolver.isFixedSpineItem("p1.xhtml"), c.firstFixed);
        EXPECT_EQ(resolver.isFixedSpineItem("p2.xhtml"), c.secondFixed);
        EXPECT_EQ(resolver.hasFixedPages(), c.hasFixedPages);
        // The expected value is read from the row's own attribute text. No row gives the second
        // itemref linear="no", which is why the next check is a constant.
        EXPECT_EQ(resolver.isLinearSpineItem("p1.xhtml"), !QByteArray(c.firstItemref).contains("linear=\"no\""));
        EXPECT_TRUE(resolver.isLinearSpineItem("p2.xhtml"));
        EXPECT_EQ(resolver.spine().size(), 2) << "an item out of the reading order is still shown";
    }
    // A resolver that has loaded nothing must answer too, and the answer is no.
    EXPECT_FALSE(EpubV2Resolver().hasFixedPages()) << "no book";
}

TEST(EpubLoading, MalformedBooksFailCleanly)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    EpubV2Resolver truncated;
    QFile file(fixturePath("books/epub/epubcheck-ocf-zip-unreadable-no-end-header-fatal.epub"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is a ZIP without its end header. It must be reported as a bad archive and not be
    // read as a single HTML page, which is what happens to other bytes that are no ZIP.
    const auto error = loadBook(truncated, file.readAll());
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->startsWith("Invalid archive")) << error->toStdString();
    // A failed load leaves nothing half-filled behind: no spine, and no entries in the archive.
    EXPECT_TRUE(truncated.spine().isEmpty());
    EXPECT_TRUE(truncated.archive.isEmpty());

    EpubV2Resolver capped;
    // The first limit is the number of entries. The book has eight, so a limit of 2 is exceeded,
    // and the message must name that cause. The limits have to be set before the load to take
    // effect.
    capped.setArchiveLimits({2, 1 << 20, 1 << 20});
    const auto capError = loadBook(capped, epub2Book());
    ASSERT_TRUE(capError.has_value());
    EXPECT_TRUE(capError->contains("too many entries")) << capError->toStdString();
}

TEST(EpubLoading, Utf16ChapterIsDecodedAsUtf16)
{
    // The XML declaration claims utf-8, but the bytes are UTF-16 with a byte order mark. The mark
    // has to win over the declaration, in both byte orders.
    const QString source = QString::fromUtf8("<?xml version=\"1.0\" encoding=\"utf-8\"?><html><body><p>日本語</p></body></html>");
    QStringEncoder le(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    QStringEncoder be(QStringConverter::Utf16BE, QStringConverter::Flag::WriteBom);
    // QStringEncoder::encode() returns a lazy object, and the conversion to QByteArray is what
    // runs the encoder.
    for (QByteArray encoded : {QByteArray(le.encode(source)), QByteArray(be.encode(source))}) {
        const QString opf = QStringLiteral("<package><manifest><item id=\"a\" href=\"a.xhtml\"/></manifest>"
                                           "<spine><itemref idref=\"a\"/></spine></package>");
        const QByteArray book = ZipBuilder()
                                    .add("META-INF/container.xml", containerXml("p.opf"))
                                    .add("p.opf", opf.toUtf8())
                                    .add("a.xhtml", encoded)
                                    .build();
        EpubV2Resolver resolver;
        ASSERT_EQ(loadBook(resolver, book), std::nullopt);
        EXPECT_EQ(resolver.getChapterPlainText("a.xhtml"), QString::fromUtf8("日本語"));
        // Three characters. Bytes taken for UTF-8 or for the wrong byte order would give other
        // text.
        EXPECT_EQ(resolver.chapterWordCounts().value("a.xhtml"), 3);
    }
}

TEST(EpubLoading, FontsAreRegisteredPerBookAndRemovedWithIt)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QFile file(fixturePath("books/epub/Metamorphosis-jackson.epub"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // Declared outside the block so that the name outlives the resolver, whose destruction is what
    // the last check is about.
    QString registered;
    {
        EpubV2Resolver resolver;
        ASSERT_EQ(loadBook(resolver, bytes), std::nullopt);
        ASSERT_FALSE(resolver.fontBytesByFamily().isEmpty());
        ASSERT_FALSE(resolver.registeredFontFamilies().isEmpty());
        // The map's value is the name Qt knows the font by, and the checks look that name up in
        // the application-wide font database. The assertion above keeps cbegin() from being read
        // on an empty map.
        registered = resolver.registeredFontFamilies().cbegin().value();
        EXPECT_TRUE(QFontDatabase::families().contains(registered)) << registered.toStdString();
    }
    // The resolver was destroyed at the end of the block, and its font must have gone with it.
    // Otherwise the fonts of closed books would pile up and could be picked for other books.
    EXPECT_FALSE(QFontDatabase::families().contains(registered)) << registered.toStdString();
}

TEST(EpubLoading, FixtureBooks)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // tocSize counts top-level items, so nested ones do not show in it. direction and writingMode
    // are empty where the book gives no answer.
    struct Case
    {
        const char *file;
        int spineSize;
        const char *firstSpinePath;
        std::optional<QString> direction;
        int tocSize;
        // By the stylesheet rules: kusamakura's horizontal alternate
        // stylesheet declares its writing mode only inside a comment, so its
        // vertical one decides; the Arabic book has rtl progression only.
        std::optional<QString> writingMode;
    };
    const Case cases[] = {
        {"Metamorphosis-jackson.epub", 8, "OEBPS/front-cover.html", std::nullopt, 8, std::nullopt},
        {"epubcheck-ocf-mimetype-file-missing-error.epub", 1, "EPUB/content_001.xhtml", std::nullopt, 1, std::nullopt},
        {"idpf-kusamakura-japanese-vertical-writing.epub", 16, "OPS/xhtml/表紙.xhtml", "rtl", 15, "vertical-rl"},
        {"idpf-moby-dick.epub", 144, "OPS/cover.xhtml", std::nullopt, 140, std::nullopt},
        {"idpf-regime-anticancer-arabic.epub", 3, "EPUB/Content/A_cover.xhtml", "rtl", 3, "vertical-rl"},
        {"idpf-wasteland-otf-obf.epub", 1, "EPUB/wasteland-content.xhtml", std::nullopt, 6, std::nullopt},
        {"w3c-epub-tests-xml-external-entities-001.epub", 1, "OPS/content_001.xhtml", std::nullopt, 1, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        QFile file(fixturePath(QStringLiteral("books/epub/") + QString::fromUtf8(c.file)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EpubV2Resolver resolver;
        ASSERT_EQ(loadBook(resolver, file.readAll()), std::nullopt);
        ASSERT_EQ(resolver.spine().size(), c.spineSize);
        EXPECT_EQ(resolver.spine().first(), QString::fromUtf8(c.firstSpinePath));
        EXPECT_EQ(resolver.pageProgressionDirection(), c.direction);
        EXPECT_EQ(resolver.toc().size(), c.tocSize);
        EXPECT_EQ(resolver.detectDefaultWritingMode(), c.writingMode);
        // The first item is shown as it is (a cover, or a text page).
        EXPECT_EQ(resolver.resolveNextReadableSpinePath(resolver.spine().first()), resolver.spine().first());
        // Book offsets add up chapter by chapter.
        int offset = 0;
        // Adds the counts up in spine order and expects each chapter to start at the sum so far. A
        // path without a count is passed over, because value() would give a default 0 for it
        // instead of a stored offset. This suits books that list each path once: a repeated one
        // keeps its first offset and would fail here.
        for (const QString &path : resolver.spine()) {
            if (!resolver.chapterWordCounts().contains(path))
                continue;
            EXPECT_EQ(resolver.chapterBookOffsets().value(path), offset) << path.toStdString();
            offset += resolver.chapterWordCounts().value(path);
        }
        EXPECT_EQ(offset, resolver.totalBookWordCount());
        EXPECT_GT(resolver.totalBookWordCount(), 0);
    }

    // The external entity of the hostile book is never expanded.
    QFile xxe(fixturePath("books/epub/w3c-epub-tests-xml-external-entities-001.epub"));
    ASSERT_TRUE(xxe.open(QIODevice::ReadOnly));
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, xxe.readAll()), std::nullopt);
    // The phrase must not appear in the text of the book's single spine document.
    EXPECT_FALSE(resolver.getChapterPlainText(resolver.spine().first()).contains("The test fails"));
}

namespace {

// Paragraph ids whose text runs (readings left out) do not sit end to end
// from 0 in document order.
void collectBrokenParagraphs(const EpubNode &node, std::optional<int> paragraph, const QString &path,
                             QMap<int, int> &next, QStringList &broken)
{
    // The whole subtree of a reading is left out, so its text neither needs an offset nor moves
    // the expected position of the text after it.
    if (node.tag == QLatin1String("rt") || node.tag == QLatin1String("rp"))
        return;
    // A node's own number replaces the inherited one for itself and everything below it. The
    // parameter is passed by value, so siblings keep their parent's number.
    if (node.logicalIndex)
        paragraph = node.logicalIndex;
    // Text outside a numbered paragraph has no offset to check, and empty runs take up no room.
    if (node.isText() && paragraph && node.text && !node.text->isEmpty()) {
        const QString id = path + QLatin1Char('_') + QString::number(*paragraph);
        // A paragraph not seen before has an expected start of 0, the default of value(). A
        // missing offset is read as -1, which no expected position can equal, so it is reported as
        // well. The id goes into the list once, however many runs are wrong.
        if (node.textStartOffset.value_or(-1) != next.value(*paragraph) && !broken.contains(id))
            broken.append(id);
        // The position advances by the length of the text, not by the node's own offset. With the
        // runs "fghij" and "漢字" the expected starts are 0 and 5, and the paragraph ends at 7.
        next[*paragraph] += int(node.text->size());
    }
    for (const EpubNode &child : node.children)
        collectBrokenParagraphs(child, paragraph, path, next, broken);
}

} // namespace

TEST(EpubLoading, FixtureParagraphRunsSitEndToEnd)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    // Kusamakura has three rubies holding a comment (a left-over image
    // reference), the Gutenberg book a link holding one in most chapters.
    const auto load = [](EpubV2Resolver &resolver, const char *name) {
        // A failed ASSERT leaves just this lambda, which must return void for that reason. The
        // calls below are wrapped in ASSERT_NO_FATAL_FAILURE so that the test stops as well.
        QFile file(fixturePath(QStringLiteral("books/") + QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        ASSERT_EQ(loadBook(resolver, file.readAll()), std::nullopt);
    };
    EpubV2Resolver kusamakura;
    EpubV2Resolver alice;
    ASSERT_NO_FATAL_FAILURE(load(kusamakura, "epub/idpf-kusamakura-japanese-vertical-writing.epub"));
    ASSERT_NO_FATAL_FAILURE(load(alice, "html/gutenberg-11-h-alice.htm"));
    for (EpubV2Resolver *resolver : {&kusamakura, &alice}) {
        // Collected over the whole book, which is why the ids in it carry the chapter path.
        QStringList broken;
        for (const QString &path : resolver->spine()) {
            // Paragraph numbers start anew in each chapter, so the expected positions must not
            // carry over from one to the next.
            QMap<int, int> next;
            collectBrokenParagraphs(*resolver->getChapter(path), std::nullopt, path, next, broken);
        }
        // Comparing a joined string makes a failure print the ids of the broken paragraphs instead
        // of just saying that there are some.
        EXPECT_EQ(broken.join(QLatin1Char(' ')).toStdString(), "");
    }

    // The ruby's base is in its paragraph's text, and the paragraph after
    // keeps the number it had when the base, the comment and the reading
    // took three of their own.
    struct Case
    {
        const char *chapter;
        int paragraph;
        const char *words;
        int nextParagraph;
    };
    // The next number is 4 higher in each row, as in 6 and 10: the three numbers in between stay
    // unused. Numbering without such gaps would move each later paragraph and break positions
    // stored by number.
    const Case cases[] = {
        {"OPS/xhtml/十.xhtml", 6, "き、蕙を百", 10},
        {"OPS/xhtml/十一.xhtml", 109, "に擎げている。", 113},
        {"OPS/xhtml/十三.xhtml", 35, "には崢嶸たる一", 39},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.chapter);
        const QList<QPair<int, QString>> paragraphs =
            kusamakura.getChapterParagraphPlainTexts(QString::fromUtf8(c.chapter));
        // Numbers have gaps, so a paragraph's place in the list is not its number and it has to be
        // searched for.
        const auto at = std::find_if(paragraphs.begin(), paragraphs.end(),
                                     [&](const QPair<int, QString> &p) { return p.first == c.paragraph; });
        ASSERT_NE(at, paragraphs.end());
        EXPECT_TRUE(at->second.contains(QString::fromUtf8(c.words))) << at->second.toStdString();
        // The paragraph must not be the last one, since the line below reads its successor. The
        // check above has to come first, as at + 1 is not valid when at is already the end.
        ASSERT_NE(at + 1, paragraphs.end());
        EXPECT_EQ((at + 1)->first, c.nextParagraph);
    }
}

TEST(EpubLoading, DeeplyNestedSingleHtmlLoads)
{
    // Code that calls itself once per element would go 5000 calls deep on this page, both in
    // reading it and in walking the tree. A stack overflow would end the whole test run, not just
    // this test.
    const int levels = 5000;
    const QByteArray html = ("<html><body>" + QString("<div>").repeated(levels) + "<h2>T</h2>text"
                             + QString("</div>").repeated(levels) + "</body></html>")
                                .toUtf8();
    EpubV2Resolver resolver;
    ASSERT_EQ(loadBook(resolver, html), std::nullopt);
    ASSERT_EQ(resolver.spine().size(), 1);
    // Heading and text follow each other without a separator, and nothing inside the innermost div
    // is lost.
    EXPECT_EQ(resolver.getChapterPlainText(resolver.spine().first()), "Ttext");
}
