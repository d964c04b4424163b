// SseDecoder against arbitrary bytes cut into arbitrary chunks: it must not
// crash, and the payloads must not depend on where the network cut the body.

#include "services/sse_decoder.h"

#include <cstdint>
#include <cstdlib>

namespace {

QStringList decodeWhole(const QByteArray &body)
{
    SseDecoder decoder;
    QStringList payloads = decoder.feed(body);
    payloads += decoder.finish();
    return payloads;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte chooses the chunk sizes; the rest is the body.
    const int step = 1 + data[0] % 17;
    const QByteArray body(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));

    SseDecoder decoder;
    QStringList payloads;
    for (qsizetype start = 0; start < body.size(); start += step)
        payloads += decoder.feed(QByteArrayView(body).sliced(start, std::min<qsizetype>(step, body.size() - start)));
    payloads += decoder.finish();

    if (payloads != decodeWhole(body))
        std::abort();
    for (const QString &payload : payloads) {
        if (payload.isEmpty() || payload != payload.trimmed() || payload == QLatin1String("[DONE]"))
            std::abort();
    }
    return 0;
}
