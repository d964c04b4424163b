/*
 * Takes text from detected language segments to placed, labelled tokens and checks the surface,
 * label and offsets that come out. The pure steps (pattern split, label mapping, tag table, token
 * bounds) are called directly, while whole analyses run through a fixture over a small dictionary
 * written to a temporary folder. Later tests use the shipped Chinese data and a system Japanese
 * dictionary, and the Japanese ones skip when that or the native library is absent. A segment
 * carries its start in the whole text, and its tokens count from there in UTF-16 units.
 * Asynchronous calls are run to their end by awaitOutcome, which leaves either a value or an error
 * text.
 */
#include "language/chinese/chinese_pos_table.h"
#include "language/chinese/chinese_segmenter.h"
#include "language/chinese/chinese_segmenter_loader.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/dictionary/dictionary_tokens.h"
#include "language/language_detector.h"
#include "language/local_text_analyser_impl.h"
#include "language/text/furigana_hints.h"
#include "language/text/token_bounds.h"
#include "native_bridge/native_bridge.h"

#include "kusamakura_text.h"
#include "support/fixture_books.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Reads up to the terminating zero. The result is indexed in UTF-16 units, the same units as the
// offsets in the tests, so a character beyond U+FFFF takes two positions.
QString ja16(const char16_t *text)
{
    return QString::fromUtf16(text);
}

// Fifty entries of the segmenter's dictionary.
const char *const kSmallDictionary =
    "我 328841 r\n来到 8779 v\n北京 34488 ns\n清华 1057 nz\n大学 20025 n\n清华大学 922 nt\n他 401339 r\n"
    "是 796991 v\n的 318825 uj\n说 219817 v\n今天 15960 t\n天气 2657 n\n很 69103 zg\n好 92543 a\n"
    "我们 98740 r\n学习 13482 v\n中文 1755 nz\n中国 129470 ns\n人 313209 n\n在 727915 p\n了 883634 ul\n"
    "有 423765 v\n这 261791 r\n个 125538 q\n一 217830 m\n不 360331 d\n和 555815 c\n也 307851 d\n"
    "就 273122 d\n都 202780 d\n要 156581 v\n会 92091 v\n去 123402 v\n看 66641 v\n书 18993 n\n"
    "读 5660 v\n写 17024 v\n字 20380 n\n国家 79520 n\n语言 7647 n\n文字 4631 n\n朋友 9200 n\n"
    "老师 6415 n\n学生 30776 n\n学校 17020 n\n时间 33288 n\n地方 52641 n\n东西 18877 ns\n喜欢 9783 v\n"
    "因为 35698 c\n";

// The end is exclusive and derived from the text: a start of 4 with the 15 units of
// 我来到北京清华大学Python gives an end of 19.
LanguageSegment analysedSegment(DetectedLanguage language, int start, const QString &text)
{
    return LanguageSegment{language, start, start + int(text.size()), text};
}

// One token as a test wants it. The strings are literals and are not owned; start is inclusive,
// end exclusive, and both count in the whole text, not in the segment.
struct Expected
{
    const char16_t *surface;
    const char16_t *pos;
    int start;
    int end;
};

// A wrong count ends this function before the loop can index past the list. It ends only this
// function: the calling test runs on.
void expectTokens(const QList<AnalyzedToken> &tokens, const std::vector<Expected> &expected)
{
    ASSERT_EQ(tokens.size(), qsizetype(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tokens[qsizetype(i)].surface, ja16(expected[i].surface));
        EXPECT_EQ(tokens[qsizetype(i)].partOfSpeech, ja16(expected[i].pos));
        EXPECT_EQ(tokens[qsizetype(i)].start, expected[i].start);
        EXPECT_EQ(tokens[qsizetype(i)].end, expected[i].end);
    }
}

// An analyser over the fifty-entry dictionary, with its own loader so that
// every test loads afresh and can count loads.
struct SmallAnalyser
{
    // Members are destroyed in reverse order, so the analyser goes first, before the loader,
    // dictionaries and bridge it was handed, and the folder with the dictionary file goes last.
    // Keep the analyser declared below them.
    QTemporaryDir dir;
    // Stands in for the system's tokenizer folder, so that a Japanese dictionary installed on the
    // machine cannot change the outcome of these tests.
    QTemporaryDir emptyJapaneseFolder;
    NativeBridge bridge;
    DictionaryManager dictionaries{QString(), nullptr, &bridge, emptyJapaneseFolder.path()};
    ChineseSegmenterLoader loader;
    std::unique_ptr<LocalTextAnalyserImpl> analyser;

