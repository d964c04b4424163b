// A MOBI/AZW file through the whole conversion: the PalmDB and MOBI headers,
// the text records (PalmDoc, HUFF/CDIC), the images and the EPUB the builder
// writes. Bad input must end in a conversion error, never a fault.

#include "mobi/mobi_to_epub_converter.h"

#include "fuzz_support.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        MobiToEpubConverter::convertWithResult(fuzzBytes(data, size), QStringLiteral("Fuzzed"));
    } catch (const std::exception &) {
    }
    return 0;
}
