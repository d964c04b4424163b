// quorvel-aictl session-ask and sessions, run as a program against a local
// provider on a fake server and the app database under --home.

#include "core/database/app_database.h"
#include "core/database/query_executor.h"
#include "support/fake_http_server.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <map>

using namespace std::chrono_literals;
using Json = nlohmann::json;

namespace {

// The tool is expected beside the test program; the tests skip themselves when it is not there.
QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-aictl");
}

// What one run of the tool left behind: its exit code and its output, parsed line by line. The
// code stays -1 when the process did not finish in time.
struct ToolRun
{
    int exitCode = -1;
    std::vector<Json> lines;

    // Needs at least one line. In the session-ask runs this is the row printed after the chunks.
    const Json &last() const { return lines.back(); }
    // Collects the streamed pieces in printed order and passes over lines without a "chunk" key,
    // such as the closing row.
    QStringList chunks() const
    {
        QStringList out;
        for (const Json &line : lines)
            if (line.contains("chunk"))
                out << QString::fromStdString(line["chunk"].get<std::string>());
        return out;
    }
};

ToolRun runTool(const QString &home, const QStringList &args)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Credentials from the surrounding environment would change which provider or user the tool
    // works with, so they are removed for the child process.
    env.remove(QStringLiteral("QUORVEL_ID_TOKEN"));
    env.remove(QStringLiteral("QUORVEL_AI_KEY"));
    process.setProcessEnvironment(env);
    process.start(toolPath(), QStringList{QStringLiteral("--home"), home} + args);
    ToolRun run;
    // After a minute the run is given up with exit code -1 and no lines; the QProcess destructor
    // then ends a process that still runs.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitCode();
    // Parsing is told not to throw: a line that is not JSON becomes a discarded value in the list,
    // and the checks of the test then fail on it.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            run.lines.push_back(Json::parse(line.toStdString(), nullptr, false));
    return run;
}

// One event of a chat completion stream, closed by its blank line. The text is pasted in without
// escaping, so it must hold no quotes or backslashes.
QByteArray toolDelta(const QByteArray &text)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

} // namespace

