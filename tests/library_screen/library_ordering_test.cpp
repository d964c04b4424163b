// The Library tab's list order and its searches: the ordering table (text
// and year filters, group filters, sorts, pending and recently imported
// books), the natural-language searches against a scripted service, and
// the vectors those searches read ahead.
#include "core/database/app_database.h"
#include "core/utils/clock.h"
#include "features/book_library/presentation/book_library_search.h"
#include "features/book_library/presentation/book_library_view_options.h"
#include "features/book_library/presentation/widgets/ai_search_status_banner.h"
#include "shared/widgets/expandable_details_widget.h"
#include "features/books/book_service.h"
#include "features/books/cached_file_existence.h"
#include "support/held_thread_pool.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

// Checks the Library tab's list order and its searches against a real SQLite file in a temporary
// folder, without the main window. The ordering table makes books in memory, sets filters, sorts
// and queries on a `Library`, and compares the titles that come out. The semantic tests use a
// `SemanticLibrary`, whose stored vectors, callbacks and scripted service take a search through
// syncing, reading and ranking. Those searches run on in the event loop, so a test submits, waits,
// and only then looks at results, notice and the call and read counters.
QDateTime at(int day)
{
    return QDateTime(QDate(2024, 1, 1).addDays(day), QTime(12, 0), Qt::UTC);
}

// The id also sets the creation day, so a higher id means a newer book: id 3 is created on 4
// January 2024. The uuid comes from the title, which lets a case name a book as `uuid-c` and asks
// for titles that differ within a case.
Book book(const QString &title, int id)
{
    Book b;
    b.id = id;
    b.uuid = QStringLiteral("uuid-") + title;
    b.title = title;
    b.format = QStringLiteral("epub");
    b.filePath = QStringLiteral("/books/") + title + QStringLiteral(".epub");
    b.createdAt = at(id);
    b.userId = QStringLiteral("guest");
    return b;
}

QStringList titles(const std::vector<Book> &books)
{
    QStringList out;
    for (const Book &b : books)
        out.append(b.title);
    return out;
}

