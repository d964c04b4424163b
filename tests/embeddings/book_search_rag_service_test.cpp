// The library's natural-language search: candidates by cosine with the
// thresholds, the re-ranking prompt, reading the model's reply and the
// re-ranking against a fake LM Studio server.
#include "hashing_test_embedder.h"

#include "core/network/network_http_client.h"
#include "features/ai_context/book_search_rag_service.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/ai_service.h"
#include "support/fake_http_server.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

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
    std::vector<float> vector(HashingTestEmbedder::dimension, 0.0f);
    vector[0] = float(score);
    vector[1] = float(std::sqrt(1.0 - score * score));
    return vector;
}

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

    BookSearchRagService service() { return BookSearchRagService(ResolvedEmbeddingProvider{embedder, "test:hash"}, ai.get()); }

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
    QList<double> twenty;
    for (int i = 0; i < 20; ++i)
        twenty << 0.3 + i * 0.01;
    const std::vector<Case> cases{
        {"0.9 0.5 0.19 0.1", {0.19, 0.9, 0.1, 0.5}, {"Book 1", "Book 3"}},
        {"0.15 0.1: the best alone", {0.1, 0.15}, {"Book 1"}},
        {"twenty at 0.3 or more", twenty, {}},
    };
    for (const Case &c : cases) {
        const std::vector<BookSearchCandidate> ranked = rank(c.scores);
        if (c.expected.isEmpty()) {
            ASSERT_EQ(ranked.size(), 15u) << c.name;
            EXPECT_EQ(ranked.front().book.title, "Book 19") << c.name;
            continue;
        }
        EXPECT_EQ(titles(ranked), c.expected) << c.name;
    }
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
    EXPECT_TRUE(awaitOutcome(rag.rankCandidates("q", books, {})).value->empty());
    EXPECT_EQ(embedder->queryCalls, 1);
    // Vectors of another length score 0 rather than failing.
    vectors.insert(QStringLiteral("uuid-0"), std::vector<float>{1.0f, 2.0f});
    EXPECT_EQ(titles(*awaitOutcome(rag.rankCandidates("q", books, vectors)).value), (QStringList{"Book 1"}));
}

TEST(BookSearchPrompt, MatchesTheGoldenText)
{
    Book first = searchBook(1);
    first.title = QStringLiteral(" Kokoro");
    first.author = QStringLiteral(" Natsume Soseki ");
    first.tags = QStringLiteral(" novel ");
    first.description = QString(199, QLatin1Char('d')) + QString::fromUcs4(U"\U0001F40B") + QStringLiteral("more");
    Book second = searchBook(2);
    second.description = QStringLiteral("Short.");
    const QString prompt =
        BookSearchRagService::buildPrompt({{first, 0.9}, {second, 0.5}}, QStringLiteral("a sad story about a teacher "));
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
    const QStringList cosineOrder{"Book 1", "Book 2", "Book 3", "Book 4", "Book 5"};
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
        ASSERT_TRUE(result.value) << c.name;
        EXPECT_EQ(titles(result.value->items), c.expected) << c.name;
        EXPECT_EQ(result.value->rankedByModel, c.ranked) << c.name;
    }
    const nlohmann::json body = nlohmann::json::parse(server.requests().first().body.toStdString());
    EXPECT_NE(body.dump().find("User query: sad teacher"), std::string::npos);

    BookSearchRagService rag = service();
    const int before = server.requestCount();
    EXPECT_TRUE(awaitOutcome(rag.rerankWithLLM("q", {})).value->items.empty());
    EXPECT_EQ(server.requestCount(), before) << "no candidates, no request";
}
