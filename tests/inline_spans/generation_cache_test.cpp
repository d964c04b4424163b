/*
 * Drives the cache that keeps the state of a generated answer per user and title while its stream
 * runs. The scripted streams are held open by a gate object, so the tests emit pieces, errors and
 * endings on them by hand and check the stored state, the change notifications and the completion
 * callback in between. They cover a queue message giving way to text, a second start replacing the
 * first stream, and answers that are blank or fail.
 */
#include "features/book_mentions/book_mention_generation_cache.h"
#include "services/ai_stream.h"

#include <QSignalSpy>

#include <qcoro/qcorosignal.h>

#include <gtest/gtest.h>

namespace {

// Holds a scripted stream open until the test ends it.
class GenerationGate : public QObject
{
    Q_OBJECT
signals:
    // No test emits this signal, so the coroutine waiting on it stays suspended while the test
    // plays the stream's part.
    void open();
};

// The sink is accepted but unused, since the tests emit the stream's signals directly. The gate
// comes by value because a coroutine copies its parameters into its own frame, where a reference
// could outlive its object. If the gate is already gone, the coroutine ends at once.
QCoro::Task<> waitForGenerationGate(QPointer<GenerationGate> gate, AiSink)
{
    if (gate)
        co_await qCoro(gate.data(), &GenerationGate::open);
}

// A stream whose pieces, error and end the test emits itself.
AiStream *scriptedGenerationStream(GenerationGate &gate)
{
    // The lambda can run after this function has returned, so it holds a QPointer, which turns
    // null when the gate is destroyed.
    QPointer<GenerationGate> held(&gate);
    return new AiStream(100000, [held](AiSink sink) { return waitForGenerationGate(held, std::move(sink)); });
}

const QString kGenerationUser = QStringLiteral("u1");
const QString kGenerationTitle = QStringLiteral("dune");

} // namespace

TEST(BookMentionGenerationCache, QueueMessageThenPiecesThenTheStateStays)
{
    BookMentionGenerationCache cache;
    GenerationGate gate;
    // The notifier can be fetched before anything was started, which lets the spy count the change
    // made by start as well.
    QSignalSpy changes(cache.notifierFor(kGenerationUser, kGenerationTitle), &BookMentionGenerationNotifier::changed);
    QStringList completed;
    AiStream *stream = scriptedGenerationStream(gate);
    QPointer<AiStream> watched(stream);
    cache.start([&](const QString &text) { completed << text; }, stream, kGenerationTitle, kGenerationUser);
    EXPECT_TRUE(cache.isGenerating(kGenerationUser, kGenerationTitle));
    EXPECT_FALSE(cache.isGenerating(QStringLiteral("u2"), kGenerationTitle));

    // The queue message uses the same text field as the answer. The first piece replaces it
    // instead of being appended, so the text below is "Try Hyperion." with no trace of the
    // message.
    cache.setQueueMessage(kGenerationUser, kGenerationTitle, QStringLiteral("Waiting in queue: 2 people ahead..."));
    EXPECT_EQ(cache.stateOf(kGenerationUser, kGenerationTitle)->text, QStringLiteral("Waiting in queue: 2 people ahead..."));
    emit stream->chunk(QStringLiteral("Try "));
    emit stream->chunk(QStringLiteral("Hyperion."));
    EXPECT_EQ(cache.stateOf(kGenerationUser, kGenerationTitle)->text, QStringLiteral("Try Hyperion."));
    emit stream->finished();
    EXPECT_EQ(cache.stateOf(kGenerationUser, kGenerationTitle),
              (BookMentionGenerationState{false, QStringLiteral("Try Hyperion."), std::nullopt}));
    EXPECT_EQ(completed, QStringList{QStringLiteral("Try Hyperion.")});
    EXPECT_EQ(changes.count(), 5); // start, queue, two pieces, end
    // The notifier's value goes up by one per change, matching the five signals counted above.
    EXPECT_EQ(cache.notifierFor(kGenerationUser, kGenerationTitle)->value(), 5);

    // A deferred delete is only a posted event, and no event loop runs in this test, so it has to
    // be delivered by hand before the QPointer can turn null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(watched); // the ended stream is let go
    // No state for a title never started; a queue message does not make one.
    cache.setQueueMessage(kGenerationUser, QStringLiteral("emma"), QStringLiteral("Connecting to AI..."));
    EXPECT_EQ(cache.stateOf(kGenerationUser, QStringLiteral("emma")), std::nullopt);
}

TEST(BookMentionGenerationCache, ASecondStartSilencesTheFirstStream)
{
    BookMentionGenerationCache cache;
    GenerationGate gate;
    int completions = 0;
    AiStream *first = scriptedGenerationStream(gate);
    QPointer<AiStream> firstWatched(first);
    cache.start([&](const QString &) { ++completions; }, first, kGenerationTitle, kGenerationUser);
    emit first->chunk(QStringLiteral("old "));
    AiStream *second = scriptedGenerationStream(gate);
    cache.start([&](const QString &) { ++completions; }, second, kGenerationTitle, kGenerationUser);
    EXPECT_FALSE(first->isRunning());
    EXPECT_TRUE(second->isRunning());

    // The replaced stream may already have been destroyed. If it still exists, its late piece and
    // ending must change neither the text nor the completion count.
    if (firstWatched) {
        emit first->chunk(QStringLiteral("late"));
        emit first->finished();
    }
    emit second->chunk(QStringLiteral("new"));
    // The text starts afresh with the second stream: "old " from the first is not carried over.
    EXPECT_EQ(cache.stateOf(kGenerationUser, kGenerationTitle), (BookMentionGenerationState{true, QStringLiteral("new"), std::nullopt}));
    EXPECT_EQ(completions, 0);
    emit second->finished();
    EXPECT_EQ(completions, 1);
}

TEST(BookMentionGenerationCache, BlankAnswersAndErrors)
{
    // A blank answer ends normally and its text is kept, " \n" and "\t" giving " \n\t", but the
    // completion callback is not called. A failure stores its message beside the text received so
    // far and does not complete either.
    struct Case
    {
        const char *name;
        QStringList pieces;
        std::optional<QString> error;
        BookMentionGenerationState expected;
        int completions;
    } cases[] = {
        {"white space only", {QStringLiteral(" \n"), QStringLiteral("\t")}, std::nullopt,
         {false, QStringLiteral(" \n\t"), std::nullopt}, 0},
        {"an error keeps the text so far", {QStringLiteral("Half an ")}, QStringLiteral("Connection reset"),
         {false, QStringLiteral("Half an "), QStringLiteral("Connection reset")}, 0},
    };
    for (const Case &c : cases) {
        BookMentionGenerationCache cache;
        GenerationGate gate;
        int completions = 0;
        AiStream *stream = scriptedGenerationStream(gate);
        cache.start([&](const QString &) { ++completions; }, stream, kGenerationTitle, kGenerationUser);
        for (const QString &piece : c.pieces)
            emit stream->chunk(piece);
        // A failure is an ending of its own: no finished signal follows it, and the state must
        // still leave the generating phase.
        if (c.error)
            emit stream->failed(AiError{AiError::Kind::network, *c.error});
        else
            emit stream->finished();
        EXPECT_EQ(cache.stateOf(kGenerationUser, kGenerationTitle), c.expected) << c.name;
        EXPECT_EQ(completions, c.completions) << c.name;
        EXPECT_FALSE(cache.isGenerating(kGenerationUser, kGenerationTitle)) << c.name;
    }
}

#include "generation_cache_test.moc"
