// Reading speed of every readable fixture EPUB, the same measurements as
// `quorvel-render --timings` (ReadingTimingsCommand): opening, first page,
// whole-book layout, page turn, chapter jump, text-size change, memory. When
// `mutool` is installed, MuPDF lays the same book out in the same iteration
// (`mutool draw -F txt` at the same page size and nominal text size, the
// whole process) so that the ratio compares like with like on a shared
// machine.
// Counters (medians over the iterations): the ReadingTimings fields in ms;
// mupdf_ms / mupdf_cpu_ms (wall and CPU time of the MuPDF process),
// mupdf_pages, and the goals' ratios: layout_ratio (layoutMs / mupdf_ms),
// layout_cpu_ratio (layoutCpuMs / mupdf_cpu_ms), load_ratio
// (loadMs / inflateMs). Besides the fixtures, the generated books of
// support/generated_epub.h (technical, picture-heavy, Japanese, small
// illustrated). peakRssMb is the peak of this whole program so
// far, books before included: the resident size of one book alone is
// `quorvel-render --timings`'s figure.
#include "epub/archive_resource_manager.h"
#include "features/reader/presentation/widgets/views/reading_timings_command.h"
#include "support/child_process_time.h"
#include "support/generated_epub.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <vector>

namespace {

constexpr int kWidth = 800;
constexpr int kHeight = 1000;
// MuPDF's -S is the text size in points on a 72-dpi page of W x H points;
// ours is in logical pixels of the same page: the same nominal size.
constexpr int kTextSize = 18;

const QString kMutool = QStringLiteral("/usr/bin/mutool");

QStringList mutoolArguments(const QString &book)
{
    return {QStringLiteral("draw"), QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("txt"),
            QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-W"), QString::number(kWidth),
            QStringLiteral("-H"), QString::number(kHeight), QStringLiteral("-S"), QString::number(kTextSize), book};
}

// MuPDF's page count of the book at the same size (its structured text
// output has one <page> element per page).
int mutoolPages(const QString &book)
{
    QProcess process;
    QStringList arguments = mutoolArguments(book);
    arguments[3] = QStringLiteral("stext");
    arguments[5] = QStringLiteral("-");
    process.start(kMutool, arguments);
    if (!process.waitForFinished(120000))
        return -1;
    return int(process.readAllStandardOutput().count("<page "));
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

void readingSpeed(benchmark::State &state, const QString &path, bool vertical)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("fixture book missing");
        return;
    }
    const QByteArray bytes = file.readAll();
    const bool withMupdf = QFileInfo::exists(kMutool) && !vertical;
    std::map<std::string, std::vector<double>> samples;
    for (auto _ : state) {
        ReadingTimings t;
        const QString error = ReadingTimingsCommand::measure(bytes, vertical, QSize(kWidth, kHeight), kTextSize, t);
        if (!error.isEmpty()) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        samples["loadMs"].push_back(t.loadMs);
        samples["inflateMs"].push_back(t.inflateMs);
        samples["firstPageMs"].push_back(t.firstPageMs);
        samples["spinePassMs"].push_back(t.spinePassMs);
        samples["layoutMs"].push_back(t.layoutMs);
        samples["layoutCpuMs"].push_back(t.layoutCpuMs);
        samples["pages"].push_back(t.pages);
        samples["pageTurnMs"].push_back(t.pageTurnMs);
        samples["chapterJumpMs"].push_back(t.chapterJumpMs);
        samples["relayoutMs"].push_back(t.relayoutMs);
        samples["reopenMs"].push_back(t.reopenMs);
        samples["peakRssMb"].push_back(t.peakRssMb);
        samples["load_ratio"].push_back(t.loadMs / std::max(0.001, t.inflateMs));
        if (withMupdf) {
            QElapsedTimer timer;
            timer.start();
            const double cpuSeconds = runTimed(kMutool, mutoolArguments(path));
            const double wallMs = double(timer.nsecsElapsed()) / 1e6;
            if (cpuSeconds >= 0) {
                samples["mupdf_ms"].push_back(wallMs);
                samples["mupdf_cpu_ms"].push_back(cpuSeconds * 1000);
                samples["layout_ratio"].push_back(t.layoutMs / wallMs);
                samples["layout_cpu_ratio"].push_back(t.layoutCpuMs / (cpuSeconds * 1000));
            }
        }
    }
    for (const auto &[name, values] : samples)
        state.counters[name] = median(values);
    if (withMupdf)
        state.counters["mupdf_pages"] = mutoolPages(path);
}

// Paginated view for every readable fixture EPUB; the vertical view for the
// vertical book.
const bool registered = [] {
    const QDir dir(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/epub"));
    for (const QFileInfo &info : dir.entryInfoList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
        QFile file(info.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        try {
            ArchiveResourceManager probe;
            probe.loadArchive(file.readAll());
        } catch (const ArchiveError &) {
            continue; // the malformed fixtures have nothing to measure
        }
        const std::string name = info.completeBaseName().toStdString();
        benchmark::RegisterBenchmark(("ReadingSpeed/paged/" + name).c_str(), readingSpeed, info.filePath(), false)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        if (info.fileName().contains(QLatin1String("vertical")))
            benchmark::RegisterBenchmark(("ReadingSpeed/vertical/" + name).c_str(), readingSpeed, info.filePath(),
                                         true)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
    }
    // Books that are not novels, generated once into a temporary folder
    // (QUORVEL_BENCH_BOOKS_DIR keeps them for the render tool and MuPDF).
    for (const GeneratedEpub::Book &book : GeneratedEpub::all()) {
        benchmark::RegisterBenchmark(("ReadingSpeed/paged/" + book.name.toStdString()).c_str(),
                                     [kind = book.kind](benchmark::State &state) {
                                         const QString path = GeneratedEpub::path(kind);
                                         if (path.isEmpty()) {
                                             state.SkipWithError("generated book not written");
                                             return;
                                         }
                                         readingSpeed(state, path, false);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    return true;
}();

} // namespace
