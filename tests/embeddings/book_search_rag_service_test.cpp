// The library's natural-language search: candidates by cosine with the
// thresholds, the re-ranking prompt, reading the model's reply and the
// re-ranking against a fake LM Studio server.
#include "hashing_test_embedder.h"

#include "core/database/embedding_blob.h"
#include "core/network/network_http_client.h"
#include "features/ai_context/book_search_rag_service.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/ai_service.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QRandomGenerator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Sets no author, tags or description, so a test sees only the fields it fills in itself. The
// number appears in both uuid and title, so either one identifies the book.
Book searchBook(int n)
{
    Book book;
    book.uuid = QStringLiteral("uuid-%1").arg(n);
    book.title = QStringLiteral("Book %1").arg(n);
    book.userId = QStringLiteral("guest");
    return book;
}

// A stored vector whose cosine with the embedder's query axis is score.
std::vector<float> vectorScoring(double score)
{
    // The vector has length 1, so its first component is the cosine itself: 0.6 gives (0.6, 0.8,
    // 0, ...). The score must lie between -1 and 1, or the square root below has a negative
    // argument.
    std::vector<float> vector(HashingTestEmbedder::dimension, 0.0f);
    vector[0] = float(score);
    vector[1] = float(std::sqrt(1.0 - score * score));
    return vector;
}

// The manager refers to store, keyring, http and endpoints, and the AI service refers to the
// manager. They are declared in that order so that each is destroyed before what it uses.
struct SearchWorld : ::testing::Test
{
    TempDocuments docs;
    FakeHttpServer server;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    AiEndpoints endpoints;
    AIConfigManager manager{store, keyring, http, endpoints};
    std::unique_ptr<AIService> ai;
    std::shared_ptr<HashingTestEmbedder> embedder = std::make_shared<HashingTestEmbedder>();

    void SetUp() override
    {
        embedder->score = [](const QString &) { return std::optional<double>(0.0); };
        // The stored configuration is loaded first and then replaced, so the load cannot overwrite
        // the test's settings. The base address is the fake server, so the model's requests end up
        // there.
        QCoro::waitFor(manager.loadConfig(false));
        AIConfig config = AIConfig::defaults(AIProvider::lmStudio, endpoints);
        config.modelName = QStringLiteral("qwen3");
        config.baseUrl = server.baseUrl().toString();
        config.isConfigured = true;
        QCoro::waitFor(manager.updateConfig(config));
        AIService::Dependencies deps;
        deps.config = &manager;
        deps.http = http;
        ai = std::make_unique<AIService>(deps);
    }

    // A fresh service for each use. It gets a plain pointer to the AI service, which the fixture
    // keeps alive, and shares the embedder, whose query counter therefore runs on across services.
    BookSearchRagService service() { return BookSearchRagService(ResolvedEmbeddingProvider{embedder, "test:hash"}, ai.get()); }

    // The score at position i belongs to "Book i", so the titles in the result show which scores
    // survived. A task that gave no value is turned into an empty list.
    std::vector<BookSearchCandidate> rank(const QList<double> &scores)
    {
        std::vector<Book> books;
        BookSearchRagService::BookVectors vectors;
        for (int i = 0; i < scores.size(); ++i) {
            books.push_back(searchBook(i));
            vectors.insert(books.back().uuid, vectorScoring(scores[i]));
        }
        BookSearchRagService rag = service();
        return awaitOutcome(rag.rankCandidates(QStringLiteral("q"), books, vectors)).value.value_or(
            std::vector<BookSearchCandidate>());
    }

    // Numbered from 1 with scores falling by 0.1 (0.9, 0.8, ...), so the list is already in cosine
    // order.
    std::vector<BookSearchCandidate> candidates(int n)
    {
        std::vector<BookSearchCandidate> out;
        for (int i = 1; i <= n; ++i)
            out.push_back({searchBook(i), 1.0 - i * 0.1});
        return out;
    }

