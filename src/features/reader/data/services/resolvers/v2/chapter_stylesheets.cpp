/*
 * Finds the stylesheets of a chapter by walking its parsed HTML once, gathering link targets and
 * style texts in separate lists. Links are resolved against the chapter's own folder, and cacheKey
 * turns both lists into one string for lookups.
 */
#include "features/reader/data/services/resolvers/v2/chapter_stylesheets.h"

#include "features/reader/data/services/resolvers/v2/epub_paths.h"
#include "features/reader/data/services/resolvers/v2/html_document.h"

#include <QRegularExpression>

ChapterStylesheets ChapterStylesheets::collect(const QString &chapterPath, const QString &source)
{
    ChapterStylesheets sheets;
    const HtmlDocument document(source);
    const QString folder = EpubPaths::dirName(chapterPath);
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    HtmlDocument::walk(document.root(), [&](const HtmlDocument::Node *node) {
        const QString name = HtmlDocument::name(node);
        if (name == QLatin1String("link")) {
            QString href = HtmlDocument::attribute(node, QStringLiteral("href")).value_or(QString()).trimmed();
            if (href.isEmpty())
                return true;
            // rel is a list of words, so "alternate stylesheet" counts too; a link without that
            // word still counts if its type is text/css.
            const QStringList rel = HtmlDocument::attribute(node, QStringLiteral("rel"))
                                        .value_or(QString())
                                        .toLower()
                                        .split(spaces, Qt::SkipEmptyParts);
            const bool isStylesheet = rel.contains(QLatin1String("stylesheet"))
                || HtmlDocument::attribute(node, QStringLiteral("type")).value_or(QString()).toLower()
                    == QLatin1String("text/css");
            if (!isStylesheet)
                return true;
            // Archive paths carry neither fragment nor query: "a.css?v=2#x" becomes "a.css", while
            // "#x" becomes empty and is skipped.
            href = href.section(QLatin1Char('#'), 0, 0).section(QLatin1Char('?'), 0, 0);
            if (!href.isEmpty())
                sheets.linked.append(EpubPaths::join(folder, href));
        } else if (name == QLatin1String("style")) {
            const QString text = HtmlDocument::textContent(node);
            if (!text.trimmed().isEmpty())
                sheets.inlineTexts.append(text);
        }
        return true;
    });
    return sheets;
}

QString ChapterStylesheets::cacheKey() const
{
    // The NUL separator keeps neighbours apart: "ab", "c" and "a", "bc" give different keys. Order
    // matters as well.
    return (linked + inlineTexts).join(QChar(0));
}
