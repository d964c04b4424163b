// quorvel-aictl prompt, templates and sync, run as a program.

#include "support/fake_http_server.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// The tool is looked up in the folder of the test executable, so both have to be built into the
// same place. Qt can give that folder only once a QCoreApplication exists.
QString aictlPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-aictl");
}

struct AictlRun
{
    // Stays -1 when the process does not finish, which matches none of the exit codes 0, 1 and 2
    // expected below.
    int exitCode = -1;
    nlohmann::json out;
};

AictlRun runAictl(const QString &home, const QStringList &args, const QString &token = {})
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A token set in the developer's own shell would otherwise be inherited and could turn the
    // signed-out sync into a signed-in one.
    env.remove(QStringLiteral("QUORVEL_ID_TOKEN"));
    if (!token.isEmpty())
        env.insert(QStringLiteral("QUORVEL_ID_TOKEN"), token);
    process.setProcessEnvironment(env);
    process.start(aictlPath(), QStringList{QStringLiteral("--home"), home} + args);
    AictlRun run;
    // The wait also returns false when the program could not be started; out is then a null JSON
    // value.
    if (!process.waitForFinished(60000))
        return run;
    run.exitCode = process.exitCode();
    // With exceptions turned off, output that is not JSON gives a discarded value. Its contains()
    // is false, so the ASSERT_TRUE checks fail and print it.
    run.out = nlohmann::json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
    return run;
}

TEST(AictlSettingsToolTest, PromptTemplatesAndSync)
{
    if (!QFileInfo::exists(aictlPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    QTemporaryDir home;

    const AictlRun prompt = runAictl(home.path(), {"prompt", "--template", "explain", "--target", " 猫 ",
                                                   "--language", "ja"});
    EXPECT_EQ(prompt.exitCode, 0);
    ASSERT_TRUE(prompt.out.contains("prompt")) << prompt.out.dump();
    EXPECT_NE(prompt.out["prompt"].get<std::string>().find("<target>猫</target>"), std::string::npos);
    // A missing target ends with 2, while the signed-out sync below ends with 1.
    EXPECT_EQ(runAictl(home.path(), {"prompt", "--template", "explain"}).exitCode, 2);

    const AictlRun templates = runAictl(home.path(), {"templates"});
    EXPECT_EQ(templates.exitCode, 0);
    ASSERT_TRUE(templates.out.contains("templates")) << templates.out.dump();
    EXPECT_EQ(templates.out["templates"].size(), 5u);
    EXPECT_EQ(templates.out["templates"][0]["id"], "explain");
    EXPECT_EQ(templates.out["skipped"], 0);

    const AictlRun unsigned_ = runAictl(home.path(), {"sync"});
    EXPECT_EQ(unsigned_.exitCode, 1);
    EXPECT_EQ(unsigned_.out, nlohmann::json({{"synced", false}}));

    FakeHttpServer server;
    // The settings field is a string holding JSON text, hence the inner dump(), and not a nested
    // object.
    const nlohmann::json answer = {{"changed", true},
                                   {"settings", nlohmann::json{{"reader_settings", {{"left_panel_width", 400}}}}.dump()},
                                   {"updated_at", "2026-06-01T00:00:00.000Z"}};
    server.on(QStringLiteral("POST"), QStringLiteral("/v1/settings/sync"),
              FakeResponse::json(200, QByteArray::fromStdString(answer.dump())));
    const AictlRun sync = runAictl(home.path(),
                                   {"--user", "u1", "--api-base", server.baseUrl().toString(), "sync"},
                                   QStringLiteral("token-1"));
    EXPECT_EQ(sync.exitCode, 0);
    // Both update times are the updated_at of the single answer, and the status is the HTTP code
    // of the fake response.
    EXPECT_EQ(sync.out, nlohmann::json({{"synced", true},
                                        {"status", 200},
                                        {"changed", true},
                                        {"aiApplied", true},
                                        {"settingsLastUpdated", "2026-06-01T00:00:00.000Z"},
                                        {"aiConfigLastUpdated", "2026-06-01T00:00:00.000Z"}}));
    // Must hold before at(0), which may not be called on an empty list.
    ASSERT_EQ(server.requestCount(), 1);
    EXPECT_EQ(server.requests().at(0).headers.value(QStringLiteral("authorization")),
              QStringLiteral("Bearer token-1"));
}

} // namespace
