/*
 * Runs DictionaryDatabaseService against small SQLite files that the tests write into a temporary
 * folder. The usual path is write(), which puts a file where the service will look, then open(),
 * which waits for the initialize task, then a lookup whose definitions are compared. The cases
 * cover JMdict, CEDICT, Wiktionary and WordNet tables, missing files and tables, replacing and
 * deleting JMdict, and two files open at once. Log texts are checked as well, because a lookup
 * that cannot run returns an empty list and leaves its reason in the log.
 */
#include "language/dictionary/dictionary_database_service.h"

#include "core/database/sqlite_connection.h"
#include "language/dictionary/wiktionary_formatter.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A documents folder whose dictionaries are written by the test itself.
class DictionaryDatabaseServiceTest : public ::testing::Test
{
protected:
    // Declared before the service, which needs its path when built. Members are destroyed in
    // reverse order, so the service is gone before the folder is removed.
    QTemporaryDir home;
    std::unique_ptr<DictionaryDatabaseService> service =
        std::make_unique<DictionaryDatabaseService>(home.path());

    // Takes the path from the service itself, so the file lies where initialize expects it.
    // Returns that path, which a Wiktionary lookup accepts to choose between open files.
    QString write(const QString &dbName, const QString &script, const QString &dirName = QString())
    {
        const QString path = service->dbFile(dbName, dirName);
        // SQLite creates a missing file but not a missing folder.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The connection is a temporary and ends with this statement, so the writer is finished
        // before the service opens the file.
        SqliteConnection(path).executeScript(script);
        return path;
    }

    // A failed ASSERT leaves only this helper; the calling test goes on, and its lookups then fail
    // as well.
    void open(const QString &dbName, const QString &dirName = QString())
    {
        const auto outcome = awaitOutcome(service->initialize(dbName, dirName));
        ASSERT_TRUE(outcome.finished) << outcome.error.value_or(QString()).toStdString();
    }

    // Opens a file next to the one from open(). The WordNet tests use it for the synset texts.
    void openSecondary(const QString &dbName, const QString &dirName = QString())
    {
        const auto outcome = awaitOutcome(service->initializeSecondary(dbName, dirName));
        ASSERT_TRUE(outcome.finished) << outcome.error.value_or(QString()).toStdString();
    }

    // The index maps a term to entry ids: 猫 leads to entries 1 and 2, ねこ only to 1. The gloss goes
    // into entry 1, so two versions of the file can be told apart. It is pasted into an SQL
    // literal and must not contain a single quote.
    static QString jmdictScript(const QString &gloss)
    {
        return QStringLiteral("CREATE TABLE dictionary(id INTEGER PRIMARY KEY, kanji TEXT, reading TEXT, gloss TEXT, "
                              "pos TEXT);"
                              "CREATE TABLE search_index(term TEXT, entry_id INTEGER);"
                              "INSERT INTO dictionary VALUES (1, '猫', 'ねこ', '%1', 'n'), (2, '猫', 'ねこま', "
                              "'cat (archaic)', NULL);"
                              "INSERT INTO search_index VALUES ('猫', 1), ('猫', 2), ('ねこ', 1);")
            .arg(gloss);
    }
};

// With this name the service uses the handle that lookupWord and isJmdictReady ask about.
const QString jmdictName = QString::fromLatin1(DictionaryDatabaseService::defaultDbName);

TEST_F(DictionaryDatabaseServiceTest, JmdictLooksUpTheTermAsGiven)
{
    write(jmdictName, jmdictScript(QStringLiteral("cat")));
    open(jmdictName);
    EXPECT_TRUE(service->isJmdictReady());

    const QList<DictionaryDefinition> found = service->lookupWord(QStringLiteral("猫"));
    // Stops the test here if entries are missing, since indexing past the end of a QList is not
    // allowed.
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found[0], (DictionaryDefinition{"猫", "ねこ", "cat", "n", {}}));
    EXPECT_EQ(found[1].partOfSpeech, QString()); // NULL reads as empty
    // The JMdict lookup does not trim, unlike the CEDICT, Wiktionary and WordNet ones.
    EXPECT_TRUE(service->lookupWord(QStringLiteral(" 猫 ")).isEmpty());
    EXPECT_TRUE(service->lookupWord(QString()).isEmpty());
}

