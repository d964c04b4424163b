/*
 * Checks how a chapter becomes prompt text in three stages: paragraphs are cut into pieces and
 * packed into titled chunks, stored chunk vectors are ranked against a question, and the chosen
 * passages are laid out as a prompt. chapter() builds the request that the chunking calls take,
 * while source() bypasses chunking and pairs hand-made chunks with vectors of known score. Ranking
 * is reached directly through selectAcross(), or through retrieveAcross(), which embeds the
 * question first. A model id ties stored vectors to the question, so both sides must carry the
 * same one.
 */
#include "features/ai_context/chapter_rag_service.h"
#include "features/ai_context/embedding_vectors.h"

#include <QtMath>

#include <gtest/gtest.h>

namespace {

// n units of sentences of the given word, with spaces and full stops,
// never ending in white space.
QString prose(int n, const QString &word = QStringLiteral("word"))
{
    QString text;
    while (text.size() < n)
        text += word + QStringLiteral(" ") + word + QStringLiteral(". ");
    // The length is exactly n, which the offset checks rely on. For n = 500 and "word", 45 rounds
    // of 11 units make 495 and the last five are "word ", so the final space becomes 'x'. A space
    // left there would shorten the text if it were trimmed.
    text.truncate(n);
    if (text.endsWith(QLatin1Char(' ')))
        text[text.size() - 1] = QLatin1Char('x');
    return text;
}

// Paragraph indices are the list positions, starting at 0. The author stays unset, so prompts
// built from this request have no author line unless a test adds one.
ChapterTalkRequest chapter(const QStringList &paragraphs, const QString &title = QStringLiteral("Chapter One"))
{
    ChapterTalkRequest request;
    request.bookUuid = QStringLiteral("book-1");
    request.bookTitle = QStringLiteral("The Book");
    request.chapterPath = QStringLiteral("ch1.xhtml");
    request.chapterTitle = title;
    for (int i = 0; i < paragraphs.size(); ++i)
        request.paragraphs << qMakePair(i, paragraphs[i]);
    return request;
}

QList<int> lengths(const QStringList &parts)
{
    QList<int> out;
    for (const QString &part : parts)
        out << int(part.size());
    return out;
}

} // namespace

// --- Chunking -------------------------------------------------------------------------------

TEST(ChapterChunking, OneShortParagraphIsOneChunkOfTheTitleLineAndTheParagraph)
{
    const QString paragraph = prose(500);
    const QList<ChapterChunk> chunks = ChapterRagService::chunkChapter(chapter({paragraph}));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].text, QStringLiteral("Chapter One\n") + paragraph);
    // The hash covers the whole chunk text with its title line, so a renamed chapter gives new
    // hashes even if its paragraphs stay the same.
    EXPECT_EQ(chunks[0].textHash, EmbeddingVectors::contentHash(chunks[0].text));
    // Source offsets count paragraph text alone: the title line is in the text but does not shift
    // them.
    EXPECT_EQ(chunks[0].sourceStartOffset, 0);
    EXPECT_EQ(chunks[0].sourceEndOffset, 500);
}

TEST(ChapterChunking, ThreeParagraphsOf600GiveTwoChunksTheSecondAfterTheOverlap)
{
    const QString a = prose(600, QStringLiteral("alpha"));
    const QString b = prose(600, QStringLiteral("beta"));
    const QString c = prose(600, QStringLiteral("gamma"));
    const QList<ChapterChunk> chunks = ChapterRagService::chunkChapter(chapter({a, b, c}));
    ASSERT_EQ(chunks.size(), 2);
    // The first body is 600 + 1 + 600 = 1201 units. Adding the third paragraph would make 1802,
    // and the test expects a new chunk instead.
    const QString firstBody = a + QLatin1Char('\n') + b;
    EXPECT_EQ(chunks[0].text, QStringLiteral("Chapter One\n") + firstBody);
    EXPECT_EQ(chunks[0].startParagraph, 0);
    EXPECT_EQ(chunks[0].endParagraph, 1);
    const QString tail = ChapterRagService::tailForOverlap(firstBody);
    EXPECT_FALSE(tail.isEmpty());
    // chopped(1) takes off the newline that tailForOverlap() appends; the rest must be the literal
    // end of the second paragraph.
    EXPECT_TRUE(b.endsWith(tail.chopped(1)));
    EXPECT_EQ(chunks[1].text, QStringLiteral("Chapter One\n") + tail + c);
    EXPECT_EQ(chunks[1].index, 1);
    // The overlap belongs to the text but not to the range: the chunk starts with words of
    // paragraph 1, yet its start paragraph and offsets are those of paragraph 2.
    EXPECT_EQ(chunks[1].startParagraph, 2);
    // One unit is counted between paragraphs: a is 0 to 600, b is 601 to 1201, c is 1202 to 1802.
    // The end offset is exclusive.
    EXPECT_EQ(chunks[1].sourceStartOffset, 1202);
    EXPECT_EQ(chunks[1].sourceEndOffset, 1802);
}

