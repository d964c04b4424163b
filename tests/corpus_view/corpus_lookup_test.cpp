// The vocabulary look-up: tokens of the search text, the prompts, saving
// and unsaving, matching saved look-ups, cross-references and a failed
// write.
#include "corpus_support.h"

#include "core/database/sqlite_connection.h"
#include "l10n/app_localizations.h"
#include "shared/widgets/copyable_snack_bar.h"
#include "support/widget_snapshot.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Gathers the chip labels in the order shownChildren returns them, so comparing the result with a
// QStringList checks the number of chips and their order as well as their text.
QStringList chipTexts(QWidget *root)
{
    QStringList texts;
    for (QToolButton *chip : shownChildren<QToolButton>(root, QStringLiteral("corpusChip")))
        texts << chip->text();
    return texts;
}

// Builds one analyser token whose base form equals its surface and whose reading stays empty. The
// end offset is start plus the length in UTF-16 units, so ja("日本", ..., 3) covers 3 to 5. Tests
// that need an inflected word or a reading have to build the token themselves.
AnalyzedToken ja(const QString &surface, const QString &pos, int start)
{
    return AnalyzedToken{surface, pos, surface, QString(), start, start + int(surface.size())};
}

// Puts the text in the field and runs the look-up on the same text, then waits for the coroutine
// to end. Expectations after a call can therefore read the view directly, without polling.
void search(BookCorpusCollectionView &view, const QString &text)
{
    view.searchField()->setText(text);
    QCoro::waitFor(view.performLookup(text));
}

} // namespace

// Covers the two ways search text becomes tokens without an analyser: splitting English into
// words, and taking the whole text as a single token.
TEST(CorpusTokensTest, EnglishWordsKeepApostrophesAndHyphensAndDropEverythingElse)
{
    struct Case
    {
        const char *text;
        QStringList surfaces;
    };
    // Digits and punctuation separate words but give no token of their own: "in 2026: cats."
    // leaves "in" and "cats", and a text made only of them gives an empty list. An apostrophe or
    // hyphen inside a word does not split it.
    const Case cases[] = {
        {"Running", {"Running"}},
        {"don't stop", {"don't", "stop"}},
        {"a well-known fact", {"a", "well-known", "fact"}},
        {"42 1984, ... !?", {}},
        {"in 2026: cats.", {"in", "cats"}},
    };
    for (const Case &c : cases) {
        QStringList surfaces;
        for (const AnalyzedToken &token : BookCorpusCollectionView::tokenizeEnglish(QString::fromUtf8(c.text)))
            surfaces << token.surface;
        EXPECT_EQ(surfaces, c.surfaces) << c.text;
    }
    // Offsets count from the start of the untrimmed text: after two spaces the seven letters of
    // "Running" span 2 to 9. The base form is the surface in lower case, not a dictionary form, so
    // it is "running" and not "run".
    const QList<AnalyzedToken> running = BookCorpusCollectionView::tokenizeEnglish(QStringLiteral("  Running"));
    ASSERT_EQ(running.size(), 1);
    EXPECT_EQ(running[0], (AnalyzedToken{"Running", "Word", "running", "", 2, 9}));
    // The fallback token behaves differently: the text is trimmed first and the offsets belong to
    // the trimmed text, so "ice cream" spans 0 to 9 despite its two leading spaces. Its part of
    // speech is empty, where the tokenizer writes "Word".
    EXPECT_EQ(BookCorpusCollectionView::buildExactLookupFallbackToken(QStringLiteral("  ice cream ")),
              (AnalyzedToken{"ice cream", "", "ice cream", "", 0, 9}));
}

