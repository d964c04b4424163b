#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Builds small GGUF model files for tests: metadata pairs, a tensor table
// and zero-filled tensor data, laid out as the format requires (little-endian,
// data aligned to 32 bytes).
class GgufWriter
{
public:
    // A file the local embedding model check accepts: version 3,
    // architecture "nomic-bert", one small tensor.
    static QByteArray embeddingModel(const QString &architecture = QStringLiteral("nomic-bert"));

    GgufWriter &setVersion(quint32 version);
    GgufWriter &addString(const QString &key, const QString &value);
    GgufWriter &addUint32(const QString &key, quint32 value);
    GgufWriter &addFloat32(const QString &key, float value);
    GgufWriter &addBool(const QString &key, bool value);
    GgufWriter &addStringArray(const QString &key, const QList<QString> &values);
    GgufWriter &addInt32Array(const QString &key, const QList<qint32> &values);
    // A tensor of ggml type F32 (0) unless given; zero-filled unless `data`
    // (its bytes as the file holds them) is given.
    GgufWriter &addTensor(const QString &name, const QList<quint64> &dimensions, quint32 type = 0,
                          const QByteArray &data = {});

    QByteArray build() const;

private:
    struct Tensor
    {
        QString name;
        QList<quint64> dimensions;
        quint32 type;
        quint64 bytes;
        QByteArray data;
    };

    quint32 _version = 3;
    quint64 _keyCount = 0;
    QByteArray _metadata;
    QList<Tensor> _tensors;
};
