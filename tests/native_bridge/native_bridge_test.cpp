// The bridge against a stand-in library (native/testing) that counts posts,
// holds replies to send them late and in reverse order, and can report
// another interface hash.

#include "native_bridge/native_bridge.h"

#include "quorvel_native_abi.h"
#include "support/task_outcome.h"

#include <QLibrary>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The stand-in's extra exports.
struct Fake
{
    // The path comes from a build-time macro that makeBridge also defaults to, so this handle and
    // the bridge under test load the same library and share its one set of counters and held
    // replies.
    QLibrary library{QStringLiteral(QUORVEL_NATIVE_FAKE_LIBRARY)};
    void (*reset)() = nullptr;
    void (*setHash)(int32_t) = nullptr;
    int32_t (*postCount)() = nullptr;
    void (*hold)(int32_t) = nullptr;
    int32_t (*heldCount)() = nullptr;
    void (*releaseReversed)() = nullptr;
    void (*answerRaw)(const uint8_t *, size_t) = nullptr;

    // Leaves every pointer null when the library cannot be loaded. SetUp then finds reset null and
    // reports the loader's text, so a test body does not call through a null pointer after a
    // failed load.
    Fake()
    {
        if (!library.load())
            return;
        reset = reinterpret_cast<void (*)()>(library.resolve("quorvel_native_fake_reset"));
        setHash = reinterpret_cast<void (*)(int32_t)>(library.resolve("quorvel_native_fake_set_hash"));
        postCount = reinterpret_cast<int32_t (*)()>(library.resolve("quorvel_native_fake_post_count"));
        hold = reinterpret_cast<void (*)(int32_t)>(library.resolve("quorvel_native_fake_hold"));
        heldCount = reinterpret_cast<int32_t (*)()>(library.resolve("quorvel_native_fake_held_count"));
        releaseReversed = reinterpret_cast<void (*)()>(library.resolve("quorvel_native_fake_release_reversed"));
        answerRaw = reinterpret_cast<void (*)(const uint8_t *, size_t)>(
            library.resolve("quorvel_native_fake_answer_raw"));
    }
};

class NativeBridgeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here makes GoogleTest skip the test body.
        ASSERT_NE(fake.reset, nullptr) << fake.library.errorString().toStdString();
        // QLibrary does not unload on destruction, so the library's state can outlive a test in
        // the same process. The exact post counts checked below need a fresh start each time.
        fake.reset();
    }

    // Answers a bridge that has its path but has not been started. The path has to be set before
    // init(), which is what loads the library.
    std::unique_ptr<NativeBridge> makeBridge(const QString &path = QStringLiteral(QUORVEL_NATIVE_FAKE_LIBRARY))
    {
        auto bridge = std::make_unique<NativeBridge>();
        bridge->setLibraryPath(path);
        return bridge;
    }

    // Uses EXPECT rather than ASSERT because the fatal macros only compile in functions returning
    // void. A failed init is therefore reported, yet the bridge is still returned and the test
    // goes on.
    std::unique_ptr<NativeBridge> initialisedBridge()
    {
        auto bridge = makeBridge();
        const TaskOutcome<void> init = awaitOutcome(bridge->init());
        EXPECT_TRUE(init.finished);
        EXPECT_TRUE(bridge->isAvailable()) << bridge->loadError().toStdString();
        return bridge;
    }

    Fake fake;
};

TEST_F(NativeBridgeTest, InitLoadsTheLibraryAndRunsItsInitialiser)
{
    auto bridge = makeBridge();
    EXPECT_FALSE(bridge->hasInitStarted());
    const TaskOutcome<void> init = awaitOutcome(bridge->init());
    EXPECT_TRUE(init.finished);
    EXPECT_TRUE(bridge->isInitialized());
    EXPECT_TRUE(bridge->isAvailable());
    EXPECT_TRUE(bridge->loadError().isEmpty());
    // The initialiser goes through the same post as any other call, so a successful init accounts
    // for exactly one.
    EXPECT_EQ(fake.postCount(), 1); // function 7
}