TEST_F(DictionaryDatabaseServiceTest, LookupsOnAClosedHandleWarnAndFindNothing)
{
    // Nothing has been opened in this test. JMdict and CEDICT name themselves in their warnings.
    // The Wiktionary and WordNet calls share a general text, so the last check cannot tell which
    // of them wrote it.
    LogCollector log;
    EXPECT_TRUE(service->lookupWord(QStringLiteral("猫")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: JMdict database not initialized during lookup.")));
    EXPECT_TRUE(service->lookupCedictWord(QStringLiteral("猫")).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: CEDICT database not initialized during lookup.")));
    EXPECT_TRUE(service->lookupWiktionaryWord(QStringLiteral("猫")).isEmpty());
    EXPECT_TRUE(service->lookupWordnetCandidates(QStringLiteral("cat")).isEmpty());
    EXPECT_TRUE(service->resolveWordnetCandidate({"s1", "cat", "noun", ""}).isEmpty());
    EXPECT_TRUE(log.contains(QStringLiteral("Warning: dictionary database not initialized during lookup.")));
}

TEST_F(DictionaryDatabaseServiceTest, AMissingTableIsLoggedAndFindsNothing)
{
    // A valid database without the dictionary tables: opening works, and it is the query in the
    // lookup that fails.
    write(jmdictName, QStringLiteral("CREATE TABLE other(x);"));
    open(jmdictName);
    LogCollector log;
    EXPECT_TRUE(service->lookupWord(QStringLiteral("猫")).isEmpty());
    // The text is checked up to the colon only, so the test does not depend on the wording of the
    // database error.
    EXPECT_TRUE(log.contains(QStringLiteral("Error looking up word \"猫\": ")));
}

TEST_F(DictionaryDatabaseServiceTest, CedictHeadwordsReadingsAndLabel)
{
    // The first entry has equal forms and the second has different ones, which gives both kinds of
    // headword: "中文" alone, and "汉字 (漢字)" with the simplified form first.
    write(QStringLiteral("cedict.db"),
          QStringLiteral("CREATE TABLE entries(traditional TEXT, simplified TEXT, pinyin TEXT, definitions TEXT);"
                         "INSERT INTO entries VALUES ('中文', '中文', 'zhong1 wen2', 'Chinese language'),"
                         "('漢字', '汉字', 'han4 zi4', 'Chinese character');"),
          QStringLiteral("cedict"));
    open(QStringLiteral("cedict.db"), QStringLiteral("cedict"));
    // The spaces around the word are trimmed before the search. "CEDICT" stands where JMdict has
    // the part of speech.
    EXPECT_EQ(service->lookupCedictWord(QStringLiteral(" 中文 ")),
              (QList<DictionaryDefinition>{{"中文", "zhong1 wen2", "Chinese language", "CEDICT", {}}}));
    // Found by either form.
    for (const char16_t *word : {u"漢字", u"汉字"})
        EXPECT_EQ(service->lookupCedictWord(QString::fromUtf16(word)),
                  (QList<DictionaryDefinition>{{"汉字 (漢字)", "han4 zi4", "Chinese character", "CEDICT", {}}}));
    // Trimming leaves an empty word, which finds nothing.
    EXPECT_TRUE(service->lookupCedictWord(QStringLiteral("  ")).isEmpty());
}

TEST_F(DictionaryDatabaseServiceTest, WiktionaryTextIsFormattedWithItsTitle)
{
    // {{PAGENAME}} can only become 猫 if the lookup passes the entry's title to the formatter.
    const QString wikitext = QStringLiteral("==日本語==\n# {{PAGENAME}}のこと。");
    write(QStringLiteral("wiktionary.db"),
          QStringLiteral("CREATE TABLE entries(title TEXT, text TEXT);"
                         "INSERT INTO entries VALUES ('猫', '%1');")
              .arg(wikitext));
    open(QStringLiteral("wiktionary.db"));
    const QList<DictionaryDefinition> found = service->lookupWiktionaryWord(QStringLiteral("猫 "));
    ASSERT_EQ(found.size(), 1);
    // The reading is empty, and the title comes back without the trailing space of the query.
    EXPECT_EQ(found[0], (DictionaryDefinition{"猫", "", WiktionaryFormatter::format(wikitext, QStringLiteral("猫")),
                                              "Wiktionary", {}}));
    // Comparing with the formatter's own output would pass even if the title were not filled in,
    // so the final text is checked too.
    EXPECT_TRUE(found[0].gloss.contains(QStringLiteral("猫のこと")));
}

TEST_F(DictionaryDatabaseServiceTest, InitializeOpensOnceAndReportsAMissingFile)
{
    write(jmdictName, jmdictScript(QStringLiteral("cat")));
    {
        LogCollector log;
        open(jmdictName);
        // The second call must succeed as well, but without opening again: the filter below finds
        // one opening line for two calls.
        open(jmdictName);
        EXPECT_EQ(log.lines().filter(QStringLiteral("Opening JMdict database...")).size(), 1);
        EXPECT_TRUE(log.contains(QStringLiteral("JMdict database opened successfully.")));
    }
    // Neither the file nor its folder exists.
    const QString missing = service->dbFile(QStringLiteral("none.db"), QStringLiteral("dir"));
    LogCollector log;
    const auto outcome = awaitOutcome(service->initialize(QStringLiteral("none.db"), QStringLiteral("dir")));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, QStringLiteral("Dictionary database is not installed: ") + missing);
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to initialize dictionary database: Dictionary database is not "
                                            "installed: ")));
    // SQLite can create a missing file on opening, so this makes sure that the failed call left no
    // empty database behind.
    EXPECT_FALSE(QFileInfo::exists(missing));
    const auto secondary = awaitOutcome(service->initializeSecondary(QStringLiteral("none.db"), QString()));
    ASSERT_TRUE(secondary.error);
    EXPECT_TRUE(secondary.error->startsWith(QStringLiteral("Secondary dictionary database not installed: ")));
    EXPECT_TRUE(log.contains(QStringLiteral("Failed to open secondary dictionary database: ")));
}

