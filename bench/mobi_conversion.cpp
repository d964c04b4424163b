// MOBI to EPUB conversion of a generated book of about 5 MB: the text
// records of a real PalmDOC book (its own compression and trailing entries)
// repeated, and its JPEG images repeated, behind a new record table.
#include "mobi/mobi_file.h"
#include "mobi/mobi_to_epub_converter.h"
#include "support/generated_mobi.h"

#include <QFile>

#include <benchmark/benchmark.h>

namespace {

void convertGeneratedBook(benchmark::State &state)
{
    const QByteArray bytes = generatedMobiBook();
    if (bytes.isEmpty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    int chapters = 0;
    for (auto _ : state) {
        const MobiConversionResult result = MobiToEpubConverter::convertWithResult(bytes, QStringLiteral("Book"));
        chapters = result.summary.chapters;
        benchmark::DoNotOptimize(result.epub.size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["fileMB"] = double(bytes.size()) / (1024 * 1024);
    state.counters["chapters"] = chapters;
}

void extractTextOnly(benchmark::State &state)
{
    const QByteArray bytes = generatedMobiBook();
    if (bytes.isEmpty()) {
        state.SkipWithError("fixture missing");
        return;
    }
    for (auto _ : state) {
        const _MobiFile book = _MobiFile::parse(bytes);
        benchmark::DoNotOptimize(book.extractRawTextBytes().size());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

} // namespace

BENCHMARK(convertGeneratedBook)->Unit(benchmark::kMillisecond);
BENCHMARK(extractTextOnly)->Unit(benchmark::kMillisecond);
