// The GGUF header reader against arbitrary bytes: it must either read a
// header whose tensor table fits the numbers it reports or raise its format
// error, never read past the input or allocate what a count claims.

#include "core/utils/gguf_header_reader.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const GgufHeader header = GgufHeaderReader::read(bytes);
        if (header.dataOffset > header.requiredLength || header.dataOffset % header.alignment != 0)
            std::abort();
        for (const GgufTensorInfo &tensor : header.tensors)
            if (tensor.offset + tensor.byteSize > header.requiredLength - header.dataOffset)
                std::abort();
    } catch (const GgufFormatError &) {
    }
    return 0;
}
