/*
 * Tests the Gutenberg catalogue service and the repository above it against small SQLite
 * catalogues written into a temporary folder. The fixture owns the service and what it depends on;
 * install() writes a catalogue at the path the service reads and opens it, and search() unwraps
 * the asynchronous result. From there the tests cover which books are listed, filters, paging,
 * counts and their cache, broken files, and closing. Searching and counting need an initialised
 * service, so a test that skips install() has to call initialize() or go through the repository.
 * Address selection and filter values are tested without a database.
 */
#include "gutenberg_fixture.h"

#include "core/database/sqlite_connection.h"
#include "services/asset_manager.h"
#include "catalogues/gutenberg/gutenberg_database_service.h"
#include "features/gutenberg/gutenberg_repository.h"
#include "catalogues/gutenberg/gutenberg_search_request.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace {

// Keeps the order of the books, so comparing with an id list checks the sorting as well as the
// selection.
QList<qint64> ids(const QList<GutenbergBook> &books)
{
    QList<qint64> out;
    for (const GutenbergBook &book : books)
        out.append(book.id);
    return out;
}

// Whether this process holds a file descriptor on path.
bool isOpenHere(const QString &path)
{
    // The links in /proc/self/fd name resolved paths, so path is resolved too before the
    // comparison. canonicalFilePath() is empty for a missing file, which means the file must still
    // exist when this is called.
    const QString target = QFileInfo(path).canonicalFilePath();
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
        if (QFileInfo(fds.filePath(fd)).symLinkTarget() == target)
            return true;
    }
    return false;
}

// Gives each test its own folder, preferences, asset manager and service, so no catalogue or
// cached count passes from one test to another.
class GutenbergCatalogueTest : public ::testing::Test
{
protected:
    // The backend address is on the loopback interface, and the catalogues come from files written
    // locally rather than from a download.
    GutenbergCatalogueTest()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
        , assets(preferences, BackendEndpoints{QString(), QStringLiteral("http://127.0.0.1:9")}, clock)
        , service(assets, nullptr, clock, home.root() + QStringLiteral("/support"))
    {
    }

    // Puts a catalogue in place without the download path and opens it. A failed ASSERT in here
    // leaves this helper, not the test that called it.
    void install(const std::vector<GutenbergRow> &rows, const GutenbergCatalogueOptions &options = {})
    {
        // The file has to be written first: initialize() reports an error when there is none.
        writeGutenbergCatalogue(service.databasePath(), rows, options);
        const auto opened = awaitOutcome(service.initialize());
        ASSERT_FALSE(opened.error) << opened.error->toStdString();
    }

    // Takes its arguments in another order than service.search(), with the query ahead of the
    // admin flag and the page, so that the common calls stay short. After an error it records the
    // failure and returns an empty page, which lets the caller's comparisons run without touching
    // a missing value.
    GutenbergDatabasePage search(const GutenbergBookFilters &filters, const QString &query = {}, bool admin = false,
                                 int page = 1)
    {
        const auto outcome = awaitOutcome(service.search(filters, admin, page, query));
        // The message is evaluated just when the check fails, which is when error holds a string
        // to read.
        EXPECT_FALSE(outcome.error) << outcome.error->toStdString();
        return outcome.value.value_or(GutenbergDatabasePage{});
    }

    // Members are built in the order they are declared. The preferences need home, the assets need
    // preferences and clock, and the service needs assets, clock and home, so moving one of these
    // lines would hand out something not yet constructed. Destruction runs the other way, and the
    // service goes first.
    TempDocuments home;
    // Fixed, so the tests do not depend on the day they run. The last death year the listing test
    // accepts for readers, 1956, is 70 years before this one.
    FakeClock clock{QDateTime(QDate(2026, 6, 1), QTime(12, 0), Qt::UTC)};
    PreferencesStore preferences;
    AssetManager assets;
    GutenbergDatabaseService service;
};

TEST_F(GutenbergCatalogueTest, CatalogueLivesInTheSupportFolder)
{
    EXPECT_EQ(service.databasePath(),
              home.root() + QStringLiteral("/support/public_library_index/gutenberg_index.db"));
    // value is an optional around the result, so the star takes out the bool itself.
    EXPECT_FALSE(*awaitOutcome(service.isDbReady()).value);
    const auto opened = awaitOutcome(service.initialize());
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(*opened.error, QStringLiteral("Project Gutenberg index database is not installed."));
    // SQLite creates a missing file when it opens one for writing, so a failed initialize() could
    // leave an empty catalogue behind. This checks that it did not.
    EXPECT_FALSE(QFileInfo::exists(service.databasePath()));
}

