// Language detection and the Chinese script proxy.
//
// Detection: a 4 KB page of mixed scripts and 1 MB of English prose (the
// Gutenberg Alice fixture without its markup). The proxy: one line of
// traditional Chinese repeated to 1 MB, converted in memory and with the UTF-8
// decoding and encoding a file-to-file run needs; on the same file, the
// opencc program with its phrase configuration (t2s.json) and with a
// character-only configuration (bench/data), timed by the CPU time of the
// child process. The empty-file run is opencc's fixed start-up cost.
// Throughputs count the UTF-8 bytes of the input.
//
// The Wiktionary formatter on a 50 KB entry holding 50 templates (nested
// pairs, links, examples, references), and the AI context of a selection in
// a 2,000-paragraph chapter, as the book-mention scan asks for it once per
// mention: a short selection and a whole-paragraph one near the middle.
#include "language/chinese/chinese_script_converter.h"
#include "language/dictionary/wiktionary_formatter.h"
#include "language/language_detector.h"
#include "language/text/sentence_extractor.h"
#include "support/child_process_time.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <benchmark/benchmark.h>


#include <string>
#include <vector>

namespace {

QString repeatTo(const QString &unit, qsizetype utf8Bytes)
{
    const qsizetype unitBytes = unit.toUtf8().size();
    QString text;
    text.reserve((utf8Bytes / unitBytes + 1) * unit.size());
    qsizetype bytes = 0;
    while (bytes < utf8Bytes) {
        text += unit;
        bytes += unitBytes;
    }
    return text;
}

const QString &mixedPage()
{
    static const QString page = repeatTo(
        QString::fromUtf16(u"The book 世界ですか。彼は「こんにちは」と言った。Le chat est sur la table, "
                           u"et il dort. 這是我們的學校，学生们在这里学习。Der Hund und die Katze. "
                           u"Привет, мир! 안녕하세요. El niño come pan con su madre.\n"),
        4 * 1024);
    return page;
}

const QString &englishMegabyte()
{
    static const QString text = [] {
        QFile file(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/html/gutenberg-11-h-alice.htm"));
        QString prose = file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        prose.remove(QRegularExpression(QStringLiteral("<[^>]*>")));
        prose = prose.simplified();
        if (prose.isEmpty())
            prose = QStringLiteral("It was the best of times, it was the worst of times. ");
        return repeatTo(prose + QLatin1Char(' '), 1024 * 1024);
    }();
    return text;
}

const QString kClassicalLine = QString::fromUtf16(
    u"子曰：「學而時習之，不亦說乎？有朋自遠方來，不亦樂乎？人不知而不慍，不亦君子乎？」");

const QString &traditionalMegabyte()
{
    static const QString text = repeatTo(kClassicalLine, 1024 * 1024);
    return text;
}

void setBytes(benchmark::State &state, const QString &text)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * text.toUtf8().size());
}

void detectLanguage(benchmark::State &state, const QString &text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LanguageDetector::detectLanguage(text));
    setBytes(state, text);
}

void detectMultipleLanguages(benchmark::State &state, const QString &text)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(LanguageDetector::detectMultipleLanguages(text));
    setBytes(state, text);
}

const ChineseScriptConverter &loadedConverter()
{
    static ChineseScriptConverter *converter = [] {
        auto *made = new ChineseScriptConverter;
        QCoro::waitFor(made->ensureLoaded());
        return made;
    }();
    return *converter;
}

void BM_ToSimplifiedProxy(benchmark::State &state)
{
    const ChineseScriptConverter &converter = loadedConverter();
    const QString &text = traditionalMegabyte();
    for (auto _ : state)
        benchmark::DoNotOptimize(converter.toSimplifiedProxy(text));
    setBytes(state, text);
}
BENCHMARK(BM_ToSimplifiedProxy)->Unit(benchmark::kMillisecond);

void BM_ToSimplifiedProxyUtf8(benchmark::State &state)
{
    const ChineseScriptConverter &converter = loadedConverter();
    const QByteArray bytes = traditionalMegabyte().toUtf8();
    for (auto _ : state)
        benchmark::DoNotOptimize(converter.toSimplifiedProxy(QString::fromUtf8(bytes)).toUtf8());
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}
BENCHMARK(BM_ToSimplifiedProxyUtf8)->Unit(benchmark::kMillisecond);

