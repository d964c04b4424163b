// MOBI to EPUB conversion of a generated book of about 5 MB: the text
// records of a real PalmDOC book (its own compression and trailing entries)
// repeated, and its JPEG images repeated, behind a new record table.
#include "features/book_library/services/mobi/mobi_file.h"
#include "features/book_library/services/mobi/mobi_to_epub_converter.h"

#include <QFile>

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 kTargetSize = 5 * 1024 * 1024;
constexpr int kImageCopies = 10;

void putU32(QByteArray &bytes, qint64 at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

void putU16(QByteArray &bytes, qint64 at, quint16 value)
{
    bytes[at] = char(value >> 8);
    bytes[at + 1] = char(value);
}

QByteArray generatedBook()
{
    QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/mobi/jsebook-testbook-lady-susan.mobi"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    const QByteArray source = file.readAll();
    const _MobiFile book = _MobiFile::parse(source);

    QList<QByteArray> text;
    for (int i = 1; i <= book.textRecordCount(); ++i)
        text.append(book.record(i).toByteArray());
    QList<QByteArray> images;
    for (int i = book.firstImageRecord(); i < book.recordCount(); ++i) {
        if (!_MobiFile::_detectImageType(book.record(i)).isEmpty())
            images.append(book.record(i).toByteArray());
    }

    QList<QByteArray> records{book.record(0).toByteArray()};
    qint64 size = 0;
    int copies = 0;
    while (size < kTargetSize - 200 * 1024) {
        for (const QByteArray &record : text) {
            records.append(record);
            size += record.size();
        }
        ++copies;
    }
    const int textCount = int(records.size()) - 1;
    const int firstImage = int(records.size());
    for (int copy = 0; copy < kImageCopies; ++copy)
        records += images;

    QByteArray &record0 = records[0];
    putU32(record0, 4, quint32(book.textLength() * copies));
    putU16(record0, 8, quint16(textCount));
    putU32(record0, 108, quint32(firstImage));

    QByteArray out = source.left(78);
    putU16(out, 76, quint16(records.size()));
    quint32 offset = quint32(78 + 8 * records.size() + 2);
    QByteArray table(8 * records.size() + 2, '\0');
    for (qsizetype i = 0; i < records.size(); ++i) {
        putU32(table, 8 * i, offset);
        putU32(table, 8 * i + 4, quint32(2 * i));
        offset += quint32(records[i].size());
    }
    out += table;
    for (const QByteArray &record : records)
        out += record;
    return out;
}

void convertGeneratedBook(benchmark::State &state)
{
    const QByteArray bytes = generatedBook();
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
    const QByteArray bytes = generatedBook();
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
