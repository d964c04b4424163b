#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>
#include <stdexcept>

class QIODevice;

// One key/value pair of a GGUF file's metadata. Scalars and strings keep
// their value; arrays keep only their element type and count.
struct GgufKeyValue
{
    QString key;
    quint32 type = 0;
    QVariant value;
    quint32 arrayType = 0;
    quint64 arrayCount = 0;
};

// One entry of the tensor table: where the tensor's data lies relative to
// the data section, and how many bytes it takes.
struct GgufTensorInfo
{
    QString name;
    QList<quint64> dimensions;
    quint32 type = 0;
    quint64 offset = 0;
    quint64 byteSize = 0;
};

struct GgufHeader
{
    quint32 version = 0;
    QList<GgufKeyValue> metadata;
    QList<GgufTensorInfo> tensors;
    quint64 alignment = 32;
    // Where the tensor data starts, and the least file length that holds
    // every tensor of the table.
    quint64 dataOffset = 0;
    quint64 requiredLength = 0;

    const GgufKeyValue *find(const QString &key) const;
    // The value of a string key, or none when absent or of another type.
    std::optional<QString> stringValue(const QString &key) const;
};

class GgufFormatError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads the header of a GGUF model file (magic, version, metadata, tensor
// table) without trusting any count or length in it: every read is checked
// against the bytes the device still holds, so a truncated or hostile file
// raises GgufFormatError instead of reading past its end or allocating what
// it claims. Tensor data is not read.
namespace GgufHeaderReader {

enum ValueType : quint32 {
    uint8 = 0, int8 = 1, uint16 = 2, int16 = 3, uint32 = 4, int32 = 5, float32 = 6, boolean = 7,
    string = 8, array = 9, uint64 = 10, int64 = 11, float64 = 12
};

constexpr quint32 magic = 0x46554747; // "GGUF", little-endian

// device must be open for reading and positioned at the file's start.
GgufHeader read(QIODevice &device);
GgufHeader read(const QByteArray &bytes);

// Bytes of a tensor of that ggml type and shape; none for an unknown type
// or a first dimension that is not a whole number of blocks.
std::optional<quint64> tensorByteSize(quint32 type, const QList<quint64> &dimensions);

} // namespace GgufHeaderReader
