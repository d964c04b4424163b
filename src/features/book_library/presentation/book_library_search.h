#pragma once

#include "core/database/tables/book.h"
#include "features/ai_context/book_search_rag_service.h"
#include "features/ai_context/book_vector_cache.h"
#include "features/book_library/presentation/author_search_mode.h"
#include "features/book_library/presentation/book_library_view_options.h"

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class AppDatabase;
class BookService;

// The Library tab's list and searches: the typed and applied queries, the
// two natural-language searches (title, author) with their generation
// counters, the recently imported books and the ordering of the book
// stream into the list the grid shows.
//
// Ordering (filterAndSortBooks): pending imports newest first, then the
// sorted pinned books and the pinned semantic additions, the recently
// imported books in import order, the sorted unpinned books and the unpinned
// semantic additions. The recently imported list is emptied whenever the
// sort, the filters or an applied query change, so fresh imports stay on top
// until the user reorders the list.
class BookLibrarySearch : public QObject
{
    Q_OBJECT
public:
    using RagServiceFactory = std::function<QCoro::Task<std::shared_ptr<BookSearchRagService>>()>;
    // Answers what failed, none when the vectors are current.
    using EnsureEmbedded = std::function<QCoro::Task<std::optional<QString>>(std::vector<Book>)>;
    // The model id a search would use now, told without loading anything.
    using ConfiguredModelId = std::function<std::optional<QString>()>;

    // ragServiceFactory answers BookSearchRagService::fromCurrentConfig in
    // the program; ensureEmbedded brings the books' metadata vectors up to
    // date before a search reads them. A search that cannot embed ends with
    // embeddingFailedNotice instead of an empty list and no word.
    // configuredModelId names the vectors readVectorsAhead() reads.
    BookLibrarySearch(BookService *bookService, AppDatabase *database, RagServiceFactory ragServiceFactory,
                      EnsureEmbedded ensureEmbedded, ConfiguredModelId configuredModelId = {},
                      QObject *parent = nullptr);

    std::vector<Book> filterAndSortBooks(const std::vector<Book> &books, const BookLibraryViewOptions &options,
                                         const BookService &service);

    // --- typed and applied queries ---
    QString typedTitleQuery() const { return _typedTitle; }
    QString typedAuthorQuery() const { return _typedAuthor; }
    QString typedYearQuery() const { return _typedYear; }
    AuthorSearchMode typedAuthorMode() const { return _typedAuthorMode; }
    QString appliedTitleQuery() const { return _appliedTitle; }
    QString appliedAuthorQuery() const { return _appliedAuthor; }
    QString appliedYearQuery() const { return _appliedYear; }
    AuthorSearchMode appliedAuthorMode() const { return _appliedAuthorMode; }
    // Some applied query (title, author or year) is not blank.
    bool hasAppliedQuery() const;
    // Typing only records the text; the mode switch notifies.
    void setTypedTitleQuery(const QString &text) { _typedTitle = text; }
    void setTypedAuthorQuery(const QString &text) { _typedAuthor = text; }
    void setTypedYearQuery(const QString &text) { _typedYear = text; }
    void setTypedAuthorMode(AuthorSearchMode mode);

    // The top bar's submit: applies the typed values and starts the searches.
    void performSearch();
    // Clears every query, result, flag and the notice; both modes back to
    // contains.
    void closeSearch();
    QCoro::Task<> triggerSemanticSearch(QString query);
    QCoro::Task<> triggerAuthorSemanticSearch(QString query);
    // Starts reading the current user's vectors for the configured model off
    // this thread (the search field was opened), so that the first search
    // of the process does not wait on a library's worth of blobs.
    void readVectorsAhead();

    // --- semantic results ---
    const std::optional<std::vector<BookSearchCandidate>> &semanticResults() const { return _semanticResults; }
    const std::optional<std::vector<BookSearchCandidate>> &authorSemanticResults() const
    {
        return _authorSemanticResults;
    }
    // The vectors kept between searches.
    const BookVectorCache &vectorCache() const { return _vectorCache; }
    BookVectorCache &vectorCache() { return _vectorCache; }
    bool isSemanticLoading() const { return _semanticLoading; }
    bool isAuthorSemanticLoading() const { return _authorSemanticLoading; }
    bool isLoading() const { return _semanticLoading || _authorSemanticLoading; }
    // What a failed search's notice stands for: the banner says it in the
    // reader's language and keeps the raw failure behind a details toggle.
    enum class NoticeKind { message, embeddingFailed, searchFailed };
    std::optional<QString> notice() const { return _notice; }
    NoticeKind noticeKind() const { return _noticeKind; }
    // The first line of the failure behind the notice, when there was one.
    std::optional<QString> noticeDetails() const { return _noticeDetails; }
    // A title query is applied, or an author query in rag mode.
    bool showsStatusBanner() const;
    // The notices of a search whose embedding model failed, or that failed
    // otherwise, in English; the failure itself is in noticeDetails().
    static QString embeddingFailedNotice();
    static QString searchFailedNotice();

    // --- recently imported ---
    QStringList recentlyImported() const { return _recentlyImported; }
    // A book imported through the screen goes to the front.
    void addRecentlyImported(const QString &uuid);

signals:
    // Queries, modes, results, flags or the notice changed.
    void changed();

private:
    struct Memo
    {
        BookSortField sortField;
        bool sortAscending;
        BookFilterStates filterStates;
        BookFilterValues filterValues;
        QString title;
        QString author;
        QString year;
    };
    enum class Kind { title, author };

    QCoro::Task<> _runAiSearch(QString query, Kind kind, int generation);
    bool _isCurrent(Kind kind, int generation) const;
    void _finish(Kind kind, int generation, std::optional<std::vector<BookSearchCandidate>> results,
                 std::optional<QString> notice, NoticeKind noticeKind = NoticeKind::message,
                 std::optional<QString> noticeDetails = std::nullopt);
    void _fail(Kind kind, int generation, NoticeKind noticeKind, const QString &failure);
    std::vector<Book> _sorted(std::vector<Book> books, const BookLibraryViewOptions &options,
                              const BookService &service) const;
    bool _passesTextFilters(const Book &book) const;

    BookService *_bookService;
    AppDatabase *_database;
    RagServiceFactory _ragServiceFactory;
    EnsureEmbedded _ensureEmbedded;
    ConfiguredModelId _configuredModelId;
    // Kept between searches: rereading every vector made each search wait
    // on a library's worth of blobs.
    BookVectorCache _vectorCache;

    QString _typedTitle, _typedAuthor, _typedYear;
    QString _appliedTitle, _appliedAuthor, _appliedYear;
    AuthorSearchMode _typedAuthorMode = AuthorSearchMode::contains;
    AuthorSearchMode _appliedAuthorMode = AuthorSearchMode::contains;

    std::optional<std::vector<BookSearchCandidate>> _semanticResults;
    std::optional<std::vector<BookSearchCandidate>> _authorSemanticResults;
    bool _semanticLoading = false;
    bool _authorSemanticLoading = false;
    std::optional<QString> _notice;
    NoticeKind _noticeKind = NoticeKind::message;
    std::optional<QString> _noticeDetails;
    int _semanticGeneration = 0;
    int _authorSemanticGeneration = 0;

    QStringList _recentlyImported;
    std::optional<Memo> _memo;
};

// The publication-year text as bounds: "1920" → (1920, none), "1920-1930" →
// (1920, 1930), "1920-" → (1920, none); any other text has no first bound.
std::pair<std::optional<int>, std::optional<int>> parseYearQuery(const QString &text);