    static QStringList titles(const std::vector<BookSearchCandidate> &items)
    {
        QStringList out;
        for (const BookSearchCandidate &item : items)
            out << item.book.title;
        return out;
    }

    // The text is pasted into the JSON as it stands, so it must not contain quotes, backslashes or
    // line breaks. The old routes are removed first so that an earlier case's answer cannot be
    // served again.
    void reply(const QByteArray &text)
    {
        server.clearRoutes();
        server.on("POST", "/api/v1/chat",
                  FakeResponse::json(200, R"({"output":[{"type":"message","content":")" + text + R"("}]})"));
    }
};

} // namespace

TEST_F(SearchWorld, CandidatesBestFirstWithTheLowerBarAndTheCap)
{
    struct Case
    {
        const char *name;
        QList<double> scores;
        QStringList expected;
    };
    // Rising scores from 0.30 to 0.49, so the best book is the last one put in and the result must
    // really be sorted.
    QList<double> twenty;
    for (int i = 0; i < 20; ++i)
        twenty << 0.3 + i * 0.01;
    // In the first case 0.19 falls below the bar although there is room for it. In the second
    // nothing reaches the bar, and the best book is returned alone so that the search is not
    // empty.
    const std::vector<Case> cases{
        {"0.9 0.5 0.19 0.1", {0.19, 0.9, 0.1, 0.5}, {"Book 1", "Book 3"}},
        {"0.15 0.1: the best alone", {0.1, 0.15}, {"Book 1"}},
        {"twenty at 0.3 or more", twenty, {}},
    };
    for (const Case &c : cases) {
        const std::vector<BookSearchCandidate> ranked = rank(c.scores);
        // An empty expectation marks the case for the cap: 15 of the 20 remain, led by Book 19
        // with 0.49.
        if (c.expected.isEmpty()) {
            ASSERT_EQ(ranked.size(), 15u) << c.name;
            EXPECT_EQ(ranked.front().book.title, "Book 19") << c.name;
            continue;
        }
        EXPECT_EQ(titles(ranked), c.expected) << c.name;
    }
    // The stored components are floats, so 0.9 comes back only to about seven digits.
    EXPECT_NEAR(rank({0.9}).front().score, 0.9, 1e-6);
}

TEST_F(SearchWorld, BooksWithoutVectorsAreNoCandidatesAndNoVectorsMeansNoQuery)
{
    BookSearchRagService rag = service();
    BookSearchRagService::BookVectors vectors;
    vectors.insert(QStringLiteral("uuid-1"), vectorScoring(0.5));
    const std::vector<Book> books{searchBook(0), searchBook(1)};
    EXPECT_EQ(titles(*awaitOutcome(rag.rankCandidates("q", books, vectors)).value), QStringList{"Book 1"});
    EXPECT_EQ(embedder->queryCalls, 1);
    // With no vectors there is nothing to compare, so the service returns before embedding the
    // query, and the counter stays at 1. That spares a call to the provider.
    EXPECT_TRUE(awaitOutcome(rag.rankCandidates("q", books, {})).value->empty());
    EXPECT_EQ(embedder->queryCalls, 1);
    // Vectors of another length score 0 rather than failing.
    vectors.insert(QStringLiteral("uuid-0"), std::vector<float>{1.0f, 2.0f});
    // Book 0 now takes part with a score of 0, which is below the bar, so Book 1 is still the only
    // result.
    EXPECT_EQ(titles(*awaitOutcome(rag.rankCandidates("q", books, vectors)).value), (QStringList{"Book 1"}));
}

