/*
 * Checks how a catalogue of Aozora works, kept in one SQLite file, is opened, searched, counted
 * and removed. Tests that need a catalogue write a real file into a temporary documents folder,
 * let the service open it and wait for each outcome through awaitOutcome. The service has to be
 * initialized before its queries find anything; until then they answer empty results and do not
 * fail. The later tests cover the replacement of old character forms by new ones, the repository
 * on top of the service, and the bounds of the length filter.
 */
#include "catalogue_fixture.h"

#include "core/database/sqlite_connection.h"
#include "services/asset_manager.h"
#include "catalogues/aozora/aozora_database_service.h"
#include "features/aozora_bunko/aozora_repository.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Keeps the order of the books, so comparing the result with an expected list checks the sorting
// as well as the matches.
QStringList workIds(const QList<AozoraBook> &books)
{
    QStringList ids;
    for (const AozoraBook &book : books)
        ids.append(book.workId);
    return ids;
}

class AozoraCatalogueTest : public ::testing::Test
{
protected:
    // The endpoint is a loopback address, so a request made by accident would not leave the
    // machine.
    AozoraCatalogueTest()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
        , assets(preferences, BackendEndpoints{QString(), QStringLiteral("http://127.0.0.1:9")}, clock)
        , service(assets, nullptr, home.root() + QStringLiteral("/documents"))
    {
    }

    // Writes the catalogue file and opens it.
    void install(const std::vector<CatalogueRow> &rows)
    {
        // The file has to be there first, because initialize fails when no catalogue is installed.
        writeCatalogue(service.databasePath(), rows);
        const auto opened = awaitOutcome(service.initialize());
        // ASSERT_FALSE needs a function that returns void. When it fails it leaves only install,
        // and the calling test goes on.
        ASSERT_FALSE(opened.error) << opened.error->toStdString();
    }

    // Takes the value without checking for one, so it suits only searches that finish with a list.
    // A closed or broken catalogue qualifies too, since the service then answers an empty list.
    QList<AozoraBook> search(const QString &query, std::optional<AozoraContentLengthFilter> length = std::nullopt)
    {
        return *awaitOutcome(service.searchBooks(AozoraBookFilters{query, length})).value;
    }

    // Members are built in this order and destroyed in reverse. The preferences need the folder,
    // the assets need preferences and clock, and the service needs the assets, so reordering them
    // would hand out objects that do not exist yet.
    TempDocuments home;
    FakeClock clock;
    PreferencesStore preferences;
    AssetManager assets;
    AozoraDatabaseService service;
};

TEST_F(AozoraCatalogueTest, CatalogueLivesInTheDocumentsAozoraFolder)
{
    EXPECT_EQ(service.databasePath(),
              home.root() + QStringLiteral("/documents/aozora/aozora_works_index_clean.db"));
    // The folder exists although initialize has not run, which lets the other tests write the
    // catalogue straight to databasePath().
    EXPECT_TRUE(QFileInfo(home.root() + QStringLiteral("/documents/aozora")).isDir());
    EXPECT_FALSE(*awaitOutcome(service.isDbReady()).value);
}

TEST_F(AozoraCatalogueTest, InitializeWithoutTheFileFailsAndCreatesNothing)
{
    LogCollector logs;
    const auto opened = awaitOutcome(service.initialize());
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(*opened.error, QStringLiteral("Aozora index database is not installed."));
    EXPECT_TRUE(logs.contains(
        QStringLiteral("Failed to initialize Aozora SQLite database: Aozora index database is not installed.")));
    // SQLite by default creates a missing file when it opens one, so this proves that a failed
    // start does not leave an empty database behind.
    EXPECT_FALSE(QFileInfo::exists(service.databasePath()));
    EXPECT_FALSE(service.isInitialized());
}

TEST_F(AozoraCatalogueTest, QueriesBeforeInitializeAnswerNothingAndLog)
{
    // The file is installed but not opened, which shows that the queries do not open it on their
    // own.
    writeCatalogue(service.databasePath(), sampleCatalogue());
    LogCollector logs;
    EXPECT_TRUE(search(QStringLiteral("国")).isEmpty());
    EXPECT_TRUE(awaitOutcome(service.getLatestBooks()).value->isEmpty());
    EXPECT_EQ(*awaitOutcome(service.getBookById(QStringLiteral("200"))).value, std::nullopt);
    EXPECT_EQ(*awaitOutcome(service.getTotalBookCount()).value, 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("Aozora database not initialized for search.")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Aozora database not initialized for fetching latest books.")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Aozora database not initialized for count.")));
}

