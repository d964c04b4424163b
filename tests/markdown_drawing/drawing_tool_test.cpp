// quorvel-markdown's drawing subcommands: math to PNG with its size in
// JSON, errors with exit status 1, highlight spans as JSON lines.
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>

namespace {

// Result of one finished run. Only standard output is kept, so a message the tool prints to
// standard error does not appear in out.
struct ToolRun
{
    int exitCode = -1;
    QByteArray out;
};

// Returns nullopt when the tool does not exist beside the test program, which lets the tests skip
// instead of fail.
std::optional<ToolRun> runTool(const QStringList &args, const QByteArray &input = {})
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-markdown");
    if (!QFileInfo::exists(tool))
        return std::nullopt;
    QProcess process;
    // The arguments go to the tool without a shell, so the backslashes, braces and spaces of a
    // formula arrive unchanged.
    process.start(tool, args);
    process.write(input);
    // Closing the channel gives the tool its end of input. Without it, a run that reads its code
    // from "-" would wait for more until the timeout of 60 seconds.
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    return ToolRun{process.exitCode(), process.readAllStandardOutput()};
}

} // namespace

TEST(MarkdownDrawingTool, MathWritesThePngAndItsSize)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("f.png"));
    const auto run = runTool({QStringLiteral("math"), QStringLiteral("--display"), QStringLiteral("--size"),
                              QStringLiteral("30"), QStringLiteral("--theme"), QStringLiteral("dark"),
                              QStringLiteral("--png"), png, QStringLiteral("\\frac{a}{b} + \\sqrt{x}")});
    if (!run)
        GTEST_SKIP() << "quorvel-markdown not built";
    // ASSERT, because parse throws on output that is not JSON; the output is printed to explain a
    // failed run.
    ASSERT_EQ(run->exitCode, 0) << run->out.toStdString();
    const auto json = nlohmann::json::parse(run->out.toStdString());
    EXPECT_EQ(json.at("ok"), true);
    const double width = json.at("width");
    const double height = json.at("height");
    const double baseline = json.at("baseline");
    EXPECT_GT(width, 30);
    EXPECT_GT(height, 30);
    EXPECT_GT(baseline, 0);
    // The baseline is counted from the top and lies inside the height, so this height includes the
    // part below the baseline, unlike MathFormula::height().
    EXPECT_LT(baseline, height);
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    // Sizes may be fractional, so the image needs the next whole pixel: a width of 120.3 asks for
    // at least 121. A larger image passes too.
    EXPECT_GE(image.width(), int(std::ceil(width)));
    EXPECT_GE(image.height(), int(std::ceil(height)));

    // The second argument of \frac is missing. The first run has shown that the tool exists, so a
    // missing result is now a failure and no reason to skip.
    const auto failed = runTool({QStringLiteral("math"), QStringLiteral("--png"), png, QStringLiteral("\\frac{a}")});
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->exitCode, 1);
    const auto error = nlohmann::json::parse(failed->out.toStdString());
    EXPECT_EQ(error.at("ok"), false);
    EXPECT_EQ(error.at("error"), "Missing argument for \\frac");
}

TEST(MarkdownDrawingTool, HighlightPrintsOneLinePerSpan)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("code.png"));
    // The code comes through standard input, which "-" selects.
    const auto run = runTool({QStringLiteral("highlight"), QStringLiteral("Python"), QStringLiteral("--theme"),
                              QStringLiteral("dark"), QStringLiteral("--png"), png, QStringLiteral("-")},
                             "x = 42  # answer\n");
    if (!run)
        GTEST_SKIP() << "quorvel-markdown not built";
    ASSERT_EQ(run->exitCode, 0);
    // Trimming removes the last newline, which would otherwise add an empty third entry to the
    // split.
    const QList<QByteArray> lines = run->out.trimmed().split('\n');
    // In "x = 42  # answer" only the number at 4 and the comment at 8 get spans; x and = print
    // nothing. Comparing parsed JSON leaves the order of the keys free.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(nlohmann::json::parse(lines[0].toStdString()),
              nlohmann::json::parse(R"({"start": 4, "length": 2, "class": "number", "color": "#d19a66"})"));
    EXPECT_EQ(nlohmann::json::parse(lines[1].toStdString()),
              nlohmann::json::parse(R"({"start": 8, "length": 8, "class": "comment", "color": "#5c6370"})"));
    EXPECT_FALSE(QImage(png).isNull());

    // An unknown language is no error for the tool: it exits with 0 and prints nothing.
    const auto unknown = runTool({QStringLiteral("highlight"), QStringLiteral("cobolish"), QStringLiteral("-")}, "x = 1\n");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->exitCode, 0);
    EXPECT_TRUE(unknown->out.isEmpty());
}
