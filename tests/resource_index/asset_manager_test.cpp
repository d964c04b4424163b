/*
 * Checks the manager that downloads a JSON index of resources, parses it, answers queries about it
 * and keeps a copy in the preferences. Each test uses a fake HTTP server, a clock moved by hand
 * and a preferences file in a temporary folder, so no real network or waiting for cache expiry is
 * involved. A test sets up the server's answer, makes a manager and waits for its load to finish;
 * the number of requests then tells a download from a cached or shared result. Failed loads must
 * leave the earlier list usable and must be reported to every caller waiting on them.
 */
#include "services/asset_manager.h"
#include "platform/preferences_store.h"
#include "support/fake_clock.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// Three entries, two of them dictionaries. The last has no relative_path, which makes it
// unavailable for download, and root_path ends in a slash to test how the two parts of a URL are
// joined.
const QByteArray sampleIndex = R"({
  "cloudflare_resources": {
    "root_path": "https://cdn.example.test/packs/",
    "resources": [
      {"type": "dictionary", "id": "jmdict_en", "name": "Japanese-English", "relative_path": "dict/jmdict.zip",
       "need_unzip": true, "source_language": "ja", "target_language": "en", "db_name": "jmdict.db",
       "secondary_db_name": "kanji.db", "dict_dir_name": "jmdict", "download_size_bytes": 52428800,
       "extracted_size_bytes": 157286400},
      {"type": "catalogue", "id": "aozora_works_index", "relative_path": "aozora/index.zip"},
      {"type": "dictionary", "id": "cedict", "name": "Chinese-English"}
    ]
  }
})";

class AssetManagerTest : public ::testing::Test
{
protected:
    AssetManagerTest()
        : preferences(home.root() + QStringLiteral("/preferences.ini"))
    {
    }

    // Points the manager at the fake server. No load is started here, so a test can still change
    // the routes or the preferences before its first loadIndex().
    std::unique_ptr<AssetManager> makeManager()
    {
        BackendEndpoints endpoints;
        endpoints.resourceHostUrl = server.baseUrl().toString();
        return std::make_unique<AssetManager>(preferences, endpoints, clock);
    }

    void serve(const QByteArray &body, int status = 200)
    {
        // Old routes are cleared so that a second call replaces the earlier answer. The request
        // count is not reset by this, and tests that call it twice count on from the first load.
        server.clearRoutes();
        server.on("GET", "/resources_index.json", FakeResponse::json(status, body));
    }

    // The order of these members matters: they are constructed from top to bottom, and preferences
    // takes its path from home. They are destroyed in reverse, so the folder outlives the store
    // that uses it.
    TempDocuments home;
    FakeHttpServer server;
    FakeClock clock{QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC)};
    PreferencesStore preferences;
};

