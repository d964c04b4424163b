/*
 * Checks how the dictionary manager decides that a dictionary is installed, opens it, deletes it
 * and remembers whether it is enabled. The fixture serves a catalogue of four entries and packages
 * for three of them, and the tests put files in place either through a download from the test
 * server or by hand. They then compare what the manager reports with the files on disk, the stored
 * preferences and the ready flags of the database service. Several tests drop the open handles on
 * purpose, because an installed dictionary answers lookups only after ensureInitialized has opened
 * it.
 */
#include "dictionary_manager_support.h"

#include "support/log_collector.h"

using namespace dictionary_test;

namespace {

class DictionaryStateTest : public DictionaryManagerFixture
{
protected:
    void SetUp() override
    {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        // The two empty arguments are where the other entries name a folder and a database file.
        // The deletion test looks for this dictionary as jmdict_japanese.db directly under the
        // dictionaries folder.
        entries.push_back(entry("jmdict_ja_en", "ja", "jmdict.zip", QString(), QString(), true));
        entries.push_back(entry("cedict_zh_en", "zh", "cedict.zip", "cedict", "cedict.db", true));
        // The 0 has to be spelled out because the name of the second database is the argument
        // after it.
        entries.push_back(entry("wordnet_en_en", "en", "wordnet.zip", "wordnet", "wordnet.db", true, 0,
                                "wordnet_defs.db"));
        // No package is served for this entry, so it can be looked up in the catalogue but not
        // installed here.
        entries.push_back(entry("other_ja", "ja", "other.zip", "other", "other.db", true));
        // The index must be served before load(), since find() returns entries of the loaded
        // catalogue. The packages can follow later because they are fetched only by a download.
        serveIndex(entries);
        makeManager();
        load();
        servePackage(QStringLiteral("jmdict.zip"),
                     bytes(ZipBuilder().add(QStringLiteral("j.db"), database(scratch(), jmdictScript("dog"))).build()));
        servePackage(QStringLiteral("cedict.zip"),
                     bytes(ZipBuilder().add(QStringLiteral("cedict.db"), database(scratch(), cedictScript("dog"))).build()));
        servePackage(QStringLiteral("wordnet.zip"),
                     bytes(ZipBuilder()
                               .add(QStringLiteral("wordnet.db"), database(scratch(), wordnetScript()))
                               .add(QStringLiteral("wordnet_defs.db"), database(scratch(), secondaryScript()))
                               .build()));
    }

    // The assertion leaves only this helper, so after a failed install the calling test is marked
    // as failed but still runs on.
    void install(const QString &id)
    {
        const DownloadRun run = download(find(id));
        ASSERT_TRUE(run.finished) << run.error.value_or(QString()).toStdString();
    }

