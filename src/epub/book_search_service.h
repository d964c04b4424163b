#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

class EpubV2Resolver;
struct EpubNode;

// One hit of BookSearchService::search.
struct BookSearchMatch
{
    QString chapterPath;
    QString nodeId;
    QString chapterTitle;
    QString excerpt;

    bool operator==(const BookSearchMatch &) const = default;
};

// One line of a reader's search result list (the PDF reader fills the same
// record with its page values).
struct SearchResult
{
    QString chapterPath;
    int paragraphIndex = 0;
    QString nodeId;
    QString excerpt;
    QString chapterTitle;
    // Where several results share a node id (matches on one PDF page): the
    // result's own id, reported by a tap instead of the node id, and its
    // index among the matches. Empty / 0 for EPUB results.
    QString id;
    int offset = 0;

    bool operator==(const SearchResult &) const = default;
};

// Full-text search over the paragraphs of an open book. Stateless: every
// call walks the engine's parsed chapters on the caller's thread.
//
// A searchable paragraph is a node with a paragraph index none of whose
// descendants has one; its text is every text run below it outside ruby
// readings ("rt", "rp"), trimmed. A node with an index whose descendants
// are indexed too is a wrapper: the walk goes down into it.
//
// Matching is QString::indexOf(query, from, Qt::CaseInsensitive), the
// comparison of the views' search marks: it keeps lengths, so an offset it
// answers is an offset in the paragraph text (a lower-cased copy would not
// be when a character's lower case is longer, e.g. U+0130).
class BookSearchService
{
public:
    static constexpr int kExcerptBefore = 40;
    static constexpr int kExcerptAfter = 60;

    using ChapterTitle = std::function<QString(const QString &chapterPath)>;

    // Hits in spine order, at most maxMatches; the query is trimmed, an
    // empty one finds nothing. Chapters that fail to load are skipped.
    static QList<BookSearchMatch> search(EpubV2Resolver &resolver, const QString &query, int maxMatches,
                                         const ChapterTitle &chapterTitle);
    // The chapter's non-empty paragraphs (index, text) in document order;
    // what was collected before an error (empty when the chapter does not load).
    static QList<QPair<int, QString>> collectParagraphs(const QString &chapterPath, EpubV2Resolver &resolver);

    // The paragraph walk shared with the reader screen's own run: appends a
    // hit per matching paragraph below `node`; stops once `maxMatches` (when
    // given) are in `results`.
    static void _searchInNode(const EpubNode &node, const QString &chapterPath, const QString &chapterTitle,
                              const QString &query, QList<SearchResult> &results,
                              std::optional<int> maxMatches = std::nullopt);
    static QString _collectAllTextForNode(const EpubNode &node);
    // Some node below has a paragraph index.
    static bool _hasBlockDescendants(const EpubNode &node);
    static bool _isSearchableParagraph(const EpubNode &node);
    // About 100 characters around the first occurrence, "..." where cut.
    static QString _getSmartExcerpt(const QString &text, const QString &query);
};
