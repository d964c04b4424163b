/*
 * Runs real downloads from the fake server through the manager and checks the events they send,
 * the files they leave and the dictionaries they install. A test serves the catalogue first, which
 * also makes and loads the manager, then queues a package and starts the download. The shared
 * helpers prove an install by opening the database and looking up a word, not by files alone.
 * Failure tests start from working installs and check that these still answer, that no staging
 * files stay behind and that the notifier is empty again.
 */
#include "dictionary_manager_support.h"

#include <QLockFile>
#include <QRandomGenerator>

#include <cmath>

using namespace dictionary_test;

namespace {

// The fixed seed makes the bytes repeatable, and random bytes do not compress, so an archive
// holding them keeps its size and arrives in several chunks.
QByteArray noise(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &c : bytes)
        c = char(random.generate() & 0xff);
    return bytes;
}

// Names of staging and set-aside files or folders directly inside the folder; deeper levels are
// not searched. Hidden names are included, as a leading dot would otherwise keep a leftover out of
// the list. An empty result means that the install or its failure tidied up.
QStringList leftovers(const QString &folder)
{
    return QDir(folder).entryList({QStringLiteral("*.part*"), QStringLiteral("*.old-*")},
                                  QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
}

// Adds to the fixture a catalogue with one entry per way of installing, and the install check used
// before and after failures.
class DictionaryDownloadTest : public DictionaryManagerFixture
{
protected:
    QByteArray cedictDb(const QString &gloss) { return database(scratch(), cedictScript(gloss)); }
    QByteArray jmdictDb(const QString &gloss) { return database(scratch(), jmdictScript(gloss)); }

    // The catalogue: one entry per kind of install.
    void serveCatalogue(qint64 cedictSize = 0, qint64 plainSize = 0, const nlohmann::ordered_json &extra = {})
    {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        // No folder and no database name: this one is installed under a fixed name right in the
        // dictionaries folder.
        entries.push_back(entry("jmdict_ja_en", "ja", "jmdict.zip", QString(), QString(), true, 0));
        entries.push_back(entry("cedict_zh_en", "zh", "cedict.zip", "cedict", "cedict.db", true, cedictSize));
        // Marked as not zipped: the served file is the database itself and there is nothing to
        // unpack.
        entries.push_back(entry("wiktionary_ja_ja", "ja", "wiktionary.db", "wiktionary", "wiktionary.db", false,
                                plainSize));
        // The last argument names a second database file for the same entry.
        entries.push_back(entry("wordnet_en_en", "en", "wordnet.zip", "wordnet", "wordnet.db", true, 0,
                                "wordnet_defs.db"));
        // When extra is left out it is a null value, not an array, and nothing is added.
        if (extra.is_array())
            for (const auto &e : extra)
                entries.push_back(e);
        // The index has to be served before the manager is made and loaded, since find() in the
        // tests needs the loaded catalogue.
        serveIndex(entries);
        makeManager();
        load();
    }

    // Installs the CEDICT archive and checks that it answers.
    void installCedict(const QString &gloss)
    {
        servePackage(QStringLiteral("cedict.zip"),
                     bytes(ZipBuilder().add(QStringLiteral("cedict.db"), cedictDb(gloss)).build()));
        const DownloadRun run = download(find(QStringLiteral("cedict_zh_en")));
        ASSERT_TRUE(run.finished) << run.error.value_or(QString()).toStdString();
        expectCedictAnswers(gloss);
    }

    // Checks the whole way from the installed mark through opening to a lookup. The gloss tells
    // which archive is in place, so a test can see that an old install was kept. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    void expectCedictAnswers(const QString &gloss)
    {
        const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
        EXPECT_TRUE(downloaded(cedict));
        // Installing CEDICT does not open it, so it has to be opened before the lookup, which does
        // not wait for anything.
        const auto opened = awaitOutcome(manager->ensureInitialized(cedict));
        ASSERT_FALSE(opened.error) << opened.error->toStdString();
        EXPECT_TRUE(opened.value.value());
        const QList<DictionaryDefinition> found = manager->lookupWord(QStringLiteral("狗"), cedict);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first().reading, QStringLiteral("gou3"));
        EXPECT_EQ(found.first().gloss, gloss);
    }
};

