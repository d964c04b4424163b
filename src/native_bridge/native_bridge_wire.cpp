/*
 * Turns calls into request bytes and reply bytes back into results or exceptions, and reaches the
 * library through two function pointers bound from it. A request is its arguments written one
 * after another without tags or padding, so the order of the write calls is the format. A decoder
 * puts a ReplyReader over the reply, lets expectSuccess consume the outcome byte, reads the result
 * in order and calls end(), so that leftover bytes are an error too. Integers and floats are
 * copied in the machine's own byte order; strings travel as UTF-8 behind a byte count.
 */
#include "native_bridge/native_bridge_wire.h"

#include "native_bridge/native_bridge_error.h"

#include <QLibrary>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

NativeBridgeError malformed(int32_t functionId, const QString &what)
{
    // Both values go into one arg() call, so a percent sequence inside the first is not taken for
    // a placeholder of the second.
    return NativeBridgeError(NativeBridgeError::Kind::general,
                             QStringLiteral("Native call %1 sent a malformed reply: %2")
                                 .arg(NativeBridgeWire::functionName(functionId), what));
}

// Reads one reply; every read checks the bytes left first.
class ReplyReader
{
public:
    ReplyReader(int32_t functionId, QByteArrayView bytes)
        : _functionId(functionId)
        , _bytes(bytes)
    {
    }

    uint8_t byte()
    {
        // An empty reply gets this far and has to fail here, before the index below.
        _need(1, "the outcome byte");
        return uint8_t(_bytes[_offset++]);
    }

    // Reads a 4-byte count of elements that take at least minimumElementSize bytes each. With 12
    // bytes left behind the count, 3 floats pass and 4 throw, since 12 / 4 = 3. Dividing the bytes
    // left instead of multiplying the count keeps the check free of overflow.
    int32_t count(qsizetype minimumElementSize, const char *what)
    {
        _need(4, what);
        int32_t value;
        // Copied rather than read through an int32_t pointer: after a string of 5 bytes, say, the
        // offset is not aligned for one.
        std::memcpy(&value, _bytes.data() + _offset, 4);
        _offset += 4;
        // A count that the bytes left cannot hold is refused before anything
        // is allocated for it.
        if (value < 0 || (minimumElementSize > 0 && value > (_bytes.size() - _offset) / minimumElementSize))
            throw malformed(_functionId, QStringLiteral("%1 of %2 at offset %3 with %4 bytes left")
                                             .arg(QString::fromLatin1(what))
                                             .arg(value)
                                             .arg(_offset - 4)
                                             .arg(_bytes.size() - _offset));
        return value;
    }

    // The result is a view into the reply, valid only as long as the reply's bytes are. count()
    // has already proved that length bytes are left, so sliced() stays in range, for length 0 too.
    QByteArrayView rawString()
    {
        const int32_t length = count(1, "a string length");
        const QByteArrayView value = _bytes.sliced(_offset, length);
        _offset += length;
        return value;
    }

    QString string() { return QString::fromUtf8(rawString()); }

    std::vector<float> floats()
    {
        const int32_t length = count(sizeof(float), "a float count");
        std::vector<float> values(static_cast<size_t>(length));
        // The data() of an empty vector may be null, which memcpy must not be given even for zero
        // bytes.
        if (length > 0)
            std::memcpy(values.data(), _bytes.data() + _offset, size_t(length) * sizeof(float));
        _offset += qsizetype(length) * qsizetype(sizeof(float));
        return values;
    }

    // Has to follow the last read. An initApp reply of a success byte and 3 more bytes would
    // otherwise pass; here it throws with "3 bytes after the result".
    void end() const
    {
        if (_offset != _bytes.size())
            throw malformed(_functionId, QStringLiteral("%1 bytes after the result").arg(_bytes.size() - _offset));
    }

private:
    void _need(qsizetype count, const char *what) const
    {
        // Compares with the bytes left instead of adding count to the offset, so the sum cannot
        // overflow.
        if (count > _bytes.size() - _offset)
            throw malformed(_functionId, QStringLiteral("%1 needs %2 bytes at offset %3, %4 left")
                                             .arg(QString::fromLatin1(what))
                                             .arg(count)
                                             .arg(_offset)
                                             .arg(_bytes.size() - _offset));
    }

    int32_t _functionId;
    QByteArrayView _bytes;
    // Stays between 0 and the size of the reply, because it moves only after a check; the
    // differences taken from it are therefore never negative.
    qsizetype _offset = 0;
};

