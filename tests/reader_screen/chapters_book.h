/*
 * Turns a list of chapter descriptions into the bytes of an EPUB 2 archive, leaving XHTML
 * wrapping, PNG data, contents entries and zipping to the helpers it includes. The list index ties
 * the parts together in build(): chapter i becomes manifest item f<i> and contents entry i + 1,
 * and the spine refers to it by that id. chapterBody() supplies the markup of one chapter, and
 * standard() gives a ready list to pass to build().
 */
#pragma once

// Small EPUB 2 books made by the tests: a title page and chapters of
// numbered paragraphs, listed in the contents; a chapter may hold pictures,
// and the spine may list a document more than once.
#include "navigation_book.h"

#include <QStringList>

namespace ChaptersBook {

struct Chapter
{
    QString file;  // under OEBPS/
    QString title;
    int paragraphs = 30;
    // A picture (w x h) after every `pictureEvery` paragraphs; none when 0.
    int pictureEvery = 0;
    // The book holds a single pic.png, so build() takes the size from the last chapter whose
    // pictureEvery is above 0.
    QSize picture = QSize(600, 800);
};

inline QString chapterBody(const Chapter &c)
{
    // The title goes into the markup unescaped, so it must already be valid XHTML text.
    QString body = QStringLiteral("<h1>%1</h1>").arg(c.title);
    for (int i = 1; i <= c.paragraphs; ++i) {
        body += QStringLiteral("<p>%1 paragraph %2 with enough words to fill a line or two of the page, so that the "
                               "chapter runs over several pages in every view.</p>")
                    .arg(c.title)
                    .arg(i);
        // With 30 paragraphs and pictureEvery = 10, pictures follow paragraphs 10, 20 and 30. The
        // first test also keeps the modulo from dividing by zero.
        if (c.pictureEvery > 0 && i % c.pictureEvery == 0)
            body += QStringLiteral("<p><img src=\"pic.png\" alt=\"\"/></p>");
    }
    return body;
}

// spine: the files in reading order (repeats allowed); chapters: each file once.
inline QByteArray build(const QList<Chapter> &chapters, QStringList spine = {})
{
    // Without a spine the chapters are read in list order.
    if (spine.isEmpty())
        for (const Chapter &c : chapters)
            spine << c.file;
    QString manifest = QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                                      "<item id=\"pic\" href=\"pic.png\" media-type=\"image/png\"/>");
    QString navMap;
    QSize picture(600, 800);
    for (int i = 0; i < chapters.size(); ++i) {
        manifest += QStringLiteral("<item id=\"f%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>")
                        .arg(i)
                        .arg(chapters[i].file);
        navMap += NavigationBook::navPoint(i + 1, chapters[i].title, chapters[i].file);
        if (chapters[i].pictureEvery > 0)
            picture = chapters[i].picture;
    }
    QString itemrefs;
    for (const QString &file : spine) {
        // A file named twice in the spine gives two itemrefs with the same idref; a name that
        // matches no chapter adds nothing.
        for (int i = 0; i < chapters.size(); ++i)
            if (chapters[i].file == file)
                itemrefs += QStringLiteral("<itemref idref=\"f%1\"/>").arg(i);
    }
    // Both values go in with one arg() call, so text inside the manifest cannot be taken for the
    // second placeholder.
    const QString opf =
        QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                       "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:identifier id=\"id\">chapters</dc:identifier><dc:title>Chapters</dc:title>"
                       "<dc:language>en</dc:language></metadata><manifest>%1</manifest><spine toc=\"ncx\">%2</spine>"
                       "</package>")
            .arg(manifest, itemrefs);
    const QString ncx =
        QStringLiteral("<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
                       "<head/><docTitle><text>Chapters</text></docTitle><navMap>%1</navMap></ncx>")
            .arg(navMap);
    ZipBuilder zip;
    // The EPUB container format wants mimetype as the first entry, stored uncompressed, so this
    // add() has to stay ahead of the others.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"), opf.toUtf8())
        .add(QStringLiteral("OEBPS/toc.ncx"), ncx.toUtf8())
        .add(QStringLiteral("OEBPS/pic.png"), NavigationBook::png(picture.width(), picture.height()));
    for (const Chapter &c : chapters)
        zip.add(QStringLiteral("OEBPS/") + c.file, NavigationBook::xhtml(chapterBody(c)));
    return zip.build();
}

// A title page and three chapters.
inline QList<Chapter> standard()
{
    return {{QStringLiteral("title.xhtml"), QStringLiteral("Title"), 1},
            {QStringLiteral("one.xhtml"), QStringLiteral("One")},
            {QStringLiteral("two.xhtml"), QStringLiteral("Two")},
            {QStringLiteral("three.xhtml"), QStringLiteral("Three")}};
}

} // namespace ChaptersBook