// Recomputes every event from the fake clock and the received bytes. The archive has three
// entries, as the directory counts as one, so three unpacking events and a last one are expected.
TEST_F(DictionaryDownloadTest, ArchiveEventsWithSpeedAndEta)
{
    const QByteArray archive = ZipBuilder()
                                   .add(QStringLiteral("cedict.db"), cedictDb(QStringLiteral("dog")))
                                   .addDirectory(QStringLiteral("docs/"))
                                   .add(QStringLiteral("docs/noise.bin"), noise(700 * 1024), true)
                                   .build();
    // Deliberately not the archive's real size, so that each total shows where it came from: the
    // response's length or the catalogue.
    serveCatalogue(12345);
    servePackage(QStringLiteral("cedict.zip"), bytes(archive));

    // The clock stands still except for the callback below, which makes the elapsed time of every
    // event exact.
    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
    // The clock moves 2 s after every event.
    const DownloadRun run = download(cedict, [this](const DownloadProgressInfo &) { clock.advanceSeconds(2); });
    ASSERT_TRUE(run.finished) << run.error.value_or(QString()).toStdString();
    ASSERT_GE(run.events.size(), 4);

    EXPECT_EQ(run.events.first(), (DownloadProgressInfo{0.0, 0, 12345, 0.0, std::nullopt, false}));
    // Download events: the response's length wins over the catalogue's size.
    int k = 0;
    qint64 lastReceived = 0;
    for (const DownloadProgressInfo &info : run.events.mid(1)) {
        if (info.isExtracting)
            break;
        // The first download event sees 0 s, so it has no speed and no time left; the following
        // ones see 2 s, 4 s and so on. Example: 524288 of 720000 bytes after 2 s give 262144 bytes
        // per second, and the remaining 195712 bytes take 0.75 s, rounded to 1 s.
        const double elapsed = 2.0 * k++; // the request was sent after the first event
        EXPECT_EQ(info.totalBytes, archive.size());
        EXPECT_GT(info.receivedBytes, lastReceived);
        lastReceived = info.receivedBytes;
        // The transfer fills the first 0.8 of the bar; unpacking takes the next 0.15 and the last
        // event completes it.
        EXPECT_DOUBLE_EQ(info.progress, double(info.receivedBytes) / double(archive.size()) * 0.8);
        const double speed = elapsed > 0 ? double(info.receivedBytes) / elapsed : 0.0;
        EXPECT_DOUBLE_EQ(info.speedBytesPerSecond, speed);
        // A rest that rounds to 0 s is reported as no time at all, which is also the case once all
        // bytes are in.
        if (speed > 0 && std::llround(double(archive.size() - info.receivedBytes) / speed) >= 1) {
            EXPECT_EQ(info.eta, std::chrono::seconds(std::llround(double(archive.size() - info.receivedBytes) / speed)));
        } else {
            EXPECT_FALSE(info.eta);
        }
    }
    EXPECT_EQ(lastReceived, archive.size());
    // 700 KB of noise in chunks of at most 256 KB need at least three events.
    EXPECT_GE(k, 3); // 256 KB at most per chunk

    // Unpacking: one event per entry, then the last.
    QList<DownloadProgressInfo> extracting;
    for (const DownloadProgressInfo &info : run.events)
        if (info.isExtracting)
            extracting << info;
    ASSERT_EQ(extracting.size(), 4);
    for (int i = 0; i < 3; ++i) {
        // Three entries give 0.85, 0.90 and 0.95, so the jump to 1.0 is left to the final event.
        EXPECT_DOUBLE_EQ(extracting[i].progress, 0.8 + 0.15 * (i + 1) / 3.0);
        // From unpacking on, both byte counts are the catalogue's size and no longer the length of
        // the response.
        EXPECT_EQ(extracting[i].receivedBytes, 12345);
        EXPECT_EQ(extracting[i].totalBytes, 12345);
        EXPECT_FALSE(extracting[i].eta);
    }
    EXPECT_EQ(extracting.last(), (DownloadProgressInfo{1.0, 12345, 12345, 0.0, std::nullopt, true}));

    // The notifier held every event but the last, which comes once it is clear.
    for (int i = 0; i + 1 < run.events.size(); ++i)
        EXPECT_EQ(run.notifierAtEvent[i], run.events[i]);
    // A listener that reads the notifier during the last event finds it empty; the end has to be
    // taken from the event itself.
    EXPECT_FALSE(run.notifierAtEvent.last());
    EXPECT_FALSE(manager->getProgressNotifier(cedict.id)->value());

    // The installed mark is a preference made of this prefix and the dictionary's id.
    EXPECT_TRUE(preferences.getBool(QStringLiteral("dict_downloaded_cedict_zh_en")).value_or(false));
    EXPECT_EQ(readFile(QDir(dictionaries()).filePath(QStringLiteral("cedict/docs/noise.bin"))).size(), 700 * 1024);
    EXPECT_TRUE(leftovers(dictionaries()).isEmpty());
    expectCedictAnswers(QStringLiteral("dog"));
}