TEST(BookSearchPrompt, MatchesTheGoldenText)
{
    Book first = searchBook(1);
    first.title = QStringLiteral(" Kokoro");
    first.author = QStringLiteral(" Natsume Soseki ");
    first.tags = QStringLiteral(" novel ");
    // The description's excerpt ends at 200 units. The d's take 199 and the two-unit character
    // would straddle the end, so it is dropped whole and the dots follow the last d.
    first.description = QString(199, QLatin1Char('d')) + QString::fromUcs4(U"\U0001F40B") + QStringLiteral("more");
    // With no author and no tags, their separators disappear too, and a description within the
    // limit gets no dots.
    Book second = searchBook(2);
    second.description = QStringLiteral("Short.");
    const QString prompt =
        BookSearchRagService::buildPrompt({{first, 0.9}, {second, 0.5}}, QStringLiteral("a sad story about a teacher "));
    // Written out in full because the wording is what the model receives. Title and query keep
    // their outer spaces, as the double space after "[1]" and the space at the end of the query
    // line show, while author and tags are trimmed.
    const QString golden =
        QStringLiteral("The user is searching their personal book library using a natural-language description. "
                       "Below is a numbered list of candidate books (title, author, tags, and a short description "
                       "excerpt).\n"
                       "\n"
                       "[1]  Kokoro \u2014 Natsume Soseki \u2014 Tags: novel \u2014 ")
        + QString(199, QLatin1Char('d'))
        + QStringLiteral("...\n"
                         "[2] Book 2 \u2014 Short.\n"
                         "\n"
                         "User query: a sad story about a teacher \n"
                         "\n"
                         "Reply with ONLY a comma-separated list of the numbers of the books that best match the "
                         "query, most relevant first. If none match, reply with \"none\". Do not include any other "
                         "text.\n");
    EXPECT_EQ(prompt, golden);

    Book plain = searchBook(3);
    // The plain case of the cut: 5000 characters become 200 and three dots.
    plain.description = QString(5000, QLatin1Char('x'));
    EXPECT_TRUE(BookSearchRagService::buildPrompt({{plain, 0.1}}, "q")
                    .contains(QStringLiteral("Book 3 \u2014 ") + QString(200, QLatin1Char('x')) + QStringLiteral("...\n")));
}