TEST_F(NativeBridgeTest, CallsBeforeInitFailAtOnceWithoutPosting)
{
    auto bridge = makeBridge();
    // A QCoro task starts running as soon as it is created. Keeping it in a variable lets the next
    // line look at it before any event loop has turned: already ready means it failed without
    // suspending.
    QCoro::Task<std::vector<float>> call = bridge->embedTextLocal(QStringLiteral("/m"), QStringLiteral("t"), false);
    EXPECT_TRUE(call.isReady()); // failed before anything was posted
    const TaskOutcome<std::vector<float>> embed = awaitOutcome(std::move(call));
    ASSERT_TRUE(embed.error);
    EXPECT_TRUE(embed.error->contains(QLatin1String("await NativeBridge.init"))) << embed.error->toStdString();
    const TaskOutcome<std::vector<NativeToken>> analyze = awaitOutcome(bridge->analyzeJapanese(QStringLiteral("x")));
    ASSERT_TRUE(analyze.error);
    EXPECT_TRUE(analyze.error->contains(QLatin1String("NativeBridge.init")));
    // Neither refused call may reach the library, nor may a refused call start the initialiser by
    // itself.
    EXPECT_EQ(fake.postCount(), 0);
}

TEST_F(NativeBridgeTest, SecondInitIsAStateError)
{
    auto bridge = initialisedBridge();
    const TaskOutcome<void> again = awaitOutcome(bridge->init());
    ASSERT_TRUE(again.error);
    EXPECT_TRUE(again.error->contains(QLatin1String("already"))) << again.error->toStdString();
    // The refused second init must leave the working bridge as it was.
    EXPECT_TRUE(bridge->isAvailable());
}