// Members are built in the order declared and destroyed in reverse: the folder must exist before
// the database file is opened in it, and the search goes before the database and service it points
// to. The two empty functions leave the search without a semantic service, so only text matching
// is at work here.
struct Library
{
    QTemporaryDir dir;
    AppDatabase db{QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite")))};
    BookService service{db, dir.path()};
    SystemClock clock;
    CachedFileExistence existence{clock};
    BookLibrarySearch search{&service, &db, {}, {}};

    // The service gets a pointer to the member, so a case can plant a file's existence with
    // `remember` and needs no real file.
    Library() { service.setFileExistence(&existence); }

    // The view options are taken from the service anew at each call, so a filter or sort changed
    // between two calls counts in the second.
    std::vector<Book> order(const std::vector<Book> &books)
    {
        return search.filterAndSortBooks(books, BookLibraryViewOptions::from(service), service);
    }
    // Typed values take effect only when performSearch applies them. All four are set each time,
    // so a call replaces the whole earlier query, and an empty string means no limit on that
    // field.
    void applyQueries(const QString &title, const QString &author, const QString &year,
                      AuthorSearchMode mode = AuthorSearchMode::contains)
    {
        search.setTypedTitleQuery(title);
        search.setTypedAuthorQuery(author);
        search.setTypedYearQuery(year);
        search.setTypedAuthorMode(mode);
        search.performSearch();
    }
};

// Books with publication years 1919, 1920, 1925, 1930, 1931 and one without.
std::vector<Book> yearBooks()
{
    std::vector<Book> books;
    int id = 1;
    for (const int year : {1919, 1920, 1925, 1930, 1931}) {
        Book b = book(QString::number(year), id++);
        // A date in June keeps its year in every time zone, so a conversion to local time cannot
        // move a book over a year's edge.
        b.publishDate = QDateTime(QDate(year, 6, 1), QTime(0, 0), Qt::UTC);
        books.push_back(b);
    }
    // The loop leaves `id` at 6 for this book, which has no publication date and so must drop out
    // of every year search.
    books.push_back(book(QStringLiteral("undated"), id));
    return books;
}

struct OrderingCase
{
    const char *name;
    // Runs after the test has set title order, ascending, so a case changes the sort only where it
    // matters. It may also call `order` itself to fill what the search remembers.
    std::function<std::vector<Book>(Library &)> setup; // answers the books
    QStringList expected;
};

class LibraryOrdering : public ::testing::TestWithParam<OrderingCase>
{
};

// Each case gets a fresh library. The books are ordered once more after `setup` returns, with the
// filters, sort and queries that it left behind.
TEST_P(LibraryOrdering, ListsTheBooksInOrder)
{
    Library library;
    library.service.setSortField(BookSortField::title);
    library.service.setSortAscending(true);
    const std::vector<Book> books = GetParam().setup(library);
    EXPECT_EQ(titles(library.order(books)), GetParam().expected);
}

// Two books read on day 10 and day 20 alternate with two never read, so the input order fits
// neither expected result.
std::vector<Book> readAndUnread()
{
    Book a = book(QStringLiteral("read-early"), 1);
    a.lastReadAt = at(10);
    Book b = book(QStringLiteral("unread-a"), 2);
    Book c = book(QStringLiteral("read-late"), 3);
    c.lastReadAt = at(20);
    Book d = book(QStringLiteral("unread-b"), 4);
    return {a, b, c, d};
}

// The expected titles follow from title order, ascending, unless the case sets another sort or a
// rule puts pending, pinned or recently imported books first.
const OrderingCase kOrderingCases[] = {
    {"YearRange",
     [](Library &l) {
         // Both ends belong to the range: 1920 and 1930 stay, while 1919, 1931 and the undated
         // book go.
         l.applyQueries({}, {}, QStringLiteral("1920-1930"));
         return yearBooks();
     },
     {"1920", "1925", "1930"}},
    {"OneYear",
     [](Library &l) {
         l.applyQueries({}, {}, QStringLiteral("1920"));
         return yearBooks();
     },
     {"1920"}},
    {"YearWithTrailingHyphenIsThatYear",
     [](Library &l) {
         // The open end does not mean "from 1920 on": 1925, 1930 and 1931 must be left out.
         l.applyQueries({}, {}, QStringLiteral("1920-"));
         return yearBooks();
     },
     {"1920"}},
    {"LoneHyphenKeepsNothing",
     [](Library &l) {
         // A hyphen with no year is still a query, so it does not fall back to the full list; even
         // the undated book goes.
         l.applyQueries({}, {}, QStringLiteral("-"));
         return yearBooks();
     },
     {}},
    {"YearThatIsNoNumberKeepsNothing",
     [](Library &l) {
         // Text that is no number empties the list here, unlike the rating filter below, which
         // ignores such a value.
         l.applyQueries({}, {}, QStringLiteral("abc"));
         return yearBooks();
     },
     {}},
    {"UnreadLastWhenDescending",
     [](Library &l) {
         // Day 20 comes before day 10, then the unread books. They stay behind the read ones in
         // both directions and only their order among themselves turns round.
         l.service.setSortField(BookSortField::readDateTime);
         l.service.setSortAscending(false);
         return readAndUnread();
     },
     {"read-late", "read-early", "unread-b", "unread-a"}},
    {"UnreadLastWhenAscending",
     [](Library &l) {
         l.service.setSortField(BookSortField::readDateTime);
         l.service.setSortAscending(true);
         return readAndUnread();
     },
     {"read-early", "read-late", "unread-a", "unread-b"}},
    {"PinnedImportStaysAmongThePinned",
     [](Library &l) {
         Book pinnedNew = book(QStringLiteral("z-pinned-new"), 3);
         pinnedNew.isPinned = true;
         Book pinnedOld = book(QStringLiteral("a-pinned-old"), 1);
         pinnedOld.isPinned = true;
         Book fresh = book(QStringLiteral("y-fresh"), 4);
         // Ordering an empty list first means the search already holds a remembered answer when
         // the imports are noted, and the later call must not return it.
         l.order({}); // the memo's first inputs
         l.search.addRecentlyImported(pinnedNew.uuid);
         l.search.addRecentlyImported(fresh.uuid);
         // Being recently imported does not lift `z-pinned-new` over `a-pinned-old`, since pinned
         // books keep title order among themselves. Below them `y-fresh` passes `b-plain`,
         // although its title sorts later.
         return std::vector<Book>{pinnedOld, book(QStringLiteral("b-plain"), 2), pinnedNew, fresh};
     },
     {"a-pinned-old", "z-pinned-new", "y-fresh", "b-plain"}},
    {"SortChangeAfterImportMovesTheImportedBook",
     [](Library &l) {
         const std::vector<Book> books{book(QStringLiteral("a"), 1), book(QStringLiteral("b"), 2),
                                       book(QStringLiteral("c"), 3)};
         l.order(books);
         l.search.addRecentlyImported(QStringLiteral("uuid-c"));
         // The books are the same as in the call before, so this order only comes out if the
         // recently imported ids count as an input of the remembered result.
         EXPECT_EQ(titles(l.order(books)), (QStringList{"c", "a", "b"}));
         // The books and the imported ids stay the same from here and only the direction changes,
         // which must be enough to turn c, a, b into c, b, a.
         l.service.setSortAscending(false);
         return books;
     },
     {"c", "b", "a"}},
    {"ExcludedFormatInAnyLetterCase",
     [](Library &l) {
         Book pdf = book(QStringLiteral("pdf"), 1);
         pdf.format = QStringLiteral("pdf");
         Book upper = book(QStringLiteral("EPUB-upper"), 2);
         upper.format = QStringLiteral("EPUB");
         // The filter holds `EPUB` while the books say `EPUB` and `epub`; both must go, so letter
         // case may not matter on either side.
         l.service.toggleFilter(QStringLiteral("format"), QStringLiteral("EPUB"));
         l.service.toggleFilter(QStringLiteral("format"), QStringLiteral("EPUB")); // include → exclude
         return std::vector<Book>{pdf, upper, book(QStringLiteral("epub-lower"), 3)};
     },
     {"pdf"}},
    {"RatingThatIsNoNumberFiltersNothing",
     [](Library &l) {
         Book rated = book(QStringLiteral("rated"), 1);
         rated.rate = 4;
         // A value that cannot be read as a number is passed over, so both the rated and the
         // unrated book stay.
         l.service.toggleFilter(QStringLiteral("rating"), QStringLiteral("four"));
         return std::vector<Book>{rated, book(QStringLiteral("unrated"), 2)};
     },
     {"rated", "unrated"}},
    {"RatingSevenCountsAsFive",
     [](Library &l) {
         Book seven = book(QStringLiteral("seven"), 1);
         seven.rate = 7;
         Book five = book(QStringLiteral("five"), 2);
         five.rate = 5;
         Book four = book(QStringLiteral("four"), 3);
         four.rate = 4;
         // A rate above five counts as five: 7 and 5 pass the filter and 4 does not. The two are
         // then in title order, `five` before `seven`.
         l.service.toggleFilter(QStringLiteral("rating"), QStringLiteral("5"));
         return std::vector<Book>{seven, five, four};
     },
     {"five", "seven"}},
    {"CloudOnlyWhileExistenceIsUnknown",
     [](Library &l) {
         Book unchecked = book(QStringLiteral("synced-unchecked"), 1);
         unchecked.isSynced = true;
         Book present = book(QStringLiteral("synced-present"), 2);
         present.cloudId = QStringLiteral("cloud-2");
         l.existence.remember(present.filePath, true);
         Book missing = book(QStringLiteral("synced-missing"), 3);
         missing.isSynced = true;
         l.existence.remember(missing.filePath, false);
         // The file remembered as present drops out and the one remembered as absent stays. The
         // unchecked book has no answer yet and counts as cloud only too. The local book is just
         // as unchecked, but has neither a sync mark nor a cloud id, so it goes.
         l.service.toggleFilter(QStringLiteral("storageStatus"), QStringLiteral("cloud_only"));
         return std::vector<Book>{unchecked, present, missing, book(QStringLiteral("local"), 4)};
     },
     {"synced-missing", "synced-unchecked"}},
    {"PendingBooksNewestFirst",
     [](Library &) {
         Book older = book(QStringLiteral("pending-older"), 1);
         older.importStatus = QStringLiteral("processing");
         Book newer = book(QStringLiteral("pending-newer"), 5);
         newer.importStatus = QStringLiteral("failed");
         Book pinned = book(QStringLiteral("pinned"), 2);
         pinned.isPinned = true;
         // Books whose import is running or has failed both count as pending and lead the list,
         // before the pinned one: day 5, day 1, then the pinned and the plain book.
         return std::vector<Book>{older, book(QStringLiteral("plain"), 3), pinned, newer};
     },
     {"pending-newer", "pending-older", "pinned", "plain"}},
    // A failed import is no book of any search or filter; one still being
    // imported shows whatever the list is narrowed to.
    {"AFailedImportMatchesNoSearch",
     [](Library &l) {
         Book importing = book(QStringLiteral("importing"), 1);
         importing.importStatus = QStringLiteral("processing");
         // The title holds the searched word, so nothing but the failed status can keep this book
         // out.
         Book failed = book(QStringLiteral("moby-broken"), 5);
         failed.importStatus = QStringLiteral("failed");
         l.applyQueries(QStringLiteral("moby"), {}, {});
         return std::vector<Book>{importing, book(QStringLiteral("Moby-Dick"), 3), book(QStringLiteral("Emma"), 2),
                                  failed};
     },
     {"importing", "Moby-Dick"}},
    {"AFailedImportMatchesNoYearSearch",
     [](Library &l) {
         std::vector<Book> books = yearBooks();
         Book failed = book(QStringLiteral("broken"), 9);
         failed.importStatus = QStringLiteral("failed");
         // The same year as the expected book, so a match by year alone would let the failed
         // import in.
         failed.publishDate = QDateTime(QDate(1920, 6, 1), QTime(0, 0), Qt::UTC);
         books.push_back(failed);
         l.applyQueries({}, {}, QStringLiteral("1920"));
         return books;
     },
     {"1920"}},
    {"AFailedImportIsInNoCollection",
     [](Library &l) {
         Book a = book(QStringLiteral("Persuasion"), 1);
         a.collection = QStringLiteral("Classics");
         Book b = book(QStringLiteral("Emma"), 2);
         b.collection = QStringLiteral("Classics");
         Book failed = book(QStringLiteral("broken"), 5);
         failed.importStatus = QStringLiteral("failed");
         // The failed import carries the chosen collection as well; the two finished books remain,
         // in title order.
         failed.collection = QStringLiteral("Classics");
         l.service.toggleFilter(QStringLiteral("collection"), QStringLiteral("Classics"));
         return std::vector<Book>{a, b, failed, book(QStringLiteral("Other"), 3)};
     },
     {"Emma", "Persuasion"}},
    {"AFailedImportPassesNoExcludingFilter",
     [](Library &l) {
         Book pdf = book(QStringLiteral("pdf"), 1);
         pdf.format = QStringLiteral("pdf");
         Book failed = book(QStringLiteral("broken"), 5);
         failed.importStatus = QStringLiteral("failed");
         // A PDF passes a filter that only excludes EPUB, so the status itself has to be checked
         // for excluding filters too.
         failed.format = QStringLiteral("pdf");
         l.service.toggleFilter(QStringLiteral("format"), QStringLiteral("epub"));
         l.service.toggleFilter(QStringLiteral("format"), QStringLiteral("epub")); // include → exclude
         return std::vector<Book>{pdf, failed, book(QStringLiteral("epub"), 2)};
     },
     {"pdf"}},
    {"TitleAndAuthorModes",
     [](Library &l) {
         Book a = book(QStringLiteral("The Sea"), 1);
         a.author = QStringLiteral("Anne Brontë");
         Book b = book(QStringLiteral("Sea Wolf"), 2);
         b.author = QStringLiteral("Jack London");
         Book c = book(QStringLiteral("Seascape"), 3);
         c.author = QStringLiteral("anne brontë");
         // The title matches anywhere and in any letter case, so `Seascape` counts. The author
         // must be equal as a whole but also in any case, with `Ë` equal to `ë`, which drops `Sea
         // Wolf`. `The Sea` sorts under T, after `Seascape`.
         l.applyQueries(QStringLiteral("SEA"), QStringLiteral("ANNE BRONTË"), {}, AuthorSearchMode::exact);
         return std::vector<Book>{a, b, c};
     },
     {"Seascape", "The Sea"}},
};

// The case name becomes part of the test's name, so it has to be unique and made of letters and
// digits only.
INSTANTIATE_TEST_SUITE_P(Cases, LibraryOrdering, ::testing::ValuesIn(kOrderingCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(LibraryViewOptions, FirstActiveFilterAndEquality)
{
    Library library;
    // This is a snapshot: the toggles below do not reach it, which is why it can be compared with
    // the later one.
    BookLibraryViewOptions none = BookLibraryViewOptions::from(library.service);
    EXPECT_EQ(none.selectedFilterType(), "all");
    EXPECT_FALSE(none.selectedFilterValue());
    library.service.toggleFilter(QStringLiteral("tag"), QStringLiteral("sf"));
    library.service.toggleFilter(QStringLiteral("format"), QStringLiteral("pdf"));
    const BookLibraryViewOptions some = BookLibraryViewOptions::from(library.service);
    EXPECT_TRUE(some.hasActiveFilters());
    // Two filters are active, but the type and value describe one of them, here the tag.
    EXPECT_EQ(some.selectedFilterType(), "tag");
    EXPECT_EQ(some.selectedFilterValue(), QStringLiteral("sf"));
    EXPECT_FALSE(some == none);
    EXPECT_TRUE(some == BookLibraryViewOptions::from(library.service));
    // Equal options have to give equal hashes, or a lookup keyed by them would miss an entry it
    // holds.
    EXPECT_EQ(qHash(some), qHash(BookLibraryViewOptions::from(library.service)));
}

// --- natural-language searches ---------------------------------------------------------

// A scripted search service: ranks the books named by `ranked` (in that
// order) and reranks with the model when `modelRanks`; each step may wait
// until released.
class FakeRagService : public BookSearchRagService
{
public:
    // The same id as on the rows that `SemanticLibrary` stores, so their vectors belong to this
    // model. Reset, it stands for a service without a model.
    std::optional<QString> modelId = QStringLiteral("local:fake");
    QStringList ranked;
    bool modelRanks = true;
    bool fail = false;
    bool hold = false;
    // One flag for all calls: once set, waiting calls go on at their next look and later ones do
    // not wait at all.
    bool released = false;
    // Counted before any waiting, so a test can tell that a call has arrived while it is still
    // held.
    int rankCalls = 0;
    BookSearchRagService::BookVectors lastVectors;

    std::optional<QString> currentModelId() const override { return modelId; }
    // The arguments are taken by value because the coroutine may stay suspended for long;
    // references could outlive what the caller passed.
    QCoro::Task<std::vector<BookSearchCandidate>> rankCandidates(QString, std::vector<Book> books,
                                                                BookSearchRagService::BookVectors vectors) override
    {
        ++rankCalls;
        lastVectors = vectors;
        while (hold && !released)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        // Thrown after the wait, the exception is kept in the task and comes out where the search
        // awaits it.
        if (fail)
            throw std::runtime_error("embedding service down");
        std::vector<BookSearchCandidate> out;
        // The outer loop goes over the names, so their order decides the ranking and not that of
        // the books. A name without a book among those passed in adds nothing.
        for (const QString &title : ranked) {
            for (const Book &b : books) {
                if (b.title == title)
                    out.push_back({b, 0.9});
            }
        }
        co_return out;
    }
    // Keeps the candidates in the order received. A false `modelRanks` tells the search that no
    // model ranked them, while the results remain usable.
    QCoro::Task<BookSearchResult> rerankWithLLM(QString, std::vector<BookSearchCandidate> candidates) override
    {
        co_return BookSearchResult{candidates, modelRanks};
    }
};

// A library of four stored books with a vector each, and a search whose three callbacks answer
// from the fields here. Those fields are declared before `search`, so they exist before it is
// built and until after it is destroyed.
struct SemanticLibrary
{
    QTemporaryDir dir;
    AppDatabase db{QueryExecutor::forFile(dir.filePath(QStringLiteral("quorvel.sqlite")))};
    BookService service{db, dir.path()};
    std::shared_ptr<FakeRagService> rag = std::make_shared<FakeRagService>();
    // When false, the first callback answers a null pointer, which the search takes as
    // natural-language search being switched off.
    bool serviceAvailable = true;
    int embedCalls = 0;
    std::optional<QString> embedFailure; // what bringing the vectors up to date answers
    std::optional<QString> configuredModel = QStringLiteral("local:fake"); // what the read ahead reads
    BookLibrarySearch search{&service, &db,
                             [this]() -> QCoro::Task<std::shared_ptr<BookSearchRagService>> {
                                 std::shared_ptr<BookSearchRagService> made;
                                 if (serviceAvailable)
                                     made = rag;
                                 co_return made;
                             },
                             [this](std::vector<Book>) -> QCoro::Task<std::optional<QString>> {
                                 // One count for each search that gets as far as syncing: a submit
                                 // with both a title and an author search by meaning adds two.
                                 ++embedCalls;
                                 const std::optional<QString> failure = embedFailure;
                                 co_return failure;
                             },
                             [this] { return configuredModel; }};
    std::vector<Book> books;

    SemanticLibrary()
    {
        for (const QString &title : {QStringLiteral("Moby Dick"), QStringLiteral("The Whale Road"),
                                     QStringLiteral("Ocean Tales"), QStringLiteral("Desert Sun")}) {
            BooksCompanion others;
            others.userId = QStringLiteral("guest");
            const QString uuid = QStringLiteral("uuid-") + title;
            db.addBook(BooksCompanion::insert(uuid, title, QStringLiteral("/b/") + title, QStringLiteral("epub"), others));
            // The vector is stored directly, so the sync callback has nothing to do and a search
            // finds its rows already there.
            BookMetadataEmbedding row;
            row.id = uuid;
            row.bookUuid = uuid;
            row.userId = QStringLiteral("guest");
            row.modelId = QStringLiteral("local:fake");
            row.contentHash = QStringLiteral("h");
            row.dimension = 2;
            row.createdAt = at(0);
            row.updatedAt = at(0);
            const float vector[2] = {1.0f, 0.5f};
            // The floats are stored as their raw bytes, 2 × 4 = 8 of them, in line with the
            // dimension above. QByteArray copies them, so the local array may go.
            row.embedding = QByteArray(reinterpret_cast<const char *>(vector), sizeof(vector));
            db.upsertBookMetadataEmbedding(row);
        }
        // Read back from the database so that the books carry their stored ids. The list is not
        // refreshed: books added or removed later do not show in `order`.
        books = db.getAllBooks(QStringLiteral("guest"));
        service.setSortField(BookSortField::title);
        service.setSortAscending(true);
    }
    std::vector<Book> order() { return search.filterAndSortBooks(books, BookLibraryViewOptions::from(service), service); }
    // Only starts the search and returns; the answer needs the event loop, so `idle` must come
    // before a look at the results.
    void submitTitle(const QString &title)
    {
        search.setTypedTitleQuery(title);
        search.performSearch();
    }
    // Spins the event loop until no search is loading, for ten seconds at most; false means one
    // was still running.
    bool idle() { return QTest::qWaitFor([this] { return !search.isLoading(); }, 10000); }
};

TEST(LibrarySemanticSearch, ResultsFollowTheTextMatches)
{
    SemanticLibrary f;
    // `The Whale Road` is both a text match and a ranked result. It must be listed once, in its
    // place as a text match.
    f.rag->ranked = {"Ocean Tales", "Moby Dick", "The Whale Road"};
    f.submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.embedCalls, 1);
    // The stored bytes have to come back as the same two floats by the time the ranking gets them.
    EXPECT_EQ(f.rag->lastVectors.value(QStringLiteral("uuid-Moby Dick")), (std::vector<float>{1.0f, 0.5f}));
    // The text match first, then the additions in the service's order.
    EXPECT_EQ(titles(f.order()), (QStringList{"The Whale Road", "Ocean Tales", "Moby Dick"}));
    EXPECT_FALSE(f.search.notice());
}

TEST(LibrarySemanticSearch, UnrankedResultsCarryTheRankingNotice)
{
    SemanticLibrary f;
    f.rag->ranked = {"Moby Dick"};
    // The ranking itself works and only the model's reordering is missing, so this notice differs
    // from that of a failed search.
    f.rag->modelRanks = false;
    f.submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.search.notice(), QStringLiteral("AI ranking unavailable — showing closest matches."));
}

TEST(LibrarySemanticSearch, NoModelShowsTheNoticeAndPlainMatches)
{
    SemanticLibrary f;
    f.serviceAvailable = false;
    // Made before the search, the banner has to follow the change of notice by itself.
    AiSearchStatusBanner banner(&f.search);
    banner.resize(600, 40);
    f.submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.search.notice(),
              QStringLiteral("Natural-language search is off. Showing plain text matches only. Enable an embedding "
                             "model in AI settings to turn it back on."));
    EXPECT_EQ(titles(f.order()), (QStringList{"The Whale Road"}));
    // Without a service the search stops before the sync, so no work goes into vectors that nobody
    // could use.
    EXPECT_EQ(f.embedCalls, 0);
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.textLabel()->text(), *f.search.notice());
    saveWidgetSnapshot(&banner, QStringLiteral("library_semantic_banner_notice"));

    // Without a model id the search ends quietly.
    f.serviceAvailable = true;
    // The service is there now but names no model. The search ends before ranking, and the notice
    // of the search before has to go as well.
    f.rag->modelId.reset();
    f.submitTitle(QStringLiteral("sea"));
    ASSERT_TRUE(f.idle());
    EXPECT_FALSE(f.search.notice());
    EXPECT_EQ(f.rag->rankCalls, 0);
}