TEST_F(DictionaryDatabaseServiceTest, ReadyChecksAskForTheFiles)
{
    // No initialize call is made in this test, so the answers come from the files on disk and not
    // from open handles.
    write(QStringLiteral("a.db"), QStringLiteral("CREATE TABLE t(x);"), QStringLiteral("wn"));
    EXPECT_TRUE(service->isDbReady(QStringLiteral("a.db"), QStringLiteral("wn")));
    // Without arguments the check is about another file than wn/a.db, so it stays false.
    EXPECT_FALSE(service->isDbReady());
    // One file of the pair is not enough; the answer changes once b.db is written.
    EXPECT_FALSE(service->areBothDbsReady(QStringLiteral("wn"), QStringLiteral("a.db"), QStringLiteral("b.db")));
    write(QStringLiteral("b.db"), QStringLiteral("CREATE TABLE t(x);"), QStringLiteral("wn"));
    EXPECT_TRUE(service->areBothDbsReady(QStringLiteral("wn"), QStringLiteral("a.db"), QStringLiteral("b.db")));
}

TEST_F(DictionaryDatabaseServiceTest, InstallFromBytesReplacesAndReopensJmdict)
{
    write(jmdictName, jmdictScript(QStringLiteral("cat")));
    // JMdict is open with the old content when the install starts, so the install has to replace a
    // file that is in use.
    open(jmdictName);
    // The new file's bytes, made aside.
    const QString other = home.filePath(QStringLiteral("new.db"));
    // Built under another name so that its bytes can be read without touching the installed file.
    SqliteConnection(other).executeScript(jmdictScript(QStringLiteral("feline")));
    QFile file(other);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const auto outcome = awaitOutcome(service->installFromBytes(file.readAll()));
    ASSERT_TRUE(outcome.finished) << outcome.error.value_or(QString()).toStdString();
    EXPECT_TRUE(service->isJmdictReady());
    // No open() call comes in between, so the new gloss shows that the install reopened the file.
    // value(0) gives an empty definition when nothing is found, so the check fails without an
    // invalid access.
    EXPECT_EQ(service->lookupWord(QStringLiteral("ねこ")).value(0).gloss, QStringLiteral("feline"));

    ASSERT_TRUE(awaitOutcome(service->deleteDatabase()).finished);
    // The first check asks about the handle, the second about the file; deleting has to clear
    // both.
    EXPECT_FALSE(service->isJmdictReady());
    EXPECT_FALSE(service->isDbReady());
    EXPECT_TRUE(service->lookupWord(QStringLiteral("ねこ")).isEmpty());
}

