// The guidance the download prompt shows for each embedding choice and model
// state, its buttons, and the download dialog.

#include "core/network/network_http_client.h"
#include "core/theme/app_theme.h"
#include "features/ai_context/embedding_config_manager.h"
#include "features/ai_context/embedding_model_download_dialog.h"
#include "features/ai_context/embedding_model_download_prompt.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "native_bridge/native_bridge.h"
#include "platform/in_memory_secure_storage.h"
#include "platform/preferences_store.h"
#include "services/ai_config_manager.h"
#include "support/fake_http_server.h"
#include "support/gguf_writer.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"
#include "support/widget_snapshot.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Shown = EmbeddingModelDownloadPrompt::Shown;
using Status = LocalEmbeddingModelManager::Status;

namespace {

// A model file as the hub sends it (with a length unless chunks are set).
FakeResponse hubModelResponse(const QByteArray &body = {})
{
    FakeResponse response;
    response.contentType = "application/octet-stream";
    response.body = body;
    return response;
}

// The prompt is handed these two texts by its creator and shows them for a missing model and a
// missing native library. Its other messages are its own.
const QString kMissing = QStringLiteral("Local embeddings need a one-time model download.");
const QString kDesktopOnly = QStringLiteral("Local embeddings are desktop-only. Choose an online provider instead.");

// The host widget is declared after the models and the config, so it is destroyed first and takes
// the prompts, its children, with it before the objects they were built on go.
class DownloadPromptTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    FakeHttpServer hub;
    PreferencesStore store{docs.root() + QStringLiteral("/prefs.ini")};
    InMemorySecureStorage keyring{AIConfigManager::keyringScope};
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    AIConfigManager ai{store, keyring, http};
    EmbeddingConfigManager config{store, ai};
    QString support = docs.root() + QStringLiteral("/support");
    std::unique_ptr<LocalEmbeddingModelManager> models;
    QWidget host;
    int settingsOpened = 0;

    // The host is shown because a child widget counts as visible just when its parents are, and
    // isVisible() is checked below.
    void SetUp() override
    {
        host.resize(420, 160);
        new QVBoxLayout(&host);
        host.show();
    }

    // Downloads are pointed at the local fake server under "/hub". init() runs here so that the
    // status is settled before a prompt reads it. Without a bridge the status is not
    // "unavailable", so tests of the download flow need no native library.
    void makeModels(const NativeBridge *bridge = nullptr)
    {
        models = std::make_unique<LocalEmbeddingModelManager>(support, bridge, http,
                                                              hub.url(QStringLiteral("/hub")).toString());
        QCoro::waitFor(models->init());
    }

    // Creates the models without a bridge if the test has not made them yet, so a test that wants
    // a bridge must call makeModels() first. Calling it afterwards would replace the manager that
    // the prompt was given. The host owns the prompt through its layout.
    EmbeddingModelDownloadPrompt *prompt()
    {
        if (!models)
            makeModels();
        auto *prompt = new EmbeddingModelDownloadPrompt(*models, config, kMissing, kDesktopOnly,
                                                        [this] { ++settingsOpened; }, &host);
        host.layout()->addWidget(prompt);
        return prompt;
    }

    // The empty model name is filled with the provider's default, and no sync is asked for. A
    // prompt already on screen must follow the change.
    void choose(EmbeddingProvider provider) { QCoro::waitFor(config.setConfig({provider, QString()}, false)); }

    // processEvents() alone can leave deleteLater() calls pending, and the old widgets would then
    // still be in the picture.
    void snapshot(const QString &name)
    {
        // Let the layout settle and the replaced widgets go first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        host.layout()->activate();
        QCoreApplication::processEvents();
        EXPECT_FALSE(saveWidgetSnapshot(&host, name).isEmpty());
    }

    // Finds the dialog among the children of the host, or null. A closed dialog is still found
    // until it has been deleted, so tests wait for null after closing it.
    EmbeddingModelDownloadDialog *openDialog()
    {
        return host.findChild<EmbeddingModelDownloadDialog *>();
    }
};