TEST_F(AozoraCatalogueTest, InitializeOpensAndLogs)
{
    writeCatalogue(service.databasePath(), sampleCatalogue());
    // Readiness is already true before initialize, so it tells that a catalogue is installed, not
    // that it is open.
    EXPECT_TRUE(*awaitOutcome(service.isDbReady()).value);
    LogCollector logs;
    ASSERT_FALSE(awaitOutcome(service.initialize()).error);
    EXPECT_TRUE(service.isInitialized());
    EXPECT_TRUE(logs.contains(QStringLiteral("Opening Aozora SQLite database...")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Aozora SQLite database opened successfully.")));
}

TEST_F(AozoraCatalogueTest, FileThatIsNoCatalogueFailsToOpenAndIsKept)
{
    const QByteArray catalogue = catalogueBytes(sampleCatalogue());
    // SQLite refuses a database whose header counts more pages than the file holds.
    ASSERT_GT(catalogue.size(), 4096);
    // One kind of damaged file, with the exact error text initialize has to report for it.
    struct Case
    {
        const char *name;
        QByteArray bytes;
        QString error;
    };
    // Garbage fails on the SQLite signature at the start of the file. The 4096-byte cut keeps a
    // valid header but lacks the later pages, and the 60-byte cut ends inside the 100-byte header.
    // An empty file needs a message of its own, because SQLite takes zero bytes for a new, empty
    // database and would report no error.
    const QList<Case> cases{
        {"garbage", QByteArray("this is no catalogue\n").repeated(300),
         QStringLiteral("Aozora index database cannot be read: file is not a database")},
        {"download cut after the first page", catalogue.left(4096),
         QStringLiteral("Aozora index database cannot be read: database disk image is malformed")},
        {"download cut inside the header", catalogue.left(60),
         QStringLiteral("Aozora index database cannot be read: database disk image is malformed")},
        {"empty file", QByteArray(), QStringLiteral("Aozora index database is empty.")},
    };
    // All cases share one service, so a failed initialize must also leave it fit for another
    // attempt.
    for (const Case &c : cases) {
        QFile file(service.databasePath());
        // Truncation removes the previous case's bytes. Without it, the 4096-byte case would keep
        // the tail of the 6300 bytes of garbage.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << c.name;
        file.write(c.bytes);
        // Closing flushes Qt's buffer, so that SQLite sees all the bytes.
        file.close();
        LogCollector logs;
        const auto opened = awaitOutcome(service.initialize());
        ASSERT_TRUE(opened.error) << c.name;
        EXPECT_EQ(*opened.error, c.error) << c.name;
        EXPECT_TRUE(logs.contains(QStringLiteral("Failed to initialize Aozora SQLite database: ") + c.error)) << c.name;
        EXPECT_FALSE(service.isInitialized()) << c.name;
        // Left as it was, for the user to replace.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.name;
        EXPECT_EQ(file.readAll(), c.bytes) << c.name;
        file.close();
    }
}

struct SearchCase
{
    // Becomes part of the test name, so it has to be unique and may hold only ASCII letters and
    // digits.
    const char *name;
    QString query;
    // No value means no filter, which also lets works without a character count through.
    std::optional<AozoraContentLengthFilter> length;
    QStringList expected; // work ids, newest first
};

class AozoraSearchTest : public AozoraCatalogueTest, public ::testing::WithParamInterface<SearchCase>
{
};

TEST_P(AozoraSearchTest, FindsTheExpectedWorks)
{
    // Googletest builds a new fixture for each parameter, so each case starts with its own folder
    // and catalogue.
    install(sampleCatalogue());
    const SearchCase &c = GetParam();
    EXPECT_EQ(workIds(search(c.query, c.length)), c.expected);
}

const auto S = AozoraContentLengthFilter::Short;

// Both the query and the stored text are normalised before they are compared. For example, 國
// becomes 国, and the title 國語の本 of work 100 becomes 国語の本, so either form finds it. Work 100 has
// 5001 characters and falls under Short, while work 300 with 5000 is still Mini. Work 400 has no
// count and so is missing from all four filtered lists. A query of spaces is trimmed to nothing
// and gives the latest works.
INSTANTIATE_TEST_SUITE_P(
    Queries, AozoraSearchTest,
    ::testing::Values(
        // Both sides are normalised: the old form finds the new one and back.
        SearchCase{"OldFormFindsNewInTitles", QStringLiteral("國"), std::nullopt, {"200", "100", "500"}},
        SearchCase{"NewFormFindsOldInTitles", QStringLiteral("国"), std::nullopt, {"200", "100", "500"}},
        SearchCase{"OldFormInNamesFoundByNewForm", QStringLiteral("沢田"), std::nullopt, {"200"}},
        SearchCase{"NewFormInNamesFoundByOldForm", QStringLiteral("澤田"), std::nullopt, {"200"}},
        SearchCase{"GivenNameInOldForm", QStringLiteral("竜之介"), std::nullopt, {"200", "300"}},
        SearchCase{"LaterPairOfTheTable", QStringLiteral("独歩"), std::nullopt, {"500"}},
        SearchCase{"FamilyAndGivenNameJoined", QStringLiteral("芥川龍之介"), std::nullopt, {"300"}},
        SearchCase{"SpaceBetweenFamilyAndGivenName", QStringLiteral("夏目 漱石"), std::nullopt, {"100"}},
        SearchCase{"FullWidthSpaceBetweenNames", QStringLiteral("夏目\u3000漱石"), std::nullopt, {"100"}},
        SearchCase{"SpacedNameInOldForm", QStringLiteral("芥川 龍之介"), std::nullopt, {"300"}},
        SearchCase{"SpaceInANameIsNoWildcard", QStringLiteral("夏目 龍之介"), std::nullopt, {}},
        SearchCase{"SecondAuthorFindsTheWork", QStringLiteral("菊池"), std::nullopt, {"300"}},
        SearchCase{"KanaAsTyped", QStringLiteral("こくご"), std::nullopt, {"100"}},
        SearchCase{"KatakanaIsNotHiragana", QStringLiteral("コクゴ"), std::nullopt, {}},
        SearchCase{"QueryIsTrimmed", QStringLiteral("  武蔵野 "), std::nullopt, {"500"}},
        SearchCase{"UnderscoreIsAWildcard", QStringLiteral("_"), std::nullopt,
                   {"400", "200", "100", "300", "500", "600", "700"}},
        SearchCase{"PercentIsAWildcard", QStringLiteral("%"), std::nullopt,
                   {"400", "200", "100", "300", "500", "600", "700"}},
        SearchCase{"NoMatch", QStringLiteral("存在しない"), std::nullopt, {}},
        // Bounds are inclusive; works without a count never show under a filter.
        SearchCase{"EmptyQueryShort", QString(), S, {"200", "100"}},
        SearchCase{"EmptyQueryMini", QString(), AozoraContentLengthFilter::Mini, {"300"}},
        SearchCase{"EmptyQueryMedium", QString(), AozoraContentLengthFilter::Medium, {"500", "700"}},
        SearchCase{"EmptyQueryLong", QString(), AozoraContentLengthFilter::Long, {"600"}},
        SearchCase{"QueryAndFilter", QStringLiteral("龍之介"), AozoraContentLengthFilter::Mini, {"300"}},
        SearchCase{"EmptyQueryNoFilterIsLatest", QStringLiteral("  "), std::nullopt,
                   {"400", "200", "100", "300", "500", "600", "700"}}),
    [](const ::testing::TestParamInfo<SearchCase> &info) { return std::string(info.param.name); });

TEST_F(AozoraCatalogueTest, GroupsRowsIntoBooks)
{
    install(sampleCatalogue());
    // This work has two authors and must still come back as one book, with the names in order and
    // family and given name joined without a space.
    const QList<AozoraBook> books = search(QStringLiteral("二人"));
    ASSERT_EQ(books.size(), 1);
    EXPECT_EQ(books[0].authors, (QStringList{QStringLiteral("芥川龍之介"), QStringLiteral("菊池寛")}));
    EXPECT_EQ(books[0].authorLabel(), QStringLiteral("芥川龍之介 / 菊池寛"));
    EXPECT_EQ(books[0].contentCharacterCount, 5000);

    const std::optional<AozoraBook> anonymous = *awaitOutcome(service.getBookById(QStringLiteral("400"))).value;
    ASSERT_TRUE(anonymous);
    EXPECT_TRUE(anonymous->authors.isEmpty());
    EXPECT_EQ(anonymous->authorLabel(), QStringLiteral("Unknown author"));
    // A missing count stays empty and does not become 0, which would put the work under Mini.
    EXPECT_EQ(anonymous->contentCharacterCount, std::nullopt);

    // Blank names are not authors.
    const std::optional<AozoraBook> blank = *awaitOutcome(service.getBookById(QStringLiteral("700"))).value;
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->authorLabel(), QStringLiteral("Unknown author"));
}

TEST_F(AozoraCatalogueTest, ReadsEveryFieldAndIdsOfBothTypes)
{
    install(sampleCatalogue());
    const std::optional<AozoraBook> integerId = *awaitOutcome(service.getBookById(QStringLiteral("100"))).value;
    ASSERT_TRUE(integerId);
    // The whole struct is compared, so fields not set here, such as the subtitle, must keep their
    // defaults in the book that was read.
    AozoraBook expected;
    expected.workId = QStringLiteral("100");
    expected.title = QStringLiteral("國語の本");
    expected.authors = {QStringLiteral("夏目漱石")};
    expected.releaseDate = QStringLiteral("2020-01-01");
    expected.htmlFileUrl = QStringLiteral("https://www.aozora.gr.jp/cards/100.html");
    expected.htmlFileSize = 12000;
    expected.contentCharacterCount = 5001;
    EXPECT_EQ(*integerId, expected);

    const std::optional<AozoraBook> textId = *awaitOutcome(service.getBookById(QStringLiteral("200"))).value;
    ASSERT_TRUE(textId);
    EXPECT_EQ(textId->subtitle, QStringLiteral("上巻"));
    EXPECT_EQ(textId->htmlFileSize, std::nullopt);

    EXPECT_EQ(*awaitOutcome(service.getBookById(QStringLiteral("999"))).value, std::nullopt);
    // Ids are matched as text. A numeric comparison would turn 0100 into 100 and find the wrong
    // work.
    EXPECT_EQ(*awaitOutcome(service.getBookById(QStringLiteral("0100"))).value, std::nullopt);
    // Counts works, not authors: the book with two authors adds one to the seven.
    EXPECT_EQ(*awaitOutcome(service.getTotalBookCount()).value, 7);
}

TEST_F(AozoraCatalogueTest, AtMostTheFourHundredNewestWorks)
{
    std::vector<CatalogueRow> rows;
    // One work more than the limit of 400, so exactly one has to drop out.
    for (int i = 0; i < 401; ++i) {
        // ISO dates sort as text in calendar order. w0 gets 2000-01-01 and w400 gets 2001-02-04,
        // which makes w400 the newest.
        const QString day = QDate(2000, 1, 1).addDays(i).toString(Qt::ISODate);
        // The shared title word and the count of 10000, inside the Short range, make each row
        // match both the text search and the filtered search below.
        rows.push_back({QStringLiteral("w%1").arg(i), QStringLiteral("作品%1").arg(i), std::nullopt,
                        QStringLiteral("著者"), QStringLiteral("%1").arg(i), day, 10000});
    }
    install(rows);
    // Text search, filter without text and latest list must all obey the same limit. They run from
    // w400 down to w1, and the oldest work, w0, is cut off.
    for (const QList<AozoraBook> &books : {search(QStringLiteral("作品")), search(QString(), S),
                                           *awaitOutcome(service.getLatestBooks()).value}) {
        ASSERT_EQ(books.size(), 400);
        EXPECT_EQ(books.front().workId, QStringLiteral("w400"));
        EXPECT_EQ(books.back().workId, QStringLiteral("w1"));
    }
    // The limit applies to lists only; the total still includes w0.
    EXPECT_EQ(*awaitOutcome(service.getTotalBookCount()).value, 401);
}

TEST_F(AozoraCatalogueTest, BrokenCatalogueLogsAndAnswersNothing)
{
    {
        // The inner scope closes this connection before the service opens the same file.
        SqliteConnection db(service.databasePath());
        db.executeScript(QStringLiteral("CREATE TABLE other (x);"));
    }
    // Opening succeeds because the file is a valid database. The missing tables show up only when
    // a query runs, and each query then logs the error and answers as if nothing was found.
    ASSERT_FALSE(awaitOutcome(service.initialize()).error);
    LogCollector logs;
    EXPECT_TRUE(search(QStringLiteral("国")).isEmpty());
    EXPECT_TRUE(awaitOutcome(service.getLatestBooks()).value->isEmpty());
    EXPECT_EQ(*awaitOutcome(service.getBookById(QStringLiteral("1"))).value, std::nullopt);
    EXPECT_EQ(*awaitOutcome(service.getTotalBookCount()).value, 0);
    EXPECT_TRUE(logs.contains(QStringLiteral("Error searching Aozora database: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Error fetching latest Aozora books: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Error getting book from Aozora database: ")));
    EXPECT_TRUE(logs.contains(QStringLiteral("Error counting Aozora database: ")));
}

TEST_F(AozoraCatalogueTest, NormalisationMatchesTheNestedReplacements)
{
    // Holds all fifteen old forms once. 邊 and 邉 both become 辺, so the replacement cannot be
    // undone.
    EXPECT_EQ(AozoraDatabaseService::normalizeQuery(QStringLiteral("龍澤邊邉國藏眞廣濱黑澁鐵戶亂步")),
              QStringLiteral("竜沢辺辺国蔵真広浜黒渋鉄戸乱歩"));
    const QString sql = AozoraDatabaseService::normalizedSql(QStringLiteral("title"));
    EXPECT_TRUE(sql.startsWith(QStringLiteral("replace(replace(")));
    // The first pair is the innermost call and the last pair, 步, the outermost, which fixes the
    // order in which the replacements run.
    EXPECT_TRUE(sql.contains(QStringLiteral("replace(title, '龍', '竜')")));
    EXPECT_TRUE(sql.endsWith(QStringLiteral(", '步', '歩')")));
    EXPECT_EQ(sql.count(QStringLiteral("replace(")), 15);
}

// The search uses one SQL function instead of the fifteen nested replace()
// calls; both must give the same text for any value.
TEST(AozoraNormalizeFunction, EqualsTheNestedReplacements)
{
    QTemporaryDir dir;
    // Declared after the directory, so the connection is closed before the directory is deleted.
    SqliteConnection db(dir.filePath(QStringLiteral("n.db")));
    // SQLite functions belong to one connection, so this has to run before the first select that
    // uses aozora_normalize.
    AozoraDatabaseService::registerNormalizeFunction(db);
    // Each %1 is filled with an expression holding one placeholder, which gives four placeholders
    // in all. IS is used because = yields NULL when both sides are NULL, while IS yields 1.
    const QString sql = QStringLiteral("SELECT %1 AS nested, aozora_normalize(?) AS single, "
                                       "%1 IS aozora_normalize(?) AS same")
                            .arg(AozoraDatabaseService::normalizedSql(QStringLiteral("?")));
    // The values cover more than plain text. replace() turns the number 12345 into text, and IS
    // tells text from integer, so the function must return text as well. The emoji lie outside the
    // 16-bit range and test that characters around a replacement survive.
    const std::vector<SqlValue> values{
        SqlValue(QStringLiteral("龍澤邊邉國藏眞廣濱黑澁鐵戶亂步")),
        SqlValue(QStringLiteral("國木田独步の「武藏野」と龍")),
        SqlValue(QStringLiteral("竜沢辺国蔵真広浜黒渋鉄戸乱歩")),
        SqlValue(QStringLiteral("plain ASCII")),
        SqlValue(QStringLiteral("😀國😀")),
        SqlValue(QString()),
        SqlValue(),
        SqlValue(qint64(12345)),
        // Malformed UTF-8: a stray lead byte right before an old form.
        SqlValue(QByteArray("\xe5\xe9\xbe\x8d\xe5", 5)),
    };
    for (const SqlValue &value : values) {
        SCOPED_TRACE(describeSqlValue(value).toStdString());
        // The same value is bound four times, once for each placeholder.
        const std::vector<QueryRow> rows = db.select(sql, {value, value, value, value});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].value(QStringLiteral("same")), SqlValue(qint64(1)));
    }
    // The comparison above would also hold if neither side replaced anything, so this checks a
    // fixed result.
    const std::vector<QueryRow> changed =
        db.select(QStringLiteral("SELECT aozora_normalize(?) AS value"), {SqlValue(QStringLiteral("國の龍"))});
    EXPECT_EQ(changed[0].value(QStringLiteral("value")), SqlValue(QStringLiteral("国の竜")));
}

