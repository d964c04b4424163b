#include "core/utils/task_wait.h"

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;

// A task that answers or raises, at once or after a turn of the event loop.
QCoro::Task<int> answer(bool suspend, bool raise)
{
    if (suspend)
        co_await QCoro::sleepFor(5ms);
    if (raise)
        throw std::runtime_error("database or disk is full");
    co_return 42;
}

QCoro::Task<> act(bool suspend, bool raise, bool *done)
{
    if (suspend)
        co_await QCoro::sleepFor(5ms);
    if (raise)
        throw std::runtime_error("database or disk is full");
    *done = true;
}

struct WaitCase
{
    const char *name;
    bool suspend;
    bool raise;
};

const WaitCase kCases[] = {
    {"answers at once", false, false},
    {"answers after a turn", true, false},
    {"raises at once", false, true},
    {"raises after a turn", true, true},
};

} // namespace

// A task's failure reaches whoever waits for it, and the wait ends: the
// tools wait for their tasks this way, and a failed write must end them.
TEST(TaskWait, TheValueOrTheFailureOfTheTaskReachesTheCaller)
{
    for (const WaitCase &c : kCases) {
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(waitForTask(answer(c.suspend, c.raise)), 42);
            EXPECT_FALSE(c.raise);
        } catch (const std::runtime_error &error) {
            EXPECT_TRUE(c.raise);
            EXPECT_STREQ(error.what(), "database or disk is full");
        }
        bool done = false;
        try {
            waitForTask(act(c.suspend, c.raise, &done));
            EXPECT_FALSE(c.raise);
        } catch (const std::runtime_error &) {
            EXPECT_TRUE(c.raise);
        }
        EXPECT_EQ(done, !c.raise);
    }
}
