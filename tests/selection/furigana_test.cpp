// Furigana hints: ruby ranges, segments of a range, the predicates, the
// card's placement and content.
#include "epub/epub_node.h"
#include "language/text/furigana_hints.h"
#include "features/lookup/furigana_hint_card.h"
#include "features/lookup/furigana_hint_layout_delegate.h"
#include "features/lookup/furigana_hint_overlay.h"

#include <QDir>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace {

// The offset is where the leaf starts in the paragraph's own text, so a leaf covers offset to
// offset plus its length: text("東京", 6) covers 6 to 8.
EpubNode text(const char *t, int offset)
{
    EpubNode n;
    n.tag = QStringLiteral("text");
    n.text = QString::fromUtf8(t);
    n.textStartOffset = offset;
    return n;
}

EpubNode element(const char *tag, std::vector<EpubNode> children)
{
    EpubNode n;
    n.tag = QString::fromUtf8(tag);
    n.children = std::move(children);
    return n;
}

// Keeps the default textStartOffset, because a reading takes no place in the paragraph's text.
// That is why 字 below sits at 3, right after 漢 at 2, although かん comes between them in the tree.
EpubNode readingText(const char *t)
{
    EpubNode n;
    n.tag = QStringLiteral("text");
    n.text = QString::fromUtf8(t);
    return n;
}

TEST(BookRubyRanges, OneRangePerBaseAndReadingPair)
{
    // 私は<ruby>漢<rt>かん</rt>字<rp>(</rp><rt> じ </rt></ruby>を<ruby>読<rt></rt></ruby><ruby><rb>東京</rb></ruby>
    EpubNode p = element("p", {});
    p.logicalIndex = 0;
    p.children.push_back(text("私は", 0));
    // One ruby holding two pairs: each rt closes the base collected before it. The rp bracket must
    // join neither base nor reading, and the spaces around じ must be trimmed.
    p.children.push_back(element("ruby", {text("漢", 2), element("rt", {readingText("かん")}), text("字", 3),
                                          element("rp", {readingText("(")}), element("rt", {readingText(" じ ")})}));
    p.children.push_back(text("を", 4));
    // An rt without text gives no range, and neither does the next ruby, which has no rt. Offsets
    // 5 to 8 are therefore absent from the expected list.
    p.children.push_back(element("ruby", {text("読", 5), element("rt", {})}));
    p.children.push_back(element("ruby", {element("rb", {text("東京", 6)})}));
    const QList<BookRubyRange> ranges = collectBookRubyRanges(p);
    EXPECT_EQ(ranges, (QList<BookRubyRange>{{2, 3, QStringLiteral("かん")}, {3, 4, QStringLiteral("じ")}}));
}

// Stands in for the analyser with a fixed answer. The hooks capture this object by pointer, so it
// has to outlive the task that calls them.
struct Analysis
{
    bool installed = true;
    QList<AnalyzedToken> tokens;
    static QCoro::Task<bool> answer(bool v) { co_return v; }
    // Gives one result whatever segments it is handed, so it suits ranges with a single gap. The
    // tokens are read when the coroutine runs, not when the hooks are made.
    QCoro::Task<QList<SegmentAnalysisResult>> analyse(QList<LanguageSegment>)
    {
        co_return QList<SegmentAnalysisResult>{SegmentAnalysisResult{tokens}};
    }
    TextAnalysisHooks hooks()
    {
        TextAnalysisHooks h;
        h.isJapaneseTokenizerInstalled = [this] { return answer(installed); };
        h.analyzeSegments = [this](QList<LanguageSegment> s) { return analyse(s); };
        return h;
    }
};

// Blocks until the task is done, which keeps the by-value analysis alive for as long as its hooks
// may be called. The default analysis is installed but has no tokens, so gaps come back as plain
// text.
QList<FuriganaSegment> segments(const char *paragraph, int start, int end, QList<BookRubyRange> ruby,
                                Analysis analysis = {})
{
    return QCoro::waitFor(buildFuriganaSegmentsForRange(QString::fromUtf8(paragraph), start, end, ruby, analysis.hooks()));
}

// A null reading becomes nullopt, which compares unequal to a reading that is an empty string.
FuriganaSegment seg(const char *t, const char *reading = nullptr)
{
    return FuriganaSegment{QString::fromUtf8(t), reading ? std::optional<QString>(QString::fromUtf8(reading)) : std::nullopt};
}

