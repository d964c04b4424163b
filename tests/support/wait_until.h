#pragma once

#include <QCoreApplication>
#include <QEventLoop>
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