// A database served as it is, in pieces and without a length, so the total can only come from the
// catalogue.
TEST_F(DictionaryDownloadTest, PlainFileEventsWithoutContentLength)
{
    const QByteArray db = database(scratch(), QStringLiteral("CREATE TABLE entries (title TEXT, text TEXT);"
                                                              "INSERT INTO entries VALUES ('犬', 'いぬ');"));
    serveCatalogue(0, db.size());
    FakeResponse chunked;
    chunked.contentType = "application/octet-stream";
    const int third = int(db.size() / 3);
    // The last piece also takes the remainder of the division: 8192 bytes would be cut into 2730,
    // 2730 and 2732.
    chunked.chunks = {db.left(third), db.mid(third, third), db.mid(2 * third)};
    // The pause keeps the pieces from arriving as one, so that there are download events to look
    // at.
    chunked.delayBetweenChunks = std::chrono::milliseconds(40);
    servePackage(QStringLiteral("wiktionary.db"), chunked);

    const AppDictionary wiktionary = find(QStringLiteral("wiktionary_ja_ja"));
    const DownloadRun run = download(wiktionary);
    ASSERT_TRUE(run.finished) << run.error.value_or(QString()).toStdString();
    ASSERT_GE(run.events.size(), 3);
    // Leaves out the start event and the final one, which have checks of their own or fixed
    // values.
    for (const DownloadProgressInfo &info : run.events.mid(1, run.events.size() - 2)) {
        EXPECT_FALSE(info.isExtracting);
        EXPECT_EQ(info.totalBytes, db.size()); // no length: the catalogue's size
        // Without entries to unpack the transfer is worth 0.9 here, not 0.8 as for an archive.
        EXPECT_DOUBLE_EQ(info.progress, double(info.receivedBytes) / double(db.size()) * 0.9);
    }
    // The final event carries the extracting flag even though nothing was unpacked.
    EXPECT_EQ(run.events.last(), (DownloadProgressInfo{1.0, db.size(), db.size(), 0.0, std::nullopt, true}));
    EXPECT_EQ(readFile(QDir(dictionaries()).filePath(QStringLiteral("wiktionary/wiktionary.db"))), db);
    EXPECT_TRUE(downloaded(wiktionary));
}

// With neither a length nor a catalogue size there is no total to divide by, so the transfer sends
// no events. What remains is the start, one event for each of the two entries, and the end.
TEST_F(DictionaryDownloadTest, NoLengthAndNoSizeGiveNoDownloadEvents)
{
    serveCatalogue(0);
    FakeResponse chunked;
    chunked.contentType = "application/octet-stream";
    const QByteArray archive = ZipBuilder()
                                   .add(QStringLiteral("cedict.db"), cedictDb(QStringLiteral("dog")))
                                   .add(QStringLiteral("LICENSE"), "free")
                                   .build();
    // Cut in two with a pause between, so the transfer has more than one moment at which an event
    // could have been sent.
    chunked.chunks = {archive.left(100), archive.mid(100)};
    chunked.delayBetweenChunks = std::chrono::milliseconds(30);
    servePackage(QStringLiteral("cedict.zip"), chunked);

    const DownloadRun run = download(find(QStringLiteral("cedict_zh_en")));
    ASSERT_TRUE(run.finished) << run.error.value_or(QString()).toStdString();
    ASSERT_EQ(run.events.size(), 4);
    EXPECT_EQ(run.events[0], (DownloadProgressInfo{0.0, 0, 0, 0.0, std::nullopt, false}));
    // Two entries share the 0.15, which gives 0.875 and then 0.95. The byte counts stay 0, like
    // the size in the catalogue.
    EXPECT_EQ(run.events[1], (DownloadProgressInfo{0.8 + 0.15 * 1 / 2.0, 0, 0, 0.0, std::nullopt, true}));
    EXPECT_EQ(run.events[2], (DownloadProgressInfo{0.8 + 0.15 * 2 / 2.0, 0, 0, 0.0, std::nullopt, true}));
    EXPECT_EQ(run.events[3], (DownloadProgressInfo{1.0, 0, 0, 0.0, std::nullopt, true}));
}

