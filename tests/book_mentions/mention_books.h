/*
 * Turns a list of chapter descriptions into the bytes of an EPUB 2 archive and can put them on
 * disk. build() walks the list twice: first to form the manifest, spine and contents strings that
 * go into the package and NCX files, then to add one XHTML file per chapter that is present. A
 * chapter's position in the list ties the two places where the package names it together. A test
 * passes its own chapters or those of fiveChapters() to build(), then hands the result to write().
 */
#pragma once

// Small EPUB books for the scan and dialog tests: chapters of given
// paragraphs, a contents list (entries may nest and carry a "#" fragment)
// and spine entries whose file is missing from the archive.

#include "support/zip_builder.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>

namespace MentionBooks {

struct Chapter
{
    // Goes unescaped into the manifest href, the contents link and the archive path, so it must
    // need no XML escaping and be unique within the book.
    QString file; // under OEBPS/
    // An empty title leaves the chapter out of the contents list but keeps it in the spine.
    QString title;
    // Plain text: each entry is escaped and becomes one p element, so markup in it reaches the
    // reader as visible characters.
    QStringList paragraphs;
    // Listed in the spine and manifest, absent from the archive.
    bool missing = false;
};

inline QString escape(const QString &text)
{
    return text.toHtmlEscaped();
}

// extraNavPoints is raw XML placed after the generated entries, so the caller escapes it and picks
// ids other than n1, n2 and so on.
inline QByteArray build(const QString &bookTitle, const QList<Chapter> &chapters, const QString &extraNavPoints = {})
{
    QString manifest = QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>");
    QString itemrefs;
    QString navMap;
    // Counts titled chapters, not list positions: titles "First", "" and "Third" give n1 and n2,
    // with no gap in playOrder.
    int order = 1;
    for (int i = 0; i < chapters.size(); ++i) {
        manifest += QStringLiteral("<item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>")
                        .arg(i)
                        .arg(chapters[i].file);
        itemrefs += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        // The first arg() fills both %1 marks. The title and file then go in together, so a title
        // that itself holds "%3" is not taken for a placeholder.
        if (!chapters[i].title.isEmpty())
            navMap += QStringLiteral("<navPoint id=\"n%1\" playOrder=\"%1\"><navLabel><text>%2</text></navLabel>"
                                     "<content src=\"%3\"/></navPoint>")
                          .arg(order++)
                          .arg(escape(chapters[i].title), chapters[i].file);
    }
    navMap += extraNavPoints;
    const QString opf =
        QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                       "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:identifier id=\"id\">mentions</dc:identifier><dc:title>%1</dc:title>"
                       "<dc:language>ja</dc:language></metadata><manifest>%2</manifest><spine toc=\"ncx\">%3</spine>"
                       "</package>")
            .arg(escape(bookTitle), manifest, itemrefs);
    const QString ncx =
        QStringLiteral("<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
                       "<head/><docTitle><text>%1</text></docTitle><navMap>%2</navMap></ncx>")
            .arg(escape(bookTitle), navMap);
    ZipBuilder zip;
    // The EPUB container format wants the mimetype entry first and uncompressed, so it must stay
    // ahead of the other entries.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"), opf.toUtf8())
        .add(QStringLiteral("OEBPS/toc.ncx"), ncx.toUtf8());
    for (const Chapter &c : chapters) {
        // The manifest and spine were written above with this chapter included, so a reader finds
        // an entry that leads to no file.
        if (c.missing)
            continue;
        QString body;
        for (const QString &p : c.paragraphs)
            body += QStringLiteral("<p>") + escape(p) + QStringLiteral("</p>");
        const QString xhtml = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html "
                                             "xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>%1</title></head>"
                                             "<body>%2</body></html>")
                                  .arg(escape(c.title), body);
        zip.add(QStringLiteral("OEBPS/") + c.file, xhtml.toUtf8());
    }
    return zip.build();
}

// Replaces the content of an existing file; the directory must already exist. The file is flushed
// and closed when the QFile goes out of scope.
inline void write(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// The book the scan tests share: five chapters, one of blank paragraphs and
// one that fails to load; the book's own title 《ぼくの本》 is mentioned.
inline QList<Chapter> fiveChapters()
{
    // Dune occurs three times, in both bracket styles and in two chapters, which exercises the
    // merging of repeats. The blank chapter uses an ASCII space and an ideographic one.
    return {
        {QStringLiteral("ch1.xhtml"), QStringLiteral("First"),
         {QStringLiteral("ぼくは《デューン》を読んだ。"), QStringLiteral("それから『デューン』と『ハイペリオン：没落』も。"),
          QStringLiteral("この《ぼくの本》は自分の本だ。")}},
        {QStringLiteral("ch2.xhtml"), QStringLiteral("Blank"), {QStringLiteral(" "), QStringLiteral("\u3000")}},
        {QStringLiteral("ch3.xhtml"), QStringLiteral("Broken"), {}, true},
        {QStringLiteral("ch4.xhtml"), QStringLiteral("Fourth"), {QStringLiteral("そして《ソラリス》の話をした。")}},
        {QStringLiteral("ch5.xhtml"), QStringLiteral("Fifth"), {QStringLiteral("最後にもう一度《デューン》。")}},
    };
}

} // namespace MentionBooks
