// A chapter's XHTML and a style sheet through CssResolver and XhtmlParser.
// The input is the style sheet, a NUL byte, then the document (no NUL: the
// whole input is tried both as a sheet and as a document).

#include "epub/css_resolver.h"
#include "epub/xhtml_parser.h"

#include "fuzz_support.h"

#include <exception>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes = fuzzBytes(data, size);
    const qsizetype cut = bytes.indexOf('\0');
    const QString css = QString::fromUtf8(cut < 0 ? bytes : bytes.left(cut));
    const QString xhtml = QString::fromUtf8(cut < 0 ? bytes : bytes.mid(cut + 1));

    CssResolver resolver;
    resolver.parse(css);
    try {
        XhtmlParser(resolver).parse(xhtml);
    } catch (const std::exception &) {
    }
    return 0;
}
