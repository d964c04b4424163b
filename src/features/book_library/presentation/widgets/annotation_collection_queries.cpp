/*
 * Reads annotation data for a paged list of books, for one expanded book and for a text search.
 * fromDatabase() wraps each synchronous read in a small coroutine, so callers await a task while
 * the read functions stay usable on their own. A paged read first counts the matches, then clamps
 * the requested page, and then fetches by the clamped page. The result carries that page back, as
 * it may differ from the one asked for.
 */
#include "features/book_library/presentation/widgets/annotation_collection_queries.h"

#include "core/database/app_database.h"

#include <QSet>

#include <algorithm>

namespace {

// The request is taken by value so that it lives in the coroutine's frame, not in the caller's. An
// exception from the read is held by the task and rethrown where it is awaited.
QCoro::Task<AnnotationPageData> pageTask(AppDatabase *database, AnnotationPageRequest request)
{
    co_return AnnotationCollectionQueries::readPage(*database, request);
}

QCoro::Task<ExpandedBookData> expandedTask(AppDatabase *database, ExpandedBookRequest request)
{
    co_return AnnotationCollectionQueries::readExpandedBook(*database, request);
}

QCoro::Task<AnnotationSearchData> searchTask(AppDatabase *database, AnnotationSearchRequest request)
{
    co_return AnnotationCollectionQueries::readSearch(*database, request);
}

} // namespace

AnnotationCollectionQueries AnnotationCollectionQueries::fromDatabase(AppDatabase *database)
{
    AnnotationCollectionQueries queries;
    // The callbacks keep the bare pointer, so the database must outlive this object and its
    // copies.
    queries.loadPage = [database](AnnotationPageRequest request) { return pageTask(database, std::move(request)); };
    queries.loadExpandedBook = [database](ExpandedBookRequest request) {
        return expandedTask(database, std::move(request));
    };
    queries.search = [database](AnnotationSearchRequest request) { return searchTask(database, std::move(request)); };
    return queries;
}

QStringList AnnotationCollectionQueries::authorsOf(const std::vector<Book> &books)
{
    QSet<QString> seen;
    QStringList authors;
    for (const Book &book : books) {
        if (!book.author)
            continue;
        // Trimming comes before the duplicate check, so "Ann" and " Ann " give one entry; the
        // comparison is case-sensitive, so "ann" would be another.
        const QString author = book.author->trimmed();
        if (author.isEmpty() || seen.contains(author))
            continue;
        seen.insert(author);
        authors << author;
    }
    // Plain QString order compares character codes, so capitals sort before small letters whatever
    // the locale.
    std::sort(authors.begin(), authors.end());
    return authors;
}

int AnnotationCollectionQueries::clampPage(int page, qint64 total, int pageSize)
{
    // Rounds up: 21 items at 10 per page give (21 + 9) / 10 = 3 pages, so a request for page 5
    // becomes 2. No items give 9 / 10 = 0 pages and page 0. The page size must be above zero.
    const qint64 pages = (total + pageSize - 1) / pageSize;
    if (pages <= 0)
        return 0;
    return int(std::clamp<qint64>(page, 0, pages - 1));
}

AnnotationPageData AnnotationCollectionQueries::readPage(AppDatabase &database, const AnnotationPageRequest &request)
{
    const AnnotationQueryFilters &f = request.filters;
    AnnotationPageData data;
    data.allBooks = database.getAllBooks(f.userId);
    data.authors = authorsOf(data.allBooks);
    data.total = database.getRecentAnnotationBooksCount(f.userId, f.bookUuid, f.author, f.colors, f.startDate, f.endDate);
    // Clamping against the fresh count means that a page which no longer exists, perhaps after a
    // deletion, falls back to the last one.
    data.page = clampPage(request.page, data.total, kBooksPerPage);
    // The books of all pages up to this one, newest change first (ties by
    // uuid, so the order is stable), and this page's slice of them.
    const QStringList upToPage = database.getRecentAnnotationBookUuids(
        f.userId, f.bookUuid, f.author, f.colors, f.startDate, f.endDate, (data.page + 1) * kBooksPerPage);
    // For page 2 the query is limited to 30 uuids, and positions 20 to 29 are kept.
    data.uuids = upToPage.mid(data.page * kBooksPerPage, kBooksPerPage);
    data.rows = database.getBooksByUuids(data.uuids, f.userId);
    // The book and author filters have already chosen the uuids, so only user, colours and dates
    // are applied here. Entries are keyed by uuid, including one for a book whose row is missing.
    for (const QString &uuid : data.uuids)
        data.annotations.insert(uuid, database.getAnnotationsForBookFiltered(uuid, f.userId, f.colors, f.startDate,
                                                                             f.endDate));
    return data;
}

ExpandedBookData AnnotationCollectionQueries::readExpandedBook(AppDatabase &database, const ExpandedBookRequest &request)
{
    const AnnotationQueryFilters &f = request.filters;
    ExpandedBookData data;
    data.bookUuid = request.bookUuid;
    // The book comes from the request; the book and author in the filters are not consulted. The
    // count, the page and the full list share the same remaining filters, so their numbers agree.
    data.total = database.getAnnotationsCountForBook(request.bookUuid, f.userId, f.colors, f.startDate, f.endDate);
    data.page = clampPage(request.page, data.total, kAnnotationsPerPage);
    data.pageAnnotations = database.getAnnotationsForBookPaginated(request.bookUuid, f.userId, f.colors, f.startDate,
                                                                   f.endDate, kAnnotationsPerPage,
                                                                   data.page * kAnnotationsPerPage);
    data.all = database.getAnnotationsForBookFiltered(request.bookUuid, f.userId, f.colors, f.startDate, f.endDate);
    return data;
}

AnnotationSearchData AnnotationCollectionQueries::readSearch(AppDatabase &database,
                                                             const AnnotationSearchRequest &request)
{
    const AnnotationQueryFilters &f = request.filters;
    AnnotationSearchData data;
    data.results =
        database.searchAnnotations(request.query, f.userId, f.bookUuid, f.author, f.colors, f.startDate, f.endDate);
    // The cut comes before the books are collected, so only books belonging to the kept results
    // are looked up.
    if (data.results.size() > size_t(kSearchResultLimit))
        data.results.resize(size_t(kSearchResultLimit));
    QStringList uuids;
    QSet<QString> seen;
    for (const Annotation &annotation : data.results) {
        // Each book is requested once, in order of first appearance. An annotation without a book
        // uuid stays in the results but adds no book.
        if (annotation.bookUuid && !seen.contains(*annotation.bookUuid)) {
            seen.insert(*annotation.bookUuid);
            uuids << *annotation.bookUuid;
        }
    }
    data.books = database.getBooksByUuids(uuids, f.userId);
    return data;
}