TEST_F(AssetManagerTest, LoadsIndexAndAnswersQueries)
{
    serve(sampleIndex);
    auto manager = makeManager();
    const auto loaded = awaitOutcome(manager->loadIndex());
    // The message after << is evaluated only when the assertion fails, which is just when the
    // error holds a text to read.
    ASSERT_FALSE(loaded.error) << loaded.error->toStdString();
    EXPECT_TRUE(manager->isLoaded());
    EXPECT_EQ(manager->rootPath(), QStringLiteral("https://cdn.example.test/packs/"));

    const QList<ResourceEntry> dictionaries = manager->getDictionaryResources();
    // The catalogue entry is filtered out, and the dictionaries keep their order in the index. The
    // size is asserted because the lines below index into the list.
    ASSERT_EQ(dictionaries.size(), 2);
    const ResourceEntry &jmdict = dictionaries[0];
    EXPECT_EQ(jmdict.id, QStringLiteral("jmdict_en"));
    EXPECT_TRUE(jmdict.needUnzip);
    EXPECT_EQ(jmdict.secondaryDbName, QStringLiteral("kanji.db"));
    EXPECT_EQ(jmdict.downloadSizeBytes, 52428800);
    EXPECT_EQ(jmdict.extractedSizeBytes, 157286400);
    EXPECT_TRUE(jmdict.isAvailable());
    // Exactly one slash between the root (which ends in one) and the path.
    EXPECT_EQ(manager->getDownloadUrl(jmdict), QStringLiteral("https://cdn.example.test/packs/dict/jmdict.zip"));

    const ResourceEntry &cedict = dictionaries[1];
    EXPECT_FALSE(cedict.isAvailable());
    // An entry without a path gives an empty URL and not the bare root, which would look like a
    // valid address.
    EXPECT_EQ(manager->getDownloadUrl(cedict), QString());

    ASSERT_TRUE(manager->getResource(QStringLiteral("aozora_works_index")));
    EXPECT_EQ(manager->getResource(QStringLiteral("aozora_works_index"))->type, QStringLiteral("catalogue"));
    EXPECT_FALSE(manager->getResource(QStringLiteral("gutenberg_index")));

    // Loaded once; a second call does not fetch again, force does.
    awaitOutcome(manager->loadIndex());
    EXPECT_EQ(server.requestCount(), 1);
    awaitOutcome(manager->loadIndex(true));
    EXPECT_EQ(server.requestCount(), 2);
    // The cache keeps the response body as it was received, not a re-encoded form, and its time is
    // in milliseconds since the epoch taken from the injected clock.
    EXPECT_EQ(preferences.getString(AssetManager::cacheKey), QString::fromUtf8(sampleIndex));
    EXPECT_EQ(preferences.getInt(AssetManager::cacheTimeKey), clock.now().toMSecsSinceEpoch());
}

TEST_F(AssetManagerTest, WithoutRootPathTheHostIsTheRoot)
{
    // This entry has only an id and a path. The server's base URL stands in for the root, and a
    // slash is put between the two.
    serve(R"({"cloudflare_resources": {"resources": [{"id": "a", "relative_path": "a.zip"}]}})");
    auto manager = makeManager();
    awaitOutcome(manager->loadIndex());
    EXPECT_EQ(manager->getDownloadUrl(*manager->getResource(QStringLiteral("a"))),
              server.baseUrl().toString() + QStringLiteral("/a.zip"));
}

// A missing resources key counts as an empty list, whereas one of the wrong type is an error, as
// the resources_not_array case below shows.
TEST_F(AssetManagerTest, IndexWithoutResourcesIsEmptyButLoaded)
{
    serve(R"({"cloudflare_resources": {"root_path": "https://cdn.example.test"}})");
    auto manager = makeManager();
    EXPECT_FALSE(awaitOutcome(manager->loadIndex()).error);
    EXPECT_TRUE(manager->isLoaded());
    EXPECT_TRUE(manager->resources().isEmpty());
}

struct BadIndexCase
{
    const char *name;
    int status;
    QByteArray body;
    QString error; // empty: any error
};

// Uses WithParamInterface because the fixture already derives from ::testing::Test; TestWithParam
// would bring in that base a second time.
class BadIndexTest : public AssetManagerTest, public ::testing::WithParamInterface<BadIndexCase>
{
};

TEST_P(BadIndexTest, FailsAndKeepsThePreviousList)
{
    const BadIndexCase &c = GetParam();
    // A good index is loaded first, so there is a list and a root path that the failing reload
    // could wrongly overwrite.
    serve(sampleIndex);
    auto manager = makeManager();
    ASSERT_FALSE(awaitOutcome(manager->loadIndex()).error);

    serve(c.body, c.status);
    // The reload is forced, since a manager that is already loaded returns without asking the
    // server.
    const auto reload = awaitOutcome(manager->loadIndex(true));
    ASSERT_TRUE(reload.error);
    if (!c.error.isEmpty()) {
        EXPECT_EQ(*reload.error, c.error);
    }
    EXPECT_EQ(manager->resources().size(), 3);
    EXPECT_EQ(manager->rootPath(), QStringLiteral("https://cdn.example.test/packs/"));
    // The loading flag must be cleared on failure too, or the manager would go on looking busy
    // after the reload had ended.
    EXPECT_FALSE(manager->isLoading());
}

// The 404 case has a body that parses, and its exact text shows that the status is what gets
// reported. In entry_wrong_type the first entry is good and the second bad: the whole index has to
// be refused, with neither entry "a" nor the new root taken over.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadIndexTest,
    ::testing::Values(
        BadIndexCase{"not_found", 404, "{}", QStringLiteral("Failed to fetch resource index: HTTP 404")},
        BadIndexCase{"not_json", 200, "<html>", QString()},
        BadIndexCase{"no_section", 200, R"({"resources": []})", QString()},
        BadIndexCase{"section_not_object", 200, R"({"cloudflare_resources": []})", QString()},
        BadIndexCase{"root_not_string", 200, R"({"cloudflare_resources": {"root_path": 3, "resources": []}})",
                     QString()},
        BadIndexCase{"resources_not_array", 200, R"({"cloudflare_resources": {"resources": {}}})", QString()},
        BadIndexCase{"entry_wrong_type", 200,
                     R"({"cloudflare_resources": {"root_path": "https://x", "resources": [{"id": "a"}, {"need_unzip": "yes"}]}})",
                     QString()}),
    [](const auto &info) { return std::string(info.param.name); });

