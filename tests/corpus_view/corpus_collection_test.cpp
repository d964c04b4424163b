// The saved list of the vocabulary view: pages, the banner's figures, the
// cards' book lines, the marked sentence and the language selector.
#include "corpus_support.h"

#include "features/book_library/presentation/widgets/collection_pagination_controls.h"
#include "shared/widgets/highlighted_sentence_view.h"
#include "support/widget_snapshot.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// Collects the texts of the shown labels with this object name below root. The list is empty when
// there is none, so comparing with a list of one text also proves that exactly one such label is
// shown.
QStringList shownTexts(QWidget *root, const QString &name)
{
    QStringList texts;
    for (QLabel *label : shownChildren<QLabel>(root, name))
        texts << label->text();
    return texts;
}

// Builds the JSON a look-up stores about the place it came from. A missing book or offset is
// written as an explicit null, so all four keys are present in each context made here.
QString context(const QString &sentence, std::optional<QString> book, std::optional<int> start = std::nullopt,
                std::optional<int> end = std::nullopt)
{
    // A single pair that begins with a string makes nlohmann build an object and not an array,
    // which the keyed writes below depend on.
    nlohmann::json object{{"sentence", sentence.toStdString()}};
    object["bookUuid"] = book ? nlohmann::json(book->toStdString()) : nlohmann::json(nullptr);
    object["startOffset"] = start ? nlohmann::json(*start) : nlohmann::json(nullptr);
    object["endOffset"] = end ? nlohmann::json(*end) : nlohmann::json(nullptr);
    return QString::fromStdString(object.dump());
}

} // namespace

TEST(CorpusCollectionTest, FortyFiveLookUpsMakePagesOfTwentyAndDeletingTheLastFiveMovesBack)
{
    CorpusFixture f;
    QList<DictionaryLookupSyncRecord> records;
    // Saved in ascending order, so word44 is the newest and word0 to word4 end up on the last
    // page.
    for (int i = 0; i < 45; ++i)
        records << f.save(QStringLiteral("word%1").arg(i), QStringLiteral("word%1").arg(i));
    // Look-ups of another language are neither listed nor counted.
    f.save(QStringLiteral("cat"), QStringLiteral("cat"), QStringLiteral("english"));
    BookCorpusCollectionView &view = f.open();
    ASSERT_FALSE(view.isLoading());
    EXPECT_EQ(view.total(), 45);
    EXPECT_EQ(view.pageRecords().size(), 20);
    // Newest first.
    EXPECT_EQ(view.pageRecords().first().term, QStringLiteral("word44"));

    // Pages are counted from 0, so this is the second one. The next button then leads to index 2,
    // which the controls label "Page 3 of 3".
    view.setPage(1);
    EXPECT_EQ(view.pageRecords().size(), 20);
    view.paginationControls()->nextButton()->click();
    EXPECT_EQ(view.page(), 2);
    ASSERT_EQ(view.pageRecords().size(), 5);
    EXPECT_EQ(view.paginationControls()->pageText(), QStringLiteral("Page 3 of 3"));
    EXPECT_EQ(shownChildren<QWidget>(&view, QStringLiteral("corpusCard")).size(), 5);

    // Unsaving the five oldest from their cards (no confirmation).
    for (int i = 0; i < 5; ++i) {
        // Looked up again in each round, because a removal changes the list and a button found
        // earlier may belong to a card that is gone.
        QToolButton *unsave = shownChild<QToolButton>(&view, QStringLiteral("corpusUnsave"));
        ASSERT_NE(unsave, nullptr);
        unsave->click();
        // The removal is asynchronous. The total goes 44, 43, 42, 41, 40 as i runs from 0 to 4,
        // and waiting for it keeps the next click from hitting the card being removed.
        QTRY_COMPARE_WITH_TIMEOUT(view.total(), 44 - i, 5000);
    }
    EXPECT_EQ(view.total(), 40);
    // Forty records fill two pages, so index 2 no longer exists and the view steps back to index
    // 1, which is full.
    EXPECT_EQ(view.page(), 1);
    EXPECT_EQ(view.pageRecords().size(), 20);
    // The database still holds the English look-up besides the forty listed ones.
    EXPECT_EQ(f.live().size(), 41u);
}

