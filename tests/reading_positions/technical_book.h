/*
 * Builds a small EPUB 2 book in memory for tests that need pages with mixed block types. The
 * chapter text is generated first, then a package file and a table of contents that name those
 * chapters, and at the end everything is zipped into one byte array. Nothing is read from disk and
 * nothing is random, so the same chapter count gives the same text each time. Chapter numbers tie
 * the parts together: the ids, file names and navigation entries are all formed from the same
 * 1-based index.
 */
#pragma once

// A small technical book made by the test: chapters of headings, running
// text, code listings, bulleted and numbered lists, tables, quotations and
// figures, the blocks whose pages are cut differently from plain paragraphs.
#include "reader_screen/navigation_book.h"

#include <QStringList>

namespace TechnicalBook {

inline QString chapterBody(int chapter)
{
    // Numbered markers are filled lowest first, so in the chained calls below the first arg is the
    // chapter and the second the section: chapter 2, section 3 reads "2.3".
    QString body = QStringLiteral("<h1>Chapter %1: Storage engines</h1>").arg(chapter);
    for (int section = 1; section <= 6; ++section) {
        body += QStringLiteral("<h2>%1.%2 Write-ahead logging</h2>").arg(chapter).arg(section);
        body += QStringLiteral("<p>A write-ahead log records every change before the pages it touches are written, "
                               "so that a crash in section %1.%2 leaves a log from which the last committed state "
                               "can be rebuilt. The reader of the log replays it from the last checkpoint.</p>")
                    .arg(chapter)
                    .arg(section);
        // The line breaks inside the listing are real newlines, which pre keeps as separate lines.
        // The ">" of "->" is legal in XHTML text, but a "<" or "&" added here would have to be
        // escaped or the chapter stops being well formed.
        body += QStringLiteral("<pre><code>int replay(Log *log, Pages *pages)\n{\n    for (Record r : log->since("
                               "checkpoint))\n        pages->apply(r);\n    return pages->flush();\n}</code></pre>");
        body += QStringLiteral("<ul><li>Checkpoints bound the replay.</li><li>Group commits share one flush of the "
                               "log among several transactions.</li><li>A torn page is found by its checksum."
                               "</li></ul>");
        body += QStringLiteral("<table><tr><th>Mode</th><th>Writes</th><th>Reads</th></tr>"
                               "<tr><td>rollback</td><td>2 per page</td><td>1</td></tr>"
                               "<tr><td>wal</td><td>1 per page</td><td>1 or 2</td></tr></table>");
        body += QStringLiteral("<blockquote><p>Durability is a promise about the past made to the future.</p>"
                               "</blockquote>");
        body += QStringLiteral("<ol><li>Append the record.</li><li>Flush the log.</li><li>Acknowledge the commit."
                               "</li></ol>");
        // Sections 3 and 6 pass this test, so a chapter has two figures, and the default four
        // chapters have eight. They all show the one image that build() packs beside the chapters.
        if (section % 3 == 0)
            body += QStringLiteral("<p><img src=\"fig.png\" alt=\"Figure %1.%2\"/></p>").arg(chapter).arg(section);
        body += QStringLiteral("<p>The cost of the log is one sequential write per commit, which most disks serve "
                               "far faster than the scattered writes of the pages themselves; this is why the "
                               "technique is found in nearly every storage engine in use.</p>");
    }
    return body;
}

// With a count of zero or less both loops are skipped, which leaves a book with an empty spine and
// no chapter files.
inline QByteArray build(int chapters = 4)
{
    QString manifest = QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>"
                                      "<item id=\"fig\" href=\"fig.png\" media-type=\"image/png\"/>");
    QString itemrefs;
    QString navMap;
    for (int i = 1; i <= chapters; ++i) {
        // One arg call replaces both %1 markers, giving id "c1" and href "c1.xhtml". The idref in
        // the spine must repeat the id, and the href must match the file name zipped below.
        manifest += QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>").arg(i);
        itemrefs += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        navMap += NavigationBook::navPoint(i, QStringLiteral("Chapter %1").arg(i), QStringLiteral("c%1.xhtml").arg(i));
    }
    const QString opf =
        QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                       "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:identifier id=\"id\">technical</dc:identifier><dc:title>Storage Engines</dc:title>"
                       "<dc:language>en</dc:language></metadata><manifest>%1</manifest><spine toc=\"ncx\">%2</spine>"
                       "</package>")
            .arg(manifest, itemrefs);
    const QString ncx =
        QStringLiteral("<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
                       "<head/><docTitle><text>Storage Engines</text></docTitle><navMap>%1</navMap></ncx>")
            .arg(navMap);
    ZipBuilder zip;
    // The EPUB container format wants the mimetype entry first in the archive and uncompressed, so
    // this add has to stay ahead of the others.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"), opf.toUtf8())
        .add(QStringLiteral("OEBPS/toc.ncx"), ncx.toUtf8())
        .add(QStringLiteral("OEBPS/fig.png"), NavigationBook::png(480, 320));
    // Written into the same folder as content.opf, because the manifest's hrefs and the chapters'
    // "fig.png" are relative paths.
    for (int i = 1; i <= chapters; ++i)
        zip.add(QStringLiteral("OEBPS/c%1.xhtml").arg(i), NavigationBook::xhtml(chapterBody(i)));
    return zip.build();
}

} // namespace TechnicalBook
