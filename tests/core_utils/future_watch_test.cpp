/*
 * Checks that watchFuture hands a future's value to a callback only while its context object lives
 * and the future is not cancelled. Two cases drive a QFutureInterface by hand, so the test decides
 * exactly when the work ends, and the others run real pool work. Delivery goes through the event
 * loop, which is why the checks come after a wait that lets it run.
 */
#include "core/utils/future_watch.h"

#include <QFutureInterface>
#include <QTest>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

TEST(FutureWatch, AResultReachesALiveContextAndNeverOneThatWasDestroyed)
{
    {
        SCOPED_TRACE("a live context gets the result on its thread");
        QObject context;
        std::optional<int> got;
        watchFuture(&context, QtConcurrent::run([] { return 42; }), [&](int value) { got = value; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return got.has_value(); }, 5000));
        EXPECT_EQ(*got, 42);
    }
    {
        SCOPED_TRACE("a context destroyed while the work runs hears nothing");
        QFutureInterface<int> promise;
        promise.reportStarted();
        auto context = std::make_unique<QObject>();
        bool called = false;
        watchFuture(context.get(), promise.future(), [&](int) { called = true; });
        // The context goes before the result exists, so the report below has nobody left to reach.
        context.reset();
        promise.reportResult(7);
        promise.reportFinished();
        QTest::qWait(20);
        EXPECT_FALSE(called);
    }
    {
        SCOPED_TRACE("a cancelled future calls nothing");
        QObject context;
        QFutureInterface<int> promise;
        promise.reportStarted();
        bool called = false;
        watchFuture(&context, promise.future(), [&](int) { called = true; });
        promise.reportCanceled();
        promise.reportFinished();
        QTest::qWait(20);
        EXPECT_FALSE(called);
    }
}

TEST(FutureWatch, ContextsDestroyedWhileManyPoolResultsArriveDoNotCrash)
{
    // The race the helper exists for: results finishing on pool threads
    // while their contexts go on this one.
    std::atomic<int> delivered = 0;
    for (int round = 0; round < 200; ++round) {
        auto context = std::make_unique<QObject>();
        for (int i = 0; i < 4; ++i)
            watchFuture(context.get(), QtConcurrent::run([i] { return i; }), [&](int) { ++delivered; });
        // Even rounds may deliver some results first; odd rounds destroy the context with no event
        // processed in between.
        if (round % 2 == 0)
            QCoreApplication::processEvents();
        context.reset();
    }
    // Gives pool work still running after the last round time to finish against contexts already
    // gone.
    QTest::qWait(50);
    SUCCEED() << delivered.load() << " results delivered to live contexts";
}
