/*
 * Builds a small EPUB in memory and wraps it, once loaded, in the state that the agent's tools
 * read. Chapter lists go through bookBytes() into a zip, and load() feeds that to the resolver and
 * fills the title table. After that, toolset() and hooks() hand out callbacks that read the
 * position, titles and guard flag from the same AgentBook, so a test can change these between
 * calls. load() has to come first, since the spine and the titles are empty before it.
 */
#pragma once

// The small book of the reader agent's tests and a world around it: five
// chapters, the name Halvek in chapters 1 and 4 (two paragraphs in 1), 70
// rain paragraphs in chapter 2, a first paragraph of 5,000 characters in
// chapter 3; the chapter titles come from a table the test may change.
#include "reader_stores/highlight_manager.h"
#include "epub/epub_v2_resolver.h"
#include "features/reader_ai/epub_reader_agent_toolset.h"
#include "services/reference_store.h"
#include "support/task_outcome.h"
#include "support/zip_builder.h"

#include <QHash>
#include <QStringList>

#include <memory>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace agent_test {

// Turns a zero-based chapter index into a one-based file name: 0 gives OEBPS/c1.xhtml. Tool
// results use the index, paths use the file number, so chapter_index 4 is c5.xhtml.
inline QString chapterFile(int i)
{
    return QStringLiteral("OEBPS/c%1.xhtml").arg(i + 1);
}

// Paragraph texts and the title are inserted as they are, without XML escaping, so callers must
// pass text free of & and <.
inline QByteArray bookBytes(const QList<QStringList> &chapters, const QString &title = QStringLiteral("Lantern Road"))
{
    QString manifest;
    QString spine;
    // The hrefs are relative to the package file in OEBPS, so c1.xhtml resolves to the entry that
    // chapterFile(0) names.
    for (int i = 0; i < chapters.size(); ++i) {
        manifest += QStringLiteral("<item id=\"c%1\" href=\"c%1.xhtml\" media-type=\"application/xhtml+xml\"/>")
                        .arg(i + 1);
        spine += QStringLiteral("<itemref idref=\"c%1\"/>").arg(i + 1);
    }
    ZipBuilder zip;
    // EPUB wants the mimetype entry first in the archive and uncompressed, so this add() must stay
    // ahead of the others. The three-string arg() fills its placeholders in one pass, so a %1
    // inside a title would not be expanded again.
    zip.add(QStringLiteral("mimetype"), "application/epub+zip", true)
        .add(QStringLiteral("META-INF/container.xml"),
             R"(<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>)")
        .add(QStringLiteral("OEBPS/content.opf"),
             QStringLiteral(R"(<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="2.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">s</dc:identifier><dc:title>%3</dc:title><dc:creator>Mara Quill</dc:creator><dc:language>en</dc:language></metadata><manifest>%1</manifest><spine>%2</spine></package>)")
                 .arg(manifest, spine, title)
                 .toUtf8());
    for (int i = 0; i < chapters.size(); ++i) {
        QString body;
        for (const QString &p : chapters[i])
            body += QStringLiteral("<p>") + p + QStringLiteral("</p>");
        zip.add(chapterFile(i),
                (QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
                                "<head><title>Part ")
                 + QString::number(i + 1) + QStringLiteral("</title></head><body>") + body + QStringLiteral("</body></html>"))
                    .toUtf8());
    }
    return zip.build();
}

// Tests rely on these exact counts, positions and words; changing a paragraph shifts expected refs
// and match counts.
inline QList<QStringList> fiveChapters()
{
    QStringList rain;
    // Seventy is more than the limits under test: 60 search matches and 30 paragraphs in one read.
    for (int i = 0; i < 70; ++i)
        rain << QStringLiteral("Rain fell on roof %1.").arg(i);
    return {
        {QStringLiteral("The road begins at dusk."), QStringLiteral("Lanterns sway in the wind.")},
        {QStringLiteral("Halvek arrives at the gate."), QStringLiteral("The gate is shut."),
         QStringLiteral("Halvek waits by the wall until morning comes.")},
        rain,
        {QString(5000, QLatin1Char('x')), QStringLiteral("After the long line.")},
        {QStringLiteral("Halvek returns at the end.")},
    };
}

// One loaded book with its toolset and the conversation's references.
struct AgentBook
{
    // toolset() passes its address on, so the AgentBook must stay in place and outlive the
    // toolsets it made.
    EpubV2Resolver resolver;
    QHash<QString, QString> titles; // chapter path -> title
    // Zero-based spine index of the chapter being read, not checked against the book's length.
    int current = 0;
    EpubReaderAgentToolset::Book book{QStringLiteral("uuid-lantern"), QStringLiteral("Lantern Road"),
                                      QStringLiteral("Mara Quill"), QStringLiteral("en")};
    EpubReaderAgentToolset::Sources sources;
    // Shared by the hooks of repeated builds, so ids carry on after a toolset is rebuilt.
    std::shared_ptr<ReferenceStore> references = std::make_shared<ReferenceStore>();
    // Read through a callback at the time of a tool call, so flipping it needs no rebuild.
    bool guardActive = false;
    QList<QPair<QStringList, int>> plans;

    // Titles are keyed by spine path and numbered from 0, unlike the "Part 1" titles inside the
    // documents. False means that loading did not finish or gave no chapters.
    bool load(const QList<QStringList> &chapters = fiveChapters())
    {
        const TaskOutcome<void> loaded = awaitOutcome(resolver.load(bookBytes(chapters)));
        for (int i = 0; i < resolver.spine().size(); ++i)
            titles.insert(resolver.spine()[i], QStringLiteral("Chapter Title %1").arg(i));
        return loaded.finished && !resolver.spine().isEmpty();
    }

    // Uses book and sources as they are now, so tests that change them build a new toolset. The
    // title and position callbacks look at this object when called.
    std::shared_ptr<EpubReaderAgentToolset> toolset()
    {
        return std::make_shared<EpubReaderAgentToolset>(
            &resolver, [this](const QString &path) { return titles.value(path, QStringLiteral("Chapter")); }, book,
            [this] { return current; }, true, sources);
    }

    // spoilerGuard decides whether request_unread_access is offered at all; guardActive decides
    // whether text is withheld now. requestUnreadAccess is left unset, so a test that calls that
    // tool sets its own.
    EpubReaderAgentToolset::TurnHooks hooks(bool spoilerGuard = true)
    {
        EpubReaderAgentToolset::TurnHooks hooks;
        hooks.references = references;
        hooks.spoilerGuard = spoilerGuard;
        hooks.isGuardActive = [this] { return guardActive; };
        hooks.publishPlan = [this](const QStringList &steps, int completed) { plans.append({steps, completed}); };
        return hooks;
    }
};

} // namespace agent_test
