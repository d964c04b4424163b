#include "language/speech/epub_tts_extractor.h"
#include "epub/epub_node.h"
#include "epub/epub_v2_resolver.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <optional>

namespace {

EpubNode textRun(const QString &text, int offset)
{
    EpubNode node;
    node.tag = QStringLiteral("text");
    node.text = text;
    node.textStartOffset = offset;
    return node;
}

EpubNode element(const QString &tag, std::initializer_list<EpubNode> children = {})
{
    EpubNode node;
    node.tag = tag;
    node.children.assign(children.begin(), children.end());
    return node;
}

EpubNode paragraph(int index, std::initializer_list<EpubNode> children)
{
    EpubNode node = element(QStringLiteral("p"), children);
    node.logicalIndex = index;
    return node;
}

// A paragraph of one run.
EpubNode para(int index, const QString &text) { return paragraph(index, {textRun(text, 0)}); }

EpubNode body(std::initializer_list<EpubNode> children) { return element(QStringLiteral("body"), children); }

QStringList texts(const QList<TtsSentence> &sentences)
{
    QStringList out;
    for (const TtsSentence &s : sentences)
        out << s.text;
    return out;
}

const QString kChapter = QStringLiteral("ch1.xhtml");

} // namespace

// Paragraph texts split into sentences: terminators, closing marks, runs of
// terminators, missing terminators and white space.
TEST(EpubTtsExtractor, SplitsParagraphTextIntoSentences)
{
    struct Case
    {
        QString text;
        QStringList sentences;
    };
    const QList<Case> cases{
        {QStringLiteral("One. Two! Three?"), {QStringLiteral("One."), QStringLiteral("Two!"), QStringLiteral("Three?")}},
        {QStringLiteral("「はい。」と言った。"), {QStringLiteral("「はい。」"), QStringLiteral("と言った。")}},
        {QStringLiteral("Really?!"), {QStringLiteral("Really?"), QStringLiteral("!")}},
        {QStringLiteral("Wait..."), {QStringLiteral("Wait."), QStringLiteral("."), QStringLiteral(".")}},
        {QStringLiteral("He said \"Go.\" Then left"), {QStringLiteral("He said \"Go.\""), QStringLiteral("Then left")}},
        {QStringLiteral("  Leading space. And no end  "), {QStringLiteral("Leading space."), QStringLiteral("And no end")}},
        {QStringLiteral("本当？そう！"), {QStringLiteral("本当？"), QStringLiteral("そう！")}},
        {QStringLiteral("Hmm… yes"), {QStringLiteral("Hmm…"), QStringLiteral("yes")}},
        // An iteration mark stays with the kanji it repeats.
        {QStringLiteral("時。々来る。次。"), {QStringLiteral("時。々来る。"), QStringLiteral("次。")}},
        {QStringLiteral("山」。 〻と"), {QStringLiteral("山」。 〻と")}},
    };
    for (const Case &c : cases) {
        const auto sentences = EpubTtsExtractor::extractFromNode(body({para(0, c.text)}), kChapter, false);
        EXPECT_EQ(texts(sentences), c.sentences) << c.text.toStdString();
        // The range is exactly the text.
        for (const TtsSentence &s : sentences)
            EXPECT_EQ(c.text.mid(s.start, s.end - s.start), s.text) << c.text.toStdString();
    }
}

TEST(EpubTtsExtractor, RebuildsParagraphFromRunsAtTheirOffsets)
{
    const auto sentences = EpubTtsExtractor::extractFromNode(
        body({paragraph(3, {textRun(QStringLiteral("world."), 8), textRun(QStringLiteral("Hello"), 0)})}), kChapter,
        false);
    const auto paragraphs = EpubTtsExtractor::_collectParagraphs(
        body({paragraph(3, {textRun(QStringLiteral("Hello"), 0), textRun(QStringLiteral("world."), 8)})}), kChapter,
        false);
    ASSERT_EQ(paragraphs.size(), 1);
    EXPECT_EQ(paragraphs[0].text, QStringLiteral("Hello   world."));
    EXPECT_EQ(paragraphs[0].nodeId, QStringLiteral("ch1.xhtml_3"));
    ASSERT_EQ(sentences.size(), 1);
    const TtsSentence expected{kChapter, QStringLiteral("ch1.xhtml_3"), 3, QStringLiteral("Hello   world."), 0, 14, {}};
    EXPECT_EQ(sentences[0], expected);
}

