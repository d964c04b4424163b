#pragma once

#include "features/ai_context/text_embedding_provider.h"

#include <QPointer>
#include <QStringList>

class LocalEmbeddingModelManager;
class NativeBridge;

// The local model file, run by the native analysis library. Refuses with
// "Local embedding model is not downloaded." while the manager is not ready.
class LocalGgufEmbeddingProvider final : public TextEmbeddingProvider
{
public:
    static const QString notDownloadedMessage;

    LocalGgufEmbeddingProvider(LocalEmbeddingModelManager &manager, NativeBridge &bridge);

    QCoro::Task<QVector<double>> embedDocument(QString text) override;
    QCoro::Task<QVector<double>> embedQuery(QString text) override;
    // All texts in one call, vectors in input order.
    QCoro::Task<QList<QVector<double>>> embedDocuments(QStringList texts) override;

private:
    QCoro::Task<QVector<double>> _embed(QString text, bool isQuery);
    // The model path once the manager is ready; raises otherwise.
    QCoro::Task<QString> _readyModelPath();

    QPointer<LocalEmbeddingModelManager> _manager;
    QPointer<NativeBridge> _bridge;
};