TEST_F(NativeBridgeTest, HashMismatchNamesBothValuesAndLaterCallsFailAtOnce)
{
    // Has to precede init(), since the hash is compared there. The error must then show both
    // sides: 12345 from the library and the expected constant from the ABI header.
    fake.setHash(12345);
    auto bridge = makeBridge();
    const TaskOutcome<void> init = awaitOutcome(bridge->init());
    EXPECT_TRUE(init.finished);
    EXPECT_FALSE(bridge->isAvailable());
    const QString error = bridge->loadError();
    EXPECT_TRUE(error.contains(QLatin1String("12345"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QString::number(quorvel_native_expected_interface_hash))) << error.toStdString();
    EXPECT_TRUE(error.contains(QLatin1String("out of step")));
    QCoro::Task<> call = bridge->initDictionaries(QStringLiteral("/d"));
    EXPECT_TRUE(call.isReady());
    const TaskOutcome<void> outcome = awaitOutcome(std::move(call));
    ASSERT_TRUE(outcome.error);
    // Later calls repeat the recorded load error word for word, so the cause is visible wherever
    // the first call happens to be made.
    EXPECT_EQ(*outcome.error, error);
    EXPECT_EQ(fake.postCount(), 0); // not even the initialiser
}

TEST_F(NativeBridgeTest, MissingLibraryIsRecordedAndCallsFailWithTheLoadersText)
{
    auto bridge = makeBridge(QStringLiteral("/nonexistent/libquorvel_native.so"));
    const TaskOutcome<void> init = awaitOutcome(bridge->init());
    EXPECT_TRUE(init.finished); // the window goes on
    // Initialised and available are separate states: init has run to its end, but no usable
    // library came out of it. The reason is kept in loadError() instead of being raised by init().
    EXPECT_TRUE(bridge->isInitialized());
    EXPECT_FALSE(bridge->isAvailable());
    EXPECT_TRUE(bridge->loadError().contains(QLatin1String("/nonexistent/libquorvel_native.so")))
        << bridge->loadError().toStdString();
    const TaskOutcome<std::vector<std::vector<float>>> embed =
        awaitOutcome(bridge->embedTextsLocal(QStringLiteral("/m"), {QStringLiteral("a")}, false));
    ASSERT_TRUE(embed.error);
    EXPECT_EQ(*embed.error, bridge->loadError());
}

TEST_F(NativeBridgeTest, CallsCarryTheirArgumentsAndResults)
{
    auto bridge = initialisedBridge();
    const auto tokens = awaitOutcome(bridge->analyzeJapanese(QStringLiteral("猫です")));
    ASSERT_TRUE(tokens.value);
    EXPECT_EQ(*tokens.value, (std::vector<NativeToken>{{"猫です", "fake", "猫です", ""}}));
    const auto vector = awaitOutcome(bridge->embedTextLocal(QStringLiteral("/m"), QStringLiteral("abc"), true));
    ASSERT_TRUE(vector.value);
    // The first number is the text's length and the second the flag: "abc" with true gives 3 and
    // 1.
    EXPECT_EQ(*vector.value, (std::vector<float>{3.0f, 1.0f}));
    const auto vectors = awaitOutcome(
        bridge->embedTextsLocal(QStringLiteral("/m"), {QStringLiteral("a"), QStringLiteral("日本")}, false));
    ASSERT_TRUE(vectors.value);
    // One vector per text, in the order given. Lengths count UTF-8 bytes, so the two characters of
    // 日本 give 6.
    EXPECT_EQ(*vectors.value, (std::vector<std::vector<float>>{{1.0f, 0.0f}, {6.0f, 0.0f}}));
    EXPECT_TRUE(awaitOutcome(bridge->initDictionaries(QStringLiteral("/d"))).finished);
    const TaskOutcome<void> missing = awaitOutcome(bridge->initDictionaries(QStringLiteral("/missing")));
    ASSERT_TRUE(missing.error);
    // The library's own error text must come through unchanged, with nothing added around it.
    EXPECT_EQ(*missing.error, QStringLiteral("fake: no dictionary in /missing"));
}

TEST_F(NativeBridgeTest, MalformedReplyFailsTheCallCleanly)
{
    auto bridge = initialisedBridge();
    const uint8_t truncated[] = {0, 1, 0, 0, 0, 9, 0, 0, 0, 'a'}; // one token, a 9-byte surface cut short
    // Set before the call it is meant for and used up by one reply: the last call of this test
    // sets nothing and gets a normal answer.
    fake.answerRaw(truncated, sizeof truncated);
    const auto tokens = awaitOutcome(bridge->analyzeJapanese(QStringLiteral("x")));
    ASSERT_TRUE(tokens.error);
    EXPECT_TRUE(tokens.error->contains(QLatin1String("malformed reply"))) << tokens.error->toStdString();
    fake.answerRaw(nullptr, 0); // an empty reply
    const auto empty = awaitOutcome(bridge->initDictionaries(QStringLiteral("/d")));
    ASSERT_TRUE(empty.error);
    EXPECT_TRUE(empty.error->contains(QLatin1String("outcome byte")));
    // The bridge still works afterwards.
    EXPECT_TRUE(awaitOutcome(bridge->analyzeJapanese(QStringLiteral("y"))).value);
}

TEST_F(NativeBridgeTest, RepliesInReverseOrderReachTheirOwnCallers)
{
    auto bridge = initialisedBridge();
    // Switched on only after init has finished, because the initialiser's reply would be held as
    // well and the wait for it would not end.
    fake.hold(1);
    constexpr int kCalls = 20;
    // Sized up front, since each capture keeps a pointer to its element and a growing vector would
    // move them.
    std::vector<TaskOutcome<std::vector<NativeToken>>> outcomes(kCalls);
    std::vector<QCoro::Task<>> running;
    for (int i = 0; i < kCalls; ++i) {
        running.push_back(task_outcome_detail::capture<std::vector<NativeToken>>(
            bridge->analyzeJapanese(QStringLiteral("call %1").arg(i)), &outcomes[i]));
    }
    // All twenty calls were posted while the loop ran, without waiting for any of them. Fewer held
    // replies would mean the calls are not really in flight together.
    ASSERT_EQ(fake.heldCount(), kCalls);
    fake.releaseReversed();
    for (QCoro::Task<> &task : running)
        QCoro::waitFor(task);
    for (int i = 0; i < kCalls; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(outcomes[i].value) << outcomes[i].error.value_or(QString()).toStdString();
        ASSERT_EQ(outcomes[i].value->size(), 1u);
        // Each token echoes its caller's text. If replies were matched by arrival instead of by
        // call, caller 0 would receive "call 19".
        EXPECT_EQ(outcomes[i].value->front().surface, QStringLiteral("call %1").arg(i));
    }
}

TEST_F(NativeBridgeTest, ReplyAfterTheWindowClosedIsDropped)
{
    auto bridge = initialisedBridge();
    fake.hold(1);
    TaskOutcome<std::vector<NativeToken>> outcome;
    // Writes into outcome when it finishes, so outcome is declared first and outlives the task.
    QCoro::Task<> running = task_outcome_detail::capture<std::vector<NativeToken>>(
        bridge->analyzeJapanese(QStringLiteral("late")), &outcome);
    ASSERT_EQ(fake.heldCount(), 1);
    bridge.reset(); // the window closes with the call in flight
    // Released only after the bridge is gone, so the reply arrives for an owner that no longer
    // exists. The waiting caller must still be resumed, with an error instead of the late value.
    fake.releaseReversed();
    QCoro::waitFor(running);
    EXPECT_FALSE(outcome.value);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->contains(QLatin1String("window closed"))) << outcome.error->toStdString();
}

} // namespace