// Two dictionaries of one language stay open side by side: each answers
// from its own file.
TEST_F(DictionaryDatabaseServiceTest, EachDictionaryFileAnswersItsOwnEntries)
{
    // Both files are called w.db and hold the same title, so just the folder and the text differ.
    // A service that told files apart by name alone would mix them up.
    const QString first = write(QStringLiteral("w.db"),
                                QStringLiteral("CREATE TABLE entries(title TEXT, text TEXT);"
                                               "INSERT INTO entries VALUES ('猫', 'first');"),
                                QStringLiteral("one"));
    const QString second = write(QStringLiteral("w.db"),
                                 QStringLiteral("CREATE TABLE entries(title TEXT, text TEXT);"
                                                "INSERT INTO entries VALUES ('猫', 'second');"),
                                 QStringLiteral("two"));
    open(QStringLiteral("w.db"), QStringLiteral("one"));
    open(QStringLiteral("w.db"), QStringLiteral("two"));
    // With a path, the lookup uses that file no matter which was opened last. Without one, the
    // file initialized last answers, here the second.
    EXPECT_EQ(service->lookupWiktionaryWord(QStringLiteral("猫"), first).value(0).gloss, QStringLiteral("first"));
    EXPECT_EQ(service->lookupWiktionaryWord(QStringLiteral("猫"), second).value(0).gloss, QStringLiteral("second"));
    EXPECT_EQ(service->lookupWiktionaryWord(QStringLiteral("猫")).value(0).gloss, QStringLiteral("second"));
    // Reopening the first makes it current without a second connection.
    LogCollector log;
    // This file is still open, so no opening line may appear in the log, yet lookups without a
    // path now go to it.
    open(QStringLiteral("w.db"), QStringLiteral("one"));
    EXPECT_FALSE(log.contains(QStringLiteral("Opening dictionary database: ")));
    EXPECT_EQ(service->lookupWiktionaryWord(QStringLiteral("猫")).value(0).gloss, QStringLiteral("first"));
    service->dispose();
    EXPECT_FALSE(service->isDictionaryReady());
    // After dispose even the explicit path finds nothing; the lookup does not reopen the file.
    EXPECT_TRUE(service->lookupWiktionaryWord(QStringLiteral("猫"), first).isEmpty());
}

TEST(WordnetLabelsTest, PartOfSpeechLabels)
{
    // Both "a" and "s" give "adjective". An unknown code such as "x" is passed through unchanged,
    // and an empty one stays empty.
    const std::pair<const char *, const char *> cases[] = {{"n", "noun"},      {"v", "verb"},  {"a", "adjective"},
                                                           {"s", "adjective"}, {"r", "adverb"}, {"x", "x"},
                                                           {"", ""}};
    for (const auto &[pos, label] : cases)
        EXPECT_EQ(DictionaryDatabaseService::_wordnetPosLabel(QString::fromLatin1(pos)), QString::fromLatin1(label))
            << pos;
}