TEST(EpubTtsExtractor, SkipsNonTextElementsAndRubyReadings)
{
    // Only script, style and svg text: nothing to read.
    EXPECT_TRUE(EpubTtsExtractor::extractFromNode(
                    body({paragraph(0, {element(QStringLiteral("script"), {textRun(QStringLiteral("var a = 1;"), 0)})}),
                          paragraph(1, {element(QStringLiteral("STYLE"), {textRun(QStringLiteral("p { }"), 0)})}),
                          paragraph(2, {element(QStringLiteral("svg"), {textRun(QStringLiteral("Label."), 0)})})}),
                    kChapter, false)
                    .isEmpty());

    // 漢字 with the reading かんじ: the base is read, the reading is not.
    const EpubNode ruby = element(QStringLiteral("ruby"), {textRun(QStringLiteral("漢字"), 0),
                                                          element(QStringLiteral("rp"), {textRun(QStringLiteral("("), 2)}),
                                                          element(QStringLiteral("rt"), {textRun(QStringLiteral("かんじ"), 2)}),
                                                          element(QStringLiteral("rp"), {textRun(QStringLiteral(")"), 2)})});
    const auto sentences = EpubTtsExtractor::extractFromNode(
        body({paragraph(0, {ruby, textRun(QStringLiteral("を読む。"), 2)})}), kChapter, false);
    EXPECT_EQ(texts(sentences), QStringList{QStringLiteral("漢字を読む。")});

    // White space only, and text outside any numbered paragraph: nothing.
    EXPECT_TRUE(EpubTtsExtractor::_collectParagraphs(body({para(0, QStringLiteral(" \n\t "))}), kChapter, false)
                    .isEmpty());
    EXPECT_TRUE(EpubTtsExtractor::extractFromNode(
                    body({element(QStringLiteral("div"), {textRun(QStringLiteral("Loose text."), 0)})}), kChapter, false)
                    .isEmpty());
}