// The database is picked out of the archive by its .db ending, whatever its folder or name, and
// stored as jmdict_japanese.db.
TEST_F(DictionaryDownloadTest, JmdictArchiveInstallsItsDatabase)
{
    serveCatalogue();
    servePackage(QStringLiteral("jmdict.zip"),
                 bytes(ZipBuilder()
                           .add(QStringLiteral("README.txt"), "read me")
                           .add(QStringLiteral("data/JMdict.db"), jmdictDb(QStringLiteral("dog")))
                           .build()));
    const AppDictionary jmdict = find(QStringLiteral("jmdict_ja_en"));
    const DownloadRun run = download(jmdict);
    ASSERT_TRUE(run.finished) << run.error.value_or(QString()).toStdString();
    QList<DownloadProgressInfo> extracting;
    for (const DownloadProgressInfo &info : run.events)
        if (info.isExtracting)
            extracting << info;
    ASSERT_EQ(extracting.size(), 2);
    // One unpacking event although the archive has two entries: the step is counted once for the
    // database and goes straight to 0.85.
    EXPECT_EQ(extracting[0], (DownloadProgressInfo{0.85, 0, 0, 0.0, std::nullopt, true}));
    EXPECT_EQ(extracting[1], (DownloadProgressInfo{1.0, 0, 0, 0.0, std::nullopt, true}));
    EXPECT_TRUE(QFileInfo(QDir(dictionaries()).filePath(QStringLiteral("jmdict_japanese.db"))).isFile());
    EXPECT_TRUE(leftovers(dictionaries()).isEmpty());
    // Opened by the install.
    EXPECT_TRUE(databaseService->isJmdictReady());
    // Looked up without ensureInitialized(), since the install has already opened it.
    ASSERT_EQ(manager->lookupWord(QStringLiteral("犬"), jmdict).size(), 1);
    EXPECT_EQ(manager->lookupWord(QStringLiteral("犬"), jmdict).first().gloss, QStringLiteral("dog"));
}

// One way for a download to fail. An empty error accepts any message, for cases where the wording
// comes from the archive reader.
struct FailureCase
{
    const char *name;
    QString package; // relative path served
    // Called when its case runs, so that each response is made fresh for the route it is served
    // on.
    std::function<FakeResponse(DictionaryDownloadTest &)> response;
    QString id;
    QString error;
};