TEST_F(GutenbergCatalogueTest, ListingRule)
{
    install(sampleGutenbergCatalogue());
    // 1956 and unknown death years listed, 1957 only for an administrator;
    // copyrighted books and books without an http(s) EPUB never.
    const GutenbergDatabasePage reader = search({});
    // Most downloaded first. Book 200 is absent here and shows up in the administrator's list
    // below.
    EXPECT_EQ(ids(reader.books), (QList<qint64>{1342, 100, 600, 21342, 700}));
    EXPECT_EQ(reader.total, 5);
    const GutenbergDatabasePage admin = search({}, {}, true);
    // Equal downloads: title without case ("apple" before "Hidden Death").
    EXPECT_EQ(ids(admin.books), (QList<qint64>{1342, 100, 600, 200, 21342, 700}));
    // The separate count must agree with the totals of the two searches.
    EXPECT_EQ(*awaitOutcome(service.totalAvailableBooksCount(false)).value, 5);
    EXPECT_EQ(*awaitOutcome(service.totalAvailableBooksCount(true)).value, 6);
    // The rule is SQL text. The administrator's form drops the death year condition altogether
    // instead of widening its bound.
    EXPECT_TRUE(service.listingRule(false).contains(QStringLiteral("<= 1956)")));
    EXPECT_FALSE(service.listingRule(true).contains(QStringLiteral("latest_contributor_death_year")));
}

// One search and the ids it must return, in order. The name becomes part of the test's name, so it
// has to be unique and made of letters and digits.
struct FilterCase
{
    const char *name;
    GutenbergBookFilters filters;
    QString query;
    QList<qint64> expected;
};

// Joins the catalogue fixture with the parameter, so each case gets a fresh service and folder.
class GutenbergSearchTest : public GutenbergCatalogueTest, public ::testing::WithParamInterface<FilterCase>
{
};

TEST_P(GutenbergSearchTest, FindsTheExpectedBooks)
{
    install(sampleGutenbergCatalogue());
    const FilterCase &c = GetParam();
    const GutenbergDatabasePage page = search(c.filters, c.query);
    EXPECT_EQ(ids(page.books), c.expected);
    // Total and page size agree because no case expects more than five books, well within one page
    // of 32.
    EXPECT_EQ(page.total, c.expected.size());
}

// This helper and the four after it each fill in one kind of filter and leave the rest unset, so a
// case tests that filter by itself.
GutenbergBookFilters language(GutenbergLanguageFilter value)
{
    GutenbergBookFilters filters;
    filters.language = value;
    return filters;
}

// Either argument may be empty. When both are given the term wins, as the case
// TermReplacesTheCategory shows.
GutenbergBookFilters category(std::optional<GutenbergCategoryFilter> value, std::optional<QString> term = {})
{
    GutenbergBookFilters filters;
    filters.category = value;
    filters.categoryTerm = term;
    return filters;
}

GutenbergBookFilters bookshelf(const QString &term)
{
    GutenbergBookFilters filters;
    filters.bookshelfTerm = term;
    return filters;
}

GutenbergBookFilters downloads(GutenbergDownloadFilter value)
{
    GutenbergBookFilters filters;
    filters.downloads = value;
    return filters;
}

GutenbergBookFilters format(GutenbergFormatFilter value)
{
    GutenbergBookFilters filters;
    filters.format = value;
    return filters;
}

