/*
 * Turns a PDF outline into table of contents items and remembers where each leads. Every node gets
 * a path built from its position, which links the item tree to a list of destinations with an
 * index by path. Custom paths go into the same list without adding an item to the tree, so both
 * lookups cover them as well.
 */
#include "pdf/pdf_toc_adapter.h"

PdfTocAdapter PdfTocAdapter::fromOutline(const QList<PdfOutlineNode> &outline)
{
    PdfTocAdapter adapter;
    adapter._entries = adapter._convert(outline, QStringLiteral("outline"), 0);
    return adapter;
}

QList<TocItem> PdfTocAdapter::_convert(const QList<PdfOutlineNode> &nodes, const QString &parentPath, int level)
{
    QList<TocItem> items;
    items.reserve(nodes.size());
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const PdfOutlineNode &node = nodes[i];
        TocItem item;
        // The third child of the first top-level node gets "outline_0_2". Paths depend on position
        // alone, so nodes with equal titles stay distinct.
        item.path = parentPath + QLatin1Char('_') + QString::number(i);
        // Stored before the children so the map follows document order.
        _store(item.path, node.destination);
        const QString title = node.title.trimmed();
        item.title = title.isEmpty() ? QStringLiteral("\u2014") : title;
        item.level = level;
        item.children = _convert(node.children, item.path, level + 1);
        items.append(std::move(item));
    }
    return items;
}

void PdfTocAdapter::_store(const QString &path, const std::optional<PdfDestination> &destination)
{
    const auto found = _indexByPath.constFind(path);
    if (found != _indexByPath.cend()) {
        // Replacing keeps the entry's place in the list, which decides ties in
        // findClosestTocPath(), and leaves the stored indexes valid.
        _destinations[*found].second = destination;
        return;
    }
    _indexByPath.insert(path, _destinations.size());
    _destinations.append({path, destination});
}

void PdfTocAdapter::registerCustom(const QString &path, int pageNumber)
{
    PdfDestination destination;
    destination.pageNumber = pageNumber;
    destination.kind = QStringLiteral("fit");
    _store(path, destination);
}

// Empty both for an unknown path and for an entry that has no destination.
std::optional<PdfDestination> PdfTocAdapter::destForPath(const QString &path) const
{
    const auto found = _indexByPath.constFind(path);
    if (found == _indexByPath.cend())
        return std::nullopt;
    return _destinations[*found].second;
}

std::optional<QString> PdfTocAdapter::findClosestTocPath(int pageNumber) const
{
    std::optional<QString> best;
    int bestPage = -1;
    // Looks at every entry, since destinations need not be in page order. With entries on pages 1,
    // 4, 4 and 9, page 6 gives the first entry on page 4, and page 0 gives nothing.
    for (const auto &[path, destination] : _destinations) {
        if (!destination || destination->pageNumber > pageNumber)
            continue;
        // Strictly greater: the first entry on a page keeps it.
        if (destination->pageNumber > bestPage) {
            best = path;
            bestPage = destination->pageNumber;
        }
    }
    return best;
}
