#pragma once

#include "core/utils/timer_source.h"

#include <qcoro/qcorotask.h>

#include <chrono>

// A pause that a coroutine awaits on a TimerSource rather than on a QTimer of
// its own, so that tests move a fake clock instead of waiting (and assert
// what happens before and after the pause, not how long it took).
class TimerWait
{
public:
    // Resumes in a later turn of the event loop once the timer fired; the
    // timer is cancelled when the awaiting coroutine is destroyed first.
    static QCoro::Task<> pause(TimerSource &timers, std::chrono::milliseconds delay);
};