// Both dictionaries are installed once with good data, then each case tries to replace one of them
// and fails. After every case both have to answer with the old content.
TEST_F(DictionaryDownloadTest, FailuresKeepThePreviousInstall)
{
    const QByteArray goodJmdict = ZipBuilder().add(QStringLiteral("j.db"), jmdictDb(QStringLiteral("dog"))).build();
    // Half a database still begins with a valid header, so the damage cannot be found from the
    // first bytes alone.
    QByteArray truncated = cedictDb(QStringLiteral("broken"));
    truncated.truncate(truncated.size() / 2);
    // A sound database with the wrong tables: it opens without an error, so the tables themselves
    // have to be checked.
    const QByteArray wrongTables = jmdictDb(QStringLiteral("not cedict"));
    const QByteArray dbFile = cedictDb(QStringLiteral("new"));

    // Builds the archive while the case list is being made and keeps the bytes in the returned
    // function. The builder is taken by value, since the chained calls work on a temporary.
    const auto zip = [](ZipBuilder builder) {
        return [bytesOut = builder.build()](DictionaryDownloadTest &) { return DictionaryDownloadTest::bytes(bytesOut); };
    };
    const QString cedictId = QStringLiteral("cedict_zh_en");
    // In the 404 case a good archive is served under another path, so cedict.zip has no route. The
    // two climbing cases put a good database ahead of the bad entry: one bad path must refuse the
    // whole archive, not just that entry.
    const QList<FailureCase> cases = {
        {"http_404", QStringLiteral("elsewhere.zip"), zip(ZipBuilder().add(QStringLiteral("cedict.db"), dbFile)),
         cedictId,
         QStringLiteral("Failed to download dictionary: HTTP 404")},
        {"escaping_entry", QStringLiteral("cedict.zip"),
         zip(ZipBuilder().add(QStringLiteral("cedict.db"), dbFile).add(QStringLiteral("../evil"), "x")), cedictId,
         QStringLiteral("Invalid path in dictionary archive: ../evil")},
        {"parent_only_entry", QStringLiteral("cedict.zip"),
         zip(ZipBuilder().add(QStringLiteral("cedict.db"), dbFile).add(QStringLiteral("a/../.."), "x")), cedictId,
         QStringLiteral("Invalid path in dictionary archive: a/../..")},
        {"absolute_entry", QStringLiteral("cedict.zip"),
         zip(ZipBuilder().add(QStringLiteral("/tmp/evil"), "x")), cedictId,
         QStringLiteral("Invalid path in dictionary archive: /tmp/evil")},
        {"symlink_entry", QStringLiteral("cedict.zip"),
         zip(ZipBuilder().addSymlink(QStringLiteral("cedict.db"), "../../marker.txt")), cedictId,
         QStringLiteral("Invalid path in dictionary archive: cedict.db")},
        {"truncated_database", QStringLiteral("cedict.zip"),
         zip(ZipBuilder().add(QStringLiteral("cedict.db"), truncated)), cedictId,
         QStringLiteral("Dictionary database is damaged: cedict.db")},
        {"wrong_tables", QStringLiteral("cedict.zip"),
         zip(ZipBuilder().add(QStringLiteral("cedict.db"), wrongTables)), cedictId,
         QStringLiteral("Dictionary database is damaged: cedict.db")},
        {"database_missing", QStringLiteral("cedict.zip"),
         zip(ZipBuilder().add(QStringLiteral("other.db"), dbFile)), cedictId,
         QStringLiteral("Dictionary database is damaged: cedict.db")},
        {"not_a_zip", QStringLiteral("cedict.zip"),
         [](DictionaryDownloadTest &) { return DictionaryDownloadTest::bytes("PK not really"); }, cedictId,
         QString()},
        {"jmdict_without_db", QStringLiteral("jmdict.zip"), zip(ZipBuilder().add(QStringLiteral("a.txt"), "x")),
         QStringLiteral("jmdict_ja_en"), QStringLiteral("Dictionary archive does not contain a .db file.")},
        {"jmdict_damaged", QStringLiteral("jmdict.zip"),
         zip(ZipBuilder().add(QStringLiteral("j.db"), truncated)), QStringLiteral("jmdict_ja_en"),
         QStringLiteral("Dictionary database is damaged: jmdict_japanese.db")},
    };

    serveCatalogue();
    installCedict(QStringLiteral("dog"));
    servePackage(QStringLiteral("jmdict.zip"), bytes(goodJmdict));
    ASSERT_TRUE(download(find(QStringLiteral("jmdict_ja_en"))).finished);

    for (const FailureCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Takes away the good packages of the installs above. The empty index served next does not
        // matter to find(), as the catalogue is already loaded.
        server.clearRoutes();
        serveIndex(nlohmann::ordered_json::array());
        servePackage(c.package, c.response(*this));
        const AppDictionary dictionary = find(c.id);
        const DownloadRun run = download(dictionary);
        EXPECT_FALSE(run.finished);
        ASSERT_TRUE(run.error);
        if (!c.error.isEmpty()) {
            EXPECT_EQ(*run.error, c.error);
        }
        // A failed download must also clear the notifier, or every page would go on showing it as
        // running.
        EXPECT_FALSE(manager->getProgressNotifier(c.id)->value());
        EXPECT_TRUE(leftovers(dictionaries()).isEmpty()) << leftovers(dictionaries()).join(u' ').toStdString();
        EXPECT_TRUE(markerIntact());
        // "../evil" lands in a different place depending on the folder it is resolved against, so
        // several possible targets are checked, and the absolute path as well.
        EXPECT_FALSE(QFileInfo::exists(QDir(documents()).filePath(QStringLiteral("evil"))));
        EXPECT_FALSE(QFileInfo::exists(QDir(dictionaries()).filePath(QStringLiteral("evil"))));
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/evil")));
        // The earlier installs still answer.
        expectCedictAnswers(QStringLiteral("dog"));
        // Checked after each case, also those that aimed at CEDICT, so a failure that touches the
        // other dictionary is noticed.
        const AppDictionary jmdict = find(QStringLiteral("jmdict_ja_en"));
        ASSERT_TRUE(awaitOutcome(manager->ensureInitialized(jmdict)).value.value_or(false));
        EXPECT_EQ(manager->lookupWord(QStringLiteral("犬"), jmdict).size(), 1);
    }
}

