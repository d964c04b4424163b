/*
 * Searches the parsed chapter trees of a book and lists their paragraphs. search() fetches each
 * spine chapter from the resolver and lets _searchInNode descend to the searchable paragraphs,
 * where the text is gathered, compared and turned into a hit with an excerpt. collectParagraphs
 * makes the same descent without a query. Both use the same paragraph test and text gathering, so
 * their indexes and texts agree.
 */
#include "epub/book_search_service.h"

#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"

#include <exception>

namespace {

// Leaving readings out keeps the base text contiguous: 漢 and 字, each followed by its own "rt",
// read as 漢字, so that query matches across them.
bool isRubyAnnotation(const EpubNode &node)
{
    return node.tag == QLatin1String("rt") || node.tag == QLatin1String("rp");
}

// Walks depth first, which gives document order. Returning at a ruby annotation drops everything
// below it as well.
void appendText(const EpubNode &node, QString &out)
{
    if (isRubyAnnotation(node))
        return;
    if (node.isText()) {
        if (node.text)
            out += *node.text;
        return;
    }
    for (const EpubNode &child : node.children)
        appendText(child, out);
}

void collectInto(const EpubNode &node, QList<QPair<int, QString>> &out)
{
    // Nothing below a searchable paragraph has an index, so the walk can stop here. Paragraphs
    // with empty text are left out, which means the collected indexes may have gaps.
    if (BookSearchService::_isSearchableParagraph(node)) {
        const QString text = BookSearchService::_collectAllTextForNode(node);
        if (!text.isEmpty())
            out.append({*node.logicalIndex, text});
        return;
    }
    for (const EpubNode &child : node.children)
        collectInto(child, out);
}

} // namespace

QString BookSearchService::_collectAllTextForNode(const EpubNode &node)
{
    QString text;
    for (const EpubNode &child : node.children)
        appendText(child, text);
    // When the paragraph is itself a text node, its own text is the answer; the loop above looks
    // only at children.
    if (node.isText() && node.text)
        text = *node.text;
    return text.trimmed();
}

// Tests the descendants, never the node itself, and stops at the first one with an index.
bool BookSearchService::_hasBlockDescendants(const EpubNode &node)
{
    for (const EpubNode &child : node.children)
        if (child.logicalIndex || _hasBlockDescendants(child))
            return true;
    return false;
}

bool BookSearchService::_isSearchableParagraph(const EpubNode &node)
{
    return node.logicalIndex.has_value() && !_hasBlockDescendants(node);
}

QString BookSearchService::_getSmartExcerpt(const QString &text, const QString &query)
{
    if (query.isEmpty())
        return text;
    const qsizetype at = text.indexOf(query, 0, Qt::CaseInsensitive);
    if (at < 0)
        return text;
    // The window is clamped to the text. With a 5-unit match at 100 in a text of 200, start is 60
    // and end is 165, so both ends get dots; with the match at 10, start is 0 and no leading dots
    // appear.
    qsizetype start = std::max<qsizetype>(0, at - kExcerptBefore);
    qsizetype end = std::min<qsizetype>(text.size(), at + query.size() + kExcerptAfter);
    // The window counts UTF-16 units; widen a cut that would fall inside a
    // surrogate pair so an astral character (CJK extension, emoji) is kept
    // whole instead of leaving a lone half that shows as U+FFFD.
    if (start > 0 && text.at(start).isLowSurrogate() && text.at(start - 1).isHighSurrogate())
        --start;
    if (end < text.size() && text.at(end).isLowSurrogate() && text.at(end - 1).isHighSurrogate())
        ++end;
    QString excerpt = text.mid(start, end - start);
    if (start > 0)
        excerpt.prepend(QStringLiteral("..."));
    if (end < text.size())
        excerpt.append(QStringLiteral("..."));
    return excerpt;
}

void BookSearchService::_searchInNode(const EpubNode &node, const QString &chapterPath, const QString &chapterTitle,
                                      const QString &query, QList<SearchResult> &results,
                                      std::optional<int> maxMatches)
{
    // Checked on entry and again before each child, so a full list ends the walk at every level of
    // the recursion. Without a limit the whole tree is walked.
    if (maxMatches && results.size() >= *maxMatches)
        return;
    if (_isSearchableParagraph(node)) {
        const QString text = _collectAllTextForNode(node);
        if (text.isEmpty())
            return;
        // A paragraph gives one hit however often the query occurs in it; the excerpt shows the
        // first occurrence.
        if (text.indexOf(query, 0, Qt::CaseInsensitive) >= 0) {
            SearchResult hit;
            hit.chapterPath = chapterPath;
            hit.paragraphIndex = *node.logicalIndex;
            // Index 12 in "a.xhtml" gives "a.xhtml_12". The index is known to be set, since
            // _isSearchableParagraph requires it.
            hit.nodeId = chapterPath + QLatin1Char('_') + QString::number(*node.logicalIndex);
            hit.excerpt = _getSmartExcerpt(text, query);
            hit.chapterTitle = chapterTitle;
            results.append(hit);
        }
        return;
    }
    for (const EpubNode &child : node.children) {
        if (maxMatches && results.size() >= *maxMatches)
            return;
        _searchInNode(child, chapterPath, chapterTitle, query, results, maxMatches);
    }
}

QList<BookSearchMatch> BookSearchService::search(EpubV2Resolver &resolver, const QString &query, int maxMatches,
                                                 const ChapterTitle &chapterTitle)
{
    const QString trimmed = query.trimmed();
    QList<BookSearchMatch> matches;
    if (trimmed.isEmpty() || maxMatches <= 0)
        return matches;
    QList<SearchResult> hits;
    const QStringList spine = resolver.spine();
    for (const QString &path : spine) {
        // `hits` is shared by all chapters, so the limit counts for the whole book and later
        // chapters are not even loaded once it is reached.
        if (hits.size() >= maxMatches)
            break;
        try {
            const std::shared_ptr<const EpubNode> root = resolver.getChapter(path);
            if (!root)
                continue;
            // An empty callback is allowed and leaves the title empty. One that throws a
            // std::exception makes the chapter be skipped, as it is called inside the try.
            const QString title = chapterTitle ? chapterTitle(path) : QString();
            _searchInNode(*root, path, title, trimmed, hits, maxMatches);
        } catch (const std::exception &) {
            // A chapter that does not load is left out of the answer.
        }
    }
    // The paragraph index is not copied as a field; it survives as the end of the node id.
    matches.reserve(hits.size());
    for (const SearchResult &hit : std::as_const(hits))
        matches.append({hit.chapterPath, hit.nodeId, hit.chapterTitle, hit.excerpt});
    return matches;
}

QList<QPair<int, QString>> BookSearchService::collectParagraphs(const QString &chapterPath, EpubV2Resolver &resolver)
{
    QList<QPair<int, QString>> paragraphs;
    // Paragraphs appended before a std::exception stay in the list; other exception types pass
    // through to the caller.
    try {
        const std::shared_ptr<const EpubNode> root = resolver.getChapter(chapterPath);
        if (root)
            collectInto(*root, paragraphs);
    } catch (const std::exception &) {
    }
    return paragraphs;
}