    // Must be called before analyse(), since the analyser is null until then. The template
    // parameter lets a test put in a subclass that overrides one step; it needs the same
    // constructor.
    template<typename Analyser = LocalTextAnalyserImpl>
    void make()
    {
        QFile file(dir.filePath(QStringLiteral("small.dict.utf8")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(kSmallDictionary);
        // Closing flushes the buffered text; the loader later opens the file by its path and would
        // otherwise find it incomplete.
        file.close();
        LocalTextAnalyserImpl::Resources resources;
        resources.segmenterDictionaryPath = file.fileName();
        resources.loader = &loader;
        analyser = std::make_unique<Analyser>(bridge, dictionaries, resources);
    }

    // Blocks until the analysis is done. A failure of the whole analysis arrives as an error in
    // the outcome, whereas the failure of one segment sits in that segment's result.
    TaskOutcome<QList<SegmentAnalysisResult>> analyse(QList<LanguageSegment> segments)
    {
        return awaitOutcome(analyser->analyzeSegments(segments));
    }
};

// Its proxy fails, as a broken converter would.
class FailingProxyAnalyser : public LocalTextAnalyserImpl
{
public:
    using LocalTextAnalyserImpl::LocalTextAnalyserImpl;

protected:
    // The base class reaches this through a virtual call, so the exception rises in the middle of
    // its own traditional Chinese path.
    QString _toSimplifiedProxy(const QString &) const override { throw std::runtime_error("proxy broke"); }
};

} // namespace

// --- the pattern of other languages ------------------------------------------------------------

struct PatternCase
{
    const char *name;
    const char16_t *text;
    // Where the text is taken to lie in a longer one; the expected offsets already include it.
    int start;
    std::vector<Expected> tokens;
};

TEST(LocalTextAnalyserPatternTest, Cases)
{
    // The cases fix three classes. Latin letters with or without accents, digits, underscores and
    // apostrophes run together as 其他; a run of white space is one 空格; anything else is a token per
    // character, 标点符号 even for Cyrillic and Hangul letters. For "It is" at 10 the word takes 10 to
    // 12, the space 12 to 13 and "is" 13 to 15.
    const PatternCase cases[] = {
        {"words and a space, shifted", u"It is", 10, {{u"It", u"其他", 10, 12}, {u" ", u"空格", 12, 13}, {u"is", u"其他", 13, 15}}},
        {"apostrophe inside a word", u"don't", 0, {{u"don't", u"其他", 0, 5}}},
        {"accented letter", u"café", 0, {{u"café", u"其他", 0, 4}}},
        {"punctuation", u"Hi!", 0, {{u"Hi", u"其他", 0, 2}, {u"!", u"标点符号", 2, 3}}},
        {"cyrillic letters one by one", u"да", 3, {{u"д", u"标点符号", 3, 4}, {u"а", u"标点符号", 4, 5}}},
        {"hangul letters one by one", u"한 글", 0, {{u"한", u"标点符号", 0, 1}, {u" ", u"空格", 1, 2}, {u"글", u"标点符号", 2, 3}}},
        {"no-break space is white space", u"a\u00A0b", 0, {{u"a", u"其他", 0, 1}, {u"\u00A0", u"空格", 1, 2}, {u"b", u"其他", 2, 3}}},
        {"ideographic space and tab run", u"x\u3000\t1_2", 0, {{u"x", u"其他", 0, 1}, {u"\u3000\t", u"空格", 1, 3}, {u"1_2", u"其他", 3, 6}}},
        {"punctuation after an apostrophe", u"'?", 0, {{u"'", u"其他", 0, 1}, {u"?", u"标点符号", 1, 2}}},
        {"empty text", u"", 0, {}},
    };
    for (const PatternCase &c : cases) {
        SCOPED_TRACE(c.name);
        const LanguageSegment s = analysedSegment(DetectedLanguage::english, c.start, ja16(c.text));
        const QList<AnalyzedToken> tokens = LocalTextAnalyserImpl::analyzeByPattern(s);
        expectTokens(tokens, c.tokens);
        // The pattern consults no dictionary, so the base form repeats the surface and there is no
        // reading.
        for (const AnalyzedToken &token : tokens) {
            EXPECT_EQ(token.baseForm, token.surface);
            EXPECT_TRUE(token.reading.isEmpty());
        }
    }
}

// --- tags and labels ---------------------------------------------------------------------------

TEST(LocalTextAnalyserLabelTest, TableAndPrefixes)
{
    const auto &labels = LocalTextAnalyserImpl::jiebaPosLabels();
    // Pins the size of the table: adding or removing a label means changing this number too. The
    // loop below then checks that a tag listed in the table gets its own label and is not caught
    // by a more general rule.
    EXPECT_EQ(labels.size(), 76);
    for (const auto &[tag, label] : labels)
        EXPECT_EQ(LocalTextAnalyserImpl::_mapJiebaPos(tag), label) << tag.toStdString();

    // A tag can take its label from its beginning: "vq" counts as a verb. "ude1x" must give the
    // special label of 的 and not the plain 助词 that "ul" gets, so a longer match has to win over a
    // shorter one. Tags that match nothing, such as "eng" and "zg", come back unchanged, and an
    // empty tag stays empty.
    const std::pair<const char *, const char16_t *> cases[] = {
        {"nrfg", u"人名"}, {"nrt", u"人名"}, {"ul", u"助词"}, {"uj", u"助词"}, {"rx", u"代词"},
        {"eng", u"eng"}, {"vq", u"动词"}, {"zg", u"zg"}, {"df", u"副词"}, {"mg", u"数词"},
        {"qx", u"量词"}, {"px", u"介词"}, {"ude1x", u"助词“的”"}, {"", u""},
    };
    for (const auto &[tag, label] : cases)
        EXPECT_EQ(LocalTextAnalyserImpl::_mapJiebaPos(QString::fromUtf8(tag)), ja16(label)) << tag;
}

TEST(ChinesePosTableTest, LineRules)
{
    // A line is word, frequency and tag, separated by any run of spaces and tabs; a carriage
    // return before the line end is not part of the tag. Empty lines and lines without a tag are
    // passed over, including 缺二, where only a space follows the number. The last line counts
    // although no line break ends it.
    const ChinesePosTable table = ChinesePosTable::parse(ja16(u"我 10 r\n"
                                                             u"\n"
                                                             u"来到\t8779\tv\n"
                                                             u"北京   34488 \t ns\r\n"
                                                             u"缺 12\n"
                                                             u"缺二 12 \n"
                                                             u"单\n"
                                                             u"我 99 rr\n"
                                                             u"末 1 x")
                                                               .toUtf8());
    // 我 is listed twice, first as r and then as rr; the later line wins.
    EXPECT_EQ(table.tagOf(ja16(u"我")), QStringLiteral("rr"));
    EXPECT_EQ(table.tagOf(ja16(u"来到")), QStringLiteral("v"));
    EXPECT_EQ(table.tagOf(ja16(u"北京")), QStringLiteral("ns"));
    // A word that was never stored gives an empty tag, not an error. The choice of "n" for such
    // words is made by the analyser, not by the table.
    EXPECT_EQ(table.tagOf(ja16(u"缺")), QString());
    EXPECT_EQ(table.tagOf(ja16(u"缺二")), QString());
    EXPECT_EQ(table.tagOf(ja16(u"单")), QString());
    EXPECT_EQ(table.tagOf(ja16(u"末")), QStringLiteral("x"));
    // 我, 来到, 北京 and 末 remain: the repeated 我 counts once and the three incomplete lines not at
    // all.
    EXPECT_EQ(table.size(), 4);
}

// --- token bounds --------------------------------------------------------------------------------

TEST(LocalTextAnalyserBoundsTest, Cases)
{
    // The search takes the first match at or after the cursor. If there is none, the token is laid
    // at the cursor with its own length, and both ends are held within the text: "xyz" at 5 in six
    // characters would end at 8 and is cut to 5 to 6, and a cursor of 9 in "abc" gives the empty
    // range 3 to 3. A negative cursor counts as 0.
    struct Case
    {
        const char *name;
        const char16_t *text;
        const char16_t *token;
        int searchStart;
        std::pair<int, int> bounds;
    } cases[] = {
        {"found after the cursor", u"ab ab", u"ab", 1, {3, 5}},
        {"found at the cursor", u"ab ab", u"ab", 0, {0, 2}},
        {"empty token stays at the cursor", u"abc", u"", 2, {2, 2}},
        {"missing: placed at the cursor", u"abcdef", u"xy", 2, {2, 4}},
        {"missing: clamped to the end", u"abcdef", u"xyz", 5, {5, 6}},
        {"missing: cursor past the end", u"abc", u"xy", 9, {3, 3}},
        {"missing: negative cursor", u"abc", u"xy", -2, {0, 2}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(LocalTextAnalyserImpl::_findTokenBounds(ja16(c.text), ja16(c.token), c.searchStart), c.bounds) << c.name;
}

// --- the analyser over a small dictionary --------------------------------------------------------

TEST(LocalTextAnalyserTest, AnEmptyListGivesNoResultsAfterInitialising)
{
    SmallAnalyser s;
    s.make();
    const auto outcome = s.analyse({});
    // GoogleTest evaluates the streamed message only when the check fails, so the error is
    // dereferenced only when there is no value. The other tests rely on this as well.
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    EXPECT_TRUE(outcome.value->isEmpty());
    // Loading does not wait for a segment that needs it: a request with nothing in it already
    // brings up the segmenter and the script converter.
    EXPECT_TRUE(s.analyser->isSegmenterReady());
    EXPECT_TRUE(s.analyser->chineseScriptConverter().isLoaded());
}

TEST(LocalTextAnalyserTest, SimplifiedChineseWordsTaggedFromTheTable)
{
    SmallAnalyser s;
    s.make();
    // 清华 and 大学 are in the dictionary too, yet the longer 清华大学 has to come out whole. The segment
    // starts at 4, so the first character lies at 4 to 5 and "Python" at 13 to 19.
    const auto outcome = s.analyse({analysedSegment(DetectedLanguage::chinese, 4, ja16(u"我来到北京清华大学Python"))});
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    ASSERT_EQ(outcome.value->size(), 1);
    EXPECT_TRUE(outcome.value->at(0).error.isEmpty());
    // A word the table lacks ("Python") is "n".
    expectTokens(outcome.value->at(0).tokens, {{u"我", u"代词", 4, 5},
                                               {u"来到", u"动词", 5, 7},
                                               {u"北京", u"地名", 7, 9},
                                               {u"清华大学", u"机构团体", 9, 13},
                                               {u"Python", u"名词", 13, 19}});
}

TEST(LocalTextAnalyserTest, TraditionalChineseKeepsItsCharactersAndTakesTheSimplifiedTags)
{
    SmallAnalyser s;
    s.make();
    // The dictionary holds simplified forms only, and a word it lacks would be labelled 名词. The
    // verb label of 來到 can therefore only come from looking up 来到. The surfaces and offsets still
    // have to be those of the original text.
    const auto outcome = s.analyse({analysedSegment(DetectedLanguage::chineseTraditional, 2, ja16(u"我來到北京清華大學"))});
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    expectTokens(outcome.value->at(0).tokens, {{u"我", u"代词", 2, 3},
                                               {u"來到", u"动词", 3, 5},
                                               {u"北京", u"地名", 5, 7},
                                               {u"清華大學", u"机构团体", 7, 11}});
    for (const AnalyzedToken &token : outcome.value->at(0).tokens)
        EXPECT_EQ(token.baseForm, token.surface);
}

TEST(LocalTextAnalyserTest, AFailingProxyFallsBackToOneTokenPerCharacter)
{
    SmallAnalyser s;
    s.make<FailingProxyAnalyser>();
    // Has to exist before the analysis starts, since it is the analysis that writes the message.
    LogCollector log;
    const auto outcome = s.analyse({analysedSegment(DetectedLanguage::chineseTraditional, 0, ja16(u"我來\U00020000"))});
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    // The fallback still looks each character up: 我 is in the table as r, but 來 is not, being the
    // traditional form, and becomes 名词. The last character is a surrogate pair, so its single
    // token covers two units, 2 to 4; stepping by units would split it.
    expectTokens(outcome.value->at(0).tokens, {{u"我", u"代词", 0, 1}, {u"來", u"名词", 1, 2}, {u"\U00020000", u"名词", 2, 4}});
    EXPECT_TRUE(log.contains(QStringLiteral("Traditional Chinese segmentation failed: proxy broke")));
}

TEST(LocalTextAnalyserTest, AJapaneseSegmentWithoutTokenizerFailsAlone)
{
    SmallAnalyser s;
    s.make();
    const auto outcome = s.analyse({analysedSegment(DetectedLanguage::english, 0, QStringLiteral("Hi ")),
                                    analysedSegment(DetectedLanguage::japanese, 3, ja16(u"日本語の文")),
                                    analysedSegment(DetectedLanguage::chinese, 8, ja16(u"我们"))});
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    // Results keep the order and number of the segments, the failed one included, so a caller can
    // match them by index. Its failure leaves an error and no tokens, while its neighbours are
    // analysed as usual.
    ASSERT_EQ(outcome.value->size(), 3);
    // "Hi" and the space after it.
    EXPECT_EQ(outcome.value->at(0).tokens.size(), 2);
    EXPECT_TRUE(outcome.value->at(1).tokens.isEmpty());
    EXPECT_EQ(outcome.value->at(1).error,
              QStringLiteral("Japanese local analysis failed: Local Japanese tokenizer is not downloaded or initialized."));
    expectTokens(outcome.value->at(2).tokens, {{u"我们", u"代词", 8, 10}});
}

TEST(LocalTextAnalyserTest, TwoAnalysesStartedTogetherInitialiseOnce)
{
    SmallAnalyser s;
    s.make();
    const QList<LanguageSegment> segments{analysedSegment(DetectedLanguage::chinese, 0, ja16(u"我们学习"))};
    // The tasks write their results through pointers to these two, so they must be declared first
    // and outlive both tasks.
    TaskOutcome<QList<SegmentAnalysisResult>> first;
    TaskOutcome<QList<SegmentAnalysisResult>> second;
    // A QCoro task runs at once up to its first suspension. Both are started before either is
    // waited for, so the second can arrive while the first is still loading.
    QCoro::Task<> a = task_outcome_detail::capture(s.analyser->analyzeSegments(segments), &first);
    QCoro::Task<> b = task_outcome_detail::capture(s.analyser->analyzeSegments(segments), &second);
    QCoro::waitFor(a);
    QCoro::waitFor(b);
    ASSERT_TRUE(first.value && second.value);
    EXPECT_EQ(*first.value, *second.value);
    // A count of 2 would mean that the second analysis began a load of its own instead of sharing
    // the first one's.
    EXPECT_EQ(s.loader.segmenterRequests(), 1);
    EXPECT_EQ(s.loader.posTableRequests(), 1);

    // Later analyses find everything loaded.
    ASSERT_TRUE(s.analyse(segments).value);
    EXPECT_EQ(s.loader.segmenterRequests(), 1);
}

TEST(LocalTextAnalyserTest, AMissingSegmenterFileFailsTheAnalysisAndIsRetried)
{
    SmallAnalyser s;
    s.make();
    const QString dictionary = s.dir.filePath(QStringLiteral("small.dict.utf8"));
    const QString aside = dictionary + QStringLiteral(".aside");
    // Moves the file away after make() has passed on its path and before anything is analysed;
    // once loaded, the data would be kept and the missing file would go unnoticed.
    ASSERT_TRUE(QFile::rename(dictionary, aside));
    // English text needs no segmenter, yet the load comes first and its failure fails the whole
    // analysis, not just a segment.
    const auto failed = s.analyse({analysedSegment(DetectedLanguage::english, 0, QStringLiteral("a"))});
    ASSERT_TRUE(failed.error);
    EXPECT_TRUE(failed.error->contains(QStringLiteral("cannot read the segmenter file"))) << failed.error->toStdString();

    // The preload logs the same failure and completes.
    LogCollector log;
    EXPECT_FALSE(awaitOutcome(s.analyser->preload()).error);
    EXPECT_TRUE(log.contains(QStringLiteral("cannot read the segmenter file")));

    // A failed load must not be remembered: with the file back under its old name, the same
    // analyser succeeds on its next call.
    ASSERT_TRUE(QFile::rename(aside, dictionary));
    const auto retried = s.analyse({analysedSegment(DetectedLanguage::chinese, 0, ja16(u"中国"))});
    ASSERT_TRUE(retried.value) << retried.error->toStdString();
    expectTokens(retried.value->at(0).tokens, {{u"中国", u"地名", 0, 2}});
}

// --- the shipped dictionaries --------------------------------------------------------------------

TEST(ChineseSegmenterTest, ShippedDictionariesAreTheVendoredOnes)
{
    // The cuts and tags expected in other tests depend on the exact contents of these files.
    // Replacing either file on purpose means entering its new checksum here, in lower case, as
    // toHex() writes it.
    const std::pair<QString, QByteArray> files[] = {
        {ChineseSegmenter::defaultDictionaryPath(), "3043b77068e09c9904f27cad82f12b6ebe9dbdb5aeff3b25e45ab7f9c1122b55"},
        {ChineseSegmenter::defaultHmmModelPath(), "f17790586ac86dd048c8adffed052c4bd2b28ed0682972c1275e59040c0589a7"},
    };
    for (const auto &[path, sum] : files) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        QCryptographicHash hash(QCryptographicHash::Sha256);
        hash.addData(&file);
        EXPECT_EQ(hash.result().toHex(), sum) << path.toStdString();
    }
}

TEST(LocalTextAnalyserRealDataTest, SimplifiedChineseSentence)
{
    NativeBridge bridge;
    DictionaryManager dictionaries(QString(), nullptr, &bridge);
    // Without a Resources argument the analyser uses its default files. The bridge is not
    // initialised here, so the Chinese path has to work without the native library.
    LocalTextAnalyserImpl analyser(bridge, dictionaries);
    const auto outcome =
        awaitOutcome(analyser.analyzeSegments({analysedSegment(DetectedLanguage::chinese, 0, ja16(u"我来到北京清华大学"))}));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    expectTokens(outcome.value->at(0).tokens,
                 {{u"我", u"代词", 0, 1}, {u"来到", u"动词", 1, 3}, {u"北京", u"地名", 3, 5}, {u"清华大学", u"机构团体", 5, 9}});
}

namespace {

// A window's bridge and manager with the system's Japanese dictionary.
struct JapaneseAnalyser
{
    // Members are built in this order, and each one takes those above it.
    NativeBridge bridge;
    DictionaryManager dictionaries{QString(), nullptr, &bridge};
    LocalTextAnalyserImpl analyser{bridge, dictionaries};
    // Empty when Japanese analysis can run. The tests must check it first and skip for themselves,
    // because GTEST_SKIP returns from the function it stands in and so cannot end a test from this
    // constructor.
    QString skipReason;

    JapaneseAnalyser()
    {
        // The path has to be set before init(), which loads the library from it.
        bridge.setLibraryPath(QStringLiteral(QUORVEL_NATIVE_LIBRARY));
        awaitOutcome(bridge.init());
        if (!bridge.isAvailable())
            skipReason = bridge.loadError();
        else if (!QFileInfo::exists(DictionaryManager::defaultJapaneseTokenizerFolder() + QStringLiteral("/sys.dic")))
            skipReason = QStringLiteral("no MeCab dictionary (apt-get install mecab-ipadic-utf8)");
    }
};

} // namespace

TEST(LocalTextAnalyserRealDataTest, JapaneseSentence)
{
    JapaneseAnalyser j;
    if (!j.skipReason.isEmpty())
        GTEST_SKIP() << j.skipReason.toStdString();
    const auto outcome =
        awaitOutcome(j.analyser.analyzeSegments({analysedSegment(DetectedLanguage::japanese, 5, ja16(u"日本語の文です。"))}));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    ASSERT_TRUE(outcome.value->at(0).error.isEmpty()) << outcome.value->at(0).error.toStdString();
    const QList<AnalyzedToken> &tokens = outcome.value->at(0).tokens;
    // Japanese tokens carry Japanese labels such as 名詞, not the Chinese ones used for the other
    // languages. With the segment at 5, the closing 。 lies at 12 to 13.
    expectTokens(tokens, {{u"日本語", u"名詞", 5, 8}, {u"の", u"助詞", 8, 9}, {u"文", u"名詞", 9, 10},
                          {u"です", u"助動詞", 10, 12}, {u"。", u"記号", 12, 13}});
    EXPECT_EQ(tokens[0].reading, ja16(u"ニホンゴ"));
    EXPECT_EQ(tokens[0].baseForm, ja16(u"日本語"));
}

// MeCab reads a verb's stem alone as a noun; in its sentence the same
// word is a form of the verb, which is what the dictionary looks up.
TEST(LocalTextAnalyserRealDataTest, AOneWordSelectionTakesItsBaseFormFromItsSentence)
{
    JapaneseAnalyser j;
    if (!j.skipReason.isEmpty())
        GTEST_SKIP() << j.skipReason.toStdString();
    // Holds a reference to the fixture, so it must not be used after j is gone.
    const DictionaryTokens::Analyser analyse = [&j](QList<LanguageSegment> segments) {
        return j.analyser.analyzeSegments(segments);
    };
    const QString sentence = ja16(u"山路を登りながら、こう考えた。");
    struct Case
    {
        const char16_t *selected;
        // Position of the selection in the sentence: 考え begins at 11 and 登り at 3.
        int offset;
        QStringList bases; // of the tokens, in order
    };
    const Case cases[] = {
        {u"考え", 11, {ja16(u"考える")}},
        {u"登り", 3, {ja16(u"登る")}},
        {u"考えた", 11, {ja16(u"考える"), ja16(u"た")}},
        {u"山路", 0, {ja16(u"山路")}},
    };
    for (const Case &c : cases) {
        const QString selected = ja16(c.selected);
        SCOPED_TRACE(selected.toStdString());
        const auto alone = awaitOutcome(DictionaryTokens::tokenize(selected, DetectedLanguage::japanese, analyse));
        const auto inSentence = awaitOutcome(DictionaryTokens::tokenizeInSentence(
            selected, sentence, c.offset, DetectedLanguage::japanese, analyse));
        ASSERT_TRUE(alone.value && inSentence.value);
        QStringList bases;
        for (const AnalyzedToken &token : *inSentence.value) {
            // The returned tokens count from the start of the selection, not of the sentence: 考え
            // selected at 11 gives a token from 0 to 2.
            EXPECT_EQ(selected.mid(token.start, token.end - token.start), token.surface);
            bases << token.baseForm;
        }
        EXPECT_EQ(bases, c.bases);
        if (c.bases.size() > 1) { // several words: the selection's own analysis
            EXPECT_EQ(*inSentence.value, *alone.value);
        }
    }
    // The premise: alone, the stem is not the verb.
    const auto stem = awaitOutcome(DictionaryTokens::tokenize(ja16(u"考え"), DetectedLanguage::japanese, analyse));
    ASSERT_TRUE(stem.value && stem.value->size() == 1);
    EXPECT_EQ(stem.value->first().baseForm, ja16(u"考え"));
}

// The tokenizer cuts 1日 into 1 and 日 (read ニチ). A double click on 日,
// a drag over 1日 and their look-ups take the number with its counter, as
// read-aloud reads it; a digit before the text's first letter (outside
// every language segment) too. Plain numbers and Western text stay as cut.
TEST(LocalTextAnalyserRealDataTest, ANumberAndItsCounterAreOneWord)
{
    JapaneseAnalyser j;
    if (!j.skipReason.isEmpty())
        GTEST_SKIP() << j.skipReason.toStdString();
    const DictionaryTokens::Analyser analyse = [&j](QList<LanguageSegment> segments) {
        return j.analyser.analyzeSegments(segments);
    };
    TextAnalysisHooks hooks;
    hooks.isJapaneseTokenizerInstalled = [&j] { return j.dictionaries.isJapaneseTokenizerInstalled(); };
    hooks.analyzeSegments = analyse;
    const auto boundsOf = [&hooks](const QString &text) {
        // Uses EXPECT and a fallback to an empty list, because ASSERT returns without a value and
        // cannot stand in a lambda that returns one.
        const auto outcome = awaitOutcome(computeTokenBounds(text, hooks));
        EXPECT_TRUE(outcome.value);
        QStringList words;
        for (const auto &[start, end] : outcome.value ? outcome.value->bounds : QList<TokenRange>())
            words << text.mid(start, end - start);
        return words.join(u'|').toStdString();
    };

    // The double click's tokens.
    EXPECT_EQ(boundsOf(ja16(u"この薬は1日1回飲む。")), "この|薬|は|1日|回|飲む");
    // Bare digits and punctuation give no word of their own: the 1 of 1回 and the 。 are missing
    // from the list, so 回 stands alone. Numbers written in characters are listed, as 三 and 百 are
    // further down.
    EXPECT_EQ(boundsOf(ja16(u"1日1回飲む。")), "1日|回|飲む");
    EXPECT_EQ(boundsOf(ja16(u"四月一日と二十日に行く。")), "四月|一日|と|二十日|に|行く");
    // 三日 must not be joined out of a longer word: 三日月 is a word of its own and stays whole.
    EXPECT_EQ(boundsOf(ja16(u"三日月が出た。")), "三日月|が|出|た");
    EXPECT_EQ(boundsOf(ja16(u"三百人が1回来た。")), "三|百|人|が|回|来|た");
    // The digit stands between Latin and Japanese text here and is not joined, so 日 is left by
    // itself.
    EXPECT_EQ(boundsOf(ja16(u"Room 1日です")), "Room|日|です");

    // The look-up of a double-clicked 1日 in its sentence, and of a drag
    // over 1日 alone.
    const QString sentence = ja16(u"この薬は1日1回飲む。");
    // この薬は fills 0 to 3, so the 1 stands at 4 and the selection covers 4 to 6.
    const auto inSentence = awaitOutcome(
        DictionaryTokens::tokenizeInSentence(ja16(u"1日"), sentence, 4, DetectedLanguage::japanese, analyse));
    const auto alone = awaitOutcome(DictionaryTokens::tokenize(ja16(u"1日"), DetectedLanguage::japanese, analyse));
    for (const auto *outcome : {&inSentence, &alone}) {
        ASSERT_TRUE(outcome->value);
        ASSERT_EQ(outcome->value->size(), 1);
        const AnalyzedToken &token = outcome->value->first();
        EXPECT_EQ(token.surface, ja16(u"1日"));
        EXPECT_EQ(token.reading, ja16(u"イチニチ"));
        // Counted from the start of the selected text, so both ways of looking the word up give
        // the same range.
        EXPECT_EQ(std::make_pair(token.start, token.end), std::make_pair(0, 2));
    }

    // The drag's reading hint.
    const auto hint = awaitOutcome(buildFuriganaSegmentsForRange(sentence, 4, 6, {}, hooks));
    ASSERT_TRUE(hint.value);
    // The token's reading is in katakana, イチニチ, but the hint shows it in hiragana. It is one piece
    // over number and counter, not a hint for 日 alone.
    EXPECT_EQ(*hint.value, (QList<FuriganaSegment>{{ja16(u"1日"), ja16(u"いちにち")}}));
}

TEST(LocalTextAnalyserRealDataTest, KusamakuraTokensLieOnTheirText)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    JapaneseAnalyser j;
    if (!j.skipReason.isEmpty())
        GTEST_SKIP() << j.skipReason.toStdString();
    const QString text = kusamakuraText();
    ASSERT_FALSE(text.isEmpty());
    const QList<LanguageSegment> segments = LanguageDetector::detectMultipleLanguages(text);
    const auto outcome = awaitOutcome(j.analyser.analyzeSegments(segments));
    ASSERT_TRUE(outcome.value) << outcome.error->toStdString();
    ASSERT_EQ(outcome.value->size(), segments.size());
    qsizetype count = 0;
    // Carried across segments, so a token that reaches back into the segment before is caught as
    // well.
    int previousEnd = 0;
    for (const SegmentAnalysisResult &result : *outcome.value) {
        EXPECT_TRUE(result.error.isEmpty()) << result.error.toStdString();
        for (const AnalyzedToken &token : result.tokens) {
            // Stops at the first misplaced token, since one slip would usually shift those after
            // it and flood the output.
            ASSERT_EQ(text.mid(token.start, token.end - token.start), token.surface) << token.start;
            // Gaps between tokens are allowed, but overlaps and steps backwards are not.
            ASSERT_GE(token.start, previousEnd);
            previousEnd = token.end;
            ++count;
        }
    }
    // Keeps the loop from passing on next to nothing: with few or no tokens, the checks above
    // would hold without proving much.
    EXPECT_GT(count, 50000);
}
