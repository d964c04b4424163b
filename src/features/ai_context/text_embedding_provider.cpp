/*
 * Awaits embedDocument for one text after another, so vectors keep the input order and one
 * exception discards the whole list.
 */
#include "features/ai_context/text_embedding_provider.h"

QCoro::Task<QList<QVector<double>>> TextEmbeddingProvider::embedDocuments(QStringList texts)
{
    QList<QVector<double>> vectors;
    for (const QString &text : texts) {
        QCoro::Task<QVector<double>> embedding = embedDocument(text);
        QVector<double> vector = co_await embedding;
        vectors.append(std::move(vector));
    }
    co_return vectors;
}
