#pragma once

#include "epub/html_document.h"
#include "epub/toc_item.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// Builds a book's contents: from the NCX navigation map when there is one,
// otherwise from the best heading of each content document, nested by level.
class TocExtractor
{
public:
    using Document = QPair<QString, QString>; // (path, source text)

    static QList<TocItem> extract(const QList<Document> &documents, const std::optional<QString> &ncxText,
                                  const std::optional<QString> &ncxPath);
    // The NCX navigation map's entries; none when there is no navigation map
    // (the contents then come from the documents' headings).
    static std::optional<QList<TocItem>> fromNcx(const std::optional<QString> &ncxText,
                                                 const std::optional<QString> &ncxPath);

    struct _HeadingInfo
    {
        QString text;
        int level = 1;

        bool operator==(const _HeadingInfo &) const = default;
    };
    static std::optional<_HeadingInfo> _extractBestHeading(const QString &source);
    static std::optional<_HeadingInfo> _extractBestHeading(const HtmlDocument &document);
    // Contents from each document's best heading, in document order.
    using Heading = QPair<QString, std::optional<_HeadingInfo>>; // (path, heading)
    static QList<TocItem> fromHeadings(const QList<Heading> &headings);
    static bool _isFileName(const QString &heading, const QString &path);

private:
    static QList<TocItem> _ncxEntries(const HtmlDocument::Node *element, int level, const QString &ncxFolder,
                                      int depth = 0);
    static void _insertIntoTree(QList<TocItem> &roots, QList<QList<int>> &stack, TocItem item);
};
