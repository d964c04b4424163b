// An AI answer as it streams in: the Markdown stream is given longer and
// longer prefixes (cut where the input's bytes say), then the whole text;
// the last version must equal a parse of the whole text at once.

#include "streamdown/markdown_stream.h"

#include "fuzz_support.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzBytes(data, size));
    MarkdownStream stream;
    // About 64 versions, however long the text: a stream grows by pieces.
    const qsizetype stride = std::max<qsizetype>(2, text.size() / 32);
    qsizetype at = 0;
    for (size_t i = 0; size > 0 && at < text.size(); ++i) {
        at += 1 + data[i % size] % stride;
        stream.setText(text.left(at));
    }
    const DocumentNode streamed = stream.setText(text);
    MarkdownStream whole;
    const DocumentNode atOnce = whole.setText(text);
    if (!(streamed == atOnce))
        std::abort();
    // A shorter text starts afresh.
    stream.setText(text.left(text.size() / 2));
    return 0;
}