TEST_F(DownloadPromptTest, DisabledAsksForAnEmbeddingModel)
{
    choose(EmbeddingProvider::disabled);
    auto *shown = prompt();
    EXPECT_EQ(shown->shown(), Shown::banner);
    EXPECT_EQ(shown->message(), "This feature needs an embedding model. Enable one in AI settings to continue.");
    ASSERT_TRUE(shown->button());
    EXPECT_EQ(shown->button()->text(), "Open AI Settings");
    snapshot(QStringLiteral("embedding_prompt_disabled"));
    // The button does not open settings itself but calls the function passed to the prompt, which
    // counts here.
    shown->button()->click();
    EXPECT_EQ(settingsOpened, 1);
}

TEST_F(DownloadPromptTest, TheBannerTakesANewThemeOfItsWindowAtOnce)
{
    AppTheme::apply(&host, AppTheme::forThemeId(QStringLiteral("light")));
    choose(EmbeddingProvider::disabled);
    auto *shown = prompt();
    ASSERT_EQ(shown->shown(), Shown::banner);
    // The label is found by its object name, so renaming it in the prompt breaks this test. The
    // pointer is used again after the theme change, so the label must be recoloured in place and
    // not replaced.
    auto *message = shown->findChild<QLabel *>(QStringLiteral("embeddingPromptMessage"));
    ASSERT_NE(message, nullptr);

    AppTheme::apply(&host, AppTheme::forThemeId(QStringLiteral("dark")));
    const ColorScheme dark = AppTheme::forThemeId(QStringLiteral("dark")).colorScheme;
    EXPECT_EQ(message->palette().color(QPalette::WindowText), dark.onSecondaryContainer);
    EXPECT_EQ(shown->button()->palette().color(QPalette::ButtonText), dark.primary);
    AppTheme::apply(&host, AppTheme::forThemeId(QStringLiteral("light")));
}

TEST_F(DownloadPromptTest, OnlineProviderWithoutKeyPointsToItsSettings)
{
    choose(EmbeddingProvider::openai);
    auto *shown = prompt();
    EXPECT_EQ(shown->shown(), Shown::banner);
    EXPECT_EQ(shown->message(), "OpenAI has no API key configured yet. Add one in the OpenAI section above.");
    EXPECT_EQ(shown->button()->text(), "Open AI Settings");
    snapshot(QStringLiteral("embedding_prompt_openai_no_key"));

    // The same prompt is used throughout: its text must change with the choice, without a new
    // widget being made.
    choose(EmbeddingProvider::googleAI);
    EXPECT_EQ(shown->message(), "Google AI has no API key configured yet. Add one in the Google AI section above.");
    choose(EmbeddingProvider::quorvelAI);
    EXPECT_EQ(shown->shown(), Shown::nothing) << "the cloud needs no key";
    EXPECT_FALSE(shown->isVisible());

    // The key is saved while the cloud is chosen, and the check comes after switching back to
    // OpenAI. This covers the state at the time of choosing, not a banner that is already shown
    // when a key arrives.
    AIConfig openai = AIConfig::defaults(AIProvider::openai, ai.endpoints());
    openai.apiKey = QStringLiteral("sk-1");
    openai.isConfigured = true;
    QCoro::waitFor(ai.saveProviderConfig(openai));
    choose(EmbeddingProvider::openai);
    EXPECT_EQ(shown->shown(), Shown::nothing);
}