// The first query shows how words are handled: extra blanks and letter case do not matter, and
// "Pride" can match the title while "AUSTEN" matches the author. Every word must match somewhere,
// so "pride zeta" finds nothing. The download cases narrow step by step, from three books to two
// to one. Cases that expect several books list them by falling download count.
INSTANTIATE_TEST_SUITE_P(
    Filters, GutenbergSearchTest,
    ::testing::Values(
        FilterCase{"TwoTermsBothRequired", {}, QStringLiteral("  Pride   AUSTEN "), {1342}},
        FilterCase{"TwoTermsOneMissing", {}, QStringLiteral("pride zeta"), {}},
        FilterCase{"IdOrTitleContainingTheNumber", {}, QStringLiteral("1342"), {1342, 100, 21342}},
        FilterCase{"LanguageByExactCode", language(GutenbergLanguageFilter::english), {}, {1342, 600, 21342}},
        FilterCase{"SecondLanguage", language(GutenbergLanguageFilter::french), {}, {21342}},
        FilterCase{"CategoryOverBookshelvesOrSubjects", category(GutenbergCategoryFilter::scienceFiction), {},
                   {100, 600}},
        FilterCase{"CategoryTermInOtherCase", category(std::nullopt, QStringLiteral("SCIENCE-fiction & Fantasy")), {},
                   {100, 600}},
        FilterCase{"TermReplacesTheCategory",
                   category(GutenbergCategoryFilter::history, QStringLiteral("classics of literature")), {}, {1342}},
        FilterCase{"BookshelfTerm", bookshelf(QStringLiteral("BEST books")), {}, {1342}},
        FilterCase{"Popular", downloads(GutenbergDownloadFilter::popular), {}, {1342, 100, 600}},
        FilterCase{"VeryPopular", downloads(GutenbergDownloadFilter::veryPopular), {}, {1342, 100}},
        FilterCase{"MostPopular", downloads(GutenbergDownloadFilter::mostPopular), {}, {1342}},
        FilterCase{"FormatEpub", format(GutenbergFormatFilter::epub), {}, {1342, 100, 600, 21342, 700}},
        FilterCase{"FormatHtml", format(GutenbergFormatFilter::html), {}, {600}},
        FilterCase{"FormatPlainText", format(GutenbergFormatFilter::plainText), {}, {1342}},
        FilterCase{"FormatKindle", format(GutenbergFormatFilter::kindle), {}, {100}}),
    [](const ::testing::TestParamInfo<FilterCase> &info) { return std::string(info.param.name); });

TEST_F(GutenbergCatalogueTest, PagesOfThirtyTwo)
{
    std::vector<GutenbergRow> rows;
    // Downloads fall as the id rises, 999 for book 1 down to 930 for book 70, so the sorted order
    // equals the id order and page borders can be read from the ids.
    for (int i = 1; i <= 70; ++i)
        rows.push_back(listedBook(i, QStringLiteral("Book %1").arg(i, 3, 10, QLatin1Char('0')), 1000 - i));
    install(rows);
    // Two full pages take 64 of the 70 books, which leaves 65 to 70 for the third.
    const GutenbergDatabasePage third = search({}, {}, false, 3);
    EXPECT_EQ(third.total, 70);
    EXPECT_EQ(ids(third.books), (QList<qint64>{65, 66, 67, 68, 69, 70}));
    // Page 0 is treated as page 1 and gives the first 32 books.
    const GutenbergDatabasePage zero = search({}, {}, false, 0);
    ASSERT_EQ(zero.books.size(), 32);
    EXPECT_EQ(zero.books.front().id, 1);
    EXPECT_EQ(zero.books.back().id, 32);
    // Past the end: the count still comes back, with no books.
    const GutenbergDatabasePage past = search({}, {}, false, 4);
    EXPECT_EQ(past.total, 70);
    EXPECT_TRUE(past.books.empty());
    EXPECT_EQ(search({}, QStringLiteral("no such words")).total, 0);
}

// The listing rule reads the accepted EPUB formats from the partial index the
// installation adds; a rule whose text drifts from the index's condition
// would silently test every book's formats again.
TEST_F(GutenbergCatalogueTest, ListingRuleUsesTheListedFormatsIndex)
{
    install(sampleGutenbergCatalogue());
    {
        // This writing connection lives in its own block, so it is closed before the file is
        // opened again for reading.
        SqliteConnection db(service.databasePath());
        GutenbergDatabaseService::addChildIndexes(db);
    }
    // Takes the condition text from the service itself. A copy written out here could keep
    // matching the index after the real rule had changed.
    const GutenbergSearchRequest request = service.buildSearchRequest({}, false, 1, QString());
    SqliteConnection db(service.databasePath(), SqliteConnection::OpenMode::readOnly);
    QString plan;
    // EXPLAIN QUERY PLAN returns one row per step and names the index used in the detail column.
    // The steps are joined, since the index may appear in any of them.
    for (const QueryRow &row : db.select(QStringLiteral("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM books WHERE ")
                                             + request.conditions))
        plan += row.readString(QStringLiteral("detail")) + QLatin1Char('\n');
    EXPECT_TRUE(plan.contains(QStringLiteral("formats_listed_epub_index"))) << plan.toStdString();
}

