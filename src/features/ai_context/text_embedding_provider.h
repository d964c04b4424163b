#pragma once

#include <QList>
#include <QString>
#include <QStringList>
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
    // Texts that will be stored, vectors in input order. One request per
    // text unless the provider can send them together.
    virtual QCoro::Task<QList<QVector<double>>> embedDocuments(QStringList texts);
};
