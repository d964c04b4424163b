/*
 * Embeds text with the local model through the native bridge. Each request first awaits the
 * manager's init and gets the model path, then passes path and text to the bridge and widens the
 * returned floats to doubles. Manager and bridge are not owned and may be destroyed while a
 * coroutine waits, which is why the pointers are tested again after a wait.
 */
#include "features/ai_context/local_gguf_embedding_provider.h"

#include "features/ai_context/local_embedding_model_manager.h"
#include "native_bridge/native_bridge.h"

#include <stdexcept>

const QString LocalGgufEmbeddingProvider::notDownloadedMessage = QStringLiteral("Local embedding model is not downloaded.");

namespace {

QVector<double> widened(const std::vector<float> &floats)
{
    QVector<double> out;
    out.reserve(qsizetype(floats.size()));
    for (float value : floats)
        out.append(double(value));
    return out;
}

} // namespace

LocalGgufEmbeddingProvider::LocalGgufEmbeddingProvider(LocalEmbeddingModelManager &manager, NativeBridge &bridge)
    : _manager(&manager)
    , _bridge(&bridge)
{
}

QCoro::Task<QString> LocalGgufEmbeddingProvider::_readyModelPath()
{
    if (_manager)
        co_await _manager->init();
    // A missing manager or bridge raises the same error as a missing model, so callers have one
    // case to handle.
    if (!_manager || !_bridge || _manager->status() != LocalEmbeddingModelManager::Status::ready ||
        !_manager->modelPath())
        throw std::logic_error(notDownloadedMessage.toStdString());
    const QString path = *_manager->modelPath();
    co_return path;
}

QCoro::Task<QVector<double>> LocalGgufEmbeddingProvider::embedDocument(QString text)
{
    co_return co_await _embed(text, false);
}

QCoro::Task<QVector<double>> LocalGgufEmbeddingProvider::embedQuery(QString text)
{
    co_return co_await _embed(text, true);
}

QCoro::Task<QVector<double>> LocalGgufEmbeddingProvider::_embed(QString text, bool isQuery)
{
    const QString path = co_await _readyModelPath();
    // The bridge was present in _readyModelPath, but may have gone before this coroutine resumed.
    if (!_bridge)
        throw std::logic_error(notDownloadedMessage.toStdString());
    const std::vector<float> vector = co_await _bridge->embedTextLocal(path, text, isQuery);
    co_return widened(vector);
}

QCoro::Task<QList<QVector<double>>> LocalGgufEmbeddingProvider::embedDocuments(QStringList texts)
{
    // An empty list succeeds even when no model is downloaded, because readiness is not asked for.
    if (texts.isEmpty())
        co_return QList<QVector<double>>{};
    const QString path = co_await _readyModelPath();
    if (!_bridge)
        throw std::logic_error(notDownloadedMessage.toStdString());
    // false marks the texts as documents, matching embedDocument.
    const std::vector<std::vector<float>> vectors = co_await _bridge->embedTextsLocal(path, texts, false);
    QList<QVector<double>> out;
    for (const std::vector<float> &vector : vectors)
        out.append(widened(vector));
    co_return out;
}