TEST_F(GutenbergCatalogueTest, RowsBecomeBooks)
{
    install(sampleGutenbergCatalogue());
    // Two optionals are nested here: the outer one says that the task gave a result, the inner one
    // whether a book with this id exists.
    const std::optional<GutenbergBook> zeta = *awaitOutcome(service.getBookById(21342)).value;
    ASSERT_TRUE(zeta);
    EXPECT_EQ(zeta->bookId(), QStringLiteral("21342"));
    EXPECT_EQ(zeta->languages, (QStringList{QStringLiteral("en"), QStringLiteral("fr")}));
    EXPECT_EQ(zeta->languageLabel(), QStringLiteral("en, fr"));
    EXPECT_EQ(zeta->epubUrl(), QStringLiteral("https://x/21342.epub"));

    const std::optional<GutenbergBook> pride = *awaitOutcome(service.getBookById(1342)).value;
    ASSERT_TRUE(pride);
    EXPECT_EQ(pride->authorLabel(), QStringLiteral("Austen, Jane"));
    EXPECT_EQ(pride->downloadCount, 60000);
    EXPECT_EQ(pride->bookshelves,
              (QStringList{QStringLiteral("Category: Classics of Literature"), QStringLiteral("Best Books Ever Listings")}));

    // Empty concatenations give empty lists; a bad formats_json an empty map.
    const std::optional<GutenbergBook> bare = *awaitOutcome(service.getBookById(700)).value;
    // Book 700 is listed for readers although it has no usable address here. The listing rule
    // reads the formats table, while epubUrl() works from the formats decoded out of formats_json,
    // so the two can disagree.
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->title, QStringLiteral("Untitled"));
    EXPECT_EQ(bare->authorLabel(), QStringLiteral("Unknown author"));
    EXPECT_EQ(bare->languageLabel(), QStringLiteral("Unknown"));
    EXPECT_TRUE(bare->languages.isEmpty());
    EXPECT_TRUE(bare->bookshelves.isEmpty());
    EXPECT_TRUE(bare->formats.empty());
    EXPECT_EQ(bare->epubUrl(), std::nullopt);

    // Regardless of the listing rule; none for an unknown id.
    EXPECT_TRUE(*awaitOutcome(service.getBookById(300)).value);
    EXPECT_FALSE(*awaitOutcome(service.getBookById(99999)).value);
}

// One formats_json text and the address expected from it; nullopt means that no usable EPUB
// address is found.
struct EpubCase
{
    const char *name;
    QString formatsJson;
    std::optional<QString> expected;
};

class GutenbergEpubUrlTest : public ::testing::TestWithParam<EpubCase>
{
};

TEST_P(GutenbergEpubUrlTest, PicksTheUsableAddress)
{
    GutenbergBook book;
    // Text that is no JSON, or JSON that is no object, decodes to an empty map, so epubUrl()
    // returns nullopt and nothing is thrown.
    book.formats = GutenbergBook::decodeFormats(GetParam().formatsJson);
    EXPECT_EQ(book.epubUrl(), GetParam().expected);
}

