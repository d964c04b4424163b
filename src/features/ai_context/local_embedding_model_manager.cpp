#include "features/ai_context/local_embedding_model_manager.h"

#include "native_bridge/native_bridge.h"

#include <QDir>
#include <QFileInfo>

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