// Reads the outcome byte and throws for anything but success; the reader is
// then at the start of the result.
void expectSuccess(ReplyReader &reader, int32_t functionId, bool hasErrorValue)
{
    const uint8_t outcome = reader.byte();
    switch (outcome) {
    case QUORVEL_NATIVE_OUTCOME_SUCCESS:
        return;
    case QUORVEL_NATIVE_OUTCOME_ERROR:
        // For a function without an error value nothing is known about the bytes that follow, so
        // they stay unread and the general error below is thrown.
        if (hasErrorValue) {
            const QString error = reader.string();
            reader.end();
            throw NativeBridgeError(NativeBridgeError::Kind::error, error);
        }
        break;
    case QUORVEL_NATIVE_OUTCOME_PANIC: {
        const QString message = reader.string();
        reader.end();
        throw NativeBridgeError(NativeBridgeError::Kind::failure, message);
    }
    default:
        break;
    }
    throw NativeBridgeError(NativeBridgeError::Kind::general,
                            QStringLiteral("Native call %1 answered the unexpected outcome %2")
                                .arg(NativeBridgeWire::functionName(functionId))
                                .arg(outcome));
}

} // namespace

// The bound pointers work only while the library stays loaded, and nothing here keeps it loaded.
// On success error is left untouched; on failure it is written, so it must not be null.
std::optional<NativeBridgeWire> NativeBridgeWire::fromExternalLibrary(QLibrary &library, QString *error)
{
    auto hash = reinterpret_cast<quorvel_native_interface_hash_fn>(library.resolve("quorvel_native_interface_hash"));
    auto post = reinterpret_cast<quorvel_native_post_fn>(library.resolve("quorvel_native_post"));
    if (!hash || !post) {
        *error = library.errorString();
        return std::nullopt;
    }
    return NativeBridgeWire(hash, post);
}

bool NativeBridgeWire::post(int32_t functionId, const QByteArray &request, quorvel_native_reply_fn reply,
                            int64_t port) const
{
    // An empty request still passes a valid pointer, as constData() of a QByteArray is never null;
    // the size of 0 tells the library there is nothing to read.
    return _post(functionId, reinterpret_cast<const uint8_t *>(request.constData()), size_t(request.size()), reply,
                 port)
           == 0;
}

// Error texts name calls with this, so an unknown id gets a name as well: 42 becomes "#42".
QString NativeBridgeWire::functionName(int32_t functionId)
{
    switch (functionId) {
    case QUORVEL_NATIVE_ANALYZE_JAPANESE:
        return QStringLiteral("analyzeJapanese");
    case QUORVEL_NATIVE_EMBED_TEXT_LOCAL:
        return QStringLiteral("embedTextLocal");
    case QUORVEL_NATIVE_EMBED_TEXTS_LOCAL:
        return QStringLiteral("embedTextsLocal");
    case QUORVEL_NATIVE_INIT_APP:
        return QStringLiteral("initApp");
    case QUORVEL_NATIVE_INIT_DICTIONARIES:
        return QStringLiteral("initDictionaries");
    default:
        return QStringLiteral("#%1").arg(functionId);
    }
}