// Runs the tool several times on one home directory. The later listings depend on the rows the
// earlier runs stored, so the order of the steps matters.
TEST(AictlSessionTool, AsksFollowsUpStopsAndListsTheStoredSessions)
{
    if (!QFileInfo::exists(toolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    QTemporaryDir home;
    FakeHttpServer server;
    const QByteArray body = toolDelta("Because ") + toolDelta("猫 sat.") + "data: [DONE]\n\n";
    // The first piece ends after 40 bytes: 39 bytes come before the text, so the cut falls behind
    // the "B" of "Because" and the tool has to join the pieces before it can read the event.
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), FakeResponse::sse(body, {40}, 5ms));
    const QStringList provider = {"--provider", "ollama", "--model", "llama3", "--base-url",
                                  server.baseUrl().toString() + "/v1"};

    // The chapter is given with a fragment, "#p2", which the stored chapterPath no longer has.
    // Both ends are written as node and offset, so "c1_2:4" becomes node "c1_2" at offset 4.
    const ToolRun asked = runTool(home.path(), QStringList{"session-ask", "--book", "book-1", "--selected", "The cat sat.",
                                                           "--chapter", "text/c1.xhtml#p2", "--start", "c1_2:4",
                                                           "--end", "c1_2:7", "--follow-up", "And then?"}
                                                   + provider + QStringList{"Why?"});
    ASSERT_EQ(asked.exitCode, 0);
    ASSERT_FALSE(asked.lines.empty());
    // The body is streamed twice, once for the question and once for the follow-up, and the chunks
    // of both answers are printed.
    EXPECT_EQ(asked.chunks().join(QString()), QStringLiteral("Because 猫 sat.Because 猫 sat."));
    const Json &row = asked.last();
    EXPECT_EQ(row["bookUuid"], "book-1");
    EXPECT_EQ(row["userId"], "guest");
    EXPECT_EQ(row["chapterPath"], "text/c1.xhtml");
    EXPECT_TRUE(row["error"].is_null());
    EXPECT_EQ(row["session"]["promptTemplateName"], "Custom Select Prompt");
    EXPECT_EQ(row["session"]["isMultiTurnChat"], true);
    EXPECT_EQ(row["session"]["start"], Json::parse(R"({"nodeId":"c1_2","offset":4,"character":null,"charIndex":null})"));
    ASSERT_EQ(row["session"]["messages"].size(), 4u);
    // The stored turn keeps the selection in its composed form; the response text below shows only
    // the typed "Why?".
    EXPECT_EQ(row["session"]["messages"][0]["content"], "Selected Context:\n\"\"\"\nThe cat sat.\n\"\"\"\n\nWhy?");
    EXPECT_EQ(row["response"], "User:\nWhy?\n\n---\n\nAI:\nBecause 猫 sat.\n\n---\n\nUser:\nAnd then?\n\n---\n\nAI:\n"
                               "Because 猫 sat.");
    // The first request carried no history, the follow-up the first two turns.
    ASSERT_EQ(server.requestCount(), 2);

    // A stop after the first chunk; then a regenerate that answers in full.
    server.clearRoutes();
    // The cut now lies exactly after the first event and the rest comes 300 ms later, which leaves
    // time to stop after one chunk.
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"),
              FakeResponse::sse(body, {int(toolDelta("Because ").size())}, 300ms));
    const ToolRun stopped = runTool(home.path(), QStringList{"--user", "u1", "session-ask", "--book", "book-1",
                                                             "--stop-after", "1", "--template", "Explain"}
                                                     + provider + QStringList{"Explain it"});
    ASSERT_EQ(stopped.exitCode, 0);
    EXPECT_EQ(stopped.chunks(), QStringList{"Because "});
    EXPECT_EQ(stopped.last()["userId"], "u1");
    // A template session with a single answer has no "User:" or "AI:" heads, so the text is the
    // trimmed chunk and the stop note alone.
    EXPECT_EQ(stopped.last()["response"], "Because\n\n[Generation stopped by user]");

    // A failing provider: exit 1, the row is still printed.
    server.clearRoutes();
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), FakeResponse::text(500, "model crashed"));
    const ToolRun failed = runTool(home.path(), QStringList{"session-ask", "--book", "book-1"} + provider
                                                    + QStringList{"--regenerate", "Hi"});
    EXPECT_EQ(failed.exitCode, 1);
    ASSERT_FALSE(failed.lines.empty());
    ASSERT_TRUE(failed.last()["error"].is_string());
    // The user's text for the failure is stored beside the answer, not in it.
    EXPECT_EQ(failed.last()["response"].get<std::string>().find("Details: "), std::string::npos);
    const auto &failedAnswer = failed.last()["session"]["messages"].back();
    ASSERT_TRUE(failedAnswer.contains("error"));
    EXPECT_NE(failedAnswer["error"].get<std::string>().find("Details: "), std::string::npos);

    // An undecodable row of the guest, listed with its error.
    {
        // Opened in a block of its own, so this connection is closed before the next run of the
        // tool reads the same file.
        AppDatabase db(QueryExecutor::forFile(home.path() + QStringLiteral("/.local/share/quorvel/quorvel.sqlite")));
        db.upsertAiChatSessionRecord(AiChatSessionRecordsCompanion::insert(
            QStringLiteral("broken"), QStringLiteral("[1]"),
            AiChatSessionRecordsCompanion{.bookUuid = QStringLiteral("book-1"), .userId = QStringLiteral("guest")}));
    }
    // Without --user the tool lists for the guest, the same user the first run stored its row for.
    const ToolRun listed = runTool(home.path(), {"sessions", "--book", "book-1"});
    ASSERT_EQ(listed.exitCode, 0);
    ASSERT_EQ(listed.lines.size(), 3u); // the asked, the failed and the broken one; u1's is not the guest's
    std::map<std::string, Json> byId; // rows made in one second may list in either order
    for (const Json &line : listed.lines)
        byId[line["id"].get<std::string>()] = line;
    const Json &first = byId[row["id"].get<std::string>()];
    EXPECT_EQ(first["chapterPath"], "text/c1.xhtml");
    EXPECT_TRUE(first["createdAt"].is_string());
    EXPECT_TRUE(first["updatedAt"].is_string());
    // The session read back from the database equals the one printed when it was made, so storing
    // loses nothing.
    EXPECT_EQ(first["session"], row["session"]);
    EXPECT_TRUE(byId.count(failed.last()["id"].get<std::string>()));
    // A row that cannot be decoded is listed with an error in place of its session and does not
    // end the listing.
    EXPECT_TRUE(byId["broken"].contains("error"));
    EXPECT_FALSE(byId["broken"].contains("session"));

    const ToolRun ofU1 = runTool(home.path(), {"--user", "u1", "sessions", "--book", "book-1"});
    ASSERT_EQ(ofU1.lines.size(), 1u);
    EXPECT_EQ(ofU1.lines[0]["id"], stopped.last()["id"]);

    // A start without an end, and a listing without a book, give 2, apart from the 1 of a failing
    // provider.
    EXPECT_EQ(runTool(home.path(), {"session-ask", "--book", "b", "--start", "x:1", "Q"}).exitCode, 2);
    EXPECT_EQ(runTool(home.path(), {"sessions"}).exitCode, 2);
}

// A regenerate whose provider fails keeps the earlier answer, stored with
// the failure beside it (exit 1).
TEST(AictlSessionTool, AFailedRegenerateKeepsTheEarlierAnswer)
{
    if (!QFileInfo::exists(toolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    QTemporaryDir home;
    FakeHttpServer server;
    const QByteArray body = toolDelta("Because ") + toolDelta("猫 sat.") + "data: [DONE]\n\n";
    // Both answers are registered for one route and used in turn: the first request gets the
    // stream, the regenerate gets the 500.
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), FakeResponse::sse(body, {}, 5ms));
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), FakeResponse::text(500, "model crashed"));
    // --regenerate takes no value; "Why?" after it is the question.
    const ToolRun run = runTool(home.path(), QStringList{"session-ask", "--book", "book-1", "--provider", "ollama",
                                                         "--model", "llama3", "--base-url",
                                                         server.baseUrl().toString() + "/v1",
                                                         "--regenerate", "Why?"});
    EXPECT_EQ(run.exitCode, 1);
    // One request for the answer and one for the regenerate: the failed one is not tried again.
    EXPECT_EQ(server.requestCount(), 2);
    ASSERT_FALSE(run.lines.empty());
    const Json &row = run.last();
    EXPECT_TRUE(row["error"].is_string());
    // The display text carries no trace of the failure, which sits only in the answer's "error"
    // field.
    EXPECT_EQ(row["response"], "User:\nWhy?\n\n---\n\nAI:\nBecause 猫 sat.");
    const Json &answer = row["session"]["messages"].back();
    EXPECT_EQ(answer["content"], "Because 猫 sat.");
    ASSERT_TRUE(answer.contains("error"));
    EXPECT_NE(answer["error"].get<std::string>().find("model crashed"), std::string::npos);
}
