// The page of an Aozora work as downloaded: the character set it declares
// or the one that reads it, then the external-character references found
// in the decoded text.

#include "catalogues/aozora/aozora_gaiji_service.h"

#include "fuzz_support.h"

#include <QLoggingCategory>

#include <exception>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        const auto decoded = AozoraGaijiService::_decodeHtml(fuzzBytes(data, size));
        const auto normalized = AozoraGaijiService::_normalizeGaijiSources(decoded.text);
        for (const auto &reference : normalized.references)
            AozoraGaijiService::_referenceOf(reference.shard + QLatin1Char('/') + reference.fileName);
    } catch (const std::exception &) {
    }
    return 0;
}
