// Downloaded database files built to harm: each is refused, with a reason,
// before anything reads it, both by the check every downloaded catalogue and
// dictionary passes and by a dictionary install, after which the previous
// install still answers.
#include "dictionary_manager_support.h"

#include "services/library_index_installer.h"
#include "support/log_collector.h"

#include <QtEndian>

#include <stdexcept>

using namespace dictionary_test;

namespace {

// One case shared by both tests. The file is built only when a test calls bytes with its scratch
// folder, and an empty reason means that the refusal is required but its particular wording is not
// checked.
struct HostileDatabase
{
    const char *name;
    std::function<QByteArray(const QString &scratch)> bytes;
    QString reason; // a part of the refusal's text
};

// Appends SQL to an otherwise normal cedict script, so the expected entries table is present and
// only the addition can be the cause of a refusal.
QString cedictWith(const QString &extra)
{
    return cedictScript(QStringLiteral("hostile")) + extra;
}

// The file's header declares more pages than it holds (in-header size kept
// "valid" by matching the change counter).
QByteArray withDeclaredPages(QByteArray file, quint32 pages)
{
    // In a SQLite header the page count is at byte 28, the change counter at byte 24, and byte 92
    // holds the counter value for which that page count is valid, all big-endian. If the two
    // counters differed, SQLite would work out the size from the file length and the false count
    // would have no effect.
    qToBigEndian<quint32>(pages, file.data() + 28);
    const quint32 counter = qFromBigEndian<quint32>(file.constData() + 24);
    qToBigEndian<quint32>(counter, file.data() + 92);
    return file;
}

// A file of several pages cut inside its last page.
QByteArray cutInsideAPage(const QString &scratch)
{
    QString rows;
    for (int i = 0; i < 400; ++i)
        rows += QStringLiteral("INSERT INTO entries VALUES ('狗', '狗', 'gou3', 'row %1 with some padding text');").arg(i);
    QByteArray file = database(scratch, cedictWith(rows));
    // SQLite page sizes are powers of two from 512 up, so taking off 1000 bytes cannot end on a
    // page boundary. With 4096-byte pages, for example, 20480 bytes become 19480: four whole pages
    // and 3096 bytes of the fifth.
    file.truncate(file.size() - 1000);
    return file;
}

// The list is built on the first call and kept for the life of the program, so returning a
// reference is sound and both tests go through the same cases.
const QList<HostileDatabase> &hostileDatabases()
{
    static const QList<HostileDatabase> cases = {
        {"wrong_tables",
         [](const QString &scratch) { return database(scratch, jmdictScript(QStringLiteral("x"))); },
         QStringLiteral("has no table \"entries\"")},
        {"trigger",
         [](const QString &scratch) {
             return database(scratch, cedictWith(QStringLiteral(
                                          "CREATE TABLE seen (n INTEGER); CREATE TRIGGER note AFTER INSERT ON entries "
                                          "BEGIN INSERT INTO seen VALUES (1); END;")));
         },
         QStringLiteral("holds a trigger (\"note\")")},
        {"view_over_missing_table",
         [](const QString &scratch) {
             // SQLite accepts a view over a missing table and resolves the name only when the view
             // is used, so this file can be built without an error.
             return database(scratch, cedictWith(QStringLiteral("CREATE VIEW gone AS SELECT * FROM missing_table;")));
         },
         QStringLiteral("holds a view (\"gone\")")},
        {"extra_table_trigger_and_view",
         [](const QString &scratch) {
             // The file holds both a trigger and a view, and the expected reason names the
             // trigger, so the check has to report that one.
             return database(scratch,
                             cedictWith(QStringLiteral(
                                 "CREATE TABLE extra (x TEXT); CREATE TRIGGER spread AFTER INSERT ON entries BEGIN "
                                 "INSERT INTO extra VALUES (new.simplified); END; CREATE VIEW gone AS SELECT * FROM "
                                 "missing_table;")));
         },
         QStringLiteral("holds a trigger (\"spread\")")},
        {"view_in_place_of_the_table",
         [](const QString &scratch) {
             // The view has the name and the columns of the expected table, so a check that
             // compared names alone would let it through.
             return database(scratch, QStringLiteral("CREATE TABLE real (a TEXT); CREATE VIEW entries (traditional, "
                                                     "simplified, pinyin, definitions) AS SELECT a, a, a, a FROM real;"));
         },
         QStringLiteral("holds a view (\"entries\")")},
        {"truncated_page", [](const QString &scratch) { return cutInsideAPage(scratch); }, QString()},
        {"huge_declared_page_count",
         [](const QString &scratch) {
             // Declares 2147483647 pages for a file that holds only a few.
             return withDeclaredPages(database(scratch, cedictScript(QStringLiteral("x"))), 0x7fffffff);
         },
         QString()},
        {"declared_page_count_past_the_end",
         [](const QString &scratch) { return withDeclaredPages(database(scratch, cedictScript(QStringLiteral("x"))), 3); },
         QString()},
    };
    return cases;
}

// The table and the columns a cedict file must have. The check is given only these two of the
// table's four columns.
const std::vector<std::pair<QString, QStringList>> kCedictTables = {
    {QStringLiteral("entries"), {QStringLiteral("simplified"), QStringLiteral("definitions")}}};

class HostileDatabaseTest : public DictionaryManagerFixture
{
protected:
    // The QFile goes out of scope on return, which flushes and closes it, so callers can open the
    // returned path at once.
    QString write(const QString &name, const QByteArray &bytes)
    {
        const QString path = QDir(scratch()).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        return path;
    }

