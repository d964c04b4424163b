// The page text cache and text recognition over a scripted document and host.
#include "pdf/pdf_ocr_service.h"
#include "pdf/pdf_text_cache.h"
#include "scripted_pdf.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/log_collector.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using ordered_json = nlohmann::ordered_json;

// One row of the table for the scan judgement. The two limits at work are the share of the page
// covered by characters and the share covered by pictures. Thin text alone is not enough: 17
// characters of 14 x 25 pt cover 5,950 pt², under 2 % of the page, yet without pictures the layer
// is kept.
struct ShouldOcrCase
{
    const char *name;
    // No value stands for a page without any text layer, which differs from a layer holding only
    // white space; both lead to recognition.
    std::optional<QString> text;
    // The order is left, top, right, bottom with y growing upwards, so {0, 24, 20, 0} is 20 pt
    // wide and 24 pt high. Fifty of those cover 24,000 pt², 5 % of a 600 x 800 pt page.
    PdfTextRect box; // every character's box
    double width;
    double height;
    // A fraction of the page area, from 0 to 1. The rows place the limit above 0.3 and at or below
    // 0.5.
    double pictureCoverage;
    bool expected;
};

class ShouldOcr : public ::testing::TestWithParam<ShouldOcrCase>
{
};

TEST_P(ShouldOcr, JudgesTheTextLayer)
{
    const ShouldOcrCase c = GetParam();
    std::optional<PdfPageText> text;
    if (c.text)
        text = layerText(1, *c.text, c.box);
    // The judgement needs no cache object, so the rows run without the fixture. The row with a
    // page of 0 x 0 pt has no area to take a share of and must come out as false.
    EXPECT_EQ(PdfTextCache::_shouldOcr(PdfPage{1, c.width, c.height, true, true}, text, c.pictureCoverage),
              c.expected);
}

