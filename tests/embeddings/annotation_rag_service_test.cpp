// Annotation retrieval: chunking, the parts of an item, ranking thresholds
// with scores the test sets, the prompts and their budgets, the fallback to
// every annotation and the token estimate.
#include "hashing_test_embedder.h"

#include "core/database/app_database.h"
#include "features/ai_context/annotation_rag_service.h"
#include "features/ai_context/embedding_vectors.h"
#include "support/log_collector.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <gtest/gtest.h>

namespace {

// Checks how annotations become context for a chat request: text is trimmed and cut into
// overlapping chunks, chunks are embedded and stored, annotations are ranked by weighted cosine,
// and the best are written into a prompt. The static steps are tested directly with plain values.
// The ranking tests use a fixture that joins a real database to an embedder whose cosines come
// from a table the test fills, so thresholds can be tried with exact numbers. Stored vectors
// outlive a service within one test, so a text that was already ranked keeps its old score there.
const QString kAnnotationModel = QStringLiteral("test:hash");

// The id also makes up the book's uuid, title and author, so expected prompts can be read off it:
// id "1" gives "Book 1" and "Author 1".
AIContextAnnotationItem annotationItem(const QString &id, const std::optional<QString> &highlight,
                                       const std::optional<QString> &note = std::nullopt)
{
    AIContextAnnotationItem item;
    item.annotationId = id;
    item.userId = QStringLiteral("guest");
    item.bookUuid = QStringLiteral("book-") + id;
    item.bookTitle = QStringLiteral("Book ") + id;
    // The outer spaces are there to be trimmed: the expected prompts have "Author: Author n"
    // without them.
    item.bookAuthor = QStringLiteral("  Author ") + id + QStringLiteral("  ");
    item.highlightedText = highlight;
    item.noteContent = note;
    return item;
}

// Members are built in this order, so the temporary documents folder exists before the database is
// opened, and the database is destroyed before the folder.
struct AnnotationRagWorld : ::testing::Test
{
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    std::shared_ptr<HashingTestEmbedder> embedder = std::make_shared<HashingTestEmbedder>();
    // Text → the cosine its vector has with every query.
    QHash<QString, double> scores;

    AnnotationRagWorld()
    {
        // The callback reads scores through this at the time of the call, so a test may fill the
        // table after construction. A text that is not in the table gets 0 and cannot match by
        // accident; keys must be the trimmed text, as that is what gets embedded.
        embedder->score = [this](const QString &text) -> std::optional<double> {
            if (scores.contains(text))
                return scores.value(text);
            return 0.0;
        };
    }

    // Each call makes a new service on the same database and embedder, so whatever carries over
    // from one call to the next has gone through the database.
    AnnotationRagService service() { return AnnotationRagService(ResolvedEmbeddingProvider{embedder, kAnnotationModel}, &db); }

    QList<AnnotationRagMatch> rank(const QList<AIContextAnnotationItem> &items, const QString &query = "q")
    {
        AnnotationRagService rag = service();
        // rag is a named local so that it lives until the task has finished. An error is recorded
        // as a test failure and yields an empty list, so the calling test goes on.
        const TaskOutcome<QList<AnnotationRagMatch>> outcome = awaitOutcome(rag.rankAnnotations(items, query));
        EXPECT_FALSE(outcome.error) << outcome.error.value_or(QString()).toStdString();
        return outcome.value.value_or(QList<AnnotationRagMatch>());
    }
};

} // namespace