// The exact key wins when its value is an http or https address. Otherwise the first EPUB key with
// such a value is taken, in the order of the JSON text: "z/epub" comes before "a/epub", so a map
// that sorted its keys would fail that case. Case is ignored in key and scheme, and the address
// comes back as written.
INSTANTIATE_TEST_SUITE_P(
    Formats, GutenbergEpubUrlTest,
    ::testing::Values(
        EpubCase{"ExactKey", R"({"text/html": "https://h", "application/epub+zip": "https://e"})", QStringLiteral("https://e")},
        EpubCase{"KeyWithParameter", R"({"application/epub+zip; charset=utf-8": "https://p"})", QStringLiteral("https://p")},
        EpubCase{"ExactKeyNotHttpFallsBack",
                 R"({"application/epub+zip": "ftp://e", "application/epub+zip; x=1": "http://f"})",
                 QStringLiteral("http://f")},
        EpubCase{"FirstEpubKeyInJsonOrder", R"({"z/epub": "https://z", "a/epub": "https://a"})", QStringLiteral("https://z")},
        EpubCase{"SchemeInUpperCase", R"({"application/EPUB+zip": "HTTPS://U"})", QStringLiteral("HTTPS://U")},
        EpubCase{"FtpOnly", R"({"application/epub+zip": "ftp://e"})", std::nullopt},
        EpubCase{"EmptyValue", R"({"application/epub+zip": ""})", std::nullopt},
        EpubCase{"NoEpub", R"({"text/html": "https://h"})", std::nullopt},
        EpubCase{"NotJson", "{oops", std::nullopt},
        EpubCase{"NotAnObject", R"(["https://e"])", std::nullopt},
        EpubCase{"Empty", "", std::nullopt}),
    [](const ::testing::TestParamInfo<EpubCase> &info) { return std::string(info.param.name); });

TEST_F(GutenbergCatalogueTest, UninitialisedService)
{
    // The catalogue is on disk but initialize() has not run, so the errors below come from the
    // service's state and not from a missing file.
    writeGutenbergCatalogue(service.databasePath(), sampleGutenbergCatalogue());
    const auto searched = awaitOutcome(service.search({}, false, 1, QString()));
    ASSERT_TRUE(searched.error);
    EXPECT_EQ(*searched.error, QStringLiteral("Gutenberg database is not initialized."));
    const auto counted = awaitOutcome(service.totalAvailableBooksCount(false));
    ASSERT_TRUE(counted.error);
    EXPECT_EQ(*counted.error, QStringLiteral("Gutenberg database is not initialized."));
    // Without an open catalogue the lists come back empty and the lookup finds no book, whereas
    // search and count report an error.
    EXPECT_TRUE(awaitOutcome(service.availableCategories()).value->isEmpty());
    EXPECT_TRUE(awaitOutcome(service.availableBookshelves()).value->isEmpty());
    EXPECT_FALSE(*awaitOutcome(service.getBookById(1342)).value);

    // The repository opens the catalogue and takes page 0 as page 1.
    GutenbergRepository repository(service);
    const auto fetched = awaitOutcome(repository.fetchBooks({}, false, 0, QString()));
    ASSERT_FALSE(fetched.error) << fetched.error->toStdString();
    EXPECT_EQ(fetched.value->totalCount, 5);
    EXPECT_EQ(ids(fetched.value->books), (QList<qint64>{1342, 100, 600, 21342, 700}));
    // The repository works on the service it was given, so its fetch leaves that same service open
    // for other callers.
    EXPECT_TRUE(service.isInitialized());
}

// Three kinds of broken file, each tried through the service and then through the repository. Both
// must give the same readable message, and neither may change or delete the file.
TEST_F(GutenbergCatalogueTest, FileThatIsNoCatalogueFailsToOpenInWordsAndIsKept)
{
    const QByteArray catalogue = gutenbergCatalogueBytes(sampleGutenbergCatalogue());
    // SQLite refuses a database whose header counts more pages than the file holds.
    ASSERT_GT(catalogue.size(), 4096);
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString error;
    };
    const QList<Case> cases{
        {"garbage", QByteArray("this is no catalogue\n").repeated(300),
         QStringLiteral("Gutenberg index database cannot be read: file is not a database")},
        {"download cut after the first page", catalogue.left(4096),
         QStringLiteral("Gutenberg index database cannot be read: database disk image is malformed")},
        {"empty file", QByteArray(), QStringLiteral("Gutenberg index database is empty.")},
    };
    // All cases use the same path and the same service; Truncate clears the previous case's bytes.
    // A failed initialize() must therefore leave nothing behind that would affect the next
    // attempt.
    for (const Case &c : cases) {
        QFile file(service.databasePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << c.name;
        file.write(c.bytes);
        // Closing flushes the bytes to disk before the service reads the file.
        file.close();
        const auto opened = awaitOutcome(service.initialize());
        ASSERT_TRUE(opened.error) << c.name;
        EXPECT_EQ(*opened.error, c.error) << c.name;
        EXPECT_FALSE(service.isInitialized()) << c.name;
        // The repository's search shows the same words, not a statement.
        GutenbergRepository repository(service);
        const auto fetched = awaitOutcome(repository.fetchBooks({}, false, 1, QString()));
        ASSERT_TRUE(fetched.error) << c.name;
        EXPECT_EQ(*fetched.error, c.error) << c.name;
        // Left as it was, for the user to replace.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        // Compares the full content, so a repair, a truncation or an added SQLite header would
        // show up.
        EXPECT_EQ(file.readAll(), c.bytes) << c.name;
        file.close();
    }
}

TEST_F(GutenbergCatalogueTest, CategoriesFromTheTable)
{
    GutenbergCatalogueOptions options;
    // The numbers are padded to three digits so that sorting by name also sorts by number, with
    // "Category 000" first.
    for (int i = 0; i < 305; ++i)
        options.categories << QStringLiteral("Category %1").arg(i, 3, 10, QLatin1Char('0'));
    // Entered twice on purpose. By name "Popular" would come after each "Category ..." entry, but
    // it has to lead the list, and as a single entry.
    options.categories << QStringLiteral("Popular") << QStringLiteral("Popular");
    install(sampleGutenbergCatalogue(), options);
    const QStringList categories = *awaitOutcome(service.availableCategories()).value;
    // There are 306 different names, 305 numbered ones and "Popular", and the list stops at 300.
    ASSERT_EQ(categories.size(), 300);
    EXPECT_EQ(categories.front(), QStringLiteral("Popular"));
    EXPECT_EQ(categories[1], QStringLiteral("Category 000"));
}

TEST_F(GutenbergCatalogueTest, CategoriesWithoutTheTableFromCategoryBookshelves)
{
    GutenbergCatalogueOptions options;
    // With the table gone, the names come from the bookshelves that start with "Category: ", with
    // that prefix removed: "Category: Classics of Literature" gives "Classics of Literature".
    // Other shelves, such as "Best Books Ever Listings", are left out.
    options.withCategoriesTable = false;
    install(sampleGutenbergCatalogue(), options);
    EXPECT_EQ(*awaitOutcome(service.availableCategories()).value,
              (QStringList{QStringLiteral("Classics of Literature"), QStringLiteral("Science-Fiction & Fantasy")}));
}

TEST_F(GutenbergCatalogueTest, BookshelvesByUseWithoutEmptyOnes)
{
    std::vector<GutenbergRow> rows = sampleGutenbergCatalogue();
    for (int i = 0; i < 505; ++i) {
        GutenbergRow row = listedBook(5000 + i, QStringLiteral("Shelf %1").arg(i), 1);
        // Each added book has a shelf of its own, the shared shelf and an empty name. The empty
        // name is thus used 505 times, often enough to rank among the first 500 rows.
        row.bookshelves = {QStringLiteral("Shelf %1").arg(i, 3, 10, QLatin1Char('0')), QStringLiteral("Best Books Ever Listings"),
                           QString()};
        rows.push_back(row);
    }
    install(rows);
    const QStringList shelves = *awaitOutcome(service.availableBookshelves()).value;
    EXPECT_EQ(shelves.size(), 499); // 500 rows, the empty name left out
    EXPECT_EQ(shelves.front(), QStringLiteral("Best Books Ever Listings"));
    EXPECT_FALSE(shelves.contains(QString()));
}

TEST_F(GutenbergCatalogueTest, CountCachedPerFlagUntilDispose)
{
    install(sampleGutenbergCatalogue());
    // This call fills the cache for readers; the administrator's count has not been asked for yet.
    EXPECT_EQ(*awaitOutcome(service.totalAvailableBooksCount(false)).value, 5);
    {
        // Another writer adds a listed book behind the service's back.
        SqliteConnection other(service.databasePath());
        other.execute(QStringLiteral("INSERT INTO books VALUES (9, 'New', '', 'en', '', 1, 0, '{}', NULL)"));
        // The listing rule looks for an EPUB in the formats table, so the new book needs this row
        // to count. Its formats_json can stay an empty object.
        other.execute(QStringLiteral("INSERT INTO formats VALUES (9, 'application/epub+zip', 'https://n')"));
    }
    // Still 5, from the cache, although the file now holds a sixth listed book.
    EXPECT_EQ(*awaitOutcome(service.totalAvailableBooksCount(false)).value, 5);
    // The first count for this flag, so it is read from the file: the six sample books plus the
    // new one.
    EXPECT_EQ(*awaitOutcome(service.totalAvailableBooksCount(true)).value, 7);
    service.dispose();
    ASSERT_FALSE(awaitOutcome(service.initialize()).error);
    // dispose() dropped the cached count, and after opening again the new book is included.
    EXPECT_EQ(*awaitOutcome(service.totalAvailableBooksCount(false)).value, 6);
}

TEST_F(GutenbergCatalogueTest, FailingWorkerQueryLeavesNoConnection)
{
    GutenbergCatalogueOptions options;
    options.withFormatsTable = false; // the listing rule cannot run
    install(sampleGutenbergCatalogue(), options);
    service.dispose();
    // Opening succeeds without the formats table; the gap comes to light when a query needs it.
    ASSERT_FALSE(awaitOutcome(service.initialize()).error);
    const auto searched = awaitOutcome(service.search({}, false, 1, QStringLiteral("pride")));
    ASSERT_TRUE(searched.error);
    EXPECT_TRUE(searched.error->contains(QStringLiteral("no such table: formats"))) << searched.error->toStdString();
    service.dispose();
    // Asked before the uninstall, while the file still exists and isOpenHere can resolve its path.
    EXPECT_FALSE(isOpenHere(service.databasePath()));
    ASSERT_TRUE(awaitOutcome(service.uninstall()).finished);
    // A failed query earlier on must not keep the uninstall from removing the file.
    EXPECT_FALSE(QFileInfo::exists(service.databasePath()));
}

TEST_F(GutenbergCatalogueTest, OverlappingSearches)
{
    install(sampleGutenbergCatalogue());
    GutenbergBookFilters french = language(GutenbergLanguageFilter::french);
    // Both tasks exist before either is awaited. QCoro tasks start when they are called, so the
    // first search is already under way when the second begins.
    QCoro::Task<GutenbergDatabasePage> first = service.search({}, false, 1, QStringLiteral("pride"));
    QCoro::Task<GutenbergDatabasePage> second = service.search(french, false, 1, QString());
    // Awaited in reverse order, so each result must belong to its own task whichever is collected
    // first. Tasks can be moved but not copied, hence std::move.
    const auto b = awaitOutcome(std::move(second));
    const auto a = awaitOutcome(std::move(first));
    EXPECT_EQ(ids(a.value->books), (QList<qint64>{1342}));
    EXPECT_EQ(ids(b.value->books), (QList<qint64>{21342}));
}

TEST(GutenbergFilterValues, LabelsSearchValuesAndDefault)
{
    // The label is for display and the search value is what the catalogue contains, and the two
    // can differ: "Sci-Fi & Fantasy" is shown, "Science-Fiction & Fantasy" is searched for.
    EXPECT_EQ(gutenberg_filter::label(GutenbergCategoryFilter::scienceFiction), QStringLiteral("Sci-Fi & Fantasy"));
    EXPECT_EQ(gutenberg_filter::searchValue(GutenbergCategoryFilter::scienceFiction),
              QStringLiteral("Science-Fiction & Fantasy"));
    EXPECT_EQ(gutenberg_filter::searchValue(GutenbergCategoryFilter::classics), QStringLiteral("Classics of Literature"));
    EXPECT_EQ(gutenberg_filter::searchValue(GutenbergLanguageFilter::chinese), QStringLiteral("zh"));
    EXPECT_EQ(gutenberg_filter::label(GutenbergDownloadFilter::veryPopular), QStringLiteral("10K+ downloads"));
    // The plain number behind the choice, while label() gives the wording, as in "10K+ downloads".
    EXPECT_EQ(gutenberg_filter::threshold(GutenbergDownloadFilter::mostPopular), 50000);
    EXPECT_EQ(gutenberg_filter::searchValue(GutenbergFormatFilter::plainText), QStringLiteral("text/plain"));
    EXPECT_EQ(gutenberg_filter::label(GutenbergFormatFilter::kindle), QStringLiteral("Kindle"));

    GutenbergBookFilters filters;
    EXPECT_TRUE(filters.isDefault());
    // A term that is set but empty counts as no filter, so the filters are still at their default.
    filters.categoryTerm = QString();
    filters.bookshelfTerm = QString();
    EXPECT_TRUE(filters.isDefault());
    filters.bookshelfTerm = QStringLiteral("x");
    EXPECT_FALSE(filters.isDefault());
    // Clears the shelf term, so the last check depends on the download filter alone.
    filters = {};
    filters.downloads = GutenbergDownloadFilter::popular;
    EXPECT_FALSE(filters.isDefault());
}

} // namespace
