// quorvel-aictl analyze-ja, run as a program.

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace {

// The tool is looked up beside the test program, so both have to end up in the same folder.
QString toolPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-aictl");
}

TEST(AnalyzeJaToolTest, PrintsTokensOrAnError)
{
    if (!QFileInfo::exists(toolPath()))
        GTEST_SKIP() << "quorvel-aictl not built";
    QTemporaryDir home;
    struct Case
    {
        QStringList args;
        int exitCode;
        const char *json;
    };
    // The first case names no dictionary, so the tool has to find one itself. The second names a
    // folder that does not exist in the fresh temporary home; its null json marks a case that
    // expects an error.
    const Case cases[] = {
        {{QStringLiteral("文です")},
         0,
         R"({"tokens":[{"surface":"文","partOfSpeech":"名詞","baseForm":"文","reading":"ブン"},)"
         R"({"surface":"です","partOfSpeech":"助動詞","baseForm":"です","reading":"デス"}]})"},
        {{QStringLiteral("--dictionary"), home.path() + QStringLiteral("/none"), QStringLiteral("文")}, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess process;
        process.start(toolPath(), QStringList{QStringLiteral("--home"), home.path(), QStringLiteral("analyze-ja")}
                                      + c.args);
        // Also false if the program could not be started.
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), c.exitCode);
        // With false as the last argument, bad output gives a discarded value instead of an
        // exception. Errors are expected on standard output too.
        const nlohmann::json out = nlohmann::json::parse(process.readAllStandardOutput().toStdString(), nullptr, false);
        ASSERT_FALSE(out.is_discarded());
        if (c.json) {
            EXPECT_EQ(out, nlohmann::json::parse(c.json));
        } else {
            // Has to precede the lookup, since operator[] on a const json requires the key to
            // exist.
            ASSERT_TRUE(out.contains("error"));
            EXPECT_NE(out["error"].get<std::string>().find("/none"), std::string::npos) << out.dump();
        }
    }
}

} // namespace
