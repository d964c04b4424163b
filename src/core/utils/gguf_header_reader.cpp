/*
 * Parses a GGUF header front to back in one pass: magic, version and counts, then the metadata
 * pairs, then the tensor table. GgufCursor does the reading and raises GgufFormatError when a read
 * would pass the end, while read() checks the counts, shapes and offsets. The order matters,
 * because the alignment found in the metadata is used to check the tensor offsets and to place the
 * data section. The result says how long the file must be, and the caller can compare that with
 * the real length.
 */
#include "core/utils/gguf_header_reader.h"

#include <QBuffer>
#include <QIODevice>
#include <QtEndian>

#include <cstring>
#include <limits>

namespace {

// Keys and strings beyond this are not a model file we can use; the cap
// keeps a lying length from turning into a huge allocation.
constexpr quint64 kGgufMaxStringBytes = 64ull * 1024 * 1024;
constexpr quint32 kGgufMaxDimensions = 8;

// Reads little-endian values one after another, moving the device's own position. The limits come
// from size() and pos(), so the device has to be random-access, and it must outlive the cursor,
// which holds only a reference.
class GgufCursor
{
public:
    explicit GgufCursor(QIODevice &device)
        : _device(device)
    {
    }

    quint64 position() const { return quint64(_device.pos()); }
    quint64 remaining() const
    {
        const qint64 left = _device.size() - _device.pos();
        // Clamped so that a position past the end gives 0 instead of wrapping to a huge unsigned
        // number.
        return left > 0 ? quint64(left) : 0;
    }

    // Called before anything is allocated or skipped. Passing it also makes the casts to qint64
    // safe from overflow, since remaining() itself came from a qint64.
    void need(quint64 bytes, const char *what) const
    {
        if (bytes > remaining())
            throw GgufFormatError(std::string("GGUF file ends inside ") + what);
    }

    QByteArray bytes(quint64 count, const char *what)
    {
        need(count, what);
        QByteArray out = _device.read(qint64(count));
        // The bytes should be there after need(), so a short read here is a device error, not a
        // truncated file.
        if (quint64(out.size()) != count)
            throw GgufFormatError(std::string("GGUF file could not be read at ") + what);
        return out;
    }

    void skip(quint64 count, const char *what)
    {
        need(count, what);
        if (!_device.seek(_device.pos() + qint64(count)))
            throw GgufFormatError(std::string("GGUF file could not be read at ") + what);
    }

    template<typename T>
    T number(const char *what)
    {
        const QByteArray raw = bytes(sizeof(T), what);
        return qFromLittleEndian<T>(raw.constData());
    }

    QString string(const char *what)
    {
        const quint64 length = number<quint64>(what);
        // Checked before the bytes are read, so even a file that really holds a longer string does
        // not cause the allocation.
        if (length > kGgufMaxStringBytes)
            throw GgufFormatError(std::string("GGUF string too long at ") + what);
        return QString::fromUtf8(bytes(length, what));
    }