TEST(WordnetExamplesTest, ExamplesFromJson)
{
    // Strings are kept, objects give their "text", and empty results are dropped. In the third
    // case "obj" is kept, the object without a text and the one with an empty text vanish, and the
    // number 3 becomes "3". Broken JSON or a value that is not an array gives an empty list.
    const std::pair<const char *, QStringList> cases[] = {
        {"", {}},
        {R"(["a cat sat", "", "two"])", {"a cat sat", "two"}},
        {R"([{"text": "obj"}, {"other": 1}, {"text": ""}, 3])", {"obj", "3"}},
        {R"([broken)", {}},
        {R"({"text": "not an array"})", {}},
    };
    for (const auto &[json, examples] : cases)
        EXPECT_EQ(DictionaryDatabaseService::_parseWordnetExamples(QString::fromUtf8(json)), examples) << json;
}

// Synset s1 has two pairs that differ only in case, cat/Cat and Tabby/tabby, to test how repeats
// are handled. The word cat also belongs to s2 as a verb, so one search reaches two synsets.
const char *const wordnetSenses = "CREATE TABLE senses(sense_id TEXT, synset_id TEXT, written_form TEXT, pos TEXT);"
                                  "INSERT INTO senses VALUES ('cat-n-1', 's1', 'cat', 'n'),"
                                  "('cat-v-1', 's2', 'cat', 'v'),"
                                  "('Cat-n-2', 's1', 'Cat', 'n'),"
                                  "('tabby-n-1', 's1', 'Tabby', 'n'),"
                                  "('tabby-n-2', 's1', 'tabby', 'n'),"
                                  "('puss-n-1', 's1', 'puss', 'n');";

// Runs the same expectations on both file layouts: the parameter is false for one file and true
// for two.
class WordnetTest : public DictionaryDatabaseServiceTest, public ::testing::WithParamInterface<bool>
{
protected:
    // One file holding senses and synsets, or the synsets' texts in a second
    // file while the members stay in the first.
    void SetUp() override
    {
        // Mixes a plain string and an object with "text", the two forms that the example parser
        // accepts. It is pasted into an SQL literal, so it holds no single quotes.
        const QString examples = QStringLiteral(R"(["the cat sat", {"text": "a cat purred"}])");
        if (!GetParam()) {
            // The member list of s1 has outer spaces, a double space and a tab, so it must be
            // split on runs of white space. The verb synset has NULL for examples and members.
            write(QStringLiteral("wordnet.db"),
                  QString::fromLatin1(wordnetSenses)
                      + QStringLiteral("CREATE TABLE synsets(id TEXT, pos TEXT, definition TEXT, examples TEXT, "
                                       "members TEXT);"
                                       "INSERT INTO synsets VALUES ('s1', 'n', 'feline mammal', '%1', "
                                       "' cat-n-1  Cat-n-2 tabby-n-1\ttabby-n-2 puss-n-1 '),"
                                       "('s2', 'v', 'to vomit', NULL, NULL);")
                            .arg(examples),
                  QStringLiteral("wordnet"));
        } else {
            // Here synsets has only ids and members, so the definitions have to come from the
            // second file. There is no row for s2, which stands for a synset without members.
            write(QStringLiteral("wordnet.db"),
                  QString::fromLatin1(wordnetSenses)
                      + QStringLiteral("CREATE TABLE synsets(id TEXT, members TEXT);"
                                       "INSERT INTO synsets VALUES ('s1', 'cat-n-1 Cat-n-2 tabby-n-1 tabby-n-2 "
                                       "puss-n-1');"),
                  QStringLiteral("wordnet"));
            write(QStringLiteral("synsets.db"),
                  QStringLiteral("CREATE TABLE synsets(id TEXT, pos TEXT, definition TEXT, examples TEXT);"
                                 "INSERT INTO synsets VALUES ('s1', 'n', 'feline mammal', '%1'),"
                                 "('s2', 'v', 'to vomit', NULL);")
                      .arg(examples),
                  QStringLiteral("wordnet"));
        }
        open(QStringLiteral("wordnet.db"), QStringLiteral("wordnet"));
        if (GetParam())
            openSecondary(QStringLiteral("synsets.db"), QStringLiteral("wordnet"));
    }
};

