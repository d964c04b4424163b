/*
 * Builds a complete EPUB in memory, so the navigation tests know the paragraph, anchor and picture
 * they aim at without a fixture file. build() writes the chapter bodies and the contents table as
 * strings, has the small helpers wrap them in XHTML, nest the contents entries and draw the
 * pictures, and packs the lot with ZipBuilder. Paths, anchors and the order of the paragraphs are
 * a contract with the tests, which address nodes by number: a paragraph inserted ahead of a
 * numbered one shifts the ones behind it.
 */
#pragma once

// A small book for the navigation tests: nested contents with anchors, links
// of every kind, a footnote in an aside, notes in plain paragraphs, ruby, a
// wrapper with numbered children, a dotted capital I before a match, and two
// pictures (120 x 300 and 400 x 300).
#include "support/zip_builder.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QString>

namespace NavigationBook {

// Draws a plain one-colour picture and encodes it as PNG through a buffer that writes into bytes.
// The buffer has to be open for writing before save() is called, or nothing is encoded.
inline QByteArray png(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(0x33, 0x66, 0x99));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Wraps a body in a whole document that declares the epub prefix, without which the epub:type on
// the footnote aside would not be well-formed XML. The body is joined on with + and not passed
// through arg(), because a link such as ch%202.xhtml holds a percent sign and digits that arg()
// would take for a place marker.
inline QByteArray xhtml(const QString &body, const QString &bodyId = QString())
{
    // An id on the body itself gives the chapter an anchor at its very first node, which the
    // contents entry ending in #start points to.
    const QString open = bodyId.isEmpty() ? QStringLiteral("<body>") : QStringLiteral("<body id=\"%1\">").arg(bodyId);
    return (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\" "
                           "xmlns:epub=\"http://www.idpf.org/2007/ops\"><head><title>t</title></head>") +
            open + body + QStringLiteral("</body></html>"))
        .toUtf8();
}

// Makes one contents entry; children is finished markup from further calls and lands inside the
// parent. The first arg() fills both uses of %1, so order 2 gives the id n2 and playOrder 2.
// Label, source and children then go in together in a single pass, so a percent sign in one of
// them is not replaced again. Nothing is escaped, so labels and sources must be valid XML as they
// stand.
inline QString navPoint(int order, const QString &label, const QString &src, const QString &children = QString())
{
    return QStringLiteral("<navPoint id=\"n%1\" playOrder=\"%1\"><navLabel><text>%2</text></navLabel>"
                          "<content src=\"%3\"/>%4</navPoint>")
        .arg(order)
        .arg(label, src, children);
}

// Ten dotted capital I, forty x, then the needle.
inline QString dottedParagraph()
{
    // The needle starts at offset 52: ten capitals, a space, forty x and another space. Full
    // lowercasing turns U+0130 into two code units, so in a lowercased copy it starts at 62, and
    // an offset taken from that copy would be ten too far in the original text.
    return QString(10, QChar(0x0130)) + QLatin1Char(' ') + QString(40, QLatin1Char('x')) +
           QStringLiteral(" needle and then some words that follow the needle for a while longer than sixty.");
}

// Paragraphs after the numbered ones the tests name, so that the chapter
// has several pages.
inline QString filler()
{
    QString text;
    for (int i = 1; i <= 30; ++i)
        text += QStringLiteral("<p>Filler paragraph %1 with enough words to take a line or two of the page, so that "
                               "the chapter runs over several pages in the paginated view.</p>")
                    .arg(i);
    return text;
}

