// quorvel-aictl agent-tool, agent-prompt and agent-ask, run as a program:
// on the five-chapter book as a file and as a library book with highlights,
// on a fixture book, and agent-ask against a local provider on a fake
// server speaking the OpenAI-compatible wire format.
#include "agent_test_book.h"

#include "core/database/app_database.h"
#include "support/fake_http_server.h"
#include "support/fixture_books.h"
#include "support/temp_documents.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

namespace {

// The program is looked for beside the test binary. The tests skip when it isn't there, so they
// also run in builds without it.
QString agentToolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-aictl");
}

// What one run left behind. exitCode stays -1 and the rest stays empty when the program did not
// start or ran out of time.
struct AgentToolRun
{
    int exitCode = -1;
    QByteArray out;
    std::vector<nlohmann::ordered_json> lines;
};

// Runs the program to its end with its own home folder and splits what it printed into JSON lines.
// Only standard output is kept.
AgentToolRun runAgentTool(const QString &home, const QStringList &args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Taken out so that a developer's own credentials can't change what the program does.
    env.remove(QStringLiteral("QUORVEL_ID_TOKEN"));
    env.remove(QStringLiteral("QUORVEL_AI_KEY"));
    process.setProcessEnvironment(env);
    process.start(agentToolPath(), QStringList{QStringLiteral("--home"), home} + args);
    AgentToolRun run;
    // Also false when the program could not be started. A program still running after 60 seconds
    // is killed when process is destroyed.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitCode();
    run.out = process.readAllStandardOutput();
    // Parsed with exceptions off: a line that isn't JSON becomes a discarded value instead of
    // ending the test. agent-prompt prints plain text, so its callers look at out and not at
    // lines.
    for (const QByteArray &line : run.out.split('\n'))
        if (!line.trimmed().isEmpty())
            run.lines.push_back(nlohmann::ordered_json::parse(line.toStdString(), nullptr, false));
    return run;
}

// The file is closed when this returns, so the bytes are on disk before the program opens the
// path.
QString writeAgentBook(const QString &folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("lantern.epub"));
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(agent_test::bookBytes(agent_test::fiveChapters()));
    return path;
}

// The part of a chat completion that carries the reply:
// {"choices":[{"message":{"role":"assistant","content":"..."}}]}.
QByteArray completion(const QString &content)
{
    nlohmann::ordered_json body;
    body["choices"] = nlohmann::ordered_json::array({{{"message", {{"role", "assistant"}, {"content", content.toStdString()}}}}});
    return QByteArray::fromStdString(body.dump());
}

} // namespace

