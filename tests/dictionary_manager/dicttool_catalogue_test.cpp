// quorvel-dicttool's catalogue and install over a resource host that cannot
// be reached or answers with an error: the failure and its reason are said,
// and the tool exits with 1 unless it has the last catalogue to list.
#include "dictionary_manager_support.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTcpServer>

#include <vector>

using namespace dictionary_test;

namespace {

struct ToolRun
{
    int exitCode = -1;
    // One parsed JSON value for each non-blank line of standard output.
    std::vector<nlohmann::json> lines;
    QString errors;
};

class DicttoolCatalogueTest : public DictionaryManagerFixture
{
protected:
    // Runs the quorvel-dicttool program built beside this test over the
    // documents folder; none when it is not built.
    std::optional<ToolRun> run(const QString &host, const QStringList &command)
    {
        const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-dicttool");
        if (!QFileInfo::exists(tool))
            return std::nullopt;
        QProcess process;
        // Every run gets the same documents folder, which is how a catalogue loaded by one run can
        // be found by a later one.
        process.start(tool, QStringList{QStringLiteral("--documents"), documents(), QStringLiteral("--resource-host"),
                                        host} + command);
        // Waits up to 60 seconds. EXPECT is used because ASSERT needs a function returning void;
        // after a timeout the result is still filled in, but the test has already failed.
        EXPECT_TRUE(process.waitForFinished(60000));
        ToolRun result;
        result.exitCode = process.exitCode();
        result.errors = QString::fromUtf8(process.readAllStandardError());
        // The newline at the end of the output yields an empty last piece, which is skipped. Any
        // other line that is not JSON makes parse throw, so stray text on standard output fails
        // the test.
        for (const QByteArray &line : process.readAllStandardOutput().split('\n'))
            if (!line.trimmed().isEmpty())
                result.lines.push_back(nlohmann::json::parse(line.toStdString()));
        return result;
    }

    // An address on this machine where nothing listens.
    static QString refusingHost()
    {
        // Listening without a port number lets the system pick a free one. The port has to be read
        // before close(), because serverPort() gives 0 once the server no longer listens.
        QTcpServer probe;
        EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        return QStringLiteral("http://127.0.0.1:%1").arg(port);
    }

    void serveWordnet()
    {
        serveIndex(nlohmann::ordered_json::array(
            {entry(QStringLiteral("wordnet_en_en"), QStringLiteral("en"), QStringLiteral("wordnet.zip"),
                   QStringLiteral("wordnet"), QStringLiteral("wordnet.db"), true, 100)}));
    }
};

} // namespace

TEST_F(DicttoolCatalogueTest, AnUnreachableOrFailingHostIsSaidWithItsReason)
{
    // This host can be reached but answers the index with status 500, unlike the refusing host,
    // where no connection is made at all.
    serveIndex(nlohmann::ordered_json::array(), 500);
    struct Case
    {
        const char *name;
        QString host;
        const char *reason;
    };
    const QList<Case> cases{{"refused", refusingHost(), "refused"},
                            {"server error", server.baseUrl().toString(), "500"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // run() cannot skip on its own account, so it returns no value and the test body decides.
        // The skip leaves the whole test, not just this case.
        const std::optional<ToolRun> listed = run(c.host, {QStringLiteral("catalogue")});
        if (!listed)
            GTEST_SKIP() << "quorvel-dicttool not built";
        // No run over this documents folder has loaded a catalogue yet, so there is no copy to
        // fall back on.
        EXPECT_EQ(listed->exitCode, 1);
        ASSERT_EQ(listed->lines.size(), 1u);
        const QString error = QString::fromStdString(listed->lines[0].value("error", ""));
        EXPECT_TRUE(error.startsWith(QStringLiteral("Failed to load the dictionary catalogue: "))) << error.toStdString();
        EXPECT_TRUE(error.contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << error.toStdString();

        const std::optional<ToolRun> installed = run(c.host, {QStringLiteral("install"), QStringLiteral("wordnet_en_en")});
        ASSERT_TRUE(installed);
        EXPECT_EQ(installed->exitCode, 1);
        ASSERT_EQ(installed->lines.size(), 1u);
        // The default is true so that an answer without an "ok" field fails the check instead of
        // passing it.
        EXPECT_EQ(installed->lines[0].value("ok", true), false);
        const QString installError = QString::fromStdString(installed->lines[0].value("error", ""));
        // The missing id comes first and the catalogue failure follows in parentheses, so the
        // reason is searched for in the same string.
        EXPECT_TRUE(installError.startsWith(QStringLiteral("No dictionary in the catalogue: wordnet_en_en (Failed to load "
                                                           "the dictionary catalogue: ")))
            << installError.toStdString();
        EXPECT_TRUE(installError.contains(QLatin1String(c.reason), Qt::CaseInsensitive)) << installError.toStdString();
    }
}

// Offline after a catalogue once loaded: the copy is listed, and the failure
// is said beside it.
TEST_F(DicttoolCatalogueTest, TheLastCatalogueIsListedWithTheFailureSaid)
{
    serveWordnet();
    // Must run first, since it leaves behind the catalogue that the offline runs below rely on.
    const std::optional<ToolRun> online = run(server.baseUrl().toString(), {QStringLiteral("catalogue")});
    if (!online)
        GTEST_SKIP() << "quorvel-dicttool not built";
    ASSERT_EQ(online->exitCode, 0);
    ASSERT_EQ(online->lines.size(), 1u);
    EXPECT_FALSE(online->errors.contains(QStringLiteral("listing the last catalogue"))) << online->errors.toStdString();

    // Only the host changes; the documents folder is the same, so the one line listed must come
    // from the saved copy.
    const std::optional<ToolRun> offline = run(refusingHost(), {QStringLiteral("catalogue")});
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->exitCode, 0);
    ASSERT_EQ(offline->lines.size(), 1u);
    // Standard output holds just the entry, while the failure goes to standard error, so a reader
    // of the JSON lines is not disturbed by it.
    EXPECT_EQ(offline->lines[0].value("id", ""), "wordnet_en_en");
    EXPECT_TRUE(offline->errors.contains(QStringLiteral("Failed to load the dictionary catalogue: ")))
        << offline->errors.toStdString();
    EXPECT_TRUE(offline->errors.contains(QStringLiteral("; listing the last catalogue loaded")))
        << offline->errors.toStdString();

    // An id the copy lacks is reported with the failure.
    const std::optional<ToolRun> missing = run(refusingHost(), {QStringLiteral("install"), QStringLiteral("cedict")});
    ASSERT_TRUE(missing);
    // The saved copy holds only wordnet_en_en. Listing from the copy counts as success, but asking
    // it for an unknown id does not.
    EXPECT_EQ(missing->exitCode, 1);
    ASSERT_EQ(missing->lines.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(missing->lines[0].value("error", ""))
                    .startsWith(QStringLiteral("No dictionary in the catalogue: cedict (Failed to load")));
}
