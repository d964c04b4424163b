// quorvel-aictl search-books and annotation-prompt, run as a program on a
// database under a temporary home; the embedder (OpenAI) and the chat model
// (LM Studio) are fake servers on 127.0.0.1.
#include "core/database/app_database.h"
#include "support/fake_http_server.h"
#include "support/temp_documents.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// Starts the built command-line program as a child process on a database the test fills first,
// then checks its exit code and the JSON it prints, one value to a line. Each test stores books or
// annotations, scripts the fake server's replies and passes the home folder and server addresses
// as arguments. Scripted vectors are matched to requests by order alone, so they must follow the
// order in which the program embeds texts. Exit code 0 is success, 1 an annotation id that is not
// found and 2 bad arguments. Both tests are skipped when the program is not beside the test
// binary.
QString libraryToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-aictl");
}

struct LibraryToolRun
{
    // Stays -1 unless the program ran to its end, so a run that never started or hung cannot pass
    // a check for 0, 1 or 2.
    int exitCode = -1;
    std::vector<nlohmann::json> lines;
};

LibraryToolRun runLibraryTool(const QString &home, const QStringList &args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUORVEL_AI_KEY"), QStringLiteral("sk-test"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    // Global options come first: --home is put ahead of args, and a caller's --openai-base in turn
    // stands before the subcommand name.
    process.start(libraryToolPath(), QStringList{QStringLiteral("--home"), home} + args);
    LibraryToolRun run;
    // False both when the program could not start and when it still runs after 60 seconds; the
    // caller then gets -1 and no lines.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitCode();
    // With exceptions off, a line that is not JSON becomes a discarded value that still takes a
    // place in lines, so stray output shows up as a wrong count.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            run.lines.push_back(nlohmann::json::parse(line.toStdString(), nullptr, false));
    return run;
}

// The vector is pasted in as JSON text: "[1,0]" gives {"data":[{"embedding":[1,0]}]}.
FakeResponse libraryEmbedding(const char *vector)
{
    return FakeResponse::json(200, QByteArray(R"({"data":[{"embedding":)") + vector + "}]}");
}

} // namespace