TEST(AnnotationChunking, WindowsOf1300AdvancingBy1100)
{
    struct Case
    {
        const char *name;
        QString text;
        QList<QPair<int, int>> spans;
    };
    const QString longText = QString(2500, QLatin1Char('a'));
    // Neighbouring windows share 200 characters. No window starts once the text's end has been
    // covered: 1300 characters give one chunk, while 1301 give a second from 1100 to 1301. For
    // 2500 the starts are 0, 1100 and 2200, the last window being 300 long.
    const std::vector<Case> cases{
        {"empty", QString(), {}},
        {"spaces only", QStringLiteral("   \n "), {}},
        {"exactly 1300", QString(1300, QLatin1Char('x')), {{0, 1300}}},
        {"1301", QString(1301, QLatin1Char('x')), {{0, 1300}, {1100, 1301}}},
        {"trimmed first", QStringLiteral("  ") + QString(1301, QLatin1Char('x')) + QStringLiteral(" "),
         {{0, 1300}, {1100, 1301}}},
        {"2500", longText, {{0, 1300}, {1100, 2400}, {2200, 2500}}},
    };
    for (const Case &c : cases) {
        const QList<AnnotationTextChunk> chunks = AnnotationRagService::chunksForText(c.text);
        // Must be an ASSERT: the loop below reads c.spans by the chunk's index.
        ASSERT_EQ(chunks.size(), c.spans.size()) << c.name;
        for (int i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].index, i) << c.name;
            EXPECT_EQ(chunks[i].start, c.spans[i].first) << c.name;
            EXPECT_EQ(chunks[i].end, c.spans[i].second) << c.name;
            // Offsets count from the start of the trimmed text, not of the text passed in, so the
            // two leading spaces of "trimmed first" do not shift its spans.
            EXPECT_EQ(chunks[i].text, c.text.trimmed().mid(chunks[i].start, chunks[i].end - chunks[i].start)) << c.name;
            EXPECT_EQ(chunks[i].textHash, EmbeddingVectors::contentHash(chunks[i].text)) << c.name;
        }
    }
}

TEST(AnnotationChunking, AWindowOfOnlySpacesUsesNoIndex)
{
    // The second window (1100..2400) holds only spaces; the third keeps index 1.
    const QString text = QString(1100, QLatin1Char('a')) + QString(1300, QLatin1Char(' ')) + QString(50, QLatin1Char('b'));
    const QList<AnnotationTextChunk> chunks = AnnotationRagService::chunksForText(text);
    ASSERT_EQ(chunks.size(), 2);
    EXPECT_EQ(chunks[1].index, 1);
    // start is where the window begins, not where its text does: the window 2200..2450 opens with
    // 200 spaces, and the trimmed text, the 50 letters b, begins at 2400.
    EXPECT_EQ(chunks[1].start, 2200);
    EXPECT_EQ(chunks[1].text, QString(50, QLatin1Char('b')));
}

TEST(AnnotationItems, DisplayTextAndParts)
{
    struct Case
    {
        const char *name;
        std::optional<QString> highlight;
        std::optional<QString> note;
        QString display;
        int parts;
    };
    // The note is preferred for display and a blank one counts as absent. Parts are counted
    // separately: highlight and note each give one if anything is left after trimming.
    const std::vector<Case> cases{
        {"note wins", QStringLiteral(" passage "), QStringLiteral(" my note "), QStringLiteral("my note"), 2},
        {"blank note", QStringLiteral(" passage "), QStringLiteral("   "), QStringLiteral("passage"), 1},
        {"note only", std::nullopt, QStringLiteral("n"), QStringLiteral("n"), 1},
        {"nothing", std::nullopt, std::nullopt, QString(), 0},
        {"spaces only", QStringLiteral("    "), std::nullopt, QString(), 0},
    };
    for (const Case &c : cases) {
        const AIContextAnnotationItem item = annotationItem("a", c.highlight, c.note);
        EXPECT_EQ(item.displayText(), c.display) << c.name;
        const AnnotationRagService::Parts parts = AnnotationRagService::embeddingPartsForAnnotation(item);
        EXPECT_EQ(parts.size(), c.parts) << c.name;
        if (c.parts == 2) {
            // The order is fixed, highlight before note, and both texts are already trimmed.
            EXPECT_EQ(parts[0], qMakePair(AnnotationEmbeddingPart::targetText, QStringLiteral("passage")));
            EXPECT_EQ(parts[1], qMakePair(AnnotationEmbeddingPart::note, QStringLiteral("my note")));
        }
    }
    EXPECT_EQ(AnnotationEmbeddingParts::tag(AnnotationEmbeddingPart::targetText), "target_text");
    // Weights multiply the cosine, so at the same cosine a note ranks below a highlight and a
    // context lower still: 0.8 becomes 0.72 and 0.44.
    EXPECT_EQ(AnnotationEmbeddingParts::weight(AnnotationEmbeddingPart::context), 0.55);
    EXPECT_EQ(AnnotationEmbeddingParts::weight(AnnotationEmbeddingPart::note), 0.9);
}