TEST(CorpusCollectionTest, BannerCountsLookUpsAndUniqueBaseFormsOfTheStudyLanguage)
{
    CorpusFixture f;
    // The two base forms differ in case and in surrounding spaces only. Both count as look-ups,
    // but they fold into one unique word.
    f.save(QStringLiteral("Run"), QStringLiteral("Run"), QStringLiteral("english"));
    f.save(QStringLiteral("run"), QStringLiteral(" run "), QStringLiteral("english"));
    f.save(QStringLiteral("走る"), std::nullopt);
    BookCorpusCollectionView &view = f.open();
    view.selectLanguage(QStringLiteral("en"));
    // The Japanese record is left out of the total as well as of the unique words.
    EXPECT_EQ(view.total(), 2);
    EXPECT_EQ(view.uniqueWords(), 1);
    EXPECT_EQ(shownTexts(&view, QStringLiteral("corpusTotalLookups")), QStringList{QStringLiteral("2")});
    EXPECT_EQ(shownTexts(&view, QStringLiteral("corpusUniqueWords")), QStringList{QStringLiteral("1")});
    EXPECT_EQ(shownTexts(&view, QStringLiteral("corpusHeading")), QStringList{QStringLiteral("My Vocabulary (2)")});

    // Japanese: the record without a base form counts by its term.
    view.selectLanguage(QStringLiteral("ja"));
    EXPECT_EQ(view.total(), 1);
    EXPECT_EQ(view.uniqueWords(), 1);

    // A removed look-up and another user's count in neither figure.
    const DictionaryLookupSyncRecord removed = f.save(QStringLiteral("食べる"), std::nullopt);
    // Soft deletion keeps the row in the table, so the queries behind both figures have to leave
    // it out themselves.
    f.database.softDeleteDictionaryLookupSyncRecord(removed.uuid, f.user);
    // The fixture saves under whichever user is set at that moment. The user is put back before
    // the list loads again, so the view goes on counting for guest.
    f.user = QStringLiteral("someone-else");
    f.save(QStringLiteral("飲む"), std::nullopt);
    f.user = QStringLiteral("guest");
    view.setPage(0);
    QTRY_COMPARE_WITH_TIMEOUT(view.total(), 1, 5000);
    EXPECT_EQ(view.uniqueWords(), 1);
}

// A word saved by another window (its own database connection) is in both
// figures once the list loads again: the unique words are counted from the
// rows the total counts, not from an older snapshot.
TEST(CorpusCollectionTest, TheUniqueWordsCountTheRowsTheTotalCounts)
{
    CorpusFixture f;
    BookCorpusCollectionView &view = f.open();
    // Starts from nothing, so the figures below can come only from the other connection's row.
    ASSERT_EQ(view.total(), 0);

    // Writes past the connection the view uses; setPage below is what makes the view load its list
    // again.
    AppDatabase otherWindow{AppDatabase::openConnection()};
    DictionaryLookupSyncRecord record;
    record.uuid = QStringLiteral("from-the-reader");
    record.userId = f.user;
    // The term is an inflected form and the base form its dictionary form. Records store the
    // language as a word such as "japanese", while the selector works with codes such as "ja".
    record.term = QStringLiteral("考えれ");
    record.baseForm = QStringLiteral("考える");
    record.sourceLanguage = QStringLiteral("japanese");
    record.createdAt = QDateTime::currentDateTimeUtc();
    record.updateTime = record.createdAt;
    otherWindow.upsertDictionaryLookupSyncRecord(record);

    view.setPage(0);
    QTRY_COMPARE_WITH_TIMEOUT(view.total(), 1, 5000);
    EXPECT_EQ(view.uniqueWords(), 1);
    EXPECT_EQ(shownTexts(&view, QStringLiteral("corpusUniqueWords")), QStringList{QStringLiteral("1")});
    EXPECT_EQ(shownTexts(&view, QStringLiteral("corpusHeading")), QStringList{QStringLiteral("My Vocabulary (1)")});
}

