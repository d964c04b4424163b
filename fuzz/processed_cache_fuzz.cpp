// The processed-book cache file (JSON written by an earlier run, possibly
// damaged) through AozoraProcessedCache::decode, and any JSON value through
// TocItem::fromJson.

#include "epub/aozora_processed_cache.h"
#include "epub/toc_item.h"

#include "fuzz_support.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const nlohmann::ordered_json json = nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size(),
                                                                      nullptr, false);
    // The file's own fingerprint, so that the fuzzer need not guess it.
    QString fingerprint = QStringLiteral("fingerprint");
    if (json.is_object() && json.contains("sourceFingerprint") && json["sourceFingerprint"].is_string())
        fingerprint = QString::fromStdString(json["sourceFingerprint"].get<std::string>());
    try {
        AozoraProcessedCache::decode(QString::fromUtf8(bytes), fingerprint);
    } catch (const std::exception &) {
    }
    if (!json.is_discarded()) {
        try {
            TocItem::fromJson(json);
        } catch (const std::exception &) {
        }
    }
    return 0;
}
