/*
 * Builds a small EPUB archive in memory, so that tests can open a book without a fixture on disk.
 * The build step walks the chapter list once to grow the manifest, the spine and the NCX
 * navigation side by side, then walks it again to add the chapter files. The two walks share no
 * list of names: both derive ch1.xhtml, ch2.xhtml and so on from the index, so that naming has to
 * change in both together. Callers may pass their own language and chapter bodies.
 */
#pragma once

// A three-chapter EPUB 2 book for read-aloud: a heading and paragraphs of
// several short sentences per chapter; the second chapter ends with a long
// paragraph of twenty numbered sentences.
#include "reader_screen/navigation_book.h"
#include "support/zip_builder.h"

#include <QString>
#include <QStringList>

namespace ReadAloudBook {

inline QString fillerParagraph()
{
    QString text;
    for (int i = 1; i <= 20; ++i)
        text += QStringLiteral("Filler %1. ").arg(i);
    // Every sentence was appended with a space after it, so trimmed() drops the one left behind
    // "Filler 20.".
    return QStringLiteral("<p>") + text.trimmed() + QStringLiteral("</p>");
}

inline QStringList bodies()
{
    return {QStringLiteral("<h1>Chapter One</h1><p>Alpha one. Alpha two. Alpha three.</p><p>Beta one. Beta two.</p>"),
            QStringLiteral("<h1>Chapter Two</h1><p>Gamma one. Gamma two.</p><p>Delta one.</p>") + fillerParagraph(),
            QStringLiteral("<h1>Chapter Three</h1><p>Omega one. Omega two.</p>")};
}

inline QByteArray build(const QString &language = QStringLiteral("en"), const QStringList &chapters = bodies())
{
    QString manifest = QStringLiteral("<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>");
    QString itemrefs;
    QString navMap;
    for (int i = 0; i < chapters.size(); ++i) {
        const QString file = QStringLiteral("ch%1.xhtml").arg(i + 1);
        // Item ids count from 0 and file names from 1, so the first chapter is id c0 with href
        // ch1.xhtml; the itemref below has to use the same 0-based id.
        manifest += QStringLiteral("<item id=\"c%1\" href=\"%2\" media-type=\"application/xhtml+xml\"/>").arg(i).arg(file);
        itemrefs += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i);
        navMap += NavigationBook::navPoint(i + 1, QStringLiteral("Chapter %1").arg(i + 1), file);
    }
    // An empty language leaves the element out altogether instead of writing an empty dc:language.
    const QString languageTag = language.isEmpty() ? QString() : QStringLiteral("<dc:language>%1</dc:language>").arg(language);
    const QString opf =
        QStringLiteral("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" "
                       "unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
                       "<dc:identifier id=\"id\">read-aloud</dc:identifier><dc:title>Read Aloud</dc:title>%3"
                       "</metadata><manifest>%1</manifest><spine toc=\"ncx\">%2</spine></package>")
            .arg(manifest, itemrefs, languageTag);
    const QString ncx =
        QStringLiteral("<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">"
                       "<head/><docTitle><text>Read Aloud</text></docTitle><navMap>%1</navMap></ncx>")
            .arg(navMap);
    ZipBuilder zip;
    // The EPUB container format wants the mimetype entry first in the archive and uncompressed, so
    // this add() stays ahead of the others.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"), opf.toUtf8())
        .add(QStringLiteral("OEBPS/toc.ncx"), ncx.toUtf8());
    for (int i = 0; i < chapters.size(); ++i)
        zip.add(QStringLiteral("OEBPS/ch%1.xhtml").arg(i + 1), NavigationBook::xhtml(chapters[i]));
    return zip.build();
}

} // namespace ReadAloudBook
