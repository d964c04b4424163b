// The annotations tab's page load over 20,000 annotations of 500 books: the
// count of books, the page's ten uuids, their rows and each book's matching
// annotations, as the view runs it on every filter change and every write to
// the annotations table. With no filter, and with one highlight colour (a
// fifth of every book's rows); the last page and a book's expanded page for
// comparison.
#include "core/database/app_database.h"
#include "features/book_library/presentation/widgets/annotation_collection_queries.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Times reads from AnnotationCollectionQueries against a database that is filled once and then
// shared. library() builds it on the first call, and each benchmark makes that call before its
// timed loop, so the inserts are not measured. The rows come from plain arithmetic on the book and
// row numbers, so the counters can be worked out by hand. The benchmarks only read, so they can
// run in any order or alone.
constexpr int kBooks = 500;
constexpr int kPerBook = 40; // 20,000 in all
const char *const kColors[] = {"4294961979", "4285132974", "4282682111", "4294918273", "4294945600"};

struct Library
{
    QTemporaryDir dir;
    // Declared after dir, so the directory exists before the database file is opened in it and is
    // removed only after the database has been destroyed.
    AppDatabase db{QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite")))};

    Library()
    {
        // One transaction holds all 20,500 inserts; otherwise each row would be a commit of its
        // own and the setup would take far longer.
        db.transaction([&] {
            for (int b = 0; b < kBooks; ++b) {
                // The number is padded to four digits, so book 7 is book-0007. The annotation loop
                // below and the expanded-book benchmark must build the uuid in the same form.
                const QString uuid = QStringLiteral("book-%1").arg(b, 4, 10, QLatin1Char('0'));
                BooksCompanion others;
                others.author = QStringLiteral("Author %1").arg(b % 60);
                others.userId = QStringLiteral("guest");
                db.addBook(BooksCompanion::insert(uuid, QStringLiteral("Title %1").arg(b),
                                                  QStringLiteral("/books/") + uuid + QStringLiteral("/book.epub"),
                                                  QStringLiteral("epub"), others));
            }
            int n = 0;
            for (int i = 0; i < kPerBook; ++i) {
                // The books are the inner loop, so n runs across them and the rows of one book lie
                // 500 apart: book 250 gets annotations 250, 750 and so on up to 19750.
                for (int b = 0; b < kBooks; ++b, ++n) {
                    AnnotationsCompanion others;
                    others.bookUuid = QStringLiteral("book-%1").arg(b, 4, 10, QLatin1Char('0'));
                    others.pageNumber = qint64(i + 1);
                    others.color = QString::fromLatin1(kColors[(i + b) % 5]); // every book has all five
                    others.highlightedText = QStringLiteral("A highlighted passage number %1 of a book").arg(n);
                    // 500 is a multiple of 4, so n % 4 equals b % 4: all 40 rows of book 4 carry a
                    // note, and none of book 5's do.
                    if (n % 4 == 0)
                        others.noteContent = QStringLiteral("A note about passage %1").arg(n);
                    // One second apart, so no two rows share a time and sorting by date has no
                    // ties.
                    const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000 + n);
                    others.createdAt = when;
                    others.updatedAt = when;
                    others.userId = QStringLiteral("guest");
                    db.insert(db.annotations(),
                              AnnotationsCompanion::insert(QStringLiteral("annotation-%1").arg(n),
                                                           QStringLiteral("highlight"), others));
                }
            }
        });
    }
};

Library &library()
{
    static Library shared;
    return shared;
}

void runPage(benchmark::State &state, const QStringList &colors, int page)
{
    Library &lib = library();
    AnnotationPageRequest request;
    request.filters.colors = colors;
    request.page = page;
    AnnotationPageData data;
    for (auto _ : state) {
        data = AnnotationCollectionQueries::readPage(lib.db, request);
        benchmark::DoNotOptimize(data);
    }
    size_t annotations = 0;
    for (const auto &list : data.annotations)
        annotations += list.size();
    state.counters["books"] = double(data.total);
    state.counters["pageAnnotations"] = double(annotations);
}

void BM_AnnotationsPageNoFilter(benchmark::State &state)
{
    runPage(state, {}, 0);
}
BENCHMARK(BM_AnnotationsPageNoFilter)->Unit(benchmark::kMillisecond);

void BM_AnnotationsPageOneColour(benchmark::State &state)
{
    // Each book has 8 rows of this colour (40 / 5), so the filter thins the rows but rules out no
    // book.
    runPage(state, {QString::fromLatin1(kColors[0])}, 0);
}
BENCHMARK(BM_AnnotationsPageOneColour)->Unit(benchmark::kMillisecond);

void BM_AnnotationsLastPageNoFilter(benchmark::State &state)
{
    // Pages count from 0: 500 books at ten a page make the last one 49. The division gives the
    // last page only while kBooks is a multiple of the page size.
    runPage(state, {}, kBooks / AnnotationCollectionQueries::kBooksPerPage - 1);
}
BENCHMARK(BM_AnnotationsLastPageNoFilter)->Unit(benchmark::kMillisecond);

void BM_AnnotationsExpandedBook(benchmark::State &state)
{
    Library &lib = library();
    ExpandedBookRequest request;
    // Must name a generated book, from book-0000 to book-0499.
    request.bookUuid = QStringLiteral("book-0250");
    ExpandedBookData data;
    for (auto _ : state) {
        data = AnnotationCollectionQueries::readExpandedBook(lib.db, request);
        benchmark::DoNotOptimize(data);
    }
    state.counters["total"] = double(data.total);
}
BENCHMARK(BM_AnnotationsExpandedBook)->Unit(benchmark::kMillisecond);

} // namespace
