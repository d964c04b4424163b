// The extraction dialog's AI analysis over the real request service: a local
// provider on a fake server on 127.0.0.1 streams the answer. And the
// command-line scan, run as a program.
#include "resource_world.h"

#include "core/network/auth_access.h"
#include "core/network/client_headers.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "services/general_settings_manager.h"
#include "services/ui_settings_manager.h"
#include "features/book_mentions/book_extraction_result_dialog.h"
#include "features/book_mentions/book_mention_group.h"

#include <QCoreApplication>
#include <QProcess>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

// Answers at once with no token and ignores requests for the login popup, so the service works as
// it would for a signed-out user and nothing waits for input.
class SignedOut final : public AuthAccess
{
public:
    QCoro::Task<std::optional<QString>> getIdToken() override { co_return std::nullopt; }
    void setShowLoginPopup(bool, std::optional<QString>) override {}
};

// Builds one server-sent event, ended by the blank line that separates events. The text is pasted
// into the JSON as it is, so a caller must escape quotes beforehand: the bytes {\"score\": -2}
// arrive as {"score": -2} after parsing.
QByteArray analysisDelta(const QByteArray &text)
{
    return "data: {\"choices\":[{\"delta\":{\"content\":\"" + text + "\"}}]}\n\n";
}

// The declaration order matters. The managers are built from the store, keyring and client above
// them, and the service, which gets several of these by address, comes last so that it is
// destroyed first.
struct AnalysisNetworkTest : ResourceWorld
{
    FakeHttpServer ai;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    AIConfigManager config{store, keyring, http, AiEndpoints{}};
    GeneralSettingsManager general{store, config};
    UISettingsManager ui{store, config};
    ClientHeaders headers{[] { return ClientHeaders::AppInfo{QStringLiteral("2.1.0"), QStringLiteral("7")}; }};
    SignedOut auth;
    std::unique_ptr<AIService> service;

    AnalysisNetworkTest()
    {
        QCoro::waitFor(config.loadConfig(false));
        AIConfig local = AIConfig::defaults(AIProvider::ollama, AiEndpoints{});
        local.modelName = QStringLiteral("llama3");
        local.isConfigured = true;
        // The fake server registers its answers under /v1/chat/completions, so the provider's base
        // address has to end in /v1 for the request to match.
        local.baseUrl = ai.baseUrl().toString() + QStringLiteral("/v1");
        QCoro::waitFor(config.updateConfig(local));
        AIService::Dependencies deps;
        deps.config = &config;
        deps.general = &general;
        deps.ui = &ui;
        deps.http = http;
        deps.clientHeaders = &headers;
        deps.auth = &auth;
        deps.apiBaseUrl = ai.baseUrl().toString();
        service = std::make_unique<AIService>(deps);
    }

    // Takes the fixture's usual dialog services and replaces just the AI stream with the real
    // request service. The lambda keeps a raw pointer, which holds because a dialog local to a
    // test dies before the fixture does.
    BookResourceDialogServices networkServices()
    {
        BookResourceDialogServices s = dialogServices();
        AIService *requests = service.get();
        s.mentions.startAiStream = [requests](const QString &prompt, const QString &languageCode) {
            return requests->sendMessageStream(prompt, {}, false, languageCode);
        };
        return s;
    }
};

} // namespace

TEST_F(AnalysisNetworkTest, AnAnswerStreamedByALocalProviderIsShownAndStored)
{
    const Book book = epubBook(QStringLiteral("b1"), QStringLiteral("ぼくの本"), MentionBooks::fiveChapters());
    const QByteArray answer = analysisDelta("{\\\"score\\\": -2}") + analysisDelta(" Dated ") +
                              analysisDelta("advice.") + "data: [DONE]\n\n";
    // Two answers are registered for the same route and are used in order: the first analysis gets
    // this stream, the second gets the error 500 below.
    ai.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), FakeResponse::sse(answer, {7, 40}, 5ms));
    // The second request fails.
    ai.on(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), FakeResponse::json(500, "{\"error\":\"boom\"}"));
    auto dialog = std::make_unique<BookExtractionResultDialog>(networkServices(), book, true, host.get());
    dialog->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->isLoaded() && !dialog->isScanning(); }, 10000));
    const QString key = QStringLiteral("ソラリス");
    dialog->analyse(key);
    // The analysis may not have an entry yet when polling starts, so its presence is tested before
    // the generating flag is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog->analysisOf(key) && !dialog->analysisOf(key)->generating; }, 10000));
    EXPECT_EQ(dialog->analysisOf(key)->error, std::nullopt);
    // The three deltas joined give the full text. The score stays in it, while the label shows the
    // same score as Opposed (-2).
    EXPECT_EQ(dialog->analysisOf(key)->text, QStringLiteral("{\"score\": -2} Dated advice."));
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("analysisRelationText"))->text(), QStringLiteral("Opposed (-2)"));
    // One request so far also means that the error answer is still waiting for the second
    // analysis.
    ASSERT_EQ(ai.requests().size(), 1);
    EXPECT_TRUE(QString::fromUtf8(ai.requests().first().body).contains(QStringLiteral("ソラリス")));
    EXPECT_EQ(row(key)->recommendationText, QStringLiteral("{\"score\": -2} Dated advice."));

    // A failing provider: the error is shown and the list stays.
    dialog->analyse(key);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog->analysisOf(key)->generating; }, 10000));
    EXPECT_TRUE(dialog->analysisOf(key)->error.has_value())
        << dialog->analysisOf(key)->text.toStdString() << " requests " << ai.requests().size();
    EXPECT_TRUE(dialog->analysisErrorLabel()->isVisibleTo(dialog.get()));
    dialog->backToResults();
    // Three entries stand for five single mentions: three of one title and one each of two others.
    EXPECT_EQ(dialog->listStatusText(), QStringLiteral("3 book mention(s) found."));
}