TEST_F(AnnotationRagWorld, RankingKeepsStrongMatchesOrTheSingleBestAboveTheLowerBar)
{
    struct Case
    {
        const char *name;
        QList<double> scores;
        QStringList expected; // annotation ids, best first
    };
    // Scores are given in item order, so the second belongs to a1. Equal scores keep the order of
    // the items, which is why six at 0.8 lose a5. In the last case 0.7 is dropped beside 0.9 and
    // 0.75, even though it is the next best.
    const std::vector<Case> cases{
        {"0.71 and 0.65: the 0.71 alone", {0.65, 0.71}, {"a1"}},
        {"0.61 and 0.5: nothing", {0.61, 0.5}, {}},
        {"six at 0.8: five", {0.8, 0.8, 0.8, 0.8, 0.8, 0.8}, {"a0", "a1", "a2", "a3", "a4"}},
        {"strong ones only", {0.5, 0.9, 0.75, 0.7}, {"a1", "a2"}},
    };
    for (const Case &c : cases) {
        QList<AIContextAnnotationItem> items;
        // Only the table is emptied between cases; the rows stored in the database stay.
        scores.clear();
        for (int i = 0; i < c.scores.size(); ++i) {
            // Texts of their own per case: stored rows of the same text are reused.
            const QString text = QStringLiteral("%1 passage %2").arg(QLatin1String(c.name)).arg(i);
            scores.insert(text, c.scores[i]);
            items << annotationItem(QStringLiteral("a%1").arg(i), text);
        }
        QStringList ids;
        for (const AnnotationRagMatch &match : rank(items))
            ids << match.item.annotationId;
        EXPECT_EQ(ids, c.expected) << c.name;
    }
}

TEST_F(AnnotationRagWorld, NoMatchSendsTheRequestWithoutContext)
{
    scores.insert(QStringLiteral("weak"), 0.61);
    const QList<AIContextAnnotationItem> items{annotationItem("a", QStringLiteral("weak"))};
    AnnotationRagService rag = service();
    const TaskOutcome<std::optional<QString>> prompt = awaitOutcome(rag.buildPromptText(items, QStringLiteral("why?")));
    // The outer optional says that the task finished with a result; the inner one, empty here,
    // says that there is no prompt to use. Having no match is therefore neither an error nor the
    // fallback.
    ASSERT_TRUE(prompt.value);
    EXPECT_FALSE(prompt.value->has_value());
}

TEST_F(AnnotationRagWorld, ABlankHighlightIsNeverEmbeddedOrMatched)
{
    scores.insert(QStringLiteral("kept"), 0.9);
    const QList<AnnotationRagMatch> matches =
        rank({annotationItem("blank", QStringLiteral("    ")), annotationItem("kept", QStringLiteral("kept"))});
    ASSERT_EQ(matches.size(), 1);
    EXPECT_EQ(matches[0].item.annotationId, "kept");
    // The list holds just the one highlight: the blank text never reached the embedder, and the
    // query "q" is not recorded among the documents.
    EXPECT_EQ(embedder->embeddedTexts, QStringList{QStringLiteral("kept")});
}

