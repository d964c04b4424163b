// Saved look-ups of the dictionary page: the rows they write, the keys that
// tell what is saved, the listing and the cards.
#include "lookup_support.h"

#include "core/theme/app_theme.h"
#include "shared/widgets/highlighted_sentence_view.h"
#include "language/dictionary/dictionary_lookup_manager.h"
#include "features/lookup/saved_lookup_card.h"
#include "support/task_outcome.h"
#include "support/widget_snapshot.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

// Downloadable, so that the catalogue lists them.
const AppDictionary wordnet{"wn", "WordNet", DetectedLanguage::english, "en", "http://127.0.0.1/wn", true};
// Same language and target language as WordNet, so records saved from the two differ only in the
// dictionary name. The shared-record test relies on that.
const AppDictionary wiktionary{"wk", "Wiktionary EN", DetectedLanguage::english, "en", "http://127.0.0.1/wk", true};

// "I saw the cats sleep." holds the selection "the cats" from offset 6; the
// paragraph is ch1.xhtml_3 and the selection starts at its offset 10.
SelectionLookupContext catContext()
{
    // Two coordinate systems meet here. The selection starts at 6 in the sentence and at 10 in its
    // paragraph. A token offset counts from the start of the selected text, so it has to be added
    // to 6 for sentence offsets and to 10 for node offsets.
    SelectionLookupContext context;
    context.selectedText = QStringLiteral("the cats");
    context.detectedLanguage = DetectedLanguage::english;
    context.sentenceContext = QStringLiteral("I saw the cats sleep.");
    context.selectionStartOffsetInSentence = 6;
    context.bookUuid = QStringLiteral("book-1");
    context.selectionStart = SelectionPosition{QStringLiteral("ch1.xhtml_3"), 10, std::nullopt, std::nullopt};
    // The end is exclusive: 10 plus the eight characters of "the cats" gives 18.
    context.selectionEnd = SelectionPosition{QStringLiteral("ch1.xhtml_3"), 18, std::nullopt, std::nullopt};
    return context;
}

// Offsets 4 to 8 lie within "the cats". With the context above they become 10 to 14 in the
// sentence, hence the key "cat@10:14", and 14 to 18 in the paragraph.
const AnalyzedToken cats{"cats", "Word", "cat", "", 4, 8};

// Wires the look-ups to a real database and the readers' store, with no page around them. Member
// order matters: saved holds pointers to database and store, so both must be built before it and
// destroyed after it.
struct SavedFixture
{
    TempDocuments docs;
    AppDatabase database{AppDatabase::openConnection()};
    DictionaryLookupManager store;
    // The user id must be the same "guest" that store.init() and rows() use. Otherwise the rows
    // written here would not show up in either.
    SavedLookups saved{&database, [] { return QStringLiteral("guest"); }, &store};

    SavedFixture()
    {
        (void)awaitOutcome(store.init(&database, QStringLiteral("guest")));
        // Starting state for the tests. Those that need another selection call setContext() or
        // setTokens() again on the same object before saving.
        saved.setContext(catContext());
        saved.setTokens({cats});
    }

    // Reads the table directly instead of the copies kept by saved, so a test sees what was really
    // written. Removal only sets is_deleted, so a removed row is missing from the default result
    // but present with includeDeleted.
    std::vector<DictionaryLookupSyncRecord> rows(bool includeDeleted = false)
    {
        Where where = Where::eq(QStringLiteral("user_id"), QStringLiteral("guest"));
        if (!includeDeleted)
            where = where && Where::eq(QStringLiteral("is_deleted"), false);
        return database.select(database.dictionaryLookupSyncRecords(), where);
    }

    // Waits for the coroutine to end and fails the test if it did not finish. ASSERT_TRUE needs a
    // function returning void and leaves only this helper, so the calling test still runs its next
    // lines after a failure.
    void run(QCoro::Task<> task)
    {
        const TaskOutcome<void> outcome = awaitOutcome(std::move(task));
        ASSERT_TRUE(outcome.finished) << outcome.error.value_or(QString()).toStdString();
    }