    QString flagKey(const QString &id) const { return QStringLiteral("dict_downloaded_") + id; }
};

TEST_F(DictionaryStateTest, DatabaseCopiedInByHandCountsAndWritesTheFlag)
{
    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
    EXPECT_FALSE(downloaded(cedict));
    // The flag alone does not count.
    preferences.setBool(flagKey(cedict.id), true);
    EXPECT_FALSE(downloaded(cedict));
    // The flag is cleared again so that finding it set further down proves the check itself wrote
    // it.
    preferences.remove(flagKey(cedict.id));

    // Folder and file name must match the catalogue entry, "cedict" and "cedict.db". The folder is
    // made first because opening a QFile for writing does not create missing parent folders.
    QDir().mkpath(QDir(dictionaries()).filePath(QStringLiteral("cedict")));
    QFile file(QDir(dictionaries()).filePath(QStringLiteral("cedict/cedict.db")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(database(scratch(), cedictScript(QStringLiteral("dog"))));
    // Closing flushes the buffered bytes, so the check below sees the whole database.
    file.close();
    EXPECT_TRUE(downloaded(cedict));
    // Depends on the downloaded() call just before it, the only step since the removal that can
    // have stored the flag.
    EXPECT_EQ(preferences.getBool(flagKey(cedict.id)), true);
    EXPECT_EQ(awaitOutcome(manager->getDownloadedDictionaries(DetectedLanguage::chinese)).value.value().size(), 1);
}

TEST_F(DictionaryStateTest, EnsureInitializedPerEngine)
{
    const AppDictionary jmdict = find(QStringLiteral("jmdict_ja_en"));
    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
    const AppDictionary wordnet = find(QStringLiteral("wordnet_en_en"));
    const AppDictionary other = find(QStringLiteral("other_ja"));

    // Not installed: false, nothing opened.
    EXPECT_FALSE(awaitOutcome(manager->ensureInitialized(jmdict)).value.value());
    EXPECT_FALSE(awaitOutcome(manager->ensureInitialized(cedict)).value.value());
    // An identifier of no known engine: true without opening anything.
    EXPECT_TRUE(awaitOutcome(manager->ensureInitialized(other)).value.value());
    // Three calls have been made by now, one of them returning true, and still neither ready flag
    // may be set.
    EXPECT_FALSE(databaseService->isJmdictReady());
    EXPECT_FALSE(databaseService->isDictionaryReady());

    install(jmdict.id);
    install(cedict.id);
    install(wordnet.id);
    // Closes whatever the installs left open, so the ready flags below can only come from
    // ensureInitialized.
    databaseService->dispose();
    EXPECT_TRUE(awaitOutcome(manager->ensureInitialized(jmdict)).value.value());
    EXPECT_TRUE(databaseService->isJmdictReady());
    EXPECT_TRUE(awaitOutcome(manager->ensureInitialized(cedict)).value.value());
    EXPECT_TRUE(databaseService->isDictionaryReady());
    EXPECT_EQ(manager->lookupWord(QStringLiteral("狗"), cedict).size(), 1);
    EXPECT_TRUE(awaitOutcome(manager->ensureInitialized(wordnet)).value.value());
    EXPECT_EQ(manager->lookupCandidatesByPriority({QStringLiteral("dog")}, wordnet).size(), 1);

    // A folder where the database should be: not installed.
    QFile::remove(QDir(dictionaries()).filePath(QStringLiteral("cedict/cedict.db")));
    // The path now exists but is a directory, so a test for mere existence would wrongly accept
    // it.
    QDir().mkpath(QDir(dictionaries()).filePath(QStringLiteral("cedict/cedict.db")));
    // Without this, the handle opened earlier could still make the dictionary look ready.
    databaseService->dispose();
    EXPECT_FALSE(awaitOutcome(manager->ensureInitialized(cedict)).value.value());
}

TEST_F(DictionaryStateTest, WordnetNeedsBothFiles)
{
    const AppDictionary wordnet = find(QStringLiteral("wordnet_en_en"));
    install(wordnet.id);
    EXPECT_TRUE(downloaded(wordnet));
    EXPECT_TRUE(QFileInfo(QDir(dictionaries()).filePath(QStringLiteral("wordnet/wordnet_defs.db"))).isFile());
    // The main database stays in place, so the missing second file is the only cause of the two
    // refusals below.
    QFile::remove(QDir(dictionaries()).filePath(QStringLiteral("wordnet/wordnet_defs.db")));
    EXPECT_FALSE(downloaded(wordnet));
    EXPECT_FALSE(awaitOutcome(manager->ensureInitialized(wordnet)).value.value());
}

TEST_F(DictionaryStateTest, DeletingJmdictClosesEveryHandle)
{
    const AppDictionary jmdict = find(QStringLiteral("jmdict_ja_en"));
    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
    install(jmdict.id);
    install(cedict.id);
    // Both dictionaries are opened first; otherwise the cleared ready flags after the deletion
    // would prove nothing.
    ASSERT_TRUE(awaitOutcome(manager->ensureInitialized(jmdict)).value.value());
    ASSERT_TRUE(awaitOutcome(manager->ensureInitialized(cedict)).value.value());

    const auto deleted = awaitOutcome(manager->deleteDictionary(jmdict));
    ASSERT_FALSE(deleted.error);
    EXPECT_FALSE(databaseService->isJmdictReady());
    // Cedict was not deleted, yet its handle is closed too. Its files are untouched, so it still
    // counts as downloaded below and only needs ensureInitialized again.
    EXPECT_FALSE(databaseService->isDictionaryReady());
    EXPECT_FALSE(QFileInfo::exists(QDir(dictionaries()).filePath(QStringLiteral("jmdict_japanese.db"))));
    EXPECT_EQ(preferences.getBool(flagKey(jmdict.id)), false);
    EXPECT_FALSE(downloaded(jmdict));
    EXPECT_TRUE(downloaded(cedict));
}

TEST_F(DictionaryStateTest, RemovalFailuresAreReported)
{
    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
    install(cedict.id);
    const QString folder = QDir(dictionaries()).filePath(QStringLiteral("cedict"));
    // Refuses exactly the dictionary's own folder. The path is captured by value because the
    // manager keeps the callback beyond this statement.
    manager->refuseRemoval = [folder](const QString &path) { return path == folder; };
    LogCollector logs;
    const auto refused = awaitOutcome(manager->deleteDictionary(cedict));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error, QStringLiteral("Cannot delete ") + folder);
    // The caller gets the bare message, while the log carries the same text behind a prefix.
    EXPECT_TRUE(logs.contains(QStringLiteral("Error deleting dictionary: Cannot delete ")));
    // Still installed, and still said so.
    EXPECT_EQ(preferences.getBool(flagKey(cedict.id)), true);
    EXPECT_TRUE(downloaded(cedict));
    EXPECT_EQ(manager->lookupWord(QStringLiteral("狗"), cedict).size(), 0); // handles closed
    EXPECT_TRUE(awaitOutcome(manager->ensureInitialized(cedict)).value.value());

    // A reinstall whose old folder cannot be removed still succeeds, and
    // one whose staging folder cannot be removed reports its own failure.
    manager->refuseRemoval = [](const QString &path) { return path.contains(QStringLiteral(".cedict.old-")); };
    install(cedict.id);
    // Drops the sound cedict.zip so that the next download gets the bad package. The local copy of
    // the catalogue entry stays usable although the index served now is empty.
    server.clearRoutes();
    serveIndex(nlohmann::ordered_json::array());
    // The entry name climbs out of the folder it would be unpacked into, so the archive must be
    // rejected for its path.
    servePackage(QStringLiteral("cedict.zip"), bytes(ZipBuilder().add(QStringLiteral("../evil"), "x").build()));
    manager->refuseRemoval = [](const QString &path) { return path.contains(QStringLiteral(".cedict.part-")); };
    const DownloadRun failed = download(cedict);
    EXPECT_EQ(failed.error, QStringLiteral("Invalid path in dictionary archive: ../evil"));
    EXPECT_TRUE(downloaded(cedict));

    // An empty callback lifts the refusal, so the same deletion that failed above can now go
    // through.
    manager->refuseRemoval = nullptr;
    const auto removed = awaitOutcome(manager->deleteDictionary(cedict));
    EXPECT_FALSE(removed.error);
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_EQ(preferences.getBool(flagKey(cedict.id)), false);
    EXPECT_FALSE(downloaded(cedict));
}

TEST_F(DictionaryStateTest, EnabledFlagSurvivesAReinstall)
{
    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
    // Nothing is installed and no choice has been stored yet, so enabled is the default.
    EXPECT_TRUE(awaitOutcome(manager->isDictionaryEnabled(cedict)).value.value());
    install(cedict.id);
    EXPECT_EQ(awaitOutcome(manager->getEnabledDictionaries(DetectedLanguage::chinese)).value.value().size(), 1);
    awaitOutcome(manager->setDictionaryEnabled(cedict, false));
    EXPECT_EQ(preferences.getBool(QStringLiteral("dict_enabled_cedict_zh_en")), false);
    EXPECT_TRUE(awaitOutcome(manager->getEnabledDictionaries(DetectedLanguage::chinese)).value.value().isEmpty());

    ASSERT_FALSE(awaitOutcome(manager->deleteDictionary(cedict)).error);
    install(cedict.id);
    EXPECT_FALSE(awaitOutcome(manager->isDictionaryEnabled(cedict)).value.value());
    // Downloaded and enabled are separate states: after the reinstall the first list holds one
    // dictionary and the second holds none.
    EXPECT_EQ(awaitOutcome(manager->getDownloadedDictionaries(DetectedLanguage::chinese)).value.value().size(), 1);
    EXPECT_TRUE(awaitOutcome(manager->getEnabledDictionaries(DetectedLanguage::chinese)).value.value().isEmpty());
}

} // namespace