TEST_P(WordnetTest, CandidatesAndTheirComposedText)
{
    // Trimmed and compared without case, " CAT " matches cat and Cat but not the other members of
    // s1. The expected order is not that of insertion, where the verb comes before Cat: both nouns
    // come first.
    const QList<DictionaryCandidate> candidates = service->lookupWordnetCandidates(QStringLiteral(" CAT "));
    ASSERT_EQ(candidates.size(), 3);
    EXPECT_EQ(candidates[0], (DictionaryCandidate{"s1", "cat", "noun", "feline mammal"}));
    EXPECT_EQ(candidates[1], (DictionaryCandidate{"s1", "Cat", "noun", "feline mammal"}));
    EXPECT_EQ(candidates[2], (DictionaryCandidate{"s2", "cat", "verb", "to vomit"}));

    // From the five members, cat and Cat are dropped as the word itself and tabby as a repeat of
    // Tabby, whose first spelling is kept. That leaves "Tabby, puss".
    EXPECT_EQ(service->resolveWordnetCandidate(candidates[0]),
              (QList<DictionaryDefinition>{{"cat", "",
                                            "feline mammal\n\nExamples:\n• the cat sat\n• a cat purred\n\n"
                                            "Synonyms: Tabby, puss",
                                            "noun",
                                            {}}}));
    // Without examples and members the text is the bare definition, with no empty headings.
    EXPECT_EQ(service->resolveWordnetCandidate(candidates[2]),
              (QList<DictionaryDefinition>{{"cat", "", "to vomit", "verb", {}}}));
    // An empty label takes the synset's.
    EXPECT_EQ(service->resolveWordnetCandidate({"s2", "cat", "", ""}).value(0).partOfSpeech, QStringLiteral("verb"));
    // An empty synset id and an unknown one both give an empty list.
    EXPECT_TRUE(service->resolveWordnetCandidate({"", "cat", "noun", ""}).isEmpty());
    EXPECT_TRUE(service->resolveWordnetCandidate({"s9", "cat", "noun", ""}).isEmpty());
    EXPECT_TRUE(service->lookupWordnetCandidates(QStringLiteral("dog")).isEmpty());
}

// Bool() supplies false and true; the names make a failure show which layout it belongs to.
INSTANTIATE_TEST_SUITE_P(Files, WordnetTest, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "twoFiles" : "oneFile"; });

TEST_F(DictionaryDatabaseServiceTest, WordnetWithoutMembersHasNoSynonyms)
{
    // This file has senses but no synsets table, so the query for the members must fail.
    write(QStringLiteral("wordnet.db"), QString::fromLatin1(wordnetSenses) + QStringLiteral("CREATE TABLE x(y);"));
    // An empty JSON array, so no examples section is expected in the text either.
    write(QStringLiteral("synsets.db"),
          QStringLiteral("CREATE TABLE synsets(id TEXT, pos TEXT, definition TEXT, examples TEXT);"
                         "INSERT INTO synsets VALUES ('s1', 'n', 'feline mammal', '[]');"));
    open(QStringLiteral("wordnet.db"));
    openSecondary(QStringLiteral("synsets.db"));
    LogCollector log;
    // The failed member query costs only the synonyms; the definition from the second file is
    // still returned and the error goes to the log.
    EXPECT_EQ(service->resolveWordnetCandidate({"s1", "cat", "noun", ""}),
              (QList<DictionaryDefinition>{{"cat", "", "feline mammal", "noun", {}}}));
    EXPECT_TRUE(log.contains(QStringLiteral("Error resolving WordNet synset members: ")));
}

} // namespace
