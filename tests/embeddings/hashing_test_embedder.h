#pragma once

// An embedder for retrieval tests: vectors from word hashes (texts sharing
// words are close), or, for a text the score function answers, a vector
// whose cosine with every query is exactly that score. It counts its calls,
// can fail chosen texts, and can hold every call at a gate until the test
// opens it.
#include "features/ai_context/text_embedding_provider.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QtMath>

#include <qcoro/qcorosignal.h>

#include <functional>
#include <optional>
#include <stdexcept>

class EmbedderGate : public QObject
{
    Q_OBJECT
public:
    bool isOpen = false;
    int waiting = 0;
    void open()
    {
        isOpen = true;
        emit opened();
    }
signals:
    void opened();
};

class HashingTestEmbedder final : public TextEmbeddingProvider
{
public:
    static constexpr int dimension = 256;

    int documentCalls = 0;
    int batchCalls = 0;
    int queryCalls = 0;
    QStringList embeddedTexts;
    // A text containing this word fails with "embedder refused: <word>".
    QString failWord;
    std::function<std::optional<double>(const QString &)> score;
    QPointer<EmbedderGate> gate;

    // The same in every run (qHash of a string is seeded per process).
    static quint32 fnv1a(const QString &word)
    {
        quint32 hash = 2166136261u;
        for (const QChar c : word) {
            hash ^= c.unicode();
            hash *= 16777619u;
        }
        return hash;
    }

    static QVector<double> hashed(const QString &text)
    {
        QVector<double> vector(dimension, 0.0);
        static const QRegularExpression words(QStringLiteral("\\W+"));
        for (const QString &word : text.toLower().split(words, Qt::SkipEmptyParts))
            vector[int(fnv1a(word) % dimension)] += 1.0;
        return vector;
    }

    QCoro::Task<QVector<double>> embedDocument(QString text) override
    {
        ++documentCalls;
        QCoro::Task<QVector<double>> embedding = _embed(text);
        co_return co_await embedding;
    }
    QCoro::Task<QVector<double>> embedQuery(QString text) override
    {
        ++queryCalls;
        if (score) {
            QVector<double> axis(dimension, 0.0);
            axis[0] = 1.0;
            co_return axis;
        }
        co_return hashed(text);
    }
    QCoro::Task<QList<QVector<double>>> embedDocuments(QStringList texts) override
    {
        ++batchCalls;
        QList<QVector<double>> out;
        for (const QString &text : texts) {
            QCoro::Task<QVector<double>> embedding = _embed(text);
            QVector<double> vector = co_await embedding;
            out << vector;
        }
        co_return out;
    }

private:
    QCoro::Task<QVector<double>> _embed(QString text)
    {
        if (gate && !gate->isOpen) {
            EmbedderGate *waitOn = gate.data();
            ++waitOn->waiting;
            co_await qCoro(waitOn, &EmbedderGate::opened);
        }
        if (!failWord.isEmpty() && text.contains(failWord))
            throw std::runtime_error(("embedder refused: " + failWord).toStdString());
        embeddedTexts << text;
        if (score) {
            if (const std::optional<double> s = score(text)) {
                QVector<double> vector(dimension, 0.0);
                vector[0] = *s;
                vector[1] = std::sqrt(std::max(0.0, 1.0 - *s * *s));
                co_return vector;
            }
        }
        co_return hashed(text);
    }
};