void NativeBridgeWire::writeInt32(QByteArray &out, int32_t value)
{
    // The counterpart of ReplyReader::count(): four bytes, in the same byte order.
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

// The length counts UTF-8 bytes, not characters: a text of one kanji that takes 3 bytes in UTF-8
// is written as the number 3 and those bytes, 7 in all.
void NativeBridgeWire::writeString(QByteArray &out, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    // Tested before the first write, so out is unchanged when this throws; past this point the
    // cast to int32_t cannot change the value.
    if (utf8.size() > std::numeric_limits<int32_t>::max())
        throw NativeBridgeError(NativeBridgeError::Kind::general,
                                QStringLiteral("A text of %1 bytes is too long for a native call").arg(utf8.size()));
    writeInt32(out, int32_t(utf8.size()));
    out.append(utf8);
}

void NativeBridgeWire::writeBool(QByteArray &out, bool value)
{
    out.append(char(value ? 1 : 0));
}

// The list {"a", "bc"} takes 4 + (4 + 1) + (4 + 2) = 15 bytes. An empty string keeps its place in
// the list as a length of 0.
void NativeBridgeWire::writeStringList(QByteArray &out, const QStringList &values)
{
    writeInt32(out, int32_t(values.size()));
    for (const QString &value : values)
        writeString(out, value);
}

QByteArray NativeBridgeWire::encodeAnalyzeJapanese(const QString &text)
{
    QByteArray out;
    writeString(out, text);
    return out;
}

// For the path "m", the text "ab" and a flag this gives 5 + 6 + 1 = 12 bytes.
QByteArray NativeBridgeWire::encodeEmbedTextLocal(const QString &modelPath, const QString &text, bool isQuery)
{
    QByteArray out;
    writeString(out, modelPath);
    writeString(out, text);
    writeBool(out, isQuery);
    return out;
}

QByteArray NativeBridgeWire::encodeEmbedTextsLocal(const QString &modelPath, const QStringList &texts, bool isQuery)
{
    QByteArray out;
    writeString(out, modelPath);
    writeStringList(out, texts);
    writeBool(out, isQuery);
    return out;
}

QByteArray NativeBridgeWire::encodeInitApp()
{
    return {};
}

QByteArray NativeBridgeWire::encodeInitDictionaries(const QString &dictionaryPath)
{
    QByteArray out;
    writeString(out, dictionaryPath);
    return out;
}

// The strings of a token arrive as surface, part of speech, subcategory, base form and reading,
// which is not the member order of NativeToken. All five are plain strings, so swapped reads would
// not fail but fill the wrong members.
std::vector<NativeToken> NativeBridgeWire::decodeAnalyzeJapanese(QByteArrayView reply)
{
    ReplyReader reader(QUORVEL_NATIVE_ANALYZE_JAPANESE, reply);
    expectSuccess(reader, QUORVEL_NATIVE_ANALYZE_JAPANESE, false);
    // A token is at least its five string lengths.
    const int32_t count = reader.count(20, "a token count");
    std::vector<NativeToken> tokens;
    tokens.reserve(size_t(count));
    // Labels repeat and base forms and readings often equal the surface:
    // equal bytes share one string instead of allocating another.
    std::vector<std::pair<QByteArrayView, QString>> labels;
    // Returns the QString by value, which shares its data, so a later emplace_back that moves the
    // elements of labels does no harm. The keys are views into the reply and need it only during
    // this call.
    const auto label = [&labels](QByteArrayView bytes) {
        auto known = std::find_if(labels.begin(), labels.end(), [&](const auto &seen) { return seen.first == bytes; });
        if (known == labels.end()) {
            labels.emplace_back(bytes, QString::fromUtf8(bytes));
            known = labels.end() - 1;
        }
        return known->second;
    };
    for (int32_t i = 0; i < count; ++i) {
        NativeToken token;
        const QByteArrayView surface = reader.rawString();
        token.surface = QString::fromUtf8(surface);
        token.partOfSpeech = label(reader.rawString());
        token.subcategory = label(reader.rawString());
        const QByteArrayView baseForm = reader.rawString();
        token.baseForm = baseForm == surface ? token.surface : QString::fromUtf8(baseForm);
        const QByteArrayView reading = reader.rawString();
        token.reading = reading == surface ? token.surface : QString::fromUtf8(reading);
        tokens.push_back(std::move(token));
    }
    reader.end();
    return tokens;
}

std::vector<float> NativeBridgeWire::decodeEmbedTextLocal(QByteArrayView reply)
{
    ReplyReader reader(QUORVEL_NATIVE_EMBED_TEXT_LOCAL, reply);
    expectSuccess(reader, QUORVEL_NATIVE_EMBED_TEXT_LOCAL, true);
    std::vector<float> vector = reader.floats();
    reader.end();
    return vector;
}

std::vector<std::vector<float>> NativeBridgeWire::decodeEmbedTextsLocal(QByteArrayView reply)
{
    ReplyReader reader(QUORVEL_NATIVE_EMBED_TEXTS_LOCAL, reply);
    expectSuccess(reader, QUORVEL_NATIVE_EMBED_TEXTS_LOCAL, true);
    // The 4 is the float count that each vector starts with, so even empty vectors are bounded: 10
    // bytes left allow at most 2. Each vector brings its own length.
    const int32_t count = reader.count(4, "a vector count");
    std::vector<std::vector<float>> vectors;
    vectors.reserve(size_t(count));
    for (int32_t i = 0; i < count; ++i)
        vectors.push_back(reader.floats());
    reader.end();
    return vectors;
}

// Success has no result, so the only reply accepted is the outcome byte alone.
void NativeBridgeWire::decodeInitApp(QByteArrayView reply)
{
    ReplyReader reader(QUORVEL_NATIVE_INIT_APP, reply);
    expectSuccess(reader, QUORVEL_NATIVE_INIT_APP, false);
    reader.end();
}

// Like decodeInitApp, but this function has an error value, which is thrown with Kind::error.
void NativeBridgeWire::decodeInitDictionaries(QByteArrayView reply)
{
    ReplyReader reader(QUORVEL_NATIVE_INIT_DICTIONARIES, reply);
    expectSuccess(reader, QUORVEL_NATIVE_INIT_DICTIONARIES, true);
    reader.end();
}
