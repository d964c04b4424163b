/*
 * Runs dictionary look-ups through DictionaryManager against small SQLite files that the tests
 * write into a temporary folder, so the expected senses depend on rows in plain sight. A test
 * builds a script, write() runs it at the path the database service names, open() initialises that
 * database, and the manager then queries through the same service. Results are mostly reduced to
 * their glosses and compared in order, which checks ranking as well as content. Tables have to be
 * written before the look-ups that need them.
 */
#include "language/dictionary/dictionary_database_service.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/english/english_lemmatizer.h"

#include "core/database/sqlite_connection.h"
#include "support/task_outcome.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Without a base form the token carries a null string, which stands for a text whose base form is
// not known.
AnalyzedToken token(const QString &surface, const QString &baseForm = QString())
{
    AnalyzedToken t;
    t.surface = surface;
    t.baseForm = baseForm;
    return t;
}

// Keeps the order and the repeats, so a comparison also fails when senses are ranked differently
// or listed twice.
QStringList glosses(const QList<DictionaryDefinition> &definitions)
{
    QStringList result;
    for (const DictionaryDefinition &definition : definitions)
        result << definition.gloss;
    return result;
}

// Look-ups through the manager over dictionaries the test writes.
class DictionaryManagerLookupTest : public ::testing::Test
{
protected:
    // The order of these members matters: database and manager are built from the path of home,
    // and manager holds a pointer to database. They are destroyed in reverse, so the folder is
    // removed last.
    QTemporaryDir home;
    DictionaryDatabaseService database{home.path()};
    DictionaryManager manager{home.path(), &database};

    // The last three fields, which name the files and the folder in the WordNet entries below, are
    // empty here. Its tables go into the service's default database with an empty folder name, and
    // that is where the manager finds them.
    AppDictionary jmdict{"jmdict_en_ja", "JMdict", DetectedLanguage::japanese, "en", {}, false, 0, 0,
                         "",           "",       ""};

    // Takes the path from the service, so the file lands where open() will look for it. A second
    // call for the same database adds to the existing file.
    void write(const QString &dbName, const QString &dirName, const QString &script)
    {
        const QString path = database.dbFile(dbName, dirName);
        // SQLite creates a missing file but not a missing folder.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // The connection is a temporary, so it ends with this statement, before the service opens
        // the file.
        SqliteConnection(path).executeScript(script);
    }

    // Waits for the asynchronous initialisation. A failed assertion returns from this helper only
    // and marks the test as failed, with the task's error text in the message.
    void open(const QString &dbName, const QString &dirName = QString())
    {
        const auto outcome = awaitOutcome(database.initialize(dbName, dirName));
        ASSERT_TRUE(outcome.finished) << outcome.error.value_or(QString()).toStdString();
    }

    // The term goes into the search index and the other fields into the dictionary row, so an
    // entry could be found by a text other than its kanji.
    struct Entry
    {
        const char *term;
        const char *kanji;
        const char *reading;
        const char *gloss;
        const char *pos;
    };
    // Each entry found by its term, in the order given.
    void writeEntries(const std::vector<Entry> &entries)
    {
        QString script = QStringLiteral("CREATE TABLE dictionary(id INTEGER PRIMARY KEY, kanji, reading, gloss, pos);"
                                        "CREATE TABLE search_index(term, entry_id);");
        // Ids count from 1, and %1 stands in both statements, so each index row points to the
        // entry inserted just before it. The five texts are filled in by one arg() call, so a
        // percent sign in one of them is not replaced again. They are put between quotes as they
        // are and must hold no single quote.
        for (size_t i = 0; i < entries.size(); ++i)
            script += QStringLiteral("INSERT INTO dictionary VALUES (%1, '%2', '%3', '%4', '%5');"
                                     "INSERT INTO search_index VALUES ('%6', %1);")
                          .arg(i + 1)
                          .arg(QString::fromUtf8(entries[i].kanji), QString::fromUtf8(entries[i].reading),
                               QString::fromUtf8(entries[i].gloss), QString::fromUtf8(entries[i].pos),
                               QString::fromUtf8(entries[i].term));
        write(QString::fromLatin1(DictionaryDatabaseService::defaultDbName), QString(), script);
        open(QString::fromLatin1(DictionaryDatabaseService::defaultDbName));
    }

