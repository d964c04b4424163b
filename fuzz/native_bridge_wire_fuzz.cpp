// The bridge's reply decoders and the library's request reader against
// arbitrary bytes: each either decodes or throws its error type, and never
// reads past the end (ASan).

#include "native_bridge/native_bridge_error.h"
#include "native_bridge/native_bridge_wire.h"

#include "../native/src/wire_reader.h"

#include <cstdint>
#include <stdexcept>

namespace {

template<typename Decode>
void decode(Decode &&run)
{
    try {
        run();
    } catch (const NativeBridgeError &) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray reply = QByteArray(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    decode([&] { NativeBridgeWire::decodeAnalyzeJapanese(reply); });
    decode([&] { NativeBridgeWire::decodeEmbedTextLocal(reply); });
    decode([&] { NativeBridgeWire::decodeEmbedTextsLocal(reply); });
    decode([&] { NativeBridgeWire::decodeInitApp(reply); });
    decode([&] { NativeBridgeWire::decodeInitDictionaries(reply); });
    // The library's side: the arguments of embedTextsLocal cover every reader.
    try {
        WireReader args(data, size);
        args.readString();
        args.readStringList();
        args.readBool();
        args.expectEnd();
    } catch (const std::runtime_error &) {
    }
    return 0;
}
