// The dictionary page of the selection menu over an in-memory dictionary,
// a scripted analyser and AI streams the tests feed.
#include "lookup_support.h"

#include "core/theme/app_theme.h"
#include "features/lookup/saved_lookup_card.h"
#include "features/lookup/wiktionary_gloss_view.h"
#include "services/ai_service.h"
#include "support/task_outcome.h"
#include "support/wait_until.h"
#include "support/widget_snapshot.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs the dictionary page against a fixture whose dictionaries, analyser and AI answer from data
// the test sets. The usual order is to fill the fixture, build the page from its dependencies,
// call setContext(), wait for lookupDictionary(), and then read the tokens and the texts on show.
// Opening another token or candidate afterwards works on that run's results. AI requests go
// through startAIGeneration(); each one leaves a sink in the fixture, through which a test sends
// queue places and text, and finish() ends the stream or delivers the failure set beforehand.
SelectionLookupContext englishSelection(const QString &text)
{
    SelectionLookupContext context;
    context.selectedText = text;
    context.detectedLanguage = DetectedLanguage::english;
    context.sentenceContext = text;
    context.selectionStartOffsetInSentence = 0;
    context.bookUuid = QStringLiteral("book-1");
    return context;
}

// Collects the texts of the shown widgets with this object name, in the order shownChildren()
// gives them. Widgets that are neither a label nor a gloss view are passed over.
QStringList visibleTexts(QWidget *root, const QString &objectName)
{
    // Wiktionary glosses are a view of lines; they count with their whole text.
    QStringList texts;
    // The search is for plain QWidget because a gloss may be either kind of widget; asking for
    // labels alone would miss the Wiktionary ones.
    for (QWidget *widget : shownChildren<QWidget>(root, objectName)) {
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << label->text();
        else if (auto *gloss = qobject_cast<WiktionaryGlossView *>(widget))
            texts << gloss->text();
    }
    return texts;
}

// "surface part-of-speech base [start, end)" per token, for failure messages.
std::string describe(const QList<AnalyzedToken> &tokens)
{
    QStringList lines;
    for (const AnalyzedToken &t : tokens)
        lines << QStringLiteral("%1 %2 %3 [%4, %5)").arg(t.surface, t.partOfSpeech, t.baseForm).arg(t.start).arg(t.end);
    return lines.join(QStringLiteral("; ")).toStdString();
}

// The root under which the tests look for the page's result texts, kept in one place.
QWidget *content(DictionaryPage &page)
{
    return &page;
}

} // namespace

TEST(DictionaryTokensTest, EnglishSelectionSplitsAtPunctuationAndKeepsFirstOffsets)
{
    // The comma and the space separate the words, so "world" is [7, 12). The base form is in lower
    // case while the surface keeps its capital.
    const QList<AnalyzedToken> hello = DictionaryTokens::splitWords(QStringLiteral("Hello, world!"));
    ASSERT_EQ(hello.size(), 2);
    EXPECT_EQ(hello[0], token("Hello", "Word", "hello", 0, 5));
    EXPECT_EQ(hello[1], token("world", "Word", "world", 7, 12));
    EXPECT_EQ(DictionaryTokens::initialTokenIndex(hello), 0);

    // A repeated word takes the offsets of its first occurrence.
    const QList<AnalyzedToken> repeated = DictionaryTokens::splitWords(QStringLiteral("  the cat; the dog?  "));
    ASSERT_EQ(repeated.size(), 4);
    // Offsets count from the trimmed text, where the second "the" stands at 9 but reports 0 to 3.
    // "dog" occurs once and keeps its true place, [13, 16).
    EXPECT_EQ(repeated[2].start, 0);
    EXPECT_EQ(repeated[2].end, 3);
    EXPECT_EQ(repeated[3], token("dog", "Word", "dog", 13, 16));
}

