// A cross-reference of a Wiktionary definition, clicked after a dictionary
// was deleted and downloaded again while the definitions stayed on screen:
// the window's database handles were all closed meanwhile, and the
// reference is looked up in the Wiktionary that gave it all the same.
#include "corpus_support.h"
#include "dictionary_manager/dictionary_manager_support.h"

#include "language/dictionary/wiktionary_formatter.h"
#include "support/wait_until.h"

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>

using namespace dictionary_test;

namespace {

// Joins two fixtures: the inherited one serves, downloads and deletes dictionaries through a
// manager, and the corpus one supplies language detection and token analysis. The view then works
// on dictionary files that can really be removed and installed again.
class CorpusReinstalledReferenceTest : public DictionaryManagerFixture
{
protected:
    // Owns the view, which borrows raw pointers to the inherited manager and database service, so
    // both must stay alive for as long as the view is used.
    CorpusFixture corpus;

    // The index and both packages are served before the manager is created and loaded, as the
    // downloads at the end depend on all of them.
    void SetUp() override
    {
        nlohmann::ordered_json entries = nlohmann::ordered_json::array();
        entries.push_back(entry(QStringLiteral("jmdict_ja_en"), QStringLiteral("ja"), QStringLiteral("jmdict.zip"),
                                QString(), QString(), true));
        entries.push_back(entry(QStringLiteral("wiktionary_ja_ja"), QStringLiteral("ja"),
                                QStringLiteral("wiktionary.db"), QStringLiteral("wiktionary"),
                                QStringLiteral("wiktionary.db"), false));
        serveIndex(entries);
        const QByteArray jmdict = database(
            scratch(), QStringLiteral("CREATE TABLE dictionary (id INTEGER PRIMARY KEY, kanji TEXT, reading TEXT, "
                                      "gloss TEXT, pos TEXT); CREATE TABLE search_index (term TEXT, entry_id INTEGER); "
                                      "INSERT INTO dictionary VALUES (1, '考える', 'かんがえる', 'to think', 'v1'); "
                                      "INSERT INTO search_index VALUES ('考える', 1);"));
        servePackage(QStringLiteral("jmdict.zip"), bytes(ZipBuilder().add(QStringLiteral("j.db"), jmdict).build()));
        // The first entry's text refers to かんがえる, and the second entry is that target. Without the
        // second row a click would have nothing to expand.
        servePackage(QStringLiteral("wiktionary.db"),
                     bytes(database(scratch(), QStringLiteral("CREATE TABLE entries (title TEXT, text TEXT);"
                                                              "INSERT INTO entries VALUES ('考える', 'かんがえるを参照');"
                                                              "INSERT INTO entries VALUES ('かんがえる', '思考する。');"))));
        makeManager();
        load();
        for (const char *id : {"jmdict_ja_en", "wiktionary_ja_ja"}) {
            const DownloadRun run = download(find(QString::fromLatin1(id)));
            // A fatal failure in SetUp keeps the test body from running, so the test never starts
            // with a dictionary missing.
            ASSERT_TRUE(run.finished) << run.error.value_or(QString()).toStdString();
        }
    }

    BookCorpusCollectionView &open()
    {
        // The analysis is canned: 考えた becomes 考え (0 to 2) with base form 考える, and た (2 to 3). Both
        // dictionaries store the word as 考える, so only the base form leads to an entry.
        corpus.detected = QList<LanguageSegment>{
            LanguageSegment{DetectedLanguage::japanese, 0, 3, QStringLiteral("考えた")}};
        corpus.analysed = {SegmentAnalysisResult{
            {AnalyzedToken{QStringLiteral("考え"), QStringLiteral("動詞"), QStringLiteral("考える"),
                           QStringLiteral("カンガエ"), 0, 2},
             AnalyzedToken{QStringLiteral("た"), QStringLiteral("助動詞"), QStringLiteral("た"), QStringLiteral("タ"),
                           2, 3}},
            QString()}};
        // Uses the real parser, so the stored text かんがえるを参照 must be recognised as a reference by
        // the production rules.
        corpus.findRefWord = [](const QString &line) { return WiktionaryFormatter::findRefWord(line); };
        BookCorpusCollectionView::Dependencies deps = corpus.dependencies();
        // Only these two dependencies are replaced; the rest still come from the corpus fixture.
        // Manager and service must be the pair from the same fixture, since the reinstall below
        // acts on them.
        deps.dictionaries = manager.get();
        deps.dictionaryDatabase = databaseService.get();
        corpus.view = std::make_unique<BookCorpusCollectionView>(deps, 0);
        corpus.view->resize(900, 700);
        corpus.view->show();
        return *corpus.view;
    }
};

} // namespace

// The order matters: look up, delete and download again, then click. No second look-up is made in
// between, so the click has to work from definitions read before the reinstall.
TEST_F(CorpusReinstalledReferenceTest, AReferenceShownBeforeAReinstallStillExpands)
{
    BookCorpusCollectionView &view = open();
    view.searchField()->setText(QStringLiteral("考えた"));
    QCoro::waitFor(view.performLookup(QStringLiteral("考えた")));
    ASSERT_NE(shownChild<QLabel>(&view, QStringLiteral("corpusRefLine")), nullptr);

    // Settings → Dictionary: Wiktionary deleted and downloaded again; the
    // corpus keeps its definitions on screen.
    const AppDictionary wiktionary = find(QStringLiteral("wiktionary_ja_ja"));
    const auto deleted = awaitOutcome(manager->deleteDictionary(wiktionary));
    ASSERT_FALSE(deleted.error) << deleted.error->toStdString();
    // Uses the dictionary description fetched before the deletion, so the same entry is installed
    // again.
    const DownloadRun again = download(wiktionary);
    ASSERT_TRUE(again.finished) << again.error.value_or(QString()).toStdString();
    // Confirms the state the test is about: no dictionary is open now, so the click has to get one
    // opened before it can read the target.
    EXPECT_FALSE(databaseService->isDictionaryReady());

    // Finding the line again shows that the definitions outlived the reinstall.
    QLabel *ref = shownChild<QLabel>(&view, QStringLiteral("corpusRefLine"));
    ASSERT_NE(ref, nullptr);
    QTest::mouseClick(ref, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return shownChild<QWidget>(&view, QStringLiteral("corpusExpandedRefs")) != nullptr; }));
    const QList<DictionaryDefinition> shown = view.selectedTokenDefinitions();
    // The definitions may come from both dictionaries, so the expanded one is searched for and not
    // assumed to be first.
    const auto withRefs = std::find_if(shown.cbegin(), shown.cend(),
                                       [](const DictionaryDefinition &d) { return !d.refDefinitions.isEmpty(); });
    // Must be fatal, because the lines below dereference the iterator.
    ASSERT_NE(withRefs, shown.cend());
    EXPECT_EQ(withRefs->refDefinitions.first().kanji, QStringLiteral("かんがえる"));
    EXPECT_TRUE(withRefs->refDefinitions.first().gloss.contains(QStringLiteral("思考する")));
}
