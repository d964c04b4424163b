// Text recognition of a scanned page through the host's channel.
//
// The page: the first page of the scanned fixture, rendered at 2,600 px on
// its longer side on white without annotations, as the PDF reader sends it.
// "recognize" runs VisionOcrChannel's work of one call (image over the BGRA
// bytes, Tesseract with eng); the reference runs the tesseract command on
// the same image as PNG (`tesseract PAGE.png OUT -l eng`, OMP_THREAD_LIMIT=1),
// timed by the child's CPU time, start-up and PNG decoding included.
// TwoPagesAtOnce sends two calls through the channel together, as two reader
// windows would.
#include "pdf/pdf_engine.h"
#include "platform/method_channel.h"
#include "shell/tesseract_recognizer.h"
#include "shell/vision_ocr_channel.h"
#include "support/child_process_time.h"

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QCoreApplication>

#include <cmath>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

const QImage &pageImage()
{
    static const QImage image = [] {
        PdfEngine engine;
        if (!engine.open(QStringLiteral(QUORVEL_FIXTURES_DIR "/books/pdf/ocrmypdf-c02-22-scanned.pdf")))
            return QImage();
        const QSizeF points = engine.pageSizePoints(0);
        if (points.isEmpty())
            return QImage();
        const double scale = 2600.0 / std::max(points.width(), points.height());
        const QSize size(int(std::lround(points.width() * scale)), int(std::lround(points.height() * scale)));
        return engine.render(0, size, Qt::white, false);
    }();
    return image;
}

VisionOcrChannel::Request pageRequest()
{
    const QImage &image = pageImage();
    VisionOcrChannel::Request request;
    request.width = image.width();
    request.height = image.height();
    request.widthText = QString::number(image.width());
    request.heightText = QString::number(image.height());
    request.bgra = QByteArray(reinterpret_cast<const char *>(image.constBits()), image.sizeInBytes());
    request.languages = {QStringLiteral("en")};
    return request;
}

void BM_Recognize(benchmark::State &state)
{
    const VisionOcrChannel::Request request = pageRequest();
    TesseractRecognizer &recognizer = TesseractRecognizer::shared();
    if (request.bgra.isEmpty() || !recognizer.isAvailable()) {
        state.SkipWithError("no page image or no recogniser");
        return;
    }
    // The first call loads the models on its thread; later calls reuse them.
    VisionOcrChannel::recognize(recognizer, request);
    qsizetype lines = 0;
    for (auto _ : state) {
        const MethodResult result = VisionOcrChannel::recognize(recognizer, request);
        lines = result.value.toList().size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = double(lines);
    state.counters["pixels"] = double(request.width * request.height);
}
BENCHMARK(BM_Recognize)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_TesseractCommand(benchmark::State &state)
{
    QTemporaryDir dir;
    const QString png = dir.filePath(QStringLiteral("page.png"));
    if (pageImage().isNull() || !pageImage().save(png)) {
        state.SkipWithError("no page image");
        return;
    }
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    if (tesseract.isEmpty()) {
        state.SkipWithError("no tesseract command");
        return;
    }
    // The text goes to a file rather than into the benchmark's output.
    const QString output = dir.filePath(QStringLiteral("text"));
    // The child inherits the limit; this process read its own at start-up.
    const QByteArray savedLimit = qgetenv("OMP_THREAD_LIMIT");
    qputenv("OMP_THREAD_LIMIT", "1");
    for (auto _ : state) {
        const double seconds = runTimed(tesseract, {png, output, QStringLiteral("-l"), QStringLiteral("eng")});
        if (seconds < 0) {
            state.SkipWithError("tesseract failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    if (savedLimit.isNull())
        qunsetenv("OMP_THREAD_LIMIT");
    else
        qputenv("OMP_THREAD_LIMIT", savedLimit);
}
BENCHMARK(BM_TesseractCommand)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void waitForAnswers(const int &answers, int wanted)
{
    while (answers < wanted)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_TwoPagesAtOnce(benchmark::State &state)
{
    const VisionOcrChannel::Request request = pageRequest();
    if (request.bgra.isEmpty() || !TesseractRecognizer::shared().isAvailable()) {
        state.SkipWithError("no page image or no recogniser");
        return;
    }
    MethodChannel host(VisionOcrChannel::channelName);
    MethodChannel app(VisionOcrChannel::channelName);
    MethodChannel::link(host, app);
    VisionOcrChannel::registerHandler(host, TesseractRecognizer::shared());
    const QVariantMap arguments{{QStringLiteral("width"), int(request.width)},
                                {QStringLiteral("height"), int(request.height)},
                                {QStringLiteral("bgra"), request.bgra},
                                {QStringLiteral("languages"), QStringList{QStringLiteral("en")}}};
    int answers = 0;
    auto ask = [&]() -> QCoro::Task<> {
        co_await app.invokeMethod(QStringLiteral("recognize"), arguments);
        ++answers;
    };
    // Warm both pool threads' models.
    {
        auto first = ask();
        auto second = ask();
        waitForAnswers(answers, 2);
    }
    for (auto _ : state) {
        answers = 0;
        QElapsedTimer timer;
        timer.start();
        auto first = ask();
        auto second = ask();
        waitForAnswers(answers, 2);
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
}
BENCHMARK(BM_TwoPagesAtOnce)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
