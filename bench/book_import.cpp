// The whole import of a book through BookService (read, hash, placeholder,
// analysis or cover rendering, files, finalisation) for every fixture EPUB
// and PDF and a generated MOBI of about 5 MB, beside the time to only inflate
// each EPUB.
#include "core/database/app_database.h"
#include "features/books/book_service.h"
#include "epub/archive_resource_manager.h"
#include "support/generated_mobi.h"

#include "support/inflate_only.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Measures BookService::importBook from a file on disk to the finished import. Each benchmark gets
// a temporary directory with its own database and service, so no book's import sees the library of
// another. The fixtures are read and the benchmarks registered during static initialisation,
// before any timing. importOnce turns an exception into text, and importEndToEnd reports that text
// as the benchmark's error.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QCoro::Task<> importOnce(BookService &books, QString path, QString *failure)
{
    try {
        QCoro::Task<Book> importing = books.importBook(path);
        co_await importing;
    } catch (const std::exception &error) {
        *failure = QString::fromUtf8(error.what());
    }
}

// A library of its own for each benchmark, the book file beside it.
void importEndToEnd(benchmark::State &state, const QString &fileName, const QByteArray &bytes)
{
    QTemporaryDir dir;
    const QString path = QDir(dir.path()).filePath(fileName);
    QFile out(path);
    // A short write counts as a failure too, so a truncated book is not measured.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size()) {
        state.SkipWithError("cannot write the book");
        return;
    }
    // Flushes what QFile still buffers; the import opens the file by its path and must find all of
    // it.
    out.close();
    const QString documents = QDir(dir.path()).filePath(QStringLiteral("documents"));
    // The directory has to exist before the database is opened, because SQLite creates the file
    // but not its parent directories.
    QDir().mkpath(documents);
    // Declared before the service that uses it, so it is destroyed after it.
    AppDatabase db(QueryExecutor::forFile(QDir(documents).filePath(QStringLiteral("quorvel.sqlite"))));
    BookService books(db, documents);
    for (auto _ : state) {
        QString failure;
        // Blocks until the import has ended, so the references to books and failure stay valid for
        // the whole coroutine. Each iteration imports the same path into the same library.
        QCoro::waitFor(importOnce(books, path, &failure));
        // isNull() and not isEmpty(): an exception with an empty message gives a string that is
        // empty but not null, and still counts as a failure.
        if (!failure.isNull()) {
            state.SkipWithError(failure.toStdString().c_str());
            break;
        }
    }
    // Tasks still on the global pool finish before the service, the database and the directory are
    // destroyed. The wait comes after the loop and is not timed.
    QThreadPool::globalInstance()->waitForDone();
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
    state.counters["fileKB"] = double(bytes.size()) / 1024;
}

const bool registered = [] {
    const QString fixtures = QStringLiteral(QUORVEL_FIXTURES_DIR "/books");
    const QDir epubs(fixtures + QStringLiteral("/epub"));
    for (const QFileInfo &info : epubs.entryInfoList({QStringLiteral("*.epub")}, QDir::Files, QDir::Name)) {
        const QByteArray bytes = readAll(info.filePath());
        try {
            ArchiveResourceManager probe;
            probe.loadArchive(bytes);
        } catch (const ArchiveError &) {
            continue; // the malformed fixture is refused by the import
        }
        const std::string name = info.completeBaseName().toStdString();
        benchmark::RegisterBenchmark(("Import/" + name).c_str(), importEndToEnd, info.fileName(), bytes)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("InflateOnly/" + name).c_str(), inflateOnly, bytes)
            ->Unit(benchmark::kMillisecond);
    }
    // PDFs are not zip archives, so they get neither the archive probe nor an InflateOnly
    // benchmark beside them.
    const QDir pdfs(fixtures + QStringLiteral("/pdf"));
    for (const QFileInfo &info : pdfs.entryInfoList({QStringLiteral("*.pdf")}, QDir::Files, QDir::Name)) {
        const std::string name = info.completeBaseName().toStdString();
        benchmark::RegisterBenchmark(("Import/" + name).c_str(), importEndToEnd, info.fileName(),
                                     readAll(info.filePath()))
            ->Unit(benchmark::kMillisecond);
    }
    // The MOBI is generated once, as an argument of the registration, so building it is not part
    // of the import time.
    benchmark::RegisterBenchmark("Import/generated-5MB.mobi", importEndToEnd, QStringLiteral("generated-5MB.mobi"),
                                 generatedMobiBook())
        ->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
