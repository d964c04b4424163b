#pragma once

#include <QString>
#include <QVector>

#include <qcoro/qcorotask.h>

// Turns text into an embedding vector. Failures raise std::exception with
// the provider's message; callers catch at their own boundary.
class TextEmbeddingProvider
{
public:
    virtual ~TextEmbeddingProvider() = default;

    // A text that will be stored and searched.
    virtual QCoro::Task<QVector<double>> embedDocument(QString text) = 0;
    // A search question.
    virtual QCoro::Task<QVector<double>> embedQuery(QString text) = 0;
};
