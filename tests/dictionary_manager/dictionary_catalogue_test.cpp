/*
 * Tests the dictionary catalogue: how language codes are read, which archive paths are accepted,
 * and how the list of dictionaries is loaded, filtered and kept for offline use. The catalogue
 * tests serve an index from a local test server with serveIndex(), create a manager with
 * makeManager() and fetch with load(), in that order. Stored preferences and the last fetched
 * catalogue outlive a single manager, which the preference and offline checks rely on.
 */
#include "dictionary_manager_support.h"

#include "support/log_collector.h"

using namespace dictionary_test;

namespace {

struct LanguageCase
{
    const char *source;
    DetectedLanguage expected;
};

TEST(AppDictionaryTest, ParsesSourceLanguages)
{
    // Case, surrounding blanks and the choice of hyphen or underscore make no difference. Taiwan,
    // Hong Kong, Macau and Hant mean traditional Chinese; plain "zh" does not. "de" is read as
    // unknown although DetectedLanguage has a value for German.
    const LanguageCase cases[] = {
        {"zh_TW", DetectedLanguage::chineseTraditional}, {"zh-Hant", DetectedLanguage::chineseTraditional},
        {"zh-hk", DetectedLanguage::chineseTraditional}, {"ZH_MO", DetectedLanguage::chineseTraditional},
        {"zh-Hans", DetectedLanguage::chinese},          {"zh", DetectedLanguage::chinese},
        {"zh_CN", DetectedLanguage::chinese},            {"Japanese", DetectedLanguage::japanese},
        {"JAPANESE", DetectedLanguage::japanese},        {" ja ", DetectedLanguage::japanese},
        {"en", DetectedLanguage::english},               {"es", DetectedLanguage::spanish},
        {"French", DetectedLanguage::french},            {"de", DetectedLanguage::unknown},
        {"", DetectedLanguage::unknown},
    };
    for (const LanguageCase &c : cases)
        EXPECT_EQ(AppDictionary::_parseLanguage(QString::fromUtf8(c.source)), c.expected) << c.source;
}

TEST(AppDictionaryTest, ArchivePathGuard)
{
    const QString target = QStringLiteral("/d/dictionaries/cedict");
    EXPECT_EQ(DictionaryManager::_safeArchiveOutputPath(target, QStringLiteral("a/./b.db")),
              QStringLiteral("/d/dictionaries/cedict/a/b.db"));
    // Going up is allowed as long as the result stays inside the target: a/.. leads back to the
    // target itself.
    EXPECT_EQ(DictionaryManager::_safeArchiveOutputPath(target, QStringLiteral("a/../b.db")),
              QStringLiteral("/d/dictionaries/cedict/b.db"));
    // What counts is where the path ends. "a/../.." arrives at /d/dictionaries, one level above
    // the target, and is refused, as is any absolute path in this list.
    for (const char *bad : {"../evil", "..", "a/../..", "a/../../b", "/abs", "/"}) {
        // Caught by hand because the message is checked as well; it must repeat the path as it was
        // given, not a cleaned form.
        try {
            DictionaryManager::_safeArchiveOutputPath(target, QString::fromUtf8(bad));
            ADD_FAILURE() << bad << " was accepted";
        } catch (const std::exception &error) {
            EXPECT_EQ(QString::fromUtf8(error.what()), QStringLiteral("Invalid path in dictionary archive: ")
                                                           + QString::fromUtf8(bad));
        }
    }
}

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class DictionaryCatalogueTest : public DictionaryManagerFixture
{
};

TEST_F(DictionaryCatalogueTest, ListsEntriesPerLanguage)
{
    // Covers entries with and without a download path for Japanese and Chinese, one for
    // traditional Chinese only, and one whose language is not recognised.
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    entries.push_back(entry("jmdict_ja_en", "Japanese", "dict/jmdict.zip", QString(), QString(), true, 1000));
    entries.push_back(entry("ja_no_path", "ja", QString(), "janp", "janp.db", true));
    entries.push_back(entry("cedict_zh_en", "zh-Hans", "dict/cedict.zip", "cedict", "cedict.db", true, 2000));
    entries.push_back(entry("zh_no_path", "zh", QString(), "zhnp", "zhnp.db", false));
    entries.push_back(entry("tw_only", "zh_TW", "dict/tw.zip", "tw", "tw.db", true));
    entries.push_back(entry("de_dict", "de", "dict/de.zip", "de", "de.db", true));
    serveIndex(entries);
    makeManager();
    // Has to exist before load() to catch the message. All six entries are counted, including
    // those that the language lists leave out later.
    LogCollector logs;
    load();
    EXPECT_TRUE(manager->isLoaded());
    EXPECT_TRUE(logs.contains(QStringLiteral("DictionaryManager: Loaded 6 dictionaries from resource index")));

    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
    EXPECT_EQ(cedict.name, QStringLiteral("cedict_zh_en name"));
    EXPECT_EQ(cedict.language, DetectedLanguage::chinese);
    EXPECT_EQ(cedict.targetLanguage, QStringLiteral("en"));
    // The entry holds a relative path, which is appended to the server address and /packs/.
    EXPECT_EQ(cedict.downloadUrl, server.baseUrl().toString() + QStringLiteral("/packs/dict/cedict.zip"));
    EXPECT_TRUE(cedict.isAvailable);
    EXPECT_EQ(cedict.downloadSizeBytes, 2000);
    // The entry was given 2000 as its size; the extracted size expected is three times that.
    EXPECT_EQ(cedict.extractedSizeBytes, 6000);
    EXPECT_EQ(cedict.dbName, QStringLiteral("cedict.db"));
    EXPECT_EQ(cedict.dictDirName, QStringLiteral("cedict"));
    EXPECT_TRUE(cedict.needUnzip);

    const auto ids = [](const QList<AppDictionary> &list) {
        QStringList out;
        for (const AppDictionary &d : list)
            out << d.id;
        return out;
    };
    // A Japanese entry without a path is left out; a Chinese one stays, unavailable.
    EXPECT_EQ(ids(manager->getDictionariesForLanguage(DetectedLanguage::japanese)),
              QStringList{QStringLiteral("jmdict_ja_en")});
    // Both Chinese variants get the same list, taken from the entries read as plain Chinese.
    // tw_only, read as traditional, is in neither.
    const QStringList chinese{QStringLiteral("cedict_zh_en"), QStringLiteral("zh_no_path")};
    EXPECT_EQ(ids(manager->getDictionariesForLanguage(DetectedLanguage::chinese)), chinese);
    EXPECT_EQ(ids(manager->getDictionariesForLanguage(DetectedLanguage::chineseTraditional)), chinese);
    const AppDictionary noPath = find(QStringLiteral("zh_no_path"));
    EXPECT_FALSE(noPath.isAvailable);
    EXPECT_TRUE(noPath.downloadUrl.isEmpty());
    // An unrecognised code does not drop an entry: the German dictionary is listed under unknown.
    EXPECT_EQ(ids(manager->getDictionariesForLanguage(DetectedLanguage::unknown)), QStringList{QStringLiteral("de_dict")});

    EXPECT_TRUE(manager->hasSupportedDictionaries(DetectedLanguage::japanese));
    EXPECT_TRUE(manager->hasSupportedDictionaries(DetectedLanguage::chineseTraditional));
    EXPECT_FALSE(manager->hasSupportedDictionaries(DetectedLanguage::english));

    // Preferred: a stored id of the language, else the first entry.
    EXPECT_FALSE(awaitOutcome(manager->hasPreferredDictionary(DetectedLanguage::chinese)).value.value());
    // With nothing stored, a preferred dictionary is still returned, the first of the list,
    // although hasPreferredDictionary() has just said no.
    EXPECT_EQ(awaitOutcome(manager->getPreferredDictionary(DetectedLanguage::chinese)).value.value()->id,
              QStringLiteral("cedict_zh_en"));
    // A stored choice wins over the first entry even when it has no download, as here.
    preferences.setString(QStringLiteral("preferred_dict_chinese"), QStringLiteral("zh_no_path"));
    EXPECT_TRUE(awaitOutcome(manager->hasPreferredDictionary(DetectedLanguage::chinese)).value.value());
    EXPECT_EQ(awaitOutcome(manager->getPreferredDictionary(DetectedLanguage::chinese)).value.value()->id,
              QStringLiteral("zh_no_path"));
    // This id exists but belongs to Japanese, so it is ignored and the first Chinese entry is
    // returned again.
    preferences.setString(QStringLiteral("preferred_dict_chinese"), QStringLiteral("jmdict_ja_en"));
    EXPECT_EQ(awaitOutcome(manager->getPreferredDictionary(DetectedLanguage::chinese)).value.value()->id,
              QStringLiteral("cedict_zh_en"));
    // A language without entries has no preferred dictionary (not another language's).
    EXPECT_FALSE(awaitOutcome(manager->getPreferredDictionary(DetectedLanguage::korean)).value.value());

    // Loaded once.
    const int requests = server.requestCount();
    load();
    EXPECT_EQ(server.requestCount(), requests);
}

TEST_F(DictionaryCatalogueTest, EmptyCatalogue)
{
    // An index without entries is still a successful load, so isLoaded() is true, unlike after the
    // HTTP errors below.
    serveIndex(nlohmann::ordered_json::array());
    makeManager();
    load();
    EXPECT_TRUE(manager->isLoaded());
    for (DetectedLanguage language : {DetectedLanguage::japanese, DetectedLanguage::chinese,
                                      DetectedLanguage::english, DetectedLanguage::unknown}) {
        EXPECT_TRUE(manager->getDictionariesForLanguage(language).isEmpty());
        EXPECT_FALSE(manager->hasSupportedDictionaries(language));
        EXPECT_FALSE(awaitOutcome(manager->getPreferredDictionary(language)).value.value());
        EXPECT_TRUE(awaitOutcome(manager->getDownloadedDictionaries(language)).value.value().isEmpty());
    }
}

TEST_F(DictionaryCatalogueTest, OfflineFallsBackToTheLastCatalogueThenFetchesAgain)
{
    nlohmann::ordered_json entries = nlohmann::ordered_json::array();
    entries.push_back(entry("cedict_zh_en", "zh", "dict/cedict.zip", "cedict", "cedict.db", true));
    serveIndex(entries);
    makeManager();
    load();
    // This successful load leaves behind the copy that the next manager falls back to.
    ASSERT_EQ(manager->resources().size(), 1);

    // A new window without network.
    server.clearRoutes();
    // The routes are cleared first, so the index answers with 503 and nothing from the earlier
    // setup is served.
    serveIndex(nlohmann::ordered_json::array(), 503);
    // The new manager has fetched nothing itself, so whatever it lists comes from the stored copy.
    makeManager();
    LogCollector logs;
    load();
    EXPECT_TRUE(logs.contains(QStringLiteral("DictionaryManager: Failed to load resources: ")));
    // The fallback does not count as loaded. That is why the later load() goes to the server again
    // and does not return at once.
    EXPECT_FALSE(manager->isLoaded());
    EXPECT_EQ(manager->loadError(), QStringLiteral("Failed to fetch resource index: HTTP 503"));
    ASSERT_EQ(manager->resources().size(), 1);
    EXPECT_EQ(manager->resources().first().id, QStringLiteral("cedict_zh_en"));
    // Folder name and language must survive storing too, since look-ups and the language lists
    // depend on them.
    EXPECT_EQ(manager->resources().first().dictDirName, QStringLiteral("cedict"));
    EXPECT_EQ(manager->resources().first().language, DetectedLanguage::chinese);
    EXPECT_TRUE(manager->hasSupportedDictionaries(DetectedLanguage::chinese));

    // Back online: the next call fetches and replaces the fallback.
    server.clearRoutes();
    // The entries still hold the first dictionary, so the new index has two, and a count of two
    // shows that it replaced the fallback and was not added to it.
    entries.push_back(entry("wordnet_en_en", "en", "dict/wordnet.zip", "wordnet", "wordnet.db", true));
    serveIndex(entries);
    load();
    EXPECT_TRUE(manager->isLoaded());
    EXPECT_TRUE(manager->loadError().isEmpty());
    EXPECT_EQ(manager->resources().size(), 2);
}

TEST_F(DictionaryCatalogueTest, WithoutCacheAFailedLoadLeavesTheCatalogueEmpty)
{
    // No earlier load succeeded in this test, so there is no stored copy to fall back to.
    serveIndex(nlohmann::ordered_json::array(), 500);
    makeManager();
    load();
    EXPECT_FALSE(manager->isLoaded());
    EXPECT_TRUE(manager->resources().isEmpty());
}

} // namespace