// Output is one line with the tool's result, then one line for each reference it minted. Exit code
// 1 is for calls that could not be run, while a refusal by the tool itself exits with 0.
TEST(AictlAgentTool, RunsOneToolAndPrintsItsReferences)
{
    if (!QFileInfo::exists(agentToolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    TempDocuments home;
    const QString book = writeAgentBook(home.root());

    // max_results 2 mints two ids, so three lines are expected. Titles read "Part 2" for index 1
    // because the program takes them from the documents, not from the test's title table.
    const AgentToolRun searched = runAgentTool(
        home.root(), {"agent-tool", book, "search_text", R"({"query": "Halvek", "max_results": 2})", "--current-chapter", "4"});
    ASSERT_EQ(searched.exitCode, 0) << searched.out.toStdString();
    ASSERT_EQ(searched.lines.size(), 3u);
    EXPECT_EQ(searched.lines[0].dump(),
              R"({"query":"Halvek","match_count":2,"matches":[{"ref":"p1","chapter_index":1,"chapter_title":"Part 2",)"
              R"("text":"Halvek arrives at the gate."},{"ref":"p2","chapter_index":1,"chapter_title":"Part 2",)"
              R"("text":"Halvek waits by the wall until morning comes."}]})");
    EXPECT_EQ(searched.lines[1].dump(), R"({"id":"p1","chapterPath":"OEBPS/c2.xhtml","nodeId":"OEBPS/c2.xhtml_1",)"
                                        R"("chapterTitle":"Part 2","snippet":"Halvek arrives at the gate."})");

    // The guard's refusal is a tool result like others, hence exit code 0. It mints no reference,
    // so there is a single line.
    const AgentToolRun guarded = runAgentTool(home.root(), {"agent-tool", book, "read_paragraphs",
                                                            R"({"chapter_index": 3})", "--guard", "--current-chapter", "1"});
    EXPECT_EQ(guarded.exitCode, 0);
    ASSERT_EQ(guarded.lines.size(), 1u);
    EXPECT_EQ(guarded.lines[0]["error"], "spoiler_protected");

    // Arguments must be a JSON object: a list, broken JSON and a bare string are each refused with
    // one error line.
    for (const char *bad : {"[1]", "not json", "\"text\""}) {
        const AgentToolRun refused = runAgentTool(home.root(), {"agent-tool", book, "get_toc", bad});
        EXPECT_EQ(refused.exitCode, 1) << bad;
        ASSERT_EQ(refused.lines.size(), 1u);
        EXPECT_TRUE(refused.lines[0].contains("error"));
    }
    const AgentToolRun unknown = runAgentTool(home.root(), {"agent-tool", book, "open_door"});
    EXPECT_EQ(unknown.exitCode, 1);
    const AgentToolRun missing = runAgentTool(home.root(), {"agent-tool", home.root() + "/none", "get_toc"});
    EXPECT_EQ(missing.exitCode, 1);
    // at(0) throws when nothing was printed, where [0] would read past the end.
    EXPECT_TRUE(missing.lines.at(0)["error"].get<std::string>().find("No file or library book") != std::string::npos);

    // The prompts as text.
    const AgentToolRun prompt = runAgentTool(home.root(), {"agent-prompt", book, "--guard"});
    EXPECT_EQ(prompt.exitCode, 0);
    EXPECT_TRUE(prompt.out.contains("You are working inside the book \"Lantern Road\". You do not know"));
    EXPECT_TRUE(prompt.out.contains("Spoiler protection is ON"));
    const AgentToolRun classification = runAgentTool(home.root(), {"agent-prompt", book, "--classification"});
    EXPECT_TRUE(classification.out.startsWith("Classify this book as fiction or non-fiction."));
    // The sample starts with the rain chapter at index 2, not with the opening of the book.
    EXPECT_TRUE(classification.out.contains("Opening sample:\nRain fell on roof 0."));
}

// Fills the library in this process, then has the program find the book by uuid and read its
// highlights from the same storage.
TEST(AictlAgentTool, ALibraryBookShowsItsHighlights)
{
    if (!QFileInfo::exists(agentToolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    TempDocuments home;
    const QString book = writeAgentBook(home.root());
    {
        // Database and manager live in an inner block, so both are gone before the program is
        // started.
        AppDatabase db(AppDatabase::openConnection());
        BooksCompanion others;
        others.userId = QStringLiteral("guest");
        others.author = std::optional<QString>(QStringLiteral("Mara Quill"));
        db.addBook(BooksCompanion::insert(QStringLiteral("uuid-lantern"), QStringLiteral("Lantern Road"), book,
                                          QStringLiteral("epub"), others));
        HighlightManager highlights;
        QCoro::waitFor(highlights.init(&db, QStringLiteral("guest")));
        // c5.xhtml is the fifth chapter, which the tool reports as chapter_index 4. The uuid must
        // equal the book's, as highlights are picked by it.
        highlights.addHighlight(QStringLiteral("OEBPS/c5.xhtml"), QStringLiteral("OEBPS/c5.xhtml_1"), 0,
                                QStringLiteral("OEBPS/c5.xhtml_1"), 6, HighlightManager::kDefaultColor,
                                QStringLiteral("uuid-lantern"), QStringLiteral("Halvek"), std::nullopt,
                                QStringLiteral("back again"));
    }
    // A uuid in place of a path. No reading position is given either, and the book info below
    // shows chapter 0.
    const AgentToolRun listed = runAgentTool(home.root(), {"agent-tool", "uuid-lantern", "get_highlights"});
    ASSERT_EQ(listed.exitCode, 0) << listed.out.toStdString();
    EXPECT_EQ(listed.lines.at(0).dump(),
              R"({"highlight_count":1,"highlights":[{"ref":"p1","chapter_index":4,"chapter_title":"Part 5",)"
              R"("text":"Halvek","note":"back again"}]})");
    const AgentToolRun info = runAgentTool(home.root(), {"agent-tool", "uuid-lantern", "get_book_info"});
    // The library entry has an author but no language, so the language key is missing from the
    // result.
    EXPECT_EQ(info.lines.at(0).dump(), R"({"title":"Lantern Road","author":"Mara Quill","total_chapters":5,)"
                                       R"("current_chapter_index":0,"highlight_count":1,"spoiler_guard_active":false})");
}

// Plays two questions against a scripted server and checks both the printed events and the
// requests that were sent.
TEST(AictlAgentTool, AsksALocalProviderTurnByTurn)
{
    if (!QFileInfo::exists(agentToolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    TempDocuments home;
    const QString book = writeAgentBook(home.root());
    FakeHttpServer server;
    const QString fence = QStringLiteral("```");
    // The replies are used in this order, one for each request: the book's classification, a
    // search, a request for access, the first answer and the second answer. Another request in
    // between would shift those after it.
    for (const QString &reply :
         {QStringLiteral("fiction"),
          QStringLiteral("Let me search.\n") + fence + QStringLiteral("tool_call\n{\"tool\": \"search_text\", \"args\": "
                                                                      "{\"query\": \"Halvek\"}}\n") + fence,
          fence + QStringLiteral("tool_call\n{\"tool\": \"request_unread_access\", \"args\": {\"reason\": \"The end.\"}}\n")
              + fence,
          QStringLiteral("Halvek arrives at the gate [p1]."), QStringLiteral("Nothing more.")})
        server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"),
                  FakeResponse::json(200, completion(reply)));
    // The base URL ends in /v1, and the program adds /chat/completions to reach the route set up
    // above.
    const QStringList provider = {"--provider", "ollama", "--model", "llama3", "--base-url",
                                  server.baseUrl().toString() + "/v1"};
    // --allow stands in for the reader's consent. The two trailing texts are separate questions in
    // one conversation.
    const AgentToolRun asked = runAgentTool(
        home.root(), QStringList{"agent-ask", book, "--current-chapter", "1", "--allow"} + provider
                         + QStringList{"Who is Halvek?", "Anything else?"});
    ASSERT_GE(asked.lines.size(), 8u) << asked.out.toStdString();
    QStringList kinds;
    for (const auto &line : asked.lines)
        kinds << QString::fromStdString(line["event"].get<std::string>());
    // The permission event falls between the start and the finish of its tool call, since the tool
    // waits for the decision before it returns.
    EXPECT_EQ(kinds, (QStringList{"commentary", "commentary", "toolCallStarted", "toolCallFinished", "toolCallStarted",
                                  "permission", "toolCallFinished", "answer", "answer"}));
    // At chapter 1 the two hits there are shown and the one in chapter 4 is withheld, though
    // --guard was not passed: the guard is on in this run after the "fiction" reply.
    EXPECT_EQ(asked.lines[3]["result"]["match_count"], 2);
    EXPECT_EQ(asked.lines[3]["result"]["unread_chapters"]["withheld_match_count"], 1);
    EXPECT_EQ(asked.lines[5]["reason"], "The end.");
    EXPECT_EQ(asked.lines[6]["result"]["status"], "granted");
    EXPECT_EQ(asked.lines[7]["answer"], "Halvek arrives at the gate [p1].");
    EXPECT_EQ(asked.lines[8]["answer"], "Nothing more.");
    EXPECT_EQ(asked.exitCode, 0);

    // The requests: thinking disabled, the prompt and acknowledgement first.
    const QList<RecordedRequest> requests = server.requests();
    // Request 0 is the classification, so the first question is in request 1 and the search result
    // goes back with request 2.
    ASSERT_EQ(requests.size(), 5);
    const auto sent = nlohmann::ordered_json::parse(requests[1].body.toStdString());
    ASSERT_GE(sent["messages"].size(), 3u);
    EXPECT_EQ(sent["messages"][0]["role"], "user");
    EXPECT_NE(sent["messages"][0]["content"].dump().find("You are a careful, curious reading companion"),
              std::string::npos);
    // The instructions travel as a user message that the assistant has acknowledged, so the
    // question itself comes last.
    EXPECT_EQ(sent["messages"][1]["role"], "assistant");
    EXPECT_EQ(sent["messages"].back()["content"].dump().find("Who is Halvek?") != std::string::npos, true);
    const auto third = nlohmann::ordered_json::parse(requests[2].body.toStdString());
    // A tool result is sent as the latest message, under the header that agentToolResultMessage
    // writes.
    EXPECT_NE(third["messages"].back()["content"].dump().find("[TOOL_RESULT search_text]"), std::string::npos);
}

// Runs the program on a full-length book. The checks are on counts and not on exact text.
TEST(AictlAgentTool, SearchesAFixtureBook)
{
    // Skips the test when the fixture books are not there.
    QUORVEL_SKIP_WITHOUT_FIXTURES();
    if (!QFileInfo::exists(agentToolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    TempDocuments home;
    const QString book = home.copyFixture(QStringLiteral("books/epub/Metamorphosis-jackson.epub"));
    ASSERT_FALSE(book.isEmpty());
    // 99 is past the last chapter; the program must accept it and still search.
    const AgentToolRun searched = runAgentTool(
        home.root(), {"agent-tool", book, "search_text", R"({"query": "Gregor", "max_results": 3})", "--current-chapter", "99"});
    ASSERT_EQ(searched.exitCode, 0) << searched.out.toStdString();
    // One result line and three reference lines, as the three matches lie in different paragraphs.
    ASSERT_EQ(searched.lines.size(), 4u);
    EXPECT_EQ(searched.lines[0]["match_count"], 3);
    const AgentToolRun read = runAgentTool(home.root(), {"agent-tool", book, "read_paragraphs",
                                                         R"({"chapter_index": 3, "count": 30})"});
    ASSERT_EQ(read.exitCode, 0);
    // Only asks that the chapter has paragraphs at all, so the test doesn't depend on how the book
    // is split up.
    EXPECT_GT(read.lines[0]["paragraph_count_in_chapter"].get<int>(), 0);
}
