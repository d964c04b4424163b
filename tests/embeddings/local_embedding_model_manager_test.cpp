// The local model's download from a fake hub, the checks a model file must
// pass before it counts, and the lock that lets one window download at a time.

#include "core/network/network_http_client.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "support/fake_http_server.h"
#include "support/gguf_writer.h"
#include "support/task_outcome.h"
#include "support/temp_documents.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using Status = LocalEmbeddingModelManager::Status;

namespace {

// A model file as the hub sends it (with a length unless chunks are set).
FakeResponse modelResponse(const QByteArray &body = {})
{
    // Called without a body it leaves the body empty, and the test fills in the chunks itself.
    FakeResponse response;
    response.contentType = "application/octet-stream";
    response.body = body;
    return response;
}

// Each test gets its own temporary folder and hub. The paths build on one another, so docs,
// support and modelPath must stay in this order.
class ModelDownloadTest : public ::testing::Test
{
protected:
    TempDocuments docs;
    FakeHttpServer hub;
    QString support = docs.root() + QStringLiteral("/support");
    QString modelPath = support + QStringLiteral("/embedding_models/") + LocalEmbeddingModelManager::modelFileName;
    QString hubPath = QStringLiteral("/hub") + LocalEmbeddingModelManager::modelHubPath;
    std::shared_ptr<NetworkHttpClient> http = std::make_shared<NetworkHttpClient>();
    QByteArray model = GgufWriter::embeddingModel();

    // Each manager works on the same support folder, so a second one acts as another window or a
    // later start of the program. The null bridge is enough because these tests never embed. The
    // hub address ends in a slash, yet requests must arrive at hubPath without a doubled one.
    std::unique_ptr<LocalEmbeddingModelManager> makeManager()
    {
        return std::make_unique<LocalEmbeddingModelManager>(support, nullptr, http,
                                                            hub.url(QStringLiteral("/hub/")).toString());
    }