// The start event is still sent before the refusal, and the notifier has to be empty afterwards,
// as with any other failure.
TEST_F(DictionaryDownloadTest, NoDownloadPath)
{
    nlohmann::ordered_json extra = nlohmann::ordered_json::array();
    extra.push_back(entry("zh_later", "zh", QString(), "later", "later.db", true));
    serveCatalogue(0, 0, extra);
    const DownloadRun run = download(find(QStringLiteral("zh_later")));
    ASSERT_EQ(run.events.size(), 1);
    EXPECT_EQ(run.error, QStringLiteral("Download is not available for this dictionary yet."));
    EXPECT_FALSE(manager->getProgressNotifier(QStringLiteral("zh_later"))->value());
}

// Folder, database and id come from the index and become parts of paths. Each has to be a plain
// name; the first that is not is reported by its index key, for downloading and for deleting
// alike.
TEST_F(DictionaryDownloadTest, IndexNamesThatAreNoPlainFileNameAreRefused)
{
    struct Bad
    {
        const char *id;
        const char *dir;
        const char *db;
        const char *secondary;
        // The index field expected in the error message.
        const char *key;
    };
    const Bad bad[] = {
        {"bad_dir_parent", "..", "x.db", nullptr, "dict_dir_name"},
        {"bad_dir_empty", "", "x.db", nullptr, "dict_dir_name"},
        {"bad_dir_climb", "a/../..", "x.db", nullptr, "dict_dir_name"},
        {"bad_dir_abs", "/abs", "x.db", nullptr, "dict_dir_name"},
        {"bad_dir_dot", ".", "x.db", nullptr, "dict_dir_name"},
        {"bad_db", "ok", "../marker.txt", nullptr, "db_name"},
        {"bad_secondary", "ok", "x.db", "a\\b", "secondary_db_name"},
        {"../bad_id", "ok2", "x.db", nullptr, "id"},
    };
    nlohmann::ordered_json extra = nlohmann::ordered_json::array();
    for (const Bad &b : bad)
        extra.push_back(entry(QString::fromUtf8(b.id), "zh", "bad.zip", QString::fromUtf8(b.dir),
                              QString::fromUtf8(b.db), true, 0,
                              b.secondary ? QString::fromUtf8(b.secondary) : QString()));
    serveCatalogue(0, 0, extra);
    servePackage(QStringLiteral("bad.zip"), bytes(ZipBuilder().add(QStringLiteral("x.db"), cedictDb("x")).build()));
    // Files the names point at exist: they must not count as installed.
    QDir().mkpath(QDir(dictionaries()).filePath(QStringLiteral("ok")));
    // With "." or an empty folder name the database path comes down to exactly this copy, so a
    // check for mere existence would call the entry installed.
    QFile::copy(QDir(home.root()).filePath(QStringLiteral("marker.txt")),
                QDir(dictionaries()).filePath(QStringLiteral("x.db")));
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.id);
        const AppDictionary dictionary = find(QString::fromUtf8(b.id));
        // The entry is still in the catalogue with its language read; the names are refused only
        // when they are to be used.
        EXPECT_EQ(dictionary.language, DetectedLanguage::chinese);
        EXPECT_FALSE(downloaded(dictionary));
        const DownloadRun run = download(dictionary);
        EXPECT_EQ(run.error, QStringLiteral("Invalid dictionary entry: ") + QString::fromUtf8(b.key));
        // Deleting has to refuse as well: with ".." as the folder it would otherwise remove the
        // parent of the dictionaries folder. The checks after the loop confirm that the marker,
        // the copied file and the documents folder survived.
        const auto deleted = awaitOutcome(manager->deleteDictionary(dictionary));
        EXPECT_EQ(deleted.error, QStringLiteral("Invalid dictionary entry: ") + QString::fromUtf8(b.key));
        // Of no known engine: nothing to open.
        EXPECT_TRUE(awaitOutcome(manager->ensureInitialized(dictionary)).value.value_or(false));
        EXPECT_FALSE(databaseService->isDictionaryReady());
    }
    EXPECT_TRUE(markerIntact());
    EXPECT_TRUE(QFileInfo(QDir(dictionaries()).filePath(QStringLiteral("x.db"))).isFile());
    EXPECT_TRUE(QFileInfo(documents()).isDir());
}

