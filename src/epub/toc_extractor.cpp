/*
 * Builds a table of contents, from the NCX when its text and path are given and it has a navMap,
 * otherwise from one heading per document. The NCX route recurses through nested elements and
 * resolves each source against the NCX's folder. The heading route picks a title for each
 * document, drops those that merely repeat a file name, and nests the rest by level. That nesting
 * depends on the order of the documents, since an entry can only go under one added before it.
 */
#include "epub/toc_extractor.h"

#include "epub/epub_paths.h"
#include "epub/xhtml_parser.h"

#include <QRegularExpression>

namespace {

using Node = HtmlDocument::Node;
// Limits element nesting, not contents levels: wrappers add to the depth but leave the level
// alone.
constexpr int kMaxNcxDepth = 256;

// Repeats because removing one mark can bare another: ".//a" becomes "/a" and then "a". A leading
// "../" is left as it is.
QString stripLeadingRootMarks(QString path)
{
    for (;;) {
        if (path.startsWith(QLatin1Char('/')))
            path.remove(0, 1);
        else if (path.startsWith(QLatin1String("./")))
            path.remove(0, 2);
        else
            return path;
    }
}

// First element named `localName` among the descendants of `parent`.
const Node *firstDescendant(const Node *parent, const QString &localName)
{
    for (int i = 0; i < HtmlDocument::childCount(parent); ++i) {
        if (const Node *found = HtmlDocument::findByLocalName(HtmlDocument::child(parent, i), localName))
            return found;
    }
    return nullptr;
}

} // namespace

QList<TocItem> TocExtractor::extract(const QList<Document> &documents, const std::optional<QString> &ncxText,
                                     const std::optional<QString> &ncxPath)
{
    // A navMap without usable entries still gives an empty list rather than none, so the headings
    // are not read then.
    if (auto entries = fromNcx(ncxText, ncxPath))
        return *entries;
    QList<Heading> headings;
    for (const Document &document : documents)
        headings.append({document.first, _extractBestHeading(document.second)});
    return fromHeadings(headings);
}

std::optional<QList<TocItem>> TocExtractor::fromNcx(const std::optional<QString> &ncxText,
                                                    const std::optional<QString> &ncxPath)
{
    if (ncxText && ncxPath) {
        // Unknown elements written self-closing would otherwise stay open.
        const HtmlDocument ncx(XhtmlParser::expandSelfClosingTags(*ncxText));
        if (const Node *navMap = HtmlDocument::findByLocalName(ncx.root(), QStringLiteral("navmap")))
            return _ncxEntries(navMap, 1, EpubPaths::dirName(*ncxPath));
    }
    return std::nullopt;
}

QList<TocItem> TocExtractor::fromHeadings(const QList<Heading> &headings)
{
    QList<TocItem> roots;
    QList<QList<int>> stack;
    for (const auto &[path, heading] : headings) {
        if (!heading || _isFileName(heading->text, path))
            continue;
        TocItem item;
        item.title = heading->text;
        item.path = path;
        item.level = heading->level;
        _insertIntoTree(roots, stack, std::move(item));
    }
    return roots;
}

QList<TocItem> TocExtractor::_ncxEntries(const Node *element, int level, const QString &ncxFolder, int depth)
{
    QList<TocItem> entries;
    // Hostile nesting must not exhaust the stack; no real contents nest this deep.
    if (depth > kMaxNcxDepth)
        return entries;
    for (int i = 0; i < HtmlDocument::childCount(element); ++i) {
        const Node *child = HtmlDocument::child(element, i);
        if (!HtmlDocument::isElement(child))
            continue;
        if (HtmlDocument::localName(child) != QLatin1String("navpoint")) {
            entries += _ncxEntries(child, level, ncxFolder, depth + 1); // wrappers are transparent
            continue;
        }
        QString label;
        if (const Node *navLabel = firstDescendant(child, QStringLiteral("navlabel"))) {
            if (const Node *text = firstDescendant(navLabel, QStringLiteral("text")))
                label = HtmlDocument::textContent(text).trimmed();
        }
        QString source;
        if (const Node *content = firstDescendant(child, QStringLiteral("content")))
            source = HtmlDocument::attribute(content, QStringLiteral("src")).value_or(QString());
        // A navPoint lacking a label or a source makes no entry, but the entries inside it are
        // kept and take its level.
        if (label.isEmpty() || source.isEmpty()) {
            entries += _ncxEntries(child, level, ncxFolder, depth + 1);
            continue;
        }
        // Root marks go before the join too, so "/text/a.xhtml" is joined to the NCX folder like a
        // relative path.
        QString path = stripLeadingRootMarks(source.replace(QLatin1Char('\\'), QLatin1Char('/')).trimmed());
        path = stripLeadingRootMarks(EpubPaths::join(ncxFolder, path));
        TocItem item;
        item.title = label;
        item.path = path;
        item.level = level;
        item.children = _ncxEntries(child, level + 1, ncxFolder, depth + 1);
        entries.append(std::move(item));
    }
    return entries;
}