TEST(LibrarySemanticSearch, FailureLeavesPlainMatches)
{
    SemanticLibrary f;
    f.rag->ranked = {"Moby Dick"};
    f.rag->fail = true;
    f.submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(f.idle());
    ASSERT_TRUE(f.search.semanticResults());
    // A failed search leaves an empty result set, not an absent one; the list then falls back to
    // the text matches.
    EXPECT_TRUE(f.search.semanticResults()->empty());
    EXPECT_EQ(titles(f.order()), (QStringList{"The Whale Road"}));
    EXPECT_EQ(f.search.notice(), BookLibrarySearch::embeddingFailedNotice()) << "a failed search says so";
    // The text of the exception goes to the details, while the notice keeps its fixed wording.
    EXPECT_EQ(f.search.noticeDetails(), QStringLiteral("embedding service down"));
}

// An embedding service that cannot be reached fails the sync of the books'
// vectors (the controller only logs it): the search says what failed and
// what to set up, instead of an empty list and no word.
TEST(LibrarySemanticSearch, AnUnreachableEmbeddingServiceIsNamedInTheNotice)
{
    SemanticLibrary f;
    f.rag->ranked = {"Moby Dick"};
    // Two lines, of which only the first may reach the details; `stack` stands for the rest of a
    // long error.
    f.embedFailure = QStringLiteral("Connection refused: http://127.0.0.1:9/v1/embeddings\nstack");
    AiSearchStatusBanner banner(&f.search);
    banner.resize(600, 80);
    f.submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(f.idle());
    ASSERT_TRUE(f.search.notice());
    const QString notice = *f.search.notice();
    // Plain words inline; the request line only behind the details toggle.
    EXPECT_TRUE(notice.startsWith(QStringLiteral("Natural-language search failed: the embedding model could not be "
                                                 "used. Showing plain text matches only.")))
        << notice.toStdString();
    EXPECT_TRUE(notice.contains(QStringLiteral("AI settings")));
    EXPECT_FALSE(notice.contains(QStringLiteral("127.0.0.1"))) << notice.toStdString();
    EXPECT_EQ(f.search.noticeDetails(), QStringLiteral("Connection refused: http://127.0.0.1:9/v1/embeddings"))
        << "the first line of the failure, without the rest";
    EXPECT_EQ(f.rag->rankCalls, 0) << "no search over vectors that could not be made";
    EXPECT_EQ(titles(f.order()), (QStringList{"The Whale Road"})) << "the plain text matches";
    EXPECT_FALSE(banner.isHidden());
    EXPECT_EQ(banner.textLabel()->text(), notice);
    auto *details = banner.findChild<_ExpandableDetailsWidget *>(QStringLiteral("aiSearchStatusDetails"));
    ASSERT_TRUE(details && details->isVisibleTo(&banner));
    EXPECT_FALSE(details->detailsLabel()->isVisibleTo(&banner)) << "folded until asked for";
    details->toggle();
    EXPECT_TRUE(details->detailsLabel()->isVisibleTo(&banner));
    EXPECT_EQ(details->detailsLabel()->text(), QStringLiteral("Connection refused: http://127.0.0.1:9/v1/embeddings"));
    saveWidgetSnapshot(&banner, QStringLiteral("library_semantic_banner_embedding_failed"));

    // Once the service answers, the next search runs and the notice goes.
    f.embedFailure.reset();
    // The same title is submitted again and must start a new search, though the query has not
    // changed.
    f.submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(f.idle());
    EXPECT_FALSE(f.search.notice());
    EXPECT_FALSE(f.search.noticeDetails());
    EXPECT_FALSE(details->isVisibleTo(&banner));
    // The failed attempt never reached the ranking, so the second search makes the first call.
    EXPECT_EQ(f.rag->rankCalls, 1);
}