    // Leaves a loaded manager but no package. Serve one with serveCedict before any download.
    void serveCedictCatalogue()
    {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        entries.push_back(entry("cedict_zh_en", "zh", "cedict.zip", "cedict", "cedict.db", true));
        serveIndex(entries);
        makeManager();
        load();
    }

    void serveCedict(const QByteArray &db)
    {
        servePackage(QStringLiteral("cedict.zip"), bytes(ZipBuilder().add(QStringLiteral("cedict.db"), db).build()));
    }

    // The gloss tells which file is answering: the sound install says "dog", while most hostile
    // files are filled with "hostile" or "x". Opening comes first because an install attempt may
    // have closed the handles.
    void expectCedictAnswers(const QString &gloss)
    {
        const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
        const auto opened = awaitOutcome(manager->ensureInitialized(cedict));
        // The message is evaluated only when the assertion fails, so the error is dereferenced
        // only when there is one.
        ASSERT_FALSE(opened.error) << opened.error->toStdString();
        const QList<DictionaryDefinition> found = manager->lookupWord(QStringLiteral("狗"), cedict);
        ASSERT_EQ(found.size(), 1);
        EXPECT_EQ(found.first().gloss, gloss);
    }
};

TEST_F(HostileDatabaseTest, TheCheckRefusesEachWithItsReason)
{
    // A sound file passes.
    EXPECT_NO_THROW(LibraryIndexInstaller::checkCatalogue(
        write(QStringLiteral("sound.db"), database(scratch(), cedictScript(QStringLiteral("dog")))), kCedictTables));
    for (const HostileDatabase &c : hostileDatabases()) {
        SCOPED_TRACE(c.name);
        const QString path = write(QString::fromLatin1(c.name) + QStringLiteral(".db"), c.bytes(scratch()));
        // Stays empty if nothing is thrown, which is how an accepted file is recognised below. A
        // refusal without any text would count as accepted too.
        QString refusal;
        try {
            LibraryIndexInstaller::checkCatalogue(path, kCedictTables);
        } catch (const std::runtime_error &error) {
            refusal = QString::fromUtf8(error.what());
        }
        // Ends the test at the first accepted file, so the remaining cases are not tried.
        ASSERT_FALSE(refusal.isEmpty()) << "accepted";
        EXPECT_TRUE(refusal.startsWith(QLatin1String("Downloaded"))) << refusal.toStdString();
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(refusal.contains(c.reason)) << refusal.toStdString();
        }
    }
}

TEST_F(HostileDatabaseTest, AnInstallRefusesEachAndThePreviousInstallKeepsAnswering)
{
    // A sound version is installed first, so each case below is a reinstall that has something to
    // lose.
    serveCedictCatalogue();
    serveCedict(database(scratch(), cedictScript(QStringLiteral("dog"))));
    ASSERT_TRUE(download(find(QStringLiteral("cedict_zh_en"))).finished);
    expectCedictAnswers(QStringLiteral("dog"));

    for (const HostileDatabase &c : hostileDatabases()) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's package. The index served next is empty, but find() still
        // works because load() is not called again and the manager keeps the catalogue it has.
        server.clearRoutes();
        serveIndex(nlohmann::ordered_json::array());
        serveCedict(c.bytes(scratch()));
        // A new collector for each case keeps a reason logged for an earlier file from satisfying
        // the check.
        LogCollector log;
        const DownloadRun run = download(find(QStringLiteral("cedict_zh_en")));
        EXPECT_FALSE(run.finished);
        ASSERT_TRUE(run.error);
        // The caller gets the same short message in every case; the particular reason is looked
        // for in the log only.
        EXPECT_EQ(*run.error, QStringLiteral("Dictionary database is damaged: cedict.db"));
        // The log says why.
        if (!c.reason.isEmpty()) {
            EXPECT_TRUE(log.contains(c.reason)) << log.lines().join(u'\n').toStdString();
        }
        // Checked after every case rather than once at the end, so the trace names the file that
        // broke the earlier install.
        expectCedictAnswers(QStringLiteral("dog"));
    }
}

// A file that turned hostile after its install (replaced on disk) runs
// nothing either: views and triggers are off on the connection.
TEST_F(HostileDatabaseTest, AnInstalledFileThatHoldsAViewAnswersNothingFromIt)
{
    serveCedictCatalogue();
    serveCedict(database(scratch(), cedictScript(QStringLiteral("dog"))));
    ASSERT_TRUE(download(find(QStringLiteral("cedict_zh_en"))).finished);
    const QString installed = QDir(dictionaries()).filePath(QStringLiteral("cedict/cedict.db"));
    // QFile::copy does not overwrite an existing file, so the installed one has to go first.
    ASSERT_TRUE(QFile::remove(installed));
    QFile::copy(write(QStringLiteral("view.db"),
                      database(scratch(), QStringLiteral("CREATE TABLE real (a TEXT); INSERT INTO real VALUES ('狗'); "
                                                         "CREATE VIEW entries (traditional, simplified, pinyin, "
                                                         "definitions) AS SELECT a, a, a, 'from a view' FROM real;"))),
                installed);
    makeManager();
    load();
    const AppDictionary cedict = find(QStringLiteral("cedict_zh_en"));
    // The outcome is not asserted: opening may succeed or fail, as long as the lookup below finds
    // nothing.
    awaitOutcome(manager->ensureInitialized(cedict));
    // If the view were read, this word would match its one row and return the gloss "from a view".
    EXPECT_TRUE(manager->lookupWord(QStringLiteral("狗"), cedict).isEmpty());
}

} // namespace