// Half-open offsets into kParagraph: 漢字 is 2 to 4, 読 is 5 to 6 and ひらがな is 10 to 14. The first
// reading is katakana so that the conversion shows; the last one equals its base.
const QList<BookRubyRange> kRuby{{2, 4, QStringLiteral("カンジ")}, {5, 6, QStringLiteral("よ")},
                                 {10, 14, QStringLiteral("ひらがな")}};
const char *const kParagraph = "私は漢字を読みます。ひらがなです。";

TEST(FuriganaSegments, AWholeBaseShowsTheBooksReadingInHiragana)
{
    EXPECT_EQ(segments(kParagraph, 2, 4, kRuby), (QList<FuriganaSegment>{seg("漢字", "かんじ")}));
    // The range splits into base 2 to 4, gap 4 to 5, base 5 to 6 and gap 6 to 7. Gaps stay
    // separate segments between the bases.
    EXPECT_EQ(segments(kParagraph, 2, 7, kRuby),
              (QList<FuriganaSegment>{seg("漢字", "かんじ"), seg("を"), seg("読", "よ"), seg("み")}));
}

TEST(FuriganaSegments, PartOfABaseHasNoReading)
{
    // The range starts inside the base 2 to 4. かんじ belongs to both characters, so 字 alone gets no
    // reading, yet it is still not merged with the を that follows.
    EXPECT_EQ(segments(kParagraph, 3, 5, kRuby), (QList<FuriganaSegment>{seg("字"), seg("を")}));
}

TEST(FuriganaSegments, AReadingEqualToTheBasesKanaIsDropped)
{
    EXPECT_EQ(segments(kParagraph, 10, 14, kRuby), (QList<FuriganaSegment>{seg("ひらがな")}));
}

TEST(FuriganaSegments, GapsTakeTheAnalysersKanjiReadings)
{
    Analysis a;
    a.tokens = {AnalyzedToken{QStringLiteral("東京"), QStringLiteral("名詞"), {}, QStringLiteral("トウキョウ"), -1, -1},
                AnalyzedToken{QStringLiteral("駅"), QStringLiteral("名詞"), {}, QStringLiteral("エキ"), -1, -1},
                AnalyzedToken{QStringLiteral("です"), QStringLiteral("助動詞"), {}, QStringLiteral("デス"), -1, -1}};
    // です has a reading in its token too, but no kanji, so it is shown without one.
    EXPECT_EQ(segments("東京駅です", 0, 5, {}, a),
              (QList<FuriganaSegment>{seg("東京", "とうきょう"), seg("駅", "えき"), seg("です")}));
    // The tokens stay set, so the single unsplit segment proves that the analyser's answer is not
    // used when the tokenizer is missing.
    a.installed = false;
    EXPECT_EQ(segments("東京駅です", 0, 5, {}, a), (QList<FuriganaSegment>{seg("東京駅です")}));
}

TEST(FuriganaSegments, ARareKanjiIsOneKanjiWithItsReading)
{
    Analysis a;
    a.tokens = {AnalyzedToken{QStringLiteral("𠮷"), QStringLiteral("名詞"), {}, QStringLiteral("キチ"), -1, -1},
                AnalyzedToken{QStringLiteral("の"), QStringLiteral("助詞"), {}, QStringLiteral("ノ"), -1, -1},
                AnalyzedToken{QStringLiteral("字"), QStringLiteral("名詞"), {}, QStringLiteral("ジ"), -1, -1}};
    // 𠮷 lies beyond the BMP and takes two UTF-16 units, so these three characters span 0 to 4.
    EXPECT_EQ(segments("𠮷の字", 0, 4, {}, a), (QList<FuriganaSegment>{seg("𠮷", "きち"), seg("の"), seg("字", "じ")}));
    // A gap of nothing but a rare kanji still goes to the analyser.
    a.tokens = {a.tokens.first()};
    // The range 0 to 2 is one surrogate pair, not two characters.
    EXPECT_EQ(segments("𠮷", 0, 2, {}, a), (QList<FuriganaSegment>{seg("𠮷", "きち")}));
}