inline QByteArray build()
{
    // The body counts as paragraph 0, so the heading is 1, the two cat paragraphs 2 and 3, Section
    // A 4, the notes 5, the outside links 6, the ruby 7, Section B 8 and the needle 9. The s2 and
    // s2b ids sit on the same heading on purpose, so that two contents entries compete for one
    // paragraph.
    const QString ch1 =
        QStringLiteral("<h1 id=\"top\">Part One</h1>"
                       "<p>The cat sat. A cat again, then CAT thrice.</p>"
                       "<p>cat begins this paragraph.</p>"
                       "<h2 id=\"s2\"><span id=\"s2b\">Section A</span></h2>"
                       "<p>A marker<a href=\"#fn3\">3</a>, a note <a href=\"notes.xhtml#note12\">[12]</a> and "
                       "<a href=\"notes.xhtml#note12\">see the note</a>.</p>"
                       "<p><a href=\"http://example.com/\">web</a> <a href=\"https://example.com/s\">secure</a> "
                       "<a href=\"mailto:a@example.com\">mail</a> <a href=\"ftp://example.com/f\">ftp</a> "
                       "<a href=\"../text/ch%202.xhtml\">next</a> <a href=\"notes.xhtml#moved\">moved</a></p>"
                       "<p><ruby>漢<rt>かん</rt></ruby>字の<ruby>本<rt>ほん</rt></ruby>です。</p>"
                       "<h2 id=\"s3\">Section B</h2>"
                       "<p>") +
        dottedParagraph() +
        QStringLiteral("</p>"
                       "<aside id=\"fn3\" epub:type=\"footnote\"><p>Footnote three says hello. "
                       "<a href=\"notes.xhtml#note13\">[13]</a></p></aside>"
                       "<ul><li>Wrapped one wrapword<p>Inner wrapword</p></li></ul>") +
        filler();
    // Holds the target of the "moved" link although that link names notes.xhtml, so a reader has
    // to find the anchor by its id and not by the file in the link.
    const QString ch2 = QStringLiteral("<h1>Chapter Two</h1><p>Chapter two has a cat too.</p>"
                                       "<aside id=\"moved\"><p>The moved note.</p></aside>");
    const QString notes = QStringLiteral("<h1>Notes</h1><p id=\"note12\">12. The twelfth note.</p>"
                                         "<p id=\"note13\">13. The thirteenth note.</p>");
    const QString images = QStringLiteral("<p>Pictures</p><p><img src=\"narrow.png\" alt=\"\"/></p>"
                                          "<p><img src=\"wide.png\" alt=\"\"/></p>");
    // Sources are relative to toc.ncx in OEBPS. Chapter two is written here with a plain space,
    // while the link to it in chapter one has %20; both must lead to the same file.
    const QString ncx =
        QStringLiteral("<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
                       "<head/><docTitle><text>Navigation</text></docTitle><navMap>") +
        navPoint(1, QStringLiteral("Part One"), QStringLiteral("xhtml/ch1.xhtml"),
                 navPoint(2, QStringLiteral("Opening"), QStringLiteral("xhtml/ch1.xhtml#start")) +
                     navPoint(3, QStringLiteral("Section A"), QStringLiteral("xhtml/ch1.xhtml#s2")) +
                     navPoint(4, QStringLiteral("Section A again"), QStringLiteral("xhtml/ch1.xhtml#s2b")) +
                     navPoint(5, QStringLiteral("Section B"), QStringLiteral("xhtml/ch1.xhtml#s3"))) +
        navPoint(6, QStringLiteral("Chapter Two"), QStringLiteral("text/ch 2.xhtml")) +
        navPoint(7, QStringLiteral("Notes"), QStringLiteral("xhtml/notes.xhtml")) +
        navPoint(8, QStringLiteral("Pictures"), QStringLiteral("xhtml/images.xhtml")) + QStringLiteral("</navMap></ncx>");
    // The EPUB container format wants mimetype as the first entry and uncompressed, so this add
    // has to stay at the head of the chain. Paths in the package document are relative to OEBPS,
    // and its spine sets the reading order: chapter one, chapter two, notes, pictures.
    return ZipBuilder()
        .add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">navigation</dc:identifier><dc:title>Navigation</dc:title><dc:language>en</dc:language></metadata><manifest><item id="ncx" href="toc.ncx" media-type="application/x-dtbncx+xml"/><item id="c1" href="xhtml/ch1.xhtml" media-type="application/xhtml+xml"/><item id="c2" href="text/ch 2.xhtml" media-type="application/xhtml+xml"/><item id="n" href="xhtml/notes.xhtml" media-type="application/xhtml+xml"/><item id="im" href="xhtml/images.xhtml" media-type="application/xhtml+xml"/><item id="i1" href="xhtml/narrow.png" media-type="image/png"/><item id="i2" href="xhtml/wide.png" media-type="image/png"/></manifest><spine toc="ncx"><itemref idref="c1"/><itemref idref="c2"/><itemref idref="n"/><itemref idref="im"/></spine></package>)")
        .add(QStringLiteral("OEBPS/toc.ncx"), ncx.toUtf8())
        .add(QStringLiteral("OEBPS/xhtml/ch1.xhtml"), xhtml(ch1, QStringLiteral("start")))
        .add(QStringLiteral("OEBPS/text/ch 2.xhtml"), xhtml(ch2))
        .add(QStringLiteral("OEBPS/xhtml/notes.xhtml"), xhtml(notes))
        .add(QStringLiteral("OEBPS/xhtml/images.xhtml"), xhtml(images))
        .add(QStringLiteral("OEBPS/xhtml/narrow.png"), png(120, 300))
        .add(QStringLiteral("OEBPS/xhtml/wide.png"), png(400, 300))
        .build();
}

} // namespace NavigationBook
