/*
 * Runs the quorvel-tts program as a child process and checks how it answers when asked about a
 * language. A helper passes the arguments, waits for the program to end and returns its exit code
 * with the JSON objects it printed, one per line. The tests compare these with the expected voices
 * or error, and look for the sound file that a speak command should or should not leave behind.
 */
#include "support/temp_documents.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <vector>

namespace {

struct ToolRun
{
    int exitCode = -1;
    std::vector<nlohmann::json> lines;
};

// Runs the quorvel-tts program built beside this test; none when it is not
// built.
std::optional<ToolRun> runTts(const QStringList &args)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-tts");
    if (!QFileInfo::exists(tool))
        return std::nullopt;
    QProcess process;
    process.start(tool, args);
    // A timeout after 60 seconds fails the test but does not end the helper, which still returns
    // whatever exit code and output there are.
    EXPECT_TRUE(process.waitForFinished(60000));
    ToolRun run;
    run.exitCode = process.exitCode();
    // The split leaves an empty piece after the last newline; it is dropped because parse throws
    // on blank input.
    for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
        if (!line.trimmed().isEmpty())
            run.lines.push_back(nlohmann::json::parse(line.toStdString()));
    return run;
}

} // namespace

// A language no installed voice speaks is an error: espeak-ng would speak
// it with its default English voice and the tool would answer "ok".
TEST(QuorvelTtsToolTest, ALanguageNoVoiceSpeaksIsAnError)
{
    TempDocuments home;
    const QString wav = home.root() + QStringLiteral("/out.wav");
    const QStringList commands[] = {
        {QStringLiteral("voices"), QStringLiteral("--lang"), QStringLiteral("zz")},
        {QStringLiteral("speak"), QStringLiteral("--lang"), QStringLiteral("zz"), QStringLiteral("--wav"), wav,
         QStringLiteral("Hello.")},
    };
    for (const QStringList &args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const std::optional<ToolRun> run = runTts(args);
        if (!run)
            GTEST_SKIP() << "quorvel-tts not built";
        EXPECT_EQ(run->exitCode, 1);
        // Asserted, since the next check indexes lines[0].
        ASSERT_EQ(run->lines.size(), 1u);
        EXPECT_EQ(run->lines[0].value("error", ""), "no installed voice speaks zz");
    }
    EXPECT_FALSE(QFileInfo::exists(wav));
}

TEST(QuorvelTtsToolTest, VoicesOfALanguageAreThoseThatSpeakIt)
{
    struct Case
    {
        const char *code;
        const char *prefix;
    };
    const Case cases[] = {{"fr", "fr"}, {"ko", "ko"}, {"en", "en"}, {"zh", "zh"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.code);
        const std::optional<ToolRun> run = runTts({QStringLiteral("voices"), QStringLiteral("--lang"),
                                                   QString::fromLatin1(c.code)});
        if (!run)
            GTEST_SKIP() << "quorvel-tts not built";
        EXPECT_EQ(run->exitCode, 0);
        ASSERT_FALSE(run->lines.empty());
        for (const nlohmann::json &voice : run->lines) {
            const QString locale = QString::fromStdString(voice.value("locale", "")).toLower();
            // The hyphen keeps longer codes apart: for fr, both fr and fr-ca pass, but frp does
            // not.
            EXPECT_TRUE(locale == QLatin1String(c.prefix) || locale.startsWith(QLatin1String(c.prefix) + '-'))
                << voice.dump();
        }
    }

    // And a language with voices is spoken.
    TempDocuments home;
    const QString wav = home.root() + QStringLiteral("/fr.wav");
    const std::optional<ToolRun> run = runTts({QStringLiteral("speak"), QStringLiteral("--lang"), QStringLiteral("fr"),
                                               QStringLiteral("--wav"), wav, QStringLiteral("Bonjour.")});
    // The loop above has already found the program, so no result here is a failure and not a skip.
    ASSERT_TRUE(run);
    EXPECT_EQ(run->exitCode, 0);
    ASSERT_FALSE(run->lines.empty());
    // The verdict is read from the last line; a line without ok counts as false.
    EXPECT_EQ(run->lines.back().value("ok", false), true) << run->lines.back().dump();
    EXPECT_TRUE(QFileInfo::exists(wav));
}