TEST(DictionaryTokensTest, DictionaryCharactersAndSelectableTokens)
{
    struct Case
    {
        const char *text;
        bool expected;
    };
    // One fitting character is enough, as "。𠮷" shows, and a digit counts as well. Hangul does not.
    for (const Case &c : {Case{"。、！", false}, Case{"  ,.!?  ", false}, Case{"—…", false}, Case{"a", true},
                          Case{"7", true}, Case{"é", true}, Case{"の", true}, Case{"カ", true}, Case{"語", true},
                          Case{"한국", false},
                          // Beyond the BMP: Han extension B, the compatibility
                          // supplement and hentaigana count; an emoji does not.
                          Case{"𠮷", true}, Case{"\U0002F800", true}, Case{"\U0001B001", true},
                          Case{"。𠮷", true}, Case{"😀", false}}) {
        EXPECT_EQ(DictionaryTokens::containsDictionaryCharacters(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
    // The tag is matched with its subclass attached: 記号-読点 is still a symbol.
    EXPECT_FALSE(DictionaryTokens::isDictionarySelectableToken(token("、", "記号-読点", "、", 0, 1)));
    EXPECT_FALSE(DictionaryTokens::isDictionarySelectableToken(token("本", "标点符号", "本", 0, 1)));
    // A blank surface is refused even with a noun tag.
    EXPECT_FALSE(DictionaryTokens::isDictionarySelectableToken(token(" ", "名詞", "", 0, 1)));
    EXPECT_TRUE(DictionaryTokens::isDictionarySelectableToken(token("食べ", "動詞", "食べる", 0, 2)));
    EXPECT_TRUE(DictionaryTokens::isDictionarySelectableToken(token("𠮷", "名詞", "𠮷", 0, 2)));
}

TEST(DictionaryPageTest, JapaneseSelectionStartingWithAParticleChoosesTheFirstContentToken)
{
    PageFixture f;
    f.dictionaries.catalogue = {dictionary("jmdict", "JMdict", DetectedLanguage::japanese)};
    // The particle, the comma and the auxiliary た are passed over as the first choice, which
    // leaves the noun at index 3.
    f.analysed = {token("は", "助詞-係助詞", "は", 0, 1), token("、", "記号-読点", "、", 1, 2),
                  token("た", "助動詞", "た", 2, 3), token("本", "名詞-一般", "本", 3, 4)};
    DictionaryPage page(f.dependencies());
    SelectionLookupContext context;
    context.selectedText = QStringLiteral("は、た本");
    context.detectedLanguage = DetectedLanguage::japanese;
    page.setContext(context);
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    // Passing tokens over concerns only the first choice; all four stay in the list.
    EXPECT_EQ(page.tokens().size(), 4);
    EXPECT_EQ(page.selectedTokenIndex(), 3);
    EXPECT_FALSE(page.isLookingUp());
    // The symbol shows as plain text, the particle as a chip.
    EXPECT_EQ(qobject_cast<QLabel *>(shownChild<QWidget>(&page, "dictionaryToken_1"))->text(), QStringLiteral("、"));
    EXPECT_NE(shownChild<QPushButton>(&page, "dictionaryChip_0"), nullptr);
    // The chip of the chosen token is the checked one, so the buttons and selectedTokenIndex()
    // must agree.
    EXPECT_TRUE(shownChild<QPushButton>(&page, "dictionaryChip_3")->isChecked());
}

// The analyser reads a verb's stem alone as a noun (考え), in its sentence
// as a form of the verb (考える): a selection of one word is looked up by
// the base form it has in its sentence, however it was made.
TEST(DictionaryPageTest, AOneWordSelectionIsLookedUpByItsBaseFormInItsSentence)
{
    const QString sentence = QStringLiteral("山路を登りながら、こう考えた。");
    struct Case
    {
        const char *name;
        QString selected;
        // Where the selection starts in the sentence, in UTF-16 units; nullopt stands for a
        // selection whose place is not known.
        std::optional<int> offset;
        QList<AnalyzedToken> tokens;
        // The glosses expected on the page. An empty list means that the lookup finds nothing and
        // the no-detail text appears.
        QStringList glosses;
    };
    // In the sentence 登り starts at 3 and 考え at 11. The token 考え covers 11 to 13, so 考 alone is
    // only half of it, and 考え claimed at offset 3 meets 登り instead. In those cases the sentence
    // cannot be used and the selection's own analysis stands.
    const QList<Case> cases{
        {"a double-clicked verb stem", QStringLiteral("考え"), 11,
         {token("考え", "動詞", "考える", 0, 2)}, {"to think"}},
        {"another stem", QStringLiteral("登り"), 3, {token("登り", "動詞", "登る", 0, 2)}, {"to climb"}},
        {"a drag over the inflected verb", QStringLiteral("考えた"), 11,
         {token("考え", "動詞", "考える", 0, 2), token("た", "助動詞", "た", 2, 3)}, {"to think"}},
        // Half a word, or a sentence that does not hold the selection there:
        // the selection alone decides.
        {"part of a token", QStringLiteral("考"), 11, {token("考", "名詞", "考", 0, 1)}, {}},
        {"a sentence that does not match", QStringLiteral("考え"), 3, {token("考え", "名詞", "考え", 0, 2)}, {}},
        {"no sentence offset", QStringLiteral("考え"), std::nullopt, {token("考え", "名詞", "考え", 0, 2)}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f;
        f.dictionaries.catalogue = {dictionary("jmdict", "JMdict", DetectedLanguage::japanese)};
        // Only the dictionary forms have entries. A gloss on the page therefore proves that the
        // verb's base form from the sentence was looked up, not the noun.
        f.dictionaries.definitions["jmdict"]["考える"] = {definition("考える", "かんがえる", "to think", "v1")};
        f.dictionaries.definitions["jmdict"]["登る"] = {definition("登る", "のぼる", "to climb", "v5r")};
        f.analysedByText[sentence] = {
            token("山路", "名詞", "山路", 0, 2),  token("を", "助詞", "を", 2, 3),      token("登り", "動詞", "登る", 3, 5),
            token("ながら", "助詞", "ながら", 5, 8), token("、", "記号", "、", 8, 9),   token("こう", "副詞", "こう", 9, 11),
            token("考え", "動詞", "考える", 11, 13), token("た", "助動詞", "た", 13, 14), token("。", "記号", "。", 14, 15)};
        // Analysed alone, the stem comes out as a noun whose base form is itself, and that has no
        // entry.
        f.analysedByText[QStringLiteral("考え")] = {token("考え", "名詞", "考え", 0, 2)};
        f.analysedByText[QStringLiteral("登り")] = {token("登り", "名詞", "登り", 0, 2)};
        f.analysedByText[QStringLiteral("考えた")] = {token("考え", "動詞", "考える", 0, 2), token("た", "助動詞", "た", 2, 3)};
        f.analysedByText[QStringLiteral("考")] = {token("考", "名詞", "考", 0, 1)};
        DictionaryPage page(f.dependencies());
        SelectionLookupContext context;
        context.selectedText = c.selected;
        context.detectedLanguage = DetectedLanguage::japanese;
        context.sentenceContext = sentence;
        context.selectionStartOffsetInSentence = c.offset;
        page.setContext(context);
        ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
        // Tokens taken from the sentence are moved to the selection's own start: 考え at 11 to 13 is
        // expected as 0 to 2.
        EXPECT_EQ(page.tokens(), c.tokens) << describe(page.tokens());
        EXPECT_EQ(visibleTexts(content(page), "dictDefinitionGloss"), c.glosses);
        // The no-detail text and the glosses exclude each other, and the text appears exactly
        // once.
        EXPECT_EQ(visibleTexts(content(page), "dictionaryNoDetail").size(), c.glosses.isEmpty() ? 1 : 0);
    }
}

TEST(DictionaryPageTest, PunctuationOnlyDisablesTheActionAndADirectLookUpReturnsToTheMainPage)
{
    PageFixture f;
    f.dictionaries.catalogue = {dictionary("wn", "WordNet", DetectedLanguage::english)};
    DictionaryPage page(f.dependencies());
    // Nothing in this selection can be looked up, so the button does not ask to show the page, and
    // a direct lookup asks to go back instead of leaving an empty page.
    page.setContext(englishSelection(QStringLiteral(" ?!, ")));
    EXPECT_FALSE(page.selectionHasDictionaryCandidate());
    QSignalSpy back(&page, &DictionaryPage::backRequested);
    QSignalSpy show(&page, &DictionaryPage::showRequested);
    ASSERT_TRUE(awaitOutcome(page.handleDictButtonTap()).finished);
    EXPECT_EQ(show.count(), 0);
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    EXPECT_EQ(back.count(), 1);

    // A language without a supported dictionary (the app's empty catalogue)
    // also returns.
    DictionaryManager empty{QString()};
    // A copy of the fixture's dependencies with only the dictionaries exchanged; the other parts
    // stay shared with the fixture.
    DictionaryPage::Dependencies deps = f.dependencies();
    deps.dictionaries = &empty;
    DictionaryPage appPage(deps);
    // "Hello" would be a candidate by its characters, so here the false answer comes from the
    // dictionaries alone.
    appPage.setContext(englishSelection(QStringLiteral("Hello")));
    EXPECT_FALSE(appPage.selectionHasDictionaryCandidate());
    QSignalSpy appBack(&appPage, &DictionaryPage::backRequested);
    ASSERT_TRUE(awaitOutcome(appPage.lookupDictionary()).finished);
    EXPECT_EQ(appBack.count(), 1);
}

TEST(DictionaryPageTest, FailedAnalysisGivesOneWholeTokenForJapaneseAndNoWordsForChinese)
{
    PageFixture f;
    f.dictionaries.catalogue = {dictionary("jmdict", "JMdict", DetectedLanguage::japanese),
                                dictionary("cedict", "CEDICT", DetectedLanguage::chinese)};
    // Japanese and Chinese recover differently from the same failure. Japanese still gets one
    // token to look up, while Chinese gets none and a message.
    f.analyserFails = true;
    DictionaryPage page(f.dependencies());
    SelectionLookupContext context;
    context.selectedText = QStringLiteral(" 吾輩は猫 ");
    context.detectedLanguage = DetectedLanguage::japanese;
    page.setContext(context);
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    ASSERT_EQ(page.tokens().size(), 1);
    // The spaces around the selection are gone, so the token covers the four characters at 0 to 4
    // and serves as its own base form. The part of speech and the reading stay empty.
    EXPECT_EQ(page.tokens()[0], (AnalyzedToken{"吾輩は猫", "", "吾輩は猫", "", 0, 4}));

    context.detectedLanguage = DetectedLanguage::chinese;
    context.selectedText = QStringLiteral("我们");
    // The same page takes a second context, so this also shows that the Japanese token does not
    // survive into the next run.
    page.setContext(context);
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    EXPECT_TRUE(page.tokens().isEmpty());
    // A run that found no words must still end the looking-up state, or the page would seem busy
    // for good.
    EXPECT_FALSE(page.isLookingUp());
    EXPECT_EQ(visibleTexts(&page, "dictionaryNoWords"), QStringList{"No words found in selection."});
}

TEST(DictionaryPageTest, DictionaryDialogsDecliningReturnsToTheMainPage)
{
    PageFixture f;
    // Listed but none installed: the preference check answers false.
    struct NotInstalled : FakeDictionaryManager
    {
        // Both overrides are needed to say that nothing is installed: one lists the downloaded
        // dictionaries, the other asks about a single one.
        QCoro::Task<QList<AppDictionary>> getDownloadedDictionaries(DetectedLanguage) override
        {
            co_return QList<AppDictionary>();
        }
        QCoro::Task<bool> isDictionaryDownloaded(AppDictionary) override { co_return false; }
    } dictionaries;
    dictionaries.catalogue = {dictionary("wn", "WordNet", DetectedLanguage::english)};
    DictionaryPage::Dependencies deps = f.dependencies();
    deps.dictionaries = &dictionaries;
    DictionaryPage page(deps);
    page.setContext(englishSelection(QStringLiteral("Hello")));
    // Being a candidate depends on a listed dictionary, not an installed one, so the action stays
    // on offer and the refusal comes only when it is used.
    EXPECT_TRUE(page.selectionHasDictionaryCandidate());
    QSignalSpy show(&page, &DictionaryPage::showRequested);
    QSignalSpy back(&page, &DictionaryPage::backRequested);
    ASSERT_TRUE(awaitOutcome(page.handleDictButtonTap()).finished);
    EXPECT_EQ(show.count(), 0) << "the options dialog answered false and nothing is installed";
    // Calling the lookup directly meets the same refusal, and there the page answers by asking to
    // go back.
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    EXPECT_EQ(back.count(), 1);
}

TEST(DictionaryPageTest, DictActionShowsThePageAndLooksUpTheChosenWordInEveryDictionary)
{
    PageFixture f;
    f.dictionaries.catalogue = {dictionary("wn", "WordNet", DetectedLanguage::english)};
    f.dictionaries.definitions["wn"]["world"] = {definition("world", "", "the earth", "noun")};
    DictionaryPage page(f.dependencies());
    page.resize(380, 480);
    page.setContext(englishSelection(QStringLiteral("Hello, world!")));
    QSignalSpy show(&page, &DictionaryPage::showRequested);
    // The tap both asks for the page to be shown and runs the lookup, so the tokens are there once
    // it has finished.
    ASSERT_TRUE(awaitOutcome(page.handleDictButtonTap()).finished);
    EXPECT_EQ(show.count(), 1);
    ASSERT_EQ(page.tokens().size(), 2);
    // One dictionary: no name chip.
    page.selectToken(1);
    // Nothing is awaited after selectToken(), so the chosen word's results must be on the page
    // when the call returns.
    EXPECT_EQ(visibleTexts(content(page), "dictDefinitionGloss"), QStringList{"the earth"});
    EXPECT_TRUE(shownChildren<QLabel>(&page, "dictNameChip").isEmpty());
    // hello has no entry: the no-result text (no Try AI without the host's explain offer).
    page.selectToken(0);
    EXPECT_EQ(visibleTexts(content(page), "dictionaryNoDetail"), QStringList{"No further detail available."});
    EXPECT_EQ(shownChild<QPushButton>(&page, "dictionaryTryAi"), nullptr);
}

TEST(DictionaryPageTest, TwoDictionariesEachCarryTheirNameChip)
{
    PageFixture f;
    f.dictionaries.catalogue = {dictionary("wn", "WordNet", DetectedLanguage::english),
                                dictionary("wk", "Wiktionary EN", DetectedLanguage::english)};
    f.dictionaries.definitions["wn"]["world"] = {definition("world", "", "the earth", "noun")};
    f.dictionaries.definitions["wk"]["world"] = {definition("world", "", "all people", "Wiktionary")};
    DictionaryPage page(f.dependencies());
    page.setContext(englishSelection(QStringLiteral("world")));
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    // The chips and the glosses both follow the order of the catalogue, which keeps each gloss
    // under the name of its own dictionary.
    EXPECT_EQ(visibleTexts(content(page), "dictNameChip"), (QStringList{"WordNet", "Wiktionary EN"}));
    EXPECT_EQ(visibleTexts(content(page), "dictDefinitionGloss"), (QStringList{"the earth", "all people"}));
}

// A number with its 日 is found under the dictionary's own headword (1日 as
// 一日), then under its counter's senses as a counter: each group is headed
// by the word listed, so 日 never reads as a reading of 1日. A word found as
// written needs no heading.
TEST(DictionaryPageTest, ANumberWithItsCounterIsHeadedByTheWordsTheDictionaryLists)
{
    struct Case
    {
        const char *name;
        AnalyzedToken token;
        // Filed in the fake under the token's base form, though their headwords may differ: the
        // entries for 1日 are listed as 一日 and 日.
        QList<DictionaryDefinition> definitions;
        // The headings expected. A counter's heading carries the addition "· counter"; a word
        // found as written has none.
        QStringList headings;
        QStringList readings;
    };
    // For 1日 the three definitions need only two headings, because neighbours with the same
    // headword 一日 share one. Each definition still shows its own reading, so three readings are
    // expected.
    const QList<Case> cases{
        {"1日", token("1日", "名詞", "1日", 0, 2),
         {definition("一日", "いちにち", "one day", "n-adv,n-t"),
          definition("一日", "ついたち", "first day of the month", "n"),
          definition("日", "にち", "counter for days", "suf,ctr")},
         {"一日", "日 · counter"},
         {"【いちにち】", "【ついたち】", "【にち】"}},
        {"15日, only the counter", token("15日", "名詞", "15日", 0, 3),
         {definition("日", "にち", "counter for days", "suf,ctr")}, {"日 · counter"}, {"【にち】"}},
        {"a word found as written", token("猫", "名詞", "猫", 0, 1), {definition("猫", "ねこ", "cat", "n")}, {},
         {"【ねこ】"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PageFixture f;
        f.dictionaries.catalogue = {dictionary("jmdict", "JMdict", DetectedLanguage::japanese)};
        f.dictionaries.definitions["jmdict"][c.token.baseForm] = c.definitions;
        f.analysed = {c.token};
        DictionaryPage page(f.dependencies());
        SelectionLookupContext context;
        context.selectedText = c.token.surface;
        context.detectedLanguage = DetectedLanguage::japanese;
        page.setContext(context);
        ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
        EXPECT_EQ(visibleTexts(content(page), "dictHeadword"), c.headings);
        QStringList readings;
        // Readings are recognised by their opening bracket, not by an object name, so another
        // label beginning with 【 would be counted as well.
        for (QLabel *label : shownChildren<QLabel>(&page, QString()))
            if (label->text().startsWith(u'【'))
                readings << label->text();
        EXPECT_EQ(readings, c.readings);
        QStringList glosses;
        for (const DictionaryDefinition &d : c.definitions)
            glosses << d.gloss;
        // Grouping under headings must neither reorder nor drop a gloss; they are expected just as
        // the dictionary gave them.
        EXPECT_EQ(visibleTexts(content(page), "dictDefinitionGloss"), glosses);
    }
}

TEST(DictionaryPageTest, ACandidateIsResolvedOnceHoweverOftenItIsOpened)
{
    PageFixture f;
    const AppDictionary wordnet = dictionary("wn", "WordNet", DetectedLanguage::english);
    f.dictionaries.catalogue = {wordnet};
    // Marks the dictionary as one that first lists candidates and gives the definitions only when
    // a candidate is resolved.
    f.dictionaries.twoStep = {"wn"};
    const DictionaryCandidate bank{"bank.n.01", "bank", "noun", "sloping land"};
    f.dictionaries.candidates["wn"]["bank"] = {bank};
    f.dictionaries.resolved["bank.n.01"] = {definition("bank", "", "sloping land beside a body of water", "noun")};
    DictionaryPage page(f.dependencies());
    page.setContext(englishSelection(QStringLiteral("bank")));
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    // Four toggles open, close, open and close the candidate. It ends closed, and only the first
    // opening resolved it; the second used the stored result.
    for (int i = 0; i < 4; ++i)
        page.toggleCandidate(bank, wordnet);
    EXPECT_EQ(f.dictionaries.resolveCount, 1);
    EXPECT_TRUE(page.expandedCandidates().isEmpty());
    // A fifth toggle opens it again and the count stays at 1, so closing a candidate does not
    // discard its definitions.
    page.toggleCandidate(bank, wordnet);
    EXPECT_TRUE(page.expandedCandidates().contains("bank.n.01"));
    EXPECT_EQ(f.dictionaries.resolveCount, 1);
    // A new run empties the cache.
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    EXPECT_TRUE(page.candidateDefinitions().isEmpty());
}

TEST(DictionaryPageTest, TryAiStreamsWithQueueTextsAndIgnoresASecondStartUntilPaused)
{
    PageFixture f;
    f.dictionaries.catalogue = {dictionary("wn", "WordNet", DetectedLanguage::english)};
    DictionaryPage page(f.dependencies());
    page.setContext(englishSelection(QStringLiteral("serendipity")));
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);

    // The spaces are trimmed before the word is used: the prompt, the state and the answers all go
    // by "serendipity".
    page.startAIGeneration(QStringLiteral(" serendipity "));
    // The request reaches the fake through the event loop, and the sink exists only from then on,
    // so indexing it earlier would fail.
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ai.sinks.size() == 1; }, 5000));
    EXPECT_TRUE(f.ai.prompts[0].contains("<target>serendipity</target>"));
    EXPECT_TRUE(f.ai.prompts[0].startsWith("Explain only the literal meaning of"));
    EXPECT_TRUE(page.isGenerating("serendipity"));

    page.startAIGeneration(QStringLiteral("serendipity"));
    // Leaves time for a wrongly started second request to arrive; without the pause the count
    // could be right merely because it was read too early.
    QTest::qWait(50);
    EXPECT_EQ(f.ai.prompts.size(), 1) << "a second start while streaming is ignored";

    AiSink sink = f.ai.sinks[0];
    // A number above zero is the place in the queue and shows as waiting text; zero changes that
    // to the connecting text.
    sink.status(3);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.aiResponses().value("serendipity").startsWith("Waiting"); }, 5000));
    EXPECT_EQ(page.aiResponses().value("serendipity"), "Waiting in queue: 3 people ahead...");
    sink.status(0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.aiResponses().value("serendipity") == "Connecting to AI..."; }, 5000));
    // The first piece of the answer replaces the status text, and later pieces are appended.
    // Otherwise "Connecting to AI..." would stay in front of the answer.
    sink.chunk(QStringLiteral("**Serendipity**: "));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.aiResponses().value("serendipity") == "**Serendipity**: "; }, 5000));
    sink.chunk(QStringLiteral("a happy accident."));
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.aiResponses().value("serendipity").endsWith("accident."); }, 5000));
    EXPECT_EQ(page.aiResponses().value("serendipity"), "**Serendipity**: a happy accident.");
    EXPECT_NE(shownChild<QWidget>(&page, "aiBoxPause"), nullptr);

    // Pausing takes effect at once, with no wait before the checks, although the stream was not
    // finished.
    page.pauseAIGeneration(QStringLiteral("serendipity"));
    EXPECT_FALSE(page.isGenerating("serendipity"));
    EXPECT_EQ(page.aiResponses().value("serendipity"), "**Serendipity**: a happy accident.") << "the text so far stays";
    page.startAIGeneration(QStringLiteral("serendipity"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ai.sinks.size() == 2; }, 5000));
    // A new start clears the old answer, so the second stream does not continue the paused text.
    EXPECT_EQ(page.aiResponses().value("serendipity"), QString());
    f.ai.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.isGenerating("serendipity"); }, 5000));
}