    DictionaryLookupSyncRecord insert(const QString &uuid, const QString &term, std::optional<QString> baseForm,
                                      const QString &definitionJson, const QString &contextJson)
    {
        DictionaryLookupSyncRecord record;
        record.uuid = uuid;
        record.userId = QStringLiteral("guest");
        record.term = term;
        record.baseForm = baseForm;
        record.definitionJson = definitionJson;
        record.contextJson = contextJson;
        record.createdAt = QDateTime::currentDateTime();
        record.updateTime = record.createdAt;
        database.upsertDictionaryLookupSyncRecord(record);
        return record;
    }
};

} // namespace

TEST(SavedLookupsTest, KeysOfTokens)
{
    // A key is the base form, then "@start:end" in sentence offsets. The offsets keep two
    // occurrences of one word in a sentence apart.
    EXPECT_EQ(SavedLookups::keyForValues("base", 17, 20), "base@17:20");
    // One missing offset drops the whole suffix: there is no half-placed key such as "base@:20".
    EXPECT_EQ(SavedLookups::keyForValues("base", std::nullopt, 20), "base");
    EXPECT_EQ(SavedLookups::keyForValues("", 1, 2), "@1:2");

    SavedFixture f;
    SelectionLookupContext context = catContext();
    // Moves the selection to 12, so the token at 5 to 8 gives 12 + 5 = 17 and 12 + 8 = 20, the
    // same key as the one built from values above.
    context.selectionStartOffsetInSentence = 12;
    f.saved.setContext(context);
    EXPECT_EQ(f.saved.keyForToken(AnalyzedToken{"bas", "Word", "base", "", 5, 8}), "base@17:20");
    // An unplaced end counts by the surface's length.
    EXPECT_EQ(f.saved.keyForToken(AnalyzedToken{"bases", "Word", "base", "", 5, -1}), "base@17:22");
    // A start of -1 marks a token that was not found in the text. It gets the bare base form, even
    // though the context has a sentence offset.
    EXPECT_EQ(f.saved.keyForToken(AnalyzedToken{"bas", "Word", "base", "", -1, -1}), "base");
    context.selectionStartOffsetInSentence.reset();
    f.saved.setContext(context);
    // The token is placed here but the selection is not, which again leaves nothing to count from.
    EXPECT_EQ(f.saved.keyForToken(AnalyzedToken{"bas", "Word", "base", "", 5, 8}), "base");
}

TEST(SavedLookupsTest, SavingADefinitionWritesTheRecordAndItsJsonTexts)
{
    SavedFixture f;
    // Created after the fixture has initialised the store, so the count below covers only the
    // signals caused by the save.
    QSignalSpy storeChanged(&f.store, &DictionaryLookupManager::changed);
    f.run(f.saved.toggleBookmarkForDef(cats, wordnet, definition("cat", "kat", "a small feline", "noun")));
    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 1u);
    const DictionaryLookupSyncRecord &row = rows[0];
    // The term keeps the surface as written in the book, while the base form holds the headword
    // that was looked up.
    EXPECT_EQ(row.term, "cats");
    EXPECT_EQ(row.baseForm, QStringLiteral("cat"));
    EXPECT_EQ(row.reading, QStringLiteral("kat"));
    EXPECT_EQ(row.sourceLanguage, QStringLiteral("english"));
    EXPECT_EQ(row.targetLanguage, QStringLiteral("en"));
    EXPECT_EQ(row.source, QStringLiteral("WordNet"));
    EXPECT_FALSE(row.isDeleted);
    // Compared as raw text, so key order and the absence of spaces are part of the check. The
    // dictionary's name goes into each entry as dictName, because one record can hold entries from
    // several dictionaries.
    EXPECT_EQ(row.definitionJson,
              QStringLiteral(R"({"definitions":[{"kanji":"cat","reading":"kat","gloss":"a small feline","pos":"noun","dictName":"WordNet"}]})"));
    // startOffset and endOffset are sentence offsets, 6 + 4 and 6 + 8. The node offsets use the
    // paragraph start instead, 10 + 4 and 10 + 8.
    EXPECT_EQ(row.contextJson,
              QStringLiteral(R"({"sentence":"I saw the cats sleep.","bookUuid":"book-1","startOffset":10,"endOffset":14,)"
                             R"("startNodeId":"ch1.xhtml_3","startOffsetInNode":14,"endNodeId":"ch1.xhtml_3","endOffsetInNode":18})"));
    // The copies and the readers' store follow.
    EXPECT_TRUE(f.saved.bookmarksByKey().contains("cat@10:14"));
    // One save must announce itself exactly once.
    EXPECT_EQ(storeChanged.count(), 1);
    EXPECT_EQ(f.store.getLookups(QStringLiteral("book-1")).size(), 1);
}

