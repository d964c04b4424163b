// The waiting room's background embedding: counts and stored bytes, batches
// of four with a pause on the fake clock, reuse of stored rows, the states
// without a provider or after a failure, and a newer selection taking over.
#include "hashing_test_embedder.h"

#include "core/database/app_database.h"
#include "features/ai_context/waiting_room_embedding_controller.h"
#include "support/fake_clock.h"
#include "support/fake_timer_source.h"
#include "support/log_collector.h"
#include "support/temp_documents.h"

#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const QString kRoomModel = QStringLiteral("test:hash");

AIContextAnnotationItem roomItem(const QString &id, const QString &highlight, const std::optional<QString> &note = {})
{
    AIContextAnnotationItem item;
    item.annotationId = id;
    item.userId = QStringLiteral("guest");
    item.bookUuid = QStringLiteral("book");
    item.bookTitle = QStringLiteral("Book");
    item.highlightedText = highlight;
    item.noteContent = note;
    return item;
}

// n items with one chunk each.
QList<AIContextAnnotationItem> roomItems(const QString &prefix, int n)
{
    QList<AIContextAnnotationItem> items;
    for (int i = 0; i < n; ++i)
        items << roomItem(prefix + QString::number(i), QStringLiteral("%1 passage %2").arg(prefix).arg(i));
    return items;
}

struct WaitingRoomWorld : ::testing::Test
{
    TempDocuments docs;
    AppDatabase db{AppDatabase::openConnection()};
    FakeClock clock;
    FakeTimerSource timers{clock};
    std::shared_ptr<HashingTestEmbedder> embedder = std::make_shared<HashingTestEmbedder>();
    bool providerReady = true;

    std::unique_ptr<WaitingRoomEmbeddingController> controller()
    {
        return std::make_unique<WaitingRoomEmbeddingController>(
            [this]() { return provide(providerReady ? embedder : nullptr); }, timers);
    }
    static QCoro::Task<std::optional<ResolvedEmbeddingProvider>> provide(std::shared_ptr<HashingTestEmbedder> embedder)
    {
        std::optional<ResolvedEmbeddingProvider> resolved;
        if (embedder)
            resolved = ResolvedEmbeddingProvider{embedder, kRoomModel};
        co_return resolved;
    }
    // Runs a sync whose pauses the test does not need to see.
    void syncThrough(WaitingRoomEmbeddingController &c, const QList<AIContextAnnotationItem> &items)
    {
        QCoro::Task<> running = c.sync(items, &db);
        for (int i = 0; i < 100 && c.isRunning(); ++i) {
            clock.advanceMs(350);
            QCoreApplication::processEvents();
        }
        EXPECT_FALSE(c.isRunning());
    }
};

} // namespace

TEST_F(WaitingRoomWorld, CountsChunksAndStoredBytes)
{
    // A long highlight (two chunks) with a note, and a short one.
    const QList<AIContextAnnotationItem> items{roomItem("long", QString(1301, QLatin1Char('w')), QStringLiteral("note")),
                                               roomItem("short", QStringLiteral("short passage"))};
    auto c = controller();
    syncThrough(*c, items);
    EXPECT_EQ(c->status(), WaitingRoomEmbeddingStatus::ready);
    EXPECT_EQ(c->totalAnnotations(), 2);
    EXPECT_EQ(c->embeddedAnnotations(), 2);
    EXPECT_EQ(c->totalChunks(), 4);
    EXPECT_EQ(c->embeddedChunks(), 4);
    EXPECT_EQ(c->storedVectorBytes(), 4 * HashingTestEmbedder::dimension * 4);
    EXPECT_DOUBLE_EQ(c->progress(), 1.0);
    EXPECT_EQ(db.getAnnotationEmbeddingsForIds({"long", "short"}, "guest", kRoomModel).size(), 4u);
    EXPECT_EQ(WaitingRoomEmbeddingController::formatBytes(c->storedVectorBytes()), QStringLiteral("4.0 KB"));
}