    // Has no length cap, unlike string(), because nothing is allocated; need() inside skip() still
    // bounds it.
    void skipString(const char *what)
    {
        const quint64 length = number<quint64>(what);
        skip(length, what);
    }

private:
    QIODevice &_device;
};

// Answers 0 for strings, arrays and unknown types, which have no fixed size; ggufSkipArray treats
// 0 as unsupported.
quint64 ggufScalarSize(quint32 type)
{
    using namespace GgufHeaderReader;
    switch (type) {
    case uint8: case int8: case boolean: return 1;
    case uint16: case int16: return 2;
    case uint32: case int32: case float32: return 4;
    case uint64: case int64: case float64: return 8;
    default: return 0;
    }
}

// Widens 8-bit and 16-bit integers to int or uint and float to double, so readers of the QVariant
// meet fewer types. An array type must be handled before the call, since here it falls to the
// default and raises.
QVariant ggufScalar(GgufCursor &cursor, quint32 type)
{
    using namespace GgufHeaderReader;
    const char *what = "a metadata value";
    switch (type) {
    case uint8: return QVariant::fromValue(uint(cursor.number<quint8>(what)));
    case int8: return QVariant::fromValue(int(cursor.number<qint8>(what)));
    case uint16: return QVariant::fromValue(uint(cursor.number<quint16>(what)));
    case int16: return QVariant::fromValue(int(cursor.number<qint16>(what)));
    case uint32: return QVariant::fromValue(cursor.number<quint32>(what));
    case int32: return QVariant::fromValue(cursor.number<qint32>(what));
    case uint64: return QVariant::fromValue(cursor.number<quint64>(what));
    case int64: return QVariant::fromValue(cursor.number<qint64>(what));
    case boolean: return QVariant::fromValue(cursor.number<quint8>(what) != 0);
    case float32: {
        // Read as an integer first so that the byte order is corrected, then copied bit for bit
        // into the float.
        const quint32 bits = cursor.number<quint32>(what);
        float value;
        std::memcpy(&value, &bits, 4);
        return QVariant::fromValue(double(value));
    }
    case float64: {
        const quint64 bits = cursor.number<quint64>(what);
        double value;
        std::memcpy(&value, &bits, 8);
        return QVariant::fromValue(value);
    }
    case string: return cursor.string(what);
    default: throw GgufFormatError("GGUF metadata value of unknown type " + std::to_string(type));
    }
}

void ggufSkipArray(GgufCursor &cursor, quint32 elementType, quint64 count)
{
    if (elementType == GgufHeaderReader::string) {
        // Every string takes at least its 8-byte length.
        if (count > cursor.remaining() / 8)
            throw GgufFormatError("GGUF file ends inside a metadata array");
        // Strings vary in length, so each length has to be read to find the next one.
        for (quint64 i = 0; i < count; ++i)
            cursor.skipString("a metadata array");
        return;
    }
    const quint64 size = ggufScalarSize(elementType);
    // This also rejects arrays of arrays, whose element type has no scalar size.
    if (size == 0)
        throw GgufFormatError("GGUF metadata array of unsupported element type " + std::to_string(elementType));
    // Dividing instead of multiplying keeps the check free of overflow: 2^62 elements of 4 bytes
    // would wrap to 0 and seem to fit. Once it passes, count * size below cannot overflow.
    if (count > cursor.remaining() / size)
        throw GgufFormatError("GGUF file ends inside a metadata array");
    cursor.skip(count * size, "a metadata array");
}

bool ggufAddOverflows(quint64 a, quint64 b, quint64 *out)
{
    return __builtin_add_overflow(a, b, out);
}

} // namespace

// Linear search; with duplicate keys the first one wins. The pointer refers into metadata and is
// invalid once that list changes or the header is gone.
const GgufKeyValue *GgufHeader::find(const QString &key) const
{
    for (const GgufKeyValue &entry : metadata)
        if (entry.key == key)
            return &entry;
    return nullptr;
}

std::optional<QString> GgufHeader::stringValue(const QString &key) const
{
    const GgufKeyValue *entry = find(key);
    if (!entry || entry->type != GgufHeaderReader::string)
        return std::nullopt;
    return entry->value.toString();
}

