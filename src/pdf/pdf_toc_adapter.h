#pragma once

#include "pdf/pdf_outline.h"
#include "epub/toc_item.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// The contents entries of a PDF made from its outline, with the destination
// of every entry path so the reader can jump to an entry and find the entry
// that holds the current page.
//
// Outline entries get the paths "outline_i", "outline_i_j", … (0-based index
// among siblings at each level) and levels 0, 1, … by depth. The map of
// destinations keeps insertion order, which for outline entries is document
// order (depth first, parent before children); user-made entries registered
// later come after them, so they lose ties in findClosestTocPath.
class PdfTocAdapter
{
public:
    PdfTocAdapter() = default;

    static PdfTocAdapter fromOutline(const QList<PdfOutlineNode> &outline);

    // A user-made entry: its page, shown whole ("fit"). A second call for the
    // same path replaces the page but keeps the path's place in the order.
    void registerCustom(const QString &path, int pageNumber);
    std::optional<PdfDestination> destForPath(const QString &path) const;
    // The entry on the greatest page not after pageNumber; the first one in
    // order among entries on that page; nothing when no entry with a
    // destination is on or before it.
    std::optional<QString> findClosestTocPath(int pageNumber) const;

    const QList<TocItem> &entries() const { return _entries; }
    // Every path with its destination (or none), in insertion order.
    const QList<std::pair<QString, std::optional<PdfDestination>>> &destinations() const { return _destinations; }

private:
    QList<TocItem> _convert(const QList<PdfOutlineNode> &nodes, const QString &parentPath, int level);
    void _store(const QString &path, const std::optional<PdfDestination> &destination);

    QList<TocItem> _entries;
    QList<std::pair<QString, std::optional<PdfDestination>>> _destinations;
    QHash<QString, qsizetype> _indexByPath;
};