// Two rules of different strictness are kept apart here. Marking a token needs an equal term or
// base form, while listing a saved look-up under a search accepts one text inside the other.
TEST(CorpusTokensTest, SavedMarksMatchByEqualityAndSavedLookUpsByContainment)
{
    DictionaryLookupSyncRecord run;
    run.term = QStringLiteral("Run");
    run.baseForm = QStringLiteral("run");
    const AnalyzedToken running{"Running", "Word", "running", "", 0, 7};
    const AnalyzedToken runs{"runs", "Word", "run", "", 0, 4};
    // Neither "Run" nor "run" equals "Running" or "running", so the chip stays unmarked. The next
    // token, "runs", is marked because its base form "run" equals the record's.
    EXPECT_FALSE(BookCorpusCollectionView::isTokenBookmarked(run, running));
    EXPECT_TRUE(BookCorpusCollectionView::isTokenBookmarked(run, runs));
    // The same pair that failed on equality matches here, since "run" is contained in "running".
    EXPECT_TRUE(BookCorpusCollectionView::savedRecordMatchesLookupTarget(run, running, QStringLiteral("running")));
    DictionaryLookupSyncRecord other;
    other.term = QStringLiteral("cat");
    EXPECT_FALSE(BookCorpusCollectionView::savedRecordMatchesLookupTarget(other, running, QStringLiteral("running")));
    // Absent and blank values never match everything.
    DictionaryLookupSyncRecord blank;
    // An empty string is contained in every string, so a term that trims to nothing would match
    // any target under the containment rule unless blank values are ruled out first. The base form
    // is left unset to cover the absent case too.
    blank.term = QStringLiteral("  ");
    EXPECT_FALSE(BookCorpusCollectionView::savedRecordMatchesLookupTarget(blank, running, QString()));
}

TEST(CorpusLookupTest, AKnownExpressionIsOneChipAndAnUnknownSentenceIsSplit)
{
    CorpusFixture f;
    f.dictionaries.catalogue = {wordnet()};
    // The key is the trimmed, lower-case expression. Its presence is what makes the search below
    // one chip; "Running fast" has no such entry and goes through the English tokenizer.
    f.dictionaries.wordnet[wordnet().id][QStringLiteral("ice cream")] = {
        DictionaryCandidate{QStringLiteral("s1"), QStringLiteral("ice cream"), QStringLiteral("noun"),
                            QStringLiteral("frozen dessert")}};
    BookCorpusCollectionView &view = f.open();
    view.selectLanguage(QStringLiteral("en"));
    search(view, QStringLiteral(" ice cream "));
    EXPECT_EQ(chipTexts(&view), QStringList{QStringLiteral("ice cream")});
    // The whole list is compared, so the dictionary must have been initialized exactly once by
    // this point.
    EXPECT_EQ(f.dictionaries.initialized, QStringList{wordnet().id});

    search(view, QStringLiteral("Running fast"));
    EXPECT_EQ(chipTexts(&view), (QStringList{QStringLiteral("Running"), QStringLiteral("fast")}));
    // Shows that the tokenizer's lower-cased base form reaches the view, which also uses it for
    // the lemma line checked below.
    EXPECT_EQ(view.tokens()[0].baseForm, QStringLiteral("running"));
    QLabel *lemma = shownChild<QLabel>(&view, QStringLiteral("corpusLemma"));
    ASSERT_NE(lemma, nullptr);
    EXPECT_EQ(lemma->text(), QStringLiteral("Lemma: <b>running</b>"));
    EXPECT_EQ(shownChild<QLabel>(&view, QStringLiteral("corpusPosBadge"))->text(), QStringLiteral("Word"));
    // The definitions are asked for the base form, the surface and the text.
    EXPECT_EQ(f.dictionaries.flatQueries.last(),
              (QStringList{QStringLiteral("running"), QStringLiteral("Running"), QStringLiteral("Running fast")}));
}