// opencc on a file, timed by its CPU time (the machine may be shared).
void runOpencc(benchmark::State &state, const QString &config, bool emptyInput)
{
    const QString opencc = QStandardPaths::findExecutable(QStringLiteral("opencc"));
    if (opencc.isEmpty()) {
        state.SkipWithError("opencc is not installed (apt-get install opencc)");
        return;
    }
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("in.txt"));
    const QString output = dir.filePath(QStringLiteral("out.txt"));
    const QByteArray bytes = emptyInput ? QByteArray() : traditionalMegabyte().toUtf8();
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
            state.SkipWithError("cannot write the input file");
            return;
        }
    }
    for (auto _ : state) {
        const double seconds = runTimed(opencc, {QStringLiteral("-c"), config, QStringLiteral("-i"), input,
                                                 QStringLiteral("-o"), output});
        // opencc exits with 0 even when it cannot read its configuration.
        if (seconds < 0 || QFileInfo(output).size() != bytes.size()) {
            state.SkipWithError("opencc failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * bytes.size());
}

QString characterOnlyConfig()
{
    return QStringLiteral(QUORVEL_SOURCE_DIR "/bench/data/opencc_t2s_characters.json");
}

// About 50 KB of UTF-8, with exactly 50 templates (25 pairs of an outer
// link around an inner ruby).
const QString &wiktionaryEntry()
{
    static const QString entry = [] {
        const QString block = QString::fromUtf16(
            u"=== 名詞 ===\n"
            u"# [[言語]]で表現したもの。{{l|ja|{{ふりがな|言葉|ことば}}}}の意味。<ref>『辞典』より。</ref>\n"
            u"#* ''言葉''が足りない。'''太字'''の例文です。<!-- 注 -->\n"
            u"## 文法上の単位\n"
            u"# 話し方。口ぶり。<ruby>言<rt>い</rt></ruby>い方。[[単語|語]]。\n"
            u"* [[言葉遣い]]\n"
            u": （参考）\n"
            u"[[Category:日本語]]\n");
        const QString filler = QString::fromUtf16(u"# 例文の行、説明のための文章がここに続きます。\n");
        const qsizetype blockBytes = block.toUtf8().size();
        const qsizetype fillerBytes = filler.toUtf8().size();
        QString text;
        for (int i = 0; i < 25; ++i) {
            text += block;
            for (qsizetype bytes = blockBytes; bytes + fillerBytes <= 50 * 1024 / 25; bytes += fillerBytes)
                text += filler;
        }
        return text;
    }();
    return entry;
}

void BM_WiktionaryFormat(benchmark::State &state)
{
    const QString &entry = wiktionaryEntry();
    const QString title = QString::fromUtf16(u"言葉");
    for (auto _ : state)
        benchmark::DoNotOptimize(WiktionaryFormatter::format(entry, title));
    setBytes(state, entry);
}
BENCHMARK(BM_WiktionaryFormat)->Unit(benchmark::kMicrosecond);

const QStringList &chapterParagraphs()
{
    static const QStringList paragraphs = [] {
        QStringList list;
        for (int i = 0; i < 2000; ++i)
            list << QStringLiteral("Paragraph %1 of the chapter, where the reader meets the book again. ")
                        .arg(i)
                        .repeated(1 + i % 4);
        return list;
    }();
    return paragraphs;
}

// A selection in paragraph 1000, from startOffset to endOffset (-1: its end).
void contextInChapter(benchmark::State &state, int startOffset, int endOffset)
{
    const QStringList &paragraphs = chapterParagraphs();
    const int end = endOffset < 0 ? int(paragraphs[1000].size()) : endOffset;
    for (auto _ : state)
        benchmark::DoNotOptimize(TextContextFetcher::getContextFromWidgets(paragraphs, 1000, startOffset, 1000, end));
}

const bool registered = [] {
    benchmark::RegisterBenchmark("BM_GetContextFromWidgets/chapter2000/mention",
                                 [](benchmark::State &state) { contextInChapter(state, 10, 18); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_GetContextFromWidgets/chapter2000/wholeParagraph",
                                 [](benchmark::State &state) { contextInChapter(state, 0, -1); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_DetectLanguage/mixedPage4KB",
                                 [](benchmark::State &state) { detectLanguage(state, mixedPage()); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_DetectLanguage/english1MB",
                                 [](benchmark::State &state) { detectLanguage(state, englishMegabyte()); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_DetectMultipleLanguages/mixedPage4KB",
                                 [](benchmark::State &state) { detectMultipleLanguages(state, mixedPage()); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_DetectMultipleLanguages/english1MB", [](benchmark::State &state) {
        detectMultipleLanguages(state, englishMegabyte());
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Opencc/t2s.json", [](benchmark::State &state) {
        runOpencc(state, QStringLiteral("t2s.json"), false);
    })->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Opencc/charactersOnly", [](benchmark::State &state) {
        runOpencc(state, characterOnlyConfig(), false);
    })->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Opencc/charactersOnlyEmptyFile", [](benchmark::State &state) {
        runOpencc(state, characterOnlyConfig(), true);
    })->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
