// Book loading against its two largest parts: inflating the archive, and
// parsing every XHTML document once with the HTML5 parser.
#include "epub/archive_resource_manager.h"
#include "epub/epub_v2_resolver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <benchmark/benchmark.h>
#include <gumbo.h>

namespace {

// Times the full book load, the inflation and the HTML parsing separately for each fixture EPUB. A
// lambda that runs during static initialization reads each file, skips those the archive loader
// rejects and registers three benchmarks with the file's bytes, so the timed loops never touch the
// disk. A file that can't be opened reads as empty bytes and goes through the same probe.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void loadBook(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        _EpubLoadResult result = EpubV2Resolver::_runLoadWorker(bytes);
        benchmark::DoNotOptimize(result.totalBookWordCount);
    }
    // The rate refers to the compressed archive, not to the inflated contents.
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

void inflateOnly(benchmark::State &state, const QByteArray &bytes)
{
    for (auto _ : state) {
        // A new manager for each iteration, so no state from an earlier load can shorten the work.
        ArchiveResourceManager archive;
        archive.loadArchive(bytes);
        benchmark::DoNotOptimize(archive.size());
    }
}

void gumboOnly(benchmark::State &state, const QByteArray &bytes)
{
    ArchiveResourceManager archive;
    archive.loadArchive(bytes);
    QList<QByteArray> documents;
    for (const QString &path : archive.getKeys()) {
        // Documents are chosen by file name, in lower case only, and inflated before the loop so
        // that only parsing is timed.
        if (path.endsWith(QLatin1String(".xhtml")) || path.endsWith(QLatin1String(".html"))
            || path.endsWith(QLatin1String(".htm")))
            documents.append(*archive.getFileAsBytes(path));
    }
    for (auto _ : state) {
        for (const QByteArray &document : documents) {
            // The parse tree points into the document's buffer, so the document must outlive it.
            // Destroying the tree is part of the timed work.
            GumboOutput *output = gumbo_parse_with_options(&kGumboDefaultOptions, document.constData(),
                                                           size_t(document.size()));
            benchmark::DoNotOptimize(output->root);
            gumbo_destroy_output(&kGumboDefaultOptions, output);
        }
    }
}

// One set of three benchmarks per readable fixture EPUB.
const bool registered = [] {
    const QDir dir(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/epub"));
    for (const QFileInfo &info : dir.entryInfoList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
        const QByteArray bytes = readAll(info.filePath());
        try {
            ArchiveResourceManager probe;
            probe.loadArchive(bytes);
        } catch (const ArchiveError &) {
            continue; // the malformed fixture has nothing to measure
        }
        const std::string name = info.completeBaseName().toStdString();
        // The bytes are captured by value and so outlive this loop; QByteArray shares its data, so
        // the three registrations don't triple the memory.
        benchmark::RegisterBenchmark(("Load/" + name).c_str(), loadBook, bytes)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("InflateOnly/" + name).c_str(), inflateOnly, bytes)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("GumboOnly/" + name).c_str(), gumboOnly, bytes)->Unit(benchmark::kMillisecond);
    }
    // The value has no meaning of its own; initializing the constant is what runs the
    // registration.
    return true;
}();

} // namespace