TEST(CorpusLookupTest, JapaneseSelectsTheFirstContentWordAndAnalysesChineseRunsAsJapanese)
{
    CorpusFixture f;
    f.dictionaries.catalogue = {jmdict()};
    // The detector reports the kanji word as Chinese.
    f.detected = QList<LanguageSegment>{LanguageSegment{DetectedLanguage::chinese, 0, 2, QStringLiteral("日本")}};
    // The analyser's answer is canned and holds more than the searched word. The chips are built
    // from these tokens, not from the search text, which lets one look-up cover a particle, a
    // symbol, a blank and two further words.
    f.analysed = {SegmentAnalysisResult{{ja("は", "助詞-係助詞", 0), ja("、", "補助記号-読点", 1),
                                         ja(" ", "空白", 2), ja("日本", "名詞-固有名詞", 3), ja("だ", "助動詞", 5)},
                                        QString()}};
    BookCorpusCollectionView &view = f.open();
    search(view, QStringLiteral("日本"));
    ASSERT_EQ(f.analyserCalls.size(), 1);
    ASSERT_EQ(f.analyserCalls[0].size(), 1);
    // The run goes in labelled Chinese and must reach the analyser relabelled as Japanese, with
    // its text unchanged.
    EXPECT_EQ(f.analyserCalls[0][0].language, DetectedLanguage::japanese);
    EXPECT_EQ(f.analyserCalls[0][0].text, QStringLiteral("日本"));
    // The blank token goes; the particle and the symbol are skipped.
    EXPECT_EQ(chipTexts(&view), (QStringList{"は", "、", "日本", "だ"}));
    // The index counts the chips that remain. 日本 is number 3 in the analyser's list, but dropping
    // the blank token moves it to 2, so selection has to work on the filtered list.
    EXPECT_EQ(view.selectedTokenIndex(), 2);

    // Only symbols and particles: the first chip.
    f.analysed = {SegmentAnalysisResult{{ja("「", "補助記号", 0), ja("」", "補助記号", 1)}, QString()}};
    // When no token qualifies as a content word, the selection falls back to index 0 instead of
    // staying empty, so details can still be shown for a chip.
    search(view, QStringLiteral("「」"));
    EXPECT_EQ(view.selectedTokenIndex(), 0);
}

// The badge names the word's class in the interface's language; a word the
// analyser could not class (a romaji search such as "neko") gets none.
TEST(CorpusLookupTest, ThePartOfSpeechBadgeIsInTheInterfacesLanguageAndNeverSaysOther)
{
    struct Case
    {
        const char *name;
        const char *locale;
        const char *text;
        const char *pos;
        const char *badge; // nullptr: no badge
    };
    // The same label 名詞 gives "noun" in English and stays 名詞 in Japanese, and the sub-level in
    // 名詞-普通名詞 does not change the French "nom". Both 其他 and an empty label must leave the badge
    // out, whatever the interface language.
    const Case cases[] = {
        {"a romaji word the analyser leaves unclassed", "en", "neko", "其他", nullptr},
        {"unclassed in Japanese too", "ja", "neko", "其他", nullptr},
        {"no label", "en", "neko", "", nullptr},
        {"a noun in English", "en", "猫", "名詞", "noun"},
        {"a noun with sub-levels in French", "fr", "猫", "名詞-普通名詞", "nom"},
        {"a verb in Chinese", "zh", "書く", "動詞", "动词"},
        {"the tokenizer's own label in Japanese", "ja", "猫", "名詞", "名詞"},
    };
    for (const Case &c : cases) {
        // Adds the case name to any failure below. An ASSERT that fails leaves the whole test, so
        // the remaining cases are then not run.
        SCOPED_TRACE(c.name);
        CorpusFixture f;
        f.dictionaries.catalogue = {jmdict()};
        const QString text = QString::fromUtf8(c.text);
        // One segment covers the entire text, 0 to 4 for "neko" and 0 to 1 for 猫, and is labelled
        // Japanese even for the romaji word, so each case takes the analyser path.
        f.detected = QList<LanguageSegment>{LanguageSegment{DetectedLanguage::japanese, 0, int(text.size()), text}};
        f.analysed = {SegmentAnalysisResult{{ja(text, QString::fromUtf8(c.pos), 0)}, QString()}};
        BookCorpusCollectionView &view = f.open();
        // The locale is attached before the search, so the header is built with these strings from
        // the start and the test does not depend on a later language change.
        AppLocalizations::attach(&view, &lookupAppLocalizations(AppLocale::parse(QString::fromUtf8(c.locale))));
        search(view, text);
        ASSERT_EQ(chipTexts(&view), QStringList{text});
        // Without this check a missing badge would prove nothing, because a header that was never
        // built has no badge either.
        ASSERT_NE(shownChild<QToolButton>(&view, QStringLiteral("corpusCopy")), nullptr) << "the header is built";
        QLabel *badge = shownChild<QLabel>(&view, QStringLiteral("corpusPosBadge"));
        if (!c.badge) {
            // The streamed message is evaluated only when the expectation fails, which is exactly
            // when badge is not null. The dereference is therefore not reached in the passing
            // case.
            EXPECT_EQ(badge, nullptr) << badge->text().toStdString();
        } else {
            ASSERT_NE(badge, nullptr);
            EXPECT_EQ(badge->text(), QString::fromUtf8(c.badge));
        }
    }
}