TEST_F(AozoraCatalogueTest, UninstallClosesAndDeletes)
{
    install(sampleCatalogue());
    // The connection has to be closed before the file is removed, since Windows refuses to delete
    // a file that SQLite holds open.
    ASSERT_TRUE(awaitOutcome(service.uninstall()).finished);
    EXPECT_FALSE(service.isInitialized());
    EXPECT_FALSE(QFileInfo::exists(service.databasePath()));
    EXPECT_FALSE(*awaitOutcome(service.isDbReady()).value);
}

// Unlike uninstall, dispose keeps the file. Queries afterwards answer as they do before
// initialize.
TEST_F(AozoraCatalogueTest, DisposeClosesTheCatalogue)
{
    install(sampleCatalogue());
    service.dispose();
    EXPECT_FALSE(service.isInitialized());
    EXPECT_EQ(*awaitOutcome(service.getTotalBookCount()).value, 0);
    EXPECT_TRUE(QFileInfo::exists(service.databasePath()));
}

TEST_F(AozoraCatalogueTest, RepositorySearchesOnlyAnOpenCatalogue)
{
    writeCatalogue(service.databasePath(), sampleCatalogue());
    AozoraRepository repository(service);
    // Searching through the repository does not open the installed file, so the list is empty
    // although matching works exist.
    EXPECT_TRUE(awaitOutcome(repository.search(QStringLiteral("国"), std::nullopt)).value->isEmpty());
    EXPECT_FALSE(service.isInitialized());

    // The count opens an installed catalogue first.
    EXPECT_EQ(*awaitOutcome(repository.getCatalogCount()).value, 7);
    EXPECT_TRUE(service.isInitialized());
    // Without a filter 国 also finds work 500, but that one is Medium and drops out here.
    EXPECT_EQ(workIds(*awaitOutcome(repository.search(QStringLiteral("国"), S)).value),
              (QStringList{QStringLiteral("200"), QStringLiteral("100")}));
}

