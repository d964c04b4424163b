// The library screen over 10,000 books (written by the benchmark into a
// fresh documents folder of a started main window):
// - BM_LibraryScreenFirstGrid: from the screen's creation to its first
//   painted grid (the stream's first list, ordering, the grid's layout and
//   one paint of the viewport; the lazy loads run on afterwards).
// - BM_LibraryGridScrollThrough: the grid scrolled from top to bottom in
//   steps of one viewport, each step painted and followed by the events it
//   queued (covers dropped, decoded and redrawn, existence checks), as the
//   event loop runs them between a user's scroll steps.
// Counters: books, steps, ms_per_step, max_step_ms.
#include "app/window_context.h"
#include "core/database/app_database.h"
#include "features/book_library/presentation/book_manage_screen.h"
#include "features/book_library/presentation/widgets/book_view_grid.h"
#include "support/private_home.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QUuid>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

constexpr int kBooks = 10000;

void settleUntil(const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One started main window over a library of kBooks books.
struct Library
{
    QTemporaryDir home;
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    WindowContext *context = nullptr;

    Library()
    {
        usePrivateHome(home.path());
        window->resize(1280, 820);
        context = new WindowContext({}, nullptr, window.get(), WindowChannels{}, window.get());
        context->main();
        settleUntil([this] { return context->root() != nullptr; });
        AppDatabase &db = *context->database();
        db.transaction([&db] {
            for (int i = 0; i < kBooks; ++i) {
                const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
                BooksCompanion others;
                others.author = QStringLiteral("Author %1").arg(i % 97);
                others.progress = (i % 100) / 100.0;
                others.isPinned = i % 1000 == 0;
                db.addBook(BooksCompanion::insert(uuid, QStringLiteral("Book number %1").arg(i),
                                                  QStringLiteral("/nowhere/%1.epub").arg(uuid), QStringLiteral("epub"),
                                                  others));
            }
        });
        window->show();
    }
};

Library &library()
{
    static Library *shared = new Library;
    return *shared;
}

void BM_LibraryScreenFirstGrid(benchmark::State &state)
{
    Library &lib = library();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        auto *screen = new BookManageScreen(*lib.context, lib.window.get());
        screen->resize(lib.window->size());
        screen->show();
        settleUntil([screen] { return screen->libraryContent() == BookManageScreen::LibraryContent::grid; });
        screen->grid()->viewport()->repaint();
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (screen->grid()->books().size() != size_t(kBooks))
            state.SkipWithError("the grid does not hold every book");
        state.PauseTiming();
        settleUntil([screen] { return !screen->grid()->isLoading(); });
        delete screen;
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["books"] = kBooks;
}
BENCHMARK(BM_LibraryScreenFirstGrid)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_LibraryGridScrollThrough(benchmark::State &state)
{
    Library &lib = library();
    auto *screen = new BookManageScreen(*lib.context, lib.window.get());
    screen->resize(lib.window->size());
    screen->show();
    settleUntil([screen] {
        return screen->libraryContent() == BookManageScreen::LibraryContent::grid && !screen->grid()->isLoading();
    });
    BookViewGrid *grid = screen->grid();
    QScrollBar *bar = grid->verticalScrollBar();
    int steps = 0;
    double worst = 0;
    double total = 0;
    for (auto _ : state) {
        bar->setValue(0);
        for (int value = 0;; value += grid->viewport()->height()) {
            QElapsedTimer step;
            step.start();
            bar->setValue(std::min(value, bar->maximum()));
            grid->viewport()->repaint();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QCoreApplication::processEvents();
            const double ms = double(step.nsecsElapsed()) / 1e6;
            worst = std::max(worst, ms);
            total += ms;
            ++steps;
            if (value >= bar->maximum())
                break;
        }
    }
    state.counters["books"] = kBooks;
    state.counters["steps"] = steps;
    state.counters["ms_per_step"] = steps ? total / steps : 0;
    state.counters["max_step_ms"] = worst;
    delete screen;
}
BENCHMARK(BM_LibraryGridScrollThrough)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