TEST(DictionaryPageTest, AnAiErrorShowsInTheBoxAndTryAiStartsAgain)
{
    PageFixture f;
    f.dictionaries.catalogue = {dictionary("wn", "WordNet", DetectedLanguage::english)};
    DictionaryPage page(f.dependencies());
    page.setContext(englishSelection(QStringLiteral("serendipity")));
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    // Set before the start; the fake hands it over when finish() is called, not when the request
    // begins.
    f.ai.failure = AiError{AiError::Kind::config, QStringLiteral("No AI model is configured.")};
    page.startAIGeneration(QStringLiteral("serendipity"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.ai.sinks.size() == 1; }, 5000));
    f.ai.finish();
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.aiErrors().contains("serendipity"); }, 5000));
    // The message is shown as the error gives it, because this test leaves the fixture's own error
    // text in place.
    EXPECT_EQ(visibleTexts(content(page), "aiBoxError"), QStringList{"No AI model is configured."});
    EXPECT_FALSE(page.isGenerating("serendipity"));
    page.startAIGeneration(QStringLiteral("serendipity"));
    // Starting again clears the error and marks the word as generating before the call returns, so
    // neither is waited for.
    EXPECT_TRUE(page.isGenerating("serendipity"));
    EXPECT_FALSE(page.aiErrors().contains("serendipity"));
}