TEST(LibrarySemanticSearch, StaleResultIsDropped)
{
    SemanticLibrary f;
    f.rag->ranked = {"Moby Dick"};
    f.rag->hold = true;
    AiSearchStatusBanner banner(&f.search);
    f.submitTitle(QStringLiteral("whale"));
    // The call is counted before it waits, so from here on the first search is known to hang
    // inside the ranking.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.rag->rankCalls == 1; }, 10000));
    EXPECT_TRUE(banner.isSpinning());
    EXPECT_EQ(banner.textLabel()->text(), "Searching semantically...");
    saveWidgetSnapshot(&banner, QStringLiteral("library_semantic_banner_loading"));
    // A newer search, answered with another book, starts while the first waits.
    f.rag->ranked = {"Desert Sun"};
    f.submitTitle(QStringLiteral("sun"));
    // Frees the waiting call and lets the newer one through without a stop.
    f.rag->released = true;
    ASSERT_TRUE(f.idle());
    ASSERT_TRUE(f.search.semanticResults());
    ASSERT_EQ(f.search.semanticResults()->size(), 1u);
    EXPECT_EQ(f.search.semanticResults()->front().book.title, "Desert Sun");
    QTest::qWait(50); // the first search's late answer must not replace it
    EXPECT_EQ(f.search.semanticResults()->front().book.title, "Desert Sun");
}