TEST_F(WaitingRoomWorld, EmbedsInBatchesOfFourWithAPauseAndReusesStoredRows)
{
    const QList<AIContextAnnotationItem> items = roomItems("a", 6);
    auto c = controller();
    QCoro::Task<> running = c->sync(items, &db);
    EXPECT_EQ(embedder->documentCalls, 4);
    EXPECT_EQ(c->embeddedChunks(), 4);
    EXPECT_EQ(c->embeddedAnnotations(), 4);
    EXPECT_EQ(c->status(), WaitingRoomEmbeddingStatus::embedding);
    EXPECT_NEAR(c->progress(), 4.0 / 6.0, 1e-9);
    EXPECT_EQ(timers.activeCount(), 1);
    clock.advanceMs(349);
    QCoreApplication::processEvents();
    EXPECT_EQ(embedder->documentCalls, 4);
    clock.advanceMs(1);
    QTest::qWait(5);
    EXPECT_EQ(embedder->documentCalls, 6);
    EXPECT_EQ(c->status(), WaitingRoomEmbeddingStatus::ready);
    EXPECT_FALSE(c->isRunning());

    // The same room again does nothing.
    QSignalSpy spy(c.get(), &WaitingRoomEmbeddingController::changed);
    QCoro::waitFor(c->sync(items, &db));
    EXPECT_EQ(spy.count(), 0);

    // Another controller (the next start) finds every row: one more item is
    // the only embedding.
    auto next = controller();
    QList<AIContextAnnotationItem> more = items;
    more << roomItem("extra", QStringLiteral("extra passage"));
    syncThrough(*next, more);
    EXPECT_EQ(embedder->documentCalls, 7);
    EXPECT_EQ(next->embeddedChunks(), 7);
    EXPECT_EQ(next->storedVectorBytes(), 7 * HashingTestEmbedder::dimension * 4);
}

TEST_F(WaitingRoomWorld, WithoutAProviderItWaitsForTheModelAndAnEmptyRoomIsIdle)
{
    providerReady = false;
    auto c = controller();
    const QList<AIContextAnnotationItem> items = roomItems("w", 2);
    QCoro::waitFor(c->sync(items, &db));
    EXPECT_EQ(c->status(), WaitingRoomEmbeddingStatus::waitingForModel);
    EXPECT_EQ(c->totalAnnotations(), 2);
    EXPECT_EQ(c->totalChunks(), 2);
    EXPECT_EQ(c->embeddedChunks(), 0);
    EXPECT_FALSE(c->isRunning());

    // The same room once a model is there is synced (the state is not ready).
    providerReady = true;
    syncThrough(*c, items);
    EXPECT_EQ(c->status(), WaitingRoomEmbeddingStatus::ready);

    QCoro::waitFor(c->sync({}, &db));
    EXPECT_EQ(c->status(), WaitingRoomEmbeddingStatus::idle);
    EXPECT_EQ(c->totalChunks(), 0);
    EXPECT_EQ(c->storedVectorBytes(), 0);
    EXPECT_DOUBLE_EQ(c->progress(), 0.0);
}

TEST_F(WaitingRoomWorld, AFailureEndsFailedWithTheLogLineAndKeepsEarlierRows)
{
    QList<AIContextAnnotationItem> items = roomItems("f", 5);
    items[4].highlightedText = QStringLiteral("boom passage");
    embedder->failWord = QStringLiteral("boom");
    LogCollector log;
    auto c = controller();
    syncThrough(*c, items);
    EXPECT_EQ(c->status(), WaitingRoomEmbeddingStatus::failed);
    EXPECT_TRUE(log.contains(QStringLiteral("Waiting room embedding sync failed: embedder refused: boom")));
    EXPECT_EQ(db.getAnnotationEmbeddingsForIds({"f0", "f1", "f2", "f3", "f4"}, "guest", kRoomModel).size(), 4u);
}

TEST_F(WaitingRoomWorld, ANewerSelectionTakesOverARunningSync)
{
    auto c = controller();
    QCoro::Task<> older = c->sync(roomItems("old", 6), &db);
    ASSERT_EQ(embedder->documentCalls, 4);
    ASSERT_TRUE(c->isRunning());

    // The room changes during the pause: the new selection's counts win.
    syncThrough(*c, roomItems("new", 2));
    EXPECT_EQ(c->status(), WaitingRoomEmbeddingStatus::ready);
    EXPECT_EQ(c->totalAnnotations(), 2);
    EXPECT_EQ(c->embeddedChunks(), 2);

    // The older sync wakes and stops without its last batch or any change.
    QSignalSpy spy(c.get(), &WaitingRoomEmbeddingController::changed);
    clock.advanceMs(1000);
    QTest::qWait(5);
    EXPECT_EQ(embedder->documentCalls, 6);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(c->totalAnnotations(), 2);
    EXPECT_EQ(c->status(), WaitingRoomEmbeddingStatus::ready);
    // What it stored stays.
    EXPECT_EQ(db.getAnnotationEmbeddingsForIds({"old0", "old1", "old2", "old3", "old4", "old5"}, "guest", kRoomModel).size(),
              4u);
}
