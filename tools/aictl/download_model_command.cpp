// quorvel-aictl download-model
//
// Downloads the local embedding model from the hub (--hub-base) into the
// support folder, as the app's download prompt does. Prints
//   {"status": "downloading", "downloadedBytes": n, "totalBytes": m}
// at most once per 10 % and per second, then
//   {"status": "ready", "modelPath": "…", "bytes": n}
// or {"status": "failed", "error": "…"} with exit 1. A model already in
// place is reported ready without a request.

#include "aictl/aictl_commands.h"
#include "aictl/aictl_context.h"
#include "features/ai_context/local_embedding_model_manager.h"
#include "platform/platform_folders.h"
#include "core/utils/task_wait.h"

#include <QElapsedTimer>

int runDownloadModelCommand(AictlContext &context, QStringList &args)
{
    if (!args.isEmpty())
        return 2;
    using Status = LocalEmbeddingModelManager::Status;
    LocalEmbeddingModelManager models(PlatformFolders::applicationSupportFolder(), nullptr, context.http(),
                                      context.endpoints().modelHubBase);
    int printedTenth = -1;
    QElapsedTimer sincePrint;
    QObject::connect(&models, &LocalEmbeddingModelManager::changed, [&] {
        if (models.status() != Status::downloading)
            return;
        const int tenth = int(models.downloadProgress().value_or(0.0) * 10);
        if (tenth <= printedTenth || (sincePrint.isValid() && sincePrint.elapsed() < 1000))
            return;
        printedTenth = tenth;
        sincePrint.start();
        nlohmann::ordered_json line;
        line["status"] = "downloading";
        line["downloadedBytes"] = models.downloadedBytes();
        line["totalBytes"] = models.totalBytes();
        aictl::printJson(line);
    });
    waitForTask(models.startDownload());
    nlohmann::ordered_json out;
    if (models.status() != Status::ready) {
        out["status"] = "failed";
        out["error"] = models.lastError().value_or(QStringLiteral("The local embedding model is unavailable.")).toStdString();
        aictl::printJson(out);
        return 1;
    }
    out["status"] = "ready";
    out["modelPath"] = models.modelPath().value_or(QString()).toStdString();
    out["bytes"] = models.downloadedBytes();
    aictl::printJson(out);
    return 0;
}