struct EntryTypeCase
{
    const char *name;
    const char *json;
};

class ResourceEntryTypeTest : public ::testing::TestWithParam<EntryTypeCase>
{
};

TEST_P(ResourceEntryTypeTest, WrongTypeIsRejected)
{
    // The exception type matters. The JSON library's own exceptions derive from std::exception and
    // not from std::runtime_error, so neither a type error let through from it nor a mistyped
    // sample would pass.
    EXPECT_THROW(ResourceEntry::fromJson(nlohmann::json::parse(GetParam().json)), std::runtime_error);
}

// Values are not converted: the text "true" is no boolean, "12" is no size, and 1.5 is refused
// rather than cut to 1.
INSTANTIATE_TEST_SUITE_P(Cases, ResourceEntryTypeTest,
                         ::testing::Values(EntryTypeCase{"id_number", R"({"id": 5})"},
                                           EntryTypeCase{"unzip_text", R"({"need_unzip": "true"})"},
                                           EntryTypeCase{"size_text", R"({"download_size_bytes": "12"})"},
                                           EntryTypeCase{"size_fraction", R"({"extracted_size_bytes": 1.5})"},
                                           EntryTypeCase{"not_object", R"(["id"])"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ResourceEntryTest, MissingAndNullKeysTakeDefaults)
{
    // An explicit null is treated like an absent key, so the name keeps its default instead of
    // failing the type check.
    const ResourceEntry entry = ResourceEntry::fromJson(nlohmann::json::parse(R"({"id": "x", "name": null})"));
    ResourceEntry expected;
    expected.id = QStringLiteral("x");
    EXPECT_EQ(entry, expected);
}

TEST_F(AssetManagerTest, FirstLoadDropsTheCacheAndFetches)
{
    // The stored copy is valid and has an age of zero, but lists no resources. If the first load
    // used it there would be no request and an empty list, not one request and three entries.
    preferences.setString(AssetManager::cacheKey, QString::fromUtf8(R"({"cloudflare_resources": {}})"));
    preferences.setInt(AssetManager::cacheTimeKey, clock.now().toMSecsSinceEpoch());
    serve(sampleIndex);
    auto manager = makeManager();
    ASSERT_FALSE(awaitOutcome(manager->loadIndex()).error);
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_EQ(manager->resources().size(), 3);
}

// The first load fails; meanwhile another window stores a fresh copy. The
// next load uses that copy while it is younger than 15 minutes.
struct CacheAgeCase
{
    const char *name;
    qint64 ageSeconds;
    bool usesCache;
};

class CacheAgeTest : public AssetManagerTest, public ::testing::WithParamInterface<CacheAgeCase>
{
};

TEST_P(CacheAgeTest, LaterLoadUsesAnotherWindowsCopyWhileFresh)
{
    // The failed load uses up the manager's first load, which ignores the cache, and leaves it
    // unloaded. The later call therefore needs no force to try again.
    serve("{}", 500);
    auto manager = makeManager();
    ASSERT_TRUE(awaitOutcome(manager->loadIndex()).error);
    ASSERT_EQ(server.requestCount(), 1);

    const QByteArray othersCopy =
        R"({"cloudflare_resources": {"root_path": "https://cached.test", "resources": [{"id": "cached"}]}})";
    preferences.setString(AssetManager::cacheKey, QString::fromUtf8(othersCopy));
    preferences.setInt(AssetManager::cacheTimeKey, clock.now().toMSecsSinceEpoch());
    // Ages the copy by moving the clock, without any real waiting.
    clock.advanceSeconds(GetParam().ageSeconds);
    // The server now answers properly, so the later load succeeds either way. Only the request
    // count and the contents show which source was used.
    serve(sampleIndex);

    ASSERT_FALSE(awaitOutcome(manager->loadIndex()).error);
    if (GetParam().usesCache) {
        EXPECT_EQ(server.requestCount(), 1);
        EXPECT_TRUE(manager->getResource(QStringLiteral("cached")));
        EXPECT_EQ(manager->rootPath(), QStringLiteral("https://cached.test"));
    } else {
        EXPECT_EQ(server.requestCount(), 2);
        EXPECT_FALSE(manager->getResource(QStringLiteral("cached")));
        EXPECT_EQ(manager->resources().size(), 3);
    }
    EXPECT_TRUE(manager->isLoaded());
}

// The limit is exclusive: 899 seconds still uses the copy, 900 seconds fetches.
INSTANTIATE_TEST_SUITE_P(Cases, CacheAgeTest,
                         ::testing::Values(CacheAgeCase{"fourteen_fifty_nine", 14 * 60 + 59, true},
                                           CacheAgeCase{"fifteen_minutes", 15 * 60, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AssetManagerTest, ConcurrentLoadsShareOneRequestAndItsOutcome)
{
    // The delay keeps the request open long enough for the second call to arrive while the first
    // is running. The route is set directly because serve() takes no delay.
    FakeResponse slow = FakeResponse::json(200, sampleIndex);
    slow.delayBeforeResponse = std::chrono::milliseconds(200);
    server.on("GET", "/resources_index.json", slow);
    auto manager = makeManager();

    QCoro::Task<> first = manager->loadIndex();
    // The loading flag is already set before anything awaits the task, so the work begins with the
    // call itself.
    EXPECT_TRUE(manager->isLoading());
    QCoro::Task<> second = manager->loadIndex();
    // The second task is awaited first. If it returned early, the list would still be empty when
    // its size is checked below.
    const auto secondOutcome = awaitOutcome(std::move(second));
    // The second caller returns only once the index is there.
    EXPECT_TRUE(secondOutcome.finished);
    EXPECT_FALSE(secondOutcome.error);
    EXPECT_EQ(manager->resources().size(), 3);
    EXPECT_TRUE(awaitOutcome(std::move(first)).finished);
    EXPECT_EQ(server.requestCount(), 1);
}

// A caller that joins a running load must get that load's error. If it were told only that the
// load had ended, it would take an empty manager for a loaded one.
TEST_F(AssetManagerTest, ConcurrentCallersAllSeeTheFailure)
{
    FakeResponse slow = FakeResponse::json(404, "{}");
    slow.delayBeforeResponse = std::chrono::milliseconds(100);
    server.on("GET", "/resources_index.json", slow);
    auto manager = makeManager();

    QCoro::Task<> first = manager->loadIndex();
    QCoro::Task<> second = manager->loadIndex();
    const auto secondOutcome = awaitOutcome(std::move(second));
    const auto firstOutcome = awaitOutcome(std::move(first));
    ASSERT_TRUE(firstOutcome.error);
    ASSERT_TRUE(secondOutcome.error);
    EXPECT_EQ(*secondOutcome.error, QStringLiteral("Failed to fetch resource index: HTTP 404"));
    // The second caller shares the failure and does not retry, so there is still only one request.
    EXPECT_EQ(server.requestCount(), 1);
    EXPECT_FALSE(manager->isLoaded());
}

} // namespace