// The base form stored is the one the look-up found: an English word is
// found through its lemma, so the headword is its base form; the analyser's
// base form stands elsewhere.
TEST(SavedLookupsTest, TheStoredBaseFormIsTheOneTheLookUpFound)
{
    // One row of input for foundBaseForm() and the base form expected back. The name is printed
    // when a row fails.
    struct Case
    {
        const char *name;
        AnalyzedToken token;
        std::optional<DetectedLanguage> language;
        QString headword;
        QString stored;
    };
    // The English rows show the headword replacing the analyser's form, after trimming (" run "
    // gives "run"). An empty headword falls back to the token's "cats". For Japanese the headword
    // "考" is ignored in favour of "考える".
    const QList<Case> cases{
        {"English plural", {"studies", "Word", "studies", "", 0, 7}, DetectedLanguage::english, "study", "study"},
        {"English capital", {"Run", "Word", "run", "", 0, 3}, DetectedLanguage::english, " run ", "run"},
        {"English without a headword", {"cats", "Word", "cats", "", 0, 4}, DetectedLanguage::english, "", "cats"},
        {"Japanese keeps the analyser's", {"考えれ", "動詞", "考える", "", 0, 3}, DetectedLanguage::japanese, "考",
         "考える"},
        {"no dictionary, no base form", {"猫", "名詞", "", "", 0, 1}, std::nullopt, "猫", "猫"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(SavedLookups::foundBaseForm(c.token, c.language, c.headword), c.stored) << c.name;

    // Saved through the lemma, the record is still the token's: saving the
    // same definition again unsaves it.
    SavedFixture f;
    // The token's own base form is "cats", but the record will store "cat". Looking the record up
    // by token must bridge that difference, or the second toggle would add a row instead of
    // removing one.
    const AnalyzedToken written{"cats", "Word", "cats", "", 4, 8};
    f.saved.setTokens({written});
    f.run(f.saved.toggleBookmarkForDef(written, wordnet, definition("cat", "", "a small feline", "noun")));
    ASSERT_EQ(f.rows().size(), 1u);
    EXPECT_EQ(f.rows()[0].term, "cats");
    EXPECT_EQ(f.rows()[0].baseForm, QStringLiteral("cat"));
    EXPECT_TRUE(f.saved.recordForToken(written));
    // The same arguments as the first call: toggling decides between saving and unsaving by
    // whether the entry is already in the token's record.
    f.run(f.saved.toggleBookmarkForDef(written, wordnet, definition("cat", "", "a small feline", "noun")));
    EXPECT_TRUE(f.rows().empty());
}

TEST(SavedLookupsTest, TwoDefinitionsShareOneRecordAndUnsavingBothSoftDeletesIt)
{
    SavedFixture f;
    const DictionaryDefinition fromWordnet = definition("cat", "", "a small feline", "noun");
    // The last argument is the part of speech, here the text "Wiktionary". It is not the
    // dictionary's name, which comes from the AppDictionary passed to the toggle.
    const DictionaryDefinition fromWiktionary = definition("cat", "", "a domesticated feline", "Wiktionary");
    f.run(f.saved.toggleBookmarkForDef(cats, wordnet, fromWordnet));
    f.run(f.saved.toggleBookmarkForDef(cats, wiktionary, fromWiktionary));
    auto rows = f.rows();
    // The second save finds the record by the token and appends to it. A second row would mark the
    // same word in the book twice.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(SavedLookups::recordDefs(rows[0]).size(), 2u);
    // source names the dictionary saved last. The entries keep their own dictName, so the WordNet
    // one is still found below.
    EXPECT_EQ(rows[0].source, QStringLiteral("Wiktionary EN"));
    EXPECT_TRUE(SavedLookups::isDefInRecord(rows[0], "WordNet", "noun", "a small feline"));
    EXPECT_TRUE(SavedLookups::isDefInRecord(rows[0], "Wiktionary EN", "Wiktionary", "a domesticated feline"));

    // Only the matching entry goes. The row stays live as long as one entry is left.
    f.run(f.saved.toggleBookmarkForDef(cats, wordnet, fromWordnet));
    rows = f.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(SavedLookups::recordDefs(rows[0]).size(), 1u);
    // Removing the last entry leaves nothing to keep, so the row itself is now marked deleted.
    f.run(f.saved.toggleBookmarkForDef(cats, wiktionary, fromWiktionary));
    EXPECT_TRUE(f.rows().empty());
    // The default rows() filters the row out, so the deleted ones must be asked for to see that it
    // still exists.
    const auto all = f.rows(true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_TRUE(all[0].isDeleted) << "soft-deleted, so the deletion syncs";
    // Both in-memory views must drop the record together with the row, or the word would still
    // show as saved.
    EXPECT_TRUE(f.saved.bookmarksByKey().isEmpty());
    EXPECT_TRUE(f.store.getLookups(QStringLiteral("book-1")).isEmpty());
}

TEST(SavedLookupsTest, EntriesMatchOnDictionaryNamePartOfSpeechAndGlossOnly)
{
    SavedFixture f;
    f.run(f.saved.toggleBookmarkForDef(cats, wordnet, definition("cat", "kat", "a small feline", "noun")));
    const std::optional<DictionaryLookupSyncRecord> record = f.saved.recordForToken(cats);
    EXPECT_TRUE(SavedLookups::isDefInRecord(record, "WordNet", "noun", "a small feline"));
    // Changes one field at a time from the matching call above: first the part of speech, then the
    // dictionary name. One difference is enough to make it another entry.
    EXPECT_FALSE(SavedLookups::isDefInRecord(record, "WordNet", "verb", "a small feline"));
    EXPECT_FALSE(SavedLookups::isDefInRecord(record, "Other", "noun", "a small feline"));
    // Another headword and reading: the same entry, so saving removes it.
    f.run(f.saved.toggleBookmarkForDef(cats, wordnet, definition("Cat", "", "a small feline", "noun")));
    EXPECT_TRUE(f.rows().empty());
}

TEST(SavedLookupsTest, WithoutTheSentenceOffsetTheKeyIsTheBaseFormAndTheOffsetsAreNull)
{
    SavedFixture f;
    SelectionLookupContext context = catContext();
    // Clears both kinds of position, the sentence offset and the paragraph ends, so the record has
    // to be written without any place for the selection.
    context.selectionStartOffsetInSentence.reset();
    context.selectionStart.reset();
    context.selectionEnd.reset();
    f.saved.setContext(context);
    f.run(f.saved.toggleBookmarkForDef(cats, wordnet, definition("cat", "", "a small feline", "noun")));
    ASSERT_EQ(f.rows().size(), 1u);
    // An empty reading is stored as null in the column, not as an empty string.
    EXPECT_EQ(f.rows()[0].reading, std::nullopt);
    // Sentence offsets become null when the selection's own offset is unknown. The node offsets
    // fall back to the token's offsets within the selection, 4 and 8, since there is no paragraph
    // start to add.
    EXPECT_EQ(f.rows()[0].contextJson,
              QStringLiteral(R"({"sentence":"I saw the cats sleep.","bookUuid":"book-1","startOffset":null,"endOffset":null,)"
                             R"("startNodeId":null,"startOffsetInNode":4,"endNodeId":null,"endOffsetInNode":8})"));
    EXPECT_EQ(f.saved.bookmarksByKey().keys(), QStringList{"cat"});
}

TEST(SavedLookupsTest, ATwoParagraphSelectionWritesTheTokensOwnNodeAndOffsets)
{
    SavedFixture f;
    SelectionLookupContext context = catContext();
    ChapterSelectionDetails details;
    // Texts and node ids are parallel lists, and startIndex and endIndex point into both. The
    // paragraph at index 0 lies outside the selection, so an index mistaken for one counted from
    // the selection would pick the wrong node.
    details.paragraphTexts = {"Intro text.", "First line here.", "Second line words."};
    details.paragraphNodeIds = {"ch1.xhtml_1", "ch1.xhtml_2", "ch1.xhtml_3"};
    details.startIndex = 1;
    details.startOffset = 6;
    details.endIndex = 2;
    details.endOffset = 6;
    // The line break between the paragraphs takes one character. "line here." fills 0 to 10, the
    // break is at 10, and "Second" starts at 11.
    context.selectedText = QStringLiteral("line here.\nSecond");
    context.selectionStart = SelectionPosition{"ch1.xhtml_2", 6, std::nullopt, std::nullopt};
    context.selectionEnd = SelectionPosition{"ch1.xhtml_3", 6, std::nullopt, std::nullopt};
    context.selectionDetails = details;
    f.saved.setContext(context);

    const QList<AnalyzedToken> tokens = DictionaryTokens::splitWords(context.selectedText);
    ASSERT_EQ(tokens.size(), 3);
    // "Second" is at 11 to 17 in the selection. Adding the start offset of 6 would give 17, past
    // the 16 characters of the first paragraph. The offsets must restart at 0 in the second
    // paragraph, giving 0 to 6.
    const SavedLookups::NodeRange second = f.saved.nodeRangeForToken(tokens[2]);
    EXPECT_EQ(second.startNodeId, QStringLiteral("ch1.xhtml_3"));
    EXPECT_EQ(second.startOffsetInNode, 0);
    EXPECT_EQ(second.endNodeId, QStringLiteral("ch1.xhtml_3"));
    EXPECT_EQ(second.endOffsetInNode, 6);
    // "here" is at 5 to 9 in the selection and still in the first paragraph, so the start offset
    // applies: 6 + 5 = 11 and 6 + 9 = 15.
    const SavedLookups::NodeRange here = f.saved.nodeRangeForToken(tokens[1]);
    EXPECT_EQ(here.startNodeId, QStringLiteral("ch1.xhtml_2"));
    EXPECT_EQ(here.startOffsetInNode, 11);
    EXPECT_EQ(here.endNodeId, QStringLiteral("ch1.xhtml_2"));
    EXPECT_EQ(here.endOffsetInNode, 15);

    f.saved.setTokens(tokens);
    f.run(f.saved.toggleBookmarkForDef(tokens[2], wordnet, definition("second", "", "next after first", "adj")));
    // The saved record must carry the same range that nodeRangeForToken() reports, so that the
    // mark lands in the second paragraph.
    const nlohmann::json stored = nlohmann::json::parse(f.rows()[0].contextJson->toStdString());
    EXPECT_EQ(stored["startNodeId"], "ch1.xhtml_3");
    EXPECT_EQ(stored["startOffsetInNode"], 0);
    EXPECT_EQ(stored["endNodeId"], "ch1.xhtml_3");
    EXPECT_EQ(stored["endOffsetInNode"], 6);
}

TEST(SavedLookupsTest, TheNoTokenAiSaveAndItsJson)
{
    SavedFixture f;
    SelectionLookupContext context = catContext();
    context.selectedText = QStringLiteral(" serendipity ");
    f.saved.setContext(context);
    // Without tokens the whole selected text takes the token's place, as both term and base form.
    f.saved.setTokens({});
    f.run(f.saved.toggleBookmark({}, QStringLiteral(" serendipity "), QStringLiteral("happy luck"),
                                 QStringLiteral("gpt-test"), {wordnet}));
    ASSERT_EQ(f.rows().size(), 1u);
    const DictionaryLookupSyncRecord row = f.rows()[0];
    EXPECT_EQ(row.term, "serendipity");
    EXPECT_EQ(row.baseForm, QStringLiteral("serendipity"));
    EXPECT_EQ(row.reading, std::nullopt);
    EXPECT_EQ(row.source, QStringLiteral("gpt-test"));
    // The language comes from the dictionary passed in. The save further down has the same context
    // but an empty dictionary list, and its sourceLanguage is null.
    EXPECT_EQ(row.sourceLanguage, QStringLiteral("english"));
    // This path writes the name once for the whole record as dictionaryName, and its entries have
    // no dictName. The part of speech "AI" is what marks the entry as a model's answer.
    EXPECT_EQ(row.definitionJson,
              QStringLiteral(R"({"dictionaryName":"gpt-test","definitions":[{"kanji":"serendipity","reading":"","gloss":"happy luck","pos":"AI"}]})"));
    // With no token there are no sentence offsets, but the node range is that of the whole
    // selection, 10 to 18.
    EXPECT_EQ(row.contextJson,
              QStringLiteral(R"({"sentence":"I saw the cats sleep.","bookUuid":"book-1","startOffset":null,"endOffset":null,)"
                             R"("startNodeId":"ch1.xhtml_3","startOffsetInNode":10,"endNodeId":"ch1.xhtml_3","endOffsetInNode":18})"));
    // Null sentence offsets mean the key is the trimmed text alone.
    EXPECT_TRUE(f.saved.bookmarksByKey().contains("serendipity"));
    EXPECT_EQ(f.saved.savedAiTexts().value("serendipity"), "happy luck");
    // Saving again unsaves.
    f.run(f.saved.toggleBookmark({}, QStringLiteral("serendipity"), QStringLiteral("happy luck"),
                                 QStringLiteral("gpt-test"), {wordnet}));
    // The second call passes the text without the surrounding spaces. It reaches the same record
    // because both are trimmed first.
    EXPECT_TRUE(f.rows().empty());

    // Without AI text the given definitions, under the first dictionary's
    // name or "Offline Dictionary".
    DictionaryDefinition withRefs = definition("serendipity", "", "luck", "noun");
    withRefs.refDefinitions = {definition("fortune", "", "chance", "noun")};
    // A model name is still passed, but with no AI text it is ignored, and the empty dictionary
    // list leads to the fallback name.
    f.run(f.saved.toggleBookmark({withRefs}, QStringLiteral("serendipity"), QString(), QStringLiteral("gpt-test"), {}));
    EXPECT_EQ(f.rows()[0].definitionJson,
              QStringLiteral(R"({"dictionaryName":"Offline Dictionary","definitions":[{"kanji":"serendipity","reading":"",)"
                             R"("gloss":"luck","pos":"noun","refDefinitions":[{"kanji":"fortune","reading":"","gloss":"chance","pos":"noun"}]}]})"));
    EXPECT_EQ(f.rows()[0].sourceLanguage, std::nullopt);
}

TEST(SavedLookupsTest, MalformedJsonReadsAsNothing)
{
    DictionaryLookupSyncRecord record;
    // Each text breaks one level deeper: no JSON, an array at the top, definitions that are no
    // list, and a list with a number and an entry lacking its gloss. That last one may still count
    // as one entry, hence the limit of 1, but it gives no AI text.
    for (const char *text : {"not json", "[1,2]", R"({"definitions":"x"})", R"({"definitions":[1,{"pos":"AI"}]})"}) {
        record.definitionJson = QString::fromUtf8(text);
        EXPECT_LE(SavedLookups::recordDefs(record).size(), 1u) << text;
        EXPECT_EQ(SavedLookups::aiResponseFromRecord(record), std::nullopt) << text;
    }
    EXPECT_TRUE(SavedLookups::parseContextJson(QStringLiteral("[1]")).empty());
    EXPECT_TRUE(SavedLookups::parseContextJson(std::nullopt).empty());
    // Part of speech and gloss are enough for an AI answer to be read back. A missing dictName
    // does not matter.
    record.definitionJson = QStringLiteral(R"({"definitions":[{"pos":"AI","gloss":"text"}]})");
    EXPECT_EQ(SavedLookups::aiResponseFromRecord(record), QStringLiteral("text"));
}

TEST(SavedLookupsTest, ListingByContainment)
{
    SavedFixture f;
    DictionaryLookupSyncRecord record;
    struct Case
    {
        const char *term;
        std::optional<QString> baseForm;
        bool listed;
    };
    // The target is "cats" with the base form "cat". An empty term is contained in every string,
    // so without its own rule the last row would be listed for each word.
    const Case cases[] = {
        {"the black cats", std::nullopt, true}, // the phrase contains the word
        {"ca", std::nullopt, true},             // the word contains it
        {"CAT", QStringLiteral(" Cat "), true}, // case and spaces do not count
        {"dog", QStringLiteral("dog"), false},
        {"", QStringLiteral(""), false},
    };
    SelectionLookupContext context = catContext();
    // Narrows the selection from "the cats" to the word itself, so that the selected text and the
    // token's surface agree.
    context.selectedText = QStringLiteral("cats");
    f.saved.setContext(context);
    for (const Case &c : cases) {
        record.term = QString::fromUtf8(c.term);
        record.baseForm = c.baseForm;
        EXPECT_EQ(f.saved.savedRecordMatchesLookupTarget(record, cats), c.listed) << c.term;
    }
}

TEST(SavedLookupsTest, ATappedRecordWithOtherOffsetsShowsAsSavedAndIsListed)
{
    PageFixture p;
    p.dictionaries.catalogue = {wordnet};
    p.dictionaries.definitions["wn"]["cat"] = {definition("cat", "", "a small feline", "noun")};
    DictionaryLookupSyncRecord tapped;
    tapped.uuid = QStringLiteral("tapped-1");
    tapped.userId = QStringLiteral("guest");
    tapped.term = QStringLiteral("cats");
    tapped.baseForm = QStringLiteral("cat");
    // Dictionary name, part of speech and gloss equal those of the definition set up above. The
    // save button can only show as saved because all three match.
    tapped.definitionJson =
        QStringLiteral(R"({"definitions":[{"kanji":"cat","reading":"","gloss":"a small feline","pos":"noun","dictName":"WordNet"}]})");
    tapped.contextJson = QStringLiteral(R"({"sentence":"Earlier cats.","bookUuid":"book-1","startOffset":40,"endOffset":44})");
    tapped.createdAt = QDateTime::currentDateTime();
    tapped.updateTime = tapped.createdAt;
    p.database.upsertDictionaryLookupSyncRecord(tapped);

    DictionaryPage page(p.dependencies());
    SelectionLookupContext context = catContext();
    // The selection "cat" now covers 10 to 13 in the sentence, while the record says 40 to 44. The
    // offsets cannot link the two; dictRecordId does.
    context.selectionStartOffsetInSentence = 10;
    context.dictRecordId = QStringLiteral("tapped-1");
    context.selectedText = QStringLiteral("cat");
    page.setContext(context);
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    // The tapped record is filed under the current token's key as well as under its own, so the
    // page treats the word as saved.
    EXPECT_TRUE(page.savedLookups().bookmarksByKey().contains("cat@10:13"));
    EXPECT_TRUE(page.savedLookups().bookmarksByKey().contains("cat@40:44"));
    auto *save = shownChild<QToolButton>(&page, "dictDefinitionSave");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->property("saved").toBool());
    // Two keys lead to one record, which must still produce a single card.
    EXPECT_EQ(shownChildren<SavedLookupCard>(&page, "savedLookupCard").size(), 1);
}

TEST(SavedLookupsTest, ASavedAiDefinitionComesBackIntoTheAiBox)
{
    PageFixture p;
    p.dictionaries.catalogue = {wordnet};
    DictionaryLookupSyncRecord record;
    record.uuid = QStringLiteral("ai-1");
    record.userId = QStringLiteral("guest");
    record.term = QStringLiteral("serendipity");
    record.baseForm = QStringLiteral("serendipity");
    record.definitionJson = QStringLiteral(
        R"({"definitions":[{"kanji":"serendipity","reading":"","gloss":"Finding good things by chance.","pos":"AI","dictName":"gpt-test"}]})");
    // "serendipity" runs from 7 to 18 in this sentence. The context below sets the selection at 7,
    // so the token's key and the record's agree without a dictRecordId.
    record.contextJson = QStringLiteral(R"({"sentence":"It was serendipity.","bookUuid":"book-1","startOffset":7,"endOffset":18})");
    record.createdAt = QDateTime::currentDateTime();
    record.updateTime = record.createdAt;
    p.database.upsertDictionaryLookupSyncRecord(record);

    DictionaryPage page(p.dependencies());
    SelectionLookupContext context = catContext();
    context.selectedText = QStringLiteral("serendipity");
    context.sentenceContext = QStringLiteral("It was serendipity.");
    context.selectionStartOffsetInSentence = 7;
    page.setContext(context);
    ASSERT_TRUE(awaitOutcome(page.lookupDictionary()).finished);
    // The AI texts are keyed by the word alone, without offsets, unlike the saved records.
    EXPECT_EQ(page.aiResponses().value("serendipity"), "Finding good things by chance.");
    EXPECT_TRUE(page.hasAiBox("serendipity"));
    auto *save = shownChild<QToolButton>(&page, "aiBoxSave");
    ASSERT_NE(save, nullptr);
    EXPECT_TRUE(save->property("saved").toBool()) << "the model name, AI and the text are in the token's record";
}

TEST(SavedLookupsTest, HighlightedSentenceMarksTheRangeOrEveryOccurrence)
{
    using Ranges = QList<std::pair<int, int>>;
    const QString sentence = QStringLiteral("The Cat saw a cat.");
    EXPECT_EQ(HighlightedSentenceView::markedRanges(sentence, "cat", 14, 17), (Ranges{{14, 17}}));
    // An end beyond the text is cut to its length, 18. A given range is marked as it stands, so
    // the full stop is included although the word is shorter.
    EXPECT_EQ(HighlightedSentenceView::markedRanges(sentence, "cat", 14, 99), (Ranges{{14, 18}}));
    // An empty range counts as no range. The search that replaces it ignores case, so it finds
    // "Cat" at 4 as well as "cat" at 14.
    EXPECT_EQ(HighlightedSentenceView::markedRanges(sentence, "cat", 5, 5), (Ranges{{4, 7}, {14, 17}}));
    EXPECT_EQ(HighlightedSentenceView::markedRanges(sentence, "cat", std::nullopt, 3), (Ranges{{4, 7}, {14, 17}}));
    // An empty word must yield nothing, since it would otherwise match at every position.
    EXPECT_EQ(HighlightedSentenceView::markedRanges(sentence, "", std::nullopt, std::nullopt), Ranges{});
    EXPECT_EQ(HighlightedSentenceView::markedRanges(sentence, "dog", -5, -1), Ranges{});
}
