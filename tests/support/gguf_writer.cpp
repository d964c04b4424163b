/*
 * Serialises a small GGUF file in memory. The add calls encode metadata pairs into one buffer
 * straight away and count them, while tensors are only queued, because a tensor's offset depends
 * on the sizes of those before it. build() then writes header, metadata, tensor table and padded
 * data in that order. It leaves the writer unchanged, so more can be added and built again.
 */
#include "support/gguf_writer.h"

#include "core/utils/gguf_header_reader.h"

#include <QtEndian>

namespace {

// T fixes the field's width in the file, so callers name it explicitly instead of letting the
// argument's own type decide.
template<typename T>
void ggufPut(QByteArray &out, T value)
{
    char raw[sizeof(T)];
    qToLittleEndian(value, raw);
    out.append(raw, sizeof(T));
}

// The length prefix counts UTF-8 bytes, not characters: 猫 is written as length 3 followed by three
// bytes.
void ggufPutString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    ggufPut<quint64>(out, quint64(utf8.size()));
    out.append(utf8);
}

} // namespace

QByteArray GgufWriter::embeddingModel(const QString &architecture)
{
    return GgufWriter()
        .addString(QStringLiteral("general.architecture"), architecture)
        .addString(QStringLiteral("general.name"), QStringLiteral("nomic-embed-text-v1.5"))
        .addUint32(QStringLiteral("nomic-bert.embedding_length"), 8)
        .addStringArray(QStringLiteral("tokenizer.ggml.tokens"), {QStringLiteral("[CLS]"), QStringLiteral("猫")})
        .addTensor(QStringLiteral("token_embd.weight"), {8, 2})
        .addTensor(QStringLiteral("output_norm.weight"), {8})
        .build();
}

GgufWriter &GgufWriter::setVersion(quint32 version)
{
    _version = version;
    return *this;
}

// A key given twice is written and counted twice; nothing here replaces an earlier pair.
GgufWriter &GgufWriter::addString(const QString &key, const QString &value)
{
    ggufPutString(_metadata, key);
    ggufPut<quint32>(_metadata, GgufHeaderReader::string);
    ggufPutString(_metadata, value);
    ++_keyCount;
    return *this;
}

GgufWriter &GgufWriter::addUint32(const QString &key, quint32 value)
{
    ggufPutString(_metadata, key);
    ggufPut<quint32>(_metadata, GgufHeaderReader::uint32);
    ggufPut<quint32>(_metadata, value);
    ++_keyCount;
    return *this;
}

GgufWriter &GgufWriter::addFloat32(const QString &key, float value)
{
    ggufPutString(_metadata, key);
    ggufPut<quint32>(_metadata, GgufHeaderReader::float32);
    ggufPut<float>(_metadata, value);
    ++_keyCount;
    return *this;
}

GgufWriter &GgufWriter::addBool(const QString &key, bool value)
{
    ggufPutString(_metadata, key);
    ggufPut<quint32>(_metadata, GgufHeaderReader::boolean);
    ggufPut<quint8>(_metadata, value ? 1 : 0);
    ++_keyCount;
    return *this;
}

GgufWriter &GgufWriter::addInt32Array(const QString &key, const QList<qint32> &values)
{
    ggufPutString(_metadata, key);
    ggufPut<quint32>(_metadata, GgufHeaderReader::array);
    // An array carries two type tags, its own and then the element type, ahead of a 64-bit element
    // count. The elements follow without tags.
    ggufPut<quint32>(_metadata, GgufHeaderReader::int32);
    ggufPut<quint64>(_metadata, quint64(values.size()));
    for (qint32 value : values)
        ggufPut<qint32>(_metadata, value);
    ++_keyCount;
    return *this;
}

GgufWriter &GgufWriter::addStringArray(const QString &key, const QList<QString> &values)
{
    ggufPutString(_metadata, key);
    ggufPut<quint32>(_metadata, GgufHeaderReader::array);
    ggufPut<quint32>(_metadata, GgufHeaderReader::string);
    ggufPut<quint64>(_metadata, quint64(values.size()));
    for (const QString &value : values)
        ggufPutString(_metadata, value);
    ++_keyCount;
    return *this;
}

GgufWriter &GgufWriter::addTensor(const QString &name, const QList<quint64> &dimensions, quint32 type,
                                  const QByteArray &data)
{
    // When tensorByteSize() gives no value the tensor is still listed, but with 0 bytes: it takes
    // no space and build() writes none of its data.
    _tensors.append({name, dimensions, type, GgufHeaderReader::tensorByteSize(type, dimensions).value_or(0), data});
    return *this;
}

QByteArray GgufWriter::build() const
{
    constexpr quint64 alignment = 32;
    QByteArray out;
    ggufPut<quint32>(out, GgufHeaderReader::magic);
    ggufPut<quint32>(out, _version);
    ggufPut<quint64>(out, quint64(_tensors.size()));
    ggufPut<quint64>(out, _keyCount);
    out.append(_metadata);
    quint64 offset = 0;
    quint64 dataEnd = 0;
    for (const Tensor &tensor : _tensors) {
        ggufPutString(out, tensor.name);
        ggufPut<quint32>(out, quint32(tensor.dimensions.size()));
        for (quint64 dimension : tensor.dimensions)
            ggufPut<quint64>(out, dimension);
        ggufPut<quint32>(out, tensor.type);
        // Offsets count from the start of the data section, not of the file, so they can be
        // written before the header's length is known.
        ggufPut<quint64>(out, offset);
        dataEnd = offset + tensor.bytes;
        // Rounds the size up to a multiple of 32 for the next tensor's start. In embeddingModel()
        // the 8 by 2 F32 tensor has 64 bytes, so the second starts at 64; its 32 bytes put dataEnd
        // at 96.
        offset += (tensor.bytes + alignment - 1) / alignment * alignment;
    }
    // The outer remainder keeps an aligned header from gaining 32 needless bytes: a size of 70
    // gets 32 - 6 = 26 zeros, a size of 96 gets none.
    out.append(QByteArray(qsizetype((alignment - quint64(out.size()) % alignment) % alignment), '\0'));
    // The file ends with the last tensor's bytes.
    const qsizetype dataStart = out.size();
    out.append(QByteArray(qsizetype(dataEnd), '\0'));
    // This pass has to step through the offsets exactly as the table loop did, or data would land
    // away from the place listed for it.
    offset = 0;
    for (const Tensor &tensor : _tensors) {
        // Data longer than the tensor is cut, and shorter data leaves the rest zero. As many bytes
        // go in as come out, so the file's size and the later tensors stay put.
        if (!tensor.data.isEmpty())
            out.replace(dataStart + qsizetype(offset), qMin(tensor.data.size(), qsizetype(tensor.bytes)),
                        tensor.data.left(qsizetype(tensor.bytes)));
        offset += (tensor.bytes + alignment - 1) / alignment * alignment;
    }
    return out;
}
