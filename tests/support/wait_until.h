#pragma once

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <functional>

// Runs the event loop until done() holds. There is no time limit of its own:
// how long real work takes depends on the machine's load, so a test waits for
// the work's outcome (ctest's time-out ends a test that never gets there).
// Work on other threads reaches this thread as events, which wake the loop;
// a short timer wakes it too, for a condition that no event announces.
inline void waitUntil(const std::function<bool()> &done)
{
    QTimer wake;
    wake.start(20);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// How long a test waits for something that takes a fraction of a second on
// an idle machine: far beyond what a machine running the whole suite beside
// other work needs, yet short of ctest's time-out, so that a behaviour that
// never comes fails its own test, with its own message.
inline constexpr int kLoadedMachineWaitMs = 60000;

// QTest::qWaitFor with that limit (it also runs deferred deletes, which a
// test waiting for a widget to go needs): true once done() holds, false
// when the limit passed first.
inline bool waitFor(const std::function<bool()> &done, int limitMs = kLoadedMachineWaitMs)
{
    return QTest::qWaitFor(done, limitMs);
}