TEST_F(DownloadPromptTest, LocalFollowsTheModelFromMissingToFailed)
{
    choose(EmbeddingProvider::local);
    auto *shown = prompt();
    EXPECT_EQ(shown->shown(), Shown::banner);
    EXPECT_EQ(shown->message(), kMissing);
    EXPECT_EQ(shown->button()->text(), "Download");
    snapshot(QStringLiteral("embedding_prompt_not_downloaded"));

    // Download opens the dialog; Cancel starts nothing.
    shown->button()->click();
    // The click returns with the dialog open, so the dialog does not block the test and can be
    // looked up straight away.
    EmbeddingModelDownloadDialog *dialog = openDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Download Embedding Model");
    EXPECT_FALSE(saveWidgetSnapshot(dialog, QStringLiteral("embedding_download_dialog")).isEmpty());
    dialog->cancelButton()->click();
    // Closing and deleting take a few turns of the event loop, hence the wait. After it the old
    // pointer must not be used, so the dialog is looked up again below.
    QTRY_VERIFY(!openDialog());
    EXPECT_EQ(hub.requestCount(), 0);

    // The hub has no model: the download fails and the banner says so.
    shown->button()->click();
    dialog = openDialog();
    ASSERT_TRUE(dialog);
    dialog->downloadButton()->click();
    // No route was set on the hub for the model, so the request is refused and the status reaches
    // failed within the five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(models->status(), Status::failed, 5000);
    EXPECT_EQ(shown->shown(), Shown::banner);
    // Only the start is compared, as the message may go on after it. The button is "Download"
    // again, so the user can retry.
    EXPECT_TRUE(shown->message().startsWith(QLatin1String("Embedding model download failed.")));
    EXPECT_EQ(shown->button()->text(), "Download");
    snapshot(QStringLiteral("embedding_prompt_failed"));
}

TEST_F(DownloadPromptTest, LocalShowsProgressWhileDownloadingAndNothingWhenReady)
{
    const QByteArray model = GgufWriter::embeddingModel();
    FakeResponse slow = hubModelResponse();
    // 64 bytes come first and the rest 300 ms later. That gap is the time in which the test can
    // see the download half done.
    slow.chunks = {model.left(64), model.mid(64)};
    slow.delayBetweenChunks = 300ms;
    hub.on("GET", QStringLiteral("/hub") + LocalEmbeddingModelManager::modelHubPath, slow);
    choose(EmbeddingProvider::local);
    auto *shown = prompt();
    // The task starts running when it is called and is kept to be awaited later. Awaiting it here
    // would end the download before the progress state could be checked.
    QCoro::Task<> download = models->startDownload();
    QTRY_VERIFY_WITH_TIMEOUT(models->downloadedBytes() == 64, 5000);
    EXPECT_EQ(shown->shown(), Shown::progress);
    // The total does not come from the reply, which is sent in chunks and is far smaller than
    // 80.20 MB. 64 bytes of that total are too few to move the bar off 0.
    EXPECT_EQ(shown->message(), "Downloading embedding model 64 B / 80.20 MB");
    ASSERT_TRUE(shown->progressBar());
    EXPECT_EQ(shown->progressBar()->value(), 0);
    snapshot(QStringLiteral("embedding_prompt_downloading"));
    QCoro::waitFor(download);
    // The small test model ends as ready although it is nowhere near the total shown, so reaching
    // that size is not a condition for success.
    EXPECT_EQ(models->status(), Status::ready);
    EXPECT_EQ(shown->shown(), Shown::nothing);
}

TEST_F(DownloadPromptTest, LocalWithoutTheNativeLibraryIsDesktopOnlyText)
{
    NativeBridge bridge;
    // The path to a file that does not exist must be set before init(), which then finds no
    // library to load.
    bridge.setLibraryPath(docs.root() + QStringLiteral("/missing.so"));
    QCoro::waitFor(bridge.init());
    // This has to come before prompt(), which would otherwise make a manager without the bridge,
    // and the missing library would go unnoticed.
    makeModels(&bridge);
    ASSERT_EQ(models->status(), Status::unavailable);
    choose(EmbeddingProvider::local);
    auto *shown = prompt();
    EXPECT_EQ(shown->shown(), Shown::desktopOnly);
    EXPECT_EQ(shown->message(), kDesktopOnly);
    // There is no button in this state, as a download would not help: the text sends the user to
    // an online provider instead.
    EXPECT_FALSE(shown->button());
    snapshot(QStringLiteral("embedding_prompt_unavailable"));
}

} // namespace