TEST_F(AnalysisNetworkTest, TheCommandLineScanPrintsTheGroupsAndWritesNothingTheSecondTime)
{
    const QString tool = QCoreApplication::applicationDirPath() + QStringLiteral("/quorvel-bookctl");
    if (!QFileInfo(tool).isExecutable())
        GTEST_SKIP() << "quorvel-bookctl not built";
    const QString folder = docs.root() + QStringLiteral("/library");
    QDir().mkpath(folder);
    {
        // The block closes this database before the program opens the same file.
        AppDatabase file(QueryExecutor::forFile(folder + QStringLiteral("/quorvel.sqlite")));
        file.addBook(BooksCompanion::insert(QStringLiteral("b1"), QStringLiteral("ぼくの本"),
                                            folder + QStringLiteral("/b1.epub"), QStringLiteral("epub"),
                                            {.userId = kUser}));
        file.setMentionedBookStatus(kUser, QStringLiteral("ソラリス"), QStringLiteral("ソラリス"),
                                    QStringLiteral("favored"));
    }
    MentionBooks::write(folder + QStringLiteral("/b1.epub"),
                        MentionBooks::build(QStringLiteral("ぼくの本"), MentionBooks::fiveChapters()));
    // Runs the program once and hands back its standard output. EXPECT is used because ASSERT
    // cannot return from a lambda that yields a value.
    auto run = [&] {
        QProcess process;
        process.start(tool, {QStringLiteral("mentions"), QStringLiteral("scan"), QStringLiteral("b1"),
                             QStringLiteral("--documents"), folder, QStringLiteral("--user"), kUser});
        EXPECT_TRUE(process.waitForFinished(30000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
        return process.readAllStandardOutput();
    };
    const QByteArray first = run();
    const nlohmann::json out = nlohmann::json::parse(first.toStdString());
    EXPECT_EQ(out["ok"], true);
    EXPECT_EQ(out["chapters"], 5);
    EXPECT_EQ(out["scanned"], 5);
    // Found counts single mentions, not groups: 3 + 1 + 1 = 5 in three groups.
    EXPECT_EQ(out["found"], 5);
    ASSERT_EQ(out["groups"].size(), 3u);
    EXPECT_EQ(out["groups"][0]["title"], "デューン");
    EXPECT_EQ(out["groups"][0]["count"], 3);
    EXPECT_EQ(out["groups"][1]["sideTitle"], "没落");
    EXPECT_EQ(out["groups"][2]["status"], "favored");
    // Pairs each stored chapter with its update time in milliseconds. The database is opened anew
    // on each call, so the list shows what the program left on disk.
    const auto stamps = [&] {
        AppDatabase file(QueryExecutor::forFile(folder + QStringLiteral("/quorvel.sqlite")));
        QStringList list;
        for (const ChapterResource &r : file.getChapterResources(QStringLiteral("b1"), kUser))
            list << r.chapterPath + r.updatedAt.toString(Qt::ISODateWithMs);
        return list;
    };
    const QStringList before = stamps();
    // Five chapters were scanned but only three have rows, since the blank and the failing one
    // store nothing.
    EXPECT_EQ(before.size(), 3);
    // Lets the clock move on, so that a row written again would carry a different millisecond
    // stamp.
    QTest::qWait(20);
    // The output is compared byte for byte, so results taken from stored rows must print exactly
    // like freshly scanned ones.
    EXPECT_EQ(run(), first);
    EXPECT_EQ(stamps(), before);
}