TEST(LibrarySemanticSearch, EmptyQueryWhileSearchingDiscardsTheResult)
{
    SemanticLibrary f;
    f.rag->ranked = {"Moby Dick"};
    f.rag->hold = true;
    f.submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.rag->rankCalls == 1; }, 10000));
    // A title of spaces counts as no query, so this ends the running search instead of starting
    // another.
    f.submitTitle(QStringLiteral("  "));
    // Checked without turning the event loop: loading has to end within the submit itself.
    EXPECT_FALSE(f.search.isLoading());
    f.rag->released = true;
    // The held call looks at the flag every 5 ms, so 100 ms give it ample time to answer and show
    // whether its result is dropped.
    QTest::qWait(100);
    EXPECT_FALSE(f.search.semanticResults());
    EXPECT_EQ(titles(f.order()).size(), 4) << "no title query applied: every book";
}

TEST(LibrarySemanticSearch, AuthorSearchIntersectsWithTheTitleResults)
{
    SemanticLibrary f;
    f.rag->ranked = {"Ocean Tales", "Moby Dick"};
    // Neither text matches a stored book, so whatever the list shows must come from the two
    // searches by meaning.
    f.search.setTypedTitleQuery(QStringLiteral("xyz"));
    f.search.setTypedAuthorQuery(QStringLiteral("melville"));
    f.search.setTypedAuthorMode(AuthorSearchMode::rag);
    f.search.performSearch();
    ASSERT_TRUE(f.idle());
    ASSERT_TRUE(f.search.authorSemanticResults());
    // Both searches answered the same two books: no text match, both added.
    EXPECT_EQ(titles(f.order()), (QStringList{"Ocean Tales", "Moby Dick"}));
    // Back to contains: the author results go.
    f.search.setTypedAuthorMode(AuthorSearchMode::contains);
    f.search.performSearch();
    // Checked right after the submit, with no waiting: leaving the search by meaning clears its
    // author results at once.
    EXPECT_FALSE(f.search.authorSemanticResults());
    f.search.closeSearch();
    EXPECT_EQ(f.search.appliedAuthorMode(), AuthorSearchMode::contains);
    EXPECT_TRUE(f.search.appliedTitleQuery().isEmpty());
    EXPECT_FALSE(f.search.notice());
}


