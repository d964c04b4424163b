#pragma once

#include "core/database/tables/annotation.h"
#include "core/database/tables/book.h"

#include <QDateTime>
#include <QHash>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

class AppDatabase;

// The filters of one load, taken when it starts: later filter changes do
// not reach a load that is already running.
struct AnnotationQueryFilters
{
    QString userId = QStringLiteral("guest");
    QStringList colors; // stored colour texts; empty = every colour
    std::optional<QString> bookUuid;
    std::optional<QString> author;
    std::optional<QDateTime> startDate; // inclusive
    std::optional<QDateTime> endDate;   // inclusive
};

struct AnnotationPageRequest
{
    AnnotationQueryFilters filters;
    int page = 0;
};

// One page of the collection: the user's books and authors for the filter
// choices, the count of books with a matching annotation, the page after
// clamping, the page's book uuids in order with their rows (a missing row
// is simply absent) and each book's matching annotations.
struct AnnotationPageData
{
    std::vector<Book> allBooks;
    QStringList authors;
    qint64 total = 0;
    int page = 0;
    QStringList uuids;
    std::vector<Book> rows;
    QHash<QString, std::vector<Annotation>> annotations;
};

struct ExpandedBookRequest
{
    AnnotationQueryFilters filters;
    QString bookUuid;
    int page = 0;
};

struct ExpandedBookData
{
    QString bookUuid;
    int page = 0;
    qint64 total = 0;
    std::vector<Annotation> pageAnnotations;
    std::vector<Annotation> all;
};

struct AnnotationSearchRequest
{
    AnnotationQueryFilters filters;
    QString query; // trimmed, not empty
};

struct AnnotationSearchData
{
    std::vector<Annotation> results;
    std::vector<Book> books;
};

// The three reads of the annotations view. The view awaits them as tasks so
// that a slow read never blocks the window and a test can hold one back;
// fromDatabase() runs them on the window's database.
struct AnnotationCollectionQueries
{
    static constexpr int kBooksPerPage = 10;
    static constexpr int kAnnotationsPerPage = 20;
    static constexpr int kSearchResultLimit = 50;

    std::function<QCoro::Task<AnnotationPageData>(AnnotationPageRequest)> loadPage;
    std::function<QCoro::Task<ExpandedBookData>(ExpandedBookRequest)> loadExpandedBook;
    std::function<QCoro::Task<AnnotationSearchData>(AnnotationSearchRequest)> search;

    static AnnotationCollectionQueries fromDatabase(AppDatabase *database);

    // The reads themselves (synchronous; database errors are thrown).
    static AnnotationPageData readPage(AppDatabase &database, const AnnotationPageRequest &request);
    static ExpandedBookData readExpandedBook(AppDatabase &database, const ExpandedBookRequest &request);
    static AnnotationSearchData readSearch(AppDatabase &database, const AnnotationSearchRequest &request);
    // Trimmed, non-empty authors without duplicates, sorted.
    static QStringList authorsOf(const std::vector<Book> &books);
    // page clamped to 0 … pages − 1 (0 without pages).
    static int clampPage(int page, qint64 total, int pageSize);
};