// Without an account the free AI answers "not_authenticated": the box says
// so in words and offers the sign-in, as the translation page does, and the
// sign-in pop-up opens once for someone not signed in.
TEST(DictionaryPageTest, AnAiAnswerThatNeedsAnAccountOffersTheSignIn)
{
    // Both runs get the same failure. The sign-in offer must appear in each, but the pop-up opens
    // by itself only for someone signed out.
    for (const bool signedIn : {false, true}) {
        SCOPED_TRACE(signedIn ? "signed in" : "signed out");
        PageFixture f;
        f.dictionaries.catalogue = {dictionary("wn", "WordNet", DetectedLanguage::english)};
        // Declared before the page, so it is destroyed after it; the pop-up callback writes to it
        // by reference.
        QStringList prompts;
        DictionaryPage::Dependencies deps = f.dependencies();
        // Uses the service's real wording, so the test also covers how an authentication error is
        // turned into text.
        deps.aiErrorText = [](const AiError &error) { return AIService::userMessageForError(error, std::nullopt); };
        deps.isSignedIn = [signedIn] { return signedIn; };
        deps.showLoginPopup = [&prompts](const QString &prompt) { prompts << prompt; };
        DictionaryPage page(deps);
        page.setContext(englishSelection(QStringLiteral("serendipity")));
        ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
        // The kind, not the message, marks the need for an account; the message is a bare code
        // that must not reach the user.
        f.ai.failure = AiError{AiError::Kind::auth, QStringLiteral("not_authenticated")};
        page.startAIGeneration(QStringLiteral("serendipity"));
        ASSERT_TRUE(waitFor([&] { return f.ai.sinks.size() == 1; }));
        f.ai.finish();
        ASSERT_TRUE(waitFor([&] { return page.aiErrors().contains("serendipity"); }));

        EXPECT_TRUE(visibleTexts(content(page), "aiBoxError").isEmpty()) << "no bare error code";
        ASSERT_EQ(shownChildren<QWidget>(&page, "aiBoxSignInBubble").size(), 1);
        auto *text = shownChild<QLabel>(&page, "aiBoxSignInText");
        ASSERT_NE(text, nullptr);
        EXPECT_TRUE(text->text().contains(QStringLiteral("Sign in to use the free AI")));
        EXPECT_FALSE(text->text().contains(QStringLiteral("not_authenticated")));
        if (!signedIn) {
            // The pop-up may open later than the error appears, so it is waited for on its own.
            ASSERT_TRUE(waitFor([&] { return !prompts.isEmpty(); }));
            EXPECT_EQ(prompts, QStringList{"Please sign in to use AI features."});
        } else {
            // Lets a queued pop-up run before its absence is checked; otherwise the list could be
            // empty only because nothing had run yet.
            QCoreApplication::processEvents();
            EXPECT_TRUE(prompts.isEmpty()) << "signed in: the offer only, no pop-up";
        }
        auto *signIn = shownChild<QPushButton>(&page, "aiBoxSignInButton");
        ASSERT_NE(signIn, nullptr);
        // The count differs by now, one prompt when signed out and none when signed in, so the
        // click is measured as an increase by one.
        const qsizetype before = prompts.size();
        signIn->click();
        EXPECT_EQ(prompts.size(), before + 1);
        // Try AI starts over.
        page.startAIGeneration(QStringLiteral("serendipity"));
        // The offer must go as soon as a new attempt starts, before any answer has come.
        EXPECT_TRUE(shownChildren<QWidget>(&page, "aiBoxSignInBubble").isEmpty());
    }
}

