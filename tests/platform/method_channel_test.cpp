/*
 * Exercises a pair of linked method channels: one end invokes, and the handler set on the other
 * end answers through a coroutine. Calls return a task, and QCoro::waitFor runs the event loop
 * until that task has a result, so these plain synchronous tests can compare it. The cases cover
 * the kinds of answer, a missing peer or handler, the delay before the handler starts, and a
 * channel destroyed while its handler is suspended.
 */
#include "platform/method_channel.h"
#include "support/log_collector.h"

#include <QTest>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace {

// Both ends carry the same channel name and are linked in the constructor, so a test only has to
// add the handler it needs.
struct ChannelPair
{
    MethodChannel host{QStringLiteral("quorvel/test")};
    MethodChannel app{QStringLiteral("quorvel/test")};
    ChannelPair() { MethodChannel::link(host, app); }
};

TEST(MethodChannelTest, AnswersOfTheOtherEndsHandler)
{
    ChannelPair pair;
    pair.app.setMethodCallHandler([](MethodCall call) -> QCoro::Task<MethodResult> {
        if (call.method == QLatin1String("echo"))
            co_return MethodResult::success(call.arguments);
        if (call.method == QLatin1String("fail"))
            co_return MethodResult::error(QStringLiteral("bad_args"), QStringLiteral("Bad"), 7);
        // The exception leaves the coroutine body and is expected back as an error result: code
        // "error", the what() text "boom" as message, and no details.
        if (call.method == QLatin1String("throw"))
            throw std::runtime_error("boom");
        co_return MethodResult::notImplemented();
    });

    struct Case
    {
        const char *method;
        MethodResult expected;
    };
    const Case cases[] = {
        {"echo", MethodResult::success(QStringLiteral("hi"))},
        {"fail", MethodResult::error(QStringLiteral("bad_args"), QStringLiteral("Bad"), 7)},
        {"throw", MethodResult::error(QStringLiteral("error"), QStringLiteral("boom"))},
        {"unknown", MethodResult::notImplemented()},
    };
    for (const Case &c : cases) {
        const MethodResult result =
            QCoro::waitFor(pair.host.invokeMethod(QString::fromLatin1(c.method), QStringLiteral("hi")));
        EXPECT_EQ(result, c.expected) << c.method;
    }
    // The calling end's own handler is not involved.
    EXPECT_TRUE(QCoro::waitFor(pair.app.invokeMethod(QStringLiteral("echo"))).isNotImplemented());
}

TEST(MethodChannelTest, UnlinkedOrHandlerlessChannelIsNotImplemented)
{
    MethodChannel lonely(QStringLiteral("quorvel/lonely"));
    EXPECT_TRUE(QCoro::waitFor(lonely.invokeMethod(QStringLiteral("x"))).isNotImplemented());
    ChannelPair pair;
    EXPECT_TRUE(QCoro::waitFor(pair.host.invokeMethod(QStringLiteral("x"))).isNotImplemented());
}

TEST(MethodChannelTest, HandlerRunsInALaterTurn)
{
    ChannelPair pair;
    bool ran = false;
    pair.app.setMethodCallHandler([&ran](MethodCall) -> QCoro::Task<MethodResult> {
        ran = true;
        co_return MethodResult::success();
    });
    auto task = pair.host.invokeMethod(QStringLiteral("x"));
    // The call must return before the handler starts; the flag may change only once waitFor turns
    // the event loop.
    EXPECT_FALSE(ran);
    QCoro::waitFor(std::move(task));
    EXPECT_TRUE(ran);
}

// A window closing while its handler runs destroys the channel: the failure
// is still answered and logged under the channel's name (the sanitizer build
// catches a read of the freed channel).
TEST(MethodChannelTest, AChannelDestroyedWhileItsHandlerRunsStillAnswersItsFailure)
{
    MethodChannel host(QStringLiteral("quorvel/closing"));
    auto app = std::make_unique<MethodChannel>(QStringLiteral("quorvel/closing"));
    MethodChannel::link(host, *app);
    bool started = false;
    // Captures live in the lambda object, not in the coroutine frame. The body therefore touches
    // started only before it suspends, since the lambda may be gone with the channel afterwards.
    app->setMethodCallHandler([&started](MethodCall) -> QCoro::Task<MethodResult> {
        started = true;
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        throw std::runtime_error("window gone");
    });
    LogCollector log;
    auto task = host.invokeMethod(QStringLiteral("windowWillClose"));
    // The channel may be destroyed only after the handler has begun, or the test would cover a
    // call that never ran.
    ASSERT_TRUE(QTest::qWaitFor([&] { return started; }, 5000));
    app.reset();
    const MethodResult result = QCoro::waitFor(std::move(task));
    EXPECT_EQ(result, MethodResult::error(QStringLiteral("error"), QStringLiteral("window gone")));
    EXPECT_TRUE(log.contains(QStringLiteral("quorvel/closing"))) << log.lines().join('\n').toStdString();
}

} // namespace