TEST(CorpusCollectionTest, CardsShowTheirBookLineOnlyWithASentence)
{
    CorpusFixture f;
    // Only book-1 exists in the database. The second look-up names a book that was never added,
    // which stands for one removed since.
    f.database.addBook(BooksCompanion::insert(QStringLiteral("book-1"), QStringLiteral("Kokoro"),
                                              QStringLiteral("/tmp/kokoro.epub"), QStringLiteral("epub")));
    const QString definitions = QStringLiteral(
        R"({"dictionaryName":"JMdict","definitions":[{"kanji":"猫","reading":"ねこ","gloss":"cat","pos":"noun"}]})");
    f.save(QStringLiteral("猫"), QStringLiteral("猫"), QStringLiteral("japanese"),
           context(QStringLiteral("吾輩は猫である。"), QStringLiteral("book-1"), 3, 4), definitions);
    f.save(QStringLiteral("犬"), QStringLiteral("犬"), QStringLiteral("japanese"),
           context(QStringLiteral("犬が走る。"), QStringLiteral("gone-book")));
    f.save(QStringLiteral("鳥"), QStringLiteral("鳥"), QStringLiteral("japanese"), context(QString(), std::nullopt));
    // Invalid JSON in both columns still gives a card.
    f.save(QStringLiteral("魚"), QStringLiteral("魚"), QStringLiteral("japanese"), QStringLiteral("{oops"),
           QStringLiteral("[not json"));
    // Opened after all the saves, so the first load already contains the four records and the
    // cards can be read without waiting.
    BookCorpusCollectionView &view = f.open();

    const QList<QWidget *> cards = shownChildren<QWidget>(&view, QStringLiteral("corpusCard"));
    ASSERT_EQ(cards.size(), 4);
    // Newest first: 魚, 鳥, 犬, 猫.
    EXPECT_TRUE(shownTexts(cards[0], QStringLiteral("corpusCardBook")).isEmpty());
    // Definitions that cannot be parsed name no dictionary, and the badge falls back to this
    // general label.
    EXPECT_EQ(shownTexts(cards[0], QStringLiteral("corpusSourceBadge")), QStringList{QStringLiteral("Offline Dictionary")});
    // An empty sentence suppresses the line altogether, so this card does not even say "General
    // Search".
    EXPECT_TRUE(shownTexts(cards[1], QStringLiteral("corpusCardBook")).isEmpty());
    // There is a sentence, but its book cannot be found, so the general label takes the place of a
    // title.
    EXPECT_EQ(shownTexts(cards[2], QStringLiteral("corpusCardBook")), QStringList{QStringLiteral("General Search")});
    EXPECT_EQ(shownTexts(cards[3], QStringLiteral("corpusCardBook")), QStringList{QStringLiteral("Kokoro")});
    EXPECT_EQ(shownTexts(cards[3], QStringLiteral("corpusCardHeadword")), QStringList{QStringLiteral("猫")});
    auto *sentence = shownChild<HighlightedSentenceView>(cards[3], QStringLiteral("corpusSentence"));
    ASSERT_NE(sentence, nullptr);
    // The stored offsets reach the sentence view unchanged. The end is exclusive: 3 to 4 covers
    // just 猫, the fourth character.
    EXPECT_EQ(sentence->ranges(), (QList<std::pair<int, int>>{{3, 4}}));
}

// JMdict writes its parts of speech as codes; a saved card names them.
TEST(CorpusCollectionTest, ASavedCardNamesJmdictPartsOfSpeech)
{
    CorpusFixture f;
    f.save(QStringLiteral("書く"), QStringLiteral("書く"), QStringLiteral("japanese"), std::nullopt,
           QStringLiteral(R"({"dictionaryName":"JMdict","definitions":[)"
                          R"({"kanji":"書く","reading":"かく","gloss":"to write","pos":"v5k","dictName":"JMdict"},)"
                          R"({"kanji":"書く","reading":"かく","gloss":"to compose","pos":"v5k,vt","dictName":"JMdict"},)"
                          R"({"kanji":"勉強","reading":"べんきょう","gloss":"study","pos":"n,vs","dictName":"JMdict"},)"
                          R"({"kanji":"書く","reading":"","gloss":"**write**","pos":"AI","dictName":"gpt-test"}]})"));
    BookCorpusCollectionView &view = f.open();
    const QList<QWidget *> cards = shownChildren<QWidget>(&view, QStringLiteral("corpusCard"));
    ASSERT_EQ(cards.size(), 1);
    // One chip for each definition, in stored order. Codes separated by commas are named one by
    // one and joined again, so "v5k,vt" becomes "godan verb, transitive", while "AI" is no JMdict
    // code and is shown as it stands.
    EXPECT_EQ(shownTexts(cards[0], QStringLiteral("corpusPosChip")),
              (QStringList{QStringLiteral("godan verb"), QStringLiteral("godan verb, transitive"),
                           QStringLiteral("noun, suru verb"), QStringLiteral("AI")}));
}

