/*
 * Shared support for the chapter view tests: it opens EPUB books and plays the part of the
 * reader's stores. Books come either from a fixture file, loaded once and reused, or from a
 * one-chapter archive zipped in memory. FakeStores connects the callbacks of VerticalReaderSources
 * to its own plain members, so a test changes a member and the next callback returns the new
 * value. Tests emit marksChanged on the sources when views already built should ask again.
 */
#pragma once

#include "epub/epub_v2_resolver.h"
#include "layout/views/vertical_reader_sources.h"
#include "support/temp_documents.h"
#include "support/zip_builder.h"

#include <QFile>

#include <qcoro/qcorotask.h>

// One fixture book per test program, loaded once; chapters parse on demand.
inline EpubV2Resolver &sharedBook(const QString &relativePath)
{
    // Holds plain pointers because qApp owns the resolvers, so the application object must exist
    // before the first call.
    static QHash<QString, EpubV2Resolver *> books;
    if (EpubV2Resolver *r = books.value(relativePath))
        return *r;
    auto *r = new EpubV2Resolver(qApp); // a child of the application: deleted with its queued work
    QFile file(fixturePath(relativePath));
    // If the file cannot be opened, the resolver stays unloaded but is still kept and returned.
    // Callers therefore check for the fixtures first.
    if (file.open(QIODevice::ReadOnly))
        QCoro::waitFor(r->load(file.readAll()));
    books.insert(relativePath, r);
    return *r;
}

// A one-chapter EPUB ("OEBPS/ch.xhtml") whose body is `body`, loaded.
inline std::unique_ptr<EpubV2Resolver> tinyBook(const QString &body)
{
    const QByteArray container = R"(<?xml version="1.0"?>
<container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">
<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles>
</container>)";
    // The href is relative to the folder of the package file, so "ch.xhtml" here means the archive
    // entry OEBPS/ch.xhtml added below.
    const QByteArray opf = R"(<?xml version="1.0"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0"><metadata>
<dc:title xmlns:dc="http://purl.org/dc/elements/1.1/">Tiny</dc:title></metadata>
<manifest><item id="c" href="ch.xhtml" media-type="application/xhtml+xml"/></manifest>
<spine><itemref idref="c"/></spine></package>)";
    // The body goes in unescaped, so callers can pass markup but have to keep it well-formed and
    // escape "&" and "<" in text.
    const QByteArray chapter = (QStringLiteral("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                               "<head><title>t</title></head><body>")
                                + body + QStringLiteral("</body></html>"))
                                   .toUtf8();
    // Has no parent, unlike a shared book: the caller owns it and must keep it alive while views
    // use it.
    auto resolver = std::make_unique<EpubV2Resolver>();
    QCoro::waitFor(resolver->load(ZipBuilder()
                                      .add(QStringLiteral("mimetype"), "application/epub+zip", true)
                                      .add(QStringLiteral("META-INF/container.xml"), container)
                                      .add(QStringLiteral("OEBPS/content.opf"), opf)
                                      .add(QStringLiteral("OEBPS/ch.xhtml"), chapter)
                                      .build()));
    return resolver;
}

inline const QString kMetamorphosis = QStringLiteral("books/epub/Metamorphosis-jackson.epub");
inline const QString kChapterOne = QStringLiteral("OEBPS/chapter-001-chapter-i.html");
inline const QString kChapterTwo = QStringLiteral("OEBPS/chapter-002-chapter-ii.html");
inline const QString kChapterThree = QStringLiteral("OEBPS/chapter-003-chapter-iii.html");

// The stores a window would wire into the sources, as plain members.
struct FakeStores
{
    ReaderLayoutSettings settings;
    QString themeId = QStringLiteral("light");
    QList<Highlight> highlights; // filtered by chapter of the start node
    QList<DictionaryLookupSyncRecord> lookups;
    SelectionState selection;
    VerticalReaderSources::ReadAloud readAloud;
    QList<AISessionAnchor> sessions; // filtered by chapter path
    int layoutRevision = 0;
    QString userId = QStringLiteral("guest");
    VerticalReaderSources sources;

    // The callbacks capture this, so the object must stay at its address: a copy or a moved object
    // would still read the old one's members.
    FakeStores()
    {
        sources.settings = [this] { return settings; };
        sources.themeId = [this] { return themeId; };
        sources.highlights = [this](const QString &chapter, const std::optional<QString> &) {
            QList<Highlight> out;
            // section(u'_', 0, -2) drops just the last part, so "OEBPS/a_b_4" gives "OEBPS/a_b"
            // and underscores in a path do no harm.
            for (const Highlight &h : highlights)
                if (h.startNodeId.section(u'_', 0, -2) == chapter)
                    out << h;
            return out;
        };
        // Returns look-ups for all chapters, unlike highlights and sessions, so the code under
        // test has to pick out its own.
        sources.lookups = [this](const std::optional<QString> &) { return lookups; };
        sources.selection = [this] { return selection; };
        sources.readAloud = [this] { return readAloud; };
        sources.aiSessions = [this](const QString &chapter, const std::optional<QString> &) {
            QList<AISessionAnchor> out;
            for (const AISessionAnchor &s : sessions)
                if (s.chapterPath == chapter)
                    out << s;
            return out;
        };
        sources.layoutRevision = [this] { return layoutRevision; };
        sources.userId = [this] { return userId; };
    }
};

// Sets just the three fields the tests need. The place of the look-up in the text is inside
// contextJson, as node ids and offsets.
inline DictionaryLookupSyncRecord lookupRecord(const QString &uuid, const QString &term, const QString &contextJson)
{
    DictionaryLookupSyncRecord r;
    r.uuid = uuid;
    r.term = term;
    r.contextJson = contextJson;
    return r;
}