// The vectors are kept between searches; whatever changes the stored rows
// in between, through this window's database or another window's, is seen
// by the next search, and nothing else makes it read the blobs again.
struct VectorChangeCase
{
    const char *name;
    // `other` is a second connection to the same database file and plays the part of another
    // window.
    std::function<void(SemanticLibrary &, AppDatabase &other)> change;
    QString uuid;                            // the book looked at afterwards
    std::optional<std::vector<float>> value; // its vector then, none: no vector
    int reads;                               // blob reads after both searches
};

// GoogleTest finds this by the argument's namespace and uses it in failure messages, which would
// otherwise show the raw bytes of the case.
void PrintTo(const VectorChangeCase &c, std::ostream *os)
{
    *os << c.name;
}

// The uuid serves as the row's id, as in the `SemanticLibrary` constructor, so an upsert for a
// known book replaces its row instead of adding one. The dimension follows the vector's length,
// and the times are the same for every row.
BookMetadataEmbedding vectorRow(const QString &uuid, const QString &hash, std::vector<float> vector)
{
    BookMetadataEmbedding row;
    row.id = uuid;
    row.bookUuid = uuid;
    row.userId = QStringLiteral("guest");
    row.modelId = QStringLiteral("local:fake");
    row.contentHash = hash;
    row.dimension = int(vector.size());
    row.createdAt = at(0);
    row.updatedAt = at(0);
    row.embedding = QByteArray(reinterpret_cast<const char *>(vector.data()), qsizetype(vector.size() * sizeof(float)));
    return row;
}

const VectorChangeCase kVectorChangeCases[] = {
    {"NothingChanged", [](SemanticLibrary &, AppDatabase &) {}, QStringLiteral("uuid-Moby Dick"),
     std::vector<float>{1.0f, 0.5f}, 1},
    {"ABookAddedHere",
     [](SemanticLibrary &f, AppDatabase &) {
         BooksCompanion others;
         others.userId = QStringLiteral("guest");
         f.db.addBook(BooksCompanion::insert(QStringLiteral("uuid-New"), QStringLiteral("New"), QStringLiteral("/b/New"),
                                             QStringLiteral("epub"), others));
         // A new row counts as a change, so the next search reads the blobs a second time.
         f.db.upsertBookMetadataEmbedding(vectorRow(QStringLiteral("uuid-New"), QStringLiteral("h"), {0.25f, 2.0f}));
     },
     QStringLiteral("uuid-New"), std::vector<float>{0.25f, 2.0f}, 2},
    {"AVectorAddedByAnotherWindow",
     [](SemanticLibrary &, AppDatabase &other) {
         // No book has this uuid. The vector is handed to the ranking all the same, since the
         // vectors are read by their rows and not by the list of books.
         other.upsertBookMetadataEmbedding(vectorRow(QStringLiteral("uuid-Late"), QStringLiteral("h"), {3.0f, 1.0f}));
     },
     QStringLiteral("uuid-Late"), std::vector<float>{3.0f, 1.0f}, 2},
    {"AVectorReplacedByAnotherWindow",
     [](SemanticLibrary &, AppDatabase &other) {
         other.upsertBookMetadataEmbedding(vectorRow(QStringLiteral("uuid-Ocean Tales"), QStringLiteral("h2"), {-1.0f, 4.0f}));
     },
     QStringLiteral("uuid-Ocean Tales"), std::vector<float>{-1.0f, 4.0f}, 2},
    {"AVectorRemovedByAnotherWindow",
     [](SemanticLibrary &, AppDatabase &other) {
         // The stored hash is `h`, which differs from the `current` passed here, so the row counts
         // as stale and is deleted.
         other.deleteStaleBookMetadataEmbeddings(QStringLiteral("uuid-Desert Sun"), QStringLiteral("guest"),
                                                 QStringLiteral("local:fake"), QStringLiteral("current"));
     },
     QStringLiteral("uuid-Desert Sun"), std::nullopt, 2},
    {"AVectorRewrittenHereWithTheSameHash",
     [](SemanticLibrary &f, AppDatabase &) {
         // Hash, times and dimension equal the stored ones and only the blob differs, so a
         // comparison of those fields could not notice this change.
         f.db.upsertBookMetadataEmbedding(vectorRow(QStringLiteral("uuid-Moby Dick"), QStringLiteral("h"), {7.0f, 7.0f}));
     },
     QStringLiteral("uuid-Moby Dick"), std::vector<float>{7.0f, 7.0f}, 2},
    {"ABookRemovedHere",
     [](SemanticLibrary &f, AppDatabase &) {
         // The database deletes by its own id, so the uuid is looked up first. The blobs that
         // remain are unchanged, and the expected count of one says that no second read follows.
         for (const Book &book : f.db.getAllBooks(QStringLiteral("guest"))) {
             if (book.uuid == QStringLiteral("uuid-Desert Sun"))
                 f.db.deleteBook(book.id);
         }
     },
     QStringLiteral("uuid-Moby Dick"), std::vector<float>{1.0f, 0.5f}, 1},
};