TEST(BookSearchPrompt, ParsesTheReplysNumbers)
{
    struct Case
    {
        QString reply;
        int count;
        QList<int> expected;
    };
    // Numbers count from 1 up to count, in the order of the reply. With 5 books, "3, 1, 3, 7"
    // gives 3 and 1: the repeated 3 and the 7 out of range are dropped. Digits are also picked out
    // of a sentence, and a number too large for an integer is skipped without spoiling the ones
    // after it.
    const std::vector<Case> cases{
        {QStringLiteral("3, 1, 3, 7"), 5, {3, 1}},
        {QStringLiteral(" None "), 5, {}},
        {QStringLiteral("None."), 5, {}},
        {QStringLiteral("0, 6"), 5, {}},
        {QStringLiteral("Books 2 and 4."), 5, {2, 4}},
        {QStringLiteral("99999999999999999999, 1"), 5, {1}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(BookSearchRagService::_parseIndices(c.reply, c.count), c.expected) << c.reply.toStdString();
}

TEST_F(SearchWorld, RerankingTakesTheModelsOrderOrKeepsTheCosineOrder)
{
    struct Case
    {
        const char *name;
        std::optional<QByteArray> answer; // none: the server fails
        QStringList expected;
        bool ranked;
    };
    // The same order that candidates(5) produces, so keeping the cosine order means getting the
    // input back unchanged.
    const QStringList cosineOrder{"Book 1", "Book 2", "Book 3", "Book 4", "Book 5"};
    // When the model names books, the rest are left out, so five candidates shrink to two. A reply
    // without a usable number and a failed request both keep all five and report ranked as false,
    // so the caller can tell the two kinds of order apart.
    const std::vector<Case> cases{
        {"3, 1, 3, 7", QByteArray("3, 1, 3, 7"), {"Book 3", "Book 1"}, true},
        {"None", QByteArray("None"), cosineOrder, false},
        {"None.", QByteArray("None."), cosineOrder, false},
        {"a failing request", std::nullopt, cosineOrder, false},
    };
    for (const Case &c : cases) {
        if (c.answer) {
            reply(*c.answer);
        } else {
            server.clearRoutes();
            server.on("POST", "/api/v1/chat", FakeResponse::text(500, "overloaded"));
        }
        BookSearchRagService rag = service();
        const TaskOutcome<BookSearchResult> result = awaitOutcome(rag.rerankWithLLM("sad teacher", candidates(5)));
        // Holds for the failing server as well: the error is absorbed by the service and does not
        // reach the caller.
        ASSERT_TRUE(result.value) << c.name;
        EXPECT_EQ(titles(result.value->items), c.expected) << c.name;
        EXPECT_EQ(result.value->rankedByModel, c.ranked) << c.name;
    }
    // The recorded requests outlast the route changes, so the first one is that of the first case.
    // Searching the dumped body avoids tying the test to where in the request the prompt sits.
    const nlohmann::json body = nlohmann::json::parse(server.requests().first().body.toStdString());
    EXPECT_NE(body.dump().find("User query: sad teacher"), std::string::npos);

    BookSearchRagService rag = service();
    const int before = server.requestCount();
    EXPECT_TRUE(awaitOutcome(rag.rerankWithLLM("q", {})).value->items.empty());
    EXPECT_EQ(server.requestCount(), before) << "no candidates, no request";
}

namespace {

// Answers every question with the vector it is given.
class SearchScanQueryEmbedder final : public TextEmbeddingProvider
{
public:
    explicit SearchScanQueryEmbedder(QVector<double> vector)
        : _vector(std::move(vector))
    {
    }
    QCoro::Task<QVector<double>> embedDocument(QString) override { co_return _vector; }
    QCoro::Task<QVector<double>> embedQuery(QString) override { co_return _vector; }

private:
    QVector<double> _vector;
};

// The cosine as the formula reads, one element after another.
double searchScanPlainCosine(const QVector<double> &query, const std::vector<float> &stored)
{
    if (stored.empty() || size_t(query.size()) != stored.size())
        return 0.0;
    double dot = 0;
    double qq = 0;
    double ss = 0;
    for (size_t i = 0; i < stored.size(); ++i) {
        dot += query[qsizetype(i)] * stored[i];
        qq += query[qsizetype(i)] * query[qsizetype(i)];
        // Widened before multiplying, since the product of two floats would otherwise be rounded
        // to float before it is added. The other two products are double already through the
        // query.
        ss += double(stored[i]) * stored[i];
    }
    if (qq == 0.0 || ss == 0.0)
        return 0.0;
    return dot / (std::sqrt(qq) * std::sqrt(ss));
}

} // namespace

// The scan over a library decoded from one buffer: every book's score is
// the plain cosine (to double precision) and the one public cosine()
// exactly, the order is best first with ties in book order, and books
// without a vector, with one of another length or a zero one are handled as
// before (none: no candidate; the others: 0).
TEST(BookSearchScan, ScoresAndOrderAsThePlainCosine)
{
    // 1027 is 4 times 256 plus 3, so three elements are left over after the full groups of four
    // and an error in handling that remainder would show in the scores.
    constexpr int dimension = 1027; // not a multiple of the sums' four lanes
    // The fixed seed gives the same vectors in every run.
    QRandomGenerator random(7);
    // Values lie between -1 and 1, shifted by the bias. Two vectors that share a positive shift
    // point partly the same way. With 0.5 on both sides the cosine comes out near 0.43, while
    // without a shift on the book's side it stays near 0.
    auto randomVector = [&](double bias) {
        std::vector<float> vector(dimension);
        for (float &value : vector)
            value = float(random.generateDouble() * 2.0 - 1.0 + bias);
        return vector;
    };
    QVector<double> query(dimension);
    for (double &value : query)
        value = random.generateDouble() * 2.0 - 1.0 + 0.5;

    std::vector<Book> books;
    std::vector<std::optional<std::vector<float>>> stored;
    // The first 30 books get the same shift as the query and the later ones none, so the leading
    // scores are well above the bar and come from the first half.
    for (int i = 0; i < 60; ++i) {
        books.push_back(searchBook(i));
        // This is tested first and takes books 3, 13, 23 and so on, six in all. It does not touch
        // the special books 5, 6, 11 and 21, and book 11's vector is already in place when 21
        // copies it.
        if (i % 10 == 3)
            stored.push_back(std::nullopt);
        else if (i == 5)
            stored.push_back(std::vector<float>(dimension, 0.0f));
        else if (i == 6)
            stored.push_back(std::vector<float>(dimension - 1, 1.0f)); // another length
        else if (i == 21)
            stored.push_back(stored[11]); // a tie with book 11
        else
            stored.push_back(randomVector(i < 30 ? 0.5 : 0.0));
    }
    EmbeddingBlobBatch batch;
    // Books without a vector are not appended, so they are absent from the set and not present
    // with an empty vector.
    for (size_t i = 0; i < books.size(); ++i) {
        if (stored[i])
            batch.append(books[i].uuid, EmbeddingBlob::encode(*stored[i]));
    }
    const BookSearchRagService::BookVectors vectors = BookSearchRagService::decodeVectors(std::move(batch));

    // Ranking candidates needs only the embedder, so no AI service is passed.
    BookSearchRagService rag(
        ResolvedEmbeddingProvider{std::make_shared<SearchScanQueryEmbedder>(query), QStringLiteral("test:fixed")},
        nullptr);
    const std::vector<BookSearchCandidate> ranked =
        *awaitOutcome(rag.rankCandidates(QStringLiteral("q"), books, vectors)).value;

    struct Expected
    {
        QString uuid;
        double score;
    };
    std::vector<Expected> expected;
    for (size_t i = 0; i < books.size(); ++i) {
        if (stored[i])
            expected.push_back({books[i].uuid, searchScanPlainCosine(query, *stored[i])});
    }
    // A stable sort leaves equal scores in book order, which is the rule the scan is held to.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Expected &a, const Expected &b) { return a.score > b.score; });
    // Makes sure that the list is the normal one and not the fallback of a single best book. The
    // next check then asks for a full list up to the cap.
    ASSERT_GE(expected.front().score, BookSearchRagService::candidateScore);
    ASSERT_EQ(ranked.size(), size_t(BookSearchRagService::maxCandidates));
    for (size_t i = 0; i < ranked.size(); ++i) {
        EXPECT_EQ(ranked[i].book.uuid, expected[i].uuid) << i;
        // The two sums add their terms in a different order, so they may differ in the last
        // digits. The comparison with cosine() below is exact, because a displayed score must not
        // depend on which path computed it.
        EXPECT_NEAR(ranked[i].score, expected[i].score, 1e-12) << i;
        EXPECT_EQ(ranked[i].score, BookSearchRagService::cosine(query, vectors.value(ranked[i].book.uuid))) << i;
    }
    // Gives the size of the ranked list when the book is not in it, which is what the condition
    // below tests.
    const auto position = [&](const QString &uuid) {
        return std::find_if(ranked.begin(), ranked.end(), [&](const BookSearchCandidate &c) { return c.book.uuid == uuid; })
               - ranked.begin();
    };
    // The tie can be checked only if book 21 made the cut. If it did, book 11 with the same vector
    // must stand directly before it.
    if (position(QStringLiteral("uuid-21")) < qsizetype(ranked.size())) {
        EXPECT_EQ(position(QStringLiteral("uuid-21")), position(QStringLiteral("uuid-11")) + 1);
    }
    // These two score 0 and do not reach the capped list, so they are checked directly.
    EXPECT_EQ(BookSearchRagService::cosine(query, vectors.value(QStringLiteral("uuid-5"))), 0.0);
    EXPECT_EQ(BookSearchRagService::cosine(query, vectors.value(QStringLiteral("uuid-6"))), 0.0);
    EXPECT_FALSE(vectors.contains(QStringLiteral("uuid-3")));
}

// Decoding: the blob batch and whole rows give the same vectors as
// EmbeddingBlob::decode of each blob (trailing bytes dropped, an empty blob
// an empty vector that still counts as a vector), and a later row of the
// same book replaces the earlier one.
TEST(BookSearchScan, DecodingKeepsEveryBlobsWholeFloats)
{
    // Each blob covers one edge. The entry c has six bytes, one whole float and two left over; d
    // has a single byte and so no float; b is empty. The uuid a comes twice, so six blobs make
    // five entries.
    const std::vector<std::pair<QString, QByteArray>> blobs{
        {QStringLiteral("a"), EmbeddingBlob::encode({1.0f, 2.0f, 3.0f})},
        {QStringLiteral("b"), QByteArray()},
        {QStringLiteral("c"), QByteArray::fromHex("0000803f0102")},
        {QStringLiteral("d"), QByteArray::fromHex("01")},
        {QStringLiteral("a"), EmbeddingBlob::encode({-4.0f})},
        {QStringLiteral("e"), EmbeddingBlob::encode({0.5f, -0.25f}) + QByteArray::fromHex("ffff")},
    };
    // The same blobs go in by both routes, as a batch and as rows, because the two overloads must
    // agree.
    EmbeddingBlobBatch batch;
    std::vector<BookMetadataEmbedding> rows;
    for (const auto &[uuid, blob] : blobs) {
        batch.append(uuid, blob);
        BookMetadataEmbedding row;
        row.bookUuid = uuid;
        row.embedding = blob;
        rows.push_back(row);
    }
    const BookSearchRagService::BookVectors fromBatch = BookSearchRagService::decodeVectors(std::move(batch));
    const BookSearchRagService::BookVectors fromRows = BookSearchRagService::decodeVectors(rows);
    for (const BookSearchRagService::BookVectors *vectors : {&fromBatch, &fromRows}) {
        // contains() is asked separately for b and d, since value() alone would not distinguish an
        // empty vector from a missing book.
        EXPECT_EQ(vectors->size(), 5);
        EXPECT_EQ(vectors->value(QStringLiteral("a")), std::vector<float>{-4.0f});
        EXPECT_TRUE(vectors->contains(QStringLiteral("b")));
        EXPECT_TRUE(vectors->value(QStringLiteral("b")).empty());
        EXPECT_EQ(vectors->value(QStringLiteral("c")), std::vector<float>{1.0f});
        EXPECT_TRUE(vectors->contains(QStringLiteral("d")));
        EXPECT_TRUE(vectors->value(QStringLiteral("d")).empty());
        EXPECT_EQ(vectors->value(QStringLiteral("e")), (std::vector<float>{0.5f, -0.25f}));
        EXPECT_FALSE(vectors->contains(QStringLiteral("f")));
    }

    // Copies share the block until one changes.
    BookSearchRagService::BookVectors copy = fromBatch;
    // The new vector is longer than the one it replaces, so it cannot simply be written over the
    // old place. The original must keep its own value.
    copy.insert(QStringLiteral("a"), {7.0f, 8.0f});
    EXPECT_EQ(copy.value(QStringLiteral("a")), (std::vector<float>{7.0f, 8.0f}));
    EXPECT_EQ(fromBatch.value(QStringLiteral("a")), std::vector<float>{-4.0f});
    // A range outside the block is no vector.
    const BookVectorSet outside = BookVectorSet::fromBlock({1.0f, 2.0f}, {{QStringLiteral("x"), 1, 1}, {QStringLiteral("y"), 1, 2}});
    EXPECT_EQ(outside.value(QStringLiteral("x")), std::vector<float>{2.0f});
    EXPECT_FALSE(outside.contains(QStringLiteral("y")));
}
