#pragma once

#include "native_bridge/native_token.h"

#include "quorvel_native_abi.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QStringList>

#include <optional>
#include <vector>

class QLibrary;

// The byte encoding of calls to quorvel_native and of their replies, and the
// library's two entry points once bound. Encoders and decoders are pure;
// every decoder checks each read against the bytes left, so a short or
// malformed reply fails with a NativeBridgeError and is never read past its
// end.
class NativeBridgeWire
{
public:
    // Binds the entry points of a loaded library; none (with the reason)
    // when one is missing.
    static std::optional<NativeBridgeWire> fromExternalLibrary(QLibrary &library, QString *error);

    int32_t interfaceHash() const { return _interfaceHash(); }
    // False when the library refused the call (the callback will not run).
    bool post(int32_t functionId, const QByteArray &request, quorvel_native_reply_fn reply, int64_t port) const;

    static QString functionName(int32_t functionId);

    // Arguments, in wire order.
    static void writeInt32(QByteArray &out, int32_t value);
    static void writeString(QByteArray &out, const QString &value);
    static void writeBool(QByteArray &out, bool value);
    static void writeStringList(QByteArray &out, const QStringList &values);

    static QByteArray encodeAnalyzeJapanese(const QString &text);
    static QByteArray encodeEmbedTextLocal(const QString &modelPath, const QString &text, bool isQuery);
    static QByteArray encodeEmbedTextsLocal(const QString &modelPath, const QStringList &texts, bool isQuery);
    static QByteArray encodeInitApp();
    static QByteArray encodeInitDictionaries(const QString &dictionaryPath);

    // Replies: the result of outcome 0; outcome 1 throws the error value
    // (kind error) for functions that have one, outcome 3 the library's
    // message (kind failure); any other outcome, and a malformed reply,
    // throw a general error naming the call.
    static std::vector<NativeToken> decodeAnalyzeJapanese(QByteArrayView reply);
    static std::vector<float> decodeEmbedTextLocal(QByteArrayView reply);
    static std::vector<std::vector<float>> decodeEmbedTextsLocal(QByteArrayView reply);
    static void decodeInitApp(QByteArrayView reply);
    static void decodeInitDictionaries(QByteArrayView reply);

private:
    NativeBridgeWire(quorvel_native_interface_hash_fn hash, quorvel_native_post_fn post)
        : _interfaceHash(hash)
        , _post(post)
    {
    }

    quorvel_native_interface_hash_fn _interfaceHash;
    quorvel_native_post_fn _post;
};