class LibrarySearchVectors : public ::testing::TestWithParam<VectorChangeCase>
{
};

TEST_P(LibrarySearchVectors, ANewSearchSeesTheStoredVectorsAsTheyAreNow)
{
    const VectorChangeCase &c = GetParam();
    SemanticLibrary f;
    // Opened after `f`, whose constructor has already created the file and stored its rows.
    AppDatabase other{QueryExecutor::forFile(f.dir.filePath(QStringLiteral("quorvel.sqlite")))};
    f.rag->ranked = {"Desert Sun", "Moby Dick"};
    // The first search fills the cache; the count of one below is what the case's expected number
    // of reads builds on.
    f.submitTitle(QStringLiteral("sea"));
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.search.vectorCache().reads(), 1);
    c.change(f, other);
    f.submitTitle(QStringLiteral("sand"));
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.rag->rankCalls, 2);
    if (c.value)
        EXPECT_EQ(f.rag->lastVectors.value(c.uuid), *c.value);
    else
        EXPECT_FALSE(f.rag->lastVectors.contains(c.uuid));
    // One means that the second search used the kept vectors, two that it noticed a change and
    // read them again.
    EXPECT_EQ(f.search.vectorCache().reads(), c.reads);
    // A removed book is not offered, whatever vectors are kept.
    bool desertSunListed = false;
    for (const Book &book : f.db.getAllBooks(QStringLiteral("guest")))
        desertSunListed = desertSunListed || book.uuid == QStringLiteral("uuid-Desert Sun");
    bool desertSunFound = false;
    for (const BookSearchCandidate &candidate : *f.search.semanticResults())
        desertSunFound = desertSunFound || candidate.book.uuid == QStringLiteral("uuid-Desert Sun");
    // The scripted ranking names `Desert Sun` in every case but can only answer with books passed
    // to it, so it is found exactly when the database still lists it.
    EXPECT_EQ(desertSunFound, desertSunListed);
}

// The read ahead's rows are fixed when its worker reads them; a change that
// lands after that, while its set waits to be taken, is seen by the search.
TEST_P(LibrarySearchVectors, ASearchAfterTheReadAheadSeesTheRowsAsTheyAreNow)
{
    const VectorChangeCase &c = GetParam();
    SemanticLibrary f;
    AppDatabase other{QueryExecutor::forFile(f.dir.filePath(QStringLiteral("quorvel.sqlite")))};
    f.rag->ranked = {"Desert Sun", "Moby Dick"};
    f.search.readVectorsAhead();
    ASSERT_TRUE(f.search.vectorCache().isReadingAhead());
    // This waits for the worker but does not turn the event loop, so the set that was read cannot
    // have been taken over when the change is made.
    QThreadPool::globalInstance()->waitForDone(); // read, not yet taken
    c.change(f, other);
    f.submitTitle(QStringLiteral("sand"));
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.rag->rankCalls, 1);
    if (c.value)
        EXPECT_EQ(f.rag->lastVectors.value(c.uuid), *c.value);
    else
        EXPECT_FALSE(f.rag->lastVectors.contains(c.uuid));
    // The read ahead counts as the first read, so the totals equal those of the test with two
    // searches.
    EXPECT_EQ(f.search.vectorCache().reads(), c.reads);
}

INSTANTIATE_TEST_SUITE_P(Cases, LibrarySearchVectors, ::testing::ValuesIn(kVectorChangeCases),
                         [](const auto &info) { return std::string(info.param.name); });

// --- the vectors read ahead --------------------------------------------------------

// Every book's vector as the ranking received it.
std::map<QString, std::vector<float>> rankedVectors(const SemanticLibrary &f)
{
    std::map<QString, std::vector<float>> out;
    // A book without a vector is left out and not entered as empty, so two libraries compare equal
    // only if the same books had vectors.
    for (const Book &book : f.books) {
        if (f.rag->lastVectors.contains(book.uuid))
            out[book.uuid] = f.rag->lastVectors.value(book.uuid);
    }
    return out;
}

TEST(LibrarySearchReadAhead, TheSearchFindsWhatItFindsWithoutIt)
{
    SemanticLibrary plain;
    SemanticLibrary ahead;
    // Vectors that differ per book, so that a mix-up shows.
    float x = 0.0f;
    for (const Book &book : ahead.books) {
        x += 1.0f;
        // Both libraries get the same rows: the second book has {2, -2, 1}, for example. Three
        // values replace the constructor's two, so a leftover old vector would show as well.
        for (SemanticLibrary *f : {&plain, &ahead})
            f->db.upsertBookMetadataEmbedding(vectorRow(book.uuid, QStringLiteral("h"), {x, -x, 0.5f * x}));
    }
    ahead.search.readVectorsAhead();
    ASSERT_TRUE(waitFor([&] { return !ahead.search.vectorCache().isReadingAhead(); }));
    for (SemanticLibrary *f : {&plain, &ahead}) {
        f->rag->ranked = {"Ocean Tales", "Moby Dick"};
        f->submitTitle(QStringLiteral("sea"));
        ASSERT_TRUE(f->idle());
        // The count is one for both: `plain` reads during its search, while `ahead` has read
        // before it and must not do so again.
        EXPECT_EQ(f->search.vectorCache().reads(), 1);
    }
    // The size is checked first, because two empty maps would be equal too.
    EXPECT_EQ(rankedVectors(ahead).size(), 4u);
    EXPECT_EQ(rankedVectors(ahead), rankedVectors(plain));
    EXPECT_EQ(titles(ahead.order()), titles(plain.order()));
}

