/*
 * Walks a chapter's document tree and gathers the stylesheets it asks for, in the order the walk
 * meets them. The overload that takes source text parses it and passes the result to the one that
 * takes a document, where the work is done. The one-list helpers run that same full collection, so
 * a caller who needs both lists saves a parse by collecting once.
 */
#include "epub/chapter_stylesheets.h"

#include "epub/epub_paths.h"
#include "epub/html_document.h"

#include <QRegularExpression>

ChapterStylesheets ChapterStylesheets::collect(const QString &chapterPath, const QString &source)
{
    const HtmlDocument document(source);
    return collect(chapterPath, document);
}

ChapterStylesheets ChapterStylesheets::collect(const QString &chapterPath, const HtmlDocument &document)
{
    ChapterStylesheets sheets;
    const QString folder = EpubPaths::dirName(chapterPath);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    HtmlDocument::walk(document.root(), [&](const HtmlDocument::Node *node) {
        const QString name = HtmlDocument::name(node);
        if (name == QLatin1String("link")) {
            QString href = HtmlDocument::attribute(node, QStringLiteral("href")).value_or(QString()).trimmed();
            if (href.isEmpty())
                return true;
            const QStringList rel = HtmlDocument::attribute(node, QStringLiteral("rel"))
                                        .value_or(QString())
                                        .toLower()
                                        .split(spaces, Qt::SkipEmptyParts);
            // Either sign is enough: rel is matched word by word, so "alternate stylesheet" counts
            // too, and a link without rel counts when its type is text/css.
            const bool isStylesheet = rel.contains(QLatin1String("stylesheet"))
                || HtmlDocument::attribute(node, QStringLiteral("type")).value_or(QString()).toLower()
                    == QLatin1String("text/css");
            if (!isStylesheet)
                return true;
            // A fragment or query is no part of an archive path: "a.css?v=2#top" gives "a.css",
            // and a bare "#top" gives nothing and is skipped.
            href = href.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
            if (!href.isEmpty())
                sheets.linkedPaths.append(EpubPaths::join(folder, href));
        } else if (name == QLatin1String("style")) {
            const QString text = HtmlDocument::textContent(node);
            if (!text.trimmed().isEmpty())
                sheets.inlineStyleTexts.append(text);
        }
        return true;
    });
    return sheets;
}

QStringList ChapterStylesheets::linked(const QString &chapterPath, const QString &source)
{
    return collect(chapterPath, source).linkedPaths;
}

QStringList ChapterStylesheets::inlineTexts(const QString &source)
{
    return collect(QString(), source).inlineStyleTexts;
}

QString ChapterStylesheets::cacheKey(const QStringList &linkedPaths, const QStringList &inlineTexts)
{
    // The NUL keeps neighbours apart, so the lists "a", "bc" and "ab", "c" get different keys.
    return (linkedPaths + inlineTexts).join(QChar(0));
}