    void writeModelFile(const QByteArray &bytes)
    {
        // The folder may not exist yet, as no manager has to have run before. Opening for writing
        // truncates, so a file from an earlier call is replaced.
        QDir().mkpath(QFileInfo(modelPath).absolutePath());
        QFile file(modelPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // The task must finish even when the download fails: failures are reported through status and
    // lastError, not by an exception.
    static void download(LocalEmbeddingModelManager &manager)
    {
        EXPECT_TRUE(awaitOutcome(manager.startDownload()).finished);
    }

    // The model cut in chunks (sent without a length).
    QList<QByteArray> chunks() const { return {model.left(40), model.mid(40, 100), model.mid(140)}; }
};

TEST_F(ModelDownloadTest, DownloadWithALengthEndsReadyAndInPlace)
{
    hub.on("GET", hubPath, modelResponse(model));
    auto manager = makeManager();
    QList<Status> seen;
    QList<qint64> totals;
    // Samples the manager at each change signal, because downloading is a passing state that can't
    // be seen once the task is done.
    QObject::connect(manager.get(), &LocalEmbeddingModelManager::changed, [&] {
        seen << manager->status();
        totals << manager->totalBytes();
    });
    download(*manager);
    EXPECT_EQ(manager->status(), Status::ready);
    EXPECT_EQ(seen.first(), Status::notDownloaded) << "init ran first";
    EXPECT_TRUE(seen.contains(Status::downloading));
    EXPECT_TRUE(totals.contains(model.size())) << "the announced length is the total while downloading";
    EXPECT_EQ(manager->modelPath(), modelPath);
    EXPECT_EQ(manager->downloadedBytes(), model.size());
    EXPECT_EQ(manager->totalBytes(), model.size());
    EXPECT_EQ(manager->downloadProgress(), 1.0);
    QFile file(modelPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), model);
    // The data is collected under this side name, and after success just the final file may
    // remain.
    EXPECT_FALSE(QFile::exists(modelPath + QStringLiteral(".download")));
    ASSERT_EQ(hub.requestCount(), 1);
    EXPECT_EQ(hub.requests()[0].path, hubPath);

    // Ready is final: no second request.
    download(*manager);
    EXPECT_EQ(hub.requestCount(), 1);
}

// Without a length header the total is a built-in estimate until the real size is known.
TEST_F(ModelDownloadTest, WithoutALengthProgressRunsAgainstTheExpectedSize)
{
    FakeResponse response = modelResponse();
    response.chunks = chunks();
    // The pause makes the chunks arrive apart, so progress can be reported while the transfer
    // still runs.
    response.delayBetweenChunks = 20ms;
    hub.on("GET", hubPath, response);
    auto manager = makeManager();
    QList<std::pair<qint64, qint64>> progress;
    QObject::connect(manager.get(), &LocalEmbeddingModelManager::changed, [&] {
        // Later signals are left out because the total changes to the real size once the model is
        // ready.
        if (manager->status() == Status::downloading)
            progress << std::pair{manager->downloadedBytes(), manager->totalBytes()};
    });
    download(*manager);
    ASSERT_EQ(manager->status(), Status::ready) << manager->lastError().value_or(QString()).toStdString();
    ASSERT_FALSE(progress.isEmpty());
    // The last report during the transfer has the full byte count against the expected size. The
    // line below shows the total switching to the actual size at the end.
    EXPECT_EQ(progress.last(), (std::pair<qint64, qint64>{model.size(), LocalEmbeddingModelManager::expectedModelBytes}));
    EXPECT_EQ(manager->totalBytes(), model.size());
}

TEST_F(ModelDownloadTest, HttpErrorFailsAndClearErrorResets)
{
    hub.on("GET", hubPath, FakeResponse::text(404, "Not Found"));
    auto manager = makeManager();
    download(*manager);
    EXPECT_EQ(manager->status(), Status::failed);
    EXPECT_EQ(manager->lastError(), "Download returned HTTP 404");
    EXPECT_FALSE(QFile::exists(modelPath));

    // Attached after the failure, so it counts the signals of clearError alone.
    QSignalSpy changed(manager.get(), &LocalEmbeddingModelManager::changed);
    manager->clearError();
    EXPECT_EQ(manager->status(), Status::notDownloaded);
    EXPECT_FALSE(manager->lastError());
    EXPECT_EQ(changed.count(), 1);
    // With no error left, a second call must stay silent and not announce a change that didn't
    // happen.
    manager->clearError();
    EXPECT_EQ(changed.count(), 1) << "nothing to clear";
}

// No route is registered on the hub: init alone finds the valid file and reports ready.
TEST_F(ModelDownloadTest, ClearErrorLeavesAReadyModelAlone)
{
    writeModelFile(model);
    auto manager = makeManager();
    QCoro::waitFor(manager->init());
    QSignalSpy changed(manager.get(), &LocalEmbeddingModelManager::changed);
    manager->clearError();
    EXPECT_EQ(manager->status(), Status::ready);
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(ModelDownloadTest, DroppedConnectionFailsAndTheNextAttemptStartsClean)
{
    // Sends the first 100 bytes and then drops the connection.
    FakeResponse broken = modelResponse();
    broken.chunks = {model.left(100)};
    broken.dropAfterChunks = true;
    hub.on("GET", hubPath, broken);
    // A second registration for the same path queues up behind the first, so attempt one gets the
    // broken answer and attempt two the complete one.
    hub.on("GET", hubPath, modelResponse(model));
    auto manager = makeManager();
    download(*manager);
    EXPECT_EQ(manager->status(), Status::failed);
    EXPECT_TRUE(manager->lastError());
    // A partial file must never appear under the final name, where a later start would look for a
    // model.
    EXPECT_FALSE(QFile::exists(modelPath));
    EXPECT_TRUE(QFile::exists(modelPath + QStringLiteral(".download"))) << "kept until the next attempt";

    download(*manager);
    EXPECT_EQ(manager->status(), Status::ready) << manager->lastError().value_or(QString()).toStdString();
    EXPECT_FALSE(manager->lastError());
    // The exact size shows that the 100 leftover bytes were not kept in front of the new data.
    EXPECT_EQ(QFileInfo(modelPath).size(), model.size());
    EXPECT_FALSE(QFile::exists(modelPath + QStringLiteral(".download")));
}

TEST_F(ModelDownloadTest, ASecondStartWhileOneRunsReturns)
{
    FakeResponse slow = modelResponse(model);
    // Keeps the first download running long enough for the second call to meet it.
    slow.delayBeforeResponse = 200ms;
    hub.on("GET", hubPath, slow);
    auto manager = makeManager();
    // A QCoro task starts running when it is called, so the status is already downloading before
    // anything waits for it.
    QCoro::Task<> first = manager->startDownload();
    ASSERT_EQ(manager->status(), Status::downloading);
    // Returns without a request of its own, as the request count at the end confirms.
    const TaskOutcome<void> second = awaitOutcome(manager->startDownload());
    EXPECT_TRUE(second.finished);
    QCoro::waitFor(first);
    EXPECT_EQ(manager->status(), Status::ready);
    EXPECT_EQ(hub.requestCount(), 1);
}

// These bodies arrive completely with a good status, so it is the check of the finished file that
// rejects them. Unlike after a dropped connection, the side file is removed too.
TEST_F(ModelDownloadTest, AnInvalidDownloadIsRejectedAndRemoved)
{
    struct Case
    {
        const char *name;
        QByteArray body;
    };
    // The last row loses 16 bytes at the end, so its beginning is still that of a valid model and
    // the cut has to be noticed from the size.
    const Case cases[] = {
        {"architecture bert", GgufWriter::embeddingModel(QStringLiteral("bert"))},
        {"not GGUF", QByteArray("<html>rate limited</html>")},
        {"tensors cut off", model.left(model.size() - 16)},
    };
    for (const Case &c : cases) {
        hub.clearRoutes();
        hub.on("GET", hubPath, modelResponse(c.body));
        // A new manager for each row keeps the failed state of the previous one out of the result.
        auto manager = makeManager();
        download(*manager);
        EXPECT_EQ(manager->status(), Status::failed) << c.name;
        EXPECT_EQ(manager->lastError(), "Downloaded model file is not a valid embedding model.") << c.name;
        EXPECT_FALSE(QFile::exists(modelPath)) << c.name;
        EXPECT_FALSE(QFile::exists(modelPath + QStringLiteral(".download"))) << c.name;
    }
}

TEST_F(ModelDownloadTest, InitDeletesAModelFileThatCannotWork)
{
    struct Case
    {
        const char *name;
        QByteArray bytes;
        Status expected;
    };
    // The truncated row lacks a single byte, so the size check has to be exact. The empty file
    // counts as no model, just like the text.
    const Case cases[] = {
        {"valid", model, Status::ready},
        {"empty", QByteArray(), Status::notDownloaded},
        {"truncated", model.left(model.size() - 1), Status::notDownloaded},
        {"architecture bert", GgufWriter::embeddingModel(QStringLiteral("bert")), Status::notDownloaded},
        {"version 2", GgufWriter().setVersion(2).addString("general.architecture", "nomic-bert").build(),
         Status::notDownloaded},
        {"text", QByteArray(2048, 'x'), Status::notDownloaded},
    };
    for (const Case &c : cases) {
        writeModelFile(c.bytes);
        auto manager = makeManager();
        QCoro::waitFor(manager->init());
        EXPECT_EQ(manager->status(), c.expected) << c.name;
        // Anything but a ready model must be gone from disk, so the next download starts with a
        // free path.
        EXPECT_EQ(QFile::exists(modelPath), c.expected == Status::ready) << c.name;
    }
}

// Two managers on one folder compete for the download lock. The second waits, then picks up the
// file the first one put in place.
TEST_F(ModelDownloadTest, TwoWindowsStartingTogetherDownloadOnce)
{
    FakeResponse slow = modelResponse(model);
    // Holds the answer back so that the second manager starts while the first still has the lock.
    slow.delayBeforeResponse = 300ms;
    hub.on("GET", hubPath, slow);
    auto first = makeManager();
    auto second = makeManager();
    // The order matters: the first task runs up to its wait before the second one is started, so
    // the first manager does the download.
    QCoro::Task<> a = first->startDownload();
    QCoro::Task<> b = second->startDownload();
    EXPECT_EQ(second->status(), Status::downloading);
    EXPECT_EQ(second->downloadProgress(), 0.0) << "the waiting window shows a download at 0";
    // Waiting runs the event loop, so the second task can make progress during this wait as well.
    QCoro::waitFor(a);
    QCoro::waitFor(b);
    EXPECT_EQ(first->status(), Status::ready);
    EXPECT_EQ(second->status(), Status::ready);
    EXPECT_EQ(second->modelPath(), modelPath);
    // Both are ready after one request, so the second manager took over the finished file and did
    // not fetch it again.
    EXPECT_EQ(hub.requestCount(), 1);
}

} // namespace
