// The import's EPUB analysis step (sanitise, read the metadata, find and
// decode the cover) beside the time to only inflate the same archive.
#include "features/books/book_metadata_extractor.h"
#include "features/books/epub_sanitizer.h"
#include "epub/images/epub_image_decoder.h"
#include "epub/archive_resource_manager.h"

#include "support/inflate_only.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>

namespace {

// Registers three benchmarks for each readable EPUB fixture: the full analysis, the sanitising
// alone and the plain inflation. Registration happens while static objects are initialised, so the
// file list is read from disk at start-up and the benchmarks work on bytes already in memory. All
// three report throughput, which lets the steps be set against each other for one book.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void analyse(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        // The metadata and cover steps read the sanitised bytes, not the input, so this step has
        // to come first.
        const EpubSanitizeResult sanitized = sanitizeEpubBytes(bytes);
        const EpubMetadata metadata = extractEpubMetadataFallback(sanitized.bytes);
        const EpubCover cover = extractEpubCoverBytes(sanitized.bytes);
        // A book without a cover skips the decoding, so its time covers the other steps only.
        if (cover.bytes)
            benchmark::DoNotOptimize(EpubImageDecoder::_decodeWithToolkit(*cover.bytes));
        benchmark::DoNotOptimize(metadata.title);
    }
    // The rate is taken over the size of the packed archive, not of its inflated content.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void sanitizeOnly(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(sanitizeEpubBytes(bytes).entries);
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

// One set per readable fixture EPUB.
const bool registered = [] {
    const QDir dir(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/epub"));
    for (const QFileInfo &info : dir.entryInfoList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
        const QByteArray bytes = readAll(info.filePath());
        try {
            // Loading the archive once here, outside any timing, shows whether it can be read at
            // all.
            ArchiveResourceManager probe;
            probe.loadArchive(bytes);
        } catch (const ArchiveError &) {
            continue; // the malformed fixture has nothing to measure
        }
        const std::string name = info.completeBaseName().toStdString();
        // The benchmark keeps its own QByteArray, but the data is implicitly shared, so the three
        // registrations hold one buffer.
        benchmark::RegisterBenchmark(("Analyse/" + name).c_str(), analyse, bytes)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("SanitizeOnly/" + name).c_str(), sanitizeOnly, bytes)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("InflateOnly/" + name).c_str(), inflateOnly, bytes)->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