// QString stores these characters as surrogate pairs, so the predicates have to look at whole code
// points; testing single QChars would miss them. The last case shows that one kanji anywhere in
// the text is enough.
TEST(FuriganaPredicates, CharactersBeyondTheBmp)
{
    struct Case
    {
        const char *text;
        bool kana;
        bool kanji;
    };
    // Han extension B (𠮷), the compatibility supplement (U+2F800),
    // hentaigana (U+1B001) and a small kana (U+1B150); an emoji is neither.
    for (const Case &c : {Case{"𠮷", false, true}, Case{"\U0002F800", false, true}, Case{"\U0001B001", true, false},
                          Case{"\U0001B150", true, false}, Case{"😀", false, false}, Case{"a𠮷b", false, true}}) {
        const QString text = QString::fromUtf8(c.text);
        EXPECT_EQ(Furigana::containsKana(text), c.kana) << c.text;
        EXPECT_EQ(Furigana::containsKanji(text), c.kanji) << c.text;
    }
    // A rare kanji in a paragraph with kana is a Japanese selection.
    EXPECT_TRUE(Furigana::isJapaneseSelection(QStringLiteral("𠮷田"), QStringLiteral("𠮷田さんは")));
    // The paragraph's one kana is a hentaigana, and that alone makes the kanji selection Japanese.
    EXPECT_TRUE(Furigana::isJapaneseSelection(QStringLiteral("𠮷"), QString::fromUtf8("\U0001B001")));
    EXPECT_FALSE(Furigana::isJapaneseSelection(QStringLiteral("𠮷"), QStringLiteral("我说中文")));
}

TEST(FuriganaPredicates, SelectionRules)
{
    using namespace Furigana;
    EXPECT_TRUE(isWordLikeSelection(QStringLiteral("漢字")));
    // An empty selection is not a word; the next three fail on punctuation, a space and a currency
    // sign.
    EXPECT_FALSE(isWordLikeSelection(QString()));
    EXPECT_FALSE(isWordLikeSelection(QStringLiteral("漢字。")));
    EXPECT_FALSE(isWordLikeSelection(QStringLiteral("a b")));
    EXPECT_FALSE(isWordLikeSelection(QStringLiteral("￥100")));
    // Kana only: Japanese; kanji only in a paragraph without kana: not.
    EXPECT_TRUE(isJapaneseSelection(QStringLiteral("ひらがな"), QStringLiteral("ひらがな")));
    EXPECT_FALSE(isJapaneseSelection(QStringLiteral("中文"), QStringLiteral("我说中文")));
    EXPECT_TRUE(isJapaneseSelection(QStringLiteral("漢字"), QStringLiteral("漢字を読む")));
    // The iteration mark lies outside the main ideograph blocks but must count as kanji.
    EXPECT_TRUE(containsKanji(QStringLiteral("々")));
    // The long vowel mark has no hiragana counterpart and is kept as it is.
    EXPECT_EQ(katakanaToHiragana(QStringLiteral("カタカナー")), QStringLiteral("かたかなー"));
}

// --- card placement ------------------------------------------------------------------------

struct PlacementCase
{
    // Becomes the suffix of the test's name, where GoogleTest accepts letters, digits and
    // underscores, hence no spaces.
    const char *name;
    QRectF selection;
    // The wanted side; the delegate switches to the other one when the card does not fit there.
    bool preferBelow;
    QPointF expected;
};

class CardPlacement : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P(CardPlacement, SideAwayFromTheMenuWithinTheMargins)
{
    const PlacementCase c = GetParam();
    const FuriganaHintLayoutDelegate delegate(c.selection, c.preferBelow);
    EXPECT_EQ(delegate.getPositionForChild(QSizeF(400, 300), QSizeF(100, 40)), c.expected);
}