// The ruby of a sentence comes with it: each rt reads the base before it,
// with rb or without, as offsets of the sentence's own text.
TEST(EpubTtsExtractor, SentencesCarryTheirRubyAsReadings)
{
    const auto rt = [](const QString &reading, int at) {
        return element(QStringLiteral("rt"), {textRun(reading, at)});
    };
    const auto rp = [](const QString &mark, int at) { return element(QStringLiteral("rp"), {textRun(mark, at)}); };
    struct Case
    {
        const char *name;
        EpubNode body;
        QStringList sentences;
        QList<QList<TextReading>> readings;
    };
    const QList<Case> cases{
        {"bare ruby, two in a sentence",
         body({paragraph(0, {element(QStringLiteral("ruby"), {textRun(QStringLiteral("智"), 0), rt(QStringLiteral("ち"), 1)}),
                             textRun(QStringLiteral("に働けば"), 1),
                             element(QStringLiteral("ruby"), {textRun(QStringLiteral("角"), 5), rt(QStringLiteral("かど"), 6)}),
                             textRun(QStringLiteral("が立つ。"), 6)})}),
         {QStringLiteral("智に働けば角が立つ。")},
         {{{0, 1, QStringLiteral("ち")}, {5, 6, QStringLiteral("かど")}}}},
        {"rb and rp, second sentence after white space",
         body({paragraph(0, {textRun(QStringLiteral("山だ。 "), 0),
                             element(QStringLiteral("ruby"),
                                     {element(QStringLiteral("rb"), {textRun(QStringLiteral("草枕"), 4)}),
                                      rp(QStringLiteral("（"), 6), rt(QStringLiteral("くさまくら"), 6),
                                      rp(QStringLiteral("）"), 6)}),
                             textRun(QStringLiteral("を読む。"), 6)})}),
         {QStringLiteral("山だ。"), QStringLiteral("草枕を読む。")},
         {{}, {{0, 2, QStringLiteral("くさまくら")}}}},
        {"one ruby, a reading per base",
         body({paragraph(0, {element(QStringLiteral("ruby"), {textRun(QStringLiteral("漢"), 0), rt(QStringLiteral("かん"), 1),
                                                             textRun(QStringLiteral("字"), 1), rt(QStringLiteral("じ"), 2)}),
                             textRun(QStringLiteral("。"), 2)})}),
         {QStringLiteral("漢字。")},
         {{{0, 1, QStringLiteral("かん")}, {1, 2, QStringLiteral("じ")}}}},
        // A tree whose offsets go back: the later ruby's offsets point at
        // other text, which it must not read.
        {"a ruby whose offsets point at other text reads nothing",
         body({paragraph(0, {element(QStringLiteral("ruby"), {textRun(QStringLiteral("岩崎"), 0), rt(QStringLiteral("いわさき"), 2)}),
                             textRun(QStringLiteral("を見る。"), 2),
                             element(QStringLiteral("ruby"), {textRun(QStringLiteral("憤"), 0), rt(QStringLiteral("いきどお"), 1)}),
                             textRun(QStringLiteral("り。"), 1)})}),
         {QStringLiteral("岩崎憤り。"), QStringLiteral("を見る。")},
         {{{0, 2, QStringLiteral("いわさき")}}, {}}},
        {"an empty rt reads nothing",
         body({paragraph(0, {element(QStringLiteral("ruby"), {textRun(QStringLiteral("字"), 0), rt(QStringLiteral(" "), 1)}),
                             textRun(QStringLiteral("。"), 1)})}),
         {QStringLiteral("字。")},
         {{}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QList<TtsSentence> sentences = EpubTtsExtractor::extractFromNode(c.body, kChapter, false);
        EXPECT_EQ(texts(sentences), c.sentences);
        QList<QList<TextReading>> readings;
        for (const TtsSentence &sentence : sentences)
            readings << sentence.readings;
        EXPECT_EQ(readings, c.readings);
    }
}

// Kusamakura's first sentence is read as its ruby says.
TEST(EpubTtsExtractor, KusamakurasRubyReachesItsSentences)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QFile file(fixturePath(QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EpubV2Resolver resolver;
    resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
    std::optional<TtsSentence> found;
    for (const QString &path : resolver.spine()) {
        for (const TtsSentence &s : EpubTtsExtractor::extractFromNode(*resolver.getChapter(path), path, false)) {
            if (s.text == QStringLiteral("智に働けば角が立つ。")) {
                found = s;
                break;
            }
        }
        if (found)
            break;
    }
    ASSERT_TRUE(found);
    EXPECT_EQ(found->readings,
              (QList<TextReading>{{0, 1, QStringLiteral("ち")}, {5, 6, QStringLiteral("かど")}}));
}

// Kusamakura's three rubies holding a comment, and the rubies after them in
// their paragraphs, read their bases.
TEST(EpubTtsExtractor, RubiesHoldingACommentReadTheirBase)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QFile file(fixturePath(QStringLiteral("books/epub/idpf-kusamakura-japanese-vertical-writing.epub")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EpubV2Resolver resolver;
    resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
    struct Case
    {
        const char *chapter;
        const char *words; // in one sentence, around the base
        const char *base;
        const char *reading;
    };
    const Case cases[] = {
        {"OPS/xhtml/十.xhtml", "き、蕙を百畦", "蕙", "けい"},
        {"OPS/xhtml/十.xhtml", "き、蕙を百畦", "畦", "けい"},
        {"OPS/xhtml/十.xhtml", "起臥する方", "起臥", "きが"},
        {"OPS/xhtml/十一.xhtml", "に擎げている。", "擎", "ささ"},
        {"OPS/xhtml/十一.xhtml", "泬寥たる春夜", "泬寥", "けつりょう"},
        {"OPS/xhtml/十三.xhtml", "崢嶸たる一峰", "崢嶸", "そうこう"},
        {"OPS/xhtml/十三.xhtml", "崢嶸たる一峰", "峰", "ぽう"},
    };
    QHash<QString, QList<TtsSentence>> byChapter;
    for (const Case &c : cases) {
        const QString chapter = QString::fromUtf8(c.chapter);
        const QString words = QString::fromUtf8(c.words);
        const QString base = QString::fromUtf8(c.base);
        SCOPED_TRACE(std::string(c.words) + " " + c.base);
        if (!byChapter.contains(chapter))
            byChapter.insert(chapter, EpubTtsExtractor::extractFromNode(*resolver.getChapter(chapter), chapter, false));
        const QList<TtsSentence> &sentences = byChapter[chapter];
        const auto sentence = std::find_if(sentences.begin(), sentences.end(),
                                           [&](const TtsSentence &s) { return s.text.contains(words); });
        if (sentence == sentences.end()) {
            ADD_FAILURE() << "no sentence holds the words";
            continue;
        }
        const int start = int(sentence->text.indexOf(words) + words.indexOf(base));
        EXPECT_TRUE(sentence->readings.contains(TextReading{start, start + int(base.size()), QString::fromUtf8(c.reading)}))
            << sentence->text.toStdString();
    }
}

TEST(EpubTtsExtractor, FootnoteBlocksAreSkippedOnlyWhenAsked)
{
    struct Case
    {
        const char *name;
        EpubNode block;
    };
    EpubNode byType = element(QStringLiteral("div"), {para(1, QStringLiteral("Note text."))});
    byType.attributes.insert(QStringLiteral("epub:type"), QStringLiteral("footnote"));
    EpubNode byRearnote = element(QStringLiteral("section"), {para(1, QStringLiteral("Note text."))});
    byRearnote.attributes.insert(QStringLiteral("epub:type"), QStringLiteral("rearnote"));
    EpubNode byClass = element(QStringLiteral("div"), {para(1, QStringLiteral("Note text."))});
    byClass.classes << QStringLiteral("note-body");
    const QList<Case> cases{
        {"aside", element(QStringLiteral("aside"), {para(1, QStringLiteral("Note text."))})},
        {"epub:type footnote", byType},
        {"epub:type rearnote", byRearnote},
        {"class note-body", byClass},
    };
    for (const Case &c : cases) {
        const EpubNode root = body({para(0, QStringLiteral("Main text.")), c.block});
        EXPECT_EQ(texts(EpubTtsExtractor::extractFromNode(root, kChapter, true)),
                  QStringList{QStringLiteral("Main text.")})
            << c.name;
        EXPECT_EQ(texts(EpubTtsExtractor::extractFromNode(root, kChapter, false)),
                  (QStringList{QStringLiteral("Main text."), QStringLiteral("Note text.")}))
            << c.name;
    }
}

TEST(EpubTtsExtractor, LongSentencesAreCutAtSoftMarks)
{
    // 300 units, commas at 50, 130 and 250, no spaces after them.
    QString withCommas(300, QLatin1Char('a'));
    withCommas[50] = QLatin1Char(',');
    withCommas[130] = QLatin1Char(',');
    withCommas[250] = QLatin1Char(',');
    const auto pieces = EpubTtsExtractor::_splitIntoSentenceRanges(withCommas);
    const QList<EpubTtsExtractor::_TextRange> expected{{0, 131}, {131, 251}, {251, 300}};
    EXPECT_EQ(pieces, expected);

    const QString plain(300, QLatin1Char('b'));
    EXPECT_EQ(EpubTtsExtractor::_splitIntoSentenceRanges(plain), (QList<EpubTtsExtractor::_TextRange>{{0, 300}}));

    QString shortOne(200, QLatin1Char('c'));
    shortOne[120] = QLatin1Char(',');
    EXPECT_EQ(EpubTtsExtractor::_splitIntoSentenceRanges(shortOne), (QList<EpubTtsExtractor::_TextRange>{{0, 200}}));

    // Ideographic marks with white space after them: the space is in neither piece.
    QString japanese = QString(120, QChar(0x3042)) + QStringLiteral("、 ") + QString(130, QChar(0x3044));
    const auto jp = EpubTtsExtractor::_splitIntoSentenceRanges(japanese);
    ASSERT_EQ(jp.size(), 2);
    EXPECT_EQ(jp[0], (EpubTtsExtractor::_TextRange{0, 121}));
    EXPECT_EQ(jp[1], (EpubTtsExtractor::_TextRange{122, int(japanese.size())}));
}

TEST(EpubTtsExtractor, ParagraphsComeInIndexOrderWithTheirNodeIds)
{
    const auto sentences = EpubTtsExtractor::extractFromNode(
        body({element(QStringLiteral("div"), {para(2, QStringLiteral("Second."))}), para(0, QStringLiteral("First. "))}),
        kChapter, false);
    ASSERT_EQ(sentences.size(), 2);
    EXPECT_EQ(sentences[0].nodeId, QStringLiteral("ch1.xhtml_0"));
    EXPECT_EQ(sentences[0].paragraphIndex, 0);
    EXPECT_EQ(sentences[1].nodeId, QStringLiteral("ch1.xhtml_2"));
    EXPECT_EQ(sentences[1].chapterPath, kChapter);
}

// Paragraphs whose text runs, in document order, go back in offset: their
// offsets cannot match the document-order text. The parser makes none on
// these books (a ruby holding a comment once started its paragraph again).
static void collectOffsetRestarts(const EpubNode &node, std::optional<int> inherited, QHash<int, int> &lastOffset,
                           QSet<int> &restarted)
{
    const QString tag = node.tag.toLower();
    if (tag == QLatin1String("rt") || tag == QLatin1String("rp"))
        return;
    const std::optional<int> index = node.logicalIndex ? node.logicalIndex : inherited;
    if (node.isText() && index && node.textStartOffset) {
        if (lastOffset.contains(*index) && *node.textStartOffset < lastOffset.value(*index))
            restarted.insert(*index);
        lastOffset[*index] = *node.textStartOffset;
    }
    for (const EpubNode &child : node.children)
        collectOffsetRestarts(child, index, lastOffset, restarted);
}

// On real books every sentence is its paragraph's text at its range, with
// the paragraph texts as the engine gives them.
class EpubTtsExtractorFixture : public ::testing::TestWithParam<const char *>
{
};

TEST_P(EpubTtsExtractorFixture, EverySentenceIsItsParagraphTextAtItsRange)
{
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    QFile file(fixturePath(QStringLiteral("books/epub/") + QLatin1String(GetParam())));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EpubV2Resolver resolver;
    resolver._applyLoadResult(EpubV2Resolver::_runLoadWorker(file.readAll()));
    int total = 0;
    int checked = 0;
    for (const QString &path : resolver.spine()) {
        const auto root = resolver.getChapter(path);
        const auto sentences = EpubTtsExtractor::extractFromNode(*root, path, false);
        QHash<int, int> lastOffset;
        QSet<int> restarted;
        collectOffsetRestarts(*root, std::nullopt, lastOffset, restarted);
        QHash<int, QString> paragraphs;
        for (const auto &[index, text] : resolver.getChapterParagraphPlainTexts(path))
            paragraphs.insert(index, text);
        for (const TtsSentence &s : sentences) {
            ++total;
            EXPECT_FALSE(s.text.isEmpty());
            EXPECT_EQ(s.text, s.text.trimmed());
            EXPECT_EQ(s.nodeId, path + QLatin1Char('_') + QString::number(s.paragraphIndex));
            EXPECT_FALSE(restarted.contains(s.paragraphIndex)) << s.nodeId.toStdString();
            if (!paragraphs.contains(s.paragraphIndex) || restarted.contains(s.paragraphIndex))
                continue;
            ++checked;
            EXPECT_EQ(paragraphs.value(s.paragraphIndex).mid(s.start, s.end - s.start), s.text)
                << s.nodeId.toStdString() << " [" << s.start << ":" << s.end << "]";
        }
    }
    EXPECT_GT(total, 100);
    EXPECT_GT(checked, total * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Books, EpubTtsExtractorFixture,
                         ::testing::Values("Metamorphosis-jackson.epub",
                                           "idpf-kusamakura-japanese-vertical-writing.epub"));