// Covers both kinds of rival: a lock file held by someone else, and a running download of the same
// manager.
TEST_F(DictionaryDownloadTest, ASecondDownloadOfTheSameDictionaryFailsAtOnce)
{
    serveCatalogue();
    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
    // Another window (here: a lock held by the test) is downloading it.
    QDir().mkpath(dictionaries());
    {
        // The lock's file name contains the id. The lock is released at the end of this block, or
        // the second half of the test could not start its first download.
        QLockFile other(QDir(dictionaries()).filePath(QStringLiteral(".cedict_zh_en.lock")));
        ASSERT_TRUE(other.tryLock(0));
        const DownloadRun run = download(cedict);
        EXPECT_EQ(run.error, QStringLiteral("This dictionary is already being downloaded."));
        // Refused before the package was asked for, so no bytes are fetched in vain.
        EXPECT_EQ(server.requestCount(), 1); // the index only
    }

    // Two streams of one window: the second fails while the first runs on.
    FakeResponse slow = bytes(ZipBuilder().add(QStringLiteral("cedict.db"), cedictDb(QStringLiteral("dog"))).build());
    // The delay keeps the first download waiting for its answer while the second one is tried.
    slow.delayBeforeResponse = std::chrono::milliseconds(300);
    servePackage(QStringLiteral("cedict.zip"), slow);
    // A QPointer, because the download object goes away by itself after it has ended.
    QPointer<DictionaryDownload> first = manager->downloadAndExtract(cedict);
    bool firstFinished = false;
    QObject::connect(first, &DictionaryDownload::finished, [&] { firstFinished = true; });
    const DownloadRun second = download(cedict);
    EXPECT_EQ(second.error, QStringLiteral("This dictionary is already being downloaded."));
    // The first download may need longer than the refused second one, so events are processed
    // until it reports its end, for at most 10 s.
    QElapsedTimer waited;
    waited.start();
    while (!firstFinished && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(firstFinished);
    expectCedictAnswers(QStringLiteral("dog"));
}

// Cancels between two pieces of the archive and checks that the download goes silently: no further
// event, no end signal, no files, no lock.
TEST_F(DictionaryDownloadTest, CancelClearsNotifierAndStaging)
{
    serveCatalogue(0, 0);
    FakeResponse chunked;
    chunked.contentType = "application/octet-stream";
    const QByteArray archive = ZipBuilder().add(QStringLiteral("cedict.db"), cedictDb(QStringLiteral("dog"))).build();
    // Ten bytes, then a pause of 500 ms, which is the time in which the cancel has to fall.
    chunked.chunks = {archive.left(10), archive.mid(10)};
    chunked.delayBetweenChunks = std::chrono::milliseconds(500);
    servePackage(QStringLiteral("cedict.zip"), chunked);
    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));

    QPointer<DictionaryDownload> stream = manager->downloadAndExtract(cedict);
    int events = 0;
    bool ended = false;
    QObject::connect(stream, &DictionaryDownload::progress, [&] { ++events; });
    QObject::connect(stream, &DictionaryDownload::finished, [&] { ended = true; });
    QObject::connect(stream, &DictionaryDownload::failed, [&] { ended = true; });
    // The index was the first request, so the second one shows that the package has been asked
    // for.
    ASSERT_TRUE(server.waitForRequests(2));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The start event has set the notifier; without this check, finding it empty later would prove
    // nothing.
    ASSERT_TRUE(manager->getProgressNotifier(cedict.id)->value());
    stream->cancel();
    QElapsedTimer waited;
    waited.start();
    // Waits for the object itself to be deleted, which the QPointer shows, as a cancelled download
    // sends no signal to wait for.
    while (stream && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_FALSE(stream);
    // Neither finished nor failed was sent: a cancel is not reported as an error.
    EXPECT_FALSE(ended);
    // Only the start event. Neither the server nor the catalogue gives a size, so the first ten
    // bytes cause no event.
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(manager->getProgressNotifier(cedict.id)->value());
    EXPECT_FALSE(downloaded(cedict));
    EXPECT_TRUE(leftovers(dictionaries()).isEmpty());
    // The lock went with it: a new download runs.
    server.clearRoutes();
    // The catalogue is already loaded, so an empty index is enough here, and the same entry is
    // used again.
    serveIndex(nlohmann::ordered_json::array());
    servePackage(QStringLiteral("cedict.zip"), bytes(archive));
    EXPECT_TRUE(download(cedict).finished);
}

} // namespace