// 600 x 800 pt = 480,000 pt²: 2 % is 9,600 pt². A stray text of three
// characters covers 300 pt².
INSTANTIATE_TEST_SUITE_P(
    Cases, ShouldOcr,
    ::testing::Values(
        ShouldOcrCase{"noText", std::nullopt, {}, 600, 800, 0, true},
        ShouldOcrCase{"blank", QStringLiteral(" \n\t "), {}, 600, 800, 0, true},
        ShouldOcrCase{"hundredCharactersWithoutBoxesOverAScan", QString(100, QLatin1Char('a')), {}, 600, 800, 1,
                      false},
        ShouldOcrCase{"strayCharactersOverAScan", QStringLiteral("~ ."), {0, 10, 10, 0}, 600, 800, 1, true},
        ShouldOcrCase{"strayCharactersOverHalfThePageInPictures", QStringLiteral("~ ."), {0, 10, 10, 0}, 600, 800,
                      0.5, true},
        ShouldOcrCase{"strayCharactersBesideASmallPicture", QStringLiteral("~ ."), {0, 10, 10, 0}, 600, 800, 0.3,
                      false},
        ShouldOcrCase{"thinLargeTypeWithoutPictures", QStringLiteral("Einführung in die"), {0, 25, 14, 0}, 600, 800,
                      0, false},
        ShouldOcrCase{"fiftyCharactersCoveringFivePercentOverAScan", QString(50, QLatin1Char('a')), {0, 24, 20, 0},
                      600, 800, 1, false},
        ShouldOcrCase{"zeroSizePage", QStringLiteral("ab"), {0, 1, 1, 0}, 0, 0, 1, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Wires a real recognition service and a real cache to a scripted document, host and clock. Member
// order matters: the cache and the service refer to the members above them, and destruction runs
// from the bottom up, so the cache goes first, then the service its callback uses.
class TextCacheTest : public ::testing::Test
{
protected:
    FakeClock clock;
    FakeTimerSource timers{clock};
    ScriptedSource source{40};
    ScriptedHost host;
    QTemporaryDir folder;
    // Read through a callback at the time of a request, so a test may set it after SetUp has built
    // the service.
    std::optional<QString> language;
    std::unique_ptr<PdfOcrService> ocr;
    std::unique_ptr<PdfTextCache> cache;
    // Counts what the cache asks of the service. Calls made through ocrPage go to the service
    // directly and are not counted.
    int ocrRequests = 0;

    void SetUp() override { make(&host.app); }

    // Calling this again acts as a second opening of the document: everything held in memory is
    // gone, while the files in the folder stay.
    void make(MethodChannel *channel)
    {
        // The old cache calls into the old service, so it has to go before the service is
        // replaced.
        cache.reset();
        ocr = std::make_unique<PdfOcrService>(source, folder.filePath(QStringLiteral("ocr")),
                                              [this] { return language; }, channel);
        cache = std::make_unique<PdfTextCache>(
            source,
            [this](int page, std::function<bool()> stillWanted) {
                ++ocrRequests;
                // The predicate travels on to the service, which is how a queued recognition
                // learns that its page has been evicted meanwhile.
                return ocr->pageTextFor(page, std::move(stillWanted));
            },
            TextAnalysisHooks{}, timers);
    }

    QString cacheFile(int page) const { return ocr->cacheFilePath(page); }

    void writeCacheFile(int page, const QByteArray &bytes)
    {
        // A test may write a file before any recognition has created the folder.
        QDir().mkpath(folder.filePath(QStringLiteral("ocr")));
        QFile file(cacheFile(page));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // A missing file gives JSON null. Parsing runs with exceptions off, so broken content gives a
    // discarded value instead of throwing.
    ordered_json readCacheFile(int page) const
    {
        QFile file(cacheFile(page));
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        return ordered_json::parse(file.readAll().toStdString(), nullptr, false);
    }

    // Asks the service directly, past the cache: the text layer is not judged, nothing is
    // remembered in memory, and no eviction can cancel the request. What comes back is from the
    // file or the host.
    std::optional<PdfPageText> ocrPage(int page)
    {
        auto promise = std::make_shared<QPromise<std::optional<PdfPageText>>>();
        promise->start();
        QFuture<std::optional<PdfPageText>> future = promise->future();
        // The coroutine takes its inputs as parameters because those are copied into its frame.
        // Captures would live in the temporary lambda, which is gone once this statement ends,
        // while the coroutine may still be suspended.
        [](PdfOcrService *service, int page, std::shared_ptr<QPromise<std::optional<PdfPageText>>> out) -> QCoro::Task<> {
            const std::optional<PdfPageText> text = co_await service->pageTextFor(page);
            out->addResult(text);
            out->finish();
        }(ocr.get(), page, promise);
        return settled(future);
    }
};

TEST_F(TextCacheTest, TwoRequestsShareOneLoad)
{
    // The closed gate keeps the load unfinished, so the second request surely arrives while the
    // first is under way.
    source.textGates.insert(3, std::make_shared<Gate>());
    QFuture<std::optional<PdfPageText>> first = cache->pageText(3);
    QFuture<std::optional<PdfPageText>> second = cache->pageText(3);
    // A load under way does not count as resolved; that holds only once the text has arrived.
    EXPECT_FALSE(cache->hasResolvedPageText(3));
    source.textGates.value(3)->open();
    EXPECT_EQ(settled(first), settled(second));
    EXPECT_EQ(source.textLoads, 1);
    EXPECT_TRUE(cache->hasResolvedPageText(3));
    EXPECT_EQ(cache->cachedPageText(3)->text.size(), 200);
}

TEST_F(TextCacheTest, APageThatNeverLoadsGivesNothingAfterThirtySecondsAndIsTriedAgain)
{
    source.pages[5].loaded = false;
    source.neverLoads.insert(5);
    QFuture<std::optional<PdfPageText>> waiting = cache->pageText(5);
    pumpEvents();
    clock.advanceSeconds(29);
    pumpEvents();
    // 29 seconds are still short of the limit; the one second that follows reaches 30 exactly, and
    // that is enough to end the wait.
    EXPECT_FALSE(waiting.isFinished());
    clock.advanceSeconds(1);
    EXPECT_EQ(settled(waiting), std::nullopt);
    // Giving up is not remembered as an answer. If it were, the page would stay without text even
    // after it became loadable.
    EXPECT_FALSE(cache->hasResolvedPageText(5));

    source.neverLoads.remove(5);
    source.pages[5].loaded = true;
    EXPECT_TRUE(settled(cache->pageText(5)).has_value());
    // The attempt that timed out never got as far as reading the text, so the one load counted is
    // that of the second attempt.
    EXPECT_EQ(source.textLoads, 1);
}

TEST_F(TextCacheTest, TwentyOnePagesEvictTheFirstWithItsTokenBounds)
{
    int analyses = 0;
    TextAnalysisHooks hooks;
    // Stands in for the language analysis: it counts its calls and returns one default result per
    // segment, keeping the two lists equally long.
    hooks.analyzeSegments = [&analyses](QList<LanguageSegment> segments) -> QCoro::Task<QList<SegmentAnalysisResult>> {
        ++analyses;
        co_return QList<SegmentAnalysisResult>(segments.size());
    };
    // Replaces the fixture's cache by one without a recognition callback. The pages here keep
    // their scripted text layers, so none is needed.
    cache = std::make_unique<PdfTextCache>(source, PdfTextCache::OcrPageText(), hooks, timers);
    settled(cache->pageText(1));
    settled(cache->tokenBoundsForText(1, QStringLiteral("word")));
    settled(cache->tokenBoundsForText(1, QStringLiteral("word")));
    // The second request for the same page and text was answered from the kept bounds.
    EXPECT_EQ(analyses, 1);
    for (int page = 2; page <= 21; ++page)
        settled(cache->pageText(page));
    // The cache holds 20 pages. Loading 2 to 21 adds twenty to page 1, so the one used longest
    // ago, page 1, falls out and page 2 is still there.
    EXPECT_FALSE(cache->hasResolvedPageText(1));
    EXPECT_TRUE(cache->hasResolvedPageText(2));
    EXPECT_EQ(cache->useOrder().size(), 20);
    settled(cache->tokenBoundsForText(1, QStringLiteral("word")));
    // The bounds left together with their page, so the same question costs a second analysis.
    EXPECT_EQ(analyses, 2);
}

// Paging quickly through a document drops loads before they finish: their
// texts must not come back into the cache.
TEST_F(TextCacheTest, ALoadFinishingAfterEvictionStoresNothing)
{
    // Page 1 stays in loading while the twenty pages 2 to 21 come in and push it out; its gate
    // opens only afterwards.
    source.textGates.insert(1, std::make_shared<Gate>());
    QFuture<std::optional<PdfPageText>> dropped = cache->pageText(1);
    for (int page = 2; page <= 21; ++page)
        settled(cache->pageText(page));
    source.textGates.value(1)->open();
    EXPECT_TRUE(settled(dropped).has_value()); // its callers still get it
    EXPECT_FALSE(cache->hasResolvedPageText(1));
    EXPECT_EQ(cache->cachedPageText(1), std::nullopt);
}

TEST_F(TextCacheTest, AQueuedRecognitionOfAnEvictedPageNeverReachesTheHost)
{
    // Without a text layer both pages go to recognition. Pages 3 to 22 keep theirs, so they settle
    // without joining the queue that page 1 is blocking.
    source.texts.insert(1, std::nullopt);
    source.texts.insert(2, std::nullopt);
    host.gate = std::make_shared<Gate>();
    QFuture<std::optional<PdfPageText>> first = cache->pageText(1);
    QFuture<std::optional<PdfPageText>> second = cache->pageText(2);
    pumpEvents();
    ASSERT_EQ(host.calls.size(), 1); // page 1 in flight, page 2 queued
    for (int page = 3; page <= 22; ++page)
        settled(cache->pageText(page));
    host.gate->open();
    // Page 1 had already reached the host, so its call runs to its end. Page 2 is checked when its
    // turn comes, found unwanted and skipped, which leaves the host at one call and writes no
    // file.
    settled(first);
    EXPECT_EQ(settled(second), std::nullopt);
    EXPECT_EQ(host.calls.size(), 1);
    EXPECT_FALSE(QFile::exists(cacheFile(2)));
    EXPECT_FALSE(cache->hasResolvedPageText(2));
}

TEST_F(TextCacheTest, RecognisedTextReplacesAnEmptyLayerAndIsKeptInAFile)
{
    source.texts.insert(4, layerText(4, QStringLiteral("  ")));
    const std::optional<PdfPageText> text = settled(cache->pageText(4));
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, QStringLiteral("Hello"));
    EXPECT_EQ(text->charRects.size(), 5);
    // Box [0.1, 0.5, 0.02, 0.03] of a 600 x 800 pt page.
    EXPECT_DOUBLE_EQ(text->charRects[0].left, 60);
    // The host's box is x, y, width, height as fractions of the page, measured from the bottom
    // left. Bottom is 0.5 * 800 = 400 and top is (0.5 + 0.03) * 800 = 424; left and right are 0.1
    // * 600 = 60 and 0.12 * 600 = 72.
    EXPECT_DOUBLE_EQ(text->charRects[0].top, 424);
    EXPECT_DOUBLE_EQ(text->charRects[0].right, 72);
    EXPECT_DOUBLE_EQ(text->charRects[0].bottom, 400);
    const ordered_json stored = readCacheFile(4);
    EXPECT_EQ(stored["v"], 2);
    EXPECT_EQ(stored["w"], 600);
    EXPECT_EQ(stored["lines"][0]["t"], "Hello");
    // No temporary file may be left beside the finished one.
    EXPECT_FALSE(QFile::exists(cacheFile(4) + QStringLiteral(".tmp")));
    // The host's pixels: the rendered image's BGRA bytes, no languages.
    ASSERT_EQ(host.calls.size(), 1);
    // Four bytes for each pixel of the 8 x 8 image, with no padding at the row ends.
    EXPECT_EQ(host.calls[0].value(QStringLiteral("bgra")).toByteArray().size(), 8 * 8 * 4);
    EXPECT_FALSE(host.calls[0].contains(QStringLiteral("languages")));

    // A second opening reads the file.
    make(&host.app);
    EXPECT_EQ(settled(cache->pageText(4))->text, QStringLiteral("Hello"));
    // The new service and cache start with empty memory, so an unchanged call count shows that the
    // text came from the file.
    EXPECT_EQ(host.calls.size(), 1);
}

TEST_F(TextCacheTest, AnEmptyRecognitionKeepsTheLayerTextAndIsTriedAgain)
{
    source.texts.insert(2, layerText(2, QStringLiteral(" ")));
    // A confidence of 0.29 is just under the 0.3 a line needs, so the host does answer but no line
    // remains.
    host.answer = QVariantList{QVariantMap{{QStringLiteral("text"), QStringLiteral("faint")},
                                           {QStringLiteral("confidence"), 0.29},
                                           {QStringLiteral("chars"), QVariantList{QVariantList{0, 0, 0.1, 0.1}}}}};
    EXPECT_EQ(settled(cache->pageText(2))->text, QStringLiteral(" "));
    // The empty result is written to the file, yet a file without lines does not count as an
    // answer: the next request goes to the host again, making two calls.
    EXPECT_EQ(readCacheFile(2)["lines"], ordered_json::array());
    EXPECT_EQ(ocrPage(2), std::nullopt);
    EXPECT_EQ(host.calls.size(), 2);
}

TEST_F(TextCacheTest, AFailedRecognitionIsLoggedAndWritesNoFile)
{
    LogCollector log;
    host.failure = MethodResult::error(QStringLiteral("OCR_FAILED"), QStringLiteral("no text engine"));
    EXPECT_EQ(ocrPage(3), std::nullopt);
    EXPECT_TRUE(log.contains(QStringLiteral("PdfOcrService: OCR failed for page 3: OCR_FAILED: no text engine")));
    EXPECT_FALSE(QFile::exists(cacheFile(3)));
    // An error from the host concerns this one page. Recognition stays available, unlike when
    // nobody handles the call at all.
    EXPECT_FALSE(ocr->isUnavailable());
}

TEST_F(TextCacheTest, AHostWithoutHandlerMakesRecognitionUnavailableForGood)
{
    // The channel stays in place but nothing answers on it, which is a different case from having
    // no channel.
    host.host.setMethodCallHandler({});
    EXPECT_EQ(ocrPage(1), std::nullopt);
    EXPECT_TRUE(ocr->isUnavailable());
    // A handler is back, but the service has already settled on being unavailable and does not ask
    // again.
    host.host.setMethodCallHandler([](MethodCall) -> QCoro::Task<MethodResult> { co_return MethodResult::success(); });
    // Taken after the first attempt, because that one may have rendered its page before finding no
    // handler. The second must not even render.
    const int renders = int(source.renders.size());
    EXPECT_EQ(ocrPage(2), std::nullopt);
    EXPECT_EQ(source.renders.size(), renders);
}

TEST_F(TextCacheTest, WithoutAChannelNothingIsRenderedOrCalledButFilesAreRead)
{
    writeCacheFile(6, R"({"v":2,"w":600,"h":800,"lines":[{"t":"ok","r":[[0,1,1,0],[1,1,2,0]]}]})");
    // The folder is the same, so the new service finds the file written above. Page 5 has no file
    // and gives nothing; page 6 is served from its file although recognition is unavailable.
    make(nullptr);
    EXPECT_TRUE(ocr->isUnavailable());
    EXPECT_EQ(ocrPage(5), std::nullopt);
    EXPECT_EQ(ocrPage(6)->text, QStringLiteral("ok"));
    EXPECT_TRUE(source.renders.isEmpty());
    EXPECT_TRUE(host.calls.isEmpty());
}

TEST_F(TextCacheTest, RequestsRunOneAtATimeInOrder)
{
    host.gate = std::make_shared<Gate>();
    // The page numbers are deliberately unsorted, so serving them by number instead of by request
    // would show in the order of rendering.
    for (int page : {7, 3, 9})
        source.texts.insert(page, std::nullopt);
    QList<QFuture<std::optional<PdfPageText>>> loads;
    for (int page : {7, 3, 9})
        loads.append(cache->pageText(page));
    pumpEvents();
    // With the gate closed, the first request holds the host and the other two wait their turn.
    EXPECT_EQ(host.calls.size(), 1);
    host.gate->open();
    for (auto &load : loads)
        settled(load);
    EXPECT_EQ(host.mostRunning, 1);
    EXPECT_EQ(source.renderedPages, (QList<int>{7, 3, 9}));
    EXPECT_EQ(host.calls.size(), 3);
    EXPECT_EQ(ocrRequests, 3);
}

// The word census reads the whole document while a reader walks its pages
// through the cache: a search asks a few pages ahead, reflow one at a time,
// and a reader may stop a while on a page (the census reads on meanwhile).
// The document's one thread answers the reads in the order asked. Every
// page's text layer is read once, whoever asks for it first.
struct CensusBesideReaderCase
{
    const char *name;
    int ahead;      // pages the reader has asked for and not had yet
    int stopTurns;  // turns the reader stays on page 10
};

// The fixture already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring in a second Test base.
class CensusBesideReader : public TextCacheTest, public ::testing::WithParamInterface<CensusBesideReaderCase>
{
};

TEST_P(CensusBesideReader, ReadsEveryPageOnce)
{
    const CensusBesideReaderCase &c = GetParam();
    const int pageCount = int(source.pages.size());
    // With a gate on every page no read can finish by itself; the loop below decides when each one
    // is answered.
    for (int page = 1; page <= pageCount; ++page)
        source.textGates.insert(page, std::make_shared<Gate>());
    cache->startWordCensus();
    QList<QFuture<std::optional<PdfPageText>>> asked;
    int next = 1;
    int stopped = 0;
    qsizetype answered = 0;
    // Three things must hold: the census is complete, the reader has asked for every page, and
    // every answer has been taken.
    const auto done = [&] { return cache->isWordCensusComplete() && next > pageCount && asked.isEmpty(); };
    // The limit on turns makes a stalled census or reader end in the failed assertion below
    // instead of an endless loop.
    for (int turn = 0; turn < 10 * pageCount && !done(); ++turn) {
        // When next is 11, page 10 was the last one asked for. The reader then asks nothing for
        // stopTurns turns, while reads are still answered below.
        const bool staying = next == 11 && stopped < c.stopTurns;
        stopped += staying ? 1 : 0;
        // Tops the open requests up to the number allowed: with 4 ahead, pages 1 to 4 are asked
        // for in the first turn and one more for each answer taken.
        while (!staying && next <= pageCount && asked.size() < c.ahead)
            asked.append(cache->pageText(next++));
        pumpEvents(5);
        // Opens at most one gate per turn, following the order in which the reads reached the
        // source, whether the census or the reader started them. This plays the part of the single
        // document thread.
        if (answered < source.textLoadOrder.size())
            source.textGates.value(source.textLoadOrder.at(answered++))->open();
        pumpEvents(5);
        // Answers are taken from the front only, so a later page that is done waits for those
        // before it.
        while (!asked.isEmpty() && asked.constFirst().isFinished()) {
            EXPECT_EQ(asked.constFirst().result()->text.size(), 200);
            asked.removeFirst();
        }
    }
    ASSERT_TRUE(done());
    // Census and reader both went through the whole document, so a count equal to the number of
    // pages means that each used the other's reads.
    EXPECT_EQ(source.textLoads, pageCount);
    for (int page = 1; page <= pageCount; ++page)
        EXPECT_TRUE(cache->wordCensus().hasPage(page)) << page;
}

INSTANTIATE_TEST_SUITE_P(
    TextCache, CensusBesideReader,
    ::testing::Values(CensusBesideReaderCase{"fourAhead", 4, 0}, CensusBesideReaderCase{"oneAhead", 1, 0},
                      CensusBesideReaderCase{"oneAheadStoppingAWhile", 1, 6}),
    [](const auto &info) { return std::string(info.param.name); });

struct StoredFileCase
{
    const char *name;
    const char *json;
    bool recognised; // the file was ignored and the page recognised
    // For a file that is ignored this is the host's scripted answer, otherwise the text made from
    // the file.
    const char *text;
};

class StoredFile : public TextCacheTest, public ::testing::WithParamInterface<StoredFileCase>
{
};

TEST_P(StoredFile, IsReadOrIgnored)
{
    const StoredFileCase c = GetParam();
    writeCacheFile(1, c.json);
    const std::optional<PdfPageText> text = ocrPage(1);
    EXPECT_EQ(host.calls.size(), c.recognised ? 1 : 0);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, QString::fromUtf8(c.text));
    // Each UTF-16 code unit has one box, the joining newlines included: "one\nsix" has 7 of each.
    EXPECT_EQ(text->charRects.size(), text->text.size());
    if (c.recognised) {
        // The ignored file has been overwritten with the result in the current version.
        EXPECT_EQ(readCacheFile(1)["v"], 2);
    }
}

// Damage is judged at two levels. Boxes of two numbers instead of four make the whole file
// unusable, whereas a line with fewer boxes than characters is dropped alone: "two" has 2 boxes
// for 3 characters, and the lines around it are kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredFile,
    ::testing::Values(
        StoredFileCase{"versionOne", R"({"v":1,"lines":[{"t":"old","r":[[0,1,1,0],[0,1,1,0],[0,1,1,0]]}]})", true,
                       "Hello"},
        StoredFileCase{"notJson", "{\"v\":2, \"lines\": [", true, "Hello"},
        StoredFileCase{"wrongShape", R"({"v":2,"lines":[{"t":"ab","r":[[0,1],[0,1]]}]})", true, "Hello"},
        StoredFileCase{"emptyLines", R"({"v":2,"w":1,"h":1,"lines":[]})", true, "Hello"},
        StoredFileCase{"lineWithOneBoxShort",
                       R"({"v":2,"lines":[{"t":"one","r":[[0,9,1,8],[1,9,2,8],[2,9,3,8]]},)"
                       R"({"t":"two","r":[[0,7,1,6],[1,7,2,6]]},)"
                       R"({"t":"six","r":[[0,5,1,4],[1,5,2,4],[2,5,3,4]]}]})",
                       false, "one\nsix"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TextCacheTest, StoredLinesBecomeFragmentsJoinedByNewlines)
{
    // The page size is absent from this file, and it is read all the same.
    writeCacheFile(2, R"({"v":2,"lines":[{"t":"ab","r":[[0,9,1,8],[1,10,2,7]]},{"t":"c","r":[[5,5,6,4]]}]})");
    const std::optional<PdfPageText> text = ocrPage(2);
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text, QStringLiteral("ab\nc"));
    ASSERT_EQ(text->fragments.size(), 2);
    // The newline belongs to the line it ends, so "ab" counts 3 and the next fragment starts at 3.
    EXPECT_EQ(text->fragments[0].length, 3);
    // The union of the boxes of "a" and "b": the higher top, 10, and the lower bottom, 7, both
    // come from "b".
    EXPECT_EQ(text->fragments[0].bounds, (PdfTextRect{0, 10, 2, 7}));
    // The newline: zero width at the right edge of "b".
    EXPECT_EQ(text->charRects[2], (PdfTextRect{2, 10, 2, 7}));
    EXPECT_EQ(text->fragments[1].start, 3);
    EXPECT_EQ(text->fragments[1].direction, QStringLiteral("ltr"));
}

struct AnswerCase
{
    const char *name;
    QVariantMap line;
    const char *text; // "" when the line is dropped
    // Counted in UTF-16 code units, not in visible characters; not looked at when the line is
    // dropped.
    int rects;
};

class RecognitionAnswer : public ::testing::TestWithParam<AnswerCase>
{
};

// Boxes in the host's form, side by side from the left edge, each a tenth of the page wide and
// high.
QVariantList boxes(int count)
{
    QVariantList out;
    for (int i = 0; i < count; ++i)
        out.append(QVariant(QVariantList{0.1 * i, 0.0, 0.1, 0.1}));
    return out;
}

QVariantMap answerLine(const QString &text, QVariant confidence, int boxCount)
{
    QVariantMap line{{QStringLiteral("text"), text}, {QStringLiteral("chars"), boxes(boxCount)}};
    // An invalid variant leaves the key out altogether, which is how the row with missing
    // confidence is made.
    if (confidence.isValid())
        line.insert(QStringLiteral("confidence"), confidence);
    return line;
}

TEST_P(RecognitionAnswer, BecomesStoredLines)
{
    const AnswerCase c = GetParam();
    const ordered_json lines = PdfOcrService::_linesFromAnswer(QVariantList{c.line}, 100, 100);
    if (QByteArray(c.text).isEmpty()) {
        EXPECT_TRUE(lines.empty());
        return;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["t"], c.text);
    EXPECT_EQ(int(lines[0]["r"].size()), c.rects);
}

// The host sends one box per visible character. "a😀" comes with 2 boxes and ends with 3, as the
// emoji takes two code units. With more characters than boxes the text is cut to the boxes, "abcd"
// with 2 giving "ab". A confidence of exactly 0.3 is still kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecognitionAnswer,
    ::testing::Values(
        AnswerCase{"plain", answerLine(QStringLiteral("abc"), 0.8, 3), "abc", 3},
        AnswerCase{"emojiBoxedTwice", answerLine(QStringLiteral("a😀"), 0.8, 2), "a😀", 3},
        AnswerCase{"moreClustersThanBoxesCut", answerLine(QStringLiteral("abcd"), 0.8, 2), "ab", 2},
        AnswerCase{"confidenceMissingCountsAsSure", answerLine(QStringLiteral("ab"), QVariant(), 2), "ab", 2},
        AnswerCase{"confidenceAtThreshold", answerLine(QStringLiteral("ab"), 0.3, 2), "ab", 2},
        AnswerCase{"lowConfidenceDropped", answerLine(QStringLiteral("ab"), 0.29, 2), "", 0},
        AnswerCase{"noBoxesDropped", answerLine(QStringLiteral("ab"), 0.9, 0), "", 0},
        AnswerCase{"emptyTextDropped", answerLine(QString(), 0.9, 2), "", 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(RecognitionAnswerBoxes, AnEmojiGetsItsBoxForBothCodeUnits)
{
    const ordered_json lines = PdfOcrService::_linesFromAnswer(
        QVariantList{answerLine(QStringLiteral("😀b"), 0.9, 2)}, 200, 100);
    ASSERT_EQ(lines[0]["r"].size(), 3u);
    EXPECT_EQ(lines[0]["r"][0], lines[0]["r"][1]);
    // The second box, [0.1, 0, 0.1, 0.1], on a page of 200 x 100 pt: left 20, top 10, right 40,
    // bottom 0. The letter gets it because the emoji used up only one box.
    EXPECT_EQ(lines[0]["r"][2], ordered_json::array({20.0, 10.0, 40.0, 0.0}));
}

TEST_F(TextCacheTest, TheBookLanguageChoosesTheRecognitionLanguages)
{
    language = QStringLiteral("ja");
    // The recognised text does not matter here, only the request that reached the host.
    ocrPage(1);
    ASSERT_EQ(host.calls.size(), 1);
    EXPECT_EQ(host.calls[0].value(QStringLiteral("languages")).toStringList(),
              (QStringList{QStringLiteral("ja"), QStringLiteral("en")}));
}

// Codes match whole and without regard to case: "EN" is taken as "en", while "zh-TW" is not taken
// as "zh". Without a match there is no list at all, rather than an empty one.
TEST(RecognitionLanguages, FollowTheBookLanguage)
{
    const struct
    {
        std::optional<QString> book;
        std::optional<QStringList> sent;
    } cases[] = {
        {QStringLiteral("zh"), QStringList{QStringLiteral("zh-Hans"), QStringLiteral("zh-Hant"), QStringLiteral("en")}},
        {QStringLiteral("ja"), QStringList{QStringLiteral("ja"), QStringLiteral("en")}},
        {QStringLiteral("ko"), QStringList{QStringLiteral("ko"), QStringLiteral("en")}},
        {QStringLiteral("EN"), QStringList{QStringLiteral("en")}},
        {QStringLiteral("fr"), std::nullopt},
        {QStringLiteral("zh-TW"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PdfOcrService::_recognitionLanguages(c.book), c.sent) << c.book.value_or("none").toStdString();
}

TEST(RecognitionRenderSize, TakesTheLongerSideToTwentySixHundredWithinTheScaleLimits)
{
    // The scale is 2600 / 800 = 3.25, which takes 600 to 1950.
    EXPECT_EQ(PdfOcrService::recognitionRenderSize(600, 800), QSize(1950, 2600));
    // 2600 / 20000 would be 0.13; the lower limit of 0.25 applies, so the longer side ends above
    // 2600.
    EXPECT_EQ(PdfOcrService::recognitionRenderSize(20000, 400), QSize(5000, 100));  // 0.25
    // 2600 / 200 would be 13; the upper limit of 6 applies and the image stays smaller than 2600.
    EXPECT_EQ(PdfOcrService::recognitionRenderSize(200, 100), QSize(1200, 600));    // 6
    // The files lie in a folder beside the book, so they belong to the book's own directory.
    EXPECT_EQ(PdfOcrService::cacheFolderFor(QStringLiteral("/lib/books/u1/book.pdf")),
              QStringLiteral("/lib/books/u1/ocr"));
}

} // namespace