TEST_F(AnnotationRagWorld, ANoteMatchIsWeightedAndWrittenWithItsTag)
{
    // The note scores 0.95 × 0.9 = 0.855, above the highlight's 0.3.
    scores.insert(QStringLiteral("the passage"), 0.3);
    scores.insert(QStringLiteral("my note about whales"), 0.95);
    const AIContextAnnotationItem item =
        annotationItem("n", QStringLiteral(" the passage "), QStringLiteral(" my note about whales "));
    AnnotationRagService rag = service();
    const TaskOutcome<AnnotationRagService::PromptOutcome> outcome =
        awaitOutcome(rag.buildPrompt({item}, QStringLiteral("Tell me about whales")));
    ASSERT_TRUE(outcome.value);
    // Both parts were embedded, but an annotation appears once, with its better part.
    ASSERT_EQ(outcome.value->matches.size(), 1);
    EXPECT_EQ(outcome.value->matches[0].part, AnnotationEmbeddingPart::note);
    EXPECT_NEAR(outcome.value->matches[0].score, 0.855, 1e-9);
    EXPECT_FALSE(outcome.value->fallback);
    // The target text is written even though the note matched, and the matched chunk follows under
    // its own tag.
    EXPECT_EQ(outcome.value->prompt.value_or(QString()),
              QStringLiteral("Use the following semantically matched annotations as context for this request:\n\n"
                             "[1] Book n\n"
                             "Author: Author n\n"
                             "Target text: the passage\n"
                             "note: my note about whales\n"
                             "\nUser request:\nTell me about whales"));
}

TEST_F(AnnotationRagWorld, StoredChunksAreReusedByTheNextService)
{
    scores.insert(QStringLiteral("stored"), 0.8);
    // The note "n" has no entry in the table and scores 0, but it is still embedded and stored,
    // hence two document calls and two rows.
    const QList<AIContextAnnotationItem> items{annotationItem("s", QStringLiteral("stored"), QStringLiteral("n"))};
    rank(items);
    EXPECT_EQ(embedder->documentCalls, 2);
    const std::vector<AnnotationEmbedding> rows = db.getAnnotationEmbeddingsForIds({"s"}, "guest", kAnnotationModel);
    ASSERT_EQ(rows.size(), 2u);
    // Picks the highlight's row by its part, so the test does not rely on the order in which rows
    // come back.
    const AnnotationEmbedding &target = rows[0].part == "target_text" ? rows[0] : rows[1];
    EXPECT_EQ(target.contentHash, EmbeddingVectors::contentHash("stored"));
    // The row id is built from the annotation, user, part, model, content hash, chunk index and
    // chunk hash. The two hashes are equal here because "stored" fits in one chunk.
    EXPECT_EQ(target.id, AnnotationRagService::embeddingRowId("s", "guest", "target_text", kAnnotationModel,
                                                              EmbeddingVectors::contentHash("stored"), 0,
                                                              EmbeddingVectors::contentHash("stored")));
    EXPECT_EQ(target.sourceEndOffset, 6);
    EXPECT_EQ(target.dimension, HashingTestEmbedder::dimension);

    // This ranking uses a new service, so the unchanged call count shows that the vectors were
    // read back, and the score shows that they survived storage.
    const QList<AnnotationRagMatch> again = rank(items);
    EXPECT_EQ(embedder->documentCalls, 2) << "both chunks came from the database";
    ASSERT_EQ(again.size(), 1);
    EXPECT_NEAR(again[0].score, 0.8, 1e-6);
}

TEST_F(AnnotationRagWorld, AFailingProviderFallsBackToEveryAnnotationAndTheRequest)
{
    embedder->failWord = QStringLiteral("boom");
    // Only the first text contains the failing word, yet the whole ranking is given up and both
    // annotations go into the prompt. The second has no highlight, so it gets no target text line.
    const QList<AIContextAnnotationItem> items{annotationItem("1", QStringLiteral("boom passage")),
                                               annotationItem("2", std::nullopt, QStringLiteral("a note"))};
    LogCollector log;
    AnnotationRagService rag = service();
    const TaskOutcome<AnnotationRagService::PromptOutcome> outcome =
        awaitOutcome(rag.buildPrompt(items, QStringLiteral("Summarise")));
    // The failure is absorbed: the task ends with a value, and fallback is what tells the caller.
    ASSERT_TRUE(outcome.value);
    EXPECT_TRUE(outcome.value->fallback);
    EXPECT_EQ(outcome.value->prompt.value_or(QString()),
              QStringLiteral("Use the following selected annotations as context for this request:\n\n"
                             "[1] Book 1\nAuthor: Author 1\nTarget text: boom passage\n\n\n"
                             "[2] Book 2\nAuthor: Author 2\nNote: a note\n"
                             "\nUser request:\n\n\nSummarise"));
    // With no annotations there is nothing to send along, so the result is no prompt rather than a
    // bare heading.
    EXPECT_EQ(AnnotationRagService::buildFullWaitingRoomPromptText({}), std::nullopt);
}