// Covers the choice markedRanges makes. Usable offsets mark a single range, and otherwise each
// occurrence of the word is marked, ignoring case. Ranges are pairs of start and exclusive end.
TEST(CorpusCollectionTest, SentenceMarksTheRangeOrElseTheWord)
{
    struct Case
    {
        const char *name;
        std::optional<int> start, end;
        QList<std::pair<int, int>> marked;
    };
    // "The run and the Run." — the word "run" at 4 and 16.
    const QString sentence = QStringLiteral("The run and the Run.");
    // The sentence is 20 characters long, so an end of 99 becomes 20. With 5 and 3, or 0 and 0,
    // the range would hold no text, and the search for "run" finds 4 to 7 and, in capitals, 16 to
    // 19.
    const Case cases[] = {
        {"range wins over the word", 0, 3, {{0, 3}}},
        {"start after end: the word is searched", 5, 3, {{4, 7}, {16, 19}}},
        {"end beyond the sentence is clamped", 16, 99, {{16, 20}}},
        {"end of 0 is unusable", 0, 0, {{4, 7}, {16, 19}}},
        {"no offsets", std::nullopt, std::nullopt, {{4, 7}, {16, 19}}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(HighlightedSentenceView::markedRanges(sentence, QStringLiteral("run"), c.start, c.end), c.marked)
            << c.name;
}

TEST(CorpusCollectionTest, PlannedLanguagesAreShownButChangeNothing)
{
    CorpusFixture f;
    f.save(QStringLiteral("猫"), QStringLiteral("猫"));
    BookCorpusCollectionView &view = f.open();
    QComboBox *selector = view.languageSelector();
    ASSERT_EQ(selector->count(), 4);
    // A combo box has no enabled flag of its own for its entries; it is kept in the items of the
    // model, hence the cast.
    auto *model = qobject_cast<QStandardItemModel *>(selector->model());
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(selector->itemText(2), QStringLiteral("Spanish (coming soon)"));
    EXPECT_FALSE(model->item(2)->isEnabled());
    EXPECT_FALSE(model->item(3)->isEnabled());

    // A disabled entry stops the mouse and keyboard only. Calling selectLanguage directly has to
    // be refused too, leaving the language, the selector and the list as they were.
    for (const char *code : {"es", "zh"}) {
        view.selectLanguage(QString::fromLatin1(code));
        EXPECT_EQ(view.selectedLanguage().code, QStringLiteral("ja"));
        EXPECT_EQ(selector->currentIndex(), 0);
        EXPECT_EQ(view.total(), 1);
    }
}

TEST(CorpusCollectionTest, SwitchingToEnglishRunsTheLookUpAgainForTheFieldsText)
{
    CorpusFixture f;
    f.dictionaries.catalogue = {jmdict(), wordnet()};
    // Definitions are filed by dictionary id, so "cat" can be found only once WordNet is the
    // dictionary being asked.
    f.dictionaries.flat[wordnet().id][QStringLiteral("cat")] = {def("cat", "", "a small feline", "noun")};
    // Detection reports no segments, so the dictionaries used below follow the selected language.
    f.detected = QList<LanguageSegment>{};
    BookCorpusCollectionView &view = f.open();
    // The field is filled besides passing the text to performLookup, because the language switch
    // takes its text from the field.
    view.searchField()->setText(QStringLiteral("cat"));
    QCoro::waitFor(view.performLookup(QStringLiteral("cat")));
    EXPECT_EQ(view.activeDictionaries(), QList<AppDictionary>{jmdict()});

    view.selectLanguage(QStringLiteral("en"));
    // Nobody waits on the look-up that the switch starts, so its dictionaries and its tokens are
    // polled for until they arrive.
    QTRY_COMPARE_WITH_TIMEOUT(view.activeDictionaries(), QList<AppDictionary>{wordnet()}, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(int(view.shownTokens().size()), 1, 5000);
    EXPECT_EQ(view.shownTokens().first().surface, QStringLiteral("cat"));
    ASSERT_EQ(view.selectedTokenDefinitions().size(), 1);
    EXPECT_EQ(view.selectedTokenDefinitions().first().gloss, QStringLiteral("a small feline"));
}

TEST(CorpusCollectionTest, AUserChangeReplacesTheWatches)
{
    CorpusFixture f;
    f.save(QStringLiteral("猫"), QStringLiteral("猫"));
    BookCorpusCollectionView &view = f.open();
    EXPECT_EQ(view.total(), 1);
    // From here the fixture saves for user-2, while the view still watches the records of guest
    // until refreshUser is called.
    f.user = QStringLiteral("user-2");
    f.save(QStringLiteral("犬"), QStringLiteral("犬"));
    f.save(QStringLiteral("鳥"), QStringLiteral("鳥"));
    view.setPage(0);
    view.refreshUser();
    EXPECT_EQ(view.userId(), QStringLiteral("user-2"));
    // Checked without waiting: the new user's records are in place when refreshUser returns, and
    // the one saved for guest is no longer among them.
    EXPECT_EQ(view.total(), 2);
    EXPECT_EQ(view.allRecords().size(), 2);
    // A write of the old user no longer reaches the view.
    f.user = QStringLiteral("guest");
    f.save(QStringLiteral("魚"), QStringLiteral("魚"));
    EXPECT_EQ(view.allRecords().size(), 2);
}

TEST(CorpusCollectionTest, SnapshotOfTheSavedList)
{
    CorpusFixture f;
    f.database.addBook(BooksCompanion::insert(QStringLiteral("book-1"), QStringLiteral("吾輩は猫である"),
                                              QStringLiteral("/tmp/neko.epub"), QStringLiteral("epub")));
    f.save(QStringLiteral("猫"), QStringLiteral("猫"), QStringLiteral("japanese"),
           context(QStringLiteral("吾輩は猫である。名前はまだ無い。"), QStringLiteral("book-1"), 3, 4),
           QStringLiteral(R"j({"dictionaryName":"JMdict","definitions":[{"kanji":"猫","reading":"ねこ","gloss":"cat; )j"
                          R"j(feline","pos":"noun"},{"kanji":"猫","reading":"ねこま","gloss":"(archaic) cat","pos":"noun"},)j"
                          R"j({"kanji":"猫","reading":"ねこ","gloss":"shamisen (slang)","pos":"noun"},)j"
                          R"j({"kanji":"猫","reading":"ねこ","gloss":"geisha (slang)","pos":"noun"},)j"
                          R"j({"kanji":"猫","reading":"ねこ","gloss":"wheeled wheelbarrow (abbr. of 猫車)","pos":"noun"},)j"
                          R"j({"kanji":"猫","reading":"ねこ","gloss":"bottom; submissive partner (slang)","pos":"noun"}]})j"));
    // An answer saved earlier from the AI: the dictionary name is the model's and the part of
    // speech is "AI". The record is kept for the label check below.
    DictionaryLookupSyncRecord ai = f.save(
        QStringLiteral("名前"), QStringLiteral("名前"), QStringLiteral("japanese"), context(QString(), std::nullopt),
        QStringLiteral(R"({"dictionaryName":"gpt-test","definitions":[{"kanji":"名前","reading":"","gloss":"**name**; )"
                       R"(what someone or something is called","pos":"AI"}]})"));
    BookCorpusCollectionView &view = f.open(900, 760);
    // Opening the view fills the AI answers from saved records, filed by term, so a stored answer
    // is there without a new request.
    EXPECT_EQ(view.aiResponses().value(QStringLiteral("名前")),
              QStringLiteral("**name**; what someone or something is called"));
    // The label is the general "AI", not the model name stored in the record.
    EXPECT_EQ(BookCorpusCollectionView::sourceLabel(ai), QStringLiteral("AI"));
    // Lets layout and painting settle before the picture is taken and the heights are read.
    QTest::qWait(50);
    EXPECT_FALSE(saveWidgetSnapshot(&view, QStringLiteral("corpus_saved_list")).isEmpty());

    // Newest first: the AI card, then 猫 whose four senses are cut at 90 px
    // until a click unfolds them.
    QList<QWidget *> blocks = shownChildren<QWidget>(&view, QStringLiteral("corpusDefinitions"));
    ASSERT_EQ(blocks.size(), 2);
    EXPECT_EQ(blocks[1]->height(), 90);
    // The block itself takes the click. Unfolding may rebuild the cards, so the wait below looks
    // the blocks up again and does not use the old pointers; it checks the count before it reads
    // index 1.
    QTest::mouseClick(blocks[1], Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(shownChildren<QWidget>(&view, QStringLiteral("corpusDefinitions")).size() == 2
                                 && shownChildren<QWidget>(&view, QStringLiteral("corpusDefinitions"))[1]->height() > 90,
                             5000);
}

// Guards against a word-wrapping label that is given the height of too few lines, which would cut
// off the end of the text.
TEST(CorpusCollectionTest, TheEmptyTextShowsEveryWrappedLine)
{
    CorpusFixture f;
    BookCorpusCollectionView &view = f.open();
    QTRY_VERIFY_WITH_TIMEOUT(!shownChildren<QLabel>(&view, QStringLiteral("corpusEmptyDescription")).isEmpty(), 5000);
    QLabel *description = shownChildren<QLabel>(&view, QStringLiteral("corpusEmptyDescription")).first();
    // Runs pending layout events, so the width and height read below are the final ones.
    QCoreApplication::processEvents();
    // Two lines at most 420 wide: the label must be as tall as its wrapped text.
    EXPECT_LE(description->width(), 420);
    // heightForWidth gives the height the wrapped text needs at the width the label really has, so
    // the check holds whatever font is in use.
    EXPECT_GE(description->height(), description->heightForWidth(description->width()));
}