TEST(ChapterChunking, LongSentencesAreSlicedAndSentenceMarksStayAtTheEnds)
{
    // With no sentence mark to cut at, the text is sliced every 900 units, and the last slice
    // takes the remaining 300.
    EXPECT_EQ(lengths(ChapterRagService::splitSentenceRuns(QString(3000, QLatin1Char('a')))),
              (QList<int>{900, 900, 900, 300}));
    // Each sentence is 400 units. Two make a run of 800, and a third would make 1200, over the 900
    // limit, so the run closes at a sentence end.
    const QString sentence = QString(399, QLatin1Char('s')) + QLatin1Char('.');
    const QStringList runs = ChapterRagService::splitSentenceRuns(sentence.repeated(4));
    EXPECT_EQ(lengths(runs), (QList<int>{800, 800}));
    for (const QString &run : runs)
        EXPECT_TRUE(run.endsWith(QLatin1Char('.')));
    // Every mark of the set ends its sentence; nothing is dropped.
    const QString marks = QStringLiteral("一。二．三！四？five!six?seven.eight;九；");
    // The sentences are short enough to be joined again into a single run, so the result is one
    // item equal to the input.
    EXPECT_EQ(ChapterRagService::splitSentenceRuns(marks), QStringList{marks});

    const QList<ChapterRagService::Piece> pieces =
        ChapterRagService::paragraphPieces(chapter({QString(3000, QLatin1Char('a'))}));
    ASSERT_EQ(pieces.size(), 4);
    // Slices of one paragraph follow each other without a separator, so the fourth starts at 3 *
    // 900 = 2700.
    EXPECT_EQ(pieces[3].start, 2700);
    EXPECT_EQ(pieces[3].end, 3000);
}

