#pragma once
// The running text of the Kusamakura fixture (its chapters, ruby readings
// left out, one line per paragraph), for the tokenizer's tests and benchmark.

#include "epub/archive_resource_manager.h"
#include "epub/html_document.h"

#include <QFile>

inline QString kusamakuraText()
{
    QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/epub/idpf-kusamakura-japanese-vertical-writing.epub"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    ArchiveResourceManager archive;
    archive.loadArchive(file.readAll());
    QStringList keys = archive.getKeys();
    keys.sort();
    QString text;
    for (const QString &key : std::as_const(keys)) {
        if (!key.endsWith(QLatin1String(".xhtml")))
            continue;
        const HtmlDocument document(archive.getFileAsString(key).value_or(QString()));
        HtmlDocument::walk(document.body(), [&text](const HtmlDocument::Node *node) {
            const QString name = HtmlDocument::localName(node);
            if (name == QLatin1String("rt") || name == QLatin1String("rp"))
                return false;
            if (name == QLatin1String("p") || name == QLatin1String("br") || name.startsWith(QLatin1Char('h')))
                text += QLatin1Char('\n');
            if (HtmlDocument::isText(node))
                text += HtmlDocument::text(node).trimmed();
            return true;
        });
    }
    return text;
}

// `unit` repeated until the UTF-8 size reaches `bytes`.
inline QString repeatToUtf8Bytes(const QString &unit, qsizetype bytes)
{
    const qsizetype unitBytes = unit.toUtf8().size();
    QString text;
    for (qsizetype size = 0; unitBytes > 0 && size < bytes; size += unitBytes)
        text += unit;
    return text;
}
