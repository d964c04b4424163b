#include "features/ai_context/local_embedding_model_manager.h"

#include "native_bridge/native_bridge.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

const QString LocalEmbeddingModelManager::modelFileName = QStringLiteral("nomic-embed-text-v1.5.Q4_K_M.gguf");

LocalEmbeddingModelManager::LocalEmbeddingModelManager(QString supportFolder, const NativeBridge *bridge,
                                                       QObject *parent)
    : QObject(parent)
    , _supportFolder(std::move(supportFolder))
    , _bridge(bridge)
{
}

QCoro::Task<> LocalEmbeddingModelManager::init()
{
    if (_initialized)
        co_return;
    _initialized = true;
    const QString path = QDir(_supportFolder).filePath(QStringLiteral("embedding_models/") + modelFileName);
    _modelPath = path;
    const QFileInfo info(path);
    if (_bridge && _bridge->isInitialized() && !_bridge->isAvailable()) {
        _status = Status::unavailable;
    } else if (info.isFile()) {
        _downloadedBytes = info.size();
        _totalBytes = info.size() > 0 ? info.size() : expectedModelBytes;
        _status = Status::ready;
    } else {
        _status = Status::notDownloaded;
    }
    emit changed();
}

double LocalEmbeddingModelManager::downloadProgress() const
{
    if (_totalBytes <= 0)
        return 0.0;
    return std::clamp(double(_downloadedBytes) / double(_totalBytes), 0.0, 1.0);
}

QCoro::Task<> LocalEmbeddingModelManager::startDownload()
{
    co_await init();
    if (_status == Status::ready || _status == Status::downloading || _status == Status::unavailable)
        co_return;
    _status = Status::downloading;
    _downloadedBytes = 0;
    _lastError.reset();
    emit changed();
    _lastError = QStringLiteral("No download source for the local embedding model is configured.");
    qWarning().noquote() << QStringLiteral("Failed to download the local embedding model: ") + *_lastError;
    _status = Status::failed;
    emit changed();
}