    // Each term finds one entry whose gloss names the term.
    void writeJmdict(const QStringList &terms)
    {
        // Kanji and reading are the same for every row, so the gloss alone tells which term was
        // found.
        QString script = QStringLiteral("CREATE TABLE dictionary(id INTEGER PRIMARY KEY, kanji, reading, gloss, pos);"
                                        "CREATE TABLE search_index(term, entry_id);");
        for (qsizetype i = 0; i < terms.size(); ++i)
            script += QStringLiteral("INSERT INTO dictionary VALUES (%1, 'k', 'r', 'gloss of %2', 'n');"
                                     "INSERT INTO search_index VALUES ('%2', %1);")
                          .arg(i + 1)
                          .arg(terms[i]);
        write(QString::fromLatin1(DictionaryDatabaseService::defaultDbName), QString(), script);
        open(QString::fromLatin1(DictionaryDatabaseService::defaultDbName));
    }
};

TEST_F(DictionaryManagerLookupTest, WorkflowAndShortPhrases)
{
    // WordNet takes two steps, candidates first and then their definitions; the other two
    // dictionaries answer directly. The later tests show that a look-up meant for one workflow
    // returns nothing for the other.
    EXPECT_EQ(manager.workflowFor({"wordnet_en_en", "", DetectedLanguage::english, "en", {}, false, 0, 0, "", "", ""}),
              DictionaryWorkflow::twoStep);
    EXPECT_EQ(manager.workflowFor({"cedict_zh_en", "", DetectedLanguage::chinese, "en", {}, false, 0, 0, "", "", ""}),
              DictionaryWorkflow::direct);
    EXPECT_EQ(manager.workflowFor(jmdict), DictionaryWorkflow::direct);

    struct Case
    {
        const char16_t *text;
        DetectedLanguage language;
        bool isShort;
    };
    // Chinese and Japanese are measured in characters: 食べられる has five and is short, 食べられない has six
    // and is not. English is measured in words, three being short and four not, and a run of
    // spaces and tabs separates only once. The same six Japanese characters taken as English are
    // one word, hence short. Blank text counts as short.
    const Case cases[] = {
        {u"  ", DetectedLanguage::german, true},
        {u"食べられる", DetectedLanguage::japanese, true},
        {u"食べられない", DetectedLanguage::japanese, false},
        {u"中文中文中", DetectedLanguage::chineseTraditional, true},
        {u"look  up \t it", DetectedLanguage::english, true},
        {u"look up the word", DetectedLanguage::english, false},
        {u"食べられない", DetectedLanguage::english, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(DictionaryManager::_isShortPhrase(QString::fromUtf16(c.text), c.language), c.isShort)
            << QString::fromUtf16(c.text).toStdString();
}

TEST_F(DictionaryManagerLookupTest, ALongPhraseIsLookedUpThroughItsForms)
{
    // The capitalised row is there to be passed over: the surface is trimmed and lower-cased
    // before the look-up, so only the lower-case row and the base form answer.
    writeJmdict({"Look up the word", "look up the word", "lookup"});
    const AppDictionary english{"jmdict_en_en", "", DetectedLanguage::english, "en", {}, false, 0, 0,
                                "",             "", ""};
    // The text's own form comes before the base form, and here a hit on the first does not stop
    // the second.
    EXPECT_EQ(glosses(manager.lookupDefinitionsForToken(token(" Look up the word ", "lookup"), english)),
              (QStringList{"gloss of look up the word", "gloss of lookup"}));
}

TEST_F(DictionaryManagerLookupTest, JapaneseTokens)
{
    // 猫 and 猫科 both have rows, so the second case shows that the base form is not added once a
    // short text is found. 食べられない has a row too, which the first case must not return.
    writeJmdict({"食べられない", "食べる", "猫", "猫科"});
    // Six characters: only the base form.
    EXPECT_EQ(glosses(manager.lookupDefinitionsForToken(token("食べられない", "食べる"), jmdict)),
              (QStringList{"gloss of 食べる"}));
    // A short text found at once.
    EXPECT_EQ(glosses(manager.lookupDefinitionsForToken(token("猫", "猫科"), jmdict)), (QStringList{"gloss of 猫"}));
    // A short text found nowhere falls back to its base form.
    EXPECT_EQ(glosses(manager.lookupDefinitionsForToken(token("犬", "猫科"), jmdict)),
              (QStringList{"gloss of 猫科"}));
    // A word with no row under either form gives an empty list, not an error.
    EXPECT_TRUE(manager.lookupDefinitionsForToken(token("犬", "犬"), jmdict).isEmpty());
    // 猫 has a row, but a direct dictionary offers no candidates to choose from.
    EXPECT_TRUE(manager.lookupCandidatesForToken(token("猫"), jmdict).isEmpty());
}

// A date or a count of days that a selection takes as one word: as written,
// else in kanji numerals, else its counter (JMdict has no 15日). Of the
// counter alone only its senses as a counter follow: 1日 is never read as
// 日 "day; sun".
TEST_F(DictionaryManagerLookupTest, ANumberWithItsCounterFallsBackToTheKanjiFormAndTheCountersOwnSense)
{
    // 一日 has two entries, whose order must be kept. 日 has three, of which only the last has ctr
    // among its parts of speech, while 月 has none, so a number with 月 has no counter sense to fall
    // back on.
    writeEntries({
        {"一日", "一日", "いちにち", "one day", "n-adv,n-t"},
        {"一日", "一日", "ついたち", "first day of the month", "n"},
        {"日", "日", "ひ", "day; sun", "n"},
        {"日", "日", "にち", "Sunday", "n,abbr"},
        {"日", "日", "にち", "counter for days", "suf, ctr"},
        {"四月", "四月", "しがつ", "April", "n-adv,n-t"},
        {"月", "月", "つき", "moon", "n"},
    });
    // 1日 has no row as written, becomes 一日 with two senses, and then gets the counter sense of 日.
    // 15日 has no row as kanji either, so only the counter sense is left. 4月 reaches 四月, and "moon"
    // is held back because it is no counter. 13月 finds nothing at all. 一日 is found as written and
    // gets no counter sense added. 123日 stays empty although 日 has a counter sense, so three
    // digits do not get this fallback; 1回 is empty because 回 has no row.
    const std::pair<const char16_t *, QStringList> cases[] = {
        {u"1日", {"one day", "first day of the month", "counter for days"}},
        {u"１日", {"one day", "first day of the month", "counter for days"}},
        {u"15日", {"counter for days"}},
        {u"二十日", {"counter for days"}},
        {u"4月", {"April"}},
        {u"13月", {}},
        {u"一日", {"one day", "first day of the month"}},
        // Alone, 日 is the word itself with all its senses.
        {u"日", {"day; sun", "Sunday", "counter for days"}},
        {u"123日", {}},
        {u"1回", {}},
    };
    for (const auto &[surface, expected] : cases) {
        const QString text = QString::fromUtf16(surface);
        // The base form equals the surface, so it brings in no other word. The lists are joined so
        // that a failure prints readable text; an empty list becomes an empty string.
        EXPECT_EQ(glosses(manager.lookupDefinitionsForToken(token(text, text), jmdict)).join(u'|').toStdString(),
                  expected.join(u'|').toStdString())
            << text.toStdString();
    }
}

TEST_F(DictionaryManagerLookupTest, FlatLookupKeepsEarlierTermsFirstAndEachDefinitionOnce)
{
    // Entries 1 and 2 share kanji and gloss and differ only in reading. The index lists entry 2
    // before entry 1 under 猫, so the expected order cannot come from that term alone.
    write(QString::fromLatin1(DictionaryDatabaseService::defaultDbName), QString(),
          QStringLiteral("CREATE TABLE dictionary(id INTEGER PRIMARY KEY, kanji, reading, gloss, pos);"
                         "CREATE TABLE search_index(term, entry_id);"
                         "INSERT INTO dictionary VALUES (1, '猫', 'ねこ', 'cat', 'n'), (2, '猫', 'ねこま', 'cat', 'n'),"
                         "(3, 'study', '', 'learning', 'n');"
                         "INSERT INTO search_index VALUES ('ねこ', 1), ('猫', 2), ('猫', 1), ('study', 3);"));
    open(QString::fromLatin1(DictionaryDatabaseService::defaultDbName));
    // ねこ is trimmed and finds entry 1, 猫 adds entry 2 and repeats entry 1, and the second ねこ adds
    // nothing. Two equal glosses remain because their readings differ.
    EXPECT_EQ(glosses(manager.lookupFlat({" ねこ ", "猫", "ねこ"}, jmdict, false)), (QStringList{"cat", "cat"}));
    const QList<DictionaryDefinition> flat = manager.lookupFlat({"ねこ", "猫"}, jmdict, false);
    ASSERT_EQ(flat.size(), 2);
    // The glosses are the same, so the readings have to show which entry came first.
    EXPECT_EQ(flat[0].reading, QStringLiteral("ねこ"));
    EXPECT_EQ(flat[1].reading, QStringLiteral("ねこま"));
    // Base forms only with expandLemmas.
    EXPECT_TRUE(manager.lookupFlat({"Studies"}, jmdict, false).isEmpty());
    // "Studies" has no row; its base form "study" leads to entry 3.
    EXPECT_EQ(glosses(manager.lookupFlat({"Studies"}, jmdict, true)), (QStringList{"learning"}));
}

TEST_F(DictionaryManagerLookupTest, FlatWordnetLookupResolvesCandidates)
{
    // This file holds the senses and the members of each synset, as sense ids separated by spaces.
    // The definitions are in a second file, so resolving a candidate needs both.
    write(QStringLiteral("wordnet.db"), QStringLiteral("wordnet"),
          QStringLiteral("CREATE TABLE senses(sense_id, synset_id, written_form, pos);"
                         "CREATE TABLE synsets(id, members);"
                         "INSERT INTO senses VALUES ('cat-1', 's1', 'cat', 'n'), ('Cat-2', 's1', 'Cat', 'n'),"
                         "('cat-3', 's3', 'cat', 'v'), ('puss-1', 's1', 'puss', 'n');"
                         "INSERT INTO synsets VALUES ('s1', 'cat-1 Cat-2 puss-1');"));
    write(QStringLiteral("synsets.db"), QStringLiteral("wordnet"),
          QStringLiteral("CREATE TABLE synsets(id, pos, definition, examples);"
                         "INSERT INTO synsets VALUES ('s1', 'n', 'feline', NULL);"));
    open(QStringLiteral("wordnet.db"), QStringLiteral("wordnet"));
    // The second file is opened by a call of its own; the definition "feline" comes from there.
    ASSERT_TRUE(
        awaitOutcome(database.initializeSecondary(QStringLiteral("synsets.db"), QStringLiteral("wordnet"))).finished);
    const AppDictionary wordnet{"wordnet_en_en", "", DetectedLanguage::english, "en", {}, false, 0, 0,
                                "wordnet.db", "synsets.db", "wordnet"};

    // Three rows have the written form "cat" in one case or another. Three spellings of the word
    // still give three candidates, so a sense reached again is not repeated.
    EXPECT_EQ(manager.lookupCandidatesByPriority({"cat", " CAT ", "cats"}, wordnet).size(), 3);
    // "Cat" resolves to the same text as "cat" and is dropped; s3 has no
    // synset row and stands for itself.
    // As a vector: a list of a type that holds a list of itself has no ==.
    const QList<DictionaryDefinition> flat = manager.lookupFlat({"cats"}, wordnet, true);
    // Of the members cat-1, Cat-2 and puss-1 only "puss" is named as a synonym, since the other
    // two are the word itself. The stored letters n and v are shown as "noun" and "verb".
    EXPECT_EQ(std::vector<DictionaryDefinition>(flat.begin(), flat.end()),
              (std::vector<DictionaryDefinition>{{"cat", "", "feline\n\nSynonyms: puss", "noun", {}},
                                                 {"cat", "", "", "verb", {}}}));
    // Resolving a candidate does nothing for a direct dictionary, and the direct word look-up does
    // nothing for a two-step one, even though "cat" has rows.
    EXPECT_TRUE(manager.resolveCandidate({"s1", "cat", "noun", ""}, jmdict).isEmpty());
    EXPECT_TRUE(manager.lookupWord(QStringLiteral("cat"), wordnet).isEmpty());
}

// An inflected form shows the senses of the part of speech it is a form of,
// in the database's (WordNet's) order; a base form looked up as itself keeps
// every part of speech. Senses are stored interleaved, as WordNet numbers
// them across its files.
TEST_F(DictionaryManagerLookupTest, AnInflectedFormShowsTheSensesOfItsPartOfSpeech)
{
    // Every sense has a synset of its own, whose id gives the word's initial, the part of speech
    // and a number, so gv2 is the second verb sense of "go".
    write(QStringLiteral("wordnet.db"), QStringLiteral("wordnet"),
          QStringLiteral("CREATE TABLE senses(sense_id, synset_id, written_form, pos);"
                         "CREATE TABLE synsets(id, pos, definition, examples, members);"
                         "INSERT INTO senses VALUES ('go-v-1', 'gv1', 'go', 'v'), ('go-n-1', 'gn1', 'go', 'n'),"
                         "('go-v-2', 'gv2', 'go', 'v'), ('go-a-1', 'ga1', 'go', 'a'), ('go-v-3', 'gv3', 'go', 'v'),"
                         "('mouse-n-1', 'mn1', 'mouse', 'n'), ('mouse-v-1', 'mv1', 'mouse', 'v'),"
                         "('mouse-n-2', 'mn2', 'mouse', 'n'),"
                         "('walk-n-1', 'wn1', 'walk', 'n'), ('walk-v-1', 'wv1', 'walk', 'v'),"
                         "('saw-n-1', 'sn1', 'saw', 'n'), ('saw-v-1', 'sv1', 'saw', 'v');"));
    // Runs on the file written just above and needs its senses table. Each sense becomes the only
    // member of its synset, with a definition such as "sense wv1".
    write(QStringLiteral("wordnet.db"), QStringLiteral("wordnet"),
          QStringLiteral("INSERT INTO synsets SELECT synset_id, pos, 'sense ' || synset_id, NULL, sense_id "
                         "FROM senses;"));
    open(QStringLiteral("wordnet.db"), QStringLiteral("wordnet"));
    // No second file is named: here the synsets table of the main file has the definitions too.
    const AppDictionary wordnet{"wordnet_en_en", "", DetectedLanguage::english, "en", {}, false, 0, 0,
                                "wordnet.db",    "", "wordnet"};
    // The key is the synset id, so one string shows both which senses were chosen and their order.
    const auto keys = [](const QList<DictionaryCandidate> &candidates) {
        QStringList result;
        for (const DictionaryCandidate &candidate : candidates)
            result << candidate.key;
        return result.join(u' ').toStdString();
    };
    struct Case
    {
        const char *word;
        const char *senses;
        bool needsExceptionLists;
    };
    // "went" is a verb form, so gn1 and ga1 are left out, and "mice" likewise leaves out mv1. The
    // ending of "Walks" fits a noun and a verb, so both stay, while "walked" can only be a verb.
    // "go" and "saw" are listed themselves and keep all their parts of speech; for "go" the
    // adjective and noun come before the verbs although gv1 is stored first.
    const Case cases[] = {
        {"went", "gv1 gv2 gv3", true},
        {"mice", "mn1 mn2", true},
        {"walked", "wv1", false},
        {"Walks", "wn1 wv1", false},
        {"go", "ga1 gn1 gv1 gv2 gv3", false},
        {"saw", "sn1 sv1", false},
    };
    // lemmas() has no value when the system's word lists cannot be used.
    const bool listsInstalled = EnglishLemmatizer::lemmas(QStringLiteral("went")).has_value();
    for (const Case &c : cases) {
        // Passes over single rows instead of skipping the test, so the forms that suffix rules can
        // handle are still checked.
        if (c.needsExceptionLists && !listsInstalled)
            continue;
        EXPECT_EQ(keys(manager.lookupCandidatesForToken(token(QString::fromLatin1(c.word)), wordnet)), c.senses)
            << c.word;
    }
    // The vocabulary's look-up reads the forms the same way.
    QStringList flat;
    for (const DictionaryDefinition &definition : manager.lookupFlat({"walked"}, wordnet, true))
        flat << definition.partOfSpeech + u' ' + definition.gloss;
    // The noun sense wn1 must be missing here as well.
    EXPECT_EQ(flat.join(u", ").toStdString(), "verb sense wv1");
}

// Two dictionaries of one language, both open: each answers from its file.
TEST_F(DictionaryManagerLookupTest, TwoWiktionaryDictionariesOfOneLanguage)
{
    // Both use the file name w.db, so only the folder tells the two databases apart.
    const AppDictionary first{"wiktionary_ja_ja", "", DetectedLanguage::japanese, "ja", {}, false, 0, 0,
                              "w.db",             "", "one"};
    const AppDictionary second{"wikitionary_ja_ja", "", DetectedLanguage::japanese, "ja", {}, false, 0, 0,
                               "w.db",              "", "two"};
    // The same title gets a different text in each file, and both databases are open before the
    // first look-up.
    for (const auto &[dir, text] : {std::pair{"one", "first"}, std::pair{"two", "second"}}) {
        write(QStringLiteral("w.db"), QString::fromLatin1(dir),
              QStringLiteral("CREATE TABLE entries(title, text); INSERT INTO entries VALUES ('猫', '%1');").arg(text));
        open(QStringLiteral("w.db"), QString::fromLatin1(dir));
    }
    // "one" was opened first and must still answer from its own file after "two" was opened. The
    // three calls check this for the word, token and flat look-ups.
    EXPECT_EQ(glosses(manager.lookupWord(QStringLiteral("猫"), first)), (QStringList{"first"}));
    EXPECT_EQ(glosses(manager.lookupDefinitionsForToken(token("猫"), second)), (QStringList{"second"}));
    EXPECT_EQ(glosses(manager.lookupFlat({"猫"}, first, false)), (QStringList{"first"}));
}

} // namespace