TEST(AnnotationPrompts, EntriesPastTwentyThousandCharactersAreLeftOut)
{
    QList<AnnotationRagMatch> matches;
    for (int i = 0; i < 4; ++i) {
        // Each entry carries 7,000 characters plus its heading. Two come to a little over 14,000
        // and fit; a third would pass 21,000, so it is left out whole rather than cut. The letters
        // a to d show whose text got in.
        AnnotationRagMatch match{annotationItem(QString::number(i), std::nullopt), 0.9,
                                 AnnotationEmbeddingPart::note, QString(7000, QLatin1Char('a' + i))};
        matches << match;
    }
    const QString prompt = AnnotationRagService::buildPromptFromMatches(matches, QStringLiteral("r"));
    EXPECT_TRUE(prompt.contains(QStringLiteral("[2] Book 1")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("[3] ")));
    EXPECT_FALSE(prompt.contains(QStringLiteral("dddd")));
    // The request is kept at the end even when the budget has run out.
    EXPECT_TRUE(prompt.endsWith(QStringLiteral("\nUser request:\nr")));
}

TEST(AnnotationPrompts, ALongTargetTextIsCutAtACharacterBoundary)
{
    // U+1F40B (a whale) is two units; one starts at unit 1,199.
    const QString whale = QString::fromUcs4(U"\U0001F40B");
    const QString target = QString(1199, QLatin1Char('x')) + whale + QString(100, QLatin1Char('y'));
    const AnnotationRagMatch match{annotationItem("w", target), 0.9, AnnotationEmbeddingPart::targetText, QStringLiteral("x")};
    const QString prompt = AnnotationRagService::buildPromptFromMatches({match}, QStringLiteral("r"));
    // The limit is 1,200 units, which would fall between the two halves of the whale, so the cut
    // moves back to 1,199. The line break in the expected text proves that nothing follows the
    // last x.
    EXPECT_TRUE(prompt.contains(QStringLiteral("Target text: ") + QString(1199, QLatin1Char('x')) + QLatin1Char('\n')));
    // Looks for the first half alone, so a split character would be caught as well as a whole one.
    EXPECT_FALSE(prompt.contains(whale.at(0)));

    const QString plain = QString(1300, QLatin1Char('z'));
    const AnnotationRagMatch cut{annotationItem("p", plain), 0.9, AnnotationEmbeddingPart::targetText, QString()};
    // Without a pair at the boundary the full 1,200 units are kept.
    EXPECT_TRUE(AnnotationRagService::buildPromptFromMatches({cut}, "r")
                    .contains(QStringLiteral("Target text: ") + QString(1200, QLatin1Char('z')) + QLatin1Char('\n')));
}

TEST(AnnotationPrompts, TokenEstimate)
{
    struct Case
    {
        QString text;
        int tokens;
    };
    // Chinese, Japanese and Korean characters cost one token each, while other letters cost about
    // a quarter, rounded up: the first case is 2 for the two characters plus 2 for the six
    // letters. Spaces cost nothing, and the three marks in "«»!" come to 2, not 3.
    const std::vector<Case> cases{
        {QStringLiteral("漢字 abc def"), 4},
        {QStringLiteral("   "), 0},
        {QStringLiteral("e.g. it's"), 3},          // runs "e.g" and "it's": 7 units → 2; "." → 1
        {QStringLiteral("ひらがな한국"), 6},
        {QStringLiteral("«»!"), 2},
        {QStringLiteral("abcd"), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AnnotationRagService::estimateInputTokens(c.text), c.tokens) << c.text.toStdString();
}
