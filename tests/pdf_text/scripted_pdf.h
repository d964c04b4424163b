/*
 * Lets tests drive the text services without a real PDF or a real recogniser. The source answers
 * from tables that the test fills by page number, the host answers channel calls with one preset
 * result, and both count what they were asked. A Gate holds such an answer back, so a test can
 * look at the state in between. Held work goes on through the event loop, so after opening a gate
 * a test has to pump events or wait with settled.
 */
#pragma once

// A scripted page source and recognition host for the text services.

#include "pdf/pdf_page_source.h"
#include "platform/method_channel.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QSet>

#include <qcoro/qcorofuture.h>

#include <memory>

// Pumps the event loop until the future is answered (or 20 s pass: work on
// a document's threads takes real time).
template <typename T>
T settled(QFuture<T> future)
{
    // The limit is wall time, checked between passes of the event loop; a handler that blocks can
    // overrun it.
    QElapsedTimer waited;
    waited.start();
    while (!future.isFinished() && waited.elapsed() < 20000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Sleeps only while there is still no answer, which leaves the processor to worker threads
        // without delaying a result that has just come.
        if (!future.isFinished())
            QThread::msleep(1);
    }
    // Asking an unfinished future for its result would block this thread for good, so the wait
    // ends in an exception, which gtest reports as a failed test.
    if (!future.isFinished())
        throw std::runtime_error("future never answered");
    return future.result();
}

// For steps with no future to wait on. One pass may only post the event that resumes the next
// step, hence many turns; unlike settled it cannot tell whether the work is done.
inline void pumpEvents(int turns = 50)
{
    for (int i = 0; i < turns; ++i)
        QCoreApplication::processEvents();
}

// A gate a scripted step waits at until the test opens it.
class Gate
{
public:
    // Started at once, so the future counts as running until open finishes it.
    Gate() { _promise.start(); }
    QFuture<void> future() { return _promise.future(); }
    // Opens for good: all who wait go on, later comers pass straight through, and a second call
    // does nothing.
    void open()
    {
        if (!_open) {
            _open = true;
            _promise.finish();
        }
    }

private:
    QPromise<void> _promise;
    bool _open = false;
};

// A page whose characters all share one box, with a single fragment over the whole text. It suits
// tests of the text, not of where characters stand.
inline PdfPageText layerText(int pageNumber, const QString &text, PdfTextRect box = {0, 12, 6, 0})
{
    PdfPageText page;
    page.pageNumber = pageNumber;
    page.text = text;
    // One box for each UTF-16 unit, so an offset into the text is also an index into charRects.
    for (qsizetype i = 0; i < text.size(); ++i)
        page.charRects.append(box);
    PdfTextFragment fragment;
    fragment.start = 0;
    fragment.length = int(text.size());
    fragment.bounds = box;
    fragment.charRects = page.charRects;
    fragment.direction = QStringLiteral("ltr");
    page.fragments.append(fragment);
    return page;
}

class ScriptedSource final : public PdfPageSource
{
public:
    explicit ScriptedSource(int pageCount, double width = 600, double height = 800)
    {
        for (int n = 1; n <= pageCount; ++n)
            pages.insert(n, PdfPage{n, width, height, true, true});
    }

    QHash<int, PdfPage> pages;
    // A key that holds nullopt is not the same as a missing key: it answers that the page has no
    // text.
    QHash<int, std::optional<PdfPageText>> texts; // missing: a 200-character text layer
    QHash<int, std::shared_ptr<Gate>> textGates;   // text loads wait here
    QSet<int> neverLoads;                          // waitUntilLoaded never answers
    QHash<int, double> pictureCoverages;           // missing: no picture
    int pictureMeasures = 0;
    int textLoads = 0;
    QList<int> textLoadOrder; // the page of each text load, in the order asked
    int waits = 0;
    QList<QSize> renders;
    QList<int> renderedPages;