// The tail is taken from the last 200 units of a body and, where possible, starts after a sentence
// mark. A tail that is not empty ends in a newline, so that the next paragraph can be appended
// directly.
TEST(ChapterChunking, OverlapTails)
{
    struct Case
    {
        const char *name;
        QString body;
        QString tail;
    };
    const QString noBreaks = QString(300, QLatin1Char('z'));
    // In the third case the body has 300 units, so the window starts at 100 and holds 50 x, the
    // full stop, a space and 148 y. The cut keeps the space. In the last case the mark is the
    // final unit, so nothing remains and no newline is added either. A body under 200 units is
    // kept whole even though it ends in a mark.
    const Case cases[] = {
        {"short body whole", QStringLiteral("Short body."), QStringLiteral("Short body.\n")},
        {"no mark or space: the last 200", noBreaks, QString(200, QLatin1Char('z')) + QLatin1Char('\n')},
        {"cut after the first mark", QString(150, QLatin1Char('x')) + QStringLiteral(". ") + QString(148, QLatin1Char('y')),
         QStringLiteral(" ") + QString(148, QLatin1Char('y')) + QLatin1Char('\n')},
        {"nothing after the mark", QString(299, QLatin1Char('x')) + QLatin1Char('.'), QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ChapterRagService::tailForOverlap(c.body), c.tail) << c.name;
}

TEST(ChapterChunking, EmptyParagraphsDoNotAdvanceOffsetsAndRepeatedIndicesKeepTheLaterText)
{
    ChapterTalkRequest request = chapter({QStringLiteral(" abc "), QStringLiteral("   "), QStringLiteral("de")});
    // A second entry for index 0: its text replaces " abc " but keeps the place of paragraph 0 in
    // the order.
    request.paragraphs << qMakePair(0, QStringLiteral("xyz!"));
    const QList<ChapterRagService::Piece> pieces = ChapterRagService::paragraphPieces(request);
    ASSERT_EQ(pieces.size(), 2);
    EXPECT_EQ(pieces[0], (ChapterRagService::Piece{0, QStringLiteral("xyz!"), 0, 4}));
    // "xyz!" ends at 4 and one separator puts "de" at 5. The blank paragraph 1 adds neither length
    // nor separator, but the index stays 2.
    EXPECT_EQ(pieces[1], (ChapterRagService::Piece{2, QStringLiteral("de"), 5, 7}));
    // contentText() joins with two newlines, so "de" is at 6 here and at 5 in the piece. Piece
    // offsets are therefore not positions in this string.
    EXPECT_EQ(request.contentText(), QStringLiteral("xyz!\n\nde"));
}

TEST(ChapterChunking, ABlankTitleGivesNoHeaderAndNoPiecesNoChunks)
{
    const QList<ChapterChunk> chunks = ChapterRagService::chunkChapter(chapter({QStringLiteral("Text.")}, QStringLiteral("  ")));
    ASSERT_EQ(chunks.size(), 1);
    EXPECT_EQ(chunks[0].text, QStringLiteral("Text."));
    // A blank and a null paragraph both yield no piece, and a title alone does not make a chunk.
    EXPECT_TRUE(ChapterRagService::chunkChapter(chapter({QStringLiteral("  "), QString()})).isEmpty());
}

TEST(ChapterChunking, ASurrogatePairAtASliceEdgeOrTheTailStartStaysWhole)
{
    const QString emoji = QStringLiteral("\U0001F600");
    // QString counts UTF-16 units, so this character takes two; the sums below depend on it.
    ASSERT_EQ(emoji.size(), 2);
    // The pair would straddle units 899 and 900.
    const QString paragraph = QString(899, QLatin1Char('a')) + emoji + QString(2000, QLatin1Char('b'));
    const QStringList runs = ChapterRagService::splitSentenceRuns(paragraph);
    ASSERT_GE(runs.size(), 2);
    // The slice ends one unit early, at 899 instead of 900, and the pair moves whole to the next
    // run.
    EXPECT_EQ(runs[0], QString(899, QLatin1Char('a')));
    EXPECT_TRUE(runs[1].startsWith(emoji));
    EXPECT_EQ(runs.join(QString()), paragraph);

    // The last 200 units would start inside the pair.
    const QString body = QString(100, QLatin1Char('c')) + emoji + QString(199, QLatin1Char('d'));
    const QString tail = ChapterRagService::tailForOverlap(body);
    EXPECT_EQ(tail, QString(199, QLatin1Char('d')) + QLatin1Char('\n'));
    for (const QChar ch : tail)
        EXPECT_FALSE(ch.isLowSurrogate());
}

// --- Retrieval ------------------------------------------------------------------------------

namespace {

// A unit vector whose cosine with (1, 0) is the score.
QVector<double> scored(double score)
{
    // For 0.6 this gives (0.6, 0.8). The max() keeps a rounding error near a score of 1 from
    // putting a negative number under the root, which would give NaN.
    return {score, std::sqrt(std::max(0.0, 1 - score * score))};
}

// Builds a source whose chunk i has scores[i] as its cosine with kQuestion. Each chunk covers ten
// paragraphs of its own, 0 to 9, 10 to 19 and so on, so no chunk lies inside another unless a test
// changes the ranges.
ChapterRagSource source(const QString &title, const QList<double> &scores, const QString &model = QStringLiteral("test:hash"))
{
    ChapterRagSource s;
    s.request = chapter({}, title);
    s.modelId = model;
    for (int i = 0; i < scores.size(); ++i) {
        ChapterChunk chunk;
        chunk.index = i;
        chunk.text = title + QStringLiteral(" passage ") + QString::number(i);
        chunk.startParagraph = i * 10;
        chunk.endParagraph = i * 10 + 9;
        s.chunks << chunk;
        // A negative score means "no vector stored", so this helper cannot express a negative
        // cosine.
        if (scores[i] >= 0)
            s.vectors.insert(i, scored(scores[i]));
    }
    return s;
}

QList<int> indices(const QList<ChapterRagCrossMatch> &matches)
{
    QList<int> out;
    for (const ChapterRagCrossMatch &m : matches)
        out << m.chunk.index;
    return out;
}

// Because this is the first axis, the cosine with a unit vector is simply that vector's first
// component.
const QVector<double> kQuestion{1.0, 0.0};

// Answers each question with kQuestion, whatever its text, so the scores given to source() hold
// through retrieveAcross() too. Document embedding returns an empty vector, as the stored vectors
// are made by hand.
class FixedQuery final : public TextEmbeddingProvider
{
public:
    QCoro::Task<QVector<double>> embedDocument(QString) override { co_return QVector<double>(); }
    QCoro::Task<QVector<double>> embedQuery(QString) override { co_return kQuestion; }
};

} // namespace

TEST(ChapterRetrieval, TakesTheTwoBestAndTheNeighboursOfTheBestInReadingOrder)
{
    const QList<ChapterRagSource> sources{source(QStringLiteral("A"), {0.5, 0.4, 0.9, 0.3, 0.8})};
    const QList<ChapterRagCrossMatch> matches = ChapterRagService::selectAcross(sources, kQuestion, QStringLiteral("test:hash"));
    // The best are chunk 2 (0.9) and chunk 4 (0.8); 1 and 3 come in as neighbours of 2. Chunk 0
    // stays out although its 0.5 beats both neighbours, so a neighbour is taken for its position
    // and not its score.
    EXPECT_EQ(indices(matches), (QList<int>{1, 2, 3, 4}));
    EXPECT_NEAR(matches[0].score, 0.4, 1e-9);
    EXPECT_NEAR(matches[1].score, 0.9, 1e-9);
}

TEST(ChapterRetrieval, StrongMatchesStopAtFourAndANeighbourWithoutAVectorScoresZero)
{
    const QList<ChapterRagSource> sources{source(QStringLiteral("A"), {-1, 0.95, 0.9, 0.85, 0.8, 0.75, 0.7})};
    const QList<ChapterRagCrossMatch> matches = ChapterRagService::selectAcross(sources, kQuestion, QStringLiteral("test:hash"));
    // Chunks 1 to 4 are the four strong ones, and 0.75 and 0.7 are cut off. Chunk 0 has no vector
    // and enters as the neighbour of chunk 1.
    EXPECT_EQ(indices(matches), (QList<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(matches[0].score, 0.0);
}

TEST(ChapterRetrieval, SkipsAChunkInsideTheParagraphsOfAChosenOne)
{
    ChapterRagSource s = source(QStringLiteral("A"), {0.9, 0.85, 0.2});
    s.chunks[1].startParagraph = 2;
    s.chunks[1].endParagraph = 5; // inside chunk 0's paragraphs 0..9
    const QList<ChapterRagCrossMatch> matches = ChapterRagService::selectAcross({s}, kQuestion, QStringLiteral("test:hash"));
    // Chunk 1 comes back only as the best one's neighbour.
    EXPECT_EQ(indices(matches), (QList<int>{0, 1, 2}));
    EXPECT_NEAR(matches[1].score, 0.85, 1e-9);
    EXPECT_NEAR(matches[2].score, 0.2, 1e-9);
}

TEST(ChapterRetrieval, OrdersBySourceAndIgnoresSourcesOfAnotherModel)
{
    // B has the highest scores but vectors of another model, and cosines across models mean
    // nothing. C scores above A, yet A comes first because the order follows the source list.
    const QList<ChapterRagSource> sources{source(QStringLiteral("A"), {0.6, 0.7}),
                                          source(QStringLiteral("B"), {0.99, 0.98}, QStringLiteral("other:model")),
                                          source(QStringLiteral("C"), {0.9})};
    const QList<ChapterRagCrossMatch> matches = ChapterRagService::selectAcross(sources, kQuestion, QStringLiteral("test:hash"));
    ASSERT_EQ(matches.size(), 3);
    EXPECT_EQ(matches[0].source.request.chapterTitle, QStringLiteral("A"));
    EXPECT_EQ(matches[2].source.request.chapterTitle, QStringLiteral("C"));
    EXPECT_TRUE(ChapterRagService::selectAcross({sources[1]}, kQuestion, QStringLiteral("test:hash")).isEmpty());
}

TEST(ChapterRetrieval, RetrieveAcrossEmbedsTheQuestionWithItsOwnProvider)
{
    // The service gets its provider together with a model id, and that id decides which sources
    // count. The second call below has a good score under the id "local" and finds nothing.
    ChapterRagService service({std::make_shared<FixedQuery>(), QStringLiteral("test:hash")});
    const QList<ChapterRagCrossMatch> matches =
        QCoro::waitFor(service.retrieveAcross({source(QStringLiteral("A"), {0.2, 0.9})}, QStringLiteral("why?")));
    EXPECT_EQ(indices(matches), (QList<int>{0, 1}));
    EXPECT_TRUE(QCoro::waitFor(service.retrieveAcross({source(QStringLiteral("A"), {0.9}, QStringLiteral("local"))},
                                                      QStringLiteral("why?")))
                    .isEmpty());
}

// --- Prompts -----------------------------------------------------------------------------------

TEST(ChapterPrompts, PassagesCarryTheirChapterInATalkOfTwoAndStayWithinTheBudget)
{
    ChapterRagSource a = source(QStringLiteral("Alpha"), {0.9});
    ChapterRagSource b = source(QStringLiteral("Beta"), {0.8});
    ChapterTalkRequest first = a.request;
    // The padded author must appear trimmed in the prompt. It is set on a copy, so a.request still
    // has none for the second half of the test.
    first.bookAuthor = QStringLiteral("  Ann Author ");
    const QString prompt = ChapterRagService::buildPromptAcross(
        {{a, a.chunks[0], 0.9}, {b, b.chunks[0], 0.8}}, {first, b.request}, QStringLiteral("Alpha"), QStringLiteral("Sum up."));
    EXPECT_EQ(prompt, QStringLiteral("The user is reading a book chapter and wants to discuss it. Answer based on the "
                                     "chapter passages below; they are excerpts in reading order, not the full chapter.\n"
                                     "Book: The Book\nAuthor: Ann Author\nChapter: Alpha\n"
                                     "\n[Passage 1 · Alpha]\nAlpha passage 0\n"
                                     "\n[Passage 2 · Beta]\nBeta passage 0\n"
                                     "\nUser request:\nSum up."));

    QList<ChapterRagCrossMatch> many;
    for (int i = 0; i < 12; ++i) {
        ChapterChunk chunk = a.chunks[0];
        chunk.text = QString(1000, QLatin1Char('p'));
        many << ChapterRagCrossMatch{a, chunk, 0.9};
    }
    // Twelve passages of 1000 units compete for the budget, and whole passages are dropped from
    // the end: the tenth is in, the eleventh is not. With one chapter in the talk the label
    // carries no chapter title.
    const QString capped = ChapterRagService::buildPromptAcross(many, {a.request}, QStringLiteral("Alpha"), QStringLiteral("?"));
    EXPECT_TRUE(capped.contains(QStringLiteral("[Passage 10]")));
    EXPECT_FALSE(capped.contains(QStringLiteral("[Passage 11]")));
    EXPECT_FALSE(capped.contains(QStringLiteral("Author:")));
}

TEST(ChapterPrompts, TheFallbackCutsThePlainTextAt8000WithChapterHeaders)
{
    const ChapterTalkRequest one = chapter({QString(6000, QLatin1Char('a'))}, QStringLiteral("One"));
    const ChapterTalkRequest two = chapter({QString(6000, QLatin1Char('b'))}, QStringLiteral("Two"));
    const QString prompt = ChapterRagService::buildFallbackPromptAcross({one, two}, QStringLiteral("One"), QStringLiteral("Go."));
    // The 8000 units are shared by the chapters in order: 6000 from the first leave 2000 for the
    // second. The bracketed headers and blank lines are not counted.
    EXPECT_EQ(prompt, QStringLiteral("The user is reading a book chapter and wants to discuss it. The chapter text below "
                                     "may be truncated.\nBook: The Book\nChapter: One\n\n[One]\n")
                          + QString(6000, QLatin1Char('a')) + QStringLiteral("\n\n[Two]\n") + QString(2000, QLatin1Char('b'))
                          + QStringLiteral("\n\nUser request:\nGo."));
    const QString single = ChapterRagService::buildFallbackPromptAcross({one}, QStringLiteral("One"), QStringLiteral("Go."));
    // With a single chapter the bracketed header is dropped, since the "Chapter:" line already
    // names it.
    EXPECT_FALSE(single.contains(QStringLiteral("[One]")));
}
