/*
 * Runs one of three text commands over an open engine: the text of a page, its token bounds or its
 * reflow blocks. run() wraps the engine as a page source and passes it to the chosen function,
 * which builds its own PdfTextCache with just the helpers it needs: a recognition function,
 * tokenizer hooks or a finished word census. The cache answers with futures, which wait() and
 * waitForTask() turn into plain blocking calls. Results go to stdout as JSON lines.
 */
#include "pdftool/text_services_command.h"

#include "core/utils/timer_source.h"
#include "language/dictionary/dictionary_manager.h"
#include "language/local_text_analyser_impl.h"
#include "pdf/pdf_ocr_service.h"
#include "pdf/pdf_reflow_extractor.h"
#include "pdf/pdf_text_cache.h"
#include "native_bridge/native_bridge.h"
#include "pdftool/engine_page_source.h"
#include "platform/method_channel.h"
#include "platform/platform_folders.h"
#include "shell/tesseract_recognizer.h"
#include "shell/vision_ocr_channel.h"
#include "core/utils/task_wait.h"

#include <QEventLoop>
#include <QFile>

#include <nlohmann/json.hpp>
#include <qcoro/qcorofuture.h>

#include <cstdio>
#include <string>

namespace {

using ordered_json = nlohmann::ordered_json;

void printLine(const ordered_json &value)
{
    // Malformed UTF-8 comes out as U+FFFD; the default handler would throw.
    const std::string line = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
}

// Gives a QFuture the task form that waitForTask() is called with; the by-value parameter keeps
// the future in the coroutine's frame.
template <typename T>
QCoro::Task<T> awaited(QFuture<T> future)
{
    co_return co_await future;
}

template <typename T>
T wait(QFuture<T> future)
{
    return waitForTask(awaited(future));
}

int textCommand(PdfPageSource &source, const TextServicesCommand::Options &options)
{
    SystemTimerSource timers;
    // These are declared outside the if and before the cache, because recognise refers to ocr and
    // recognised whenever the cache calls it. ocr comes after the channels, so it is destroyed
    // before the one it uses.
    std::unique_ptr<MethodChannel> host;
    std::unique_ptr<MethodChannel> app;
    std::unique_ptr<PdfOcrService> ocr;
    std::optional<PdfPageText> recognised;
    PdfTextCache::OcrPageText recognise;
    bool fromFile = false;
    if (options.ocrDir) {
        // The window's channel pair, in process, as "recognize" makes it.
        host = std::make_unique<MethodChannel>(VisionOcrChannel::channelName);
        app = std::make_unique<MethodChannel>(VisionOcrChannel::channelName);
        MethodChannel::link(*host, *app);
        VisionOcrChannel::registerHandler(*host, TesseractRecognizer::shared());
        const std::optional<QString> language = options.language;
        ocr = std::make_unique<PdfOcrService>(source, *options.ocrDir, [language] { return language; }, app.get());
        // Asked before the page is loaded, since recognition writes this file itself and a later
        // look could not tell a stored text from a fresh one.
        fromFile = QFile::exists(ocr->cacheFilePath(options.page));
        // Passes the service's answer on to the cache and keeps a copy, which is compared with the
        // cache's final text further down.
        recognise = [&ocr, &recognised](int page, std::function<bool()> stillWanted)
            -> QCoro::Task<std::optional<PdfPageText>> {
            const std::optional<PdfPageText> answer = co_await ocr->pageTextFor(page, std::move(stillWanted));
            recognised = answer;
            co_return answer;
        };
    }
    PdfTextCache cache(source, recognise, TextAnalysisHooks{}, timers);
    const std::optional<PdfPageText> text = wait(cache.pageText(options.page));

    QString kind = QStringLiteral("none");
    // That recognition ran does not settle the source; the cache's text must equal its answer. A
    // different text with something besides white space counts as "layer". A layer of spaces alone
    // gives "none", though text and length still report the spaces.
    if (text && recognised && *text == *recognised)
        kind = QStringLiteral("recognised");
    else if (text && !text->text.trimmed().isEmpty())
        kind = QStringLiteral("layer");
    // Sent to stderr so that stdout holds nothing but the JSON line.
    if (kind == QLatin1String("recognised"))
        std::fprintf(stderr, "%s\n", fromFile ? "recognised text read from the cache file"
                                              : "recognised through the vision_ocr channel");
    ordered_json out;
    out["page"] = options.page;
    out["source"] = kind.toStdString();
    out["text"] = text ? text->text.toStdString() : std::string();
    // Counts UTF-16 units, not the bytes of the UTF-8 output: "é" has length 1 but takes two
    // bytes.
    out["length"] = text ? text->text.size() : 0;
    out["fragments"] = text ? text->fragments.size() : 0;
    printLine(out);
    return 0;
}

// Asks for bounds with the very text the cache returned for the page, so the offsets refer to that
// text.
QCoro::Task<TokenBoundsResult> tokenBounds(PdfTextCache *cache, int page)
{
    QFuture<std::optional<PdfPageText>> loading = cache->pageText(page);
    const std::optional<PdfPageText> text = co_await loading;
    // A page without text yields a default result, printed with whatever bounds that holds, and is
    // not treated as an error.
    if (!text)
        co_return TokenBoundsResult{};
    QFuture<TokenBoundsResult> bounds = cache->tokenBoundsForText(page, text->text);
    co_return co_await bounds;
}

int tokensCommand(PdfPageSource &source, const TextServicesCommand::Options &options)
{
    SystemTimerSource timers;
    NativeBridge bridge;
    // The bridge is initialised to the end before the dictionaries and the analyser are built on
    // it.
    waitForTask(bridge.init());
    DictionaryManager dictionaries(PlatformFolders::documentsFolder(), nullptr, &bridge);
    LocalTextAnalyserImpl analyser(bridge, dictionaries);
    TextAnalysisHooks hooks;
    hooks.isJapaneseTokenizerInstalled = [&dictionaries] { return dictionaries.isJapaneseTokenizerInstalled(); };
    hooks.analyzeSegments = [&analyser](QList<LanguageSegment> segments) {
        return analyser.analyzeSegments(segments);
    };
    PdfTextCache cache(source, {}, hooks, timers);
    const TokenBoundsResult result = waitForTask(tokenBounds(&cache, options.page));
    ordered_json bounds = ordered_json::array();
    for (const auto &[start, end] : result.bounds)
        bounds.push_back(ordered_json::array({start, end}));
    printLine({{"missingJapaneseTokenizer", result.tokenizerMissing}, {"bounds", bounds}});
    return 0;
}

int reflowCommand(PdfPageSource &source, const TextServicesCommand::Options &options)
{
    SystemTimerSource timers;
    PdfTextCache cache(source, {}, TextAnalysisHooks{}, timers);
    // The whole document's words first, as the reader has them once its
    // census is complete, so the page's line-end hyphens read as the
    // document writes those words elsewhere.
    QEventLoop counting;
    QObject::connect(&cache, &PdfTextCache::wordCensusCompleted, &counting, &QEventLoop::quit);
    cache.startWordCensus();
    // A census that completes inside startWordCensus() has already sent its signal, and the loop
    // would then never be told to quit; this test skips it.
    if (!cache.isWordCensusComplete())
        counting.exec();
    int pageCount = 0;
    // Counts by asking for pages until one is missing: with three pages, the request for page 4
    // ends the loop. For a single page the count stays 0 and is not used.
    if (options.allPages)
        while (source.page(pageCount + 1))
            ++pageCount;
    const int first = options.allPages ? 1 : options.page;
    const int last = options.allPages ? pageCount : options.page;
    for (int page = first; page <= last; ++page) {
        const std::optional<PdfPageText> text = wait(cache.pageText(page));
        // A page without text prints no line, and the exit code remains 0.
        if (!text)
            continue;
        for (const PdfReflowBlock &block : PdfReflowExtractor().extractFromPageText(*text, &cache.wordCensus())) {
            ordered_json line;
            line["pageNumber"] = block.pageNumber;
            line["isHeading"] = block.isHeading;
            line["startOffset"] = block.startOffset;
            line["endOffset"] = block.endOffset;
            line["text"] = block.text.toStdString();
            printLine(line);
        }
    }
    return 0;
}

} // namespace

namespace TextServicesCommand {

// source lives on this stack frame, which is enough because the commands block until they are
// done. A command other than "tokens" or "reflow" is handled as text.
int run(PdfEngine &engine, const QList<PdfPageSlot> &pages, const Options &options)
{
    EnginePageSource source(engine, pages);
    if (options.command == QLatin1String("tokens"))
        return tokensCommand(source, options);
    if (options.command == QLatin1String("reflow"))
        return reflowCommand(source, options);
    return textCommand(source, options);
}

} // namespace TextServicesCommand