    std::optional<PdfPage> page(int pageNumber) const override
    {
        if (!pages.contains(pageNumber))
            return std::nullopt;
        return pages.value(pageNumber);
    }

    QCoro::Task<std::optional<PdfPage>> waitUntilLoaded(int pageNumber) override
    {
        ++waits;
        if (neverLoads.contains(pageNumber)) {
            auto pending = std::make_shared<Gate>();
            // Kept for the life of the source: a QPromise destroyed unfinished cancels and
            // finishes its future, which would end the wait.
            _held.append(pending);
            QFuture<void> never = pending->future();
            co_await never;
            co_return std::nullopt;
        }
        co_return page(pageNumber);
    }

    QCoro::Task<std::optional<PdfPageText>> loadText(int pageNumber) override
    {
        // Counted before the gate, so a test sees a load that was asked for but not yet answered.
        ++textLoads;
        textLoadOrder.append(pageNumber);
        if (const std::shared_ptr<Gate> gate = textGates.value(pageNumber)) {
            QFuture<void> waiting = gate->future();
            co_await waiting;
        }
        // Looked up after the wait, so a text set while the gate is shut is the one returned.
        if (texts.contains(pageNumber))
            co_return texts.value(pageNumber);
        co_return layerText(pageNumber, QString(200, QLatin1Char('x')));
    }

    QCoro::Task<double> pictureCoverage(int pageNumber) override
    {
        ++pictureMeasures;
        // A page missing from the table measures 0.
        co_return pictureCoverages.value(pageNumber);
    }

    QCoro::Task<QImage> render(int pageNumber, QSize pixelSize, QColor background, bool) override
    {
        renders.append(pixelSize);
        renderedPages.append(pageNumber);
        // Always 8 x 8, whatever size is asked; the size asked for is in renders.
        QImage image(8, 8, QImage::Format_ARGB32_Premultiplied);
        image.fill(background);
        co_return image;
    }

private:
    QList<std::shared_ptr<Gate>> _held;
};

// The host end of the recognition channel: answers "recognize" from a
// script, one page answer at a time, recording every call.
class ScriptedHost
{
public:
    ScriptedHost()
        : host(QStringLiteral("quorvel/vision_ocr"))
        , app(QStringLiteral("quorvel/vision_ocr"))
    {
        MethodChannel::link(host, app);
        // The handler keeps this object's address, so the host must stay in place as long as calls
        // can arrive.
        host.setMethodCallHandler([this](MethodCall call) { return _answer(std::move(call)); });
    }

    MethodChannel host;
    MethodChannel app; // what the service is given
    QList<QVariantMap> calls;
    QVariant answer = QVariantList{QVariantMap{{QStringLiteral("text"), QStringLiteral("Hello")},
                                               {QStringLiteral("confidence"), 0.9},
                                               {QStringLiteral("chars"), QVariantList{
                                                   QVariantList{0.1, 0.5, 0.02, 0.03}, QVariantList{0.12, 0.5, 0.02, 0.03},
                                                   QVariantList{0.14, 0.5, 0.02, 0.03}, QVariantList{0.16, 0.5, 0.02, 0.03},
                                                   QVariantList{0.18, 0.5, 0.02, 0.03}}}}};
    std::optional<MethodResult> failure;
    std::shared_ptr<Gate> gate; // when set, calls wait here
    int running = 0;
    int mostRunning = 0;

private:
    QCoro::Task<MethodResult> _answer(MethodCall call)
    {
        calls.append(call.arguments.toMap());
        ++running;
        // Without a gate nothing suspends before the count drops again, so this stays at 1; behind
        // a shut gate it shows how many calls were let run at once.
        mostRunning = std::max(mostRunning, running);
        if (gate) {
            QFuture<void> waiting = gate->future();
            co_await waiting;
        }
        --running;
        // Read after the wait, so failure or answer can still be set while a call is held. A set
        // failure wins over the answer.
        if (failure)
            co_return *failure;
        co_return MethodResult::success(answer);
    }
};