namespace GgufHeaderReader {

// The first dimension is counted in blocks and the others multiply the result. Type 2 has 18 bytes
// per 32 elements, so a 64 by 10 tensor takes 64 / 32 * 18 = 36 bytes per row and 360 in all.
std::optional<quint64> tensorByteSize(quint32 type, const QList<quint64> &dimensions)
{
    struct Block
    {
        quint64 bytes;
        quint64 elements;
    };
    // ggml's block layouts, by type id.
    static const Block blocks[] = {
        {4, 1},     {2, 1},     {18, 32},   {20, 32},   {0, 0},     {0, 0},    {22, 32},   {24, 32},
        {34, 32},   {36, 32},   {84, 256},  {110, 256}, {144, 256}, {176, 256}, {210, 256}, {292, 256},
        {66, 256},  {74, 256},  {98, 256},  {50, 256},  {18, 32},   {110, 256}, {82, 256},  {136, 256},
        {1, 1},     {2, 1},     {4, 1},     {8, 1},     {8, 1},     {56, 256},  {2, 1},
    };
    // The range test must come first, as it guards the index. Entries of {0, 0} mark type ids
    // without a layout, and rejecting them also prevents a division by zero below.
    if (type >= std::size(blocks) || blocks[type].elements == 0 || dimensions.isEmpty())
        return std::nullopt;
    const Block block = blocks[type];
    if (dimensions.first() % block.elements != 0)
        return std::nullopt;
    quint64 size = 0;
    if (__builtin_mul_overflow(dimensions.first() / block.elements, block.bytes, &size))
        return std::nullopt;
    for (qsizetype i = 1; i < dimensions.size(); ++i)
        if (__builtin_mul_overflow(size, dimensions[i], &size))
            return std::nullopt;
    return size;
}

GgufHeader read(QIODevice &device)
{
    GgufCursor cursor(device);
    GgufHeader header;
    // The length test makes a file shorter than 4 bytes fail as "Not a GGUF file" rather than as a
    // truncated one.
    if (cursor.remaining() < 4 || cursor.number<quint32>("the magic") != magic)
        throw GgufFormatError("Not a GGUF file");
    header.version = cursor.number<quint32>("the version");
    if (header.version < 2 || header.version > 3)
        throw GgufFormatError("Unsupported GGUF version " + std::to_string(header.version));
    const quint64 tensorCount = cursor.number<quint64>("the tensor count");
    const quint64 keyCount = cursor.number<quint64>("the metadata count");
    // A pair takes at least 12 bytes (key length, type), a tensor entry 24.
    if (keyCount > cursor.remaining() / 12)
        throw GgufFormatError("GGUF metadata count exceeds the file");
    for (quint64 i = 0; i < keyCount; ++i) {
        GgufKeyValue entry;
        entry.key = cursor.string("a metadata key");
        entry.type = cursor.number<quint32>("a metadata type");
        // Only the element type and count are kept; value stays an invalid QVariant.
        if (entry.type == array) {
            entry.arrayType = cursor.number<quint32>("a metadata array");
            entry.arrayCount = cursor.number<quint64>("a metadata array");
            ggufSkipArray(cursor, entry.arrayType, entry.arrayCount);
        } else {
            entry.value = ggufScalar(cursor, entry.type);
        }
        header.metadata.append(std::move(entry));
    }
    // Has to run after all the metadata and before the tensor table, whose offsets are checked
    // against it. Without the key the default of 32 stays.
    if (const GgufKeyValue *alignment = header.find(QStringLiteral("general.alignment"))) {
        bool ok = false;
        const quint64 value = alignment->value.toULongLong(&ok);
        // A power of two shares no bit with the number below it: 64 & 63 is 0, but 48 & 47 is 32.
        // Zero would pass that test and then divide by zero in the remainders below, so it is
        // refused separately. An array under this key has no value to convert and fails through
        // ok.
        if (!ok || value == 0 || (value & (value - 1)) != 0 || value > 1024 * 1024)
            throw GgufFormatError("GGUF alignment is not a power of two");
        header.alignment = value;
    }
    // The 24 bytes are the name length (8), dimension count (4), type (4) and offset (8). Tested
    // only here because the metadata has now been consumed and remaining() covers just what
    // follows it.
    if (tensorCount > cursor.remaining() / 24)
        throw GgufFormatError("GGUF tensor count exceeds the file");
    quint64 dataEnd = 0;
    for (quint64 i = 0; i < tensorCount; ++i) {
        GgufTensorInfo tensor;
        tensor.name = cursor.string("a tensor name");
        const quint32 dimensionCount = cursor.number<quint32>("a tensor entry");
        if (dimensionCount == 0 || dimensionCount > kGgufMaxDimensions)
            throw GgufFormatError("GGUF tensor with " + std::to_string(dimensionCount) + " dimensions");
        for (quint32 d = 0; d < dimensionCount; ++d)
            tensor.dimensions.append(cursor.number<quint64>("a tensor entry"));
        tensor.type = cursor.number<quint32>("a tensor entry");
        tensor.offset = cursor.number<quint64>("a tensor entry");
        const std::optional<quint64> size = tensorByteSize(tensor.type, tensor.dimensions);
        if (!size)
            throw GgufFormatError("GGUF tensor of unknown type or shape: " + tensor.name.toStdString());
        tensor.byteSize = *size;
        if (tensor.offset % header.alignment != 0)
            throw GgufFormatError("GGUF tensor data is not aligned: " + tensor.name.toStdString());
        quint64 end = 0;
        if (ggufAddOverflows(tensor.offset, tensor.byteSize, &end))
            throw GgufFormatError("GGUF tensor extends beyond any file: " + tensor.name.toStdString());
        // Takes the maximum because entries need not be listed in offset order; gaps and overlaps
        // between tensors are not examined.
        dataEnd = std::max(dataEnd, end);
        header.tensors.append(std::move(tensor));
    }
    const quint64 position = cursor.position();
    // At position 100 with alignment 32 the remainder is 4, so the padding is 28 and the data
    // starts at 128. The outer remainder turns a full 32 into 0 when the position is already
    // aligned, as at 96.
    const quint64 padding = (header.alignment - position % header.alignment) % header.alignment;
    header.dataOffset = position + padding;
    // Tensor offsets count from dataOffset, so the two are added. With no tensors dataEnd is 0 and
    // the required length is dataOffset itself.
    if (ggufAddOverflows(header.dataOffset, dataEnd, &header.requiredLength))
        throw GgufFormatError("GGUF tensor table extends beyond any file");
    return header;
}

GgufHeader read(const QByteArray &bytes)
{
    // QBuffer takes a pointer to a non-const array; the copy is implicitly shared and must outlive
    // the buffer.
    QByteArray copy = bytes;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return read(buffer);
}

} // namespace GgufHeaderReader