TEST(AictlLibraryRetrievalTool, SearchBooksEmbedsRanksAndReranks)
{
    if (!QFileInfo::exists(libraryToolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    TempDocuments docs;
    {
        // The inner block destroys this object before the program opens the database itself. docs
        // must already exist, because its root is what the program later gets as --home.
        AppDatabase db(AppDatabase::openConnection());
        for (const QString title : {"Sea", "Desert", "Harbour"}) {
            BooksCompanion others;
            others.userId = QStringLiteral("guest");
            db.addBook(BooksCompanion::insert("uuid-" + title, title, "/b/" + title, "epub", others));
        }
    }
    FakeHttpServer server;
    // The three books in library order, then the question.
    for (const char *vector : {"[1,0]", "[0,1]", "[0.8,0.6]", "[1,0]"})
        server.on("POST", "/v1/embeddings", libraryEmbedding(vector));
    // Against the question the cosines are 1 for Sea, 0 for Desert and 0.8 for Harbour, so Desert
    // is no candidate. In this reply 2 is a position counted from 1, which is Harbour, and 9 lies
    // past the end of the list and is ignored.
    server.on("POST", "/api/v1/chat", FakeResponse::json(200, R"({"output":[{"type":"message","content":"2, 9"}]})"));
    const QStringList common{"--openai-base", server.url("/v1").toString(), "search-books", "--embed-provider",
                             "openai", "--embed-model", "text-embedding-3-small", "--provider", "lmStudio",
                             "--model", "qwen3", "--base-url", server.baseUrl().toString()};
    const LibraryToolRun run = runLibraryTool(docs.root(), common + QStringList{"the sea"});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    const nlohmann::json &out = run.lines[0];
    EXPECT_EQ(out["embedded"], 3);
    ASSERT_EQ(out["candidates"].size(), 2u) << out.dump();
    EXPECT_EQ(out["candidates"][0]["title"], "Sea");
    EXPECT_NEAR(out["candidates"][0]["score"].get<double>(), 1.0, 1e-6);
    EXPECT_EQ(out["candidates"][1]["title"], "Harbour");
    EXPECT_EQ(out["reranked"], true);
    ASSERT_EQ(out["results"].size(), 1u);
    EXPECT_EQ(out["results"][0]["uuid"], "uuid-Harbour");
    EXPECT_EQ(server.requestCount(), 5);

    // A second search finds every vector stored: only the question is embedded.
    server.clearRoutes();
    server.on("POST", "/v1/embeddings", libraryEmbedding("[0,1]"));
    // A reply that names no position leaves reranked false and the results in cosine order: Desert
    // 1, Harbour 0.6, Sea 0.
    server.on("POST", "/api/v1/chat", FakeResponse::json(200, R"({"output":[{"type":"message","content":"none"}]})"));
    const LibraryToolRun again = runLibraryTool(docs.root(), common + QStringList{"sand"});
    ASSERT_EQ(again.exitCode, 0);
    // This counts books that have a vector, not requests: it is still 3, while the server's total
    // grows only by the question and the chat, 5 + 2 = 7.
    EXPECT_EQ(again.lines[0]["embedded"], 3);
    EXPECT_EQ(again.lines[0]["reranked"], false);
    EXPECT_EQ(again.lines[0]["results"][0]["title"], "Desert");
    EXPECT_EQ(server.requestCount(), 7);

    // No query, then an unknown provider name: both are usage errors.
    EXPECT_EQ(runLibraryTool(docs.root(), {"search-books"}).exitCode, 2);
    EXPECT_EQ(runLibraryTool(docs.root(), {"search-books", "--embed-provider", "nope", "q"}).exitCode, 2);
}

TEST(AictlLibraryRetrievalTool, AnnotationPromptRanksTheGivenAnnotations)
{
    if (!QFileInfo::exists(libraryToolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    TempDocuments docs;
    {
        AppDatabase db(AppDatabase::openConnection());
        BooksCompanion others;
        others.userId = QStringLiteral("guest");
        others.author = QStringLiteral("Herman Melville");
        db.addBook(BooksCompanion::insert("uuid-moby", "Moby-Dick", "/b/m", "epub", others));
        for (const auto &[id, text] : {std::pair{"h1", "Call me Ishmael."}, std::pair{"h2", "The whale rose."}}) {
            AnnotationsCompanion annotation;
            annotation.bookUuid = QStringLiteral("uuid-moby");
            annotation.highlightedText = QString::fromUtf8(text);
            annotation.userId = QStringLiteral("guest");
            db.insert(db.annotations(), AnnotationsCompanion::insert(QString::fromUtf8(id), "highlight", annotation));
        }
    }
    // Here the question is embedded first, unlike in search-books. h1 scores 0. The vector of h2
    // has unit length (0.81 + 0.19 = 1), so its first coordinate, 0.9, is its cosine.
    FakeHttpServer server;
    // The question, then h1 and h2.
    for (const char *vector : {"[1,0]", "[0,1]", "[0.9,0.43588989]"})
        server.on("POST", "/v1/embeddings", libraryEmbedding(vector));
    const QStringList common{"--openai-base", server.url("/v1").toString(), "annotation-prompt", "--embed-provider",
                             "openai", "--embed-model", "text-embedding-3-small"};
    const LibraryToolRun run = runLibraryTool(docs.root(), common + QStringList{"--annotations", "h1,h2", "Whales?"});
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1u);
    const nlohmann::json &out = run.lines[0];
    ASSERT_EQ(out["matches"].size(), 1u) << out.dump();
    EXPECT_EQ(out["matches"][0]["annotationId"], "h2");
    EXPECT_EQ(out["matches"][0]["part"], "target_text");
    EXPECT_NEAR(out["matches"][0]["score"].get<double>(), 0.9, 1e-6);
    EXPECT_EQ(out["fallback"], false);
    // The text of h2 stands here twice: as the annotation's target text and as the matched chunk
    // under its part tag.
    EXPECT_EQ(out["prompt"], "Use the following semantically matched annotations as context for this request:\n\n"
                             "[1] Moby-Dick\nAuthor: Herman Melville\nTarget text: The whale rose.\n"
                             "target_text: The whale rose.\n\nUser request:\nWhales?");

    // The embedder failing: every annotation goes in.
    server.clearRoutes();
    server.on("POST", "/v1/embeddings", FakeResponse::json(500, R"({"error":"down"})"));
    const LibraryToolRun fallback = runLibraryTool(docs.root(), common + QStringList{"--annotations", "h1", "Who?"});
    // An embedder error does not fail the run. The prompt then says "selected" instead of
    // "semantically matched", has no tagged chunk line and puts two more line breaks before the
    // request.
    ASSERT_EQ(fallback.exitCode, 0);
    EXPECT_EQ(fallback.lines[0]["fallback"], true);
    EXPECT_EQ(fallback.lines[0]["prompt"], "Use the following selected annotations as context for this request:\n\n"
                                           "[1] Moby-Dick\nAuthor: Herman Melville\nTarget text: Call me Ishmael.\n"
                                           "\nUser request:\n\n\nWho?");
    EXPECT_EQ(runLibraryTool(docs.root(), common + QStringList{"--annotations", "nope", "Who?"}).exitCode, 1);
}