TEST(CorpusLookupTest, AFailedSegmentFallsBackToTheWholeTextOrShowsTheError)
{
    CorpusFixture f;
    f.dictionaries.catalogue = {jmdict()};
    f.detected = QList<LanguageSegment>{LanguageSegment{DetectedLanguage::japanese, 0, 3, QStringLiteral("食べた")}};
    // A failed segment carries no tokens and a message in the second field; successful results in
    // these tests leave that field empty.
    f.analysed = {SegmentAnalysisResult{{}, QStringLiteral("tokenizer not ready")}};
    BookCorpusCollectionView &view = f.open();
    search(view, QStringLiteral("食べた"));
    // Japanese with an active dictionary: the whole text is the one token.
    EXPECT_FALSE(view.error().has_value());
    EXPECT_EQ(chipTexts(&view), QStringList{QStringLiteral("食べた")});
}

TEST(CorpusLookupTest, UnsupportedAndDownloadPrompts)
{
    CorpusFixture f;
    // Gives the saved list one card, so that its absence during the prompt and its return
    // afterwards can both be observed.
    f.save(QStringLiteral("猫"), QStringLiteral("猫"));
    BookCorpusCollectionView &view = f.open();
    // No Japanese dictionary in the catalogue.
    search(view, QStringLiteral("猫"));
    EXPECT_NE(shownChild<QWidget>(&view, QStringLiteral("corpusUnsupportedPrompt")), nullptr);
    // The prompt takes the place of the saved list: the stored record must not stay visible below
    // it.
    EXPECT_TRUE(shownChildren<QWidget>(&view, QStringLiteral("corpusCard")).isEmpty());
    // Clearing the field returns to the saved list.
    shownChild<QToolButton>(&view, QStringLiteral("corpusClearSearch"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(int(shownChildren<QWidget>(&view, QStringLiteral("corpusCard")).size()), 1, 5000);

    // In the catalogue but not installed: the download prompt, whose
    // dialog installs it; the look-up runs again once the dialog closes.
    f.dictionaries.catalogue = {jmdict()};
    // Being in the catalogue and being installed are separate facts. This entry alone turns the
    // unsupported prompt of the first search into the download prompt.
    f.dictionaries.notDownloaded = {jmdict().id};
    f.dictionaryDatabase.jmdictWords[QStringLiteral("猫")] = {def("猫", "ねこ", "cat", "n")};
    search(view, QStringLiteral("猫"));
    ASSERT_NE(shownChild<QWidget>(&view, QStringLiteral("corpusDownloadPrompt")), nullptr);
    EXPECT_EQ(shownChild<QLabel>(&view, QStringLiteral("corpusDownloadText"))->text(),
              QStringLiteral("To look up words in Japanese, you need to download a valid Japanese dictionary."));
    // Nothing in the test starts a second search. The chip awaited on the next line can only come
    // from the look-up that the view repeats by itself after the dialog.
    shownChild<QPushButton>(&view, QStringLiteral("corpusDownloadNow"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(chipTexts(&view), QStringList{QStringLiteral("猫")}, 5000);
    // One click opens the dialog once; the repeated look-up must not prompt again.
    EXPECT_EQ(f.optionsDialogs, 1);
}

TEST(CorpusLookupTest, SavingWritesARecordAndSavingAgainRemovesEveryMatch)
{
    CorpusFixture f;
    f.dictionaries.catalogue = {wordnet()};
    // The entry is stored under the searched form "runs", but its headword is "run". That
    // difference is what lets the test tell a base form taken from the definition from the
    // tokenizer's own, which would be "runs".
    f.dictionaries.flat[wordnet().id][QStringLiteral("runs")] = {def("run", "", "move fast on foot", "verb")};
    BookCorpusCollectionView &view = f.open();
    view.selectLanguage(QStringLiteral("en"));
    search(view, QStringLiteral("runs"));
    QToolButton *save = shownChild<QToolButton>(&view, QStringLiteral("corpusSave"));
    ASSERT_NE(save, nullptr);
    EXPECT_EQ(save->toolTip(), QStringLiteral("Save Word"));
    save->click();
    // The click returns before the write has finished, so the record count is polled instead of
    // read once.
    QTRY_COMPARE_WITH_TIMEOUT(int(f.live().size()), 1, 5000);
    const DictionaryLookupSyncRecord saved = f.live().front();
    EXPECT_EQ(saved.term, QStringLiteral("runs"));
    EXPECT_EQ(saved.baseForm, QStringLiteral("run")) << "the base form the look-up found";
    EXPECT_EQ(saved.sourceLanguage, QStringLiteral("english"));
    EXPECT_EQ(saved.targetLanguage, QStringLiteral("en"));
    EXPECT_EQ(saved.source, QStringLiteral("WordNet"));
    EXPECT_EQ(saved.reading, QString());
    // The JSON is compared as text, so the key order is part of the stored format. An entry
    // without an expanded reference has no refDefinitions key at all.
    EXPECT_EQ(saved.definitionJson,
              QStringLiteral(R"({"dictionaryName":"WordNet","definitions":[{"kanji":"run","reading":"",)"
                             R"("gloss":"move fast on foot","pos":"verb"}]})"));
    // A search typed into the view has no book position: the sentence is an empty string, while
    // the book and both offsets are written as null and not left out.
    EXPECT_EQ(saved.contextJson,
              QStringLiteral(R"({"sentence":"","bookUuid":null,"startOffset":null,"endOffset":null})"));
    // The button is fetched again on each poll, so the check does not depend on the earlier
    // pointer surviving a rebuild of the header.
    QTRY_VERIFY_WITH_TIMEOUT(shownChild<QToolButton>(&view, QStringLiteral("corpusSave"))->property("saved").toBool(),
                             5000);
    EXPECT_TRUE(shownChild<QToolButton>(&view, QStringLiteral("corpusChip"))->property("marked").toBool());

    // Two more records match the token ("Runs" by term, "runs" by base form).
    f.save(QStringLiteral("Runs"), QStringLiteral("run"), QStringLiteral("english"));
    f.save(QStringLiteral("ran"), QStringLiteral("runs"), QStringLiteral("english"));
    // The control record: neither "walk" field equals the token's, so it has to survive the click.
    f.save(QStringLiteral("walk"), QStringLiteral("walk"), QStringLiteral("english"));
    // One click on the saved button removes three records, the view's own "runs" plus "Runs" and
    // "ran", which takes the count from four to one. Removing only the record this view wrote
    // would leave the word marked.
    shownChild<QToolButton>(&view, QStringLiteral("corpusSave"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(int(f.live().size()), 1, 5000);
    EXPECT_EQ(f.live().front().term, QStringLiteral("walk"));
}

// The view-level counterpart of the two matching rules: the saved-look-ups list follows
// containment, the chip's mark follows equality, and both are read after the same search.
TEST(CorpusLookupTest, ASavedRunIsListedUnderRunningWithoutMarkingItsChip)
{
    CorpusFixture f;
    f.dictionaries.catalogue = {wordnet()};
    f.save(QStringLiteral("run"), QStringLiteral("run"), QStringLiteral("english"));
    BookCorpusCollectionView &view = f.open();
    view.selectLanguage(QStringLiteral("en"));
    search(view, QStringLiteral("running"));
    EXPECT_EQ(shownChild<QLabel>(&view, QStringLiteral("corpusSavedLookupsHeading"))->text(),
              QStringLiteral("Saved Lookups (1)"));
    EXPECT_EQ(shownChildren<QWidget>(&view, QStringLiteral("corpusContextCard")).size(), 1);
    // The record was saved without a context, so the card has no book to name and shows the
    // general label instead.
    EXPECT_EQ(shownChild<QLabel>(&view, QStringLiteral("corpusContextBook"))->text(), QStringLiteral("General Search"));
    EXPECT_FALSE(shownChild<QToolButton>(&view, QStringLiteral("corpusChip"))->property("marked").toBool());
    // No definition and no AI answer: "Try AI" is offered.
    EXPECT_NE(shownChild<QPushButton>(&view, QStringLiteral("corpusTryAi")), nullptr);

    // Deleting from the context card.
    shownChild<QToolButton>(&view, QStringLiteral("corpusDeleteSavedRecord"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(f.live().empty(), 5000);
    // The heading belongs to the list, so it must go with the last record and not stay behind with
    // a count of zero.
    QTRY_VERIFY_WITH_TIMEOUT(!shownChild<QLabel>(&view, QStringLiteral("corpusSavedLookupsHeading")), 5000);
}

TEST(CorpusLookupTest, AReferenceExpandsCollapsesAndIsSavedAsRefDefinitions)
{
    CorpusFixture f;
    f.dictionaries.catalogue = {wiktionaryJa()};
    // The second line of the definition is the reference, and its target 猫又 is stored separately
    // below. The first look-up therefore finds 猫 only, and the target is read when the line is
    // clicked.
    f.dictionaries.flat[wiktionaryJa().id][QStringLiteral("猫")] = {
        def("猫", "ねこ", "ネコ科の動物。\n→ 参照: 猫又", "Wiktionary")};
    f.dictionaryDatabase.wiktionaryWords[QStringLiteral("猫又")] = {def("猫又", "ねこまた", "年老いた猫の妖怪。", "Wiktionary")};
    // Stands in for the formatter's parser. The prefix "→ 参照: " is six characters long, so mid(6)
    // of "→ 参照: 猫又" leaves 猫又; the other line returns nullopt and stays plain text.
    f.findRefWord = [](const QString &line) -> std::optional<QString> {
        if (line.startsWith(QStringLiteral("→ 参照: ")))
            return line.mid(6);
        return std::nullopt;
    };
    f.detected = QList<LanguageSegment>{LanguageSegment{DetectedLanguage::japanese, 0, 1, QStringLiteral("猫")}};
    f.analysed = {SegmentAnalysisResult{{ja("猫", "名詞", 0)}, QString()}};
    BookCorpusCollectionView &view = f.open();
    search(view, QStringLiteral("猫"));
    QLabel *ref = shownChild<QLabel>(&view, QStringLiteral("corpusRefLine"));
    ASSERT_NE(ref, nullptr);
    EXPECT_TRUE(ref->text().contains(QStringLiteral("#DAA520")));

    // The reference reads the dictionary that gave it, through the manager.
    f.dictionaries.initialized.clear();
    QTest::mouseClick(ref, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(shownChild<QWidget>(&view, QStringLiteral("corpusExpandedRefs")), 5000);
    // The list was emptied just before the click, so this exact comparison sees only what the
    // click initialized and not what the search had opened.
    EXPECT_EQ(f.dictionaries.initialized, QStringList{wiktionaryJa().id});
    // Opening the dictionary is left to the manager; the view must not initialize the database
    // service by itself.
    EXPECT_EQ(f.dictionaryDatabase.initializeCount, 0);
    // The expansion is stored in the selected token's definitions and not just drawn, which is how
    // it can end up in the saved JSON further down.
    EXPECT_EQ(view.selectedTokenDefinitions().first().refDefinitions.size(), 1);

    // The label is looked up again before each click because expanding or collapsing may have
    // replaced the widget behind ref.
    QTest::mouseClick(shownChild<QLabel>(&view, QStringLiteral("corpusRefLine")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shownChild<QWidget>(&view, QStringLiteral("corpusExpandedRefs")), 5000);

    // Expanded once more, as the save below is meant to happen while the reference is open.
    QTest::mouseClick(shownChild<QLabel>(&view, QStringLiteral("corpusRefLine")), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(shownChild<QWidget>(&view, QStringLiteral("corpusExpandedRefs")), 5000);
    shownChild<QToolButton>(&view, QStringLiteral("corpusSave"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(int(f.live().size()), 1, 5000);
    const DictionaryLookupSyncRecord saved = f.live().front();
    // The token built by ja() has no reading, so ねこ can only have come from the definition.
    EXPECT_EQ(saved.reading, QStringLiteral("ねこ"));
    EXPECT_EQ(saved.sourceLanguage, QStringLiteral("japanese"));
    const nlohmann::json json = nlohmann::json::parse(saved.definitionJson->toStdString());
    // On a const json object, operator[] with a missing key is undefined, so the key has to be
    // confirmed before the next two lines index into it.
    ASSERT_TRUE(json["definitions"][0].contains("refDefinitions"));
    EXPECT_EQ(json["definitions"][0]["refDefinitions"][0]["kanji"], "猫又");
    EXPECT_EQ(json["definitions"][0]["refDefinitions"][0]["reading"], "ねこまた");
}

TEST(CorpusLookupTest, AFailedWriteShowsTheErrorAndSavesNothing)
{
    CorpusFixture f;
    f.dictionaries.catalogue = {wordnet()};
    BookCorpusCollectionView &view = f.open();
    view.selectLanguage(QStringLiteral("en"));
    search(view, QStringLiteral("cat"));
    // Fails statements that name the record table, except those starting with SELECT. The view can
    // still read its saved records, so the error shown comes from the write.
    f.database.connection().setStatementHook([](const QString &sql) {
        if (sql.contains(QLatin1String("dictionary_lookup_sync_records")) && !sql.startsWith(QLatin1String("SELECT")))
            throw std::runtime_error("disk I/O error");
    });
    // The toggle is awaited directly and not clicked, so the error has already been handled when
    // the snack bar is read.
    QCoro::waitFor(view.toggleBookmark(view.shownTokens().first(), {}));
    // The hook must go before the fixture is used again, since its own save writes to the same
    // table.
    f.database.connection().setStatementHook({});
    CopyableSnackBar *bar = CopyableSnackBar::current(&view);
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->message().contains(QStringLiteral("disk I/O error")));
    EXPECT_TRUE(f.live().empty());
    EXPECT_FALSE(shownChild<QToolButton>(&view, QStringLiteral("corpusSave"))->property("saved").toBool());

    // Unsaving fails the same way and keeps the record.
    f.save(QStringLiteral("cat"), QStringLiteral("cat"), QStringLiteral("english"));
    // Removing a record runs an UPDATE, so blocking those statements is enough to make it fail.
    // The new message tells this error from the earlier one.
    f.database.connection().setStatementHook([](const QString &sql) {
        if (sql.startsWith(QLatin1String("UPDATE")))
            throw std::runtime_error("database is locked");
    });
    // The same call as before now takes the removal path, because a matching record exists.
    QCoro::waitFor(view.toggleBookmark(view.shownTokens().first(), {}));
    f.database.connection().setStatementHook({});
    EXPECT_TRUE(CopyableSnackBar::current(&view)->message().contains(QStringLiteral("database is locked")));
    EXPECT_EQ(f.live().size(), 1u);

    // So does deleting it from its context card.
    CopyableSnackBar::current(&view)->dismiss();
    f.database.connection().setStatementHook([](const QString &sql) {
        if (sql.startsWith(QLatin1String("UPDATE")))
            throw std::runtime_error("disk full");
    });
    QToolButton *remove = shownChild<QToolButton>(&view, QStringLiteral("corpusDeleteSavedRecord"));
    ASSERT_NE(remove, nullptr);
    // Unlike the awaited toggles, a click gives nothing to wait on, so the message is polled. The
    // pointer is tested first because the previous bar was dismissed and current may return null
    // until a new one appears.
    remove->click();
    QTRY_VERIFY_WITH_TIMEOUT(CopyableSnackBar::current(&view)
                                 && CopyableSnackBar::current(&view)->message().contains(QStringLiteral("disk full")),
                             5000);
    f.database.connection().setStatementHook({});
    EXPECT_EQ(f.live().size(), 1u);
}

TEST(CorpusLookupTest, SnapshotOfResultsWithChipsAndDetails)
{
    CorpusFixture f;
    f.dictionaries.catalogue = {jmdict(), wiktionaryJa()};
    f.dictionaries.flat[jmdict().id][QStringLiteral("猫")] = {def("猫", "ねこ", "cat (esp. the domestic cat)", "noun"),
                                                              def("猫", "ねこ", "shamisen", "noun")};
    f.dictionaries.flat[wiktionaryJa().id][QStringLiteral("猫")] = {
        def("猫", "ねこ", "食肉目ネコ科の哺乳類。\n→ 参照: 猫又", "Wiktionary")};
    f.findRefWord = [](const QString &line) -> std::optional<QString> {
        if (line.startsWith(QStringLiteral("→ 参照: ")))
            return line.mid(6);
        return std::nullopt;
    };
    f.detected = QList<LanguageSegment>{LanguageSegment{DetectedLanguage::japanese, 0, 7, QStringLiteral("吾輩は猫である")}};
    // The five tokens cover the seven-character segment without gaps: 0 to 2, 2 to 3, 3 to 4, 4 to
    // 5 and 5 to 7.
    f.analysed = {SegmentAnalysisResult{{ja("吾輩", "代名詞", 0), ja("は", "助詞-係助詞", 2), ja("猫", "名詞", 3),
                                         ja("で", "助動詞", 4), ja("ある", "動詞", 5)},
                                        QString()}};
    // Offsets 3 and 4 enclose 猫 within the sentence, giving the context card a real passage to
    // show in the picture.
    f.save(QStringLiteral("猫"), QStringLiteral("猫"), QStringLiteral("japanese"),
           QStringLiteral(R"({"sentence":"吾輩は猫である。","bookUuid":null,"startOffset":3,"endOffset":4})"));
    BookCorpusCollectionView &view = f.open(900, 700);
    search(view, QStringLiteral("吾輩は猫である"));
    // Index 2 is 猫, after 吾輩 and は. It is the word the dictionaries above have entries for, so the
    // details are filled.
    view.selectToken(2);
    // Three definitions come from two dictionaries, so each dictionary's name must be shown once
    // and not once per definition.
    EXPECT_EQ(shownChildren<QLabel>(&view, QStringLiteral("corpusDictionaryName")).size(), 2);
    // Runs the event loop briefly so that pending layout and paint work is done before the picture
    // is taken.
    QTest::qWait(50);
    // Only a non-empty result is required here; this line does not compare the picture with a
    // reference image.
    EXPECT_FALSE(saveWidgetSnapshot(&view, QStringLiteral("corpus_lookup_results")).isEmpty());
}
