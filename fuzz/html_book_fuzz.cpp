// Single HTML books and Aozora-style books (UTF-8 or Shift_JIS bytes)
// through HtmlBookBuilder, which cuts them into chapters.

#include "epub/html_book_builder.h"

#include "fuzz_support.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    try {
        HtmlBookBuilder::build(fuzzBytes(data, size));
    } catch (const std::exception &) {
    }
    return 0;
}