// The count tolerates a missing catalogue: it ends with 0 instead of an error and creates no file.
TEST_F(AozoraCatalogueTest, RepositoryCountWithoutCatalogueIsZero)
{
    AozoraRepository repository(service);
    EXPECT_EQ(*awaitOutcome(repository.getCatalogCount()).value, 0);
    EXPECT_FALSE(QFileInfo::exists(service.databasePath()));
}

// The ranges are inclusive and leave no gap: 5000 is Mini and 5001 is Short, 20000 is Short and
// 20001 is Medium, 80000 is Medium and 80001 is Long. An open end has no value, so a caller must
// not read it as 0.
TEST(AozoraContentLengthFilterTest, LabelsBoundsAndNames)
{
    using F = AozoraContentLengthFilter;
    EXPECT_EQ(aozora_content_length::label(F::Mini), QStringLiteral("Mini"));
    EXPECT_EQ(aozora_content_length::label(F::Long), QStringLiteral("Long"));
    EXPECT_EQ(aozora_content_length::minimum(F::Mini), std::nullopt);
    EXPECT_EQ(aozora_content_length::maximum(F::Mini), 5000);
    EXPECT_EQ(aozora_content_length::minimum(F::Short), 5001);
    EXPECT_EQ(aozora_content_length::maximum(F::Short), 20000);
    EXPECT_EQ(aozora_content_length::minimum(F::Medium), 20001);
    EXPECT_EQ(aozora_content_length::maximum(F::Medium), 80000);
    EXPECT_EQ(aozora_content_length::minimum(F::Long), 80001);
    EXPECT_EQ(aozora_content_length::maximum(F::Long), std::nullopt);
    // Names are lower case, unlike the labels, and an unknown name gives no filter instead of a
    // default one.
    EXPECT_EQ(aozora_content_length::fromName(QStringLiteral("medium")), F::Medium);
    EXPECT_EQ(aozora_content_length::fromName(QStringLiteral("huge")), std::nullopt);
}

} // namespace
