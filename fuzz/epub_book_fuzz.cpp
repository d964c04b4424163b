// A book's bytes through the whole loading path (archive, container,
// package, contents, style sheets), then every chapter parsed and laid out
// vertically. Any error must be an exception the reader reports.

#include "epub/epub_v2_resolver.h"
#include "layout/vertical/vertical_layout_dump.h"

#include "fuzz_support.h"

#include <exception>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    startOffscreenApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Small caps keep one input within the fuzzer's time and memory.
    const ArchiveLimits limits{500, 4 << 20, 16 << 20};
    _EpubLoadResult result;
    try {
        result = EpubV2Resolver::_runLoadWorker(fuzzBytes(data, size), limits);
    } catch (const std::exception &) {
        return 0;
    }
    EpubV2Resolver resolver;
    resolver._applyLoadResult(result);
    resolver.detectDefaultWritingMode();
    for (const QString &path : resolver.spine()) {
        try {
            resolver.getChapter(path);
            resolver.getChapterParagraphPlainTexts(path);
        } catch (const std::exception &) {
        }
    }
    VerticalLayoutDump::write(resolver, std::nullopt, QSizeF(300, 400), [](const QString &) {},
                              [](const QString &) {});
    return 0;
}