// Both searches of one submit (title, and author by meaning) arrive while
// the worker cannot run yet: they wait for its read instead of reading.
TEST(LibrarySearchReadAhead, SearchesDuringTheReadWaitForItAndReadOnce)
{
    SemanticLibrary f;
    f.rag->ranked = {"Ocean Tales", "Moby Dick"};
    // Keeps the worker from starting until released, so both searches are sure to arrive before
    // the read has ended.
    HeldThreadPool held;
    f.search.readVectorsAhead();
    f.search.readVectorsAhead(); // the field opened again: the same read
    f.search.setTypedTitleQuery(QStringLiteral("xyz"));
    f.search.setTypedAuthorQuery(QStringLiteral("melville"));
    f.search.setTypedAuthorMode(AuthorSearchMode::rag);
    f.search.performSearch();
    // Both searches have now passed the sync and depend on the vectors next.
    ASSERT_TRUE(waitFor([&] { return f.embedCalls == 2; }));
    // Gives the searches a turn to go on too early; without it the zero below would prove little.
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.search.isSemanticLoading());
    EXPECT_TRUE(f.search.isAuthorSemanticLoading());
    EXPECT_EQ(f.rag->rankCalls, 0) << "no search ranked before the read ended";
    held.release();
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.rag->rankCalls, 2);
    EXPECT_EQ(f.rag->lastVectors.value(QStringLiteral("uuid-Moby Dick")), (std::vector<float>{1.0f, 0.5f}));
    // Two requests to read ahead and two searches share a single read.
    EXPECT_EQ(f.search.vectorCache().reads(), 1);
    EXPECT_EQ(titles(f.order()), (QStringList{"Ocean Tales", "Moby Dick"}));
}

TEST(LibrarySearchReadAhead, AFailedReadIsLoggedAndTheSearchReadsForItself)
{
    SemanticLibrary f;
    f.rag->ranked = {"Moby Dick"};
    const QString file = f.dir.filePath(QStringLiteral("quorvel.sqlite"));
    const QString aside = f.dir.filePath(QStringLiteral("aside.sqlite"));
    LogCollector log;
    {
        // The pool is held only within this block, so the file is already renamed when the worker
        // gets to open it.
        HeldThreadPool held;
        f.search.readVectorsAhead();
        // The worker finds no file to open; this window's connection stays open.
        ASSERT_TRUE(QFile::rename(file, aside));
    }
    // A failed read has to end the reading state too, or later searches would wait for a set that
    // never comes.
    ASSERT_TRUE(waitFor([&] { return !f.search.vectorCache().isReadingAhead(); }));
    ASSERT_TRUE(QFile::rename(aside, file));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to read the library's vectors ahead: ")));
    f.submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.rag->lastVectors.value(QStringLiteral("uuid-Moby Dick")), (std::vector<float>{1.0f, 0.5f}));
    // The failed attempt is counted as well: one for the read ahead and one for the search's own
    // read.
    EXPECT_EQ(f.search.vectorCache().reads(), 2);
    EXPECT_FALSE(f.search.notice());
}

// The model changes while the vectors of the old one are read: the search
// reads the new model's own at once, and the old read's late set replaces
// nothing.
TEST(LibrarySearchReadAhead, ASearchForAnotherModelDoesNotWaitAndIsNotUndone)
{
    SemanticLibrary f;
    f.rag->ranked = {"Moby Dick"};
    BookMetadataEmbedding otherModel = vectorRow(QStringLiteral("uuid-Moby Dick"), QStringLiteral("h"), {9.0f, 9.0f});
    // A row id of its own lets this row stand beside the first model's row for the same book
    // instead of replacing it.
    otherModel.id = QStringLiteral("other-moby");
    otherModel.modelId = QStringLiteral("local:other");
    f.db.upsertBookMetadataEmbedding(otherModel);
    HeldThreadPool held;
    f.search.readVectorsAhead();
    // The read ahead was started for `configuredModel`, which stays `local:fake`, so from here the
    // search and the read want different models.
    f.rag->modelId = QStringLiteral("local:other");
    f.submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(f.idle()) << "the search did not wait for the other model's read";
    EXPECT_EQ(f.rag->lastVectors.value(QStringLiteral("uuid-Moby Dick")), (std::vector<float>{9.0f, 9.0f}));
    // The pool is still held, so the worker has not run; the search has given up the pending read
    // on its own.
    EXPECT_FALSE(f.search.vectorCache().isReadingAhead());
    held.release();
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(20); // the old read's answer is delivered and dropped
    f.submitTitle(QStringLiteral("sea"));
    ASSERT_TRUE(f.idle());
    EXPECT_EQ(f.rag->lastVectors.value(QStringLiteral("uuid-Moby Dick")), (std::vector<float>{9.0f, 9.0f}));
    // One read ahead and one read by the first search; the second search found the set it needed
    // still in place.
    EXPECT_EQ(f.search.vectorCache().reads(), 2) << "the other model's set stayed kept";
}

// The library screen goes while its search waits for the worker: the
// worker ends on its own and the waiting search ends without touching
// what is gone.
TEST(LibrarySearchReadAhead, TheScreenGoingWhileReadingEndsQuietly)
{
    // Held by pointer so that the whole library can be destroyed in the middle of a search.
    auto f = std::make_unique<SemanticLibrary>();
    f->rag->ranked = {"Moby Dick"};
    // A second owner keeps the service alive, so its calls can still be counted after the library
    // is gone.
    const std::shared_ptr<FakeRagService> rag = f->rag;
    HeldThreadPool held;
    f->search.readVectorsAhead();
    f->submitTitle(QStringLiteral("whale"));
    ASSERT_TRUE(waitFor([&] { return f->embedCalls == 1; }));
    // Destroys the search, the database and the temporary folder while the search is suspended and
    // the worker has yet to run.
    f.reset();
    held.release();
    QThreadPool::globalInstance()->waitForDone();
    // Turns the event loop so that whatever still waits for the read can go on; a search that
    // failed to stop would reach the ranking here.
    QTest::qWait(50);
    EXPECT_EQ(rag->rankCalls, 0);
}

} // namespace