// The area is 400 by 300, the card 100 by 40, the gap to the selection 8 and the margin 12. Above
// gives 100 - 40 - 8 = 52; near the top 30 - 48 is negative, so the card goes below at 50 + 8 =
// 58. With room on neither side, below would be 298 and is clamped to 300 - 40 - 12 = 248.
// Horizontally the card is centred on the selection, then clamped between 12 and 400 - 100 - 12 =
// 288.
INSTANTIATE_TEST_SUITE_P(
    Cases, CardPlacement,
    ::testing::Values(
        PlacementCase{"aboveWhenMenuBelow", QRectF(150, 100, 100, 20), false, QPointF(150, 52)},
        PlacementCase{"nearTopMovesBelow", QRectF(150, 30, 100, 20), false, QPointF(150, 58)},
        PlacementCase{"belowWhenMenuAbove", QRectF(150, 100, 100, 20), true, QPointF(150, 128)},
        PlacementCase{"nearBottomMovesAbove", QRectF(150, 250, 100, 20), true, QPointF(150, 202)},
        PlacementCase{"leftEdgeClamped", QRectF(0, 100, 20, 20), false, QPointF(12, 52)},
        PlacementCase{"rightEdgeClamped", QRectF(390, 100, 10, 20), false, QPointF(288, 52)},
        PlacementCase{"bottomEdgeClamped", QRectF(150, 10, 100, 280), false, QPointF(150, 248)}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(FuriganaHintLayout, RelayoutsOnlyWhenRectOrSideChange)
{
    const FuriganaHintLayoutDelegate a(QRectF(1, 2, 3, 4), false);
    EXPECT_FALSE(a.shouldRelayout(FuriganaHintLayoutDelegate(QRectF(1, 2, 3, 4), false)));
    EXPECT_TRUE(a.shouldRelayout(FuriganaHintLayoutDelegate(QRectF(1, 2, 3, 4), true)));
    EXPECT_TRUE(a.shouldRelayout(FuriganaHintLayoutDelegate(QRectF(1, 2, 3, 5), false)));
}

// --- card content ---------------------------------------------------------------------------

TEST(FuriganaHintCard, OneLabelPerGraphemeAndLinesAtNewlines)
{
    // A segment with a reading contributes the reading, not its kanji. The newline segment adds no
    // piece but starts a line, and an emoji with its skin tone or a letter with its combining
    // accent stays one label.
    FuriganaHintCard card({seg("漢字", "かんじ"), seg("を"), seg("\n"), seg("👍🏽e\u0301")});
    EXPECT_EQ(card.linePieces(), (QList<QStringList>{{QStringLiteral("かんじ"), QStringLiteral("を")},
                                                     {QStringLiteral("👍🏽"), QStringLiteral("e\u0301")}}));
    EXPECT_LE(card.cardRect().width(), FuriganaHintCard::kMaxWidth);
}

TEST(FuriganaHintOverlay, ShowsTheCardWhenTheSegmentsArriveAndNotForAnEmptyAnswer)
{
    QWidget area;
    area.resize(500, 300);
    QPalette sepia = area.palette();
    sepia.setColor(QPalette::Window, QColor(0xf4, 0xec, 0xd8));
    area.setPalette(sepia);
    area.setAutoFillBackground(true);
    // A child of a hidden widget is never visible, so without this the last check would pass
    // whatever the overlay did.
    area.show();
    FuriganaHintOverlay overlay(&area);
    QSignalSpy shown(&overlay, &FuriganaHintOverlay::cardShown);
    // The coroutine lambda captures nothing, and must not: its closure is destroyed as soon as the
    // task is returned, so captures would dangle if the task resumed later.
    overlay.showFor(QRectF(180, 140, 60, 24), false, [] {
        return []() -> QCoro::Task<std::optional<QList<FuriganaSegment>>> {
            co_return QList<FuriganaSegment>{seg("漢字", "かんじ"), seg("を"), seg("読", "よ"), seg("む")};
        }();
    });
    // The count is tested first because wait() sees only later signals and would time out if the
    // card had already been shown.
    ASSERT_TRUE(shown.count() > 0 || shown.wait(2000));
    ASSERT_NE(overlay.card(), nullptr);
    // The widget's geometry includes room for the shadow on each side; taking it off leaves the
    // card proper.
    const QRect card = overlay.card()->geometry().adjusted(FuriganaHintCard::kShadow, FuriganaHintCard::kShadow,
                                                           -FuriganaHintCard::kShadow, -FuriganaHintCard::kShadow);
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the edge, which must
    // be 8 above the selection's top.
    EXPECT_EQ(card.bottom() + 1, 140 - 8);
    EXPECT_NEAR(card.center().x(), 210, 1);
    if (const QString dir = qEnvironmentVariable("QUORVEL_TEST_SHOTS"); !dir.isEmpty())
        area.grab().save(QDir(dir).filePath(QStringLiteral("furigana_card.png")));

    // The first card is still up here, so an empty answer must also remove what was shown before.
    overlay.showFor(QRectF(180, 140, 60, 24), true, [] {
        return []() -> QCoro::Task<std::optional<QList<FuriganaSegment>>> { co_return std::nullopt; }();
    });
    QTest::qWait(20);
    EXPECT_EQ(overlay.card(), nullptr);
    EXPECT_FALSE(overlay.isVisible());
}

} // namespace