std::optional<TocExtractor::_HeadingInfo> TocExtractor::_extractBestHeading(const QString &source)
{
    return _extractBestHeading(HtmlDocument(source));
}

std::optional<TocExtractor::_HeadingInfo> TocExtractor::_extractBestHeading(const HtmlDocument &document)
{
    static const QRegularExpression headingName(QStringLiteral("^h(\\d)$"));

    const Node *best = nullptr;
    int bestLevel = 0;
    HtmlDocument::walk(document.root(), [&](const Node *n) {
        const auto match = headingName.match(HtmlDocument::name(n));
        if (match.hasMatch()) {
            const int level = match.captured(1).toInt();
            // The strict comparison keeps the first heading of the highest rank: for h2, h1, h1
            // the first h1 wins. The pattern also lets h0 and h7 to h9 through, which the range
            // test drops.
            if (level >= 1 && level <= 6 && (!best || level < bestLevel)) {
                best = n;
                bestLevel = level;
            }
        }
        return true;
    });
    if (best) {
        // Only the chosen heading is read; when it has no text the title is tried next, not a
        // lower heading.
        const QString text = HtmlDocument::textContent(best).trimmed();
        if (!text.isEmpty())
            return _HeadingInfo{text, bestLevel};
    }

    if (const Node *title = HtmlDocument::find(document.root(), [](const Node *n) {
            return HtmlDocument::name(n) == QLatin1String("title");
        })) {
        const QString text = HtmlDocument::textContent(title).trimmed();
        if (!text.isEmpty())
            return _HeadingInfo{text, 1};
    }

    const Node *holder = nullptr;
    HtmlDocument::walk(document.body(), [&](const Node *n) {
        // Refusing each node once a holder is set keeps the first match.
        if (holder || !HtmlDocument::isElement(n))
            return false;
        const QString name = HtmlDocument::name(n);
        if (name == QLatin1String("script") || name == QLatin1String("style") || name == QLatin1String("link")
            || name == QLatin1String("meta"))
            return false;
        for (int i = 0; i < HtmlDocument::childCount(n); ++i) {
            const Node *c = HtmlDocument::child(n, i);
            // The text must sit directly in the element, so a div that only wraps paragraphs is
            // passed over for the first paragraph with text.
            if (HtmlDocument::isText(c) && !HtmlDocument::text(c).trimmed().isEmpty()) {
                holder = n;
                return false;
            }
        }
        return true;
    });
    if (holder) {
        QString text = HtmlDocument::textContent(holder).trimmed();
        // 97 UTF-16 units and three dots make exactly 100.
        if (text.size() > 100)
            text = text.left(97) + QStringLiteral("...");
        return _HeadingInfo{text, 1};
    }
    return std::nullopt;
}

bool TocExtractor::_isFileName(const QString &heading, const QString &path)
{
    const QString text = heading.trimmed().toLower();
    if (text.isEmpty() || text.endsWith(QLatin1String(".xhtml")) || text.endsWith(QLatin1String(".html"))
        || text.endsWith(QLatin1String(".htm")))
        return true;
    const QString fileName = path.section(QLatin1Char('/'), -1).toLower();
    if (text == fileName)
        return true;
    // For "text/Cover.xml" the heading "cover.xml" is caught above and "cover" here. A dot in
    // first place starts no extension, hence dot > 0.
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot > 0 && text == fileName.left(dot);
}

void TocExtractor::_insertIntoTree(QList<TocItem> &roots, QList<QList<int>> &stack, TocItem item)
{
    // The stack holds index paths of the open entries (from the roots down),
    // because entries live by value inside their parents' lists.
    auto entryAt = [&roots](const QList<int> &indexPath) -> TocItem & {
        // Resolved from the roots on each call, since an append may move a list's elements and
        // leave a kept pointer dangling.
        TocItem *entry = &roots[indexPath.first()];
        for (qsizetype i = 1; i < indexPath.size(); ++i)
            entry = &entry->children[indexPath[i]];
        return *entry;
    };
    // Closes entries of the same or a deeper level, so levels on the stack rise from bottom to
    // top. For levels 1, 3, 2 the paths are [0], [0,0] and, once the 3 is closed, [0,1]: the 2
    // becomes the second child of the 1.
    while (!stack.isEmpty() && entryAt(stack.last()).level >= item.level)
        stack.removeLast();
    QList<int> indexPath;
    if (stack.isEmpty()) {
        roots.append(std::move(item));
        indexPath = {int(roots.size() - 1)};
    } else {
        // The reference survives the append, which changes the parent's own child list and not the
        // list the parent lives in.
        TocItem &parent = entryAt(stack.last());
        parent.children.append(std::move(item));
        indexPath = stack.last();
        indexPath.append(int(parent.children.size() - 1));
    }
    stack.append(indexPath);
}