TEST(DictionaryPageTest, Snapshots)
{
    // A light and a dark theme go through the same steps, each with a new fixture, so nothing
    // saved in the first run shows in the second.
    for (const char *theme : {"light", "true_dark_red"}) {
        PageFixture f;
        f.dictionaries.catalogue = {dictionary("jmdict", "JMdict", DetectedLanguage::japanese),
                                    dictionary("wk", "Wiktionary JA", DetectedLanguage::japanese)};
        f.dictionaries.definitions["jmdict"]["猫"] = {definition("猫", "ねこ", "cat (esp. the domestic cat)", "noun"),
                                                      definition("猫", "ねこ", "shamisen", "noun")};
        f.dictionaries.definitions["wk"]["猫"] = {definition("猫", "ねこ", "a cat; a small carnivorous mammal", "Wiktionary")};
        f.analysed = {token("吾輩", "名詞-代名詞", "吾輩", 0, 2), token("は", "助詞-係助詞", "は", 2, 3),
                      token("猫", "名詞-一般", "猫", 3, 4), token("で", "助動詞", "だ", 4, 5),
                      token("ある", "助動詞", "ある", 5, 7), token("。", "記号-句点", "。", 7, 8)};
        // Declared after the fixture and the parent of the page, so it goes first at the end of
        // the loop and takes the page with it while the fixture's fakes still exist.
        QWidget host;
        host.resize(380, 640);
        auto *page = new DictionaryPage(f.dependencies(), &host);
        AppTheme::apply(&host, AppTheme::forThemeId(theme));
        host.setAutoFillBackground(true);
        page->resize(host.size());
        host.show();
        SelectionLookupContext context;
        context.selectedText = QStringLiteral("吾輩は猫である。");
        context.detectedLanguage = DetectedLanguage::japanese;
        context.sentenceContext = QStringLiteral("吾輩は猫である。名前はまだ無い。");
        context.selectionStartOffsetInSentence = 0;
        context.bookUuid = QStringLiteral("book-1");
        page->setContext(context);
        ASSERT_TRUE(awaitOutcome(page->lookupDictionary()).finished);
        // The pronoun 吾輩 counts as a content word, so the first choice is index 0 and the test has
        // to move to 猫 itself.
        ASSERT_EQ(page->selectedTokenIndex(), 0);
        // 猫 is the word with entries in both dictionaries, which brings out the name chips and
        // several definitions.
        page->selectToken(2);
        // A saved definition, and an AI answer that failed.
        const AnalyzedToken cat = page->tokens()[2];
        // Saves only the first of the two JMdict senses, so the picture shows a saved definition
        // next to unsaved ones.
        ASSERT_TRUE(awaitOutcome(page->savedLookups().toggleBookmarkForDef(
                        cat, f.dictionaries.catalogue[0], f.dictionaries.definitions["jmdict"]["猫"][0]))
                        .finished);
        f.ai.failure = AiError{AiError::Kind::config, QStringLiteral("No AI model is selected. Choose one in the AI settings.")};
        page->startAIGeneration(QStringLiteral("猫"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.ai.sinks.size() == 1; }, 5000));
        f.ai.finish();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page->aiErrors().contains("猫"); }, 5000));
        // Lets pending layout and paint events run before the widgets are counted and the picture
        // is taken.
        QTest::qWait(50);
        // Three definitions are on show but only two chips: the name appears once per dictionary,
        // not once per definition.
        EXPECT_EQ(shownChildren<QLabel>(page, "dictNameChip").size(), 2);
        EXPECT_EQ(shownChildren<SavedLookupCard>(page, "savedLookupCard").size(), 1);
        // The chip carries the saved mark for its word as a dynamic property, read here by name.
        EXPECT_TRUE(shownChild<QPushButton>(page, "dictionaryChip_2")->property("saved").toBool());
        // The theme is part of the name, so the second picture does not overwrite the first.
        saveWidgetSnapshot(&host, QStringLiteral("dictionary_page_%1").arg(theme));
    }
}
